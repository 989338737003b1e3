/*
 * Tests the batched Modrinth lookups: version by file hash, latest version by hash for a given
 * loader and game version, and projects by id, including how rate-limit headers are honoured. Each
 * test assigns the fixture's handler before calling, and the fake forwards every request to
 * whatever handler is set at that moment. Rate-limit state persists from one call to the next,
 * even across different lookups, so the fixture clears it before and after each test.
 */
#include "mods/version_files.hpp"

#include <gtest/gtest.h>

#include "mods/modrinth_api.hpp"
#include "mods/remote.hpp"
#include "support/fake_upstream.hpp"

namespace {

using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;
using Json = nlohmann::ordered_json;

// Builds a version object with one primary file carrying sha512 and sha1 hashes, and one required
// dependency whose version_id is null.
Json version(const std::string& id, const std::string& project, const std::string& number) {
  return {
      {"id", id},
      {"project_id", project},
      {"version_number", number},
      {"files", Json::array({{{"url", "https://cdn.modrinth.com/data/" + project + "/x.jar"},
                              {"filename", project + ".jar"},
                              {"primary", true},
                              {"hashes", {{"sha512", "ab"}, {"sha1", "cd"}}},
                              {"size", 3}}})},
      {"dependencies",
       Json::array(
           {{{"project_id", "dep"}, {"version_id", nullptr}, {"dependency_type", "required"}}})}};
}

// handler is declared before fake and is read only when a request arrives, so tests can assign it
// after construction. client is declared after fake because it needs fake.routing().
struct LookupTest : ::testing::Test {
  std::function<FakeReply(const FakeRequest&)> handler;
  FakeUpstream fake{{"api.modrinth.com"}, [this](const FakeRequest& r) { return handler(r); }};
  net::Client client{mods::contentClientOptions(fake.routing())};
  // Clears the shared rate-limit state so that a limit set by one test cannot refuse the next
  // test's first request.
  void SetUp() override { mods::resetModrinthRateLimit(); }
  void TearDown() override { mods::resetModrinthRateLimit(); }
};

// h2 has no match and is simply absent from the result rather than causing an error. Both hashes
// go in a single POST with the sha512 algorithm.
TEST_F(LookupTest, VersionFilesIsOneBatchedPost) {
  handler = [](const FakeRequest& r) {
    if (r.method == "POST" && r.path == "/v2/version_files")
      return FakeReply::json(Json{{"h1", version("v1", "p1", "1.0")}}.dump());
    return FakeReply::empty(404);
  };
  auto found = mods::versionsByHash(client, {"h1", "h2"});
  ASSERT_TRUE(found) << found.error().text();
  ASSERT_EQ(found->size(), 1u);
  const auto& v = found->at("h1");
  EXPECT_EQ(v.projectId, "p1");
  EXPECT_EQ(v.versionNumber, "1.0");
  EXPECT_EQ(v.files.at(0).hash("sha1"), "cd");
  ASSERT_EQ(v.dependencies.size(), 1u);
  EXPECT_EQ(v.dependencies[0].dependencyType, "required");
  ASSERT_EQ(fake.requestCount(), 1u);
  auto sent = fake.requests()[0];
  EXPECT_EQ(Json::parse(sent.body), Json::parse(R"({"hashes":["h1","h2"],"algorithm":"sha512"})"));
  EXPECT_EQ(sent.header("User-Agent"), mods::kContentUserAgent);
  // Nothing to look up sends nothing.
  EXPECT_TRUE(mods::versionsByHash(client, {})->empty());
  EXPECT_EQ(fake.requestCount(), 1u);
}

// The update lookup adds the loader and the game version as one-element arrays to the same hash
// body.
TEST_F(LookupTest, UpdateLookupNamesLoaderAndGameVersion) {
  handler = [](const FakeRequest& r) {
    if (r.method == "POST" && r.path == "/v2/version_files/update")
      return FakeReply::json(Json{{"h1", version("v2", "p1", "2.0")}}.dump());
    return FakeReply::empty(404);
  };
  auto found = mods::latestByHash(client, {"h1"}, "fabric", "1.21.11");
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->at("h1").id, "v2");
  EXPECT_EQ(Json::parse(fake.requests()[0].body),
            Json::parse(R"({"hashes":["h1"],"algorithm":"sha512","loaders":["fabric"],)"
                        R"("game_versions":["1.21.11"]})"));
}

// Both ids go in one request as a JSON array in the ids query parameter, percent-escaped. The
// second project lacks slug and client_side and still parses.
TEST_F(LookupTest, ProjectsComeInOneRequestWithTheirSides) {
  handler = [](const FakeRequest& r) {
    if (r.path == "/v2/projects")
      return FakeReply::json(R"([{"id":"p1","slug":"sodium","title":"Sodium",)"
                             R"("client_side":"required","server_side":"unsupported"},)"
                             R"({"id":"p2","title":"Lithium","server_side":"optional"}])");
    return FakeReply::empty(404);
  };
  auto found = mods::projectsById(client, {"p1", "p2"});
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(found->at("p1").title, "Sodium");
  EXPECT_EQ(found->at("p1").serverSide, "unsupported");
  EXPECT_EQ(found->at("p2").serverSide, "optional");
  ASSERT_EQ(fake.requestCount(), 1u);
  EXPECT_EQ(fake.requests()[0].query, "ids=%5B%22p1%22%2C%22p2%22%5D");
}

// A 429 whose reset is 1 s is waited out and retried once. The lower bound of 900 ms leaves room
// for timer slack.
TEST_F(LookupTest, RateLimitWithShortResetIsWaitedOut) {
  int calls = 0;
  handler = [&calls](const FakeRequest&) {
    if (++calls == 1) {
      FakeReply r = FakeReply::json(R"({"error":"ratelimited"})", 429);
      r.headers = {{"X-Ratelimit-Remaining", "0"}, {"X-Ratelimit-Reset", "1"}};
      return r;
    }
    return FakeReply::json("{}");
  };
  auto start = std::chrono::steady_clock::now();
  auto found = mods::versionsByHash(client, {"h1"});
  ASSERT_TRUE(found) << found.error().text();
  EXPECT_EQ(calls, 2);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(900));
}

// A 45 s reset is not waited out; the call fails with the wait time in the message. A later lookup
// of a different kind is refused without any request while the limit holds.
TEST_F(LookupTest, RateLimitWithLongResetAsksTheUserToWait) {
  handler = [](const FakeRequest&) {
    FakeReply r = FakeReply::json(R"({"error":"ratelimited"})", 429);
    r.headers = {{"X-Ratelimit-Remaining", "0"}, {"X-Ratelimit-Reset", "45"}};
    return r;
  };
  auto found = mods::versionsByHash(client, {"h1"});
  ASSERT_FALSE(found);
  EXPECT_EQ(found.error().text(), "Modrinth asks to slow down; try again in 45 s");
  EXPECT_EQ(fake.requestCount(), 1u);
  // The next lookup does not even ask while the limit holds.
  EXPECT_FALSE(mods::projectsById(client, {"p1"}));
  EXPECT_EQ(fake.requestCount(), 1u);
}

// Even a successful reply with zero requests remaining sets the limit, so the next call fails with
// the reset time and is not sent.
TEST_F(LookupTest, NoRequestsRemainingDelaysTheNextOne) {
  handler = [](const FakeRequest&) {
    FakeReply r = FakeReply::json("{}");
    r.headers = {{"X-Ratelimit-Remaining", "0"}, {"X-Ratelimit-Reset", "30"}};
    return r;
  };
  ASSERT_TRUE(mods::versionsByHash(client, {"h1"}));
  auto second = mods::versionsByHash(client, {"h1"});
  ASSERT_FALSE(second);
  EXPECT_EQ(second.error().text(), "Modrinth asks to slow down; try again in 30 s");
}

}  // namespace
