// The HTTP server driven with raw bytes over loopback.
#include "http/server.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <atomic>
#include <future>
#include <thread>

#include "support/raw_http.hpp"

namespace {

using namespace std::chrono_literals;
using support::Connection;

class ServerTest : public ::testing::Test {
 protected:
  // Fills in only what the caller left unset. The default admit sets the body limit from limit and
  // refuses /refuse with 403 before any body is read. The default handler counts calls and echoes
  // method, target and body size, or "too large" when the body went over. Port 0 lets the system
  // pick; listen() returns the bound port.
  void startServer(http::ServerOptions o) {
    if (!o.admit)
      o.admit = [this](const http::Request& head) {
        http::Admission a;
        a.bodyLimit = limit;
        if (head.path == "/refuse") a.refusal = http::textResponse(403, "no");
        return a;
      };
    if (!o.handle)
      o.handle = [this](http::Request& req) {
        ++handled;
        http::Response r;
        r.body = req.bodyTooLarge
                     ? "too large"
                     : req.method + " " + req.target + " " + std::to_string(req.body.size());
        return r;
      };
    server = std::make_unique<http::Server>(std::move(o));
    auto p = server->listen("127.0.0.1", 0);
    ASSERT_TRUE(p.has_value());
    port = *p;
    server->start();
  }

  std::unique_ptr<http::Server> server;
  std::uint16_t port = 0;
  std::uint64_t limit = 16;
  // Atomic because handlers run on server threads while the test reads the count.
  std::atomic<int> handled{0};
};

TEST_F(ServerTest, BodyLimitIsExactForLengthAndChunkedBodies) {
  startServer({});
  struct Case {
    std::string name, request, body;
  };
  std::string host = "Host: x\r\n";
  // With limit 16, a body of exactly 16 bytes is accepted and 17 is over. For chunked bodies the
  // decoded sizes are summed (8+8=16 passes, 8+9=17 does not), so chunk framing does not count.
  for (const auto& c : std::vector<Case>{
           {"at limit",
            "POST /p HTTP/1.1\r\n" + host + "Content-Length: 16\r\n\r\n" + std::string(16, 'a'),
            "POST /p 16"},
           {"one over",
            "POST /p HTTP/1.1\r\n" + host + "Content-Length: 17\r\n\r\n" + std::string(17, 'a'),
            "too large"},
           {"chunked at limit",
            "POST /p HTTP/1.1\r\n" + host +
                "Transfer-Encoding: chunked\r\n\r\n8\r\naaaaaaaa\r\n8\r\naaaaaaaa\r\n0\r\n\r\n",
            "POST /p 16"},
           {"chunked over",
            "POST /p HTTP/1.1\r\n" + host +
                "Transfer-Encoding: chunked\r\n\r\n8\r\naaaaaaaa\r\n9\r\naaaaaaaaa\r\n0\r\n\r\n",
            "too large"},
       }) {
    Connection conn(port);
    conn.send(c.request);
    auto reply = conn.readReply();
    ASSERT_TRUE(reply.has_value()) << c.name;
    EXPECT_EQ(reply->body, c.body) << c.name;
  }
}

TEST_F(ServerTest, OversizedBodyIsNotReadWhole) {
  startServer({});
  Connection conn(port);
  // Declares 100 MB but sends 3 bytes; the handler still answers "too large" at once, and the
  // connection is then closed instead of waiting for the rest.
  conn.send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 100000000\r\n\r\nabc");
  auto reply = conn.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "too large");
  bool closed = false;
  conn.readAll(2s, &closed);
  EXPECT_TRUE(closed);
}

TEST_F(ServerTest, RefusalComesBeforeTheBody) {
  startServer({});
  Connection conn(port);
  conn.send("POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n");
  auto reply = conn.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 403);
  EXPECT_EQ(reply->body, "no\n");
  // A refusal from admit means the handler is never called.
  EXPECT_EQ(handled, 0);
}

TEST_F(ServerTest, KeepAliveAndHead) {
  startServer({});
  Connection conn(port);
  // Two pipelined requests on one connection are answered in order; the echoed target keeps its
  // query string.
  conn.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\nGET /b?q=1 HTTP/1.1\r\nHost: x\r\n\r\n");
  auto a = conn.readReply();
  auto b = conn.readReply();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->body, "GET /a 0");
  EXPECT_EQ(b->body, "GET /b?q=1 0");
  conn.send("HEAD /c HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
  bool closed = false;
  std::string raw = conn.readAll(2s, &closed);
  EXPECT_TRUE(closed);
  // The HEAD reply advertises 9, the length of "HEAD /c 0", yet sends no body bytes.
  EXPECT_THAT(raw, ::testing::HasSubstr("Content-Length: 9\r\n"));
  EXPECT_TRUE(raw.ends_with("\r\n\r\n"));  // no body
}

TEST_F(ServerTest, ExpectContinueGetsAnInterimReply) {
  startServer({});
  Connection conn(port);
  conn.send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 3\r\nExpect: 100-continue\r\n\r\n");
  std::string interim = conn.readAll(300ms);
  // The 100 Continue line arrives before the client has sent any of the body.
  EXPECT_EQ(interim, "HTTP/1.1 100 Continue\r\n\r\n");
  conn.send("abc");
  auto reply = conn.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->body, "POST /p 3");
}

// A refused request's unread body is drained, not reset: the client can go on
// sending until it has read the reply and closed its side.
TEST_F(ServerTest, ARefusedBodyIsDrainedBeforeTheConnectionCloses) {
  startServer({});
  Connection conn(port);
  // 64 KiB of body, a small part of the 5,000,000 declared.
  std::string part(64 << 10, 'b');
  conn.send("POST /refuse HTTP/1.1\r\nHost: x\r\nContent-Length: 5000000\r\n\r\n" + part);
  auto reply = conn.readReply();
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->status, 403);
  std::this_thread::sleep_for(100ms);
  // Succeeding 100 ms later shows the server is still reading and discarding the body, not
  // resetting.
  EXPECT_TRUE(conn.send(part)) << "the connection was reset";
  conn.finishSending();
  bool closed = false;
  conn.readAll(3s, &closed);
  EXPECT_TRUE(closed);
}

// What a handler throws, or a reply Beast cannot hold, ends that request
// with a 500; the server goes on.
TEST_F(ServerTest, HandlerFailuresEndOnlyTheirRequest) {
  http::ServerOptions o;
  o.handle = [](http::Request& req) {
    if (req.path == "/throw") throw 42;
    http::Response r;
    // A 70,000-byte header value, which the reply cannot carry.
    if (req.path == "/huge-header") r.headers.set("X-Huge", std::string(70'000, 'h'));
    r.body = "fine";
    return r;
  };
  startServer(std::move(o));
  for (std::string path : {"/throw", "/huge-header"}) {
    auto r = support::request(port, "GET", path);
    EXPECT_EQ(r.status, 500) << path;
    // The 500 does not carry the headers of the response that failed.
    EXPECT_FALSE(r.hasHeader("X-Huge"));
  }
  EXPECT_EQ(support::request(port, "GET", "/ok").body, "fine");
}

// A client that never reads its reply does not hold the connection for ever.
TEST_F(ServerTest, ARepliesWriteHasADeadline) {
  http::ServerOptions o;
  o.writeTimeout = 300ms;
  o.handle = [](http::Request&) {
    http::Response r;
    // 64 MiB is far more than the socket buffers hold, so the write blocks while the client does
    // not read, until writeTimeout closes the connection.
    r.body.assign(64 << 20, 'x');
    return r;
  };
  startServer(std::move(o));
  Connection conn(port);
  conn.send("GET / HTTP/1.1\r\nHost: x\r\n\r\n");
  std::this_thread::sleep_for(1500ms);
  bool closed = false;
  std::string got = conn.readAll(5s, &closed);
  EXPECT_TRUE(closed);
  // Fewer bytes than the body arrived, so the write was cut off rather than finished.
  EXPECT_LT(got.size(), std::size_t(64 << 20));
}

// Header fields and targets past what Beast can hold are answered, not thrown.
TEST_F(ServerTest, OverlongFieldsAndTargetsAreRefused) {
  startServer({});
  struct Case {
    std::string request;
    int status;
  } cases[] = {
      {"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70'000, 'a') + "\r\n\r\n", 431},
      {"GET /?" + std::string(70'000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n", 414},
  };
  for (const auto& c : cases) {
    Connection conn(port);
    conn.send(c.request);
    auto reply = conn.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, c.status);
  }
  EXPECT_EQ(support::request(port, "GET", "/after").body, "GET /after 0");
  // Only /after reached the handler.
  EXPECT_EQ(handled, 1);
}

TEST_F(ServerTest, HeaderLimitAndMalformedRequests) {
  http::ServerOptions o;
  // headerLimit lowers the bar, so a 2000-byte field now gets 431.
  o.headerLimit = 1024;
  startServer(std::move(o));
  {
    Connection conn(port);
    conn.send("GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(2000, 'a') + "\r\n\r\n");
    auto reply = conn.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 431);
  }
  {
    Connection conn(port);
    conn.send("NOT HTTP AT ALL\r\n\r\n");
    auto reply = conn.readReply();
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(reply->status, 400);
  }
  EXPECT_EQ(handled, 0);
}

TEST_F(ServerTest, SlowClientsAreCutOffByTheirDeadlines) {
  http::ServerOptions o;
  o.headerTimeout = 300ms;
  o.idleTimeout = 400ms;
  startServer(std::move(o));

  Connection slow(port);
  // headerTimeout closes this connection, while the fast request on another connection is served
  // meanwhile.
  slow.send("GET / HTTP/1.1\r\nHo");  // never finishes its headers
  // Meanwhile others are served at once.
  auto reply = support::request(port, "GET", "/fast");
  EXPECT_EQ(reply.body, "GET /fast 0");
  bool closed = false;
  slow.readAll(3s, &closed);
  EXPECT_TRUE(closed);

  Connection idle(port);
  idle.send("GET /x HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(idle.readReply().has_value());
  closed = false;
  idle.readAll(3s, &closed);  // keep-alive ends after the idle time
  EXPECT_TRUE(closed);
}

TEST_F(ServerTest, WholeRequestDeadline) {
  http::ServerOptions o;
  o.requestTimeout = 400ms;
  startServer(std::move(o));
  Connection conn(port);
  // Only 2 of the 10 declared bytes ever arrive, so requestTimeout closes the connection before
  // the handler runs.
  conn.send("POST /p HTTP/1.1\r\nHost: x\r\nContent-Length: 10\r\n\r\nab");
  bool closed = false;
  conn.readAll(3s, &closed);
  EXPECT_TRUE(closed);
  EXPECT_EQ(handled, 0);
}

TEST_F(ServerTest, SlowHandlersDoNotBlockOthers) {
  // The first handler waits until a second request has been answered; were
  // handlers run one at a time, it would wait in vain.
  std::promise<void> quickDone;
  auto quickSeen = quickDone.get_future().share();
  http::ServerOptions o;
  o.handle = [quickSeen](http::Request& req) {
    if (req.path == "/slow")
      return http::textResponse(
          200, quickSeen.wait_for(5s) == std::future_status::ready ? "saw quick" : "blocked");
    return http::textResponse(200, req.path);
  };
  startServer(std::move(o));
  std::string slowBody;
  std::thread slow([&] { slowBody = support::request(port, "GET", "/slow").body; });
  std::this_thread::sleep_for(50ms);
  // textResponse appends a newline to its text.
  EXPECT_EQ(support::request(port, "GET", "/quick").body, "/quick\n");
  quickDone.set_value();
  slow.join();
  EXPECT_EQ(slowBody, "saw quick\n");
}

TEST_F(ServerTest, StopClosesListenerAndConnections) {
  startServer({});
  Connection conn(port);
  conn.send("GET /a HTTP/1.1\r\nHost: x\r\n\r\n");
  ASSERT_TRUE(conn.readReply().has_value());
  server->stop();
  bool closed = false;
  conn.readAll(2s, &closed);
  EXPECT_TRUE(closed);
  // After stop() the listener is closed, so a new connection fails and Connection throws.
  EXPECT_THROW(Connection again(port), std::runtime_error);
}

}  // namespace
