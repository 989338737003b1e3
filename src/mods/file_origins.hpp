#pragma once
// Where each content file of a profile came from: the Modrinth project,
// version and SHA-512 of every file the launcher placed, kept in the profile's
// game folder as "tarvelo-origins.json". A file added or changed by hand has
// no (matching) record and is identified by its SHA-512 in one batched lookup.
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mods/version_files.hpp"
#include "net/client.hpp"

namespace mods {

namespace fs = std::filesystem;

inline constexpr const char* kOriginsFile = "tarvelo-origins.json";
inline constexpr const char* kDisabledSuffix = ".disabled";
// The folders whose files are Modrinth content, in the order they are listed.
inline constexpr const char* kContentFolders[] = {"mods", "shaderpacks", "resourcepacks"};

struct FileOrigin {
  std::string project;
  std::string version;
  std::string sha512;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("project", s.project);
    v("version", s.version);
    v("sha512", s.sha512);
  }
};

// Keyed by "folder/name", the name in its enabled form ("x.jar", never
// "x.jar.disabled"), so switching a file off keeps its record.
using Origins = std::map<std::string, FileOrigin>;

// One file of a content folder as it is on disk.
struct ContentFile {
  std::string folder;  // "mods", "shaderpacks" or "resourcepacks"
  std::string name;    // as on disk
  bool enabled = true;
  fs::path path;

  std::string enabledName() const;
  std::string key() const { return folder + "/" + enabledName(); }
};

// The files of the content folders, sorted by folder then name. Missing
// folders have none.
std::vector<ContentFile> contentFiles(const fs::path& profileDir);

// The record; a missing file is an empty record.
base::Result<Origins> readOrigins(const fs::path& profileDir);
// Adds or replaces entries and drops those under `removed`, as one atomic
// rewrite; concurrent callers take turns so no entry is lost.
base::Status recordOrigins(const fs::path& profileDir, const Origins& added,
                           const std::vector<std::string>& removed = {});

// What each content file is, keyed as Origins. Files whose record still
// matches their SHA-512 are taken from it; all others go to Modrinth in one
// batch, and what Modrinth recognises is recorded. Unknown files are absent.
struct Identified {
  Origins origins;
  std::map<std::string, ModrinthVersion> versions;  // key -> version, for looked-up files only
};
base::Result<Identified> identifyFiles(net::Client& contentClient, const fs::path& profileDir,
                                       const std::vector<ContentFile>& files,
                                       const net::Context& ctx = {});

}  // namespace mods
