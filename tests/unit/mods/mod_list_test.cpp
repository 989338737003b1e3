/*
 * Tests listInstalled, which reports every file in a profile's content folders along with the mod
 * metadata read from its jar, any recorded origin and warnings about duplicates. ModListTest
 * reuses the ProfileWithModrinth fixture for its profile folder and its put helper.
 */
#include "mods/mod_list.hpp"

#include <gtest/gtest.h>

#include "mods/file_origins.hpp"
#include "support/zip_builder.hpp"
#include "unit/mods/profile_fixture.hpp"

namespace {

using testing_support::fabricModJar;

struct ModListTest : testing_support::ProfileWithModrinth {};

TEST_F(ModListTest, ListsEveryContentFileWithWhatItsJarDeclares) {
  put(mods() / "sodium.jar", fabricModJar("sodium", "0.6.5", "Sodium"));
  put(mods() / "lithium.jar.disabled", fabricModJar("lithium", "0.14", "Lithium"));
  // A jar that is not a zip is still listed, just without mod fields.
  put(mods() / "broken.jar", "not a zip");
  put(profileDir() / "shaderpacks" / "bsl.zip", "zip");
  // Only sodium has a recorded origin, which supplies its project and version.
  ASSERT_TRUE(mods::recordOrigins(profileDir(), {{"mods/sodium.jar", {"AANobbMI", "v1", "x"}}}));
  auto listed = mods::listInstalled(profileDir());
  ASSERT_TRUE(listed) << listed.error().text();
  const auto& files = (*listed)["files"];
  // Expected order: the mods files by name, then the shaderpacks file with its folder named.
  ASSERT_EQ(files.size(), 4u);
  EXPECT_EQ(files[0]["name"], "broken.jar");
  EXPECT_FALSE(files[0].contains("modId"));
  EXPECT_EQ(files[1]["name"], "lithium.jar.disabled");
  EXPECT_EQ(files[1]["enabled"], false);
  EXPECT_EQ(files[1]["modName"], "Lithium");
  EXPECT_EQ(files[2]["modId"], "sodium");
  EXPECT_EQ(files[2]["modVersion"], "0.6.5");
  EXPECT_EQ(files[2]["project"], "AANobbMI");
  EXPECT_EQ(files[2]["version"], "v1");
  EXPECT_EQ(files[3]["folder"], "shaderpacks");
  EXPECT_TRUE((*listed)["warnings"].empty());
}

TEST_F(ModListTest, TwoEnabledJarsWithOneModIdAreWarnedAbout) {
  put(mods() / "sodium-a.jar", fabricModJar("sodium", "0.6.4"));
  put(mods() / "sodium-b.jar", fabricModJar("sodium", "0.6.5"));
  // The disabled third copy is left out of the warning, which names only the enabled files.
  put(mods() / "sodium-c.jar.disabled", fabricModJar("sodium", "0.6.3"));
  auto listed = mods::listInstalled(profileDir());
  ASSERT_TRUE(listed) << listed.error().text();
  ASSERT_EQ((*listed)["warnings"].size(), 1u);
  EXPECT_EQ((*listed)["warnings"][0],
            "Mod sodium is in more than one enabled file: sodium-a.jar, sodium-b.jar; switch off "
            "all but one");
}

}  // namespace
