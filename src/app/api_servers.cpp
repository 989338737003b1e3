// Handlers that reach the server host.
#include "app/api.hpp"
#include "platform/desktop.hpp"

namespace app {

Result<http::Response> readServerLog(Application& app, http::Request& req) {
  return respond(app.host().logs(req.query("id")));
}

Status startServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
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
  return app.host().command(body->id, body->command);
}

Result<http::Response> importServerJar(Application& app, http::Request& req) {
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
  auto file = app.host().crashReportFile(body->id);
  if (!file) return std::unexpected(file.error());
  // The desktop opens a file the way it opens a folder.
  return platform::openFolder(*file);
}

}  // namespace app
