/*
 * Builds a ".mrpack" archive from a profile folder. Every regular file of the shared folders is
 * hashed with SHA-512. The hashes of non-config files are looked up on Modrinth, then the matching
 * projects are fetched for their server-side setting. A file with a usable remote copy becomes an
 * entry of "modrinth.index.json"; any other file is copied into the archive under "overrides/".
 * The index is written last, the archive is closed, and the scratch file is read back into memory.
 */
#include "mods/modpack_export.hpp"

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/unicode.hpp"
#include "base/zip.hpp"
#include "mods/file_origins.hpp"
#include "mods/remote.hpp"
#include "mods/required_mod.hpp"
#include "mods/version_files.hpp"

namespace mods {

namespace fs = std::filesystem;
using Json = base::json::Json;

namespace {

struct Candidate {
  std::string path;  // inside the profile, "/" separated
  fs::path file;
};

// A path below the profile as a pack entry name, "/" separated on every system.
std::string entryName(const fs::path& relative) {
  std::string out;
  // Joins the path parts with "/" whatever the native separator is, so "mods\a.jar" on Windows
  // becomes "mods/a.jar".
  for (const auto& part : relative) out += (out.empty() ? "" : "/") + base::pathToUtf8(part);
  return out;
}

// Every regular file of the shared folders; links are not followed and the
// companion mod stays out (the launcher installs it itself).
std::vector<Candidate> sharedFiles(const fs::path& profileDir) {
  std::vector<Candidate> out;
  for (const char* folder : kSharedFolders) {
    std::error_code ec;
    // A missing folder sets `ec` so its loop never runs; an error while walking ends only that
    // folder's walk, without failing the export.
    for (fs::recursive_directory_iterator it(profileDir / folder, ec), end; !ec && it != end;
         it.increment(ec)) {
      std::error_code typeEc;
      // is_regular_file follows links, so the is_symlink test is what keeps links to regular files
      // out.
      if (!it->is_regular_file(typeEc) || it->is_symlink(typeEc)) continue;
      std::string path = entryName(fs::relative(it->path(), profileDir, typeEc));
      // A file whose relative path cannot be computed is skipped rather than stored under a wrong
      // name.
      if (typeEc || path == std::string("mods/") + kRequiredModFile) continue;
      out.push_back({std::move(path), it->path()});
    }
  }
  return out;
}

// "unsupported", "optional" or "required" for a pack's env, from a project side.
std::string envSide(const std::string& side) {
  // Any other value, including an empty one, becomes "required".
  return side == "unsupported" || side == "optional" ? side : "required";
}

const ModrinthFile* fileWithHash(const ModrinthVersion& v, const std::string& sha512) {
  for (const auto& f : v.files)
    if (base::digestMatches(f.hash("sha512"), sha512)) return &f;
  return nullptr;
}

}  // namespace

base::Result<ExportedPack> exportModpack(net::Client& contentClient, const fs::path& profileDir,
                                         const store::Profile& profile,
                                         const std::string& fabricLoader, const fs::path& scratch,
                                         const net::Context& ctx) {
  std::vector<Candidate> files = sharedFiles(profileDir);
  std::vector<std::string> hashes;
  for (const auto& c : files) {
    auto sha512 = base::hashFile(base::DigestKind::sha512, c.file);
    // One unreadable file aborts the whole export.
    if (!sha512) return std::unexpected(sha512.error());
    hashes.push_back(*sha512);
  }
  // Config files are the user's own; only content is looked up.
  std::vector<std::string> lookup;
  // `hashes` is indexed in step with `files`; `lookup` only gathers the hashes that are sent.
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!files[i].path.starts_with("config/")) lookup.push_back(hashes[i]);
  // `known` maps a SHA-512 to the version that holds it.
  auto known = versionsByHash(contentClient, lookup, ctx);
  if (!known) return std::unexpected(known.error());
  std::vector<std::string> projectIds;
  for (const auto& [sha512, v] : *known) projectIds.push_back(v.projectId);
  auto projects = projectsById(contentClient, projectIds, ctx);
  if (!projects) return std::unexpected(projects.error());

  auto zip = base::ZipWriter::create(scratch);
  if (!zip) return std::unexpected(zip.error());
  ExportedPack pack;
  Json listed = Json::array();
  for (std::size_t i = 0; i < files.size(); ++i) {
    const Candidate& c = files[i];
    auto version = known->find(hashes[i]);
    const ModrinthFile* remote =
        version == known->end() ? nullptr : fileWithHash(version->second, hashes[i]);
    // A disabled file keeps its name, which Modrinth does not serve under.
    bool disabled = c.path.ends_with(kDisabledSuffix);
    // The file is listed only when its remote copy is found, its name does not carry the disabled
    // suffix, its address passes allowedAddress, and a SHA-1 exists for the index.
    if (remote && !disabled && allowedAddress(remote->url) && !remote->hash("sha1").empty()) {
      auto project = projects->find(version->second.projectId);
      std::string server =
          project == projects->end() ? "required" : envSide(project->second.serverSide);
      listed.push_back({{"path", c.path},
                        {"hashes", {{"sha1", remote->hash("sha1")}, {"sha512", hashes[i]}}},
                        {"env", {{"client", "required"}, {"server", server}}},
                        {"downloads", {remote->url}},
                        {"fileSize", remote->size}});
      ++pack.listed;
      continue;
    }
    // For example, "config/x.json" is stored as "overrides/config/x.json".
    if (auto s = zip->addFile("overrides/" + c.path, c.file); !s) return std::unexpected(s.error());
    ++pack.overrides;
  }
  Json dependencies = {{"minecraft", profile.minecraft}};
  if (profile.loader == "fabric") dependencies["fabric-loader"] = fabricLoader;
  Json index = {{"formatVersion", 1},         {"game", "minecraft"},
                {"versionId", "1.0.0"},       {"name", profile.name},
                {"files", std::move(listed)}, {"dependencies", std::move(dependencies)}};
  if (auto s = zip->addBytes("modrinth.index.json", base::json::writeIndented(index)); !s)
    return std::unexpected(s.error());
  // The archive must be closed before the scratch file holds a complete ZIP to read back.
  if (auto s = zip->close(); !s) return std::unexpected(s.error());
  auto bytes = base::readFile(scratch);
  if (!bytes) return std::unexpected(bytes.error());
  pack.bytes = std::move(*bytes);
  pack.fileName = profile.name + ".mrpack";
  return pack;
}

}  // namespace mods
