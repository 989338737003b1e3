/*
 * Tests the update flow for a profile's installed mods against a fake Modrinth service: finding
 * newer versions, replacing files, pulling in required dependencies, and reporting per-file
 * failures. The fixture installs two Modrinth-hosted jars (alpha and beta) and one local jar that
 * Modrinth does not know; gamma exists only as a project. Each test adds newer versions or marks
 * downloads as corrupt or dropped, then checks the outcome strings, the remaining mod files and
 * the recorded origins.
 */
#include "mods/updates.hpp"

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "mods/file_origins.hpp"
#include "unit/mods/profile_fixture.hpp"

namespace {

using Json = nlohmann::json;

// A third project, gamma, has no installed file, so it can appear only as a dependency.
struct UpdatesTest : testing_support::ProfileWithModrinth {
  void SetUp() override {
    ProfileWithModrinth::SetUp();
    modrinth.addProject("alpha", "Alpha");
    modrinth.addProject("beta", "Beta");
    modrinth.addProject("gamma", "Gamma");
    put(mods() / "alpha-1.0.jar", modrinth.addVersion("alpha", "a1", "1.0").bytes);
    put(mods() / "beta-1.0.jar", modrinth.addVersion("beta", "b1", "1.0").bytes);
    put(mods() / "local.jar", testing_support::fabricModJar("local", "0.1"));
  }
};

// Finding updates costs exactly two requests: one hash lookup and one batched update query.
TEST_F(UpdatesTest, NewerVersionsAreFoundWithOneLookupAndOneUpdateRequest) {
  modrinth.addVersion("alpha", "a2", "2.0");
  auto updates = mods::findUpdates(client, profileDir(), profile());
  ASSERT_TRUE(updates) << updates.error().text();
  ASSERT_EQ(updates->size(), 1u);
  EXPECT_EQ((*updates)[0].name, "alpha-1.0.jar");
  EXPECT_EQ((*updates)[0].currentVersion, "1.0");
  EXPECT_EQ((*updates)[0].newVersion, "2.0");
  EXPECT_EQ(fake.requestCount(), 2u);

  auto sha = [&](const char* id) { return base::sha512Hex(modrinth.version(id).bytes); };
  auto lookup = requestsTo("/v2/version_files");
  ASSERT_EQ(lookup.size(), 1u);
  auto sent = Json::parse(lookup[0].body);
  EXPECT_EQ(sent["algorithm"], "sha512");
  // The lookup sends all three installed hashes, including the local jar's; the update query then
  // sends only the two hashes the lookup recognised.
  EXPECT_EQ(sent["hashes"].size(), 3u);  // the unknown local mod is asked about too
  auto update = requestsTo("/v2/version_files/update");
  ASSERT_EQ(update.size(), 1u);
  auto body = Json::parse(update[0].body);
  auto hashes = body["hashes"].get<std::vector<std::string>>();
  // Both lists are sorted before comparing because the order of hashes in the request is not
  // fixed.
  std::ranges::sort(hashes);
  std::vector<std::string> known = {sha("a1"), sha("b1")};
  std::ranges::sort(known);
  EXPECT_EQ(hashes, known);
  EXPECT_EQ(body["algorithm"], "sha512");
  // Loader and game version are sent as one-element arrays taken from the profile.
  EXPECT_EQ(body["loaders"], Json::array({"fabric"}));
  EXPECT_EQ(body["game_versions"], Json::array({"1.21.11"}));
  // What the lookup learned is recorded.
  auto origins = mods::readOrigins(profileDir());
  ASSERT_TRUE(origins);
  // The origin of beta is written down by the lookup even though beta has no update.
  EXPECT_EQ(origins->at("mods/beta-1.0.jar").version, "b1");
}

// The new alpha requires gamma, so both are downloaded in one batch. The last progress report
// counts two items done and the combined byte size.
TEST_F(UpdatesTest, UpdateReplacesTheOldFileAndBringsNewDependencies) {
  auto gamma = modrinth.addVersion("gamma", "g1", "1.0");
  auto alpha = modrinth.addVersion("alpha", "a2", "2.0", {{"required", "gamma", ""}});
  // The new file and its dependency download together, and say how far they are.
  std::vector<net::BatchProgress> heard;
  net::Context ctx;
  ctx.progress = [&](const net::BatchProgress& p) { heard.push_back(p); };
  // An empty name list means every mod with an update is updated.
  auto outcome = mods::applyUpdates(client, profileDir(), profile(), {}, ctx);
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_FALSE(heard.empty());
  EXPECT_EQ(heard.back().items, 2u);
  EXPECT_EQ(heard.back().itemsDone, 2u);
  EXPECT_EQ(heard.back().bytesDone, alpha.bytes.size() + gamma.bytes.size());
  EXPECT_EQ(outcome->updated, std::vector<std::string>{"alpha-1.0.jar -> alpha-2.0.jar"});
  EXPECT_TRUE(outcome->failed.empty());
  EXPECT_EQ(outcome->message, "Updated 1 mod");
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"alpha-2.0.jar", "beta-1.0.jar", "gamma-1.0.jar",
                                                  "local.jar"}));
  auto origins = mods::readOrigins(profileDir());
  ASSERT_TRUE(origins);
  // The old file's origin entry is removed and the new file's entry names the new version.
  EXPECT_FALSE(origins->contains("mods/alpha-1.0.jar"));
  EXPECT_EQ(origins->at("mods/alpha-2.0.jar").version, "a2");
}

// A corrupted download and a missing required dependency each fail their own mod, and the failure
// text is prefixed with the old file name. Nothing is replaced, and the summary switches to the
// plural "mods" when zero mods were updated.
TEST_F(UpdatesTest, FailedUpdateKeepsTheOldFile) {
  modrinth.addVersion("alpha", "a2", "2.0");
  modrinth.addVersion("beta", "b2", "2.0", {{"required", "nowhere", ""}});
  modrinth.corrupt("a2");
  auto outcome = mods::applyUpdates(client, profileDir(), profile(), {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_TRUE(outcome->updated.empty());
  EXPECT_EQ(outcome->failed,
            (std::vector<std::string>{
                "alpha-1.0.jar: Downloaded file hash mismatch",
                "beta-1.0.jar: Cannot install required dependency nowhere: Download HTTP 404"}));
  EXPECT_EQ(outcome->message, "Updated 0 mods; 2 failed");
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"alpha-1.0.jar", "beta-1.0.jar", "local.jar"}));
}

// A dropped connection fails the update with a message that names the download host and leaves the
// old file in place. Once the drop is lifted, the next run completes, so the failed attempt leaves
// nothing behind that blocks a retry.
TEST_F(UpdatesTest, ADroppedDownloadKeepsTheOldFileAndTheNextUpdateCompletes) {
  modrinth.addVersion("alpha", "a2", "2.0");
  modrinth.drop("a2");
  auto outcome = mods::applyUpdates(client, profileDir(), profile(), {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  ASSERT_EQ(outcome->failed.size(), 1u);
  EXPECT_TRUE(outcome->failed[0].starts_with("alpha-1.0.jar: ")) << outcome->failed[0];
  EXPECT_NE(outcome->failed[0].find("cdn.modrinth.com"), std::string::npos) << outcome->failed[0];
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"alpha-1.0.jar", "beta-1.0.jar", "local.jar"}));

  modrinth.drop("a2", false);
  outcome = mods::applyUpdates(client, profileDir(), profile(), {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->updated, std::vector<std::string>{"alpha-1.0.jar -> alpha-2.0.jar"});
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"alpha-2.0.jar", "beta-1.0.jar", "local.jar"}));
}

// Failures are per mod: alpha's corrupt download is reported while beta's update still goes
// through.
TEST_F(UpdatesTest, OneFailedDownloadStopsNoOtherUpdate) {
  modrinth.addVersion("alpha", "a2", "2.0");
  modrinth.addVersion("beta", "b2", "2.0");
  modrinth.corrupt("a2");
  auto outcome = mods::applyUpdates(client, profileDir(), profile(), {});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(outcome->updated, std::vector<std::string>{"beta-1.0.jar -> beta-2.0.jar"});
  EXPECT_EQ(outcome->failed,
            std::vector<std::string>{"alpha-1.0.jar: Downloaded file hash mismatch"});
  EXPECT_EQ(outcome->message, "Updated 1 mod; 1 failed");
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"alpha-1.0.jar", "beta-2.0.jar", "local.jar"}));
}

// A non-empty name list restricts the run to those files, so alpha keeps its old version although
// an update exists.
TEST_F(UpdatesTest, OnlyTheNamedFilesAreUpdated) {
  modrinth.addVersion("alpha", "a2", "2.0");
  modrinth.addVersion("beta", "b2", "2.0");
  auto outcome = mods::applyUpdates(client, profileDir(), profile(), {"beta-1.0.jar"});
  ASSERT_TRUE(outcome) << outcome.error().text();
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"alpha-1.0.jar", "beta-2.0.jar", "local.jar"}));
}

}  // namespace
