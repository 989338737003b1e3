/*
 * Builds a Modrinth v2 search address limited to 24 hits of one project type and fetches it
 * through the guarded getRemote with a 3 MiB cap, handing back the body untouched.
 */
#include "mods/search.hpp"

#include "mods/remote.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"

namespace mods {

base::Result<std::string> searchAddress(std::string_view type, std::string_view text) {
  if (type != "mod" && type != "shader" && type != "modpack")
    return base::fail("Search type must be mod, shader, modpack");
  // The size is in bytes, not characters, so multi-byte text reaches the limit sooner.
  if (text.size() > 100) return base::fail("Search text too long");
  // For type "shader" this gives [["project_type:shader"]], which is escaped as one query value.
  std::string facets = "[[\"project_type:" + std::string(type) + "\"]]";
  return "https://" + std::string(net::hosts::modrinthApi) +
         "/v2/search?limit=24&query=" + net::queryEscape(text) +
         "&facets=" + net::queryEscape(facets);
}

base::Result<std::string> searchProjects(net::Client& contentClient, std::string_view type,
                                         std::string_view text, const net::Context& ctx) {
  auto address = searchAddress(type, text);
  if (!address) return std::unexpected(address.error());
  return getRemote(contentClient, *address, 3 * kMiB, ctx);
}

}  // namespace mods
