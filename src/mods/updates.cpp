/*
 * findUpdates hashes every enabled file in mods with SHA-512 and asks Modrinth which version each
 * hash is. It records those identities as file origins, then asks for the newest version of only
 * the recognised hashes for the profile's loader and game version. A mod is listed when that
 * newest version's id differs from the current one. applyUpdates runs findUpdates again, plans the
 * required dependencies of each chosen update and downloads all groups in one placeModFileGroups
 * call. Then, mod by mod, it removes the old file once its replacement is placed.
 */
#include "mods/updates.hpp"

#include <algorithm>

#include "base/hash.hpp"
#include "base/unicode.hpp"
#include "mods/file_origins.hpp"
#include "mods/project_install.hpp"
#include "mods/version_files.hpp"

namespace mods {

namespace fs = std::filesystem;

base::Result<std::vector<AvailableUpdate>> findUpdates(net::Client& contentClient,
                                                       const fs::path& profileDir,
                                                       const store::Profile& profile,
                                                       const net::Context& ctx) {
  // The map is keyed by hash, so identical files count once, and emplace keeps the first name
  // seen.
  std::map<std::string, std::string> nameByHash;
  for (const auto& f : contentFiles(profileDir)) {
    if (f.folder != "mods" || !f.enabled) continue;
    auto sha512 = base::hashFile(base::DigestKind::sha512, f.path);
    if (!sha512) return std::unexpected(sha512.error());
    nameByHash.emplace(*sha512, f.name);
  }
  std::vector<std::string> hashes;
  for (const auto& [sha512, name] : nameByHash) hashes.push_back(sha512);
  // Asking for every file, not only unrecorded ones, gives the current
  // version numbers in the same single request.
  auto current = versionsByHash(contentClient, hashes, ctx);
  if (!current) return std::unexpected(current.error());
  Origins learned;
  std::vector<std::string> known;
  for (const auto& [sha512, version] : *current) {
    auto it = nameByHash.find(sha512);
    if (it == nameByHash.end()) continue;
    // Origins are keyed by the path inside the profile, e.g. "mods/example.jar".
    learned["mods/" + it->second] = {version.projectId, version.id, sha512};
    known.push_back(sha512);
  }
  if (!learned.empty())
    if (auto s = recordOrigins(profileDir, learned); !s) return std::unexpected(s.error());
  auto latest = latestByHash(contentClient, known, profile.loader, profile.minecraft, ctx);
  if (!latest) return std::unexpected(latest.error());

  std::vector<AvailableUpdate> out;
  for (auto& [sha512, newest] : *latest) {
    auto now = current->find(sha512);
    auto name = nameByHash.find(sha512);
    // Skipped when the newest version is the one installed, or when a returned hash matches no
    // requested file.
    if (now == current->end() || name == nameByHash.end() || newest.id == now->second.id) continue;
    out.push_back({name->second, now->second.projectId, now->second.versionNumber,
                   newest.versionNumber, std::move(newest)});
  }
  // Sorting by file name keeps the order independent of the hash order the map gave.
  std::ranges::sort(out, {}, &AvailableUpdate::name);
  return out;
}

namespace {

// Once its new file is in place, the old one goes (unless the names match).
base::Status removeReplaced(const fs::path& profileDir, const AvailableUpdate& update,
                            const std::string& placed) {
  if (placed == update.name) return {};
  std::error_code ec;
  fs::remove(profileDir / "mods" / base::pathFromUtf8(update.name), ec);
  if (ec) return base::fail("remove " + update.name + ": " + ec.message());
  (void)recordOrigins(profileDir, {}, {"mods/" + update.name});
  return {};
}

}  // namespace

base::Result<UpdateOutcome> applyUpdates(net::Client& contentClient, const fs::path& profileDir,
                                         const store::Profile& profile,
                                         const std::vector<std::string>& names,
                                         const net::Context& ctx) {
  auto updates = findUpdates(contentClient, profileDir, profile, ctx);
  if (!updates) return std::unexpected(updates.error());
  std::vector<const AvailableUpdate*> chosen;
  for (const auto& u : *updates)
    if (names.empty() || std::ranges::find(names, u.name) != names.end()) chosen.push_back(&u);

  // Each update's new file with its new required dependencies, planned one
  // mod after another; then every planned file downloaded in one run.
  std::vector<std::optional<base::Error>> planFailed(chosen.size());
  std::vector<std::vector<ModrinthVersion>> groups;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    auto plan = dependenciesToInstall(contentClient, profileDir, chosen[i]->latest, profile, ctx);
    if (!plan) {
      planFailed[i] = plan.error();
      continue;
    }
    // The updated mod comes first in its group, so the front of that group's placed names is its
    // new file.
    groups.push_back({chosen[i]->latest});
    groups.back().insert(groups.back().end(), plan->required.begin(), plan->required.end());
  }
  auto placed = placeModFileGroups(contentClient, profileDir, groups, ctx);

  UpdateOutcome out;
  std::size_t group = 0;
  for (std::size_t i = 0; i < chosen.size(); ++i) {
    const AvailableUpdate& u = *chosen[i];
    auto result = [&]() -> base::Result<std::string> {
      if (planFailed[i]) return std::unexpected(*planFailed[i]);
      // group advances only for entries whose plan succeeded, because failed plans added no group;
      // with plans ok, failed, ok, entries 0 and 2 read groups 0 and 1.
      const auto& files = placed[group++];
      if (!files) return std::unexpected(files.error());
      // The old file is removed only after the new files are placed. When the names match, the new
      // file has already replaced it.
      if (auto s = removeReplaced(profileDir, u, files->front()); !s)
        return std::unexpected(s.error());
      return files->front();
    }();
    if (result)
      out.updated.push_back(u.name + " -> " + *result);
    else
      out.failed.push_back(u.name + ": " + result.error().text());
  }
  // One success and two failures give "Updated 1 mod; 2 failed".
  out.message = "Updated " + std::to_string(out.updated.size()) +
                (out.updated.size() == 1 ? " mod" : " mods");
  if (!out.failed.empty()) out.message += "; " + std::to_string(out.failed.size()) + " failed";
  return out;
}

}  // namespace mods
