#pragma once
// Installing one Modrinth project into a profile: the newest fitting version,
// its primary file, checked against Modrinth's SHA-512 when one is given.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "mods/dependencies.hpp"
#include "mods/modrinth_version.hpp"
#include "net/client.hpp"
#include "store/store.hpp"

namespace mods {

// The body of POST "modrinth/install".
struct InstallRequest {
  std::string id;       // profile
  std::string project;  // Modrinth project ID or slug
  std::string type;     // "mod", "shader" or "modpack"

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("project", s.project);
    v("type", s.type);
  }
};

// Takes a downloaded modpack over: its file name, its bytes and the profile
// copy; gives the message for the user.
using PackImport = std::function<base::Result<std::string>(
    std::string_view fileName, std::string_view bytes, const store::Profile& profile)>;

// What an install did, for the reply.
struct InstallOutcome {
  std::string message;
  std::vector<std::string> installed;  // file names placed, the project's first
  std::vector<std::string> optional;   // titles of optional dependencies left out
};

// Installs the project with its required dependencies and tells what was
// done. Modpacks go to `importPack` instead of a folder.
base::Result<InstallOutcome> installProject(store::Store& store, net::Client& contentClient,
                                            const InstallRequest& request,
                                            const PackImport& importPack,
                                            const net::Context& ctx = {});

// The Modrinth address of the project's versions for a game version and,
// when not empty, a loader.
std::string projectVersionsAddress(std::string_view project, std::string_view minecraft,
                                   std::string_view loader);

// The project's versions at that address, newest first.
base::Result<std::vector<ModrinthVersion>> projectVersions(net::Client& contentClient,
                                                           std::string_view project,
                                                           std::string_view minecraft,
                                                           std::string_view loader,
                                                           const net::Context& ctx = {});

// Downloads the files of `versions` (the primary file of each), checks each
// against its SHA-512, and only when all arrived places them in the profile's
// "mods" folder and records where they came from. On failure nothing is
// written. Gives the file names.
base::Result<std::vector<std::string>> placeModFiles(net::Client& contentClient,
                                                     const std::filesystem::path& profileDir,
                                                     const std::vector<ModrinthVersion>& versions,
                                                     const net::Context& ctx = {});

// placeModFiles for several groups of versions at once: every file of every
// group downloaded in one run, each group placed when all its files arrived.
// A failing group leaves the folder as it was and stops no other; the
// outcomes are in the groups' order.
std::vector<base::Result<std::vector<std::string>>> placeModFileGroups(
    net::Client& contentClient, const std::filesystem::path& profileDir,
    const std::vector<std::vector<ModrinthVersion>>& groups, const net::Context& ctx = {});

// The dependencies installing `version` into the profile brings along,
// judged against the enabled mods already in its folder.
base::Result<DependencyPlan> dependenciesToInstall(net::Client& contentClient,
                                                   const std::filesystem::path& profileDir,
                                                   const ModrinthVersion& version,
                                                   const store::Profile& profile,
                                                   const net::Context& ctx = {});

}  // namespace mods
