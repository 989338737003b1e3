// The workspace and server endpoints, called through the API dispatcher.
#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <thread>

#include "app/api.hpp"
#include "app/application.hpp"
#include "platform/port_probe.hpp"
#include "support/api_request.hpp"
#include "support/temp_dir.hpp"

namespace app {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using support::readText;
using support::TempDir;

const bool kIgnoreSigpipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  return true;
}();

struct Reply {
  int status;
  Json body;
};

class WorkspaceApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::open(tmp / "data");
    ASSERT_TRUE(opened);
    store = std::move(*opened);
    host = std::make_unique<servers::ServerHost>(*store);
    requests = std::make_unique<servers::RequestsHost>(*store, *host);
    app = std::make_unique<Application>(*store, *host, *requests, std::string(64, 'a'), false);
  }

  void TearDown() override {
    for (const auto& id : started) {
      if (host->isRunning(id)) (void)host->stop(id);
      for (int i = 0; i < 3000 && host->isRunning(id); ++i) std::this_thread::sleep_for(10ms);
    }
  }

  Reply call(const std::string& method, const std::string& target, const std::string& body = "",
             const std::string& contentType = "application/json") {
    http::Request req = support::apiRequest(method, target, body, contentType);
    http::Response res = app->api(req);
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8") << target;
    EXPECT_TRUE(res.body.ends_with("\n")) << target;
    auto parsed = base::json::parse(res.body);
    EXPECT_TRUE(parsed) << res.body;
    return {res.status, parsed ? *parsed : Json()};
  }
  Reply post(const std::string& action, const Json& body) {
    return call("POST", "/api/" + action, base::json::writeCompact(body));
  }

  void expectError(const Reply& r, const std::string& message) {
    EXPECT_EQ(r.status, 400);
    EXPECT_EQ(r.body, Json::object({{"error", message}}));
  }

  std::string stateFile() { return readText(store->root() / "state.json"); }

  static Json validProfile() {
    return {{"name", "Pack"}, {"minecraft", "1.21.11"}, {"loader", "fabric"}, {"ram", 4096},
            {"fov", 90},      {"sensitivity", 50}};
  }
  static Json validServer(int port) {
    return {{"name", "Survival"},
            {"kind", "vanilla"},
            {"minecraft", "1.20.4"},
            {"ram", 2048},
            {"port", port}};
  }

  std::size_t folderCount(const fs::path& dir) {
    return std::size_t(std::distance(fs::directory_iterator(dir), fs::directory_iterator()));
  }

  TempDir tmp;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<servers::ServerHost> host;
  std::unique_ptr<servers::RequestsHost> requests;
  std::unique_ptr<Application> app;
  std::vector<std::string> started;
};

TEST_F(WorkspaceApiTest, StateReadCarriesTheWorkspaceAndRunningServers) {
  auto r = call("GET", "/api/state");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body["version"], "1.8.0");
  EXPECT_EQ(r.body["dataDir"], store->root().string());
  EXPECT_EQ(r.body["running"], Json::object());
  EXPECT_EQ(r.body["state"], base::json::toJson(store->snapshot()));
}

TEST_F(WorkspaceApiTest, SettingsAreCheckedThenReplacedWhole) {
  ASSERT_EQ(post("settings", {{"launchMode", "native"}, {"microsoftClientId", "client-1"}}).status,
            200);
  std::string before = stateFile();
  struct Case {
    Json body;
    std::string message;
  } refused[] = {
      {{{"launchMode", "prism"}}, "Choose Tarvelo Native or Official launch mode"},
      {{{"launchMode", " native"}}, "Choose Tarvelo Native or Official launch mode"},
      {{{"prismExe", "C:\\Tools\\Prism.exe"}}, "Choose PrismLauncher.exe for direct play"},
      {{{"launcherExe", "C:\\XboxGames\\Minecraft Launcher\\Content\\Minecraft.Windows.exe"}},
       "Select MinecraftLauncher.exe for Java Edition, not the Minecraft for Windows / Bedrock "
       "executable"},
  };
  for (const auto& c : refused) {
    expectError(post("settings", c.body), c.message);
    EXPECT_EQ(stateFile(), before);
  }

  // Member names in any letter case; missing members become empty.
  auto ok = post("settings", {{"LAUNCHERexe", "C:\\Games\\MINECRAFTLAUNCHER.EXE"},
                              {"prismExe", "   "},
                              {"accent", "#123456"},
                              {"launchMode", ""}});
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, Json::object({{"ok", true}}));
  store::Settings want;
  want.launcherExe = "C:\\Games\\MINECRAFTLAUNCHER.EXE";
  want.prismExe = "   ";
  want.accent = "#123456";
  EXPECT_EQ(store->snapshot().settings, want);
  auto saved = base::json::parse(stateFile());
  EXPECT_FALSE((*saved)["settings"].contains("launchMode"));
  EXPECT_FALSE((*saved)["settings"].contains("microsoftClientId"));

  EXPECT_EQ(
      post("settings", {{"launchMode", "official"}, {"prismExe", "/usr/bin/PrismLauncher"}}).status,
      200);
  EXPECT_EQ(store->snapshot().settings.launchMode, "official");
}

TEST_F(WorkspaceApiTest, ProfilesAreCreatedChangedAndDeleted) {
  std::size_t defaults = store->snapshot().profiles.size();
  Json body = validProfile();
  body["id"] = "0123456789abcdef";
  body["name"] = "  My Pack  ";
  body["loader"] = " Fabric ";
  auto created = post("profile/create", body);
  ASSERT_EQ(created.status, 200) << created.body;
  Json profile = created.body["profile"];
  std::string id = profile["id"];
  EXPECT_NE(id, "0123456789abcdef");
  EXPECT_EQ(id.size(), 16u);
  EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
  EXPECT_EQ(profile["name"], "My Pack");
  EXPECT_EQ(profile["loader"], "fabric");
  EXPECT_EQ(created.body["ok"], true);
  EXPECT_TRUE(fs::is_directory(store->profileDir(id)));
  auto model = store->snapshot();
  ASSERT_EQ(model.profiles.size(), defaults + 1);
  EXPECT_EQ(base::json::toJson(model.profiles.back()), profile);
  EXPECT_EQ((*base::json::parse(stateFile()))["profiles"].back(), profile);

  Json bad = validProfile();
  bad["fov"] = 111;
  expectError(post("profile/create", bad), "FOV must be 30–110");
  EXPECT_EQ(store->snapshot().profiles.size(), defaults + 1);
  EXPECT_EQ(folderCount(store->root() / "profiles"), 1u);

  std::string before = stateFile();
  Json unknown = validProfile();
  unknown["id"] = "ffffffffffffffff";
  expectError(post("profile/update", unknown), "Profile not found");
  EXPECT_EQ(stateFile(), before);
  Json invalid = validProfile();
  invalid["id"] = id;
  invalid["name"] = "";
  expectError(post("profile/update", invalid), "Profile name must be 1–80 characters");

  Json change = validProfile();
  change["id"] = id;
  change["name"] = "Renamed";
  change["loader"] = "QUILT";
  auto updated = post("profile/update", change);
  EXPECT_EQ(updated.body, Json::object({{"ok", true}}));
  auto stored = store->getProfile(id);
  EXPECT_EQ(stored->name, "Renamed");
  EXPECT_EQ(stored->loader, "quilt");
  EXPECT_EQ(stored->requiredMod, false);

  auto deleted = post("profile/delete", {{"id", id}});
  EXPECT_EQ(deleted.status, 200);
  EXPECT_EQ(deleted.body, Json::object({{"note", "Profile game files retained"}, {"ok", true}}));
  EXPECT_TRUE(fs::is_directory(store->profileDir(id)));
  EXPECT_FALSE(store->getProfile(id));
  expectError(post("profile/delete", {{"id", id}}), "Profile not found");
}

TEST_F(WorkspaceApiTest, ServersAreCreatedChangedAndDeleted) {
  expectError(post("server/create", validServer(80)), "Port must be between 1024 and 65535");
  EXPECT_EQ(folderCount(store->root() / "servers"), 0u);
  Json noName = validServer(25570);
  noName["name"] = " ";
  expectError(post("server/create", noName), "Invalid server name");

  Json body = validServer(25570);
  body["id"] = "0123456789abcdef";
  body["kind"] = "Paper";
  auto created = post("server/create", body);
  ASSERT_EQ(created.status, 200) << created.body;
  EXPECT_EQ(created.body, Json::object({{"ok", true}}));
  auto servers = store->snapshot().servers;
  ASSERT_EQ(servers.size(), 1u);
  std::string id = servers[0].id;
  EXPECT_NE(id, "0123456789abcdef");
  EXPECT_EQ(servers[0].kind, "paper");
  EXPECT_EQ(readText(store->serverDir(id) / "server.properties"),
            "\nserver-port=25570\nserver-ip=");

  Json unknown = validServer(25571);
  unknown["id"] = "ffffffffffffffff";
  expectError(post("server/update", unknown), "Server not found");

  Json change = validServer(25575);
  change["id"] = id;
  change["publicAddress"] = "friends.example.net:4000";
  EXPECT_EQ(post("server/update", change).body, Json::object({{"ok", true}}));
  EXPECT_EQ(store->getServer(id)->publicAddress, "friends.example.net:4000");
  EXPECT_EQ(store->getServer(id)->kind, "vanilla");
  EXPECT_EQ(readText(store->serverDir(id) / "server.properties"),
            "\nserver-port=25575\nserver-ip=");

  auto deleted = post("server/delete", {{"id", id}});
  EXPECT_EQ(deleted.body, Json::object({{"note", "World data retained"}, {"ok", true}}));
  EXPECT_TRUE(fs::is_directory(store->serverDir(id)));
  EXPECT_TRUE(store->snapshot().servers.empty());
  expectError(post("server/delete", {{"id", id}}), "Server not found");
}

std::string multipart(const std::string& field, const std::string& fileName,
                      const std::string& bytes) {
  return "--XyZ\r\nContent-Disposition: form-data; name=\"" + field + "\"; filename=\"" + fileName +
         "\"\r\nContent-Type: application/java-archive\r\n\r\n" + bytes + "\r\n--XyZ--\r\n";
}

TEST_F(WorkspaceApiTest, ARunningServerIsProtectedAndReachable) {
  int port = 25600;
  while (port < 25700 && !platform::probeListenPort(std::uint16_t(port))) ++port;
  ASSERT_EQ(post("server/create", validServer(port)).status, 200);
  std::string id = store->snapshot().servers[0].id;

  auto start = post("server/start", {{"id", id}});
  expectError(start, "Accept the Minecraft EULA for this server before starting");
  Json accept = validServer(port);
  accept["id"] = id;
  accept["eula"] = true;
  ASSERT_EQ(post("server/update", accept).status, 200);
  expectError(post("server/start", {{"id", id}}), "Import a server .jar first");

  std::string type = "multipart/form-data; boundary=XyZ";
  std::string jar = readText(FAKE_SERVER_JAR);
  auto notJar = call("POST", "/api/server/jar?id=" + id, multipart("file", "notes.txt", "x"), type);
  expectError({notJar.status, notJar.body}, "Server requires a .jar file");
  auto unknownJar =
      call("POST", "/api/server/jar?id=nobody", multipart("file", "a.jar", "x"), type);
  expectError({unknownJar.status, unknownJar.body}, "Unknown server");
  auto imported = call("POST", "/api/server/jar?id=" + id,
                       multipart("file", "C:\\Downloads\\Fake-Server.JAR", jar), type);
  EXPECT_EQ(imported.status, 200);
  EXPECT_EQ(imported.body, Json::object({{"message", "Server JAR imported"}, {"ok", true}}));
  EXPECT_EQ(readText(store->serverDir(id) / "server.jar"), jar);

  started.push_back(id);
  EXPECT_EQ(post("server/start", {{"id", id}}).body, Json::object({{"ok", true}}));
  auto state = call("GET", "/api/state");
  EXPECT_EQ(state.body["running"], Json::object({{id, {{"error", ""}, {"running", true}}}}));

  // While it runs: no edits, no deletion, no new JAR.
  Json onlyAddress = accept;
  onlyAddress["publicAddress"] = "new.example.net";
  expectError(post("server/update", onlyAddress), "Stop server before editing");
  expectError(post("server/delete", {{"id", id}}), "Stop the server first");
  auto busyJar = call("POST", "/api/server/jar?id=" + id, multipart("file", "b.jar", "x"), type);
  expectError({busyJar.status, busyJar.body}, "Stop server before changing JAR");
  EXPECT_EQ(store->getServer(id)->publicAddress, "");

  auto logOf = [&] { return call("GET", "/api/log?id=" + id).body; };
  for (int i = 0; i < 3000 && logOf()["log"].get<std::string>().find("Done (") == std::string::npos;
       ++i)
    std::this_thread::sleep_for(10ms);
  EXPECT_EQ(post("server/command", {{"id", id}, {"command", "say hello"}}).body,
            Json::object({{"ok", true}}));
  expectError(post("server/command", {{"id", id}, {"command", "a\nb"}}),
              "Command must be a single line up to 240 characters");
  EXPECT_EQ(post("server/stop", {{"id", id}}).body, Json::object({{"ok", true}}));
  for (int i = 0; i < 3000 && host->isRunning(id); ++i) std::this_thread::sleep_for(10ms);
  Json log = logOf();
  EXPECT_EQ(log["running"], false);
  EXPECT_EQ(log["error"], "");
  EXPECT_NE(log["log"].get<std::string>().find("Command: say hello\n"), std::string::npos);
  expectError(post("server/stop", {{"id", id}}), "Server is not running");
  expectError(post("server/command", {{"id", id}, {"command", "list"}}), "Server not running");
  EXPECT_EQ(call("GET", "/api/log?id=nobody").body,
            Json::object({{"log", "Server has not started yet."}, {"running", false}}));
  expectError(call("POST", "/api/server/start", ""), "unexpected end of JSON input");
}

TEST_F(WorkspaceApiTest, JavaReadListsInstalledRuntimes) {
  auto r = call("GET", "/api/java");
  EXPECT_EQ(r.status, 200);
  ASSERT_TRUE(r.body["runtimes"].is_array());
  bool sawSystemJava = false;
  for (const auto& rt : r.body["runtimes"]) {
    EXPECT_EQ(rt.size(), 2u);
    if (rt["path"] == "/usr/bin/java") {
      sawSystemJava = true;
      EXPECT_TRUE(rt["version"].get<std::string>().starts_with("openjdk version \"17"));
    }
  }
  EXPECT_TRUE(sawSystemJava) << r.body;
}

}  // namespace
}  // namespace app
