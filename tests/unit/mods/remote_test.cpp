/*
 * Tests the guarded download path for mod content: which addresses count as allowed, how getRemote
 * treats redirects, status codes and body size, and how version lists and project searches are
 * built on top of it. Each test drives a ContentFake, which pairs a FakeUpstream serving the
 * listed hosts with a net::Client routed to it, so every request the client makes can be counted
 * and inspected afterwards. Answers are scripted per test by a handler that maps each FakeRequest
 * to a FakeReply.
 */
#include "mods/remote.hpp"

#include <gtest/gtest.h>

#include "mods/releases.hpp"
#include "mods/search.hpp"
#include "support/fake_upstream.hpp"
#include "support/upstream_replies.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;

// Hosts the content client may reach; the fake upstream serves each of them so that allowed
// requests can actually complete.
const std::vector<std::string> kContentHosts = {"github.com",
                                                "gitlab.com",
                                                "api.modrinth.com",
                                                "cdn.modrinth.com",
                                                "piston-meta.mojang.com",
                                                "raw.githubusercontent.com",
                                                "objects.githubusercontent.com",
                                                "release-assets.githubusercontent.com"};

// Builds the fake's host set: every listed host plus two off-list ones, so that a refusal is shown
// to come from the client's own check and not from a host that cannot be reached.
std::vector<std::string> fakeHosts() {
  auto hosts = kContentHosts;
  // Wholly unrelated host that redirect tests point at.
  hosts.push_back("evil.example");
  // Subdomain of a listed host, which must still be refused because matching is on the exact host.
  hosts.push_back("evil.api.modrinth.com");
  return hosts;
}

// Bundles a fake upstream with a client built from contentClientOptions routed into it. The fake
// must stay declared before the client, because members are built in declaration order and the
// client's initializer reads fake.routing(). The timeout defaults to 90 s; tests that need a stall
// to fail quickly pass a shorter one.
struct ContentFake {
  explicit ContentFake(testing_support::FakeHandler h, std::chrono::milliseconds timeout = 90s)
      : fake(fakeHosts(), std::move(h)), client([&] {
          auto o = mods::contentClientOptions(fake.routing());
          o.timeout = timeout;
          return o;
        }()) {}
  FakeUpstream fake;
  net::Client client;
};

// Scheme and host compare case-insensitively, but the rest is strict: any explicit port (even
// 443), any userinfo (even an empty one before "@"), a trailing dot on the host, an unlisted
// subdomain of a listed host, plain http and ftp are all refused.
TEST(AllowedRemote, AcceptsOnlyHttpsToListedHostsWithoutPortOrUser) {
  struct Case {
    const char* address;
    bool allowed;
  } cases[] = {
      {"https://api.modrinth.com/v2/search", true},
      {"https://cdn.modrinth.com/data/x/y.jar", true},
      {"https://github.com/a/b/releases/download/v1/x.jar", true},
      {"https://gitlab.com/a/b/-/raw/x.jar", true},
      {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", true},
      {"https://raw.githubusercontent.com/a/b/main/x", true},
      {"https://objects.githubusercontent.com/x", true},
      {"https://release-assets.githubusercontent.com/x", true},
      {"https://API.Modrinth.COM/v2/search", true},
      {"HTTPS://cdn.modrinth.com/x", true},
      {"http://cdn.modrinth.com/x", false},
      {"https://user@cdn.modrinth.com/x", false},
      {"https://@cdn.modrinth.com/x", false},
      {"https://user:pw@cdn.modrinth.com/x", false},
      {"https://cdn.modrinth.com:443/x", false},
      {"https://cdn.modrinth.com:8443/x", false},
      {"https://evil.cdn.modrinth.com/x", false},
      {"https://notgithub.com/x", false},
      {"https://cdn.modrinth.com./x", false},
      {"https://piston-data.mojang.com/x", false},
      {"ftp://cdn.modrinth.com/x", false},
  };
  // Every address must first parse, so a false result reflects allowedRemote's decision and not a
  // parse failure.
  for (const auto& c : cases) {
    auto url = net::parseUrl(c.address);
    ASSERT_TRUE(url) << c.address;
    EXPECT_EQ(mods::allowedRemote(*url), c.allowed) << c.address;
  }
}

// Empty and unparseable strings fail with the same message as off-list hosts, and the fake records
// no request at all, so the check runs before any connection is opened.
TEST(GetRemote, RefusesUnlistedAddressesBeforeConnecting) {
  ContentFake f([](const FakeRequest&) { return FakeReply::text("should not be asked"); });
  for (const char* address : {"http://cdn.modrinth.com/x", "https://u@cdn.modrinth.com/x",
                              "https://cdn.modrinth.com:443/x", "https://evil.api.modrinth.com/x",
                              "https://evil.example/x", "", "not a url"}) {
    auto body = mods::getRemote(f.client, address, 100);
    ASSERT_FALSE(body) << address;
    EXPECT_EQ(body.error().text(), "Unsupported download host (only verified mod providers)")
        << address;
  }
  EXPECT_EQ(f.fake.requestCount(), 0u);
}

// The first hop is redirected from github.com to a listed asset host, giving exactly two requests;
// both must carry the same User-Agent, use GET and send no Cookie header.
TEST(GetRemote, SendsItsUserAgentOnEveryHop) {
  ContentFake f([](const FakeRequest& r) {
    if (r.host == "github.com")
      return FakeReply::redirect("https://objects.githubusercontent.com/file");
    return FakeReply::bytes("payload");
  });
  auto body = mods::getRemote(f.client, "https://github.com/o/r/releases/download/v1/x.jar", 100);
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, "payload");
  auto seen = f.fake.requests();
  ASSERT_EQ(seen.size(), 2u);
  for (const auto& r : seen) {
    EXPECT_EQ(r.header("User-Agent"), "TarveloOstrel/1.0 (launcher)");
    EXPECT_EQ(r.method, "GET");
    EXPECT_EQ(r.header("Cookie"), "");
  }
}

// /hop/N on one content host redirects to /hop/N-1 on another; /hop/0 answers.
FakeReply hopChain(const FakeRequest& r) {
  // Skips the five characters of "/hop/" to read N.
  int n = std::stoi(r.path.substr(5));
  if (n == 0) return FakeReply::bytes("arrived");
  // Odd N goes to the cdn host and even N to the api host, so a hop may stay on the same host (4
  // on api goes to api).
  const std::string next = n % 2 ? "https://cdn.modrinth.com" : "https://api.modrinth.com";
  // Uses 301 when N is a multiple of 3 and 302 otherwise, so both redirect codes are followed.
  return FakeReply::redirect(next + "/hop/" + std::to_string(n - 1), n % 3 ? 302 : 301);
}

// Starting at /hop/4 gives four redirects (4→3→2→1→0) and five requests, which is accepted.
TEST(GetRemote, FollowsFourRedirectsBetweenListedHostsAndNoMore) {
  ContentFake f(hopChain);
  auto four = mods::getRemote(f.client, "https://api.modrinth.com/hop/4", 100);
  ASSERT_TRUE(four) << four.error().text();
  EXPECT_EQ(*four, "arrived");
  EXPECT_EQ(f.fake.requestCount(), 5u);

  // Starting at /hop/5 needs a fifth redirect. The client makes five requests (hops 5 down to 1),
  // bringing the total to 10, and then refuses to follow the jump to cdn/hop/0. The outer error
  // names that unfetched address and wraps the cause.
  auto five = mods::getRemote(f.client, "https://api.modrinth.com/hop/5", 100);
  ASSERT_FALSE(five);
  ASSERT_NE(five.error().cause(), nullptr);
  EXPECT_EQ(five.error().cause()->text(), "Too many redirects");
  EXPECT_EQ(five.error().text(), "GET \"https://cdn.modrinth.com/hop/0\": Too many redirects");
  EXPECT_EQ(f.fake.requestCount(), 10u);
}

// Redirect targets cover an unrelated host, an unlisted subdomain, an explicit port and plain
// http; each is refused with the same cause.
TEST(GetRemote, RefusesARedirectOffTheList) {
  ContentFake f([](const FakeRequest& r) {
    if (r.host == "evil.example") return FakeReply::bytes("evil");
    if (r.path == "/sub") return FakeReply::redirect("https://evil.api.modrinth.com/x");
    if (r.path == "/port") return FakeReply::redirect("https://cdn.modrinth.com:443/x");
    if (r.path == "/plain") return FakeReply::redirect("http://cdn.modrinth.com/x");
    return FakeReply::redirect("https://evil.example/payload.jar");
  });
  for (const char* path : {"/off", "/sub", "/port", "/plain"}) {
    auto body = mods::getRemote(f.client, std::string("https://cdn.modrinth.com") + path, 100);
    ASSERT_FALSE(body) << path;
    ASSERT_NE(body.error().cause(), nullptr) << path;
    EXPECT_EQ(body.error().cause()->text(), "Download redirected to an unsupported domain") << path;
  }
  // Only the original host was ever contacted, so none of the refused targets was fetched.
  for (const auto& r : f.fake.requests()) EXPECT_EQ(r.host, "cdn.modrinth.com");
}

// The path carries the status to answer with. 204 is sent with an empty body and 206 counts as a
// failure too, so only 200 is a success.
TEST(GetRemote, AcceptsOnlyStatus200) {
  ContentFake f([](const FakeRequest& r) {
    int status = std::stoi(r.path.substr(1));
    FakeReply reply = FakeReply::text("status body", status);
    if (status == 204) reply.body.clear();
    return reply;
  });
  for (int status : {404, 204, 206, 500}) {
    auto body =
        mods::getRemote(f.client, "https://cdn.modrinth.com/" + std::to_string(status), 100);
    ASSERT_FALSE(body) << status;
    EXPECT_EQ(body.error().text(), "Download HTTP " + std::to_string(status));
  }
  EXPECT_TRUE(mods::getRemote(f.client, "https://cdn.modrinth.com/200", 100));
}

// The path encodes framing and length: "/l/4096" means Content-Length framing and 4096 bytes; 'c'
// means chunked; any other letter (here 'e') means close-delimited. Five pieces split the body
// into several writes.
TEST(GetRemote, CapsTheBodyEvenWithoutALength) {
  using Framing = FakeReply::Framing;
  ContentFake f([](const FakeRequest& r) {
    FakeReply reply = FakeReply::bytes(std::string(std::stoul(r.path.substr(3)), 'm'));
    reply.framing = r.path[1] == 'l'   ? Framing::length
                    : r.path[1] == 'c' ? Framing::chunked
                                       : Framing::close;
    reply.pieces = 5;
    return reply;
  });
  // For each framing, a body exactly at the 4096-byte cap passes, one byte over fails, and a body
  // far over fails, so the cap holds even when no length is announced up front.
  for (const char* framing : {"l", "c", "e"}) {
    std::string base = std::string("https://cdn.modrinth.com/") + framing + "/";
    auto exact = mods::getRemote(f.client, base + "4096", 4096);
    ASSERT_TRUE(exact) << framing << " " << exact.error().text();
    EXPECT_EQ(exact->size(), 4096u);
    auto over = mods::getRemote(f.client, base + "4097", 4096);
    ASSERT_FALSE(over) << framing;
    EXPECT_EQ(over.error().text(), "Download exceeds safety limit");
    auto far = mods::getRemote(f.client, base + "300000", 4096);
    ASSERT_FALSE(far) << framing;
    EXPECT_EQ(far.error().text(), "Download exceeds safety limit");
  }
}

// The manifest lists a snapshot first, then releases 1.60 down to 1.1 with a pre-release after
// each multiple of 7, then an old beta. Keeping only releases in manifest order, the first forty
// are 1.60 through 1.21 (60 − 40 + 1 = 21).
TEST(FetchVersions, TakesTheFirstFortyReleasesInManifestOrder) {
  std::vector<std::pair<std::string, std::string>> entries = {{"26.1-snapshot-1", "snapshot"}};
  for (int i = 60; i > 0; --i) {
    entries.emplace_back("1." + std::to_string(i), "release");
    if (i % 7 == 0) entries.emplace_back("1." + std::to_string(i) + "-pre1", "snapshot");
  }
  entries.emplace_back("b1.7.3", "old_beta");
  ContentFake f([&](const FakeRequest& r) {
    if (r.host != "piston-meta.mojang.com" || r.path != "/mc/game/version_manifest_v2.json")
      return FakeReply::empty(404);
    return FakeReply::json(testing_support::versionManifest(entries));
  });
  auto ids = mods::fetchVersions(f.client);
  ASSERT_TRUE(ids) << ids.error().text();
  ASSERT_EQ(ids->size(), 40u);
  EXPECT_EQ(ids->front(), "1.60");
  EXPECT_EQ(ids->back(), "1.21");
  // releaseList gives the same forty versions and no warning when the manifest loads.
  auto list = mods::releaseList(f.client);
  EXPECT_EQ(list.versions, *ids);
  EXPECT_EQ(list.warning, "");
}

// A missing manifest, malformed JSON and a stall longer than the 400 ms timeout each make
// releaseList fall back to the fixed list with a non-empty warning. The handler reads the case's
// path, not the request's, and each case builds its own fake.
TEST(FetchVersions, FallsBackWithAWarningWhenTheManifestFails) {
  const std::vector<std::string> fallback = {"26.3",   "1.21.11", "1.21.10",
                                             "1.21.8", "1.21.1",  "1.20.1"};
  EXPECT_EQ(mods::fallbackVersions(), fallback);
  struct Case {
    const char* path;
    std::string warning;
  } cases[] = {
      {"/missing", "Download HTTP 404"},
      {"/garbage", ""},  // the decoder's own words
      {"/stalled",
       "GET \"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json\": "
       "request timed out after 400 ms"},
  };
  for (const auto& c : cases) {
    ContentFake f(
        [&](const FakeRequest&) {
          std::string which = c.path;
          if (which == "/missing") return FakeReply::text("gone", 404);
          if (which == "/garbage") return FakeReply::json("{\"versions\": [ oops");
          FakeReply r = FakeReply::json(testing_support::versionManifest({{"1.21.11", "release"}}));
          r.delay = 3s;
          return r;
        },
        400ms);
    auto list = mods::releaseList(f.client);
    EXPECT_EQ(list.versions, fallback) << c.path;
    EXPECT_FALSE(list.warning.empty()) << c.path;
    // For malformed JSON the warning is the decoder's own text, so only its presence is checked.
    if (!c.warning.empty()) {
      EXPECT_EQ(list.warning, c.warning) << c.path;
    }
  }
}

// Type must be exactly "mod", "shader" or "modpack" (case-sensitive, and empty is refused). Text
// may be empty and up to 100 characters long; 101 is refused.
TEST(Search, ChecksTypeAndLength) {
  struct Case {
    std::string type, text, error;
  } cases[] = {
      {"resourcepack", "", "Search type must be mod, shader, modpack"},
      {"Mod", "x", "Search type must be mod, shader, modpack"},
      {"", "", "Search type must be mod, shader, modpack"},
      {"mod", std::string(101, 'a'), "Search text too long"},
      {"mod", std::string(100, 'a'), ""},
      {"shader", "", ""},
      {"modpack", "x", ""},
  };
  for (const auto& c : cases) {
    auto address = mods::searchAddress(c.type, c.text);
    if (c.error.empty())
      EXPECT_TRUE(address) << c.type;
    else
      EXPECT_EQ(address ? std::string("accepted") : address.error().text(), c.error) << c.type;
  }
}

// Extra whitespace inserted after the opening brace and a trailing newline make a reply that no
// re-serialization would reproduce, so equality proves the body is passed on untouched.
TEST(Search, EscapesTheQueryAndRelaysTheReplyByteForByte) {
  namespace ts = testing_support;
  // Spacing, key order and escapes exactly as a server might send them.
  const std::string reply =
      ts::modrinthSearch(
          {ts::modrinthHit("AANobbMI", "sodium", "Sodium & <Friends>", "mod", 91234567)})
          .insert(1, " \n") +
      "\n";
  ContentFake f([&](const FakeRequest&) { return FakeReply::json(reply); });
  auto body = mods::searchProjects(f.client, "mod", "fast render & more/é");
  ASSERT_TRUE(body) << body.error().text();
  EXPECT_EQ(*body, reply);
  auto seen = f.fake.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].host, "api.modrinth.com");
  // In the query, spaces become "+" and the ampersand, slash and UTF-8 bytes are percent-escaped.
  // The limit is 24 and the facets select the requested type.
  EXPECT_EQ(seen[0].target,
            "/v2/search?limit=24&query=fast+render+%26+more%2F%C3%A9"
            "&facets=%5B%5B%22project_type%3Amod%22%5D%5D");
}

// A 503 from search surfaces with getRemote's own message, and an empty query is still sent as an
// empty query= parameter.
TEST(Search, PassesFetchFailuresOn) {
  ContentFake f([](const FakeRequest&) { return FakeReply::text("busy", 503); });
  auto body = mods::searchProjects(f.client, "shader", "");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().text(), "Download HTTP 503");
  EXPECT_EQ(f.fake.requests().at(0).target,
            "/v2/search?limit=24&query=&facets=%5B%5B%22project_type%3Ashader%22%5D%5D");
}

}  // namespace
