// The packed Windows executable under Wine, driven from the Linux side: its
// workspace under the prefix's AppData, the console over loopback, the
// named mutexes between starts, and a non-ASCII data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <regex>
#include <stdexcept>
#include <thread>

#include "base/hash.hpp"
#include "platform/port_probe.hpp"
#include "platform/process.hpp"
#include "support/fake_auth_services.hpp"
#include "support/fake_upstream.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using ::testing::HasSubstr;
using ::testing::Not;
using Env = std::vector<std::pair<std::string, std::string>>;

std::string required(const char* name) {
  const char* v = std::getenv(name);
  if (!v || !*v) throw std::runtime_error(std::string(name) + " is not set");
  return v;
}

// Set by tests/windows/run-e2e.
const fs::path exe = required("TARVELO_WINDOWS_EXE");
const fs::path winChild = required("TARVELO_WIN_CHILD");
const fs::path prefix = required("WINEPREFIX");

// The prefix's user folder (C:\users\<name>).
fs::path userFolder() {
  for (const auto& e : fs::directory_iterator(prefix / "drive_c" / "users"))
    if (e.path().filename() != "Public" && fs::exists(e.path() / "AppData")) return e.path();
  throw std::runtime_error("no user folder in the Wine prefix");
}

// A Linux path as Wine's Z: drive shows it.
std::string windowsPath(const fs::path& p) {
  std::string s = "Z:" + p.string();
  for (char& c : s)
    if (c == '/') c = '\\';
  return s;
}

// Wine on the display tests/windows/run gives it (Xvfb), in UTF-8.
Env wineEnv(Env extra = {}) {
  Env env = {{"WINEDEBUG", "-all"}, {"LC_ALL", "C.UTF-8"}};
  env.insert(env.end(), extra.begin(), extra.end());
  return env;
}

// What `read` answers once the answer holds `text`, or its last answer after
// `tries` pauses of 50 ms (ten seconds unless told). The launcher acts on its own threads and
// children.
std::string once(const std::function<std::string()>& read, const std::string& text,
                 int tries = 200) {
  std::string got = read();
  for (int i = 0; i < tries && got.find(text) == std::string::npos; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    got = read();
  }
  return got;
}

// A file's text once it holds `text`.
std::string fileOnce(const fs::path& file, const std::string& text) {
  return once([&] { return support::readText(file); }, text);
}

std::string readToEnd(platform::Process& p) {
  std::string out;
  char buf[4096];
  while (auto n = p.readOutput(buf, sizeof buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  return out;
}

struct Finished {
  int exitCode = -1;
  std::string out, err;
};

Finished runToEnd(std::vector<std::string> args, const fs::path& errFile, Env extra = {}) {
  args.insert(args.begin(), {"wine", exe.string()});
  auto p = platform::Process::start({.argv = args,
                                     .stdoutTo = platform::Output::pipe,
                                     .stderrTo = platform::Output::file,
                                     .outputFile = errFile,
                                     .extraEnv = wineEnv(std::move(extra))});
  if (!p) throw std::runtime_error(p.error().text());
  Finished f;
  f.out = readToEnd(*p);
  f.exitCode = p->waitFor(std::chrono::minutes(2)).value_or(-1);
  f.err = support::readText(errFile);
  return f;
}

// A launcher serving until the test ends.
class Serving {
 public:
  Serving(const fs::path& errFile, Env extra = {}) {
    auto p = platform::Process::start({.argv = {"wine", exe.string(), "-no-browser"},
                                       .stdoutTo = platform::Output::pipe,
                                       .stderrTo = platform::Output::file,
                                       .outputFile = errFile,
                                       .extraEnv = wineEnv(std::move(extra))});
    if (!p) throw std::runtime_error(p.error().text());
    proc_.emplace(std::move(*p));
    std::string out;
    char buf[1024];
    std::smatch m;
    while (!std::regex_search(out, m,
                              std::regex("TARVELO_URL (http://127\\.0\\.0\\.1:(\\d+)/)\r?\n"))) {
      auto n = proc_->readOutput(buf, sizeof buf);
      if (!n || *n == 0)
        throw std::runtime_error("the launcher ended: " + support::readText(errFile));
      out.append(buf, *n);
    }
    address = m[1].str();
    port = std::uint16_t(std::stoi(m[2].str()));
  }
  ~Serving() { stop(); }
  // Kills it outright, as a crash or the task manager would.
  void stop() {
    if (!proc_) return;
    proc_->kill();
    (void)proc_->wait();
    proc_.reset();
  }
  std::string address;
  std::uint16_t port = 0;

 private:
  std::optional<platform::Process> proc_;
};

std::string tokenFrom(const std::string& page) {
  std::smatch m;
  if (!std::regex_search(page, m, std::regex("name=\"vorn-token\" content=\"([0-9a-f]{64})\"")))
    return "";
  return m[1].str();
}

class WindowsExe : public ::testing::Test {
 protected:
  void SetUp() override {
    workspace = userFolder() / "AppData" / "Roaming" / "TarveloOstrel";
    fs::remove_all(workspace);
  }
  support::TempDir tmp;
  fs::path workspace;
};

TEST_F(WindowsExe, HealthPrintsTheVersion) {
  auto r = runToEnd({"-health"}, tmp / "err.txt");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, "Tarvelo Ostrel 1.8\r\n");
}

// Arguments arrive as they were typed, letters outside ASCII included.
TEST_F(WindowsExe, AnUnknownFlagIsNamedAsGiven) {
  auto r = runToEnd({"-Zoë"}, tmp / "err.txt");
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_THAT(r.err, HasSubstr("flag provided but not defined: -Zoë"));
}

TEST_F(WindowsExe, FirstStartServesTheConsoleAndASecondStartHandsOver) {
  Serving first(tmp / "first.txt");
  EXPECT_TRUE(fs::exists(workspace / "state.json"));
  EXPECT_TRUE(fs::is_directory(workspace / "profiles"));
  EXPECT_EQ(fileOnce(workspace / "runtime" / "active.url", "/"), first.address);

  auto page = support::request(first.port, "GET", "/");
  EXPECT_EQ(page.status, 200);
  std::string token = tokenFrom(page.body);
  ASSERT_EQ(token.size(), 64u);
  auto state = support::request(first.port, "GET", "/api/state", {{"X-Vorn-Token", token}});
  EXPECT_EQ(state.status, 200);
  EXPECT_THAT(state.body, HasSubstr("\"version\":\"1.8.0\""));

  // A change needs the token; with it, state.json is replaced in place.
  const std::string profile =
      R"({"name":"Zoë","minecraft":"1.21.11","loader":"vanilla","ram":4096,"fov":80,"sensitivity":50})";
  const std::string origin = "http://127.0.0.1:" + std::to_string(first.port);
  auto refused =
      support::request(first.port, "POST", "/api/profile/create",
                       {{"Origin", origin}, {"Content-Type", "application/json"}}, profile);
  EXPECT_EQ(refused.status, 403);
  EXPECT_EQ(refused.body, "Invalid local session\n");
  auto created = support::request(
      first.port, "POST", "/api/profile/create",
      {{"X-Vorn-Token", token}, {"Origin", origin}, {"Content-Type", "application/json"}}, profile);
  EXPECT_EQ(created.status, 200) << created.body;
  EXPECT_THAT(support::readText(workspace / "state.json"), HasSubstr("Zoë"));

  // The second start finds the mutex, checks the first and opens its console
  // in the (stand-in) Edge app window.
  fs::path edge = prefix / "drive_c" / "Program Files (x86)" / "Microsoft" / "Edge" /
                  "Application" / "msedge.exe";
  fs::create_directories(edge.parent_path());
  fs::copy_file(winChild, edge, fs::copy_options::overwrite_existing);
  fs::path record = tmp / "edge.txt";
  auto second = runToEnd({}, tmp / "second.txt", {{"WIN_CHILD_RECORD", windowsPath(record)}});
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_THAT(second.out, Not(HasSubstr("TARVELO_URL")));
  EXPECT_EQ(fileOnce(record, "--\n"), "--app=" + first.address + "\n--window-size=1360,880\n--\n");
  fs::remove_all(prefix / "drive_c" / "Program Files (x86)" / "Microsoft");
}

// A helper run under Wine: the test child with these arguments.
platform::Process startChild(std::vector<std::string> args, bool inputPipe = false) {
  args.insert(args.begin(), {"wine", winChild.string()});
  auto p = platform::Process::start({.argv = args,
                                     .stdinPipe = inputPipe,
                                     .stdoutTo = platform::Output::pipe,
                                     .extraEnv = wineEnv()});
  if (!p) throw std::runtime_error(p.error().text());
  return std::move(*p);
}

// The warning box is shown and waits for the user; a helper reads its text
// and presses OK, so it never stays on screen.
TEST_F(WindowsExe, AnOlderReleaseHoldingItsMutexIsRefusedWithTheWarningBox) {
  auto holder = startChild({"mutex", "TarveloOstrel-Desktop-v1.7"}, true);
  char buf[16];
  auto n = holder.readOutput(buf, sizeof buf);
  ASSERT_TRUE(n.has_value());
  ASSERT_EQ(std::string(buf, *n), "held\n");
  auto dismisser = startChild({"dismiss", "Tarvelo Ostrel 1.8 - Close Old Version"});

  auto r = runToEnd({"-no-browser"}, tmp / "err.txt");
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_THAT(r.out, Not(HasSubstr("TARVELO_URL")));
  EXPECT_THAT(r.err, HasSubstr("Older Tarvelo is running; refusing to open older UI"));
  EXPECT_FALSE(fs::exists(workspace / "state.json"));
  std::string box = readToEnd(dismisser);
  EXPECT_EQ(dismisser.wait().value_or(-1), 0) << "no warning box appeared";
  EXPECT_THAT(box, HasSubstr("An older Tarvelo Ostrel (1.0 through 1.7) is still running."));
  EXPECT_THAT(box, HasSubstr("Do NOT end java.exe: that might be your Minecraft server."));
  holder.closeInput();
  EXPECT_EQ(holder.wait().value_or(-1), 0);
}

// TARVELO_DATA_DIR arrives through the wide environment; every file under
// the non-ASCII folder is written and read through wide-character calls.
TEST_F(WindowsExe, NonAsciiDataFolderWorksEndToEnd) {
  fs::path data = tmp.path() / "Zoë Зоя José" / "TarveloOstrel";
  Serving launcher(tmp / "err.txt", {{"TARVELO_DATA_DIR", windowsPath(data)}});
  EXPECT_TRUE(fs::exists(data / "state.json"));
  EXPECT_EQ(fileOnce(data / "runtime" / "active.url", "/"), launcher.address);
  EXPECT_FALSE(fs::exists(workspace));
}

// The console's JSON API, with the token.
class Console {
 public:
  explicit Console(std::uint16_t port) : port_(port) {
    token_ = tokenFrom(support::request(port, "GET", "/").body);
  }
  std::string get(const std::string& target) {
    return support::request(port_, "GET", target, {{"X-Vorn-Token", token_}}).body;
  }
  support::HttpReply post(const std::string& action, const std::string& body,
                          const std::string& type = "application/json") {
    return support::request(port_, "POST", "/api/" + action,
                            {{"X-Vorn-Token", token_}, {"Content-Type", type}}, body);
  }

 private:
  std::uint16_t port_;
  std::string token_;
};

// JSON text for a string (the paths here need only their backslashes escaped).
std::string jsonString(std::string text) {
  for (std::size_t at = 0; (at = text.find('\\', at)) != std::string::npos; at += 2)
    text.insert(at, "\\");
  return "\"" + text + "\"";
}

// A stand-in java.exe (see win_child) in a non-ASCII JDK folder.
fs::path standInJdk(const fs::path& parent) {
  fs::path home = parent / "Zoë jdk";
  fs::create_directories(home / "bin");
  fs::copy_file(winChild, home / "bin" / "java.exe");
  return home;
}

// A hosted server run by `java` on the game `port`, its JAR imported; its id.
std::string createServer(Console& console, const std::string& java, int port) {
  const std::string server = R"({"name":"Friends","kind":"vanilla","minecraft":"1.20.4",)"
                             R"("ram":1024,"eula":true,"port":)" +
                             std::to_string(port) + R"(,"java":)" + jsonString(java) + "}";
  EXPECT_EQ(console.post("server/create", server).status, 200);
  std::smatch m;
  std::string state = console.get("/api/state");
  if (!std::regex_search(state, m, std::regex("\"servers\":\\[\\{\"id\":\"([0-9a-f]+)\"")))
    return "";
  std::string id = m[1].str();
  std::string upload =
      "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"server.jar\"\r\n\r\nnot a real jar\r\n--b0undary--\r\n";
  EXPECT_EQ(
      console.post("server/jar?id=" + id, upload, "multipart/form-data; boundary=b0undary").status,
      200);
  return id;
}

// Java found through JAVA_HOME, and a hosted server started, commanded,
// logged and stopped through it.
TEST_F(WindowsExe, JavaIsDetectedAndAServerIsHostedThroughIt) {
  fs::path home = standInJdk(tmp.path());
  const std::string java = windowsPath(home / "bin" / "java.exe");
  Serving launcher(tmp / "err.txt", {{"JAVA_HOME", windowsPath(home)}});
  Console console(launcher.port);
  EXPECT_THAT(console.get("/api/java"),
              HasSubstr("{\"path\":" + jsonString(java) +
                        ",\"version\":\"openjdk version \\\"21.0.2\\\" 2024-01-16\"}"));

  const std::string id = createServer(console, java, 25871);
  ASSERT_FALSE(id.empty());
  const std::string idBody = "{\"id\":\"" + id + "\"}";
  auto started = console.post("server/start", idBody);
  ASSERT_EQ(started.status, 200) << started.body;
  auto logOnce = [&](const std::string& text) {
    return once([&] { return console.get("/api/log?id=" + id); }, text);
  };
  EXPECT_THAT(logOnce("Done ("), HasSubstr("Done (0.042s)!"));
  EXPECT_THAT(console.get("/api/state"), HasSubstr("\"running\":{\"" + id + "\":{"));

  auto command = console.post("server/command", "{\"id\":\"" + id + "\",\"command\":\"say hi\"}");
  EXPECT_EQ(command.status, 200) << command.body;
  EXPECT_THAT(logOnce("Got command: say hi"), HasSubstr("Got command: say hi"));

  EXPECT_EQ(console.post("server/stop", idBody).status, 200);
  EXPECT_THAT(logOnce("Stopping the server"), HasSubstr("Stopping the server"));
  const std::string stopped = "\"running\":{\"" + id + "\":{\"error\":\"\",\"running\":false}}";
  EXPECT_THAT(once([&] { return console.get("/api/state"); }, stopped), HasSubstr(stopped));
}

// A server outlives a launcher that is killed, and holds none of its
// handles: the console's port is free again once the launcher is gone.
TEST_F(WindowsExe, AServerOutlivesTheLauncherAndHoldsNoneOfItsPorts) {
  const std::string java = windowsPath(standInJdk(tmp.path()) / "bin" / "java.exe");
  auto launcher = std::make_unique<Serving>(tmp / "err.txt");
  Console console(launcher->port);
  const std::string id = createServer(console, java, 25873);
  ASSERT_FALSE(id.empty());
  ASSERT_EQ(console.post("server/start", "{\"id\":\"" + id + "\"}").status, 200);
  EXPECT_THAT(once([&] { return console.get("/api/log?id=" + id); }, "Done ("),
              HasSubstr("Done ("));

  const std::uint16_t consolePort = launcher->port;
  launcher.reset();
  // Wine's server lets go of a killed process's sockets a moment later.
  auto freeOnce = [](std::uint16_t port) {
    return once([port] { return platform::probeListenPort(port) ? "free" : "taken"; }, "free");
  };
  EXPECT_EQ(freeOnce(consolePort), "free");
  // Still listening on its game port; the connection also tells it to end.
  EXPECT_NO_THROW(support::Connection{25873});
  EXPECT_EQ(freeOnce(25873), "free");
}

// HTTPS from the executable (libcurl over Schannel) to a Linux-side TLS fake
// whose CA is trusted through the test routing variables: a Modrinth search
// is relayed as it came.
TEST_F(WindowsExe, HttpsThroughSchannelReachesTheUpstreamFake) {
  const std::string body = R"({"hits":[{"slug":"zoe-mod","title":"Zoë"}],"total_hits":1})";
  testing_support::FakeUpstream fake({"api.modrinth.com"},
                                     [&](const testing_support::FakeRequest& r) {
                                       if (r.path == "/v2/search")
                                         return testing_support::FakeReply::json(body);
                                       return testing_support::FakeReply::empty(404);
                                     });
  Serving launcher(tmp / "err.txt",
                   {{"TARVELO_TEST_UPSTREAM_CA", windowsPath(fake.caFile())},
                    {"TARVELO_TEST_UPSTREAM_ADDRESS", "127.0.0.1:" + std::to_string(fake.port())}});
  Console console(launcher.port);
  EXPECT_EQ(console.get("/api/search?type=mod&q=zo%C3%AB"), body);
  ASSERT_EQ(fake.requestCount(), 1u);
  EXPECT_EQ(fake.requests().at(0).host, "api.modrinth.com");
}

// One TLS fake for every upstream host (the routing variables send them all
// to one address): the Microsoft, Xbox and Minecraft sign-in services and
// one vanilla game version with a library and an asset.
class Upstream {
 public:
  static constexpr const char* kVersion = "1.21.11";

  Upstream()
      : fake_({"login.microsoftonline.com", "user.auth.xboxlive.com", "xsts.auth.xboxlive.com",
               "api.minecraftservices.com", "piston-meta.mojang.com", "piston-data.mojang.com",
               "libraries.minecraft.net", "resources.download.minecraft.net"},
              [this](const testing_support::FakeRequest& r) { return answer(r); }) {}

  Env launcherEnv() const {
    return {{"TARVELO_TEST_UPSTREAM_CA", windowsPath(fake_.caFile())},
            {"TARVELO_TEST_UPSTREAM_ADDRESS", "127.0.0.1:" + std::to_string(fake_.port())}};
  }

  const std::string client = "client jar bytes", library = "library jar bytes",
                    asset = "icon bytes";

 private:
  using Json = nlohmann::json;
  using Reply = testing_support::FakeReply;

  static Json download(const std::string& url, const std::string& bytes) {
    return {{"url", url}, {"sha1", base::sha1Hex(bytes)}, {"size", bytes.size()}};
  }

  std::string assetIndex() const {
    return Json{
        {"objects", {{"icons/icon.png", {{"hash", base::sha1Hex(asset)}, {"size", asset.size()}}}}}}
        .dump();
  }

  Json versionDocument() const {
    Json lib = download("https://libraries.minecraft.net/org/example/lib/1.0/lib-1.0.jar", library);
    lib["path"] = "org/example/lib/1.0/lib-1.0.jar";
    return {
        {"id", kVersion},
        {"type", "release"},
        {"mainClass", "net.minecraft.client.main.Main"},
        {"assets", "5"},
        {"assetIndex",
         download("https://piston-meta.mojang.com/v1/packages/aa/5.json", assetIndex())},
        {"downloads",
         {{"client", download("https://piston-data.mojang.com/v1/objects/bb/client.jar", client)}}},
        {"libraries",
         Json::array({{{"name", "org.example:lib:1.0"}, {"downloads", {{"artifact", lib}}}}})},
        {"arguments",
         {{"game", Json::array({"--username", "${auth_player_name}", "--accessToken",
                                "${auth_access_token}", "--gameDir", "${game_directory}"})},
          {"jvm",
           Json::array({"-Djava.library.path=${natives_directory}", "-cp", "${classpath}"})}}}};
  }

  Reply answer(const testing_support::FakeRequest& r) {
    const std::string versionUrl =
        std::string("https://piston-meta.mojang.com/v1/packages/cc/") + kVersion + ".json";
    if (r.path == "/consumers/oauth2/v2.0/devicecode") return auth_.deviceCode;
    if (r.path == "/consumers/oauth2/v2.0/token") return auth_.token;
    if (r.path == "/user/authenticate") return auth_.userAuth;
    if (r.path == "/xsts/authorize") return auth_.xsts;
    if (r.path == "/authentication/login_with_xbox") return auth_.login;
    if (r.path == "/minecraft/profile") return auth_.profile;
    if (r.path == "/mc/game/version_manifest_v2.json")
      return Reply::json(Json{
          {"latest", {{"release", kVersion}}},
          {"versions",
           Json::array(
               {{{"id", kVersion}, {"type", "release"}, {"url", versionUrl}, {"sha1", "cc"}}})}}
                             .dump());
    if (r.path == std::string("/v1/packages/cc/") + kVersion + ".json")
      return Reply::json(versionDocument().dump());
    if (r.path == "/v1/packages/aa/5.json") return Reply::json(assetIndex());
    if (r.path == "/v1/objects/bb/client.jar") return Reply::bytes(client);
    if (r.path == "/org/example/lib/1.0/lib-1.0.jar") return Reply::bytes(library);
    if (r.path == "/" + base::sha1Hex(asset).substr(0, 2) + "/" + base::sha1Hex(asset))
      return Reply::bytes(asset);
    return Reply::empty(404);
  }

  testing_support::FakeAuthServices auth_;  // its replies; its own fake stays unused
  testing_support::FakeUpstream fake_;      // last: its threads call answer()
};

// Sign-in, installation and the game's start, all through the packed
// executable: the stand-in java.exe records the game's command line.
TEST_F(WindowsExe, NativePlaySignsInInstallsAndRunsTheGameToFinished) {
  Upstream upstream;
  fs::path home = tmp.path() / "Zoë jdk";
  fs::create_directories(home / "bin");
  fs::copy_file(winChild, home / "bin" / "java.exe");
  fs::path data = tmp.path() / "Зоя data";
  nlohmann::json state = {
      {"profiles", nlohmann::json::array({{{"id", "aaaaaaaaaaaaaaaa"},
                                           {"name", "Main"},
                                           {"minecraft", Upstream::kVersion},
                                           {"loader", "vanilla"},
                                           {"java", windowsPath(home / "bin" / "java.exe")},
                                           {"ram", 2048},
                                           {"fov", 70},
                                           {"sensitivity", 50},
                                           {"requiredMod", false}}})},
      {"servers", nlohmann::json::array()},
      {"settings",
       {{"launcherExe", ""},
        {"playitExe", ""},
        {"accent", ""},
        {"microsoftClientId", "00000000-1111-2222-3333-444444444444"}}}};
  support::writeText(data / "state.json", state.dump());
  fs::path record = tmp / "game.txt";
  Env env = upstream.launcherEnv();
  env.push_back({"TARVELO_DATA_DIR", windowsPath(data)});
  env.push_back({"WIN_CHILD_RECORD", windowsPath(record)});
  Serving launcher(tmp / "err.txt", env);
  Console console(launcher.port);

  ASSERT_EQ(console.post("native/auth/start", "{}").status, 200);
  EXPECT_THAT(once([&] { return console.get("/api/native/auth/status"); }, "Steve"),
              HasSubstr("Steve"));
  auto play = console.post("profile/direct-play", R"({"id":"aaaaaaaaaaaaaaaa"})");
  ASSERT_EQ(play.status, 200) << play.body;
  std::string job =
      once([&] { return console.get("/api/native/job"); }, "\"phase\":\"Finished\"", 1200);
  EXPECT_THAT(job, HasSubstr("\"running\":false,\"phase\":\"Finished\""));
  EXPECT_THAT(job, HasSubstr("\"error\":\"\""));
  std::string game = support::readText(record);
  EXPECT_THAT(game, HasSubstr("net.minecraft.client.main.Main\n--username\nSteve\n"
                              "--accessToken\n" +
                              testing_support::kMinecraftToken + "\n"));
  EXPECT_THAT(game, HasSubstr("lib-1.0.jar;"));
}

}  // namespace
