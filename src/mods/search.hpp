#pragma once
// Modrinth project search, relayed to the console as Modrinth sent it.
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/client.hpp"

namespace mods {

// The search address for a project type ("mod", "shader" or "modpack") and
// free text, or the reason the two are refused.
base::Result<std::string> searchAddress(std::string_view type, std::string_view text);

// Modrinth's reply body, byte for byte.
base::Result<std::string> searchProjects(net::Client& contentClient, std::string_view type,
                                         std::string_view text, const net::Context& ctx = {});

}  // namespace mods
