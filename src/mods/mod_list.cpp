/*
 * Builds the installed-content listing for a profile by joining the files on disk with their
 * origin records. For mod JARs it also adds their fabric.mod.json metadata. Enabled JARs are
 * grouped by declared mod ID, so the listing can warn when one mod is enabled in more than one
 * file.
 */
#include "mods/mod_list.hpp"

#include <map>

#include "base/zip.hpp"
#include "mods/file_origins.hpp"

namespace mods {

namespace {

// "fabric.mod.json" is a few KiB; anything larger is not one we read.
constexpr std::uint64_t kMetadataLimit = 1 << 20;

std::string textMember(const base::json::Json& j, const char* key) {
  const base::json::Json* m = base::json::member(j, key);
  // A missing or non-string member reads as empty.
  return m && m->is_string() ? m->get<std::string>() : "";
}

}  // namespace

ModMetadata readModMetadata(const std::filesystem::path& jar) {
  auto zip = base::ZipReader::openFile(jar);
  // Any failure along the way gives empty metadata, not an error.
  if (!zip) return {};
  auto index = zip->find("fabric.mod.json");
  if (!index) return {};
  // The read is capped at kMetadataLimit, 1 MiB.
  auto text = zip->read(*index, kMetadataLimit);
  if (!text) return {};
  auto json = base::json::parse(*text);
  if (!json || !json->is_object()) return {};
  return {textMember(*json, "id"), textMember(*json, "name"), textMember(*json, "version")};
}

base::Result<base::json::Json> listInstalled(const std::filesystem::path& profileDir) {
  auto origins = readOrigins(profileDir);
  if (!origins) return std::unexpected(origins.error());
  base::json::Json files = base::json::Json::array();
  std::map<std::string, std::vector<std::string>> byModId;  // enabled JARs only
  for (const auto& f : contentFiles(profileDir)) {
    base::json::Json item = {{"name", f.name}, {"folder", f.folder}, {"enabled", f.enabled}};
    if (f.folder == "mods") {
      ModMetadata meta = readModMetadata(f.path);
      // Files without a mod ID get no mod fields and are left out of the duplicate check.
      if (!meta.id.empty()) {
        item["modId"] = meta.id;
        item["modName"] = meta.name;
        item["modVersion"] = meta.version;
        if (f.enabled) byModId[meta.id].push_back(f.name);
      }
    }
    if (auto it = origins->find(f.key()); it != origins->end()) {
      item["project"] = it->second.project;
      item["version"] = it->second.version;
    }
    files.push_back(std::move(item));
  }
  base::json::Json warnings = base::json::Json::array();
  for (const auto& [id, names] : byModId) {
    // Example: two enabled files declaring "sodium" give one warning naming both; warnings come
    // out in mod ID order.
    if (names.size() < 2) continue;
    std::string list;
    for (std::size_t i = 0; i < names.size(); ++i) list += (i ? ", " : "") + names[i];
    warnings.push_back("Mod " + id + " is in more than one enabled file: " + list +
                       "; switch off all but one");
  }
  return base::json::Json{{"files", std::move(files)}, {"warnings", std::move(warnings)}};
}

}  // namespace mods
