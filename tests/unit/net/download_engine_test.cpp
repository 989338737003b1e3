/*
 * Runs net::runBatch over a shared net::Client against the fake upstream, with items built by the
 * Items helper or by hand. A Batch gives the item count and a make callback that builds one
 * Transfer for each index. Each Transfer carries its request, a sink for the body, and a done
 * callback that judges the result and may set another request to send. The tests check connection
 * limits, progress totals, header passing, which failure wins, cancellation, and a second attempt
 * after a redirect.
 */
#include "net/download_engine.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_upstream.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;

const std::vector<std::string> kHosts = {"one.example", "two.example"};

net::ClientOptions optionsFor(const FakeUpstream& fake) {
  net::ClientOptions o;
  o.timeout = 10s;
  o.routing = fake.routing();
  return o;
}

// Bodies grow with the index so items differ in size. For example, bodyOf(2) is "body 2" plus 194
// x's, 200 bytes in all.
std::string bodyOf(int i) {
  return "body " + std::to_string(i) + std::string(std::size_t(i) * 97, 'x');
}

// Item i fetches /i from one.example into bodies[i]; `verdict` judges each reply.
struct Items {
  // Holds one string per item. batch() resizes it so that each sink can append by index.
  std::vector<std::string> bodies;
  // Called from each item's done with its index and result. The Status it returns becomes that
  // item's outcome.
  std::function<base::Status(std::size_t, const base::Result<net::Reply>&)> verdict;

  // The lambdas capture this, so the Items must outlive the batch run, and calling batch again
  // clears every body.
  net::Batch batch(std::size_t n) {
    bodies.assign(n, "");
    net::Batch b;
    b.items = n;
    b.make = [this](std::size_t i) -> base::Result<std::optional<net::Transfer>> {
      net::Transfer t;
      t.request.url = "https://one.example/" + std::to_string(i);
      t.sink.write = [this, i](std::string_view c) -> base::Status {
        bodies[i].append(c);
        return {};
      };
      // The retry request is left unset, so each item is sent once.
      t.done = [this, i](base::Result<net::Reply> r, std::optional<net::Request>&) {
        return verdict(i, r);
      };
      return t;
    };
    return b;
  }
};

TEST(DownloadEngine, RunsManyItemsOverFewConnectionsAndReportsProgress) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    return FakeReply::bytes(bodyOf(std::stoi(r.path.substr(1))));
  });
  net::Client client(optionsFor(fake));
  Items items;
  items.verdict = [](std::size_t, const base::Result<net::Reply>& r) -> base::Status {
    if (!r) return std::unexpected(r.error());
    return r->status == 200 ? base::Status{} : base::fail("status");
  };
  net::Batch b = items.batch(300);
  std::vector<net::BatchProgress> seen;
  net::Context ctx;
  ctx.progress = [&](const net::BatchProgress& p) { seen.push_back(p); };
  // ctx.progress collects every report, and every body must then arrive whole.
  ASSERT_TRUE(net::runBatch(client, ctx, b));
  std::uint64_t total = 0;
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(items.bodies[i], bodyOf(i));
    total += bodyOf(i).size();
  }
  EXPECT_EQ(fake.requests().size(), 300u);
  // At most eight HTTP/1.1 connections to the one host, reused throughout.
  EXPECT_LE(fake.connectionCount(), std::size_t(net::kEngineHostConnections));
  ASSERT_FALSE(seen.empty());
  // The last report counts all 300 items, and its byte total equals the sum of the body sizes.
  EXPECT_EQ(seen.back().itemsDone, 300u);
  EXPECT_EQ(seen.back().items, 300u);
  EXPECT_EQ(seen.back().bytesDone, total);
}

TEST(DownloadEngine, RepliesCarryTheHeadersAsSent) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    FakeReply reply = FakeReply::bytes(bodyOf(std::stoi(r.path.substr(1))));
    reply.headers.emplace_back("X-Ratelimit-Remaining", "7");
    reply.headers.emplace_back("Retry-After", "3");
    return reply;
  });
  net::Client client(optionsFor(fake));
  Items items;
  std::vector<std::vector<std::pair<std::string, std::string>>> seen(2);
  items.verdict = [&](std::size_t i, const base::Result<net::Reply>& r) -> base::Status {
    if (!r) return std::unexpected(r.error());
    // The fake adds two headers to every reply, and each verdict copies its reply's headers so
    // both can be checked afterwards.
    seen[i] = r->headers;
    return {};
  };
  ASSERT_TRUE(net::runBatch(client, net::Context{}, items.batch(2)));
  for (const auto& headers : seen) {
    using Header = std::pair<std::string, std::string>;
    // Headers are matched as exact name and value pairs.
    EXPECT_NE(std::ranges::find(headers, Header{"X-Ratelimit-Remaining", "7"}), headers.end());
    EXPECT_NE(std::ranges::find(headers, Header{"Retry-After", "3"}), headers.end());
  }
}

TEST(DownloadEngine, TheEarliestFailingItemWinsAndLaterItemsStop) {
  // Item 3 fails late, item 7 at once; items after 3 are stopped or never sent.
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    int i = std::stoi(r.path.substr(1));
    FakeReply reply = FakeReply::bytes(bodyOf(i));
    if (i == 3) {
      reply = FakeReply::empty(503);
      reply.delay = 300ms;
    }
    if (i == 7) reply = FakeReply::empty(404);
    return reply;
  });
  net::Client client(optionsFor(fake));
  Items items;
  // Any non-200 status fails the item with a message naming its index.
  items.verdict = [&](std::size_t i, const base::Result<net::Reply>& r) -> base::Status {
    if (!r) return std::unexpected(r.error());
    if (r->status != 200)
      return base::fail("item " + std::to_string(i) + ": HTTP " + std::to_string(r->status));
    return {};
  };
  auto got = net::runBatch(client, net::Context{}, items.batch(2000));
  ASSERT_FALSE(got);
  // Item 7's 404 comes back about 300 ms before item 3's 503, yet the lower index is the one
  // reported.
  EXPECT_EQ(got.error().text(), "item 3: HTTP 503");
  // Items before the failing one still completed their bodies.
  for (int i = 0; i < 3; ++i) EXPECT_EQ(items.bodies[i], bodyOf(i));
  // Fewer than 2000 requests shows that later items were stopped before all of them could be sent.
  EXPECT_LT(fake.requests().size(), 2000u);
}

TEST(DownloadEngine, CancellationEndsEveryTransferWithItsAddress) {
  FakeUpstream fake(kHosts, [](const FakeRequest&) {
    FakeReply reply = FakeReply::bytes("late");
    reply.delay = 5s;
    return reply;
  });
  net::Client client(optionsFor(fake));
  Items items;
  items.verdict = [](std::size_t, const base::Result<net::Reply>& r) -> base::Status {
    if (!r) return std::unexpected(r.error());
    return {};
  };
  std::stop_source stop;
  net::Context ctx;
  ctx.stop = stop.get_token();
  std::jthread canceller([&] {
    std::this_thread::sleep_for(100ms);
    stop.request_stop();
  });
  auto start = std::chrono::steady_clock::now();
  auto got = net::runBatch(client, ctx, items.batch(20));
  ASSERT_FALSE(got);
  // The error is the first item's, with its URL in the usual GET prefix.
  EXPECT_EQ(got.error().text(), "GET \"https://one.example/0\": context canceled");
  // Finishing well under three seconds, against replies delayed five, shows that transfers in
  // flight end at once instead of waiting out the delay.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
}

TEST(DownloadEngine, RedirectsFollowTheClientsPolicyAndAnotherAttemptMayFollow) {
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    if (r.path == "/0") return FakeReply::redirect("https://two.example/moved");
    if (r.path == "/moved") return FakeReply::bytes("moved body");
    if (r.path == "/1") return FakeReply::empty(404);
    return FakeReply::bytes("second try");
  });
  net::Client client(optionsFor(fake));
  std::vector<std::string> bodies(2);
  net::Batch b;
  b.items = 2;
  b.make = [&](std::size_t i) -> base::Result<std::optional<net::Transfer>> {
    net::Transfer t;
    t.request.url = "https://one.example/" + std::to_string(i);
    // Only 200 bodies reach the sink, so item 1's 404 writes nothing and bodies[1] ends up holding
    // only the retry's body.
    t.sink.accept = [](long status) { return status == 200; };
    t.sink.write = [&bodies, i](std::string_view c) -> base::Status {
      bodies[i].append(c);
      return {};
    };
    t.done = [i](base::Result<net::Reply> r, std::optional<net::Request>& again) -> base::Status {
      if (!r) return std::unexpected(r.error());
      if (i == 1 && r->status == 404) {
        // Filling again makes the engine send this request next for the same item. It goes to
        // two.example/other, which the fake answers with its fallback body.
        again.emplace();
        again->url = "https://two.example/other";
      }
      return {};
    };
    return t;
  };
  ASSERT_TRUE(net::runBatch(client, net::Context{}, b));
  // Item 0's redirect to the other host was followed under the client's default policy.
  EXPECT_EQ(bodies[0], "moved body");
  EXPECT_EQ(bodies[1], "second try");
}

}  // namespace
