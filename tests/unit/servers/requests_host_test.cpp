/*
 * Tests the listener that takes visitors' requests to start a stored game server, over real
 * loopback sockets. Each test opens a fresh store in a temporary folder, builds a ServerHost over
 * it, and builds a RequestsHost whose clock is a fixed start plus a second counter that only
 * later() moves, so spacing rules are checked without sleeping. Tests enable the listener on a
 * free port, drive it with helper or raw HTTP, and read the queue through status()["pending"];
 * resolve() hands approvals to the ServerHost. Servers a test starts are recorded in started_ so
 * TearDown stops them before the listener is released.
 */
#include "servers/requests_host.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <barrier>
#include <filesystem>
#include <fstream>
#include <thread>
#include <vector>

#include "base/random.hpp"
#include "servers/server_host.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace {

using support::freePort;

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::Connection;
using Reply = support::HttpReply;
using servers::RequestsHost;

// Only whether the Connection constructor throws matters here: any exception counts as nothing
// listening on the port.
bool listening(std::uint16_t port) {
  try {
    Connection c(port);
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

Reply get(std::uint16_t port, const std::string& target) {
  return support::request(port, "GET", target);
}

Reply post(std::uint16_t port, const std::string& target, const std::string& form) {
  return support::request(port, "POST", target,
                          {{"Content-Type", "application/x-www-form-urlencoded"}}, form);
}

// Raw bytes on a fresh connection and the one reply.
std::optional<Reply> roundTrip(std::uint16_t port, const std::string& bytes,
                               std::chrono::milliseconds limit = 5s) {
  Connection c(port);
  c.send(bytes);
  // The bytes decide whether the server keeps the connection open; only one reply is read, waiting
  // up to `limit`.
  return c.readReply(limit);
}

// Each test gets its own temporary folder, store, server host and listener, so queued requests and
// the fake clock never carry over between tests.
class RequestsHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto opened = store::Store::open(tmp_.path());
    // A store that cannot open stops the test here, printing the store's error text.
    ASSERT_TRUE(opened) << opened.error().text();
    store_ = std::move(*opened);
    serverHost_ = std::make_unique<servers::ServerHost>(*store_);
    // The listener's clock is start_ plus seconds_ whole seconds, e.g. after later(5) and later(3)
    // it reads start_ + 8 s; seconds_ is atomic because the test thread changes it while the
    // listener may read it.
    requests_ = std::make_unique<RequestsHost>(*store_, *serverHost_,
                                               [this] { return start_ + seconds_.load() * 1s; });
  }

  void TearDown() override {
    // Errors from stop are ignored, for example when a server has already stopped by itself.
    for (const auto& id : started_) (void)serverHost_->stop(id);
    // The listener was built from the store and the server host, so it is released first, while
    // both still exist.
    requests_.reset();
  }

  // A stored server record; a runnable one can really be started.
  std::string addServer(const std::string& name, std::int64_t port = 0, bool runnable = false) {
    store::GameServer s;
    s.id = base::uniqueID();
    s.name = name;
    s.kind = "vanilla";
    s.minecraft = "1.20.1";
    s.ram = 512;
    // A given port lets a test clash with the listener's port; zero picks a free one so ordinary
    // servers never clash.
    s.port = port ? port : freePort();
    s.jar = "server.jar";
    s.eula = true;
    // Only a runnable server gets the fake server JAR in its folder, so ServerHost::start can
    // really launch it.
    if (runnable) {
      fs::create_directories(store_->serverDir(s.id));
      fs::copy_file(FAKE_SERVER_JAR, store_->serverDir(s.id) / "server.jar");
    }
    // EXPECT rather than ASSERT because ASSERT can only be used in functions returning void, and
    // this one returns the ID.
    EXPECT_TRUE(store_->change([&](store::Model& m) -> base::Status {
      m.servers.push_back(s);
      return {};
    }));
    return s.id;
  }

  void deleteServer(const std::string& id) {
    ASSERT_TRUE(store_->change([&](store::Model& m) -> base::Status {
      std::erase_if(m.servers, [&](const store::GameServer& s) { return s.id == id; });
      return {};
    }));
  }

  std::uint16_t enableOnFreePort() {
    std::uint16_t port = freePort();
    // The port is returned even if enabling fails; the failure is recorded by the EXPECT and shows
    // up in the next request.
    auto s = requests_->enable(port);
    // error() is read only when the call failed.
    EXPECT_TRUE(s) << (s ? "" : s.error().text());
    return port;
  }

  Reply mustPost(std::uint16_t port, const std::string& body,
                 const std::string& path = "/request") {
    return post(port, path, body);
  }

  base::json::Json pending() { return requests_->status()["pending"]; }

  void later(int seconds) { seconds_ += seconds; }

  support::TempDir tmp_;
  std::unique_ptr<store::Store> store_;
  std::unique_ptr<servers::ServerHost> serverHost_;
  std::unique_ptr<RequestsHost> requests_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::atomic<int> seconds_{0};
  std::vector<std::string> started_;
};

// Plain-text replies end with one newline and carry nosniff; the message is printed when the
// status differs, so a failing case names itself.
void expectText(const Reply& r, int status, const std::string& message) {
  EXPECT_EQ(r.status, status) << message;
  EXPECT_EQ(r.body, message + "\n");
  EXPECT_EQ(r.header("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(r.header("x-content-type-options"), "nosniff");
}

// ---- the owner's switch ----

TEST_F(RequestsHostTest, EnableChecksThePortFirst) {
  // The stored gameplay port 25570 gives the last case its conflict.
  addServer("Stopped world", 25570);
  struct Case {
    std::int64_t port;
    std::string error;
  } cases[] = {
      {1023, "Request port must be 1024–65535"},
      {65536, "Request port must be 1024–65535"},
      {-1, "Request port must be 1024–65535"},
      {25570, "Request port must differ from Minecraft server gameplay ports"},
  };
  for (const auto& c : cases) {
    // Each bad port is refused with the exact text, before any socket is opened.
    auto s = requests_->enable(c.port);
    ASSERT_FALSE(s) << c.port;
    EXPECT_EQ(s.error().text(), c.error);
  }
  // The ends of the range pass the range test (whatever the port's fate after).
  for (std::int64_t port : {1024, 65535}) {
    auto s = requests_->enable(port);
    if (!s) {
      EXPECT_EQ(s.error().text().find("Request port must"), std::string::npos);
    }
    // Disabling after every attempt, failed or not, keeps the next enable from being refused as
    // already enabled.
    requests_->disable();
  }
  // Nothing is left enabled and the port reads 0, while the queue is still reported as an empty
  // array.
  auto status = requests_->status();
  EXPECT_EQ(status["enabled"], false);
  EXPECT_EQ(status["port"], 0);
  EXPECT_TRUE(status["pending"].is_array());
  EXPECT_TRUE(status["pending"].empty());
}

TEST_F(RequestsHostTest, EnableTwiceDisableAndEnableAgainKeepsTheQueue) {
  std::string id = addServer("World");
  std::uint16_t port = enableOnFreePort();
  EXPECT_EQ(requests_->status()["enabled"], true);
  EXPECT_EQ(requests_->status()["port"], port);
  // A second enable is refused even for a different port while the first listener is open.
  auto again = requests_->enable(freePort());
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), "Request listener already enabled");

  // This accepted request is the one the queue must still hold after the listener is closed and
  // opened again.
  EXPECT_EQ(mustPost(port, "server=" + id + "&name=Steve").status, 200);
  requests_->disable();
  EXPECT_EQ(requests_->status()["enabled"], false);
  EXPECT_EQ(requests_->status()["port"], 0);
  EXPECT_FALSE(listening(port)) << "the closed listener takes no connections";

  ASSERT_TRUE(requests_->enable(port)) << "the same port opens again";
  // Disabling closes only the socket; the queue survives it.
  EXPECT_EQ(pending().size(), 1u);
  EXPECT_EQ(get(port, "/").status, 200);
}

TEST_F(RequestsHostTest, EnableOnABusyPortNamesThePortAndTheCause) {
  std::uint16_t port = freePort();
  // A second listener on the same store and host holds the port first.
  RequestsHost other(*store_, *serverHost_);
  ASSERT_TRUE(other.enable(port));
  auto s = requests_->enable(port);
  ASSERT_FALSE(s);
  // The message names the port, the loopback address it tried and the system's reason.
  EXPECT_EQ(s.error().text(), "Could not open request port " + std::to_string(port) +
                                  ": listen tcp 127.0.0.1:" + std::to_string(port) +
                                  ": Address already in use");
  EXPECT_EQ(requests_->status()["enabled"], false);
}

TEST_F(RequestsHostTest, ConcurrentEnablesOpenOneListener) {
  constexpr int kCallers = 12;
  std::vector<std::uint16_t> ports;
  // Twelve distinct ports, so a caller can only lose by finding the listener already enabled,
  // never by a busy port.
  while (ports.size() < kCallers)
    if (auto p = freePort(); std::find(ports.begin(), ports.end(), p) == ports.end())
      ports.push_back(p);
  // The barrier releases all twelve callers together, so their enable calls really overlap.
  std::barrier sync(kCallers);
  std::atomic<int> opened{0}, refused{0};
  std::vector<std::jthread> callers;
  for (int i = 0; i < kCallers; ++i)
    callers.emplace_back([&, i] {
      sync.arrive_and_wait();
      auto s = requests_->enable(ports[i]);
      if (s)
        ++opened;
      else if (s.error().text() == "Request listener already enabled")
        ++refused;
      else
        ADD_FAILURE() << s.error().text();
    });
  // Clearing the vector joins every jthread, so the counts are final.
  callers.clear();
  EXPECT_EQ(opened, 1);
  EXPECT_EQ(refused, kCallers - 1);
  int open = 0;
  // Exactly one of the twelve ports accepts connections afterwards.
  for (auto port : ports) open += listening(port);
  EXPECT_EQ(open, 1);
}

TEST_F(RequestsHostTest, DisableLetsOpenConnectionsFinish) {
  std::uint16_t port = enableOnFreePort();
  Connection c(port);
  // One whole exchange first, so the connection has surely been taken in.
  ASSERT_TRUE(c.send("GET /other HTTP/1.1\r\nHost: x\r\n\r\n"));
  // No Connection: close, so the connection stays open; value_or turns a missing reply into status
  // 0.
  ASSERT_EQ(c.readReply().value_or(Reply{}).status, 404);
  // Request line and Host only, without the blank line, so the server is mid-request when disable
  // runs.
  ASSERT_TRUE(c.send("GET / HTTP/1.1\r\nHost: x\r\n"));
  requests_->disable();
  // The rest of the request arrives after disable and is still answered with 200 on the old
  // connection.
  ASSERT_TRUE(c.send("Connection: close\r\n\r\n"));
  auto reply = c.readReply();
  ASSERT_TRUE(reply);
  EXPECT_EQ(reply->status, 200);
  // New connections, though, are refused.
  EXPECT_FALSE(listening(port));
}

// ---- the public page ----

TEST_F(RequestsHostTest, PageListsEveryServerEscaped) {
  std::string plain = addServer("Survival");
  std::string tricky = addServer(R"(<b>"Tom" & Jerry's</b>)");
  std::uint16_t port = enableOnFreePort();
  std::optional<Reply> page = get(port, "/");
  EXPECT_EQ(page->status, 200);
  EXPECT_EQ(page->header("content-type"), "text/html; charset=utf-8");
  EXPECT_EQ(page->header("x-frame-options"), "DENY");
  EXPECT_EQ(page->header("cache-control"), "no-store");
  EXPECT_EQ(page->header("content-security-policy"),
            "default-src 'none'; style-src 'unsafe-inline'; form-action 'self'; base-uri 'none'");
  const std::string& html = page->body;
  // Each option carries the server ID as its value and the name as its text, in stored order.
  auto first = html.find("<option value=\"" + plain + "\">Survival</option>");
  auto second = html.find("<option value=\"" + tricky +
                          "\">&lt;b&gt;&#34;Tom&#34; &amp; Jerry&#39;s&lt;/b&gt;</option>");
  ASSERT_NE(first, std::string::npos);
  ASSERT_NE(second, std::string::npos);
  EXPECT_LT(first, second) << "stored order";
  // The raw tag from the name appears nowhere in the page.
  EXPECT_EQ(html.find("<b>"), std::string::npos);
  for (const char* text :
       {"<title>Tarvelo Start Request</title>", "Request a server start",
        "The server owner must approve your request. The Minecraft server does not start "
        "automatically.",
        R"(<form method="POST" action="/request">)", ">Server</label>", R"(name="server")",
        ">Your player name</label>", R"(name="name")", R"(maxlength="32")",
        R"(placeholder="Minecraft username")", " required", "Send owner a request", "#0b0f20",
        "#1b2040", "#ab95f6"})
    EXPECT_NE(html.find(text), std::string::npos) << text;
}

TEST_F(RequestsHostTest, OtherPagesAndMethods) {
  std::uint16_t port = enableOnFreePort();
  expectText(get(port, "/other"), 404, "404 page not found");
  expectText(get(port, "/api/state"), 404, "404 page not found");
  expectText(post(port, "/", "x=1"), 404, "404 page not found");
  expectText(get(port, "/request"), 405, "Method not allowed");
  // The percent-encoded path gets the same 405 as /request, so paths are matched after decoding.
  expectText(get(port, "/%72equest"), 405, "Method not allowed");
  // A trailing slash does not match the form's path.
  expectText(get(port, "/request/"), 404, "404 page not found");
  // HEAD is not routed like GET; only the status is checked since a HEAD reply has no body.
  EXPECT_EQ(support::request(port, "HEAD", "/").status, 404);
  expectText(support::request(port, "PUT", "/request"), 405, "Method not allowed");
}

// ---- visitor requests ----

TEST_F(RequestsHostTest, RefusedRequestsAreNotQueued) {
  std::string id = addServer("World");
  std::uint16_t port = enableOnFreePort();
  // Appended as a field, this pad pushes the body past 4096 bytes, the largest body accepted
  // below.
  std::string pad(4096, 'a');
  // Plus signs decode to spaces and names are trimmed, so "+++" becomes an empty name and gets the
  // length error; a missing name does too, and characters are checked only after the length.
  struct Case {
    std::string body;
    int status;
    std::string message;
  } cases[] = {
      {"server=" + id + "&name=a", 400, "Name must be 2–32 characters"},
      {"server=" + id + "&name=" + std::string(33, 'b'), 400, "Name must be 2–32 characters"},
      {"server=" + id + "&name=+++", 400, "Name must be 2–32 characters"},
      {"server=" + id, 400, "Name must be 2–32 characters"},
      {"server=" + id + "&name=bad+name", 400,
       "Username may only use letters, digits or underscores"},
      {"server=" + id + "&name=bad-name", 400,
       "Username may only use letters, digits or underscores"},
      {"server=" + id + "&name=J%C3%BCrgen", 400,
       "Username may only use letters, digits or underscores"},
      {"server=nope&name=Steve", 404, "Server not found"},
      {"server=+" + id + "&name=Steve", 404, "Server not found"},  // the ID is not trimmed
      {"server=" + id + "&name=St%zzeve", 400, "Invalid request"},
      {"server=" + id + "&name=Steve&pad=" + pad, 400, "Invalid request"},
  };
  // Every case is refused with its status and text, and none of them reaches the queue.
  for (const auto& c : cases) expectText(mustPost(port, c.body), c.status, c.message);
  // Fields in the query string count too; the body wins over the query.
  expectText(mustPost(port, "name=x", "/request?server=" + id + "&name=Steve"), 400,
             "Name must be 2–32 characters");
  // Neither the refused form posts nor the query-string case added anything.
  EXPECT_TRUE(pending().empty());
}

// The same request shows three rules at once: a body of exactly 4096 bytes is accepted, the name
// is trimmed, and the reply is the confirmation page.
TEST_F(RequestsHostTest, AcceptedRequestIsQueuedWithTrimmedName) {
  std::string id = addServer("World One");
  std::uint16_t port = enableOnFreePort();
  // A body of exactly the limit is read.
  std::string body = "server=" + id + "&name=++Steve_42++&pad=";
  // Pads from the prefix's length so the whole body is exactly 4096 bytes.
  body += std::string(4096 - body.size(), 'p');
  ASSERT_EQ(body.size(), 4096u);
  Reply r = mustPost(port, body);
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.header("content-type"), "text/html; charset=utf-8");
  // The confirmation has a narrower policy than the form and carries neither frame nor cache
  // headers.
  EXPECT_EQ(r.header("content-security-policy"), "default-src 'none'; style-src 'unsafe-inline'");
  EXPECT_EQ(r.header("x-frame-options"), "");
  EXPECT_EQ(r.header("cache-control"), "");
  EXPECT_NE(r.body.find("Request sent</h1>"), std::string::npos);
  EXPECT_NE(r.body.find("Ask the Tarvelo server owner to approve it, then reconnect to Minecraft "
                        "after the server starts."),
            std::string::npos);

  auto queue = pending();
  ASSERT_EQ(queue.size(), 1u);
  const auto& q = queue[0];
  // Request IDs are 16 characters long.
  EXPECT_EQ(q["id"].get<std::string>().size(), 16u);
  EXPECT_EQ(q["serverId"], id);
  EXPECT_EQ(q["serverName"], "World One");
  // The plus signs decode to spaces and are trimmed off, leaving the name itself.
  EXPECT_EQ(q["name"], "Steve_42");
  // RFC 3339 with a zone: "2026-12-15T04:20:00.123Z" or "...+01:00".
  std::string created = q["created"];
  // Checks the date's shape only, since the time and zone depend on the machine.
  EXPECT_EQ(created[4], '-');
  EXPECT_EQ(created[10], 'T');
  EXPECT_TRUE(created.ends_with("Z") || created[created.size() - 3] == ':') << created;
  std::vector<std::string> keys;
  for (auto it = q.begin(); it != q.end(); ++it) keys.push_back(it.key());
  // The test requires exactly these fields, in this order.
  EXPECT_EQ(keys, (std::vector<std::string>{"id", "serverId", "serverName", "name", "created"}));

  // A later rename leaves the request's server name as it was.
  ASSERT_TRUE(store_->change([&](store::Model& m) -> base::Status {
    // Renaming after queueing shows the request keeps its own copy of the server name.
    m.servers[0].name = "Renamed";
    return {};
  }));
  EXPECT_EQ(pending()[0]["serverName"], "World One");
}

TEST_F(RequestsHostTest, SpacingHoldsForEveryVisitorAndRefusalsDoNotMoveIt) {
  std::string a = addServer("A"), b = addServer("B");
  std::uint16_t port = enableOnFreePort();
  // The first request starts the spacing; it applies to every visitor, whatever server or name.
  EXPECT_EQ(mustPost(port, "server=" + a + "&name=Alex").status, 200);
  later(5);
  // Five seconds later a different server and name are still refused.
  expectText(mustPost(port, "server=" + b + "&name=Notch"), 429, "Please try again shortly");
  later(3);  // 8 seconds after the accepted one, 3 after the refused one
  // Eight seconds after the accepted one passes, though only three have gone by since the refusal,
  // so refusals do not restart the spacing.
  EXPECT_EQ(mustPost(port, "server=" + a + "&name=Alex").status, 200) << "duplicates are allowed";
  EXPECT_EQ(pending().size(), 2u);
}

TEST_F(RequestsHostTest, QueueHoldsThirty) {
  std::string id = addServer("World");
  std::uint16_t port = enableOnFreePort();
  // Eight seconds between posts keeps spacing from refusing any of the thirty.
  for (int i = 0; i < 30; ++i) {
    ASSERT_EQ(mustPost(port, "server=" + id + "&name=player" + std::to_string(i)).status, 200);
    later(8);
  }
  // The thirty-first is refused because the queue is full, not because of spacing.
  expectText(mustPost(port, "server=" + id + "&name=late"), 429, "Request queue full");
  auto queue = pending();
  ASSERT_EQ(queue.size(), 30u);
  // The queue keeps posting order, oldest first.
  EXPECT_EQ(queue[0]["name"], "player0");
  EXPECT_EQ(queue[29]["name"], "player29");
}

TEST_F(RequestsHostTest, RunningServerIsNotQueued) {
  std::string id = addServer("Live", 0, true);
  // Recorded in started_ so TearDown stops it.
  ASSERT_TRUE(serverHost_->start(id));
  started_.push_back(id);
  std::uint16_t port = enableOnFreePort();
  // A request for a server already running is refused with 409 and never queued.
  expectText(mustPost(port, "server=" + id + "&name=Steve"), 409,
             "This server is already running. You can join now.");
  EXPECT_TRUE(pending().empty());
}

// ---- the owner's decision ----

TEST_F(RequestsHostTest, ResolveApprovesThroughTheServerHost) {
  // Only the first server is runnable; the second exists just to be deleted before approval.
  std::string id = addServer("World", 0, true);
  std::string gone = addServer("Gone");
  std::uint16_t port = enableOnFreePort();
  // Eight fake seconds between posts keep spacing from refusing any of the three.
  for (const auto& [server, player] : {std::pair{id, "first"}, {id, "second"}, {gone, "third"}}) {
    ASSERT_EQ(mustPost(port, "server=" + server + "&name=" + player).status, 200);
    later(8);
  }
  auto queue = pending();
  // Queue order matches posting order, so the three IDs map to first, second and third.
  std::string first = queue[0]["id"], second = queue[1]["id"], third = queue[2]["id"];

  auto missing = requests_->resolve("0000000000000000", true);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().text(), "Request not found");

  // Deleting the server after its request was queued makes the approval fail.
  deleteServer(gone);
  auto deleted = requests_->resolve(third, true);
  ASSERT_FALSE(deleted);
  EXPECT_EQ(deleted.error().text(), "Server not found");
  // A failed approval leaves the request in the queue.
  EXPECT_EQ(pending().size(), 3u) << "a failed approval stays queued";

  // Approval starts the server through the ServerHost; recording it lets TearDown stop it.
  ASSERT_TRUE(requests_->resolve(first, true));
  started_.push_back(id);
  EXPECT_TRUE(serverHost_->isRunning(id));
  // The second request for the now running server is refused as a duplicate launch.
  auto duplicate = requests_->resolve(second, true);
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error().text(), "This server is already running — duplicate launch blocked");
  queue = pending();
  ASSERT_EQ(queue.size(), 2u);
  // The approved request left the queue; the refused one stays, order kept.
  EXPECT_EQ(queue[0]["id"], second) << "order kept";
  EXPECT_EQ(queue[1]["id"], third);

  // Denial only removes the request, so a deleted server does not matter.
  ASSERT_TRUE(requests_->resolve(third, false)) << "denial needs no server";
  ASSERT_TRUE(requests_->resolve(second, false));
  EXPECT_TRUE(pending().empty());
  // A request already resolved can no longer be found.
  EXPECT_FALSE(requests_->resolve(second, false));
}

// ---- abuse ----

TEST_F(RequestsHostTest, SlowClientsDoNotStarveVisitorsAndCloseAtTheHeaderDeadline) {
  addServer("World");
  std::uint16_t port = enableOnFreePort();
  // Two hundred slow connections must not keep three ordinary visitors from their page.
  constexpr int kSlow = 200;
  const std::string request = "GET / HTTP/1.1\r\nHost: example.test\r\nUser-Agent: slow\r\n\r\n";
  std::vector<std::unique_ptr<Connection>> slow;
  auto opened = std::chrono::steady_clock::now();
  // All slow connections are opened before any byte is sent, so their header deadlines start
  // together.
  for (int i = 0; i < kSlow; ++i) slow.push_back(std::make_unique<Connection>(port));
  // One byte per second on every slow connection.
  std::jthread dribble([&](std::stop_token stop) {
    // The request is 56 bytes, so at one byte a second it would take close to a minute, far past
    // the 5-second header deadline.
    for (std::size_t i = 0; i < request.size() && !stop.stop_requested(); ++i) {
      for (auto& c : slow) c->send(request.substr(i, 1));
      // Sleeps in 100 ms steps so a stop request is noticed quickly rather than after a full
      // second.
      for (int t = 0; t < 10 && !stop.stop_requested(); ++t) std::this_thread::sleep_for(100ms);
    }
  });

  // Three visits a second apart, each allowed only one second, all while the slow connections are
  // open.
  for (int visit = 0; visit < 3; ++visit) {
    auto reply =
        roundTrip(port, "GET / HTTP/1.1\r\nHost: example.test\r\nConnection: close\r\n\r\n", 1s);
    ASSERT_TRUE(reply) << "the visitor's page arrives within a second, visit " << visit;
    EXPECT_EQ(reply->status, 200);
    EXPECT_NE(reply->body.find("Tarvelo Start Request"), std::string::npos);
    std::this_thread::sleep_for(1s);
  }

  // Every slow connection is closed by its 5-second header deadline (with
  // room for a busy machine), and none of them got a page.
  auto deadline = opened + 5s + 3s;
  int closed = 0;
  for (auto& c : slow) {
    // Each slow connection gets whatever time is left of the shared deadline.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    bool gone = false;
    // At least 1 ms so connections checked after the deadline still get one read; a closed
    // connection with no bytes counts as gone.
    EXPECT_EQ(c->readAll(std::max(left, 1ms), &gone), "");
    closed += gone;
  }
  // The dribble is stopped only after every slow connection was checked.
  dribble.request_stop();
  dribble.join();
  EXPECT_EQ(closed, kSlow);
}

TEST_F(RequestsHostTest, OversizedHeadersAreRefusedBeforeTheyEnd) {
  std::uint16_t port = enableOnFreePort();
  {
    // Scoped so this connection is gone before the size check below.
    Connection c(port);
    // Header lines that never end: the refusal can only come from the limit.
    ASSERT_TRUE(
        c.send("GET / HTTP/1.1\r\nHost: example.test\r\nX-Pad: " + std::string(20000, 'a')));
    // The 431 arrives even though the headers never end.
    auto reply = c.readReply(3s);
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->status, 431);
    // The connection is gone: more header bytes are not read.
    timeval tv{2, 0};
    ::setsockopt(c.fd(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    bool refused = false;
    // Sends up to 64 pieces of 1 MiB; with the 2-second send timeout a send fails once the server
    // no longer takes the bytes.
    for (int i = 0; i < 64 && !refused; ++i) refused = !c.send(std::string(1 << 20, 'a'));
    EXPECT_TRUE(refused);
  }
  // Just under the limit is fine.
  std::string fits = "GET / HTTP/1.1\r\nHost: x\r\nConnection: close\r\nX-Pad: ";
  // Pads the head to exactly 16000 bytes before the closing blank line.
  fits += std::string(16000 - fits.size(), 'b') + "\r\n\r\n";
  // value_or makes a missing reply read as status 0.
  EXPECT_EQ(roundTrip(port, fits).value_or(Reply{}).status, 200);
}

TEST_F(RequestsHostTest, OversizedBodiesAreRefusedWithoutBeingRead) {
  addServer("World");
  std::uint16_t port = enableOnFreePort();
  const std::string head =
      "POST /request HTTP/1.1\r\nHost: x\r\nContent-Type: application/x-www-form-urlencoded\r\n";
  // A declared length over the limit: refused before any body byte is sent.
  auto declared = roundTrip(port, head + "Content-Length: 100000000\r\n\r\n", 3s);
  // The large declared length is refused from the headers alone.
  ASSERT_TRUE(declared);
  expectText(*declared, 400, "Invalid request");

  // A chunked body that never ends: refused once it passes the limit.
  Connection c(port);
  // One 5000-byte chunk, past the 4096-byte body limit, and no final chunk ever follows.
  ASSERT_TRUE(c.send(head + "Transfer-Encoding: chunked\r\n\r\n1388\r\n" + std::string(5000, 'x') +
                     "\r\n"));
  auto chunked = c.readReply(3s);
  ASSERT_TRUE(chunked);
  expectText(*chunked, 400, "Invalid request");
  // Neither refused body queued anything.
  EXPECT_TRUE(pending().empty());
}

}  // namespace
