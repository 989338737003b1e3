// Handlers that keep the workspace itself.
#include "app/api.hpp"

namespace app {

Result<Json> readState(Application& app, http::Request&) {
  return base::json::table({
      {"state", base::json::toJson(app.store().snapshot())},
      {"running", Json::object()},
      {"dataDir", app.store().root().string()},
      {"version", kVersion},
  });
}

}  // namespace app
