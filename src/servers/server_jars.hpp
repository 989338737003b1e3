#pragma once
// Server software fetched for a hosted server: the official server, Fabric's
// server launcher (with the official server it runs), Paper and Purpur. Every
// file is checked before it replaces "server.jar"; a failure leaves the old one.
#include <cstdint>
#include <filesystem>
#include <string>

#include "base/error.hpp"
#include "install/game_version.hpp"
#include "install/trusted_downloads.hpp"
#include "net/context.hpp"

namespace servers {

namespace fs = std::filesystem;

// Fabric's server launcher is a small JAR with no published digest; more
// than this is not it.
inline constexpr std::uint64_t kFabricLauncherLimit = 16ull << 20;
inline constexpr const char* kServerJarName = "server.jar";

// Gets the server software of `kind` for the Minecraft version `minecraft`
// into `folder`/"server.jar". Steps are reported through `note`.
base::Status fetchServerJar(const install::Clients& clients, const net::Context& ctx,
                            const fs::path& folder, const std::string& kind,
                            const std::string& minecraft, const install::ProgressNote& note);

// Where Fabric's server launcher looks for the official server of a version,
// relative to the server folder.
fs::path fabricVanillaJarPath(const std::string& minecraft);

}  // namespace servers
