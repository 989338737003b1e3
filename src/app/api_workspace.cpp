// Handlers that keep the workspace itself: the state read, settings, and
// creating, changing and deleting profiles and servers.
#include <algorithm>

#include "app/api.hpp"
#include "base/files.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "launchers/launcher_locator.hpp"
#include "servers/server_from_profile.hpp"
#include "store/validate.hpp"

namespace app {

namespace {

// True for empty or whitespace-only text, so such a path counts as unset.
bool blank(const std::string& s) {
  return base::text::trimSpace(s).empty();
}

// Index of the record with this ID, or nothing.
template <class T>
std::optional<std::size_t> findById(const std::vector<T>& list, const std::string& id) {
  // A linear search; if IDs repeat, the first match wins.
  auto it = std::find_if(list.begin(), list.end(), [&](const T& r) { return r.id == id; });
  if (it == list.end()) return std::nullopt;
  return std::size_t(it - list.begin());
}

}  // namespace

Result<Json> readState(Application& app, http::Request&) {
  // "running" comes from the host rather than the stored model, so it is read at request time.
  return base::json::table({
      {"state", base::json::toJson(app.store().snapshot())},
      {"running", app.host().status()},
      {"dataDir", app.store().root().string()},
      {"version", kVersion},
  });
}

Status saveSettings(Application& app, http::Request& req) {
  auto settings = parseJSON<store::Settings>(req, "Settings");
  if (!settings) return std::unexpected(settings.error());
  const auto& mode = settings->launchMode;
  // An empty mode is allowed. Otherwise only "official" and "native" are accepted.
  if (!mode.empty() && mode != "official" && mode != "native")
    return base::fail("Choose Tarvelo Native or Official launch mode");
  // A blank path skips its check, so clearing a path passes.
  if (!blank(settings->prismExe) && !launchers::isPrismLauncherExe(settings->prismExe))
    return base::fail("Choose PrismLauncher.exe for direct play");
  if (!blank(settings->launcherExe) &&
      !launchers::isOfficialMinecraftLauncher(settings->launcherExe))
    return base::fail(
        "Select MinecraftLauncher.exe for Java Edition, not the Minecraft for Windows / Bedrock "
        "executable");
  return app.store().change([&](store::Model& model) -> Status {
    // The stored settings are replaced as a whole by the parsed body.
    model.settings = *settings;
    return {};
  });
}

Result<Json> createProfile(Application& app, http::Request& req) {
  auto body = parseJSON<store::Profile>(req, "Profile");
  if (!body) return std::unexpected(body.error());
  // Any id the client sent is overwritten before validation, so a new profile cannot take an
  // existing ID.
  body->id = base::uniqueID();
  auto profile = store::safeProfile(std::move(*body));
  if (!profile) return std::unexpected(profile.error());
  // The folder is made before the record is saved. If saving fails, the folder is left behind.
  if (auto made = base::createFolders(app.store().profileDir(profile->id)); !made)
    return std::unexpected(made.error());
  auto saved = app.store().change([&](store::Model& model) -> Status {
    model.profiles.push_back(*profile);
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return okReply({{"profile", base::json::toJson(*profile)}});
}

Status updateProfile(Application& app, http::Request& req) {
  auto body = parseJSON<store::Profile>(req, "Profile");
  if (!body) return std::unexpected(body.error());
  auto profile = store::safeProfile(std::move(*body));
  if (!profile) return std::unexpected(profile.error());
  return app.store().change([&](store::Model& model) -> Status {
    // The id in the body picks which profile is replaced; no new ID is made.
    auto at = findById(model.profiles, profile->id);
    if (!at) return base::fail("Profile not found");
    model.profiles[*at] = *profile;
    return {};
  });
}

Result<Json> deleteProfile(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  auto removed = app.store().change([&](store::Model& model) -> Status {
    auto at = findById(model.profiles, body->id);
    if (!at) return base::fail("Profile not found");
    // Only the record is removed; the profile's folder is left in place, as the reply notes.
    model.profiles.erase(model.profiles.begin() + std::ptrdiff_t(*at));
    return {};
  });
  if (!removed) return std::unexpected(removed.error());
  return okReply({{"note", "Profile game files retained"}});
}

Status createServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::GameServer>(req, "GameServer");
  if (!body) return std::unexpected(body.error());
  // The created server is discarded, and the handler only reports success.
  auto server = servers::createServer(app.store(), std::move(*body));
  if (!server) return std::unexpected(server.error());
  return {};
}

Status updateServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::GameServer>(req, "GameServer");
  if (!body) return std::unexpected(body.error());
  auto server = store::safeServer(std::move(*body));
  if (!server) return std::unexpected(server.error());
  // A running server is refused before the store is touched, so neither the record nor
  // server.properties changes while it runs.
  if (app.host().isRunning(server->id)) return base::fail("Stop server before editing");
  auto saved = app.store().change([&](store::Model& model) -> Status {
    auto at = findById(model.servers, server->id);
    if (!at) return base::fail("Server not found");
    model.servers[*at] = *server;
    return {};
  });
  // If saving fails, server.properties is not touched.
  if (!saved) return saved;
  // The port is written into the server's folder only after the record has been saved.
  return servers::ServerHost::saveServerProperties(app.store().serverDir(server->id), server->port);
}

Result<Json> deleteServer(Application& app, http::Request& req) {
  auto body = parseJSON<store::IdRequest>(req, "IdRequest");
  if (!body) return std::unexpected(body.error());
  // The same running check as updateServer. Only the record is removed, and the world data stays
  // on disk.
  if (app.host().isRunning(body->id)) return base::fail("Stop the server first");
  auto removed = app.store().change([&](store::Model& model) -> Status {
    auto at = findById(model.servers, body->id);
    if (!at) return base::fail("Server not found");
    model.servers.erase(model.servers.begin() + std::ptrdiff_t(*at));
    return {};
  });
  if (!removed) return std::unexpected(removed.error());
  return okReply({{"note", "World data retained"}});
}

}  // namespace app
