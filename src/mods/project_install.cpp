/*
 * Installs Modrinth projects into a profile. The version list is fetched, filtered by the
 * profile's game version and, except for shaders, its loader. Primary files go through one
 * download-engine batch, and each is checked for status, SHA-512 and extension. The files are then
 * written into "mods" or "shaderpacks", every written one is removed again if any write fails, and
 * their origins are recorded. installProject takes the newest version: a modpack goes to the
 * importPack callback, while a mod also gets its required dependencies planned and installed with
 * it. placeModFileGroups shares one batch across several groups but gives each group its own
 * outcome.
 */
#include "mods/project_install.hpp"

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "mods/dependencies.hpp"
#include "mods/file_origins.hpp"
#include "mods/modrinth_api.hpp"
#include "mods/modrinth_version.hpp"
#include "mods/remote.hpp"
#include "net/download_engine.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"
#include "store/validate.hpp"

namespace mods {

namespace fs = std::filesystem;

namespace {

// One item that fails to decode fails the whole listing.
base::Result<std::vector<ModrinthVersion>> decodeVersions(std::string_view body) {
  auto json = base::json::parse(body);
  if (!json) return std::unexpected(json.error());
  if (!json->is_array())
    return base::fail("json: cannot unmarshal " + base::json::typeName(*json) +
                      " into version list");
  std::vector<ModrinthVersion> versions;
  for (const auto& item : *json) {
    ModrinthVersion v;
    if (auto s = base::json::fromJson(item, v, "version"); !s) return std::unexpected(s.error());
    versions.push_back(std::move(v));
  }
  return versions;
}

// From the last "." on, unless a separator follows it.
std::string_view extensionOf(std::string_view name) {
  // "mod.jar" gives ".jar", "a.tar.gz" gives ".gz", and "a.b/c" gives empty because a separator
  // follows the dot.
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos)
    return {};
  return name.substr(dot);
}

std::string_view lastElement(std::string_view name) {
  // "x/y\z.jar" gives "z.jar", so a placed file name holds no separator.
  std::size_t sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

}  // namespace

std::string projectVersionsAddress(std::string_view project, std::string_view minecraft,
                                   std::string_view loader) {
  // For project "sodium", game "1.20.1" and loader "fabric", the query carries the escaped JSON
  // arrays ["1.20.1"] and ["fabric"]; an empty loader adds no loaders filter.
  std::string address = "https://" + std::string(net::hosts::modrinthApi) + "/v2/project/" +
                        net::pathSegmentEscape(project) + "/version?game_versions=" +
                        net::queryEscape("[\"" + std::string(minecraft) + "\"]");
  if (!loader.empty())
    address += "&loaders=" + net::queryEscape("[\"" + std::string(loader) + "\"]");
  return address;
}

base::Result<std::vector<ModrinthVersion>> projectVersions(net::Client& contentClient,
                                                           std::string_view project,
                                                           std::string_view minecraft,
                                                           std::string_view loader,
                                                           const net::Context& ctx) {
  auto listing =
      modrinthGet(contentClient, projectVersionsAddress(project, minecraft, loader), 4 * kMiB, ctx);
  if (!listing) return std::unexpected(listing.error());
  return decodeVersions(*listing);
}

namespace {

struct Fetched {
  const ModrinthVersion* version;
  std::string fileName;
  std::string bytes;
  std::string sha512;
};

// The primary files of `versions`, downloaded together through the download
// engine and checked (their extension too when one is given); not yet
// placed. Each has its own outcome: one's failure stops no other.
std::vector<base::Result<Fetched>> fetchEach(net::Client& contentClient,
                                             const std::vector<ModrinthVersion>& versions,
                                             std::string_view extension, const net::Context& ctx) {
  // A version with no files at all gets this empty file, so its item still goes through
  // remoteRequest.
  static const ModrinthFile none;
  // Each slot starts as a value so `make` can bind a reference into it; `ended` records which
  // items reached an outcome of their own.
  std::vector<base::Result<Fetched>> out(versions.size(), Fetched{});
  std::vector<char> ended(versions.size(), 0);
  net::Batch batch;
  batch.items = versions.size();
  // The batch's byte total sums only positive declared sizes: sizes 5 and 0 add up to 5.
  for (const auto& v : versions)
    if (const ModrinthFile* file = primaryFile(v); file && file->size > 0)
      batch.bytes += std::uint64_t(file->size);
  batch.make = [&](std::size_t i) -> base::Result<std::optional<net::Transfer>> {
    const ModrinthFile* file = primaryFile(versions[i]);
    if (!file) file = &none;
    auto req = remoteRequest(file->url, 160 * kMiB);
    if (!req) {
      out[i] = std::unexpected(req.error());
      ended[i] = 1;
      return std::nullopt;
    }
    // The callbacks hold references into `out`, `ended` and `versions`, so they are valid only
    // while runBatch runs inside this function.
    Fetched& f = *out[i];
    f.version = &versions[i];
    net::Transfer t;
    t.request = std::move(*req);
    // Only a 200 reply's body is worth reading.
    t.sink.accept = [](long status) { return status == 200; };
    t.sink.write = [&f](std::string_view chunk) -> base::Status {
      f.bytes.append(chunk);
      return {};
    };
    t.done = [&out, &ended, i, file, extension](base::Result<net::Reply> reply,
                                                std::optional<net::Request>&) -> base::Status {
      // The item is marked as ended before it is judged, so a failed check keeps its own error
      // rather than the batch's.
      ended[i] = 1;
      Fetched& f = *out[i];
      auto judged = [&]() -> base::Status {
        if (auto s = remoteOutcome(reply); !s) return s;
        // The hash is computed even when Modrinth gives none, because placeFetched records it as
        // the file's origin.
        f.sha512 = base::sha512Hex(f.bytes);
        if (std::string expected = file->hash("sha512"); !expected.empty())
          if (!base::digestMatches(expected, f.sha512))
            return base::fail("Downloaded file hash mismatch");
        // The extension is compared case-insensitively, so "Mod.JAR" passes a ".jar" test.
        if (!extension.empty() && !base::text::equalFold(extensionOf(file->filename), extension))
          return base::fail("Unexpected download type");
        f.fileName = std::string(lastElement(file->filename));
        return {};
      }();
      if (!judged) out[i] = std::unexpected(judged.error());
      // Returning success keeps the rest of the batch running after this item failed.
      return {};  // the others go on
    };
    return t;
  };
  auto ran = net::runBatch(contentClient, ctx, batch);
  // What never ended was stopped by the batch's own end.
  std::string why = !ran ? ran.error().text() : ctx.ended().value_or("Download did not run");
  for (std::size_t i = 0; i < out.size(); ++i)
    if (!ended[i]) out[i] = base::fail(why);
  return out;
}

// The same for files that all have to arrive: the error is the one of the
// earliest failing version.
base::Result<std::vector<Fetched>> fetchPrimaries(net::Client& contentClient,
                                                  const std::vector<ModrinthVersion>& versions,
                                                  std::string_view extension,
                                                  const net::Context& ctx) {
  std::vector<Fetched> fetched;
  // The error returned is the first one in version order, not in completion order, and the
  // downloads that succeeded are dropped.
  for (auto& f : fetchEach(contentClient, versions, extension, ctx)) {
    if (!f) return std::unexpected(f.error());
    fetched.push_back(std::move(*f));
  }
  return fetched;
}

// Writes every fetched file into `folder` or, when one cannot be written,
// removes those already written.
base::Status placeAll(const fs::path& folder, const std::vector<Fetched>& fetched) {
  std::vector<fs::path> written;
  auto undo = [&written] {
    std::error_code ec;
    for (const auto& p : written) fs::remove(p, ec);
  };
  for (const auto& f : fetched) {
    auto target = store::safeChild(folder, f.fileName);
    // The comma expression runs `undo` before the error is returned.
    if (!target) return undo(), std::unexpected(target.error());
    if (auto s = base::createFolders(target->parent_path()); !s)
      return undo(), std::unexpected(s.error());
    if (auto s = base::writeFileAtomic(*target, f.bytes, 0644); !s)
      return undo(), std::unexpected(s.error());
    written.push_back(*target);
  }
  return {};
}

// Places fetched files in the profile's `folder` and records where they came
// from; gives their names.
base::Result<std::vector<std::string>> placeFetched(const fs::path& profileDir,
                                                    std::string_view folder,
                                                    const std::vector<Fetched>& fetched) {
  if (auto s = placeAll(profileDir / std::string(folder), fetched); !s)
    return std::unexpected(s.error());
  Origins origins;
  std::vector<std::string> names;
  for (const auto& f : fetched) {
    // The key is the folder plus the file name, for example "mods/sodium.jar", mapped to the
    // project id, the version id and the SHA-512.
    origins[std::string(folder) + "/" + f.fileName] = {f.version->projectId, f.version->id,
                                                       f.sha512};
    names.push_back(f.fileName);
  }
  // The files are in place; a record that cannot be written is rebuilt from
  // a hash lookup the next time it is needed.
  (void)recordOrigins(profileDir, origins);
  return names;
}

base::Result<std::vector<std::string>> placeFiles(net::Client& contentClient,
                                                  const fs::path& profileDir,
                                                  std::string_view folder,
                                                  const std::vector<ModrinthVersion>& versions,
                                                  const net::Context& ctx) {
  // Files for "mods" must end in ".jar" and files for any other folder in ".zip".
  auto fetched = fetchPrimaries(contentClient, versions, folder == "mods" ? ".jar" : ".zip", ctx);
  if (!fetched) return std::unexpected(fetched.error());
  return placeFetched(profileDir, folder, *fetched);
}

// The projects of the enabled files in "mods".
base::Result<std::set<std::string>> presentProjects(net::Client& contentClient,
                                                    const fs::path& profileDir,
                                                    const net::Context& ctx) {
  std::vector<ContentFile> mods;
  // Only enabled files in "mods" count as present.
  for (auto& f : contentFiles(profileDir))
    if (f.folder == "mods" && f.enabled) mods.push_back(std::move(f));
  auto identified = identifyFiles(contentClient, profileDir, mods, ctx);
  if (!identified) return std::unexpected(identified.error());
  std::set<std::string> out;
  // The set collapses several files of one project into a single id.
  for (const auto& [key, origin] : identified->origins) out.insert(origin.project);
  return out;
}

}  // namespace

base::Result<std::vector<std::string>> placeModFiles(net::Client& contentClient,
                                                     const fs::path& profileDir,
                                                     const std::vector<ModrinthVersion>& versions,
                                                     const net::Context& ctx) {
  return placeFiles(contentClient, profileDir, "mods", versions, ctx);
}

std::vector<base::Result<std::vector<std::string>>> placeModFileGroups(
    net::Client& contentClient, const fs::path& profileDir,
    const std::vector<std::vector<ModrinthVersion>>& groups, const net::Context& ctx) {
  std::vector<ModrinthVersion> all;
  // Flattens the groups in order, and `next` walks `fetched` in that same order. With group sizes
  // 2 and 1, the first group uses items 0 and 1 and the second uses item 2.
  for (const auto& g : groups) all.insert(all.end(), g.begin(), g.end());
  auto fetched = fetchEach(contentClient, all, ".jar", ctx);
  std::vector<base::Result<std::vector<std::string>>> out;
  std::size_t next = 0;
  for (const auto& g : groups) {
    std::vector<Fetched> files;
    std::optional<base::Error> failed;
    for (std::size_t k = 0; k < g.size(); ++k, ++next) {
      // A group with any failure is not placed; it reports its earliest failure, and its own
      // downloads that succeeded are discarded.
      if (!fetched[next] && !failed) failed = fetched[next].error();
      if (fetched[next]) files.push_back(std::move(*fetched[next]));
    }
    if (failed)
      out.push_back(std::unexpected(*failed));
    else
      out.push_back(placeFetched(profileDir, "mods", files));
  }
  return out;
}

base::Result<DependencyPlan> dependenciesToInstall(net::Client& contentClient,
                                                   const fs::path& profileDir,
                                                   const ModrinthVersion& version,
                                                   const store::Profile& profile,
                                                   const net::Context& ctx) {
  // With no dependencies the mods folder is not scanned and nothing is fetched.
  if (version.dependencies.empty()) return DependencyPlan{};
  auto present = presentProjects(contentClient, profileDir, ctx);
  if (!present) return std::unexpected(present.error());
  return planDependencies(contentClient, version, *present, profile.minecraft, profile.loader, ctx);
}

base::Result<InstallOutcome> installProject(store::Store& store, net::Client& contentClient,
                                            const InstallRequest& request,
                                            const PackImport& importPack, const net::Context& ctx) {
  auto profile = store.getProfile(request.id);
  if (!profile) return base::fail("Unknown profile");
  const std::string& project = request.project;
  // A project longer than 100 characters, or one containing a space, "/" or "\", is rejected
  // before any request is made.
  if (project.size() > 100 || project.find_first_of(" /\\") != std::string::npos)
    return base::fail("Invalid project");
  // Shaders are not tied to a mod loader.
  std::string loader = request.type == "shader" ? "" : profile->loader;
  if (loader == "vanilla" && request.type == "mod")
    return base::fail("Mods require a Fabric/Forge/NeoForge/Quilt profile");

  auto versions = projectVersions(contentClient, project, profile->minecraft, loader, ctx);
  if (!versions) return std::unexpected(versions.error());
  if (versions->empty())
    return base::fail("No compatible release found for this Minecraft version and loader");
  // Modrinth lists the newest version first.
  const ModrinthVersion& newest = versions->front();

  if (request.type == "modpack") {
    // For a modpack only the newest version is fetched, with no extension test; its bytes and
    // primary file name go to importPack.
    const std::vector<ModrinthVersion> only = {newest};
    auto pack = fetchPrimaries(contentClient, only, "", ctx);
    if (!pack) return std::unexpected(pack.error());
    auto message = importPack(primaryFile(newest)->filename, pack->front().bytes, *profile);
    if (!message) return std::unexpected(message.error());
    // A modpack yields only the message, with no installed or optional lists.
    return InstallOutcome{*message, {}, {}};
  }

  fs::path profileDir = store.profileDir(profile->id);
  DependencyPlan plan;
  if (request.type == "mod") {
    auto planned = dependenciesToInstall(contentClient, profileDir, newest, *profile, ctx);
    if (!planned) return std::unexpected(planned.error());
    plan = std::move(*planned);
  }
  // The requested version comes first, so names->front() is its file, because placed names keep
  // the order of the versions.
  std::vector<ModrinthVersion> all = {newest};
  all.insert(all.end(), plan.required.begin(), plan.required.end());
  auto names = placeFiles(contentClient, profileDir,
                          request.type == "shader" ? "shaderpacks" : "mods", all, ctx);
  if (!names) return std::unexpected(names.error());

  InstallOutcome out;
  out.installed = *names;
  out.optional = plan.optional;
  if (plan.required.empty()) {
    out.message = "Installed " + names->front();
    return out;
  }
  std::vector<std::string> titles;
  for (const auto& v : plan.required) titles.push_back(plan.titles[v.projectId]);
  std::string rootTitle = plan.titles[newest.projectId];
  // The installed file's name stands in when no title was found for the requested project.
  out.message = installedMessage(rootTitle.empty() ? names->front() : rootTitle, titles);
  return out;
}

}  // namespace mods
