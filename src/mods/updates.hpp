#pragma once
// Newer builds of a profile's mods: found with two batched Modrinth requests
// (what each file is, and the newest fitting version of each), and applied
// together: every new file downloaded in one run, each mod placed on its own
// so a failed update leaves that mod as it was.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mods/modrinth_version.hpp"
#include "net/client.hpp"
#include "store/model.hpp"

namespace mods {

struct AvailableUpdate {
  std::string name;  // the file in "mods"
  std::string project;
  std::string currentVersion;  // version numbers as Modrinth shows them
  std::string newVersion;
  ModrinthVersion latest;
};

// The enabled mods with a newer version for the profile's loader and game
// version, in file name order. Files Modrinth does not know are left out.
base::Result<std::vector<AvailableUpdate>> findUpdates(net::Client& contentClient,
                                                       const std::filesystem::path& profileDir,
                                                       const store::Profile& profile,
                                                       const net::Context& ctx = {});

struct UpdateOutcome {
  std::vector<std::string> updated;  // "old.jar -> new.jar"
  std::vector<std::string> failed;   // "old.jar: why"
  std::string message;
};

// Updates the named files (all with an update when `names` is empty): each
// new file is downloaded, verified and placed with its new required
// dependencies, and only then is the old file removed.
base::Result<UpdateOutcome> applyUpdates(net::Client& contentClient,
                                         const std::filesystem::path& profileDir,
                                         const store::Profile& profile,
                                         const std::vector<std::string>& names,
                                         const net::Context& ctx = {});

}  // namespace mods
