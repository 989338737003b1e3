/*
 * Makes sure a profile's mods folder holds a Fabric API JAR, downloading one from Modrinth when
 * none is there. installFabricAPI first scans the folder, then fetches the release list for the
 * game version and takes the first release and its chosen file. It checks that the file has a URL,
 * a SHA-1 and a .jar name, then hands it to a verified download into the folder.
 */
#include "mods/fabric_api.hpp"

#include <vector>

#include "base/json.hpp"
#include "base/text.hpp"
#include "mods/modrinth_version.hpp"
#include "mods/vorn_registry.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"

namespace mods {

namespace {

namespace fs = std::filesystem;

// Any "fabric-api-*.jar" file counts, whatever game version it was made for.
base::Result<bool> fabricApiPresent(const fs::path& modsDir) {
  std::error_code ec;
  fs::directory_iterator it(modsDir, ec);
  // A missing folder means no copy rather than an error.
  if (ec == std::errc::no_such_file_or_directory) return false;
  if (ec) return base::fail(base::Error("open " + modsDir.string() + ": " + ec.message(), ec));
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (ec) return base::fail(base::Error("read " + modsDir.string() + ": " + ec.message(), ec));
    // The name test ignores case; an entry whose type cannot be read counts as not a regular file.
    std::string name = base::text::toLowerAscii(it->path().filename().string());
    std::error_code typeEc;
    if (name.starts_with("fabric-api-") && name.ends_with(".jar") && it->is_regular_file(typeEc))
      return true;
  }
  return false;
}

const ModrinthFile* chooseFile(const ModrinthVersion& version) {
  const ModrinthFile* chosen = nullptr;
  for (const auto& f : version.files)
    if (f.primary) {
      chosen = &f;
      break;
    }
  // The first file stands in when no file is primary or the primary has no URL; with no files at
  // all the result is null.
  if ((!chosen || chosen->url.empty()) && !version.files.empty()) chosen = &version.files.front();
  return chosen;
}

}  // namespace

std::string fabricApiVersionsAddress(const std::string& minecraft) {
  // Both filters are JSON arrays, query-escaped, for example loaders=["fabric"].
  std::string loaders = base::json::Json::array({"fabric"}).dump();
  std::string versions = base::json::Json::array({minecraft}).dump();
  return "https://" + std::string(net::hosts::modrinthApi) + "/v2/project/" + kFabricApiProject +
         "/version?loaders=" + net::queryEscape(loaders) +
         "&game_versions=" + net::queryEscape(versions);
}

base::Status installFabricAPI(install::Clients clients, const net::Context& ctx,
                              const fs::path& modsDir, const std::string& minecraft,
                              const install::ProgressNote& note) {
  auto present = fabricApiPresent(modsDir);
  if (!present) return std::unexpected(present.error());
  if (*present) return {};
  note("Downloading Fabric API mod for " + minecraft + "...");
  std::vector<ModrinthVersion> versions;
  if (auto s =
          install::fetchJSON(clients.metadata, ctx, fabricApiVersionsAddress(minecraft), versions);
      !s)
    return std::unexpected(base::Error::wrap("Fabric API lookup: ", s.error()));
  if (versions.empty()) return base::fail("no Fabric API release found for " + minecraft);
  const ModrinthFile* file = chooseFile(versions.front());
  // An absent file yields an empty digest, which the next check refuses.
  std::string sha1 = file ? file->hash("sha1") : "";
  if (!file || file->url.empty() || sha1.empty())
    return base::fail("Fabric API download missing URL or SHA1 integrity check");
  // The name must end in ".jar" in any case and pass isBareFileName before it is joined to
  // modsDir.
  if (!base::text::toLowerAscii(file->filename).ends_with(".jar") ||
      !isBareFileName(file->filename))
    return base::fail("invalid Fabric API filename");
  install::GameDownload download{.url = file->url, .sha1 = sha1, .size = file->size};
  return install::downloadVerified(clients.download, ctx, modsDir / file->filename, download);
}

}  // namespace mods
