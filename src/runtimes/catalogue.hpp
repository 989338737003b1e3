#pragma once
// The game's own catalogue of Java runtimes: which component a game version
// runs on, where this platform's build of it is described, and the manifest
// listing its files.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "install/game_version.hpp"
#include "install/trusted_downloads.hpp"
#include "net/context.hpp"
#include "platform/host_os.hpp"

namespace runtimes {

// Where the catalogue lives on the game metadata host.
std::string catalogueURL();

struct RuntimeVersion {
  std::string name;  // "21.0.7", "1.8.0_51"
  std::string released;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("name", s.name);
    v("released", s.released);
  }
};

// One build of a component for one platform; the first of a list counts.
struct RuntimeBuild {
  install::GameDownload manifest;
  RuntimeVersion version;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("manifest", s.manifest);
    v("version", s.version);
  }
};

// platform key -> component -> builds.
using Catalogue = std::map<std::string, std::map<std::string, std::vector<RuntimeBuild>>>;

struct RuntimeDownloads {
  install::GameDownload raw;
  install::GameDownload lzma;  // url empty when not offered

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("raw", s.raw);
    v("lzma", s.lzma);
  }
};

// One entry of a manifest: a folder, a file or a link.
struct RuntimeEntry {
  std::string type;  // "directory", "file", "link"
  bool executable = false;
  RuntimeDownloads downloads;
  std::string target;  // links: relative to the link's own folder

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("type", s.type);
    v("executable", s.executable);
    v("downloads", s.downloads);
    v("target", s.target);
  }
};

struct RuntimeManifest {
  std::map<std::string, RuntimeEntry> files;  // relative path -> entry

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("files", s.files);
  }
};

// The catalogue key of a host: "linux", "windows-x64", …
std::string platformKey(const platform::HostOs& host);

// The component a game version runs on: the document's own choice, else the
// one that matches the lowest Java the version needs (its document's major
// version or `minimumMajor`, whichever is higher).
std::string componentFor(const install::JavaVersion& java, int minimumMajor);
// The component for a lowest Java major version.
std::string componentForMajor(int major);
// The Java major of a runtime version name: "21.0.7" gives 21, "1.8.0_51" and
// "8u51" give 8; 0 when the name has none.
int majorOfVersionName(std::string_view name);

// This platform's build of a component, or nothing when the catalogue has none.
base::Result<std::optional<RuntimeBuild>> findBuild(const base::json::Json& catalogue,
                                                    const std::string& platform,
                                                    const std::string& component);

}  // namespace runtimes
