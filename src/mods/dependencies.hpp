#pragma once
// The other projects a Modrinth version needs: its required dependencies,
// followed through their own dependencies, minus what the profile already has.
#include <set>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mods/modrinth_version.hpp"
#include "net/client.hpp"

namespace mods {

// How many levels of dependencies of dependencies are followed.
inline constexpr int kDependencyDepth = 10;

struct DependencyPlan {
  std::vector<ModrinthVersion> required;  // to install, in the order they were met
  std::vector<std::string> optional;      // projects offered but not installed
  // Project ID -> title, for every project named above and the root's.
  std::map<std::string, std::string> titles;
};

// Resolves what installing `root` brings along. `present` holds the projects
// already in the profile's folder; each of them, and each project met once,
// is not looked at again. An "incompatible" dependency that is present or
// planned refuses the install; a required one that cannot be resolved fails it.
base::Result<DependencyPlan> planDependencies(
    net::Client& contentClient, const ModrinthVersion& root, const std::set<std::string>& present,
    const std::string& minecraft, const std::string& loader, const net::Context& ctx = {});

// The reply message of an install that brought dependencies along:
// "Installed Sodium Extra and 2 dependencies: Sodium, Reese's Sodium Options".
std::string installedMessage(const std::string& rootTitle,
                             const std::vector<std::string>& dependencyTitles);

}  // namespace mods
