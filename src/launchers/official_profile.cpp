/*
 * Registers a store profile as a custom installation in the official Minecraft Launcher's profile
 * database, then tries to open that launcher. prepareProfile drives the whole path. It resolves
 * which installed version folder the profile plays and applies the required mod and game options
 * to the profile's game folder. Then it reads, edits and rewrites the launcher's JSON database.
 * The edit touches only one entry under "profiles", keyed by the profile ID, and writes both
 * levels in key order so repeated runs give the same text. The original database is backed up once
 * before it is first rewritten.
 */
#include "launchers/official_profile.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "launchers/launcher_locator.hpp"
#include "mods/required_mod.hpp"
#include "platform/paths.hpp"
#include "play/game_options.hpp"

namespace launchers {

namespace {

using base::json::Json;

// Used for both timestamps so an unchanged profile yields an identical entry on every run.
constexpr const char* kFixedMoment = "2026-01-01T00:00:00.000Z";

bool entryExists(const fs::path& p) {
  std::error_code ec;
  // symlink_status does not follow links, so a dangling link counts as present; a failed lookup
  // counts as absent.
  return fs::exists(fs::symlink_status(p, ec));
}

// The whole text as one JSON object; anything else leaves the file alone.
base::Result<Json> parseDatabase(const std::string& text) {
  auto json = base::json::parse(text);
  if (!json) return std::unexpected(json.error());
  // A second pass over the whole text refuses anything after the first value, which the message
  // reports as trailing data.
  if (!Json::accept(text))
    return base::fail("invalid JSON: unexpected data after the top-level value");
  if (!json->is_object())
    return base::fail("json: cannot unmarshal " + base::json::typeName(*json) +
                      " into launcher profiles");
  return std::move(*json);
}

// Only the top level is reordered; nested objects are copied as they are. Applied to "profiles"
// and to the root, giving stable output across runs.
Json sortedByKey(const Json& object) {
  std::vector<std::string> keys;
  for (auto it = object.begin(); it != object.end(); ++it) keys.push_back(it.key());
  std::sort(keys.begin(), keys.end());
  Json out = Json::object();
  for (const auto& k : keys) out[k] = object.at(k);
  return out;
}

Json installationEntry(const store::Profile& profile, const std::string& version,
                       const fs::path& gameDir) {
  Json entry = Json::object();
  entry["name"] = "Tarvelo · " + profile.name;
  entry["type"] = "custom";
  entry["created"] = kFixedMoment;
  entry["lastUsed"] = kFixedMoment;
  entry["lastVersionId"] = version;
  entry["gameDir"] = gameDir.string();
  entry["icon"] = "Furnace";
  // A blank or whitespace-only Java path leaves the javaDir key out entirely.
  if (!base::text::trimSpace(profile.java).empty()) entry["javaDir"] = profile.java;
  // ram 4096 gives "-Xmx4096M -Xms512M"; the initial heap is always 512.
  entry["javaArgs"] = fmt::format("-Xmx{}M -Xms512M", profile.ram);
  return entry;
}

// Writes the new database: a backup of the original once, then a temporary
// file renamed over it.
base::Status replaceDatabase(const fs::path& db, const std::string& original,
                             const std::string& content) {
  fs::path backup = db;
  backup += ".tarvelo-backup";
  // The backup is written only when none exists, so it keeps the database as it was before the
  // first rewrite; its result is not checked, and the atomic write goes ahead either way.
  if (!entryExists(backup)) (void)base::writeFileSynced(backup, original, 0600);
  return base::writeFileAtomic(db, content, 0600, ".tarvelo-tmp");
}

}  // namespace

fs::path userMinecraftDir() {
  std::string appData = platform::env("APPDATA");
  if (!appData.empty()) return base::pathFromUtf8(appData) / ".minecraft";
  std::string home = platform::env("HOME");
  // With neither variable set the path is relative to the working directory.
  if (home.empty()) return fs::path(".minecraft");
  return base::pathFromUtf8(home) / ".minecraft";
}

base::Result<fs::path> launcherProfilesFile() {
  fs::path dir = userMinecraftDir();
  // The Store edition's file wins when both exist.
  for (const char* name : {"launcher_profiles_microsoft_store.json", "launcher_profiles.json"})
    if (entryExists(dir / name)) return dir / name;
  return base::fail(
      "Official Minecraft Launcher profile database not found. Open the official launcher once "
      "and sign in first");
}

// The loader must appear anywhere in the name, and the game version must equal one whole token
// between '-', '_' or ' ' separators. Example: "fabric-loader-0.15.11-1.20.1" with "1.20.1" and
// "fabric" matches on its last token, while a token "1.20.10" would not. Empty tokens from doubled
// separators are skipped. The caller lowers the name and version; the loader is compared as given.
bool installedVersionMatch(std::string_view entryName, std::string_view minecraft,
                           std::string_view loader) {
  if (entryName.find(loader) == std::string_view::npos) return false;
  std::size_t start = 0;
  while (start <= entryName.size()) {
    std::size_t end = entryName.find_first_of("-_ ", start);
    if (end == std::string_view::npos) end = entryName.size();
    if (end > start && entryName.substr(start, end - start) == minecraft) return true;
    // After the last token end equals the size, so start moves past it and the loop ends.
    start = end + 1;
  }
  return false;
}

base::Result<std::string> resolveInstalledVersion(const store::Profile& profile) {
  // Vanilla plays the game version itself, without looking in the versions folder.
  if (profile.loader == "vanilla") return profile.minecraft;
  std::vector<std::string> names;
  std::error_code ec;
  fs::directory_iterator it(userMinecraftDir() / "versions", ec);
  for (; !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  // Any error opening or walking the folder fails the whole lookup.
  if (ec)
    return base::fail(
        "Minecraft versions not found. Install Minecraft and the loader using the official "
        "installer first");
  // Sorting makes the choice deterministic: the first matching name in byte order wins.
  std::sort(names.begin(), names.end());
  std::string version = base::text::toLowerAscii(profile.minecraft);
  for (const auto& name : names)
    if (installedVersionMatch(base::text::toLowerAscii(name), version, profile.loader)) return name;
  return base::fail(profile.loader + " " + profile.minecraft +
                    " isn't installed in the official Minecraft Launcher. Install the matching "
                    "loader first");
}

base::Result<std::string> prepareProfile(store::Store& store, const std::string& profileId) {
  auto profile = store.getProfile(profileId);
  if (!profile) return base::fail("Profile not found");
  // The version is resolved before anything is written, so a missing loader changes nothing on
  // disk.
  auto version = resolveInstalledVersion(*profile);
  if (!version) return std::unexpected(version.error());
  if (auto s = mods::applyRequiredMod(store.root(), *profile); !s)
    return std::unexpected(s.error());
  fs::path gameDir = store.profileDir(profile->id);
  if (auto s = play::applyProfileGameOptions(gameDir, *profile); !s)
    return std::unexpected(s.error());

  auto db = launcherProfilesFile();
  if (!db) return std::unexpected(db.error());
  auto original = base::readFile(*db);
  if (!original) return std::unexpected(original.error());
  auto root = parseDatabase(*original);
  if (!root) return std::unexpected(root.error());
  Json entries = Json::object();
  // A missing or null "profiles" starts an empty set; the root's other members are kept as they
  // are.
  if (auto it = root->find("profiles"); it != root->end() && !it->is_null()) {
    // Something we do not understand is left for its owner rather than replaced.
    if (!it->is_object())
      return base::fail(
          "Official Minecraft Launcher profile database has a \"profiles\" member that is not "
          "an object");
    entries = *it;
  }
  // The key comes from the profile ID, so running again replaces this profile's entry rather than
  // adding another.
  entries["tarvelo-" + profile->id] = installationEntry(*profile, *version, gameDir);
  (*root)["profiles"] = sortedByKey(entries);
  std::string content = base::json::writeIndented(sortedByKey(*root)) + "\n";
  if (auto s = replaceDatabase(*db, *original, content); !s) return std::unexpected(s.error());

  std::string entryName = "Tarvelo · " + profile->name;
  auto opened = openJavaEditionLauncher(store.snapshot().settings.launcherExe);
  if (!opened)
    return std::unexpected(base::Error::wrap(
        "Java profile saved, but the launcher could not be opened: ", opened.error()));
  // A false value means the call succeeded but no launcher was opened; the reply then tells the
  // user how to open it by hand.
  if (*opened)
    return "Official Minecraft Launcher opened. Choose JAVA EDITION on the left, then "
           "Installations → '" +
           entryName + "' → Play. Tarvelo does not launch Bedrock.";
  return "Tarvelo Java profile saved. Open 'Minecraft Launcher' from the Windows Start menu (NOT "
         "'Minecraft for Windows'), choose JAVA EDITION → Installations → '" +
         entryName +
         "' → Play. To auto-open it, select MinecraftLauncher.exe under Tarvelo → Launcher "
         "settings.";
}

}  // namespace launchers
