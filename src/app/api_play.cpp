// Handlers of play: the native play job and the official launcher's profile.
#include "app/api.hpp"
#include "launchers/official_profile.hpp"
#include "platform/desktop.hpp"
#include "play/native_job.hpp"

namespace app {

Result<http::Response> playOfficial(Application& app, http::Request& req) {
  auto request = parseJSON<store::IdRequest>(req, "id request");
  if (!request) return std::unexpected(request.error());
  // The message from prepareProfile is sent back to the console as the reply text.
  auto message = launchers::prepareProfile(app.store(), request->id);
  if (!message) return std::unexpected(message.error());
  return respond(okReply({{"message", *message}}));
}

Result<http::Response> playNative(Application& app, http::Request& req) {
  auto request = parseJSON<store::IdRequest>(req, "id request");
  if (!request) return std::unexpected(request.error());
  // nativePlay only queues the job. The reply returns before install and launch finish, and
  // readNativeJob reports how they go.
  if (auto s = play::nativePlay(app.nativeDeps(), request->id); !s)
    return std::unexpected(s.error());
  return respond(okReply(
      {{"message",
        "Tarvelo native game installation and launch queued. Watch the progress panel (no Prism "
        "or official launcher needed)."}}));
}

Result<Json> readNativeJob(Application& app, http::Request&) {
  // Converts the tracker's current job for the console.
  return base::json::toJson(app.nativeRun().current());
}

Result<http::Response> stopNativeGame(Application& app, http::Request&) {
  // A failed stop request is returned as the error. An ok reply only means stopping began, not
  // that the game has ended.
  if (auto s = app.nativeRun().stopGame(); !s) return std::unexpected(s.error());
  return respond(okReply({{"message", "Stopping Minecraft"}}));
}

Status openNativeCrashReport(Application& app, http::Request&) {
  // Fails when the tracker gives no crash report file, and then nothing is opened.
  auto file = app.nativeRun().crashReportFile();
  if (!file) return std::unexpected(file.error());
  // The desktop opens a file the way it opens a folder.
  return platform::openFolder(*file);
}

}  // namespace app
