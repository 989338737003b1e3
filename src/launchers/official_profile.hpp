#pragma once
// The "official" launch mode: an installation entry for a profile in the
// official Minecraft Launcher's profile database, then the launcher opened.
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "store/store.hpp"

namespace launchers {

namespace fs = std::filesystem;

// ".minecraft" under $APPDATA when set, else under the home folder.
fs::path userMinecraftDir();
// The Store edition's database when it exists, else the desktop one.
base::Result<fs::path> launcherProfilesFile();
// The installed version entry the profile plays; vanilla needs none.
base::Result<std::string> resolveInstalledVersion(const store::Profile& profile);
bool installedVersionMatch(std::string_view entryName, std::string_view minecraft,
                           std::string_view loader);

// Writes the profile's entry into the database and opens the launcher; the
// message for the user.
base::Result<std::string> prepareProfile(store::Store& store, const std::string& profileId);

}  // namespace launchers
