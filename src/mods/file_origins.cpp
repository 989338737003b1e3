/*
 * Keeps a per-profile JSON record mapping content files to their Modrinth project, version and
 * SHA-512, and identifies files from it. contentFiles lists what is on disk, and readOrigins and
 * recordOrigins read and rewrite the record. identifyFiles hashes each listed file and trusts a
 * record whose digest still matches. It sends all other hashes to Modrinth in one call and records
 * what comes back. All record rewrites pass through one process-wide mutex.
 */
#include "mods/file_origins.hpp"

#include <algorithm>
#include <iterator>
#include <mutex>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"

namespace mods {

namespace {

// A function-local static, so the mutex is created on first use and shared across every profile.
std::mutex& recordMutex() {
  static std::mutex m;
  return m;
}

fs::path originsPath(const fs::path& profileDir) {
  return profileDir / kOriginsFile;
}

}  // namespace

std::string ContentFile::enabledName() const {
  if (enabled) return name;
  // Reached only when the name is longer than the suffix, so the cut cannot underflow:
  // "a.jar.disabled" gives "a.jar".
  return name.substr(0, name.size() - std::string_view(kDisabledSuffix).size());
}

std::vector<ContentFile> contentFiles(const fs::path& profileDir) {
  std::vector<ContentFile> out;
  for (const char* folder : kContentFolders) {
    std::vector<ContentFile> here;
    std::error_code ec;
    // A missing folder, or an error partway through, ends that folder's listing without failing
    // the call.
    for (fs::directory_iterator it(profileDir / folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code typeEc;
      if (!it->is_regular_file(typeEc)) continue;
      ContentFile f;
      f.folder = folder;
      f.name = base::pathToUtf8(it->path().filename());
      // A file named exactly ".disabled" counts as enabled.
      f.enabled = !(f.name.ends_with(kDisabledSuffix) &&
                    f.name.size() > std::string_view(kDisabledSuffix).size());
      f.path = it->path();
      here.push_back(std::move(f));
    }
    std::ranges::sort(here, {}, &ContentFile::name);
    std::ranges::move(here, std::back_inserter(out));
  }
  return out;
}

base::Result<Origins> readOrigins(const fs::path& profileDir) {
  auto text = base::readFile(originsPath(profileDir));
  if (!text) {
    if (text.error().isNotFound()) return Origins{};
    return std::unexpected(text.error());
  }
  auto json = base::json::parse(*text);
  if (!json) return std::unexpected(json.error());
  Origins out;
  base::json::Reader reader(*json, "origins");
  if (auto s = reader.read(*json, out, "origins"); !s) return std::unexpected(s.error());
  return out;
}

base::Status recordOrigins(const fs::path& profileDir, const Origins& added,
                           const std::vector<std::string>& removed) {
  std::lock_guard lock(recordMutex());
  auto current = readOrigins(profileDir);
  if (!current) return std::unexpected(current.error());
  // Removals come before additions, so a key in both lists ends with the added entry.
  for (const auto& key : removed) current->erase(key);
  for (const auto& [key, origin] : added) current->insert_or_assign(key, origin);
  return base::writeFileAtomic(originsPath(profileDir),
                               base::json::writeIndented(base::json::Writer::value(*current)),
                               0644);
}

base::Result<Identified> identifyFiles(net::Client& contentClient, const fs::path& profileDir,
                                       const std::vector<ContentFile>& files,
                                       const net::Context& ctx) {
  auto recorded = readOrigins(profileDir);
  if (!recorded) return std::unexpected(recorded.error());
  Identified out;
  std::map<std::string, std::string> unknown;  // sha512 -> key
  for (const auto& f : files) {
    auto sha512 = base::hashFile(base::DigestKind::sha512, f.path);
    if (!sha512) return std::unexpected(sha512.error());
    auto it = recorded->find(f.key());
    // A record is used only while its digest still matches the file; an edited file is looked up
    // again.
    if (it != recorded->end() && base::digestMatches(it->second.sha512, *sha512))
      out.origins[f.key()] = it->second;
    else
      unknown.emplace(*sha512, f.key());
  }
  std::vector<std::string> hashes;
  for (const auto& [sha512, key] : unknown) hashes.push_back(sha512);
  auto found = versionsByHash(contentClient, hashes, ctx);
  if (!found) return std::unexpected(found.error());
  Origins learned;
  for (auto& [sha512, version] : *found) {
    auto it = unknown.find(sha512);
    // Results for hashes that were not asked about are ignored.
    if (it == unknown.end()) continue;
    learned[it->second] = {version.projectId, version.id, sha512};
    out.versions[it->second] = std::move(version);
  }
  if (!learned.empty())
    if (auto s = recordOrigins(profileDir, learned); !s) return std::unexpected(s.error());
  out.origins.insert(learned.begin(), learned.end());
  return out;
}

}  // namespace mods
