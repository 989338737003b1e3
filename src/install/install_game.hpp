#pragma once
// Makes one game version ready to run from the shared game root: version
// document, client JAR, the libraries and native libraries that apply to this
// host, and the assets. Everything already present and verified is reused, so
// a repeated installation costs the metadata requests and local digest checks.
#include <filesystem>
#include <vector>

#include "base/error.hpp"
#include "install/game_version.hpp"
#include "install/trusted_downloads.hpp"
#include "net/context.hpp"
#include "platform/host_os.hpp"
#include "store/model.hpp"

namespace install {

// What the Java command line needs.
struct Installation {
  std::vector<std::filesystem::path> classPath;  // libraries in document order, client JAR last
  std::filesystem::path nativesFolder;
  GameVersion version;  // the merged version document
};

// Installs the profile's `minecraft` version with its `loader` ("vanilla" or
// "fabric") under `gameRoot`, reporting each step through `note`.
base::Result<Installation> installGame(const Clients& clients, const net::Context& ctx,
                                       const std::filesystem::path& gameRoot,
                                       const ProgressNote& note, const store::Profile& profile,
                                       const platform::HostOs& host = platform::HostOs::current());

}  // namespace install
