#pragma once
// Importing a Modrinth modpack (".mrpack") into an existing game profile.
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/client.hpp"
#include "store/store.hpp"

namespace mods {

// One file the pack's index asks us to download.
struct PackFile {
  std::string path;  // relative to the profile folder, "/" separated
  std::map<std::string, std::string> hashes;
  std::vector<std::string> downloads;
  std::int64_t fileSize = 0;  // declared, never compared with what arrives
  std::map<std::string, std::string> env;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("path", s.path);
    v("hashes", s.hashes);
    v("downloads", s.downloads);
    v("fileSize", s.fileSize);
    v("env", s.env);
  }
};

// "modrinth.index.json".
struct PackIndex {
  std::int64_t formatVersion = 0;
  std::string game;
  std::string name;
  std::vector<PackFile> files;
  std::map<std::string, std::string> dependencies;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("formatVersion", s.formatVersion);
    v("game", s.game);
    v("name", s.name);
    v("files", s.files);
    v("dependencies", s.dependencies);
  }
};

inline constexpr std::uint64_t kMaxArchiveEntries = 2500;
inline constexpr std::uint64_t kIndexReadLimit = 4ull << 20;
inline constexpr std::uint64_t kPackFileLimit = 160ull << 20;
inline constexpr std::uint64_t kPackDownloadTotal = 1200ull << 20;
inline constexpr std::uint64_t kOverrideTotal = 450ull << 20;

// Unpacks the pack held in `archive` into the profile's folder: downloads the
// files its index lists, copies its overrides, and records the pack's name on
// the profile. `fileName` serves only for the extension test. Downloads go
// through the download engine on `contentClient`, all at once, and report to
// the progress callback of `ctx`. Returns the message for the user.
base::Result<std::string> importMRPack(store::Store& store, net::Client& contentClient,
                                       std::string_view fileName, std::string_view archive,
                                       const store::Profile& profile,
                                       const net::Context& ctx = {});

}  // namespace mods
