#pragma once
// Java runtimes that the launcher provisions itself from the game's runtime
// catalogue, one folder per component under the data folder's "runtimes".
// A new runtime is built in a temporary folder beside its final one and
// renamed into place once every file is verified; an existing one is checked
// file by file and repaired in place.
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "install/game_version.hpp"
#include "install/trusted_downloads.hpp"
#include "net/context.hpp"
#include "platform/host_os.hpp"

namespace runtimes {

namespace fs = std::filesystem;

// The record a complete runtime holds about itself.
inline constexpr const char* kRuntimeRecord = ".tarvelo-runtime.json";

struct InstalledRuntime {
  std::string component;  // "java-runtime-delta"
  std::string version;    // the catalogue's version name, "21.0.7"
  std::string platform;   // "linux"
  std::string path;       // the Java executable to run
  std::string folder;     // the runtime's folder

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("component", s.component);
    v("version", s.version);
    v("platform", s.platform);
    v("path", s.path);
    v("folder", s.folder);
  }
  bool operator==(const InstalledRuntime&) const = default;
};

// The data folder's "runtimes".
fs::path runtimesFolder(const fs::path& dataRoot);

// The executable a runtime folder runs games with: bin/java, or bin/javaw.exe
// on Windows.
fs::path javaInRuntime(const fs::path& folder, const platform::HostOs& host);

// Makes the component present and verified under `root`/component. Nothing
// when this platform has no build of the component. Two calls for the same
// folder never write at once: the second waits for the first.
base::Result<std::optional<InstalledRuntime>> provisionRuntime(
    const install::Clients& clients, const net::Context& ctx, const fs::path& root,
    const std::string& component, const platform::HostOs& host, const install::ProgressNote& note);

// The complete runtimes under `root`, by component name, with their size in bytes.
struct RuntimeOnDisk {
  InstalledRuntime runtime;
  std::uint64_t bytes = 0;
};
std::vector<RuntimeOnDisk> installedRuntimes(const fs::path& root);

}  // namespace runtimes
