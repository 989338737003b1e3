#pragma once
// The Fabric API mod beside the companion mod: fetched from Modrinth for the
// profile's game version unless a copy is already in the profile's "mods".
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "install/game_version.hpp"
#include "install/trusted_downloads.hpp"
#include "net/context.hpp"

namespace mods {

inline constexpr const char* kFabricApiProject = "P7dR8mSH";

// The Modrinth address listing the Fabric API releases for a game version.
std::string fabricApiVersionsAddress(const std::string& minecraft);

base::Status installFabricAPI(install::Clients clients, const net::Context& ctx,
                              const std::filesystem::path& modsDir, const std::string& minecraft,
                              const install::ProgressNote& note);

}  // namespace mods
