/*
 * Builders for install tests. Each helper returns a JSON value or string in the layout a host
 * reply uses. The helpers that take a GameHosts also register the referenced bytes on it, so later
 * downloads find them with matching digests and sizes. A typical test puts libraries and an asset
 * index on the hosts, then folds their GameDownload records into versionDoc. It serves the results
 * at versionUrl and at the loader list and profile addresses.
 */
#pragma once
// Version documents, Fabric replies and asset indexes in the shapes the
// official and Fabric hosts send, built around files a GameHosts serves.
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "game_hosts.hpp"
#include "support/upstream_replies.hpp"

namespace install_test {

using Json = nlohmann::ordered_json;

inline const std::string kManifestUrl =
    "https://piston-meta.mojang.com/mc/game/version_manifest_v2.json";
// Ends in a slash, so a Maven path can be appended directly, as servedLibrary does.
inline const std::string kLibraries = "https://libraries.minecraft.net/";

// Where testing_support::versionManifest points each version's document.
inline std::string versionUrl(const std::string& id) {
  // Only id varies; the rest of the path is fixed, so it must stay in step with the manifest
  // builder named above.
  return "https://piston-meta.mojang.com/v1/packages/0123456789abcdef0123456789abcdef01234567/" +
         id + ".json";
}

// Keys are added as path (only when given, as for library artifacts), sha1, size, url;
// ordered_json keeps that insertion order when dumped.
inline Json downloadJson(const install::GameDownload& d, const std::string& path = "") {
  Json j = Json::object();
  if (!path.empty()) j["path"] = path;
  j["sha1"] = d.sha1;
  j["size"] = d.size;
  j["url"] = d.url;
  return j;
}

inline Json osRule(const std::string& action, const std::string& os) {
  // For example, osRule("disallow", "osx") gives {"action":"disallow","os":{"name":"osx"}}.
  return {{"action", action}, {"os", {{"name", os}}}};
}

// A library served from the official library host at its Maven path.
inline Json servedLibrary(GameHosts& hosts, const std::string& name, const std::string& path,
                          const std::string& bytes, Json rules = nullptr) {
  // Registers bytes at the library host under path, so the artifact's sha1 and size describe
  // exactly what will be served.
  auto d = hosts.put(kLibraries + path, bytes);
  Json lib = {{"downloads", {{"artifact", downloadJson(d, path)}}}, {"name", name}};
  // rules defaults to null, and then the key is omitted entirely.
  if (!rules.is_null()) lib["rules"] = rules;
  return lib;
}

// The argument lists of a current release: conditional game arguments guarded
// by features, JVM arguments guarded by system name, version and architecture.
inline Json modernArguments() {
  // The raw text is parsed on every call, giving each caller a fresh value; Json::parse throws if
  // the text is malformed.
  return Json::parse(R"({
    "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
      "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
      "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
      "--accessToken", "${auth_access_token}", "--clientId", "${clientid}",
      "--xuid", "${auth_xuid}", "--userType", "${user_type}",
      "--versionType", "${version_type}",
      {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
      {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
       "value": ["--width", "${resolution_width}", "--height", "${resolution_height}"]},
      {"rules": [{"action": "allow", "features": {"is_quick_play_multiplayer": true}}],
       "value": ["--quickPlayMultiplayer", "${quickPlayMultiplayer}"]}],
    "jvm": [
      {"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
      {"rules": [{"action": "allow", "os": {"name": "windows"}}],
       "value": "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},
      {"rules": [{"action": "allow", "os": {"name": "windows", "version": "^10\\."}}],
       "value": ["-Dos.name=Windows 10", "-Dos.version=10.0"]},
      {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
      "-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
      "-Dminecraft.launcher.brand=${launcher_name}",
      "-Dminecraft.launcher.version=${launcher_version}", "-cp", "${classpath}"]
  })");
}

inline Json versionDoc(const std::string& id, const std::string& type, Json libraries,
                       const install::GameDownload& client, const install::GameDownload& assetIndex,
                       const std::string& assets) {
  // client, client_mappings and server all reuse the client record.
  Json doc = {{"arguments", modernArguments()},
              {"assetIndex",
               {{"id", assets},
                {"sha1", assetIndex.sha1},
                {"size", assetIndex.size},
                {"totalSize", 1234567},
                {"url", assetIndex.url}}},
              {"assets", assets},
              {"complianceLevel", 1},
              {"downloads",
               {{"client", downloadJson(client)},
                {"client_mappings", downloadJson(client)},
                {"server", downloadJson(client)}}},
              {"id", id},
              {"javaVersion", {{"component", "java-runtime-delta"}, {"majorVersion", 21}}},
              {"libraries", libraries},
              {"logging", Json::object()},
              {"mainClass", "net.minecraft.client.main.Main"},
              {"minimumLauncherVersion", 21},
              {"releaseTime", "2025-12-09T10:52:49+00:00"},
              {"time", "2025-12-09T10:52:49+00:00"},
              {"type", type}};
  return doc;
}

// An asset index: `objects` maps asset names to their bytes.
inline std::string assetIndexJson(GameHosts& hosts,
                                  const std::vector<std::pair<std::string, std::string>>& objects) {
  Json list = Json::object();
  for (const auto& [name, bytes] : objects) {
    // Objects are served under the first two hex characters of their SHA-1, so a hash starting
    // "ab" lives at /ab/<hash>.
    std::string h = base::sha1Hex(bytes);
    hosts.put("https://resources.download.minecraft.net/" + h.substr(0, 2) + "/" + h, bytes);
    list[name] = {{"hash", h}, {"size", bytes.size()}};
  }
  // Returns the dumped text, which the caller serves and whose digest and size go into the
  // version's assetIndex record.
  return Json{{"objects", list}}.dump();
}

// Fabric's loader list, newest first, and a loader profile for it.
inline std::string fabricLoaderList(const std::vector<std::string>& versions) {
  // Each entry pairs the loader with a fixed intermediary for 1.21.11, so the list only fits that
  // game version.
  Json list = Json::array();
  for (const auto& v : versions)
    list.push_back({{"loader",
                     {{"separator", "."},
                      {"build", 1},
                      {"maven", "net.fabricmc:fabric-loader:" + v},
                      {"version", v},
                      {"stable", false}}},
                    {"intermediary",
                     {{"maven", "net.fabricmc:intermediary:1.21.11"},
                      {"version", "1.21.11"},
                      {"stable", true}}},
                    {"launcherMeta", {{"version", 2}, {"min_java_version", 8}}}});
  return list.dump();
}

inline Json fabricProfile(const std::string& game, const std::string& loader, Json libraries) {
  // The id is fabric-loader-<loader>-<game>, and inheritsFrom names the game version the profile
  // builds on.
  return {{"id", "fabric-loader-" + loader + "-" + game},
          {"inheritsFrom", game},
          {"releaseTime", "2025-12-10T10:00:00+0000"},
          {"time", "2025-12-10T10:00:00+0000"},
          {"type", "release"},
          {"mainClass", "net.fabricmc.loader.impl.launch.knot.KnotClient"},
          {"arguments",
           {{"game", Json::array()},
            {"jvm", Json::array({"-DFabricMcEmu= net.minecraft.client.main.Main "})}}},
          {"libraries", libraries}};
}

inline std::string fabricListUrl(const std::string& game) {
  return "https://meta.fabricmc.net/v2/versions/loader/" + game;
}
inline std::string fabricProfileUrl(const std::string& game, const std::string& loader) {
  // Appends /<loader>/profile/json to the list address for game.
  return fabricListUrl(game) + "/" + loader + "/profile/json";
}

}  // namespace install_test
