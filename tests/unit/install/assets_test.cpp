/*
 * Tests install::readAssets, which fetches a version's asset index, saves it under assets/indexes,
 * and stores each object under assets/objects/<first two hex digits>/<sha1>. A fake GameHosts
 * serves the index and the objects and records every request, and the tests count requests to the
 * objects host to see what was fetched. The cases cover a later run that only verifies local
 * files, refetching one damaged object, rejecting bad digests before any request, one failed
 * object stopping the rest, and cancellation. After each run, the objects on disk must pass
 * expectObjectsVerified and no partial files may remain.
 */
#include "install/assets.hpp"

#include <gtest/gtest.h>

#include <set>
#include <stop_token>
#include <thread>

#include "support/temp_dir.hpp"
#include "version_docs.hpp"

namespace {

using namespace install_test;

const std::string kIndexUrl = "https://piston-meta.mojang.com/v1/packages/abc/29.json";
const std::string kObjects = "https://resources.download.minecraft.net/";

// Asset names and bytes; every fourth name shares its bytes with another.
std::vector<std::pair<std::string, std::string>> manyObjects(int count) {
  std::vector<std::pair<std::string, std::string>> out;
  for (int i = 0; i < count; ++i)
    out.emplace_back("minecraft/sounds/block/" + std::to_string(i) + ".ogg",
                     "sound " + std::string(std::size_t((i % 4 == 3 ? i - 1 : i) % 97), '.') +
                         std::to_string(i % 4 == 3 ? i - 1 : i));
  return out;
}

struct AssetsTest : ::testing::Test {
  support::TempDir dir;
  GameHosts hosts;
  std::unique_ptr<net::Client> download;
  std::vector<std::string> notes;
  install::GameVersion version;

  void serveIndex(const std::string& body) {
    version.id = "1.21.11";
    version.assets = "29";
    // put() registers the body at the URL and returns the descriptor readAssets downloads the
    // index from.
    version.assetIndex = hosts.put(kIndexUrl, body);
  }
  void start() {
    hosts.start();
    download = std::make_unique<net::Client>(install::downloadClientOptions(hosts.routing()));
  }
  base::Status run(const net::Context& ctx = {}) {
    return install::readAssets(
        *download, ctx, dir.path(), [this](const std::string& l) { notes.push_back(l); }, version);
  }
  std::size_t objectRequests() const {
    std::size_t n = 0;
    // Each comparison adds 1 for a request to the objects host and 0 otherwise.
    for (const auto& r : hosts.requests()) n += r.host == "resources.download.minecraft.net";
    return n;
  }
};

TEST_F(AssetsTest, FetchesEveryObjectOnceThenOnlyVerifiesLocally) {
  auto objects = manyObjects(2000);
  serveIndex(assetIndexJson(hosts, objects));
  start();
  ASSERT_TRUE(run());
  EXPECT_EQ(notes, std::vector<std::string>{"Verified 2000 Minecraft assets"});
  EXPECT_EQ(support::readText(dir / "assets/indexes/29.json"), hosts.replies[kIndexUrl].body);
  for (const auto& [name, bytes] : objects) {
    std::string h = base::sha1Hex(bytes);
    ASSERT_EQ(support::readText(dir.path() / "assets/objects" / h.substr(0, 2) / h), bytes);
  }
  // Entries that share a digest may be fetched twice at once, never more.
  std::size_t fetched = objectRequests();
  // 2000 names with every fourth a duplicate leave 1500 distinct digests: that is the floor, and
  // one fetch per name is the ceiling.
  EXPECT_GE(fetched, 1500u);
  EXPECT_LE(fetched, 2000u);
  expectObjectsVerified(dir / "assets/objects");
  EXPECT_TRUE(partialFiles(dir.path()).empty());

  // Everything present: no request at all, and the count still reported.
  std::size_t before = hosts.requestCount();
  ASSERT_TRUE(run());
  EXPECT_EQ(hosts.requestCount(), before);
  EXPECT_EQ(notes.back(), "Verified 2000 Minecraft assets");

  // One damaged object is fetched again, alone.
  std::string h = base::sha1Hex(objects[0].second);
  // Same path, wrong bytes: the next run must detect the mismatch and fetch exactly that object.
  support::writeText(dir.path() / "assets/objects" / h.substr(0, 2) / h, "damaged");
  ASSERT_TRUE(run());
  ASSERT_EQ(hosts.requestCount(), before + 1);
  EXPECT_EQ(hosts.requests().back().path, "/" + h.substr(0, 2) + "/" + h);
}

TEST_F(AssetsTest, AnEmptyIndexReportsZeroAndANameFallsBackToTheId) {
  serveIndex(R"({"objects":{}})");
  // With an empty assets name, the index is saved under the version id, as 1.21.11.json.
  version.assets = "";
  start();
  ASSERT_TRUE(run());
  EXPECT_EQ(notes, std::vector<std::string>{"Verified 0 Minecraft assets"});
  EXPECT_TRUE(fs::exists(dir / "assets/indexes/1.21.11.json"));
}

TEST_F(AssetsTest, RefusesBadDigestsAndAMissingIndex) {
  start();
  // No index descriptor was set, so this fails before any request.
  EXPECT_EQ(run().error().text(), "game version missing asset index");
  hosts.stop();
  // Digests of 39 and 41 characters have the wrong length. The 40-character ones with a slash, a
  // backslash or a leading ".." are refused too, before any object request and before
  // assets/objects is created.
  for (std::string h :
       {std::string(39, 'a'), std::string(41, 'a'),
        std::string(19, 'a') + "/" + std::string(20, 'a'),
        std::string(19, 'a') + "\\" + std::string(20, 'a'), ".." + std::string(38, 'a')}) {
    Json index = {{"objects", {{"a", {{"hash", h}, {"size", 1}}}}}};
    serveIndex(index.dump());
    start();
    auto got = run();
    ASSERT_FALSE(got) << h;
    EXPECT_EQ(got.error().text(), "invalid asset hash");
    EXPECT_EQ(objectRequests(), 0u);
    hosts.stop();
  }
  EXPECT_FALSE(fs::exists(dir / "assets/objects"));
}

TEST_F(AssetsTest, OneMissingObjectFailsTheStepAndStopsTheRest) {
  auto objects = manyObjects(3000);
  serveIndex(assetIndexJson(hosts, objects));
  std::string h = base::sha1Hex(objects[0].second);
  std::string missing = kObjects + h.substr(0, 2) + "/" + h;
  // Only the first object answers 404; all the others would succeed.
  hosts.replies[missing] = FakeReply::empty(404);
  start();
  auto got = run();
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().text(), "HTTP 404 downloading " + missing);
  EXPECT_TRUE(notes.empty());
  // The walk stopped: far from every object was asked for.
  EXPECT_LT(objectRequests(), 1000u);
  expectObjectsVerified(dir / "assets/objects");
  EXPECT_TRUE(partialFiles(dir.path()).empty());
}

TEST_F(AssetsTest, CancellingWhileObjectsDownloadEndsWithTheCancellation) {
  auto objects = manyObjects(200);
  // Padding each object to over 20,000 bytes and sending it in 20 pieces 50 ms apart keeps several
  // downloads in flight when the stop arrives.
  for (auto& [name, bytes] : objects) bytes += std::string(20'000, '-');
  serveIndex(assetIndexJson(hosts, objects));
  for (auto& [url, reply] : hosts.replies)
    if (url.starts_with(kObjects)) {
      reply.pieces = 20;
      reply.pause = std::chrono::milliseconds(50);
    }
  start();

  std::stop_source stop;
  std::jthread canceller([&] {
    // Waits until at least four partial files exist, for at most about 10 s, then requests the
    // stop.
    for (int i = 0; i < 2000 && partialFiles(dir.path()).size() < 4; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    stop.request_stop();
  });
  auto got = run(net::Context{.stop = stop.get_token()});
  ASSERT_FALSE(got);
  // The cancellation surfaces in the error text, and no verified-count note is emitted.
  EXPECT_NE(got.error().text().find("context canceled"), std::string::npos) << got.error().text();
  EXPECT_TRUE(notes.empty());
  expectObjectsVerified(dir / "assets/objects");
  EXPECT_TRUE(partialFiles(dir.path()).empty());
}

}  // namespace
