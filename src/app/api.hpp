#pragma once
// The conventions every API handler shares, and the handlers themselves.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/application.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "http/message.hpp"

namespace app {

using base::Result;
using base::Status;
using Json = base::json::Json;

inline constexpr std::uint64_t kJsonBodyLimit = 1 << 20;

// A JSON reply: compact, one line feed, status 200 unless given.
http::Response respond(const Json& value, int status = 200);
// Status 400 with {"error": text}.
http::Response failReply(const base::Error& error);
// {"ok": true} plus members, sorted by name.
Json okReply(std::vector<std::pair<std::string, Json>> members = {});

// Reads the body (at most 1 MiB) as one JSON value into a fresh record.
template <class T>
Result<T> parseJSON(const http::Request& req, std::string_view record) {
  if (req.bodyTooLarge) return base::fail("http: request body too large");
  return base::json::decode<T>(req.body, record);
}

struct Upload {
  std::string fileName;  // last path element of the name the client sent
  std::string bytes;
};
// The first file of a multipart form field, at most `limit` bytes.
// Takes the request body.
Result<Upload> readUpload(http::Request& req, std::string_view field, std::uint64_t limit);

// The body limit of an API request: an upload's limit plus room for the
// multipart framing, else the JSON limit.
std::uint64_t apiBodyLimit(std::string_view method, std::string_view actionPath);
// Whether the handler answers from memory at once.
bool apiCheap(std::string_view method, std::string_view actionPath);

// ---- handlers, one adapter file per subsystem ----

// api_workspace.cpp
Result<Json> readState(Application& app, http::Request& req);
Status saveSettings(Application& app, http::Request& req);
Result<Json> createProfile(Application& app, http::Request& req);
Status updateProfile(Application& app, http::Request& req);
Result<Json> deleteProfile(Application& app, http::Request& req);
Status createServer(Application& app, http::Request& req);
Status updateServer(Application& app, http::Request& req);
Result<Json> deleteServer(Application& app, http::Request& req);

// api_servers.cpp
Result<http::Response> readServerLog(Application& app, http::Request& req);
Status startServer(Application& app, http::Request& req);
Status stopServer(Application& app, http::Request& req);
Status sendServerCommand(Application& app, http::Request& req);
Result<http::Response> importServerJar(Application& app, http::Request& req);
Status openServerCrashReport(Application& app, http::Request& req);
Status killServer(Application& app, http::Request& req);
Result<http::Response> downloadServerJar(Application& app, http::Request& req);
Result<http::Response> backupServer(Application& app, http::Request& req);
Result<http::Response> listServerBackups(Application& app, http::Request& req);
Status restoreServerBackup(Application& app, http::Request& req);
Status deleteServerBackup(Application& app, http::Request& req);
Result<http::Response> hostProfileAsServer(Application& app, http::Request& req);

// api_java.cpp
Result<Json> listJava(Application& app, http::Request& req);
Result<Json> installJava(Application& app, http::Request& req);

// api_requests.cpp: GET "requests" and POST "requests/..." (the action path
// without "/api/"); nothing when the path is not one of them.
std::optional<http::Response> requestAPI(Application& app, http::Request& req,
                                         std::string_view actionPath);

// api_tunnel.cpp
Status startPlayit(Application& app, http::Request& req);

// api_files.cpp
inline constexpr std::uint64_t kFileImportLimit = 512ull << 20;
Result<http::Response> listFiles(Application& app, http::Request& req);
Result<http::Response> importFiles(Application& app, http::Request& req);
Result<Json> readDownloadProgress(Application& app, http::Request& req);
Status deleteFile(Application& app, http::Request& req);
Result<Json> toggleFile(Application& app, http::Request& req);
Status openProfileFolder(Application& app, http::Request& req);
Status openServerFolder(Application& app, http::Request& req);

// api_mods.cpp
Result<http::Response> listVersions(Application& app, http::Request& req);
Result<http::Response> searchModrinth(Application& app, http::Request& req);
Result<http::Response> installModrinthProject(Application& app, http::Request& req);
Result<http::Response> installRequiredMod(Application& app, http::Request& req);
Result<Json> listMods(Application& app, http::Request& req);
Result<Json> checkModUpdates(Application& app, http::Request& req);
Result<Json> updateMods(Application& app, http::Request& req);
Result<http::Response> exportModpack(Application& app, http::Request& req);
Result<Json> readVornStatus(Application& app, http::Request& req);
Result<http::Response> registerLocalVornJar(Application& app, http::Request& req);

// api_play.cpp
Result<http::Response> playOfficial(Application& app, http::Request& req);
Result<http::Response> playNative(Application& app, http::Request& req);
Result<Json> readNativeJob(Application& app, http::Request& req);
Result<http::Response> stopNativeGame(Application& app, http::Request& req);
Status openNativeCrashReport(Application& app, http::Request& req);

// api_auth.cpp
Result<Json> readAuthStatus(Application& app, http::Request& req);
Status startSignIn(Application& app, http::Request& req);
Status signOut(Application& app, http::Request& req);

}  // namespace app
