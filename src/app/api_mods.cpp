// Handlers of the Modrinth catalogue: release list, search, project install.
#include "app/api.hpp"
#include "mods/modpack.hpp"
#include "mods/project_install.hpp"
#include "mods/releases.hpp"
#include "mods/remote.hpp"
#include "mods/search.hpp"

namespace app {

Result<http::Response> listVersions(Application& app, http::Request&) {
  mods::ReleaseList list = mods::releaseList(app.contentClient());
  std::vector<std::pair<std::string, Json>> members = {{"versions", list.versions}};
  if (!list.warning.empty()) members.emplace_back("warning", list.warning);
  return respond(base::json::table(std::move(members)));
}

Result<http::Response> searchModrinth(Application& app, http::Request& req) {
  auto body = mods::searchProjects(app.contentClient(), req.query("type"), req.query("q"));
  if (!body) return std::unexpected(body.error());
  // Modrinth's reply goes to the console exactly as it came.
  http::Response res;
  res.headers.set("Content-Type", "application/json");
  res.body = std::move(*body);
  return res;
}

Result<http::Response> installModrinthProject(Application& app, http::Request& req) {
  auto request = parseJSON<mods::InstallRequest>(req, "install request");
  if (!request) return std::unexpected(request.error());
  mods::PackImport importPack = [&app](std::string_view fileName, std::string_view bytes,
                                       const store::Profile& profile) {
    return mods::importMRPack(app.store(), app.contentClient(), fileName, bytes, profile);
  };
  auto message = mods::installProject(app.store(), app.contentClient(), *request, importPack);
  if (!message) return std::unexpected(message.error());
  return respond(okReply({{"message", *message}}));
}

}  // namespace app
