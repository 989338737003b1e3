// Handlers of the Microsoft sign-in.
#include "app/api.hpp"

namespace app {

Result<Json> readAuthStatus(Application& app, http::Request&) {
  return app.signIn().authStatus();
}

Status startSignIn(Application& app, http::Request&) {
  // Reads the client ID from the current settings snapshot on each call, so a newly saved ID takes
  // effect on the next start.
  return app.signIn().authStart(app.store().snapshot().settings.microsoftClientId);
}

Status signOut(Application& app, http::Request&) {
  app.signIn().signOut();
  return {};
}

}  // namespace app
