/*
 * Turns a launcher profile into a hosted server. It reads the profile's mods folder, hashes each
 * plain .jar, asks the content client which project each hash belongs to, and sorts the files into
 * copied, skipped and unknown lists. hostProfile does these lookups before anything is created.
 * Then it picks a port, creates the server record with its folder and properties, copies the kept
 * mods and downloads the server JAR. A JAR download failure is reported after the server already
 * exists.
 */
#include "servers/server_from_profile.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <system_error>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"
#include "mods/required_mod.hpp"
#include "mods/version_files.hpp"
#include "platform/port_probe.hpp"
#include "store/validate.hpp"

namespace servers {

namespace {

constexpr std::string_view kDisabledSuffix = ".disabled";

// A file of the profile's "mods" folder that may go to the server.
struct Candidate {
  std::string name;
  fs::path file;
  std::string sha512;
};

// The files worth a lookup; everything else in the folder is skipped here.
struct ModsFolder {
  std::vector<Candidate> candidates;
  std::vector<std::string> skipped;
};

// A missing or unreadable folder gives an empty result rather than an error, while a file that
// cannot be hashed aborts the whole read.
Result<ModsFolder> readModsFolder(const fs::path& profileMods) {
  ModsFolder out;
  std::error_code ec;
  if (!fs::is_directory(profileMods, ec)) return out;
  // The same error code serves the iterator and symlink_status, so either failure ends the loop
  // and is reported once by the check after it.
  for (fs::directory_iterator it(profileMods, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = base::pathToUtf8(it->path().filename());
    // Links could point anywhere; only plain files with plain names are copied.
    bool plain = it->symlink_status(ec).type() == fs::file_type::regular;
    // Plain files that are not .jar, are the required mod itself or have unsafe names are listed
    // as skipped; links and folders are dropped without being listed.
    if (!plain || !name.ends_with(".jar") || name == mods::kRequiredModFile ||
        !store::safeChild(profileMods, name)) {
      if (plain) out.skipped.push_back(name);
      continue;
    }
    auto sha512 = base::hashFile(base::DigestKind::sha512, it->path());
    if (!sha512) return std::unexpected(sha512.error());
    out.candidates.push_back({name, it->path(), *sha512});
  }
  if (ec)
    return base::fail(base::Error::wrap("Reading the profile's mods: ", base::Error(ec.message())));
  return out;
}

// Sorts the candidates into copied, skipped and unknown by what Modrinth says
// of each file's project.
Result<HostedProfile> sortMods(ModsFolder folder, net::Client& contentClient,
                               const net::Context& ctx, std::vector<Candidate>& toCopy) {
  HostedProfile sorted;
  sorted.skipped = std::move(folder.skipped);
  std::vector<std::string> hashes;
  for (const auto& c : folder.candidates) hashes.push_back(c.sha512);
  // The versions come back as a map keyed by hash, which the sorting loop below looks up by each
  // candidate's sha512.
  auto versions = mods::versionsByHash(contentClient, hashes, ctx);
  if (!versions) return std::unexpected(versions.error());
  // The set collapses duplicate project ids, so each project is requested once even when several
  // files share it.
  std::set<std::string> ids;
  for (const auto& [hash, v] : *versions) ids.insert(v.projectId);
  auto projects = mods::projectsById(contentClient, {ids.begin(), ids.end()}, ctx);
  if (!projects) return std::unexpected(projects.error());
  for (auto& c : folder.candidates) {
    auto version = versions->find(c.sha512);
    // A hash with no version and a version whose project was not returned both end up as unknown.
    auto project =
        version == versions->end() ? projects->end() : projects->find(version->second.projectId);
    if (project == projects->end()) {
      sorted.unknown.push_back(c.name);
    } else if (project->second.serverSide == "unsupported") {
      sorted.skipped.push_back(c.name);
    } else {
      sorted.copied.push_back(c.name);
      // Moving is fine here because `folder` was taken by value and is not read again.
      toCopy.push_back(std::move(c));
    }
  }
  // Sorting puts each list in name order whatever order the directory listed the files in.
  for (auto* list : {&sorted.copied, &sorted.skipped, &sorted.unknown})
    std::sort(list->begin(), list->end());
  return sorted;
}

Status copyMods(const std::vector<Candidate>& files, const fs::path& serverMods) {
  // Without mods to copy, no mods folder is made on the server.
  if (files.empty()) return {};
  if (auto made = base::createFolders(serverMods); !made) return made;
  for (const auto& c : files) {
    // Each name is checked again against the server's folder before the copy replaces any file of
    // the same name.
    auto target = store::safeChild(serverMods, c.name);
    if (!target) return std::unexpected(target.error());
    std::error_code ec;
    fs::copy_file(c.file, *target, fs::copy_options::overwrite_existing, ec);
    if (ec) return base::fail("Copying " + c.name + ": " + ec.message());
  }
  return {};
}

Result<std::string> serverKind(const store::Profile& profile) {
  if (profile.loader == "vanilla" || profile.loader == "fabric") return profile.loader;
  return base::fail("Only vanilla and Fabric profiles can be hosted as a server");
}

}  // namespace

bool portFreeHere(std::int64_t port) {
  // The range check comes before the 16-bit cast, so 70000 is refused instead of wrapping to 4464.
  return port > 0 && port <= 65535 && platform::probeListenPort(std::uint16_t(port)).has_value();
}

Result<store::GameServer> createServer(store::Store& store, store::GameServer server) {
  // Any id the caller set is replaced, so each call makes a new record.
  server.id = base::uniqueID();
  auto safe = store::safeServer(std::move(server));
  if (!safe) return std::unexpected(safe.error());
  auto folder = store.serverDir(safe->id);
  if (auto made = base::createFolders(folder); !made) return std::unexpected(made.error());
  if (auto props = ServerHost::saveServerProperties(folder, safe->port); !props)
    return std::unexpected(props.error());
  auto saved = store.change([&](store::Model& model) -> Status {
    model.servers.push_back(*safe);
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return safe;
}

Result<std::int64_t> firstFreePort(const store::Model& model, const PortCheck& free) {
  std::set<std::int64_t> used;
  for (const auto& s : model.servers) used.insert(s.port);
  // Ports held by a record are skipped without probing; with servers on 25565 and 25566, the first
  // port handed to `free` is 25567.
  for (std::int64_t port = kFirstServerPort; port <= 65535; ++port)
    if (!used.contains(port) && free(port)) return port;
  return base::fail("No free port from " + std::to_string(kFirstServerPort) + " up");
}

Result<HostedProfile> hostProfile(store::Store& store, ServerHost& host,
                                  const std::string& profileId, net::Client& contentClient,
                                  const JarFetcher& fetch, const PortCheck& free,
                                  const net::Context& ctx) {
  auto profile = store.getProfile(profileId);
  if (!profile) return base::fail("Profile not found");
  auto kind = serverKind(*profile);
  if (!kind) return std::unexpected(kind.error());

  // Everything that can fail on the network before anything is created.
  auto folder = readModsFolder(store.profileDir(profileId) / "mods");
  if (!folder) return std::unexpected(folder.error());
  std::vector<Candidate> toCopy;
  auto hosted = sortMods(std::move(*folder), contentClient, ctx, toCopy);
  if (!hosted) return std::unexpected(hosted.error());

  auto port = firstFreePort(store.snapshot(), free);
  if (!port) return std::unexpected(port.error());
  auto server = createServer(store, {.name = profile->name + " server",
                                     .kind = *kind,
                                     .minecraft = profile->minecraft,
                                     .ram = kHostedServerRam,
                                     .port = *port});
  if (!server) return std::unexpected(server.error());
  if (auto copied = copyMods(toCopy, store.serverDir(server->id) / "mods"); !copied)
    return std::unexpected(copied.error());
  if (auto jar = host.downloadServerJar(server->id, fetch); !jar)
    return base::fail(base::Error::wrap(
        "Server \"" + server->name + "\" created, but downloading its server JAR failed: ",
        jar.error()));
  // The record is read again because downloadServerJar has since pointed its jar at "server.jar";
  // the created copy is the fallback.
  hosted->server = store.getServer(server->id).value_or(*server);
  return hosted;
}

}  // namespace servers
