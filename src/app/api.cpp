// The API dispatcher: one table of reads and actions.
#include "app/api.hpp"

#include <functional>

#include "base/text.hpp"
#include "http/multipart.hpp"
#include "mods/vorn_registry.hpp"

namespace app {

namespace {

enum class Kind { read, action };

// One row of the dispatch table. The same path may appear once as a read and once as an action,
// because lookups match kind and path together.
struct Endpoint {
  Kind kind;
  const char* path;
  std::function<Result<http::Response>(Application&, http::Request&)> handler;
  // Zero means the action takes no upload, so apiBodyLimit falls back to the JSON limit.
  std::uint64_t uploadLimit = 0;  // multipart uploads: the file's limit
  bool cheap = false;             // answers from memory; may run on the I/O thread
};

// Adapts a handler that returns either Result<Json> or Result<http::Response>. A ready response
// passes through untouched, and a JSON value goes through respond with status 200. An error is
// passed on, and api turns it into a 400 reply.
template <class F>
auto replyWith(F f) {
  return [f](Application& app, http::Request& req) -> Result<http::Response> {
    auto r = f(app, req);
    if (!r) return std::unexpected(r.error());
    if constexpr (std::is_same_v<std::decay_t<decltype(*r)>, http::Response>)
      return std::move(*r);
    else
      return respond(*r);
  };
}

// Adapts a handler that returns only a Status: success becomes {"ok": true}, and an error is
// passed on unchanged.
template <class F>
auto okWhenDone(F f) {
  return [f](Application& app, http::Request& req) -> Result<http::Response> {
    if (auto s = f(app, req); !s) return std::unexpected(s.error());
    return respond(okReply());
  };
}

const std::vector<Endpoint>& endpoints() {
  // Built once, on the first call, as a function-local static. Four reads are marked cheap: state,
  // log, native/auth/status and native/job. Three actions carry upload limits: server/jar,
  // file/import and profile/requiredmod.
  static const std::vector<Endpoint> table = {
      {Kind::read, "state", replyWith(readState), 0, true},
      {Kind::read, "java", replyWith(listJava)},
      {Kind::action, "java/install", replyWith(installJava)},
      {Kind::read, "log", replyWith(readServerLog), 0, true},
      {Kind::action, "settings", okWhenDone(saveSettings)},
      {Kind::action, "profile/create", replyWith(createProfile)},
      {Kind::action, "profile/update", okWhenDone(updateProfile)},
      {Kind::action, "profile/delete", replyWith(deleteProfile)},
      {Kind::action, "server/create", okWhenDone(createServer)},
      {Kind::action, "server/update", okWhenDone(updateServer)},
      {Kind::action, "server/delete", replyWith(deleteServer)},
      {Kind::action, "server/jar", replyWith(importServerJar), servers::kServerJarLimit},
      {Kind::action, "server/start", okWhenDone(startServer)},
      {Kind::action, "server/stop", okWhenDone(stopServer)},
      {Kind::action, "server/command", okWhenDone(sendServerCommand)},
      {Kind::action, "remote/playit", okWhenDone(startPlayit)},
      {Kind::read, "files", replyWith(listFiles)},
      {Kind::action, "profile/folder", okWhenDone(openProfileFolder)},
      {Kind::action, "file/import", replyWith(importFiles), kFileImportLimit},
      {Kind::action, "file/delete", okWhenDone(deleteFile)},
      {Kind::read, "download/progress", replyWith(readDownloadProgress)},
      {Kind::action, "file/toggle", replyWith(toggleFile)},
      {Kind::action, "server/folder", okWhenDone(openServerFolder)},
      {Kind::read, "search", replyWith(searchModrinth)},
      {Kind::read, "versions", replyWith(listVersions)},
      {Kind::action, "modrinth/install", replyWith(installModrinthProject)},
      {Kind::read, "mods", replyWith(listMods)},
      {Kind::read, "mods/updates", replyWith(checkModUpdates)},
      {Kind::action, "mods/update", replyWith(updateMods)},
      {Kind::read, "modpack/export", replyWith(exportModpack)},
      {Kind::read, "native/auth/status", replyWith(readAuthStatus), 0, true},
      {Kind::action, "native/auth/start", okWhenDone(startSignIn)},
      {Kind::action, "native/auth/logout", okWhenDone(signOut)},
      {Kind::action, "profile/requiredmod", replyWith(installRequiredMod), mods::kVornJarLimit},
      {Kind::read, "vorn/status", replyWith(readVornStatus)},
      {Kind::action, "vorn/register-local", replyWith(registerLocalVornJar)},
      {Kind::action, "profile/play", replyWith(playOfficial)},
      {Kind::action, "profile/direct-play", replyWith(playNative)},
      {Kind::read, "native/job", replyWith(readNativeJob), 0, true},
      {Kind::action, "native/stop", replyWith(stopNativeGame)},
      {Kind::action, "native/crash-report", okWhenDone(openNativeCrashReport)},
      {Kind::action, "server/crash-report", okWhenDone(openServerCrashReport)},
      {Kind::action, "server/jar/download", replyWith(downloadServerJar)},
      {Kind::action, "server/kill", okWhenDone(killServer)},
      {Kind::action, "server/backup", replyWith(backupServer)},
      {Kind::read, "server/backups", replyWith(listServerBackups)},
      {Kind::action, "server/restore", okWhenDone(restoreServerBackup)},
      {Kind::action, "server/backup/delete", okWhenDone(deleteServerBackup)},
      {Kind::action, "server/from-profile", replyWith(hostProfileAsServer)},
  };
  return table;
}

// Linear scan that returns the first row matching both kind and path, or nullptr when none does.
const Endpoint* findEndpoint(Kind kind, std::string_view path) {
  for (const auto& e : endpoints())
    if (e.kind == kind && e.path == path) return &e;
  return nullptr;
}

// "/api/server/start" becomes "server/start"; a path without the prefix is returned unchanged.
std::string_view actionPathOf(std::string_view path) {
  if (path.starts_with("/api/")) path.remove_prefix(5);
  return path;
}

http::Response methodNotAllowed() {
  return http::textResponse(405, "Method not allowed");
}

}  // namespace

http::Response respond(const Json& value, int status) {
  http::Response res;
  res.status = status;
  res.headers.set("Content-Type", "application/json; charset=utf-8");
  // The body is compact JSON followed by one line feed.
  res.body = base::json::writeCompact(value) + "\n";
  return res;
}

http::Response failReply(const base::Error& error) {
  return respond(Json::object({{"error", error.text()}}), 400);
}

Json okReply(std::vector<std::pair<std::string, Json>> members) {
  // The "ok" member is appended after the caller's members.
  members.emplace_back("ok", true);
  return base::json::table(std::move(members));
}

std::uint64_t apiBodyLimit(std::string_view method, std::string_view actionPath) {
  // Only a POST to an action with an upload limit gets more room. For file/import that is 512 MiB
  // plus 1 MiB for the multipart framing. Every other request, GETs included, is held to the 1 MiB
  // JSON limit.
  if (method == "POST")
    if (const Endpoint* e = findEndpoint(Kind::action, actionPath); e && e->uploadLimit)
      return e->uploadLimit + (1 << 20);
  return kJsonBodyLimit;
}

bool apiCheap(std::string_view method, std::string_view actionPath) {
  // Only GET reads can be cheap, so POSTs never run on the I/O thread.
  if (method != "GET") return false;
  const Endpoint* e = findEndpoint(Kind::read, actionPath);
  return e && e->cheap;
}

Result<Upload> readUpload(http::Request& req, std::string_view field, std::uint64_t limit) {
  // A body that overflowed its limit fails before any parsing.
  if (req.bodyTooLarge) return base::fail("http: request body too large");
  auto boundary = http::multipartBoundary(req.header("Content-Type"));
  if (!boundary) return std::unexpected(boundary.error());
  auto parts = http::parseMultipart(req.body, *boundary);
  if (!parts) return std::unexpected(parts.error());
  for (const auto& part : *parts) {
    // Only the first file part whose field name matches is used. Plain form fields of the same
    // name are skipped.
    if (part.name != field || !part.isFile) continue;
    if (part.size > limit) return base::fail("File too large");
    Upload up;
    // Keeps the text after the last slash or backslash, so "C:\mods\a.jar" gives "a.jar".
    std::size_t slash = part.fileName.find_last_of("/\\");
    up.fileName = slash == std::string::npos ? part.fileName : part.fileName.substr(slash + 1);
    // Cut the part out of the body in place rather than copying it.
    up.bytes = std::move(req.body);
    // Truncating to the part's end first keeps part.offset valid for the erase of the leading
    // framing that follows. After the move, req.body is left moved-from, so a second readUpload on
    // the same request finds nothing.
    up.bytes.resize(part.offset + part.size);
    up.bytes.erase(0, part.offset);
    return up;
  }
  // Returned when no file part carries the requested field name.
  return base::fail("http: no such file");
}

http::Response Application::api(http::Request& req) {
  std::string actionPath(actionPathOf(req.path));
  const Endpoint* e = nullptr;
  // The start-request API answers its own paths.
  bool requestsPath =
      (req.method == "GET" && actionPath == "requests") ||
      (req.method == "POST" && actionPath.size() > std::string_view("requests/").size() &&
       actionPath.starts_with("requests/"));
  // When requestAPI returns nothing, the path falls through to the table. No table row starts with
  // "requests", so a GET then gets 405 and a POST gets "Unknown action".
  if (requestsPath)
    if (auto reply = requestAPI(*this, req, actionPath)) return std::move(*reply);
  if (req.method == "GET") {
    e = findEndpoint(Kind::read, actionPath);
    // An unknown GET path answers 405, while an unknown POST answers a 400 JSON error naming the
    // quoted path. Any other method gets 405.
    if (!e) return methodNotAllowed();
  } else if (req.method == "POST") {
    e = findEndpoint(Kind::action, actionPath);
    if (!e) return failReply(base::Error("Unknown action " + base::text::quote(actionPath)));
  } else {
    return methodNotAllowed();
  }
  auto reply = e->handler(*this, req);
  // Every handler error becomes a 400 reply whose body is {"error": text}.
  if (!reply) return failReply(reply.error());
  return std::move(*reply);
}

}  // namespace app
