// The owner's start-request API and the Playit launch, through a running
// launcher, with visitors on the public listener it opens.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <optional>
#include <regex>
#include <thread>

#include "base/json.hpp"
#include "support/launcher_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

using namespace support;
using namespace std::chrono_literals;

namespace {

using Json = base::json::Json;
using Headers = std::vector<std::pair<std::string, std::string>>;

// Exercises the owner's request switch, queue and decisions, the agent launch, and the limits of
// the public listener, each through a launcher started on the workspace that workspace() builds.
// Launcher writes state.json, starts the process (optionally under a descriptor limit) and keeps
// the console token. call() adds that token to every non-GET request, error() expects a 400 JSON
// failure and returns its text, and status() reads GET /api/requests. kServerId and kGameplayPort
// are the one server's id and port; the tests reuse them for the visitor form and for the
// port-clash check.
constexpr const char* kServerId = "00000000000000aa";
// The enable test sends this same port to trigger the "must differ from gameplay ports" refusal.
constexpr int kGameplayPort = 25581;

// A launcher whose workspace is written before it starts.
struct Launcher {
  // The workspace is written before the process starts, so the launcher reads it on start-up.
  explicit Launcher(const Json& state, std::optional<int> descriptors = std::nullopt) {
    fs::create_directories(tmp.path() / "runtime");
    writeText(tmp.path() / "data" / "state.json", base::json::writeIndented(state));
    LauncherOptions o;
    o.dataDir = tmp.path() / "data";
    o.runtimeDir = tmp.path() / "runtime";
    std::optional<ResourceLimit> limit;
    // The limit is held only across the start, so the child process gets it while the test process
    // is freed again by reset() just after.
    if (descriptors) limit.emplace(RLIMIT_NOFILE, *descriptors);  // inherited by the launcher
    running = std::make_unique<RunningLauncher>(o);
    limit.reset();
    // The token can only be read once the launcher is listening.
    token = consoleToken(running->port());
  }

  HttpReply call(const std::string& method, const std::string& action,
                 const std::string& body = "") {
    Headers headers;
    // GETs are sent without the token, so every read in these tests also shows that reads need
    // none.
    if (method != "GET") headers.emplace_back("X-Vorn-Token", token);
    return request(running->port(), method, "/api/" + action, headers, body);
  }
  // The "error" text of a failure reply.
  std::string error(const std::string& action, const std::string& body) {
    auto r = call("POST", action, body);
    EXPECT_EQ(r.status, 400) << action << " " << body;
    EXPECT_EQ(r.header("Content-Type"), "application/json; charset=utf-8");
    auto j = base::json::parse(r.body);
    // A body that is not JSON, or lacks "error", yields a marker holding the raw body, so a failed
    // comparison shows what came back.
    return j && j->contains("error") ? (*j)["error"].get<std::string>()
                                     : "(no error: " + r.body + ")";
  }
  // An unparsable reply becomes a null Json, so later comparisons fail instead of throwing.
  Json status() { return base::json::parse(call("GET", "requests").body).value_or(Json()); }

  TempDir tmp;
  std::unique_ptr<RunningLauncher> running;
  std::string token;
};

// One server (EULA not accepted) and the Playit setting.
Json workspace(const std::string& playitExe) {
  // The name holds & and quotes to check HTML escaping on the visitor page. eula false makes
  // approval fail at the start check.
  Json server = {{"id", kServerId},
                 {"name", "Friends & \"Family\""},
                 {"kind", "vanilla"},
                 {"minecraft", "1.20.1"},
                 {"java", ""},
                 {"ram", 1024},
                 {"port", kGameplayPort},
                 {"jar", ""},
                 {"publicAddress", ""},
                 {"eula", false}};
  return {{"profiles", Json::array()},
          {"servers", Json::array({server})},
          {"settings", {{"launcherExe", ""}, {"playitExe", playitExe}, {"accent", ""}}}};
}

TEST(RequestsApiTest, OwnerSwitchQueueAndDecisions) {
  Launcher l(workspace(""));
  auto empty = l.call("GET", "requests");
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.header("Content-Type"), "application/json; charset=utf-8");
  // The switch is off by default: enabled false, no pending requests, port 0.
  EXPECT_EQ(empty.body, "{\"enabled\":false,\"pending\":[],\"port\":0}\n");

  // Below 1024, above 65535 and a missing port all get the same message; 25581 is the server's own
  // gameplay port.
  for (const auto& [body, message] : std::vector<std::pair<std::string, std::string>>{
           {R"({"port": 1023})", "Request port must be 1024–65535"},
           {R"({"port": 65536})", "Request port must be 1024–65535"},
           {R"({})", "Request port must be 1024–65535"},
           {R"({"port": 25581})", "Request port must differ from Minecraft server gameplay ports"},
       })
    EXPECT_EQ(l.error("requests/enable", body), message) << body;
  // An empty body and a non-numeric port are refused as well; only a non-empty message is
  // required.
  EXPECT_NE(l.error("requests/enable", ""), "");
  EXPECT_NE(l.error("requests/enable", "{\"port\": \"x\"}"), "");

  std::uint16_t port = freePort();
  // The upper-case "PORT" key is accepted, as "Id" is later, so body keys are matched regardless
  // of case.
  auto enabled = l.call("POST", "requests/enable", "{\"PORT\": " + std::to_string(port) + "}");
  EXPECT_EQ(enabled.status, 200);
  EXPECT_EQ(enabled.body, "{\"ok\":true}\n");
  // A second enable is refused even on a different free port.
  EXPECT_EQ(l.error("requests/enable", "{\"port\": " + std::to_string(freePort()) + "}"),
            "Request listener already enabled");
  EXPECT_EQ(l.status()["enabled"], true);
  EXPECT_EQ(l.status()["port"], port);

  // The public listener: none of the front door's guards, none of its routes.
  auto page = request(port, "GET", "/", {{"Host", "friends.example.org"}});
  EXPECT_EQ(page.status, 200);
  // Example of the escaping: & becomes &amp; and each double quote becomes &#34; inside the option
  // text.
  EXPECT_NE(
      page.body.find("<option value=\"00000000000000aa\">Friends &amp; &#34;Family&#34;</option>"),
      std::string::npos);
  EXPECT_FALSE(page.hasHeader("Referrer-Policy"));
  // The console's API routes are absent here: a plain-text 404.
  auto api = request(port, "GET", "/api/requests");
  EXPECT_EQ(api.status, 404);
  EXPECT_EQ(api.body, "404 page not found\n");
  // "%20Alex_2%20" decodes to " Alex_2 " and is queued trimmed as "Alex_2".
  auto sent = request(
      port, "POST", "/request",
      {{"Host", "friends.example.org"}, {"Content-Type", "application/x-www-form-urlencoded"}},
      std::string("server=") + kServerId + "&name=%20Alex_2%20");
  EXPECT_EQ(sent.status, 200);

  Json pending = l.status()["pending"];
  ASSERT_EQ(pending.size(), 1u);
  EXPECT_EQ(pending[0]["name"], "Alex_2");
  EXPECT_EQ(pending[0]["serverName"], "Friends & \"Family\"");
  std::string id = pending[0]["id"];

  // Approval goes through the server host and its checks; a failed start keeps the request.
  EXPECT_EQ(l.error("requests/resolve", R"({"id": ")" + id + R"(", "approve": true})"),
            "Accept the Minecraft EULA for this server before starting");
  EXPECT_EQ(l.status()["pending"].size(), 1u);
  EXPECT_EQ(l.error("requests/resolve", R"({"id": "nope", "approve": false})"),
            "Request not found");
  // A malformed JSON body still gets an error text.
  EXPECT_NE(l.error("requests/resolve", "{"), "");
  auto denied = l.call("POST", "requests/resolve", R"({"Id": ")" + id + R"(", "approve": false})");
  EXPECT_EQ(denied.body, "{\"ok\":true}\n");
  EXPECT_TRUE(l.status()["pending"].empty());

  // Only the three actions live under "requests/".
  EXPECT_EQ(l.error("requests", "{}"), "Unknown action \"requests\"");
  EXPECT_EQ(l.error("requests/", "{}"), "Unknown action \"requests/\"");
  EXPECT_EQ(l.error("requests/other", "{}"), "Unknown action \"requests/other\"");
  // Known actions refuse other methods with 405 and a plain-text body.
  for (const auto& [method, action] : std::vector<std::pair<std::string, std::string>>{
           {"PUT", "requests"}, {"DELETE", "requests/enable"}, {"GET", "requests/enable"}}) {
    auto r = l.call(method, action);
    EXPECT_EQ(r.status, 405) << method << " " << action;
    EXPECT_EQ(r.body, "Method not allowed\n");
  }

  // Disable ignores its body, then the status is back to the default and the visitor port no
  // longer accepts connections.
  auto disabled = l.call("POST", "requests/disable", "not read");
  EXPECT_EQ(disabled.body, "{\"ok\":true}\n");
  EXPECT_EQ(l.call("GET", "requests").body, "{\"enabled\":false,\"pending\":[],\"port\":0}\n");
  EXPECT_THROW(Connection c(port), std::exception);
}

TEST(RequestsApiTest, PlayitAgentLaunch) {
  {
    // A launcher with no agent path configured refuses before looking at the file system.
    Launcher unset(workspace(""));
    EXPECT_EQ(unset.error("remote/playit", ""), "Set the Playit agent EXE path in Settings");
  }
  TempDir place;
  fs::path agent = place / "playit";
  // The path is stored with spaces around it; the errors quote it without them, so it is trimmed
  // before use.
  Launcher l(workspace("  " + agent.string() + " "));
  // A missing file, then a folder at the same path, each get their own refusal before the real
  // script is written.
  EXPECT_EQ(l.error("remote/playit", ""), "stat " + agent.string() + ": No such file or directory");
  fs::create_directories(agent);
  EXPECT_EQ(l.error("remote/playit", ""), "Playit path is a folder");
  fs::remove(agent);
  fs::path marker = place / "started";
  // The script records its PID and then execs sleep, so the recorded PID stays that of the running
  // agent.
  writeScript(agent, "echo $$ > '" + marker.string() + "'\nexec sleep 30");
  auto r = l.call("POST", "remote/playit", "ignored");
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body, "{\"ok\":true}\n");
  int pid = 0;
  // Polls up to 500 times at 10 ms for the PID file; an empty read means the script has not
  // written it yet.
  for (int i = 0; i < 500 && pid == 0; ++i) {
    std::string text = readText(marker);
    if (!text.empty())
      pid = std::stoi(text);
    else
      std::this_thread::sleep_for(10ms);
  }
  ASSERT_GT(pid, 0) << "the agent started";
  // kill with signal 0 only tests that the process exists, here after the launcher has been
  // stopped.
  l.running->stop();
  EXPECT_EQ(::kill(pid, 0), 0) << "the agent outlives the launcher";
  ::kill(pid, SIGKILL);
}

}  // namespace

namespace {

// Hostile requests on either listener end only themselves: the launcher
// answers them and goes on serving.
TEST(RequestsApiTest, HostileRequestsEndOnlyThemselvesOnBothListeners) {
  Launcher l(workspace(""));
  std::uint16_t visitors = freePort();
  ASSERT_EQ(
      l.call("POST", "requests/enable", "{\"port\": " + std::to_string(visitors) + "}").status,
      200);
  // 70,000 bytes, used both as a query and as a header value.
  std::string longText(70'000, 'a');
  struct Case {
    std::string what;
    std::uint16_t port;
    std::string target;
    Headers headers;
    int status;
  } cases[] = {
      {"console: long query", l.running->port(), "/assets?" + longText, {}, 414},
      {"console: long header", l.running->port(), "/", {{"X-Big", longText}}, 431},
      {"console: control bytes in the path",
       l.running->port(),
       "/a/../%0d%0aSet-Cookie:%20x=1",
       {},
       400},
      {"visitors: long query", visitors, "/?" + longText, {}, 431},
      {"visitors: long header", visitors, "/", {{"X-Big", longText}}, 431},
  };
  for (const auto& c : cases) {
    auto r = request(c.port, "GET", c.target, c.headers);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_FALSE(r.hasHeader("Set-Cookie")) << c.what;
  }
  // A redirect escapes what it repeats of the path.
  auto moved = request(l.running->port(), "GET", "/a/../b%20c%22%3C");
  EXPECT_EQ(moved.status, 301);
  EXPECT_EQ(moved.header("Location"), "/b%20c%22%3C");

  // After every hostile request both listeners still serve.
  EXPECT_EQ(l.call("GET", "requests").status, 200);
  EXPECT_EQ(request(visitors, "GET", "/").status, 200);
}

// Visitors who open connections and send nothing cannot take the descriptors
// the console needs: the public listener keeps at most 64 and closes the
// oldest idle one for a newcomer.
TEST(RequestsApiTest, IdleVisitorsCannotStarveTheConsole) {
  // A limit of 256 open descriptors, which the 300 idle connections below would exceed.
  Launcher l(workspace(""), 256);
  std::uint16_t visitors = freePort();
  ASSERT_EQ(
      l.call("POST", "requests/enable", "{\"port\": " + std::to_string(visitors) + "}").status,
      200);
  std::vector<std::unique_ptr<Connection>> idle;
  for (int i = 0; i < 300; ++i) idle.push_back(std::make_unique<Connection>(visitors));

  // Starved, the console would answer only once the idle visitors' 5-second
  // header deadline had closed them.
  std::string body =
      R"({"name": "Saved while crowded", "minecraft": "1.21.11", "loader": "vanilla", "ram": 4096,)"
      R"( "fov": 80, "sensitivity": 50})";
  // A raw connection is used so the reply can be awaited with a deadline.
  Connection console(l.running->port());
  console.send("POST /api/profile/create HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Vorn-Token: " + l.token +
               "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // Two seconds is well under the idle visitors' 5-second header deadline, so an answer here means
  // the console was not starved.
  auto created = console.readReply(2s);
  ASSERT_TRUE(created) << "the console did not answer within 2 seconds";
  EXPECT_EQ(created->status, 200) << created->body;
  EXPECT_NE(l.call("GET", "state").body.find("Saved while crowded"), std::string::npos);

  // The newest visitors are the ones still connected, and a new one is served.
  EXPECT_TRUE(idle.back()->send("GET / HTTP/1.1\r\nHost: x\r\n\r\n"));
  auto reply = idle.back()->readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  bool closed = false;
  // The first idle connection must be closed by the server within 2 seconds.
  idle.front()->readAll(2s, &closed);
  EXPECT_TRUE(closed) << "the oldest idle visitor was kept";
}

}  // namespace
