/*
 * Tests the download layer's host allow-list, verified file downloads and JSON metadata fetching
 * against fake hosts served by GameHosts. validOfficialURL is checked as a plain function over a
 * table of addresses. The DownloadTest fixture starts the fake hosts and builds two net::Client
 * objects routed to them: one with default options for metadata, and one with
 * install::downloadClientOptions for files. Each download test stages replies first, then calls
 * start() and downloadVerified through fetch. It checks the stored file, the fake hosts' request
 * count and that no partial file remains. Failure, cancellation and deadline cases also check that
 * an existing destination stays untouched.
 */
#include "install/trusted_downloads.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <stop_token>
#include <thread>

#include "game_hosts.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace install_test;
using install::GameDownload;

// Scheme and host compare without letter case, and a port, query or fragment is allowed. Any
// user-info part (even an empty one), a trailing dot, a subdomain or parent domain, an IP literal,
// a missing scheme and the empty string are refused.
TEST(ValidOfficialURL, AcceptsOnlyHttpsToTheTrustedHostsExactly) {
  struct Case {
    const char* address;
    bool trusted;
  } cases[] = {
      {"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json", true},
      {"https://resources.download.minecraft.net/ab/abcdef", true},
      {"https://libraries.minecraft.net/", true},
      {"https://piston-data.mojang.com/v1/objects/x/client.jar", true},
      {"https://launcher.mojang.com/x", true},
      {"https://maven.fabricmc.net/net/fabricmc/x.jar", true},
      {"https://meta.fabricmc.net/v2/versions/loader/1.21.11", true},
      {"https://launchermeta.mojang.com/x", true},
      {"https://cdn.modrinth.com/data/x.jar", true},
      {"https://api.modrinth.com/v2/x", true},
      {"https://fill.papermc.io/v3/projects/paper", true},
      {"https://fill-data.papermc.io/v1/objects/x/paper.jar", true},
      {"https://api.purpurmc.org/v2/purpur", true},
      {"https://papermc.io/x", false},
      {"HTTPS://PISTON-META.MOJANG.COM/x", true},
      {"https://piston-meta.mojang.com:8443/x?q=1#f", true},
      {"https://user@piston-meta.mojang.com/x", false},
      {"https://@piston-meta.mojang.com/x", false},
      {"https://:pw@piston-meta.mojang.com/x", false},
      {"http://piston-meta.mojang.com/x", false},
      {"ftp://piston-meta.mojang.com/x", false},
      {"https://evil.piston-meta.mojang.com/x", false},
      {"https://piston-meta.mojang.com./x", false},
      {"https://mojang.com/x", false},
      {"https://piston-meta.mojang.com.example.com/x", false},
      {"https://[::1]/x", false},
      {"piston-meta.mojang.com/x", false},
      {"", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(install::validOfficialURL(c.address), c.trusted) << c.address;
}

// Tests stage replies on hosts first and then call start(), which starts the fake hosts and builds
// both clients from their routing.
struct DownloadTest : ::testing::Test {
  support::TempDir dir;
  GameHosts hosts;
  std::unique_ptr<net::Client> metadata, download;
  // Address on a trusted host under which most fake files are served.
  const std::string base = "https://piston-data.mojang.com/v1/objects/";

  void start() {
    hosts.start();
    metadata = std::make_unique<net::Client>(net::ClientOptions{.routing = hosts.routing()});
    download = std::make_unique<net::Client>(install::downloadClientOptions(hosts.routing()));
  }

  // Every file download goes through the download client; ctx defaults to an empty net::Context.
  base::Status fetch(const fs::path& dest, const GameDownload& d, const net::Context& ctx = {}) {
    return install::downloadVerified(*download, ctx, dest, d);
  }

  // partialFiles scans the whole temporary tree, so a partial file left by any case fails the
  // test.
  void expectNoPartials() { EXPECT_TRUE(partialFiles(dir.path()).empty()); }
};

TEST_F(DownloadTest, StoresAVerifiedFileOwnerOnlyAndReusesItWithoutARequest) {
  // put serves the bytes and returns the matching GameDownload record (url, sha1, size) that fetch
  // verifies against.
  auto d = hosts.put(base + "a/client.jar", std::string(100'000, 'x') + "end");
  start();
  fs::path dest = dir / "versions/1.21.11/1.21.11.jar";
  ASSERT_TRUE(fetch(dest, d));
  EXPECT_EQ(support::readText(dest), std::string(100'000, 'x') + "end");
  // The stored file is owner read/write only (0600), while the created parent folder gets 0755.
  EXPECT_EQ(fs::status(dest).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(fs::status(dest.parent_path()).permissions() & fs::perms::all, fs::perms(0755));
  EXPECT_EQ(hosts.requestCount(), 1u);

  // Reused by digest (given in capitals this time): no request.
  for (auto& c : d.sha1) c = char(std::toupper(c));
  ASSERT_TRUE(fetch(dest, d));
  EXPECT_EQ(hosts.requestCount(), 1u);
  expectNoPartials();
}

TEST_F(DownloadTest, ReplacesAFileWhoseDigestDiffers) {
  auto d = hosts.put(base + "b/lib.jar", "good bytes");
  start();
  fs::path dest = dir / "lib.jar";
  // The existing content's digest does not match the record, so the file is downloaded again and
  // replaced.
  support::writeText(dest, "damaged");
  ASSERT_TRUE(fetch(dest, d));
  EXPECT_EQ(support::readText(dest), "good bytes");
  EXPECT_EQ(hosts.requestCount(), 1u);
}

TEST_F(DownloadTest, WithoutADigestAnyNonEmptyFileIsReusedAndAnEmptyOneFetched) {
  hosts.put(base + "c/plain.jar", "served");
  start();
  // The record holds only a URL. With no sha1, a non-empty existing file counts as valid, while an
  // empty one is fetched again.
  GameDownload d{.url = base + "c/plain.jar"};
  fs::path kept = dir / "kept.jar", empty = dir / "empty.jar";
  support::writeText(kept, "x");
  support::writeText(empty, "");
  ASSERT_TRUE(fetch(kept, d));
  EXPECT_EQ(support::readText(kept), "x");
  EXPECT_EQ(hosts.requestCount(), 0u);
  ASSERT_TRUE(fetch(empty, d));
  EXPECT_EQ(support::readText(empty), "served");
  EXPECT_EQ(hosts.requestCount(), 1u);
}

TEST_F(DownloadTest, WithNeitherSizeNorDigestWhateverTheHostSendsIsStored) {
  hosts.replies[base + "d/any"] = FakeReply::bytes("whatever");
  // Close framing sends no length, so the body ends when the connection closes; with size 0 and no
  // sha1 nothing checks it.
  hosts.replies[base + "d/any"].framing = FakeReply::Framing::close;
  start();
  ASSERT_TRUE(fetch(dir / "any", {.url = base + "d/any", .size = 0}));
  EXPECT_EQ(support::readText(dir / "any"), "whatever");
}

TEST_F(DownloadTest, FailuresKeepTheOldFileAndLeaveNoPartialFile) {
  // Every case expects 50,000 bytes hashing to sha, and each reply below breaks that in one way.
  const std::string good = std::string(50'000, 'g');
  const std::string sha = base::sha1Hex(good);
  hosts.replies[base + "missing"] = FakeReply::empty(404);
  hosts.replies[base + "wrong"] = FakeReply::bytes(std::string(50'000, 'w'));
  // Close framing ends the body after 1000 bytes, so only the size check against 50,000 can catch
  // it.
  hosts.replies[base + "short-close"] = FakeReply::bytes(good.substr(0, 1000));
  hosts.replies[base + "short-close"].framing = FakeReply::Framing::close;
  // A complete chunked body one byte short is also caught by the size check.
  hosts.replies[base + "short-chunked"] = FakeReply::bytes(good.substr(0, 49'999));
  hosts.replies[base + "short-chunked"].framing = FakeReply::Framing::chunked;
  hosts.replies[base + "cut"] = FakeReply::bytes(good);
  // The full length is announced but the connection drops after 20,000 bytes, so the transport
  // error only has to contain the URL.
  hosts.replies[base + "cut"].cutAfter = 20'000;
  hosts.replies[base + "off-list"] = FakeReply::redirect("https://downloads.example.com/x.jar");
  hosts.replies[base + "plain-http"] = FakeReply::redirect("http://piston-data.mojang.com/x");
  // hop0 to hop5 each redirect to the next and only hop6 serves the body, making six redirects,
  // one more than the limit.
  for (int i = 0; i < 6; ++i)
    hosts.replies[base + "hop" + std::to_string(i)] =
        FakeReply::redirect(base + "hop" + std::to_string(i + 1));
  hosts.replies[base + "hop6"] = FakeReply::bytes(good);
  start();

  struct Case {
    std::string path;
    std::string error;  // the whole message, or a part of a transport error
    bool whole;
  } cases[] = {
      {"missing", "HTTP 404 downloading " + base + "missing", true},
      {"wrong", "SHA1 mismatch downloading " + base + "wrong", true},
      {"short-close", "download length mismatch for " + base + "short-close", true},
      {"short-chunked", "download length mismatch for " + base + "short-chunked", true},
      {"cut", base + "cut", false},
      {"off-list", "Minecraft download redirected to an untrusted site", false},
      {"plain-http", "Minecraft download redirected to an untrusted site", false},
      {"hop0", "Minecraft download redirected to an untrusted site", false},
  };
  for (const auto& c : cases) {
    fs::path dest = dir / "store" / c.path;
    // Each destination starts with an older file whose digest is wrong, so every case really makes
    // a request, and a failure must leave that file unchanged.
    support::writeText(dest, "older file");
    auto got = fetch(dest, {.url = base + c.path, .sha1 = sha, .size = 50'000});
    ASSERT_FALSE(got) << c.path;
    if (c.whole)
      EXPECT_EQ(got.error().text(), c.error);
    else
      EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    EXPECT_EQ(support::readText(dest), "older file") << c.path;
  }
  expectNoPartials();
  // Nothing was asked of the untrusted host, and the chain of six redirects
  // stopped after five.
  for (const auto& r : hosts.requests()) {
    EXPECT_NE(r.host, "downloads.example.com");
    EXPECT_NE(r.path, "/v1/objects/hop6");
  }
}

TEST_F(DownloadTest, FollowsUpToFiveRedirectsAmongTrustedHosts) {
  const std::string body = "redirected content";
  std::vector<std::string> hops;
  // Six addresses, r0 to r5, alternate between two trusted hosts, so five redirects cross hosts on
  // the way from r0 to r5, which serves the body.
  for (int i = 0; i <= 5; ++i)
    hops.push_back("https://" +
                   std::string(i % 2 ? "launcher.mojang.com" : "piston-data.mojang.com") +
                   "/v1/objects/r" + std::to_string(i));
  for (int i = 0; i < 5; ++i) hosts.replies[hops[i]] = FakeReply::redirect(hops[i + 1]);
  hosts.replies[hops[5]] = FakeReply::bytes(body);
  start();
  ASSERT_TRUE(fetch(dir / "r", {.url = hops[0], .sha1 = base::sha1Hex(body)}));
  EXPECT_EQ(support::readText(dir / "r"), body);
  // One request per address: the original plus five redirects.
  EXPECT_EQ(hosts.requestCount(), 6u);
}

TEST_F(DownloadTest, RefusesAnUntrustedAddressBeforeAnyRequest) {
  start();
  // The address is refused before any request, so the error names the full URL and the fake hosts
  // record nothing.
  auto got = fetch(dir / "x", {.url = "https://downloads.example.com/x.jar"});
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "download host not allowed: https://downloads.example.com/x.jar");
  EXPECT_EQ(hosts.requestCount(), 0u);
}

// A folder at the destination is not treated as a cached file. The body is downloaded (one
// request), then renaming the partial file over the non-empty folder fails and the folder's
// contents stay.
TEST_F(DownloadTest, AFolderAtTheDestinationIsNotReusedAndTheRenameFails) {
  auto d = hosts.put(base + "e/f", "content");
  start();
  fs::create_directories(dir / "taken" / "inside");
  auto got = fetch(dir / "taken", d);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("rename"), std::string::npos) << got.error().text();
  EXPECT_EQ(hosts.requestCount(), 1u);
  EXPECT_TRUE(fs::is_directory(dir / "taken" / "inside"));
  expectNoPartials();
}

TEST_F(DownloadTest, CancellingASlowDownloadEndsItAndLeavesNothing) {
  std::string body(200'000, 's');
  hosts.replies[base + "slow"] = FakeReply::bytes(body);
  // 100 pieces with 100 ms pauses make the body take about ten seconds, which leaves time to
  // cancel mid-transfer.
  hosts.replies[base + "slow"].pieces = 100;
  hosts.replies[base + "slow"].pause = std::chrono::milliseconds(100);
  start();
  std::stop_source stop;
  net::Context ctx{.stop = stop.get_token()};
  std::jthread canceller([&] {
    // Cancel once the body is under way.
    for (int i = 0; i < 2000 && partialFiles(dir.path()).empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  auto got = fetch(dir / "slow", {.url = base + "slow", .sha1 = base::sha1Hex(body)}, ctx);
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("context canceled"), std::string::npos) << got.error().text();
  // No destination existed before, and none is created.
  EXPECT_FALSE(fs::exists(dir / "slow"));
  expectNoPartials();
}

TEST_F(DownloadTest, ADeadlinePassingMidDownloadEndsItAndLeavesNothing) {
  std::string body(100'000, 'd');
  hosts.replies[base + "stalled"] = FakeReply::bytes(body);
  hosts.replies[base + "stalled"].pieces = 50;
  hosts.replies[base + "stalled"].pause = std::chrono::milliseconds(100);
  start();
  support::writeText(dir / "stalled", "older file");
  auto got = fetch(dir / "stalled", {.url = base + "stalled", .sha1 = base::sha1Hex(body)},
                   net::Context{}.withTimeout(std::chrono::milliseconds(300)));
  ASSERT_FALSE(got);
  EXPECT_NE(got.error().text().find("context deadline exceeded"), std::string::npos)
      << got.error().text();
  EXPECT_EQ(support::readText(dir / "stalled"), "older file");
  expectNoPartials();
}

TEST_F(DownloadTest, VerifySHA1ComparesWithoutRegardToCaseAndReportsReadErrors) {
  support::writeText(dir / "f", "abc");
  // The uppercase digest matches the file's contents and forty zeros do not; both return a value,
  // while a missing file returns an error instead of false.
  auto same = install::verifySHA1(dir / "f", "A9993E364706816ABA3E25717850C26C9CD0D89D");
  ASSERT_TRUE(same);
  EXPECT_TRUE(*same);
  auto other = install::verifySHA1(dir / "f", std::string(40, '0'));
  ASSERT_TRUE(other);
  EXPECT_FALSE(*other);
  EXPECT_FALSE(install::verifySHA1(dir / "missing", std::string(40, '0')));
}

// Record that fetchJSON fills. members hands each JSON key and its field to the visitor v, and
// Self may be const or not, so one list serves both reading and writing.
struct Doc {
  std::string id;
  std::int64_t size = 0;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("size", s.size);
  }
};

TEST_F(DownloadTest, FetchJSONReadsARecordIgnoringUnknownKeysAndTrailingBytes) {
  const std::string meta = "https://piston-meta.mojang.com/";
  // The key "ID" in capitals still fills id, and the unknown key and the bytes after the object
  // are ignored.
  hosts.putJson(meta + "doc.json", R"({"ID":"1.21.11","size":5,"other":[1,2]} trailing)");
  hosts.replies[meta + "gone.json"] = FakeReply::json(R"({"id":"x"})", 404);
  // 8u << 20 gives 8 MiB of 'a', a reply that fetchJSON refuses.
  hosts.putJson(meta + "big.json", R"({"id":")" + std::string(8u << 20, 'a') + R"("})");
  start();
  Doc doc;
  ASSERT_TRUE(install::fetchJSON(*metadata, {}, meta + "doc.json", doc));
  EXPECT_EQ(doc.id, "1.21.11");
  EXPECT_EQ(doc.size, 5);

  auto gone = install::fetchJSON(*metadata, {}, meta + "gone.json", doc);
  ASSERT_FALSE(gone);
  EXPECT_EQ(gone.error().text(), "download metadata returned HTTP 404 from " + meta + "gone.json");
  EXPECT_FALSE(install::fetchJSON(*metadata, {}, meta + "big.json", doc));

  std::size_t before = hosts.requestCount();
  // validOfficialURL accepts this capitalised spelling, yet fetchJSON refuses it before any
  // request, as the unchanged count shows.
  auto insecure = install::fetchJSON(*metadata, {}, "HTTPS://PISTON-META.MOJANG.COM/doc.json", doc);
  ASSERT_FALSE(insecure);
  EXPECT_EQ(insecure.error().text(), "insecure download address");
  EXPECT_EQ(hosts.requestCount(), before);
}

}  // namespace
