// Handlers that reach the server host.
#include "app/api.hpp"
#include "platform/desktop.hpp"
#include "servers/server_from_profile.hpp"
#include "servers/server_jars.hpp"

namespace app {

Result<http::Response> readServerLog(Application& app, http::Request& req) {
  // The logs for the query "id" are returned as the host gives them, wrapped by respond.
  return respond(app.host().logs(req.query("id")));
}

Status startServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  // The handler only parses the body; the host decides what happens for an unknown or already
  // running ID.
  return app.host().start(body->id);
}

Status stopServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  return app.host().stop(body->id);
}

Status sendServerCommand(Application& app, http::Request& req) {
  auto body = parseJSON<store::CommandRequest>(req, "CommandRequest");
  if (!body) return std::unexpected(body.error());
  // The command text is passed to the host verbatim.
  return app.host().command(body->id, body->command);
}

Result<http::Response> importServerJar(Application& app, http::Request& req) {
  // The upload is read inside the callback, so the host decides whether and when the body is
  // parsed. The file name and bytes are moved out rather than copied.
  auto imported = app.host().importServerJar(req.query("id"), [&]() -> Result<servers::JarUpload> {
    auto upload = readUpload(req, "file", servers::kServerJarLimit);
    if (!upload) return std::unexpected(upload.error());
    return servers::JarUpload{std::move(upload->fileName), std::move(upload->bytes)};
  });
  if (!imported) return std::unexpected(imported.error());
  return respond(okReply({{"message", "Server JAR imported"}}));
}

Status openServerCrashReport(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  // The host finds the crash report for this server, and an error there means nothing is opened.
  auto file = app.host().crashReportFile(body->id);
  if (!file) return std::unexpected(file.error());
  // The desktop opens a file the way it opens a folder.
  return platform::openFolder(*file);
}

Status killServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  // A separate call from stopServer; the host handles each of them.
  return app.host().kill(body->id);
}

namespace {

// Fetches a server's JAR, its progress on the board under the server's ID.
servers::JarFetcher serverJarFetcher(Application& app) {
  // The lambda keeps a reference to app, so the fetcher must not outlive it. The handlers below
  // use it only within their own call.
  return [&app](const std::filesystem::path& folder, const store::GameServer& server) {
    install::Clients clients{.metadata = app.authClient(), .download = app.downloadClient()};
    // Each call makes its own watch under the server's ID, so progress shows on the board while
    // the fetch runs.
    DownloadBoard::Watch watch(app.downloads(), server.id);
    // Progress notes are dropped; only the board reports progress.
    return servers::fetchServerJar(clients, watch.context(), folder, server.kind, server.minecraft,
                                   [](const std::string&) {});
  };
}

}  // namespace

Result<http::Response> downloadServerJar(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  // The host is given the fetcher and calls it with the server's folder and record.
  auto fetched = app.host().downloadServerJar(body->id, serverJarFetcher(app));
  if (!fetched) return std::unexpected(fetched.error());
  return respond(okReply({{"message", "Server JAR downloaded"}}));
}

Result<http::Response> backupServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  // The host picks the backup name, and that name is returned so the console can later restore or
  // delete that backup.
  auto name = app.host().backup(body->id);
  if (!name) return std::unexpected(name.error());
  return respond(okReply({{"name", *name}}));
}

Result<http::Response> listServerBackups(Application& app, http::Request& req) {
  auto list = app.host().backups(req.query("id"));
  if (!list) return std::unexpected(list.error());
  Json items = Json::array();
  // Each backup record is converted as it is.
  for (const auto& b : *list) items.push_back(base::json::toJson(b));
  return respond(base::json::table({{"backups", std::move(items)}}));
}

Status restoreServerBackup(Application& app, http::Request& req) {
  auto body = parseJSON<store::BackupRequest>(req, "BackupRequest");
  if (!body) return std::unexpected(body.error());
  // Restore and delete both take the server ID and the backup name from one BackupRequest body.
  return app.host().restore(body->id, body->name);
}

Status deleteServerBackup(Application& app, http::Request& req) {
  auto body = parseJSON<store::BackupRequest>(req, "BackupRequest");
  if (!body) return std::unexpected(body.error());
  return app.host().deleteBackup(body->id, body->name);
}

Result<http::Response> hostProfileAsServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::ProfileIdRequest>(req, "ProfileIdRequest");
  if (!body) return std::unexpected(body.error());
  // Uses the same fetcher as downloadServerJar, so the jar download for a hosted profile shows
  // under the server record's ID.
  auto hosted = servers::hostProfile(app.store(), app.host(), body->profileId, app.contentClient(),
                                     serverJarFetcher(app));
  if (!hosted) return std::unexpected(hosted.error());
  // "copied", "skipped" and "unknown" come from hostProfile and tell the console what moved from
  // the profile.
  return respond(okReply({{"server", base::json::toJson(hosted->server)},
                          {"copied", hosted->copied},
                          {"skipped", hosted->skipped},
                          {"unknown", hosted->unknown}}));
}

}  // namespace app
