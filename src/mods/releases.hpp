#pragma once
// The list of recent Minecraft releases offered when a profile is made.
#include <string>
#include <vector>

#include "base/error.hpp"
#include "net/client.hpp"

namespace mods {

// Up to 40 release IDs from the official version manifest, newest first.
base::Result<std::vector<std::string>> fetchVersions(net::Client& contentClient,
                                                     const net::Context& ctx = {});

// Shown when the manifest cannot be had; the console starts with the same.
const std::vector<std::string>& fallbackVersions();

struct ReleaseList {
  std::vector<std::string> versions;
  std::string warning;  // why the fallback list is given, empty otherwise
};
// The fetched list, or the fallback list with the failure as warning.
ReleaseList releaseList(net::Client& contentClient, const net::Context& ctx = {});

}  // namespace mods
