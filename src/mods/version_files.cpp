/*
 * Looks up Modrinth versions and projects for many SHA-512 hashes or project ids with as few
 * requests as it can. The two hash lookups POST one JSON body listing every hash. Project lookups
 * GET ids in batches of kProjectsPerRequest, and a single version is one GET by path. Each reply
 * is passed a byte limit and decoded into ModrinthVersion or ProjectInfo values. Any transport,
 * parse or decode error ends the call and is returned as it is, with no partial result.
 */
#include "mods/version_files.hpp"

#include "base/json.hpp"
#include "mods/modrinth_api.hpp"
#include "mods/remote.hpp"
#include "net/url.hpp"

namespace mods {

namespace {

// Modrinth answers a few KiB per version; this leaves room for thousands.
constexpr std::uint64_t kLookupLimit = 32 * kMiB;
// Ids per projects request, keeping the query string well under URL limits.
constexpr std::size_t kProjectsPerRequest = 200;

// Any parse or decode error of a member is returned instead of a partial map.
base::Result<std::map<std::string, ModrinthVersion>> decodeByHash(std::string_view body) {
  auto json = base::json::parse(body);
  if (!json) return std::unexpected(json.error());
  std::map<std::string, ModrinthVersion> out;
  base::json::Reader reader(*json, "version files");
  if (auto s = reader.read(*json, out, "version files"); !s) return std::unexpected(s.error());
  return out;
}

// Both hash endpoints take this body; latestByHash then adds its two filter members to it.
base::json::Json hashBody(const std::vector<std::string>& sha512s) {
  return {{"hashes", sha512s}, {"algorithm", "sha512"}};
}

}  // namespace

base::Result<std::map<std::string, ModrinthVersion>> versionsByHash(
    net::Client& contentClient, const std::vector<std::string>& sha512s, const net::Context& ctx) {
  // An empty list returns an empty map without any request.
  if (sha512s.empty()) return std::map<std::string, ModrinthVersion>{};
  auto body = modrinthPost(contentClient, modrinthAddress("/v2/version_files"), hashBody(sha512s),
                           kLookupLimit, ctx);
  if (!body) return std::unexpected(body.error());
  return decodeByHash(*body);
}

base::Result<std::map<std::string, ModrinthVersion>> latestByHash(
    net::Client& contentClient, const std::vector<std::string>& sha512s, const std::string& loader,
    const std::string& minecraft, const net::Context& ctx) {
  if (sha512s.empty()) return std::map<std::string, ModrinthVersion>{};
  base::json::Json request = hashBody(sha512s);
  // The endpoint takes lists here, so the one loader and the one game version each go as a
  // one-element array.
  request["loaders"] = {loader};
  request["game_versions"] = {minecraft};
  auto body = modrinthPost(contentClient, modrinthAddress("/v2/version_files/update"), request,
                           kLookupLimit, ctx);
  if (!body) return std::unexpected(body.error());
  return decodeByHash(*body);
}

base::Result<std::map<std::string, ProjectInfo>> projectsById(net::Client& contentClient,
                                                              const std::vector<std::string>& ids,
                                                              const net::Context& ctx) {
  std::map<std::string, ProjectInfo> out;
  // Batches of 200: for example, 450 ids give requests for ids 0–199, 200–399 and 400–449. An
  // empty list sends no request and returns an empty map.
  for (std::size_t first = 0; first < ids.size(); first += kProjectsPerRequest) {
    std::vector<std::string> batch(ids.begin() + first,
                                   ids.begin() + std::min(ids.size(), first + kProjectsPerRequest));
    // The batch goes as a compact JSON array, query-escaped, in the ids parameter.
    std::string address = modrinthAddress("/v2/projects?ids=") +
                          net::queryEscape(base::json::writeCompact(base::json::Json(batch)));
    auto body = modrinthGet(contentClient, address, kLookupLimit, ctx);
    if (!body) return std::unexpected(body.error());
    auto json = base::json::parse(*body);
    if (!json) return std::unexpected(json.error());
    // A reply that is not an array fails, and the message names the JSON type it had.
    if (!json->is_array())
      return base::fail("json: cannot unmarshal " + base::json::typeName(*json) +
                        " into project list");
    for (const auto& item : *json) {
      ProjectInfo p;
      if (auto s = base::json::fromJson(item, p, "project"); !s) return std::unexpected(s.error());
      // Keyed by the id the reply gives. An id seen twice, within a batch or across batches, keeps
      // the last copy.
      out.insert_or_assign(p.id, std::move(p));
    }
  }
  return out;
}

base::Result<ModrinthVersion> versionById(net::Client& contentClient, const std::string& id,
                                          const net::Context& ctx) {
  auto body = modrinthGet(
      contentClient, modrinthAddress("/v2/version/" + net::pathSegmentEscape(id)), 4 * kMiB, ctx);
  if (!body) return std::unexpected(body.error());
  return base::json::decode<ModrinthVersion>(*body, "version");
}

}  // namespace mods
