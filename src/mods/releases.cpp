/*
 * Fetches the version manifest from Mojang's metadata host, decodes only each entry's id and type,
 * and keeps up to kMaxReleases release IDs in the manifest's order. releaseList wraps
 * fetchVersions so a caller always gets a list: when the fetch or the decode fails, it gives the
 * fixed fallback list with the error's text as warning.
 */
#include "mods/releases.hpp"

#include "base/json.hpp"
#include "mods/remote.hpp"
#include "net/hosts.hpp"

namespace mods {

namespace {

struct ManifestEntry {
  std::string id;
  std::string type;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("type", s.type);
  }
};

struct Manifest {
  std::vector<ManifestEntry> versions;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("versions", s.versions);
  }
};

constexpr std::size_t kMaxReleases = 40;

}  // namespace

base::Result<std::vector<std::string>> fetchVersions(net::Client& contentClient,
                                                     const net::Context& ctx) {
  std::string address =
      "https://" + std::string(net::hosts::mojangMeta) + "/mc/game/version_manifest_v2.json";
  // The manifest body is capped at 5 MiB; a larger reply fails in remoteOutcome rather than being
  // decoded.
  auto body = getRemote(contentClient, address, 5 * kMiB, ctx);
  if (!body) return std::unexpected(body.error());
  auto manifest = base::json::decode<Manifest>(*body, "manifest");
  if (!manifest) return std::unexpected(manifest.error());
  std::vector<std::string> ids;
  for (const auto& v : manifest->versions) {
    // Checked before the push, so the list stops at exactly 40 IDs; entries of other types are
    // skipped and do not count toward the limit.
    if (ids.size() == kMaxReleases) break;
    if (v.type == "release") ids.push_back(v.id);
  }
  return ids;
}

const std::vector<std::string>& fallbackVersions() {
  static const std::vector<std::string> list = {"26.3",   "1.21.11", "1.21.10",
                                                "1.21.8", "1.21.1",  "1.20.1"};
  return list;
}

ReleaseList releaseList(net::Client& contentClient, const net::Context& ctx) {
  auto ids = fetchVersions(contentClient, ctx);
  if (ids) return {std::move(*ids), ""};
  return {fallbackVersions(), ids.error().text()};
}

}  // namespace mods
