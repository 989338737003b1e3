/*
 * Runs net::Client against a FakeUpstream that serves the two test hosts over TLS. Each test
 * checks what the server received through the fake's recorded requests, and what the caller got
 * back. Every test builds ClientOptions through optionsFor, so the fake's routing and CA file are
 * in place. It then calls fetch, which returns the whole reply or an error, or send, which streams
 * the final body into a Sink. Error texts are compared exactly, most in the form GET "url": cause.
 */
#include "net/client.hpp"

#include <gtest/gtest.h>

#include <thread>

#include "support/fake_upstream.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;

// Both names are served by the one fake, so tests that cross hosts redirect from the first to the
// second.
const std::vector<std::string> kHosts = {"one.example", "two.example"};

// Ten seconds is far above what any test here needs, so only tests that lower it expect a timeout.
// Routing comes from the fake so the client reaches it and trusts its CA.
net::ClientOptions optionsFor(const FakeUpstream& fake) {
  net::ClientOptions o;
  o.timeout = 10s;
  o.routing = fake.routing();
  return o;
}

// Only the URL is set here. The error texts below show GET as the method used when the test gives
// none.
net::Request get(std::string url) {
  net::Request r;
  r.url = std::move(url);
  return r;
}

TEST(Client, FetchesOverVerifiedTlsWithOwnHeaders) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    // The reply echoes the request target and Host, so the body proves the query string and the
    // host reached the server unchanged.
    return FakeReply::json("{\"path\":\"" + r.target + "\",\"host\":\"" + r.host + "\"}");
  });
  net::Client client(optionsFor(fake));
  net::Request req = get("https://one.example/a/b?x=1");
  req.headers = {{"User-Agent", "Probe/1"}};
  // An empty braced Context carries no deadline and no stop token.
  auto reply = client.fetch({}, req);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->status, 200);
  EXPECT_EQ(reply->contentType, "application/json");
  EXPECT_EQ(reply->body, R"({"path":"/a/b?x=1","host":"one.example"})");
  EXPECT_FALSE(reply->overLimit);
  auto seen = fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].header("User-Agent"), "Probe/1");
  // The client adds no Cookie of its own, so only headers the caller supplied reach the server.
  EXPECT_EQ(seen[0].header("Cookie"), "");
}

TEST(Client, RefusesAServerItsCaDoesNotVouchFor) {
  FakeUpstream fake(kHosts, [](const FakeRequest&) { return FakeReply::text("hi"); });
  net::ClientOptions o = optionsFor(fake);
  o.routing.caFile.clear();  // the system store does not know the test CA
  net::Client client(o);
  auto reply = client.fetch({}, get("https://one.example/"));
  ASSERT_FALSE(reply);
  // Zero recorded requests shows the connection failed before any HTTP request was sent.
  EXPECT_EQ(fake.requestCount(), 0u);
}

TEST(Client, PolicySeesEveryHopAndTheRequestsSoFar) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    if (r.path == "/start") return FakeReply::redirect("https://two.example/next");
    if (r.path == "/next") return FakeReply::redirect("/last", 307);  // relative
    return FakeReply::text("done at " + r.host + r.path);
  });
  std::vector<std::pair<std::string, std::size_t>> hops;
  net::ClientOptions o = optionsFor(fake);
  // The policy records each target and the number of URLs requested before it, then allows the hop
  // by returning an empty Status.
  o.redirects = [&](const std::string& next, const std::vector<std::string>& via) -> base::Status {
    hops.emplace_back(next, via.size());
    return {};
  };
  net::Client client(o);
  net::Request req = get("https://one.example/start");
  req.headers = {{"User-Agent", "Probe/2"}};
  auto reply = client.fetch({}, req);
  ASSERT_TRUE(reply) << reply.error().text();
  EXPECT_EQ(reply->body, "done at two.example/last");
  EXPECT_EQ(reply->url, "https://two.example/last");
  ASSERT_EQ(hops.size(), 2u);
  // The first hop follows one request, /start. The relative /last from two.example/next resolves
  // against that host, and two URLs, /start and /next, precede it.
  EXPECT_EQ(hops[0], std::make_pair(std::string("https://two.example/next"), std::size_t(1)));
  EXPECT_EQ(hops[1], std::make_pair(std::string("https://two.example/last"), std::size_t(2)));
  // Caller headers such as User-Agent are resent on every hop, including the one that crosses
  // hosts.
  for (const auto& r : fake.requests()) EXPECT_EQ(r.header("User-Agent"), "Probe/2") << r.target;
}

TEST(Client, CredentialsStayWithTheirHost) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    if (r.path == "/same") return FakeReply::redirect("/other");
    if (r.path == "/other") return FakeReply::redirect("https://two.example/end");
    return FakeReply::text("end");
  });
  net::Client client(optionsFor(fake));
  net::Request req = get("https://one.example/same");
  req.headers = {{"Authorization", "Bearer secret"}, {"Cookie", "a=b"}, {"Accept", "x/y"}};
  ASSERT_TRUE(client.fetch({}, req));
  auto seen = fake.requests();
  // Requests in order: /same and /other on one.example, then /end on two.example.
  ASSERT_EQ(seen.size(), 3u);
  EXPECT_EQ(seen[1].header("Authorization"), "Bearer secret");
  EXPECT_EQ(seen[1].header("Cookie"), "a=b");
  // Authorization and Cookie are dropped once the redirect leaves one.example, while an ordinary
  // header such as Accept carries on.
  EXPECT_EQ(seen[2].header("Authorization"), "");
  EXPECT_EQ(seen[2].header("Cookie"), "");
  EXPECT_EQ(seen[2].header("Accept"), "x/y");
}

TEST(Client, RefusedRedirectFailsTheRequestWithThePolicyText) {
  FakeUpstream fake(
      kHosts, [](const FakeRequest&) { return FakeReply::redirect("https://two.example/x"); });
  net::ClientOptions o = optionsFor(fake);
  o.redirects = [](const std::string&, const std::vector<std::string>&) -> base::Status {
    return base::fail("Not there");
  };
  net::Client client(o);
  auto reply = client.fetch({}, get("https://one.example/"));
  ASSERT_FALSE(reply);
  // The outer error names the refused target rather than the starting URL, and keeps the policy's
  // text as its cause.
  EXPECT_EQ(reply.error().text(), "GET \"https://two.example/x\": Not there");
  ASSERT_NE(reply.error().cause(), nullptr);
  EXPECT_EQ(reply.error().cause()->text(), "Not there");
  // Only the first request was sent, so the refused target is never contacted.
  EXPECT_EQ(fake.requestCount(), 1u);
}

TEST(Client, DefaultPolicyStopsAfterTenRedirects) {
  // /r/N redirects to /r/N-1; /r/0 answers.
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    int n = std::stoi(r.path.substr(3));
    if (n == 0) return FakeReply::text("end");
    return FakeReply::redirect("/r/" + std::to_string(n - 1));
  });
  net::Client client(optionsFor(fake));
  // /r/10 takes exactly ten redirects to reach /r/0, which the default policy allows. /r/11 needs
  // an eleventh and fails.
  auto ten = client.fetch({}, get("https://one.example/r/10"));
  ASSERT_TRUE(ten) << ten.error().text();
  EXPECT_EQ(ten->body, "end");
  auto eleven = client.fetch({}, get("https://one.example/r/11"));
  ASSERT_FALSE(eleven);
  EXPECT_EQ(eleven.error().cause()->text(), "stopped after 10 redirects");
}

TEST(Client, PostTurnsIntoGetAfter303) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    if (r.method == "POST") return FakeReply::redirect("/result", 303);
    return FakeReply::text(r.method + " " + r.path + " [" + r.body + "]");
  });
  net::Client client(optionsFor(fake));
  net::Request req = get("https://one.example/form");
  req.method = "POST";
  req.body = "a=1";
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  auto reply = client.fetch({}, req);
  ASSERT_TRUE(reply) << reply.error().text();
  // After the 303 the follow-up arrives as a GET with an empty body, while the first request
  // carried a=1.
  EXPECT_EQ(reply->body, "GET /result []");
  EXPECT_EQ(fake.requests().at(0).body, "a=1");
}

TEST(Client, BodyCapHoldsWhateverTheFraming) {
  using Framing = FakeReply::Framing;
  // Each framing gets its own fake and client. The body length comes from the path, so /1001
  // serves 1001 bytes.
  for (Framing framing : {Framing::length, Framing::chunked, Framing::close}) {
    FakeUpstream fake(kHosts, [framing](const FakeRequest& r) {
      FakeReply reply = FakeReply::bytes(std::string(std::stoul(r.path.substr(1)), 'x'));
      reply.framing = framing;
      reply.pieces = 7;
      return reply;
    });
    net::Client client(optionsFor(fake));
    // A body equal to the cap is not over, and one byte more is. A zero cap with an empty body is
    // not over, and with one byte it is. 70000 bytes against a cap of 1000 is over, keeping 1000.
    struct Case {
      std::size_t size, cap;
      bool over;
    } cases[] = {
        {1000, 1000, false}, {1001, 1000, true}, {0, 0, false}, {1, 0, true}, {70000, 1000, true}};
    for (const auto& c : cases) {
      net::Request req = get("https://one.example/" + std::to_string(c.size));
      req.maxBody = c.cap;
      auto reply = client.fetch({}, req);
      // Going over the cap is not an error: the fetch still succeeds with status 200, overLimit
      // set and the body cut to min(size, cap).
      ASSERT_TRUE(reply) << reply.error().text();
      EXPECT_EQ(reply->overLimit, c.over) << int(framing) << " " << c.size;
      EXPECT_EQ(reply->body.size(), std::min(c.size, c.cap)) << int(framing) << " " << c.size;
      EXPECT_EQ(reply->status, 200);
    }
  }
}

TEST(Client, ShortBodyIsAnError) {
  FakeUpstream fake(kHosts, [](const FakeRequest&) {
    FakeReply r = FakeReply::bytes(std::string(5000, 'y'));
    // The server stops after 100 of the 5000 bytes, so fetch must fail rather than return the
    // partial body.
    r.cutAfter = 100;
    return r;
  });
  net::Client client(optionsFor(fake));
  EXPECT_FALSE(client.fetch({}, get("https://one.example/")));
}

TEST(Client, OverallTimeOutCoversTheBody) {
  FakeUpstream fake(kHosts, [](const FakeRequest&) {
    FakeReply r = FakeReply::bytes(std::string(10, 'z'));
    r.pieces = 10;
    r.pause = 200ms;  // two seconds in all, headers sent at once
    return r;
  });
  net::ClientOptions o = optionsFor(fake);
  // 500 ms is well under the two seconds the body takes, so the overall timeout must cut the
  // transfer mid-body.
  o.timeout = 500ms;
  net::Client client(o);
  auto reply = client.fetch({}, get("https://one.example/"));
  ASSERT_FALSE(reply);
  // The text names the method, the quoted URL and the configured limit in milliseconds.
  EXPECT_EQ(reply.error().text(), "GET \"https://one.example/\": request timed out after 500 ms");
}

TEST(Client, ContextDeadlineAndCancellationEndTheRequest) {
  FakeUpstream fake(kHosts, [](const FakeRequest&) {
    FakeReply r = FakeReply::text("late");
    // A five-second delay outlasts both the 300 ms context deadline and the 200 ms cancellation
    // below.
    r.delay = 5s;
    return r;
  });
  net::Client client(optionsFor(fake));
  auto late = client.fetch(net::Context{}.withTimeout(300ms), get("https://one.example/"));
  ASSERT_FALSE(late);
  EXPECT_EQ(late.error().text(), "GET \"https://one.example/\": context deadline exceeded");

  // The canceller requests a stop after 200 ms while fetch waits on the delayed reply. The jthread
  // joins at the end of the test.
  std::stop_source stop;
  std::jthread canceller([&] {
    std::this_thread::sleep_for(200ms);
    stop.request_stop();
  });
  net::Context ctx;
  ctx.stop = stop.get_token();
  auto canceled = client.fetch(ctx, get("https://one.example/"));
  ASSERT_FALSE(canceled);
  EXPECT_EQ(canceled.error().text(), "GET \"https://one.example/\": context canceled");
}

TEST(Client, ConnectionsAreReusedAcrossThreads) {
  FakeUpstream fake(kHosts, [](const FakeRequest&) { return FakeReply::text("ok"); });
  net::Client client(optionsFor(fake));
  // Three threads run one after another, each joined before the next starts, so one pooled
  // connection can serve them all.
  for (int i = 0; i < 3; ++i) {
    std::thread t([&] { ASSERT_TRUE(client.fetch({}, get("https://one.example/"))); });
    t.join();
  }
  EXPECT_EQ(fake.requestCount(), 3u);
  EXPECT_EQ(fake.connectionCount(), 1u);
}

TEST(Client, ManyThreadsShareOneClient) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) { return FakeReply::text(r.host + r.path); });
  net::Client client(optionsFor(fake));
  std::atomic<int> good = 0;
  {
    // The workers are jthreads scoped to this block, so all of them have joined before good is
    // read.
    std::vector<std::jthread> workers;
    for (int t = 0; t < 8; ++t)
      workers.emplace_back([&, t] {
        for (int i = 0; i < 10; ++i) {
          // Hosts alternate by (t + i) % 2, giving each host 40 of the 80 requests. Each body must
          // echo its own host and path, so replies cannot be mixed between threads.
          std::string host = (t + i) % 2 ? "one.example" : "two.example";
          std::string path = "/" + std::to_string(t) + "/" + std::to_string(i);
          auto reply = client.fetch({}, get("https://" + host + path));
          if (reply && reply->body == host + path) ++good;
        }
      });
  }
  EXPECT_EQ(good.load(), 80);
  EXPECT_LE(fake.connectionCount(), 16u);  // connections are reused, not one per request
}

TEST(Client, SinkSeesOnlyTheFinalBodyAndMaySkipIt) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    if (r.path == "/moved") {
      FakeReply m = FakeReply::redirect("/here");
      m.body = "redirect body";
      return m;
    }
    if (r.path == "/missing") return FakeReply::text("not here", 404);
    return FakeReply::text("final body");
  });
  net::Client client(optionsFor(fake));
  std::string got;
  net::Sink sink;
  // Returning false for 404 keeps that reply's body out of the sink.
  sink.accept = [](long status) { return status == 200; };
  sink.write = [&](std::string_view chunk) -> base::Status {
    got.append(chunk);
    return {};
  };
  auto moved = client.send({}, get("https://one.example/moved"), sink);
  ASSERT_TRUE(moved) << moved.error().text();
  // Only the body of /here is written, and the redirect's own body never reaches the sink.
  EXPECT_EQ(got, "final body");
  got.clear();
  auto missing = client.send({}, get("https://one.example/missing"), sink);
  ASSERT_TRUE(missing) << missing.error().text();
  // A rejected status is not an error: send succeeds and reports 404 with nothing written.
  EXPECT_EQ(missing->status, 404);
  EXPECT_EQ(got, "");

  net::Sink failing;
  failing.write = [](std::string_view) -> base::Status { return base::fail("disk full"); };
  auto broken = client.send({}, get("https://one.example/here"), failing);
  ASSERT_FALSE(broken);
  // A write failure ends send with the sink's error as it stands, without the method and URL
  // prefix.
  EXPECT_EQ(broken.error().text(), "disk full");
}

}  // namespace
