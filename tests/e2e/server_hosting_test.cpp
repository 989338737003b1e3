// Hosting a server through the running launcher: create, import the JAR,
// start, watch the log; and the server outliving the launcher.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <thread>

#include "base/json.hpp"
#include "platform/port_probe.hpp"
#include "support/launcher_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

using namespace support;
using Json = base::json::Json;
using namespace std::chrono_literals;

namespace {

// Hosts a server end to end through the console API and checks which profiles cannot be hosted.
// Console holds a running launcher's port and token. get() and postOk() expect 200 and return
// parsed JSON, while post() returns the raw reply so other statuses can be checked with parse().
// canConnect() and freeGamePort() judge the gameplay port from outside, and launcherIn() places
// the data and runtime folders under a temp folder so a second launcher can reuse the same data.
// In the first test, create, JAR import and start run in that order before the launcher is stopped
// and restarted.
class Console {
 public:
  explicit Console(RunningLauncher& launcher)
      : port_(launcher.port()), token_(consoleToken(port_)) {}

  Json get(const std::string& target) { return parse(request(port_, "GET", target), 200); }

  HttpReply post(const std::string& action, const std::string& body,
                 const std::string& type = "application/json") {
    return request(port_, "POST", "/api/" + action,
                   {{"X-Vorn-Token", token_}, {"Content-Type", type}}, body);
  }
  Json postOk(const std::string& action, const Json& body) {
    return parse(post(action, base::json::writeCompact(body)), 200);
  }

  // Checks the status with a non-fatal expectation, then returns a null Json for an unparsable
  // body so comparisons fail rather than throw.
  static Json parse(const HttpReply& r, int status) {
    EXPECT_EQ(r.status, status) << r.body;
    auto j = base::json::parse(r.body);
    return j ? *j : Json();
  }

 private:
  std::uint16_t port_;
  std::string token_;
};

bool canConnect(std::uint16_t port) {
  // A plain loopback connect: true means something is listening on the port. The socket is closed
  // either way.
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  ::close(fd);
  return ok;
}

// Scans 25800 to 25999 for the first port the probe finds free; 0 means none, which the test
// asserts against.
std::uint16_t freeGamePort() {
  for (std::uint16_t port = 25800; port < 26000; ++port)
    if (platform::probeListenPort(port)) return port;
  return 0;
}

// A launcher whose data and runtime folders lie in `tmp`.
LauncherOptions launcherIn(const TempDir& tmp) {
  // Only the runtime folder is made here; the data folder is left for the launcher to create.
  fs::create_directories(tmp / "runtime");
  LauncherOptions options;
  options.dataDir = tmp / "data";
  options.runtimeDir = tmp / "runtime";
  return options;
}

TEST(ServerHostingE2E, ServerRunsThroughTheConsoleAndOutlivesTheLauncher) {
  TempDir tmp;
  LauncherOptions options = launcherIn(tmp);
  auto launcher = std::make_unique<RunningLauncher>(options);
  Console console(*launcher);

  std::uint16_t port = freeGamePort();
  ASSERT_NE(port, 0);
  Json server = {{"name", "Friends"}, {"kind", "vanilla"}, {"minecraft", "1.20.4"},
                 {"ram", 1024},       {"port", port},      {"eula", true}};
  console.postOk("server/create", server);
  Json state = console.get("/api/state");
  ASSERT_EQ(state["state"]["servers"].size(), 1u);
  std::string id = state["state"]["servers"][0]["id"];
  fs::path folder = options.dataDir / "servers" / id;
  // A real server keeps running when its console input ends.
  writeText(folder / "fake-server.txt", "onEof=stay\n");

  // A one-part multipart body with the boundary "b0undary" around the bytes of the jar file that
  // FAKE_SERVER_JAR names.
  std::string body =
      "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; "
      "filename=\"server.jar\"\r\n\r\n" +
      readText(FAKE_SERVER_JAR) + "\r\n--b0undary--\r\n";
  auto imported =
      console.post("server/jar?id=" + id, body, "multipart/form-data; boundary=b0undary");
  EXPECT_EQ(Console::parse(imported, 200),
            Json::object({{"message", "Server JAR imported"}, {"ok", true}}));

  EXPECT_EQ(console.postOk("server/start", {{"id", id}}), Json::object({{"ok", true}}));
  std::string log;
  // Up to 3000 polls at 10 ms, about 30 seconds, for the server log to show "Done (".
  for (int i = 0; i < 3000 && log.find("Done (") == std::string::npos; ++i) {
    std::this_thread::sleep_for(10ms);
    log = console.get("/api/log?id=" + id)["log"];
  }
  ASSERT_NE(log.find("Done ("), std::string::npos) << log;
  // The running map is keyed by server id, with an empty error while the server runs.
  EXPECT_EQ(console.get("/api/state")["running"],
            Json::object({{id, {{"error", ""}, {"running", true}}}}));
  EXPECT_TRUE(canConnect(port));

  // The server writes its PID to this file, which is read for the session and survival checks.
  int pid = std::stoi(readText(folder / "fake-server.pid"));
  EXPECT_NE(::getsid(pid), ::getsid(0));  // a session of its own
  launcher->stop();                       // the launcher is killed outright
  launcher.reset();
  // A 300 ms pause gives a server tied to the launcher time to end before the check.
  std::this_thread::sleep_for(300ms);
  EXPECT_EQ(::kill(pid, 0), 0) << "the server ended with the launcher";
  EXPECT_TRUE(canConnect(port));

  // A new run knows nothing of it, and its port probe sees the port taken.
  launcher = std::make_unique<RunningLauncher>(options);
  Console again(*launcher);
  // The new launcher tracks no running servers. Starting the same server is refused because the
  // first copy still holds the port, and the message embeds that port twice.
  EXPECT_EQ(again.get("/api/state")["running"], Json::object());
  auto refused = again.post("server/start", base::json::writeCompact(Json{{"id", id}}));
  EXPECT_EQ(
      Console::parse(refused, 400),
      Json::object({{"error", "Port " + std::to_string(port) +
                                  " is occupied or denied (listen tcp :" + std::to_string(port) +
                                  ": bind: Address already in use). Choose a free port and "
                                  "stop any duplicate server process"}}));
  ::kill(pid, SIGKILL);
}

}  // namespace

// An unknown profile id and a forge profile are each refused with 400, and no server is created.
TEST(ServerHostingE2E, HostingAProfileRefusesWhatItCannotHost) {
  TempDir tmp;
  LauncherOptions options = launcherIn(tmp);
  RunningLauncher launcher(options);
  Console console(launcher);
  Json created = console.postOk("profile/create", {{"name", "Forge world"},
                                                   {"minecraft", "1.20.4"},
                                                   {"loader", "forge"},
                                                   {"ram", 4096},
                                                   {"fov", 80},
                                                   {"sensitivity", 50}});
  std::string forge = created["profile"]["id"];
  struct Case {
    std::string profileId, error;
  } cases[] = {
      {"nope", "Profile not found"},
      {forge, "Only vanilla and Fabric profiles can be hosted as a server"},
  };
  for (const auto& c : cases) {
    auto reply = console.post("server/from-profile",
                              base::json::writeCompact(Json{{"profileId", c.profileId}}));
    EXPECT_EQ(Console::parse(reply, 400), Json::object({{"error", c.error}})) << c.profileId;
  }
  EXPECT_EQ(console.get("/api/state")["state"]["servers"].size(), 0u);
}
