/*
 * Tests installProject's handling of dependencies against a fake Modrinth server, through the
 * ProfileWithModrinth fixture. Required dependencies are installed once each, in the order they
 * are found. Optional ones are only reported, an incompatible mod already present refuses the
 * install, and any failure leaves the mods folder empty. DependencyTest registers six projects up
 * front and each test adds versions. install runs installProject with a modpack callback that
 * always fails, so only plain mods are exercised, and requestsTo counts the fake's requests by
 * path to show which lookups happened.
 */
#include "mods/dependencies.hpp"

#include <gtest/gtest.h>

#include "base/files.hpp"
#include "mods/file_origins.hpp"
#include "mods/modrinth_api.hpp"
#include "mods/project_install.hpp"
#include "mods/remote.hpp"
#include "support/fake_modrinth.hpp"
#include "support/temp_dir.hpp"
#include "unit/mods/profile_fixture.hpp"

namespace {

using testing_support::FakeModrinth;
using testing_support::FakeUpstream;
namespace fs = std::filesystem;

struct DependencyTest : testing_support::ProfileWithModrinth {
  void SetUp() override {
    ProfileWithModrinth::SetUp();
    // Every project gets a title. Messages use the titles, while file names come from the id and
    // the version number.
    for (auto [id, title] : {std::pair{"alpha", "Alpha"},
                             {"beta", "Beta"},
                             {"gamma", "Gamma"},
                             {"delta", "Delta"},
                             {"xeno", "Xeno"},
                             {"yak", "Yak"}})
      modrinth.addProject(id, title);
  }

  // The callback for modpack content always fails with "no packs here"; none of these tests
  // reaches it.
  base::Result<mods::InstallOutcome> install(const std::string& project) {
    return mods::installProject(
        *store, client, {"fab", project, "mod"},
        [](auto, auto, auto&) -> base::Result<std::string> { return base::fail("no packs here"); });
  }
};

TEST_F(DependencyTest, ChainWithSharedDependencyAndCycleInstallsEachProjectOnce) {
  // delta requires alpha again, closing a cycle that must cause neither a second install nor
  // endless recursion.
  modrinth.addVersion("delta", "d1", "1.0", {{"required", "alpha", ""}});  // back to the root
  modrinth.addVersion("beta", "b1", "1.0", {{"required", "delta", ""}});
  modrinth.addVersion("gamma", "g1", "1.0", {{"required", "delta", ""}});
  // alpha needs beta and gamma, which both need delta, plus yak as optional, which is reported but
  // not installed.
  modrinth.addVersion(
      "alpha", "a1", "1.0",
      {{"required", "beta", ""}, {"required", "gamma", ""}, {"optional", "yak", ""}});
  auto out = install("alpha");
  ASSERT_TRUE(out) << out.error().text();
  // Dependencies are named in the order found: beta and gamma from alpha, then delta from beta.
  EXPECT_EQ(out->message, "Installed Alpha and 3 dependencies: Beta, Gamma, Delta");
  EXPECT_EQ(out->installed, (std::vector<std::string>{"alpha-1.0.jar", "beta-1.0.jar",
                                                      "gamma-1.0.jar", "delta-1.0.jar"}));
  EXPECT_EQ(out->optional, std::vector<std::string>{"Yak"});
  // The folder listing is alphabetical, unlike the installed order above.
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"alpha-1.0.jar", "beta-1.0.jar", "delta-1.0.jar",
                                                  "gamma-1.0.jar"}));
  // delta's versions are fetched once although two projects require it, and titles come from a
  // single projects request.
  EXPECT_EQ(requestsTo("/v2/project/delta/version").size(), 1u);
  EXPECT_EQ(requestsTo("/v2/projects").size(), 1u);
  // Each installed file gets an origin keyed by its path under the profile, holding project id,
  // version id and the SHA-512 of its bytes.
  auto origins = mods::readOrigins(mods().parent_path());
  ASSERT_TRUE(origins) << origins.error().text();
  ASSERT_EQ(origins->size(), 4u);
  EXPECT_EQ(origins->at("mods/delta-1.0.jar").project, "delta");
  EXPECT_EQ(origins->at("mods/delta-1.0.jar").version, "d1");
  EXPECT_EQ(origins->at("mods/delta-1.0.jar").sha512,
            base::sha512Hex(modrinth.version("d1").bytes));
}

TEST_F(DependencyTest, DependencyAlreadyPresentByHandIsFoundByHashAndKept) {
  const auto& d = modrinth.addVersion("delta", "d1", "1.0");
  modrinth.addVersion("beta", "b1", "1.0", {{"required", "delta", ""}});
  ASSERT_TRUE(base::createFolders(mods()));
  // A hand-placed copy under another name, with delta's exact bytes.
  ASSERT_TRUE(base::writeFileAtomic(mods() / "my-delta.jar", d.bytes, 0644));
  auto out = install("beta");
  ASSERT_TRUE(out) << out.error().text();
  // Only beta is new, so the message names its file instead of listing dependencies.
  EXPECT_EQ(out->message, "Installed beta-1.0.jar");
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"beta-1.0.jar", "my-delta.jar"}));
  // A single hash lookup identifies the existing file, so delta's version list is never requested.
  EXPECT_EQ(requestsTo("/v2/version_files").size(), 1u);
  EXPECT_EQ(requestsTo("/v2/project/delta/version").size(), 0u);
}

TEST_F(DependencyTest, NamedVersionOfADependencyIsTheOneInstalled) {
  modrinth.addVersion("delta", "d1", "1.0");
  modrinth.addVersion("delta", "d2", "2.0");
  // The dependency names version d1, so 1.0 is installed although 2.0 exists.
  modrinth.addVersion("beta", "b1", "1.0", {{"required", "delta", "d1"}});
  auto out = install("beta");
  ASSERT_TRUE(out) << out.error().text();
  EXPECT_EQ(out->message, "Installed Beta and 1 dependency: Delta");
  EXPECT_EQ(modFiles(), (std::vector<std::string>{"beta-1.0.jar", "delta-1.0.jar"}));
}

TEST_F(DependencyTest, IncompatibleModPresentRefusesTheInstall) {
  const auto& y = modrinth.addVersion("yak", "y1", "1.0");
  // xeno marks yak as incompatible. A file with yak's bytes already in the folder blocks the
  // install and is itself kept.
  modrinth.addVersion("xeno", "x1", "1.0", {{"incompatible", "yak", ""}});
  ASSERT_TRUE(base::createFolders(mods()));
  ASSERT_TRUE(base::writeFileAtomic(mods() / "yak.jar", y.bytes, 0644));
  auto out = install("xeno");
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text(), "Xeno is incompatible with Yak; remove one of them first");
  EXPECT_EQ(modFiles(), std::vector<std::string>{"yak.jar"});
}

TEST_F(DependencyTest, FailedDependencyLeavesTheFolderAsItWas) {
  struct Case {
    const char* name;
    std::function<void(FakeModrinth&)> setUp;
    std::string error;
  };
  // Each case fails at a different depth or stage, and beta itself must not remain after any of
  // them.
  const std::vector<Case> cases = {
      {"no release of a dependency",
       [](FakeModrinth& m) {
         // delta exists but has no version, two levels below beta; the error still names delta.
         m.addProject("delta", "Delta");
         m.addVersion("gamma", "g1", "1.0", {{"required", "delta", ""}});
         m.addVersion("beta", "b1", "1.0", {{"required", "gamma", ""}});
       },
       "Cannot install required dependency delta: no release for this Minecraft version and "
       "loader"},
      {"unknown project",
       [](FakeModrinth& m) {
         m.addVersion("beta", "b1", "1.0", {{"required", "nowhere", ""}});
       },
       "Cannot install required dependency nowhere: Download HTTP 404"},
      {"dependency file corrupt",
       [](FakeModrinth& m) {
         m.addVersion("gamma", "g1", "1.0");
         m.addVersion("beta", "b1", "1.0", {{"required", "gamma", ""}});
         // g1 is corrupted on the fake server, so its download fails the hash check; this error
         // has no dependency prefix.
         m.corrupt("g1");
       },
       "Downloaded file hash mismatch"},
      {"unknown named version",
       [](FakeModrinth& m) {
         m.addVersion("beta", "b1", "1.0", {{"required", "gamma", "zz"}});
       },
       "Cannot install required dependency gamma: Download HTTP 404"},
  };
  // The fake is reset for each case, and beta and gamma are added again before the case's own
  // setup.
  for (const auto& c : cases) {
    modrinth.clear();
    modrinth.addProject("beta", "Beta");
    modrinth.addProject("gamma", "Gamma");
    c.setUp(modrinth);
    auto out = install("beta");
    ASSERT_FALSE(out) << c.name;
    EXPECT_EQ(out.error().text(), c.error) << c.name;
    EXPECT_TRUE(modFiles().empty()) << c.name;
  }
}

// One dependency gets the singular noun; more get the plural with a count.
TEST(InstalledMessage, NamesWhatCameAlong) {
  EXPECT_EQ(mods::installedMessage("Sodium Extra", {"Sodium", "Reese's Sodium Options"}),
            "Installed Sodium Extra and 2 dependencies: Sodium, Reese's Sodium Options");
  EXPECT_EQ(mods::installedMessage("Sodium Extra", {"Sodium"}),
            "Installed Sodium Extra and 1 dependency: Sodium");
}

}  // namespace
