/*
 * Builds JSON reply bodies for fakes of upstream services: a version manifest, search results and
 * project versions. Each function fills fixed values around the few arguments tests vary, and
 * ordered_json keeps keys in insertion order, so the same input always dumps the same bytes.
 */
#pragma once
// Reply bodies in the shapes the real upstream services send, for fakes.
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The official version manifest (version_manifest_v2.json): `entries` are
// (id, type) pairs, newest first.
inline std::string versionManifest(
    const std::vector<std::pair<std::string, std::string>>& entries) {
  nlohmann::ordered_json versions = nlohmann::ordered_json::array();
  std::string latestRelease, latestSnapshot;
  for (const auto& [id, type] : entries) {
    // Newest first, so the first release and first snapshot become latest: (a, snapshot), (b,
    // release), (c, release) gives release b, snapshot a; a missing kind leaves its latest empty.
    if (type == "release" && latestRelease.empty()) latestRelease = id;
    if (type == "snapshot" && latestSnapshot.empty()) latestSnapshot = id;
    // Only id and url vary per entry; hash, times and compliance level are the same for all.
    versions.push_back({{"id", id},
                        {"type", type},
                        {"url",
                         "https://piston-meta.mojang.com/v1/packages/"
                         "0123456789abcdef0123456789abcdef01234567/" +
                             id + ".json"},
                        {"time", "2025-12-09T10:58:12+00:00"},
                        {"releaseTime", "2025-12-09T10:52:49+00:00"},
                        {"sha1", "0123456789abcdef0123456789abcdef01234567"},
                        {"complianceLevel", 1}});
  }
  nlohmann::ordered_json doc = {
      {"latest", {{"release", latestRelease}, {"snapshot", latestSnapshot}}},
      {"versions", versions}};
  return doc.dump();
}

// One hit of Modrinth's GET /v2/search.
inline nlohmann::ordered_json modrinthHit(const std::string& id, const std::string& slug,
                                          const std::string& title, const std::string& type,
                                          long downloads) {
  // Description and icon address derive from title and id: title X gives "What X does, in one
  // line."; the rest is fixed.
  return {{"project_id", id},
          {"project_type", type},
          {"slug", slug},
          {"author", "someone"},
          {"title", title},
          {"description", "What " + title + " does, in one line."},
          {"categories", {"optimization", "fabric"}},
          {"display_categories", {"optimization"}},
          {"versions", {"1.21.10", "1.21.11"}},
          {"downloads", downloads},
          {"follows", 1200},
          {"icon_url", "https://cdn.modrinth.com/data/" + id + "/icon.png"},
          {"date_created", "2021-01-03T07:55:40.286376Z"},
          {"date_modified", "2025-12-10T18:02:11.918313Z"},
          {"latest_version", "1.21.11"},
          {"license", "LGPL-3.0-only"},
          {"client_side", "required"},
          {"server_side", "unsupported"},
          {"gallery", nlohmann::ordered_json::array()},
          {"featured_gallery", nullptr},
          {"color", 8703084}};
}

// Modrinth's GET /v2/search reply around some hits.
inline std::string modrinthSearch(const nlohmann::ordered_json& hits) {
  // total_hits is the count of hits given, so the reply reads as one complete page at offset 0.
  nlohmann::ordered_json doc = {
      {"hits", hits}, {"offset", 0}, {"limit", 24}, {"total_hits", hits.size()}};
  return doc.dump();
}

// One file of a Modrinth version (GET /v2/project/{id}/version).
struct ModrinthFile {
  std::string url;
  std::string filename;
  bool primary = false;
  std::string sha512 = "";  // omitted when empty
  long size = 0;
};

// One version of GET /v2/project/{id}/version.
inline nlohmann::ordered_json modrinthVersion(const std::string& projectId,
                                              const std::string& versionNumber,
                                              const std::vector<ModrinthFile>& files) {
  // Files keep the given order, so which one is primary is up to the caller.
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const auto& f : files) {
    nlohmann::ordered_json hashes = {{"sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}};
    // sha512 appears only when set, while every file carries the same sha1.
    if (!f.sha512.empty()) hashes["sha512"] = f.sha512;
    list.push_back({{"hashes", hashes},
                    {"url", f.url},
                    {"filename", f.filename},
                    {"primary", f.primary},
                    {"size", f.size},
                    {"file_type", nullptr}});
  }
  // Only project_id, version_number, name and files vary; name is "Release " plus the number, e.g.
  // "Release 2.0".
  return {{"game_versions", {"1.21.11"}},
          {"loaders", {"fabric"}},
          {"id", "IZskON6d"},
          {"project_id", projectId},
          {"author_id", "uhPSqlnd"},
          {"featured", false},
          {"name", "Release " + versionNumber},
          {"version_number", versionNumber},
          {"changelog", "Fixes."},
          {"changelog_url", nullptr},
          {"date_published", "2025-12-10T18:02:11.918313Z"},
          {"downloads", 1000},
          {"version_type", "release"},
          {"status", "listed"},
          {"requested_status", nullptr},
          {"files", list},
          {"dependencies", nlohmann::ordered_json::array()}};
}

}  // namespace testing_support
