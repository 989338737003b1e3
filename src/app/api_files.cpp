// Handlers for a profile's content files and for opening folders.
#include "app/api.hpp"
#include "files/content_files.hpp"
#include "files/folders.hpp"
#include "mods/modpack.hpp"

namespace app {

Result<http::Response> listFiles(Application& app, http::Request& req) {
  // The query value "id" names the profile, and an error from the listing is passed back
  // unchanged.
  auto listing = files::listFiles(app.store(), req.query("id"));
  if (!listing) return std::unexpected(listing.error());
  return respond(base::json::table({
      {"mods", listing->mods},
      {"shaderpacks", listing->shaderpacks},
      {"resourcepacks", listing->resourcepacks},
  }));
}

Result<http::Response> importFiles(Application& app, http::Request& req) {
  std::string id = req.query("id");
  std::string kind = req.query("kind");
  auto profile = app.store().getProfile(id);
  // The profile is checked before the upload is parsed, so an unknown ID fails without reading the
  // file part.
  if (!profile) return base::fail("Unknown profile");
  auto upload = readUpload(req, "file", kFileImportLimit);
  if (!upload) return std::unexpected(upload.error());
  // A modpack is unpacked into the profile; anything else is stored as it came.
  DownloadBoard::Watch watch(app.downloads(), id);
  // Any kind other than "modpack" goes to importContent exactly as sent, and that call decides
  // which kinds it accepts.
  Result<std::string> message =
      kind == "modpack"
          ? mods::importMRPack(app.store(), app.contentClient(), upload->fileName, upload->bytes,
                               *profile, watch.context())
          : files::importContent(app.store(), id, kind, upload->fileName, upload->bytes);
  if (!message) return std::unexpected(message.error());
  return respond(okReply({{"message", *message}}));
}

Result<Json> readDownloadProgress(Application& app, http::Request& req) {
  // Reports what the board holds for the query ID. This is the same key importFiles,
  // installModrinthProject and updateMods watch under.
  return base::json::toJson(app.downloads().of(req.query("id")));
}

Status deleteFile(Application& app, http::Request& req) {
  auto body = parseJSON<store::FileRequest>(req, "FileRequest");
  if (!body) return std::unexpected(body.error());
  return files::deleteFile(app.store(), body->id, body->kind, body->name);
}

namespace {

// The body of POST "file/toggle".
struct ToggleRequest {
  std::string id;
  std::string folder;
  std::string name;

  // Visits each field with its JSON key, so one template serves whichever visitor parseJSON
  // applies.
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("folder", s.folder);
    v("name", s.name);
  }
};

}  // namespace

Result<Json> toggleFile(Application& app, http::Request& req) {
  auto body = parseJSON<ToggleRequest>(req, "toggle request");
  if (!body) return std::unexpected(body.error());
  auto name = files::toggleFile(app.store(), body->id, body->folder, body->name);
  if (!name) return std::unexpected(name.error());
  // "enabled" is derived from the returned name. A name ending in kDisabledSuffix means the file
  // is now off, and any other name means it is on.
  return okReply({{"name", *name}, {"enabled", !name->ends_with(files::kDisabledSuffix)}});
}

Status openProfileFolder(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  return files::openProfileFolder(app.store(), body->id);
}

Status openServerFolder(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  return files::openServerFolder(app.store(), body->id);
}

}  // namespace app
