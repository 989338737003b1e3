// Handlers of play: the official launcher's profile.
#include "app/api.hpp"
#include "launchers/official_profile.hpp"

namespace app {

Result<http::Response> playOfficial(Application& app, http::Request& req) {
  auto request = parseJSON<store::IdRequest>(req, "id request");
  if (!request) return std::unexpected(request.error());
  auto message = launchers::prepareProfile(app.store(), request->id);
  if (!message) return std::unexpected(message.error());
  return respond(okReply({{"message", *message}}));
}

}  // namespace app
