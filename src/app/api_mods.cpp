// Handlers of the Modrinth catalogue: release list, search, project install.
#include "app/api.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "http/message.hpp"
#include "install/game_version.hpp"
#include "mods/mod_list.hpp"
#include "mods/modpack.hpp"
#include "mods/modpack_export.hpp"
#include "mods/project_install.hpp"
#include "mods/releases.hpp"
#include "mods/remote.hpp"
#include "mods/search.hpp"
#include "mods/updates.hpp"
#include "mods/vorn_registry.hpp"
#include "platform/paths.hpp"

namespace app {

Result<http::Response> listVersions(Application& app, http::Request&) {
  // The list carries a warning string instead of failing. The "warning" key is added only when
  // that string is not empty.
  mods::ReleaseList list = mods::releaseList(app.contentClient());
  std::vector<std::pair<std::string, Json>> members = {{"versions", list.versions}};
  if (!list.warning.empty()) members.emplace_back("warning", list.warning);
  return respond(base::json::table(std::move(members)));
}

Result<http::Response> searchModrinth(Application& app, http::Request& req) {
  // The "type" and "q" query values go on as given, and an empty value is left to searchProjects.
  auto body = mods::searchProjects(app.contentClient(), req.query("type"), req.query("q"));
  if (!body) return std::unexpected(body.error());
  // Modrinth's reply goes to the console exactly as it came.
  http::Response res;
  // The body is set verbatim rather than built by respond, so the content type is stated here.
  res.headers.set("Content-Type", "application/json");
  res.body = std::move(*body);
  return res;
}

Result<http::Response> installModrinthProject(Application& app, http::Request& req) {
  auto request = parseJSON<mods::InstallRequest>(req, "install request");
  if (!request) return std::unexpected(request.error());
  // Progress goes on the board under the request's id field.
  DownloadBoard::Watch watch(app.downloads(), request->id);
  // If installProject hands over a pack, it is imported with the same watch context, so its
  // progress shows under the same board entry.
  mods::PackImport importPack = [&app, &watch](std::string_view fileName, std::string_view bytes,
                                               const store::Profile& profile) {
    return mods::importMRPack(app.store(), app.contentClient(), fileName, bytes, profile,
                              watch.context());
  };
  auto outcome =
      mods::installProject(app.store(), app.contentClient(), *request, importPack, watch.context());
  if (!outcome) return std::unexpected(outcome.error());
  // "installed" and "optional" appear only when not empty, so the console must treat a missing key
  // as an empty list.
  std::vector<std::pair<std::string, Json>> members = {{"message", outcome->message}};
  if (!outcome->installed.empty()) members.emplace_back("installed", outcome->installed);
  if (!outcome->optional.empty()) members.emplace_back("optional", outcome->optional);
  return respond(okReply(std::move(members)));
}

Result<Json> listMods(Application& app, http::Request& req) {
  // The profile comes from the query key "id", and its folder is found from the stored record's
  // ID.
  auto profile = app.store().getProfile(req.query("id"));
  if (!profile) return base::fail("Unknown profile");
  return mods::listInstalled(app.store().profileDir(profile->id));
}

Result<Json> checkModUpdates(Application& app, http::Request& req) {
  auto profile = app.store().getProfile(req.query("id"));
  if (!profile) return base::fail("Unknown profile");
  auto updates =
      mods::findUpdates(app.contentClient(), app.store().profileDir(profile->id), *profile);
  if (!updates) return std::unexpected(updates.error());
  Json list = Json::array();
  // Each update becomes an entry whose versions are under the keys "current" and "latest".
  for (const auto& u : *updates)
    list.push_back(base::json::table({{"name", u.name},
                                      {"project", u.project},
                                      {"current", u.currentVersion},
                                      {"latest", u.newVersion}}));
  return base::json::table({{"updates", std::move(list)}});
}

namespace {

// The body of POST "mods/update"; no files means every file with an update.
struct UpdateRequest {
  std::string id;
  std::vector<std::string> files;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("files", s.files);
  }
};

}  // namespace

Result<Json> updateMods(Application& app, http::Request& req) {
  auto request = parseJSON<UpdateRequest>(req, "update request");
  if (!request) return std::unexpected(request.error());
  auto profile = app.store().getProfile(request->id);
  if (!profile) return base::fail("Unknown profile");
  DownloadBoard::Watch watch(app.downloads(), profile->id);
  // Both "updated" and "failed" are returned, so a run where some files fail still gets an ok
  // reply listing the failures.
  auto outcome = mods::applyUpdates(app.contentClient(), app.store().profileDir(profile->id),
                                    *profile, request->files, watch.context());
  if (!outcome) return std::unexpected(outcome.error());
  return okReply(
      {{"message", outcome->message}, {"updated", outcome->updated}, {"failed", outcome->failed}});
}

namespace {

// The Fabric loader a profile plays with: the one the game install picks.
Result<std::string> fabricLoaderOf(Application& app, const store::Profile& profile) {
  std::string chosen;
  // The loader is learned from the progress notes of the game-version read. A note starting with
  // the prefix carries the version after it; for example, "Selected Fabric loader 0.16.0" gives
  // "0.16.0". If several notes match, the last one wins.
  auto note = [&chosen](const std::string& text) {
    constexpr std::string_view prefix = "Selected Fabric loader ";
    if (text.starts_with(prefix)) chosen = text.substr(prefix.size());
  };
  // Only the success of the read and the captured note matter; the returned document is not used.
  auto doc = install::readGameVersion(app.authClient(), {}, profile.minecraft, "fabric", note);
  if (!doc) return std::unexpected(doc.error());
  // A successful read with no matching note still fails, so an export never carries a blank Fabric
  // loader.
  if (chosen.empty()) return base::fail("Fabric loader version unknown");
  return chosen;
}

}  // namespace

Result<http::Response> exportModpack(Application& app, http::Request& req) {
  auto profile = app.store().getProfile(req.query("id"));
  if (!profile) return base::fail("Unknown profile");
  std::string fabricLoader;
  // Only Fabric profiles need a loader version. For any other loader, fabricLoader stays empty.
  if (profile->loader == "fabric") {
    auto loader = fabricLoaderOf(app, *profile);
    if (!loader) return std::unexpected(loader.error());
    fabricLoader = *loader;
  }
  // A random hex suffix in the store root keeps concurrent exports from sharing one scratch file.
  std::filesystem::path scratch =
      app.store().root() / ("modpack-export-" + base::randomHex(8) + ".tmp");
  auto pack = mods::exportModpack(app.contentClient(), app.store().profileDir(profile->id),
                                  *profile, fabricLoader, scratch);
  // The scratch file is removed before the result is checked, so it is deleted on both success and
  // failure. An error from the removal is held in ec and ignored.
  std::error_code ec;
  std::filesystem::remove(scratch, ec);
  if (!pack) return std::unexpected(pack.error());
  http::Response res;
  res.headers.set("Content-Type", mods::kModpackMediaType);
  // The profile name is the user's text: only an escaped form goes into the header.
  res.headers.set("Content-Disposition",
                  "attachment; filename=\"modpack.mrpack\"; filename*=UTF-8''" +
                      http::percentEncodePath(pack->fileName));
  res.body = std::move(pack->bytes);
  return res;
}

Result<http::Response> installRequiredMod(Application& app, http::Request& req) {
  // The minecraft and loader pair is checked first, so a bad pair fails before the upload is read.
  auto version = mods::registrationVersion(req.query("minecraft"), req.query("loader"));
  if (!version) return std::unexpected(version.error());
  // The upload is read with kVornJarLimit as its limit.
  auto upload = readUpload(req, "file", mods::kVornJarLimit);
  if (!upload) return std::unexpected(upload.error());
  auto message =
      mods::registerVornJar(app.store().root(), *version, upload->fileName, upload->bytes);
  if (!message) return std::unexpected(message.error());
  return respond(okReply({{"message", *message}}));
}

Result<Json> readVornStatus(Application& app, http::Request& req) {
  auto profile = app.store().getProfile(req.query("profile"));
  // Unlike the other handlers, this one takes the profile from the query key "profile".
  if (!profile) return base::fail("Profile not found");
  return mods::vornStatus(app.store().root(), profile->minecraft, profile->loader);
}

namespace {

constexpr const char* kBuiltJarName = "TarveloSettings-Fabric-1.21.11.jar";

// The request the console would send to upload `bytes` as the form file "file".
http::Request uploadRequest(std::string target, std::string_view fileName, std::string_view bytes) {
  // A random boundary makes a clash with the jar's bytes unlikely. The body is a single form part
  // named "file", the name installRequiredMod reads.
  std::string boundary = "tarvelo-" + base::randomHex(16);
  http::Request req;
  req.method = "POST";
  req.target = std::move(target);
  // The target is split as the server would split it. For example,
  // "/api/profile/requiredmod?minecraft=1.21.11&loader=fabric" gives the path
  // "/api/profile/requiredmod" and the raw query "minecraft=1.21.11&loader=fabric". With no "?",
  // the query is empty.
  std::size_t q = req.target.find('?');
  req.path = req.target.substr(0, q);
  req.rawQuery = q == std::string::npos ? "" : req.target.substr(q + 1);
  req.headers.set("Content-Type", "multipart/form-data; boundary=" + boundary);
  req.body = "--" + boundary + "\r\n" +
             "Content-Disposition: form-data; name=\"file\"; filename=\"" + std::string(fileName) +
             "\"\r\n" + "Content-Type: application/java-archive\r\n\r\n";
  // append takes the string_view with its length, so zero bytes inside the jar are kept.
  req.body.append(bytes);
  req.body += "\r\n--" + boundary + "--\r\n";
  return req;
}

}  // namespace

Result<http::Response> registerLocalVornJar(Application& app, http::Request& req) {
  auto request = parseJSON<store::IdRequest>(req, "id request");
  if (!request) return std::unexpected(request.error());
  auto profile = app.store().getProfile(request->id);
  if (!profile) return base::fail("Selected profile not found");
  // Only Fabric 1.21.11 is accepted, which matches the version in kBuiltJarName and the query of
  // the upload target below.
  if (profile->loader != "fabric" || profile->minecraft != "1.21.11")
    return base::fail("Select a Fabric 1.21.11 profile before registering the built mod");
  auto folder = platform::executableFolder();
  if (!folder) return base::fail("cannot determine the executable's folder");
  auto bytes = base::readFile(*folder / kBuiltJarName);
  if (!bytes)
    return std::unexpected(base::Error::wrap(
        "Built mod not found next to Tarvelo EXE. First extract the complete ZIP and run "
        "Build-TarveloSettings.bat: ",
        bytes.error()));
  // The size is checked against the same limit before any multipart body is built, so an oversized
  // jar gets this message.
  if (bytes->size() > mods::kVornJarLimit)
    return base::fail("Mod JAR is larger than the 30 MB registration limit");
  // Registered exactly as an upload from the console would be.
  http::Request upload = uploadRequest("/api/profile/requiredmod?minecraft=1.21.11&loader=fabric",
                                       kBuiltJarName, *bytes);
  // Going through installRequiredMod applies the same version check and registration as a console
  // upload.
  return installRequiredMod(app, upload);
}

}  // namespace app
