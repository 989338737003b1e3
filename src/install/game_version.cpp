/*
 * Builds the game version document and the library locations that installation depends on.
 * readGameVersion fetches the official manifest, finds the requested id, and checks the entry's
 * address before fetching the document, which must carry the same id. For the "fabric" loader it
 * then takes the first loader from the Fabric list, fetches that loader's profile and merges it
 * over vanilla with mergeFabric. launchArgRules decides which libraries and arguments apply to a
 * host. coordPath and libraryDownload turn a library into its source address and a relative path
 * that may not climb out of the libraries folder.
 */
#include "install/game_version.hpp"

#include <unordered_map>

#include "base/text.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"

namespace install {

namespace {

std::string metaAddress(std::string_view path) {
  return "https://" + std::string(net::hosts::mojangMeta) + std::string(path);
}

std::string fabricAddress(const std::string& path) {
  return "https://" + std::string(net::hosts::fabricMeta) + path;
}

base::Status addFabric(net::Client& metadata, const net::Context& ctx, GameVersion& doc,
                       const std::string& version, const ProgressNote& note) {
  // The requested version goes into the address only after pathSegmentEscape, and the loader route
  // is reused for the profile address below.
  std::string base = "/v2/versions/loader/" + net::pathSegmentEscape(version);
  std::vector<FabricLoader> loaders;
  if (auto got = fetchJSON(metadata, ctx, fabricAddress(base), loaders); !got) return got;
  if (loaders.empty()) return base::fail("Fabric loader not available for Minecraft " + version);
  // The first entry of the fetched list is taken as the loader. The list is known to be non-empty
  // here, and the reference lives as long as `loaders`.
  const std::string& loaderVersion = loaders.front().loader.version;
  note("Selected Fabric loader " + loaderVersion);

  GameVersion profile;
  std::string profilePath = base + "/" + net::pathSegmentEscape(loaderVersion) + "/profile/json";
  if (auto got = fetchJSON(metadata, ctx, fabricAddress(profilePath), profile); !got) return got;
  if (profile.mainClass.empty()) return base::fail("Fabric profile missing mainClass");
  mergeFabric(doc, std::move(profile));
  return {};
}

bool ruleApplies(const GameRule& rule, const platform::HostOs& host) {
  return (rule.os.name.empty() || rule.os.name == host.ruleOs) &&
         (rule.os.arch.empty() || rule.os.arch == host.ruleArch) && rule.os.version.empty() &&
         rule.features.empty();
}

bool safePart(std::string_view part) {
  return !part.empty() && part != ".." &&
         part.find_first_of(std::string_view("\\/\r\n")) == std::string_view::npos;
}

}  // namespace

// Fabric's profile over the vanilla document: its main class, its libraries
// replacing same-named ones in place and appended otherwise, its arguments
// after the vanilla ones. Everything else stays vanilla.
void mergeFabric(GameVersion& vanilla, GameVersion profile) {
  vanilla.mainClass = std::move(profile.mainClass);
  // Using try_emplace keeps the first index when vanilla names a library twice, so a profile
  // library replaces only the first of those entries.
  std::unordered_map<std::string, std::size_t> byName;
  for (std::size_t i = 0; i < vanilla.libraries.size(); ++i)
    byName.try_emplace(vanilla.libraries[i].name, i);
  for (auto& lib : profile.libraries) {
    if (auto it = byName.find(lib.name); it != byName.end()) {
      vanilla.libraries[it->second] = std::move(lib);
      continue;
    }
    // The appended library is recorded as well, so a later profile entry with the same name
    // replaces it instead of being appended again.
    byName.emplace(lib.name, vanilla.libraries.size());
    vanilla.libraries.push_back(std::move(lib));
  }
  auto append = [](std::vector<base::json::Json>& to, std::vector<base::json::Json>& from) {
    for (auto& item : from) to.push_back(std::move(item));
  };
  append(vanilla.arguments.game, profile.arguments.game);
  append(vanilla.arguments.jvm, profile.arguments.jvm);
}

base::Result<GameVersion> readGameVersion(net::Client& metadata, const net::Context& ctx,
                                          const std::string& version, const std::string& loader,
                                          const ProgressNote& note) {
  ManifestResponse manifest;
  if (auto got =
          fetchJSON(metadata, ctx, metaAddress("/mc/game/version_manifest_v2.json"), manifest);
      !got)
    return std::unexpected(got.error());
  const OfficialVersion* entry = nullptr;
  // Only the first manifest entry whose id matches is used.
  for (const auto& v : manifest.versions)
    if (v.id == version) {
      entry = &v;
      break;
    }
  if (!entry || entry->url.empty())
    return base::fail("Minecraft " + version + " not found in official release manifest");
  if (!validOfficialURL(entry->url)) return base::fail("unexpected Minecraft metadata domain");

  GameVersion doc;
  if (auto got = fetchJSON(metadata, ctx, entry->url, doc); !got)
    return std::unexpected(got.error());
  // The fetched document must name the requested version, or it is rejected.
  if (doc.id != version) return base::fail("version metadata ID mismatch");

  if (loader == "vanilla") return doc;
  if (loader != "fabric")
    return base::fail("native engine currently supports Fabric and vanilla; " + loader +
                      " is not installed by Tarvelo 1.8");
  if (auto merged = addFabric(metadata, ctx, doc, version, note); !merged)
    return std::unexpected(merged.error());
  return doc;
}

bool launchArgRules(const std::vector<GameRule>& rules, const platform::HostOs& host) {
  if (rules.empty()) return true;
  // An empty rule list allows, but a non-empty list where no rule applies disallows. Each applying
  // rule overwrites the answer, so the last one decides. For example, with [allow, disallow os
  // "osx"], an osx host gets false and any other host gets true.
  bool allowed = false;
  for (const auto& rule : rules)
    if (ruleApplies(rule, host)) allowed = rule.action == "allow";
  return allowed;
}

bool libAllowed(const GameLib& lib, const platform::HostOs& host) {
  return launchArgRules(lib.rules, host);
}

base::Result<std::string> coordPath(std::string_view coordinate) {
  std::vector<std::string_view> parts;
  // The coordinate is split at every colon. The final substr with npos takes the rest, so "a:b"
  // gives two parts and fails below.
  for (std::size_t start = 0;;) {
    std::size_t colon = coordinate.find(':', start);
    parts.push_back(coordinate.substr(start, colon - start));
    if (colon == std::string_view::npos) break;
    start = colon + 1;
  }
  if (parts.size() < 3) return base::fail("invalid library coordinate");
  for (auto part : parts)
    if (!safePart(part)) return base::fail("unsafe library coordinate");
  // Dots in the group become folders, so "g.h" gives "g/h".
  std::string group = base::text::replaceAll(std::string(parts[0]), ".", "/");
  std::string artifact(parts[1]), version(parts[2]);
  std::string path = group + "/" + artifact + "/" + version + "/" + artifact + "-" + version;
  // Only the fourth part is appended as the classifier; any further parts are ignored.
  if (parts.size() >= 4) path += "-" + std::string(parts[3]);
  return path + ".jar";
}

base::Result<std::pair<GameDownload, std::string>> libraryDownload(const GameLib& lib) {
  auto coordinate = coordPath(lib.name);
  if (!coordinate) return std::unexpected(coordinate.error());
  const GameDownload& artifact = lib.downloads.artifact;
  // The artifact's own path wins over the path derived from the coordinate.
  std::string path = artifact.path.empty() ? *coordinate : artifact.path;

  GameDownload d;
  if (!artifact.url.empty()) {
    d.url = artifact.url;
  } else {
    std::string base =
        lib.url.empty() ? "https://" + std::string(net::hosts::mojangLibraries) + "/" : lib.url;
    // A trailing slash is added so that a base given without one still joins the path as a
    // separate element.
    if (!base.ends_with("/")) base += "/";
    d.url = base + path;
  }
  d.sha1 = artifact.sha1;
  d.size = artifact.size;
  // d.path copies the artifact's path even when it is empty and the coordinate path is the one
  // used.
  d.path = artifact.path;
  // A colon would name a drive on Windows ("C:x" replaces the libraries folder).
  if (path.empty() || path.starts_with("/") || path.find("..") != std::string::npos ||
      path.find_first_of("\\:") != std::string::npos)
    return base::fail("unsafe library path");
  return std::pair{std::move(d), std::move(path)};
}

}  // namespace install
