/*
 * Downloads the server software of a hosted server, by kind. fetchServerJar checks the kind and
 * the version string, then picks a fetch function from a fixed table. Each fetch reads its
 * provider's JSON listings through readJSON to choose a version or build, and passes a
 * GameDownload to store. store checks the host, streams the file into a temporary beside the
 * target while it is verified, and renames it into place only as its last step. Fabric stores two
 * files, the official server first and then the launcher; the launcher has no digest, so it is
 * held in memory under a size cap and checked as a runnable JAR.
 */
#include "servers/server_jars.hpp"

#include <algorithm>
#include <map>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"

namespace servers {

namespace {

using base::Status;
using install::GameDownload;

// What every kind's fetch is given.
struct Fetch {
  // These are references, not copies, so a Fetch must not outlive the clients, context and note it
  // was built from; fetchServerJar builds it inline for a single call.
  const install::Clients& clients;
  const net::Context& ctx;
  fs::path folder;
  std::string minecraft;
  const install::ProgressNote& note;
};

std::string address(std::string_view host, const std::string& path) {
  return "https://" + std::string(host) + path;
}

// Each value placed in a URL path goes through this: versions, loader and installer names, and
// build numbers.
std::string escaped(const std::string& segment) {
  return net::pathSegmentEscape(segment);
}

template <class T>
Status readJSON(const Fetch& f, const std::string& url, std::string_view what, T& out) {
  // Callers return at once on failure. The error is wrapped with "Could not read " plus `what`,
  // for example "Could not read Paper's build list: ...".
  if (auto got = install::fetchJSON(f.clients.metadata, f.ctx, url, out); !got)
    return base::fail(base::Error::wrap("Could not read " + std::string(what) + ": ", got.error()));
  return {};
}

// A manifest naming a main class is what makes a ZIP a runnable JAR.
Status checkRunnableJar(std::string_view bytes) {
  constexpr const char* kNotJar = "Fabric's server launcher download is not a runnable JAR";
  auto zip = base::ZipReader::openBytes(bytes);
  if (!zip) return base::fail(kNotJar);
  auto index = zip->find("META-INF/MANIFEST.MF");
  if (!index) return base::fail(kNotJar);
  // The manifest is read with a limit of 1 << 16 (65,536) bytes, and a failed read counts as not a
  // JAR.
  auto manifest = zip->read(*index, 1 << 16);
  if (!manifest) return base::fail(kNotJar);
  constexpr std::string_view kMainClass = "Main-Class:";
  std::string_view text = *manifest;
  // The text is split on line feeds. For the last line, find returns npos and substr takes the
  // rest; the min keeps remove_prefix within bounds when there is no final line feed. A line
  // counts only when it starts with exactly "Main-Class:" and has non-blank text after it, so
  // "Main-Class: a.Main" passes and "Main-Class:   " does not.
  while (!text.empty()) {
    std::string_view line = text.substr(0, text.find('\n'));
    text.remove_prefix(std::min(text.size(), line.size() + 1));
    if (line.starts_with(kMainClass) &&
        !base::text::trimSpace(line.substr(kMainClass.size())).empty())
      return {};
  }
  return base::fail(kNotJar);
}

// Streams a checked file to a temporary beside `destination` and renames it
// into place only when every check passed. With `cap`, the file is also kept
// in memory, bounded by it, and must be a runnable JAR.
Status store(const Fetch& f, const GameDownload& d, const fs::path& destination,
             std::string_view what, std::uint64_t cap = 0) {
  // The host is checked before anything is created on disk, so a refused URL leaves the folder as
  // it was.
  if (!install::validOfficialURL(d.url)) return base::fail("download host not allowed: " + d.url);
  if (auto made = base::createFolders(destination.parent_path()); !made) return made;
  f.note("Downloading " + std::string(what));
  // The temporary is created in the destination's own folder, so the final rename stays within
  // that folder.
  install::PartialFile partial(destination.parent_path());
  std::string kept;
  auto streamed = install::streamVerified(
      f.clients.download, f.ctx, d, partial, [&](std::string_view chunk) -> Status {
        // A cap of 0 means no copy in memory and no JAR check. With a cap of 16ull << 20
        // (16,777,216 bytes), a chunk that would take the kept total past it stops the stream, and
        // the message shows cap >> 20, that is "16 MiB".
        if (cap) {
          if (kept.size() + chunk.size() > cap)
            return base::fail(std::string(what) + " is larger than " + std::to_string(cap >> 20) +
                              " MiB");
          kept.append(chunk);
        }
        // Each chunk is written only after the size check, so the temporary never grows past the
        // cap either.
        return partial.write(chunk);
      });
  if (!streamed)
    return base::fail(
        base::Error::wrap("Could not download " + std::string(what) + ": ", streamed.error()));
  // The temporary is closed before the JAR check, so a failed close stops the install. The rename
  // comes last, so any earlier failure leaves an existing destination untouched.
  if (auto closed = partial.close(); !closed) return closed;
  if (cap)
    if (auto jar = checkRunnableJar(kept); !jar) return jar;
  // 0644 gives the owner read and write access, and everyone else read access.
  return partial.renameTo(destination, 0644);
}

// The official server download of a version, from the release list.
base::Result<GameDownload> vanillaServerDownload(const Fetch& f) {
  // The release list is read first, then the version's entry is found. Its document URL is checked
  // and read, and its "server" download is returned as listed.
  install::ManifestResponse manifest;
  if (auto got = readJSON(f, address(net::hosts::mojangMeta, "/mc/game/version_manifest_v2.json"),
                          "the Minecraft release list", manifest);
      !got)
    return std::unexpected(got.error());
  const install::OfficialVersion* entry = nullptr;
  // The loop does not stop at a match, so when ids repeat, the last matching entry is used.
  for (const auto& v : manifest.versions)
    if (v.id == f.minecraft) entry = &v;
  if (!entry || entry->url.empty())
    return base::fail("Minecraft version " + f.minecraft + " is not in the release list");
  // The document URL comes from the listing itself, so its host is checked before it is fetched.
  if (!install::validOfficialURL(entry->url))
    return base::fail("unexpected Minecraft metadata domain");
  install::GameVersion doc;
  if (auto got = readJSON(f, entry->url, "the Minecraft " + f.minecraft + " version document", doc);
      !got)
    return std::unexpected(got.error());
  auto server = doc.downloads.find("server");
  if (server == doc.downloads.end() || server->second.url.empty())
    return base::fail("Minecraft " + f.minecraft + " has no official server download");
  return server->second;
}

Status fetchVanilla(const Fetch& f) {
  auto server = vanillaServerDownload(f);
  if (!server) return std::unexpected(server.error());
  return store(f, *server, f.folder / kServerJarName, "the Minecraft " + f.minecraft + " server");
}

struct FabricVersion {
  std::string version;
  bool stable = false;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("version", s.version);
    v("stable", s.stable);
  }
};

struct FabricLoaderEntry {
  FabricVersion loader;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("loader", s.loader);
  }
};

// Fabric lists newest first.
const FabricVersion* newestStable(const std::vector<FabricVersion>& list) {
  // This returns the first stable entry that has a version. That entry is the newest only because
  // the listing is ordered newest first; newer unstable entries are skipped.
  for (const auto& v : list)
    if (v.stable && !v.version.empty()) return &v;
  return nullptr;
}

Status fetchFabric(const Fetch& f) {
  // The official download is resolved first, so a version missing from the release list fails
  // before any Fabric request is made.
  auto server = vanillaServerDownload(f);
  if (!server) return std::unexpected(server.error());

  // For example, version 1.21.1 gives "/v2/versions/loader/1.21.1". That listing is an array of
  // objects whose "loader" member is read through FabricLoaderEntry.
  std::string base = "/v2/versions/loader/" + escaped(f.minecraft);
  std::vector<FabricLoaderEntry> loaderEntries;
  if (auto got =
          readJSON(f, address(net::hosts::fabricMeta, base), "Fabric's loader list", loaderEntries);
      !got)
    return got;
  std::vector<FabricVersion> loaders;
  // The loaders are flattened into plain FabricVersion values so that newestStable can serve both
  // the loader and the installer list.
  for (auto& e : loaderEntries) loaders.push_back(std::move(e.loader));
  const FabricVersion* loader = newestStable(loaders);
  if (!loader) return base::fail("Fabric has no stable loader for Minecraft " + f.minecraft);

  std::vector<FabricVersion> installers;
  if (auto got = readJSON(f, address(net::hosts::fabricMeta, "/v2/versions/installer"),
                          "Fabric's installer list", installers);
      !got)
    return got;
  const FabricVersion* installer = newestStable(installers);
  if (!installer) return base::fail("Fabric has no stable installer");
  f.note("Selected Fabric loader " + loader->version + " and installer " + installer->version);

  // The launcher would fetch the official server on its first start;
  // fetched here, it is checked and the first start needs no download.
  if (auto got = store(f, *server, f.folder / fabricVanillaJarPath(f.minecraft),
                       "the Minecraft " + f.minecraft + " server");
      !got)
    return got;
  // For version V, loader L and installer I, the launcher URL is the loader path plus
  // "/L/I/server/jar", with each segment escaped. If this step fails, the official server stored
  // just above stays in place.
  GameDownload launcher{
      .url = address(net::hosts::fabricMeta, base + "/" + escaped(loader->version) + "/" +
                                                 escaped(installer->version) + "/server/jar")};
  // The launcher has no published digest, so it is checked only by its host, by
  // kFabricLauncherLimit and by the runnable-JAR test.
  return store(f, launcher, f.folder / kServerJarName, "Fabric's server launcher",
               kFabricLauncherLimit);
}

// Paper's download service (Fill v3).
struct PaperProject {
  std::map<std::string, std::vector<std::string>> versions;  // family -> versions
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("versions", s.versions);
  }
};

struct PaperChecksums {
  std::string sha256;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("sha256", s.sha256);
  }
};

struct PaperDownload {
  std::string name;
  PaperChecksums checksums;
  std::int64_t size = 0;
  std::string url;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("name", s.name);
    v("checksums", s.checksums);
    v("size", s.size);
    v("url", s.url);
  }
};

struct PaperBuild {
  std::int64_t id = 0;
  std::string channel;
  std::map<std::string, PaperDownload> downloads;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("channel", s.channel);
    v("downloads", s.downloads);
  }
};

Status fetchPaper(const Fetch& f) {
  PaperProject project;
  if (auto got = readJSON(f, address(net::hosts::paperFill, "/v3/projects/paper"),
                          "Paper's version list", project);
      !got)
    return got;
  bool known = false;
  // A version counts as known when it appears in any family's list; the family keys themselves are
  // not compared.
  for (const auto& [family, versions] : project.versions)
    for (const auto& v : versions) known = known || v == f.minecraft;
  if (!known) return base::fail("Paper has no build for Minecraft " + f.minecraft);

  std::vector<PaperBuild> builds;  // newest first
  if (auto got = readJSON(f,
                          address(net::hosts::paperFill, "/v3/projects/paper/versions/" +
                                                             escaped(f.minecraft) + "/builds"),
                          "Paper's build list", builds);
      !got)
    return got;
  // Builds are tried in listing order. The first STABLE build with a "server:default" file that
  // carries a SHA-256 is stored, with its listed size and digest passed to the download check.
  // Once a build is chosen, no later build is tried, even if store fails.
  for (const auto& build : builds) {
    if (build.channel != "STABLE") continue;
    auto file = build.downloads.find("server:default");
    if (file == build.downloads.end() || file->second.checksums.sha256.empty()) continue;
    f.note("Selected Paper build " + std::to_string(build.id));
    GameDownload d{.url = file->second.url, .size = file->second.size};
    d.otherKind = base::DigestKind::sha256;
    d.other = file->second.checksums.sha256;
    return store(f, d, f.folder / kServerJarName, "Paper " + f.minecraft);
  }
  return base::fail("Paper has no stable build for Minecraft " + f.minecraft);
}

// Purpur's download API (v2); it publishes an MD5 per build.
struct PurpurProject {
  std::vector<std::string> versions;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("versions", s.versions);
  }
};

struct PurpurBuild {
  base::json::Json build;  // a number written as text
  std::string md5;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("build", s.build);
    v("md5", s.md5);
  }
};

Status fetchPurpur(const Fetch& f) {
  PurpurProject project;
  if (auto got = readJSON(f, address(net::hosts::purpurApi, "/v2/purpur"), "Purpur's version list",
                          project);
      !got)
    return got;
  bool known = false;
  for (const auto& v : project.versions) known = known || v == f.minecraft;
  if (!known) return base::fail("Purpur has no build for Minecraft " + f.minecraft);

  std::string base = "/v2/purpur/" + escaped(f.minecraft);
  PurpurBuild latest;
  if (auto got = readJSON(f, address(net::hosts::purpurApi, base + "/latest"),
                          "Purpur's latest build", latest);
      !got)
    return got;
  // The build number is accepted as text or as an integer, so both "12" and 12 give "12". Any
  // other type gives an empty string, and the fetch fails below.
  std::string build = latest.build.is_string()           ? latest.build.get<std::string>()
                      : latest.build.is_number_integer() ? std::to_string(latest.build.get<long>())
                                                         : std::string();
  if (build.empty() || latest.md5.empty())
    return base::fail("Purpur gave no checked build for Minecraft " + f.minecraft);
  f.note("Selected Purpur build " + build);
  // The download URL is built from the build number rather than taken from the reply, and it is
  // checked against the MD5 from that same reply.
  GameDownload d{.url = address(net::hosts::purpurApi, base + "/" + escaped(build) + "/download")};
  d.otherKind = base::DigestKind::md5;
  d.other = latest.md5;
  return store(f, d, f.folder / kServerJarName, "Purpur " + f.minecraft);
}

struct JarKind {
  std::string_view kind;
  Status (*fetch)(const Fetch&);
};

// This is the lookup table for fetchServerJar; any kind not listed here, other than "custom", is
// refused. Adding a kind takes a fetch function and a row here.
constexpr JarKind kJarKinds[] = {
    {"vanilla", fetchVanilla},
    {"fabric", fetchFabric},
    {"paper", fetchPaper},
    {"purpur", fetchPurpur},
};

}  // namespace

fs::path fabricVanillaJarPath(const std::string& minecraft) {
  // The path is relative; for example, "1.21.1" gives ".fabric/server/1.21.1-server.jar", which
  // fetchFabric joins to the server folder.
  return fs::path(".fabric") / "server" / (minecraft + "-server.jar");
}

base::Status fetchServerJar(const install::Clients& clients, const net::Context& ctx,
                            const fs::path& folder, const std::string& kind,
                            const std::string& minecraft, const install::ProgressNote& note) {
  // The checks run in this order. "custom" is refused first. Then the version must be non-empty,
  // contain no slash or backslash, and not start with ".", so "../x" is refused with the
  // release-list message. Only after that is the kind table searched.
  if (kind == "custom")
    return base::fail("Custom servers need their own JAR: import it with Import server.jar");
  // The version names a file under the server folder for Fabric.
  if (minecraft.empty() || minecraft.find_first_of("/\\") != std::string::npos ||
      minecraft.starts_with("."))
    return base::fail("Minecraft version " + minecraft + " is not in the release list");
  for (const auto& k : kJarKinds)
    if (k.kind == kind)
      return k.fetch(Fetch{
          .clients = clients, .ctx = ctx, .folder = folder, .minecraft = minecraft, .note = note});
  // The kind is quoted in the message, so an empty or odd kind still shows plainly.
  return base::fail("Tarvelo cannot download a server JAR of kind " + base::text::quote(kind));
}

}  // namespace servers
