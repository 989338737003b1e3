// The Java runtime list, and runtimes provisioned ahead of a game or server.
#include "app/api.hpp"
#include "base/text.hpp"
#include "play/java_runtime.hpp"
#include "play/provided_java.hpp"
#include "runtimes/runtime_install.hpp"

namespace app {

namespace {

using namespace std::chrono_literals;

// How long one provisioning may take: a runtime is some 50 MB.
constexpr auto kProvisionLimit = 20min;

// The body of installJava: the Minecraft version whose runtime is wanted.
struct JavaInstallRequest {
  std::string minecraft;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("minecraft", s.minecraft);
  }
};

// One runtime entry as the console gets it. `bytes` is the size found on disk, or 0 when
// installJava finds no matching component.
Json provisionedJson(const runtimes::InstalledRuntime& runtime, std::uint64_t bytes) {
  return base::json::table({{"path", runtime.path},
                            {"version", runtime.version},
                            {"component", runtime.component},
                            {"size", bytes}});
}

}  // namespace

Result<Json> listJava(Application& app, http::Request&) {
  Json runtimes = Json::array();
  // Runtimes provisioned under the store's runtimes folder come first, then those detected on the
  // system, each converted in its own way.
  for (const auto& found :
       runtimes::installedRuntimes(runtimes::runtimesFolder(app.store().root())))
    runtimes.push_back(provisionedJson(found.runtime, found.bytes));
  for (const auto& runtime : play::detectJava()) runtimes.push_back(base::json::toJson(runtime));
  return base::json::table({{"runtimes", std::move(runtimes)}});
}

Result<Json> installJava(Application& app, http::Request& req) {
  auto body = parseJSON<JavaInstallRequest>(req, "JavaInstallRequest");
  if (!body) return std::unexpected(body.error());
  // Surrounding whitespace is dropped, so a version of only spaces is refused like an empty one.
  std::string minecraft = base::text::trimSpace(body->minecraft);
  if (minecraft.empty()) return base::fail("Choose a Minecraft version");
  // On the board under "java:" and the version, which the console asks for.
  DownloadBoard::Watch watch(app.downloads(), "java:" + minecraft);
  // Derives a context from the watch's context, limited to kProvisionLimit, so a stalled
  // provisioning cannot hold the request open without end.
  net::Context ctx = watch.context().withTimeout(kProvisionLimit);
  auto provided = play::provideJavaFor(
      {.metadata = app.authClient(), .download = app.downloadClient()}, ctx, app.store().root(),
      minecraft, platform::HostOs::current(), [](const std::string&) {});
  if (!provided) return std::unexpected(provided.error());
  // An empty optional is a success with no runtime offered for this platform. The message then
  // names the minimum Java version for that game version.
  if (!*provided)
    return base::fail("No Java runtime for Minecraft " + minecraft +
                      " is offered for this platform; install Java " +
                      std::to_string(play::minimumJavaVersion(minecraft)) + " yourself");
  std::uint64_t bytes = 0;
  // The size is found by rescanning the runtimes folder and matching the component. If several
  // entries match, the last one's size is kept.
  for (const auto& found :
       runtimes::installedRuntimes(runtimes::runtimesFolder(app.store().root())))
    if (found.runtime.component == (*provided)->component) bytes = found.bytes;
  return okReply({{"runtime", provisionedJson(**provided, bytes)}});
}

base::Result<std::string> Application::provideServerJava(const std::string& minecraft,
                                                         const install::ProgressNote& note) {
  // A fresh context with no board watch: server provisioning reports only through `note`.
  net::Context ctx = net::Context{}.withTimeout(kProvisionLimit);
  auto provided = play::provideJavaFor({.metadata = auth_, .download = download_}, ctx,
                                       store_.root(), minecraft, platform::HostOs::current(), note);
  if (!provided) return std::unexpected(provided.error());
  // No runtime for the platform gives an empty path rather than an error.
  return *provided ? (*provided)->path : std::string();
}

}  // namespace app
