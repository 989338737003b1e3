// The Java runtime list.
#include "app/api.hpp"
#include "play/java_runtime.hpp"

namespace app {

Result<Json> listJava(Application&, http::Request&) {
  Json runtimes = Json::array();
  for (const auto& runtime : play::detectJava()) runtimes.push_back(base::json::toJson(runtime));
  return base::json::table({{"runtimes", std::move(runtimes)}});
}

}  // namespace app
