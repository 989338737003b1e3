#pragma once
// A profile shared as a Modrinth modpack (".mrpack"): files Modrinth knows
// are listed with their hashes and download addresses, every other file of
// the shared folders travels inside the pack under "overrides/".
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "net/client.hpp"
#include "store/model.hpp"

namespace mods {

inline constexpr const char* kModpackMediaType = "application/x-modrinth-modpack+zip";

// Folders that go into a pack; saves, screenshots, logs and game options stay home.
inline constexpr const char* kSharedFolders[] = {"mods", "shaderpacks", "resourcepacks", "config"};

struct ExportedPack {
  std::string fileName;  // "<profile name>.mrpack"
  std::string bytes;
  int listed = 0;     // files Modrinth will serve
  int overrides = 0;  // files carried in the pack
};

// Builds the pack of the profile whose game folder is `profileDir`. The
// archive is written to `scratch` (a temporary file the caller chooses and
// removes) so the files are streamed from disk, then read back. Fabric
// profiles name `fabricLoader` as their loader version.
base::Result<ExportedPack> exportModpack(net::Client& contentClient,
                                         const std::filesystem::path& profileDir,
                                         const store::Profile& profile,
                                         const std::string& fabricLoader,
                                         const std::filesystem::path& scratch,
                                         const net::Context& ctx = {});

}  // namespace mods
