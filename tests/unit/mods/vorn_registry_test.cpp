/*
 * Tests the registry of uploaded builds of the companion mod and their installation into profiles.
 * registerVornJar checks the uploaded jar and stores it under runtime with a SHA-256 entry in
 * runtime/vorn-builds.json. vornStatus reports on that entry, and applyRequiredMod copies the
 * registered build into a profile's mods folder. Tests write the index by hand to reach duplicate,
 * broken and path-escaping entries.
 */
#include "mods/vorn_registry.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <iterator>
#include <thread>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "mods/required_mod.hpp"
#include "support/companion_jar.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::companionDescriptor;
using testing_support::companionJar;

// Every refusal from registrationVersion yields this single message, whatever the cause.
const std::string kFabricOnly =
    "Bundled TarveloSettings source currently targets Fabric; upload only a compatible Fabric "
    "client JAR";
// Shared message for every jar whose root descriptor lacks the expected mod id or cannot be read
// as the expected shape.
const std::string kNoModId = "JAR does not declare Fabric mod id 'tarvelosettings'";

// Returns only the permission bits. st is zeroed first, so a missing file reads as 0 because the
// stat result is ignored.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Empty text means success, which lets tests compare outcomes with a single equality.
std::string errorOf(const base::Result<std::string>& r) {
  return r ? "" : r.error().text();
}

// The game version is trimmed of surrounding spaces, but path separators, colons, inner spaces,
// empty segments and blank input are refused. The loader must be exactly "fabric", with no change
// in case or surrounding spaces.
TEST(VornRegistry, RegistrationVersionAndLoaderChecks) {
  struct Case {
    std::string minecraft, loader, want;  // want empty: refused
  } cases[] = {
      {" 1.21.11 ", "fabric", "1.21.11"},
      {"1.21.11", "fabric", "1.21.11"},
      {"1.21/11", "fabric", ""},
      {"1.21\\11", "fabric", ""},
      {"1.21:11", "fabric", ""},
      {"1.21 11", "fabric", ""},
      {"1..21", "fabric", ""},
      {"", "fabric", ""},
      {"   ", "fabric", ""},
      {"1.21.11", "Fabric", ""},
      {"1.21.11", "quilt", ""},
      {"1.21.11", " fabric", ""},
  };
  for (const auto& c : cases) {
    auto r = mods::registrationVersion(c.minecraft, c.loader);
    if (c.want.empty()) {
      ASSERT_FALSE(r) << c.minecraft << "/" << c.loader;
      EXPECT_EQ(r.error().text(), kFabricOnly);
    } else {
      ASSERT_TRUE(r) << c.minecraft;
      EXPECT_EQ(*r, c.want);
    }
  }
}

// The uploaded name, even with an upper-case extension, is not used for storage. The file is saved
// as tarvelosettings-<version>-fabric.jar with mode 0644, while the index gets mode 0600.
TEST(VornRegistry, RegistersAndStoresTheJarWithItsDigest) {
  support::TempDir dir;
  std::string jar = companionJar(companionDescriptor("1.21.11"));
  auto r = mods::registerVornJar(dir.path(), "1.21.11", "TarveloSettings.JAR", jar);
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r,
            "Registered TarveloSettings JAR for Fabric 1.21.11. File integrity verified; in-game "
            "compatibility still needs testing");
  fs::path stored = dir / "runtime" / "tarvelosettings-1.21.11-fabric.jar";
  EXPECT_EQ(support::readText(stored), jar);
  EXPECT_EQ(modeOf(stored), 0644u);
  fs::path index = dir / "runtime" / "vorn-builds.json";
  EXPECT_EQ(modeOf(index), 0600u);
  // The index is a JSON array indented by two spaces, with keys in the order minecraft, loader,
  // sha256, file.
  EXPECT_EQ(support::readText(index),
            "[\n  {\n    \"minecraft\": \"1.21.11\",\n    \"loader\": \"fabric\",\n"
            "    \"sha256\": \"" +
                base::sha256Hex(jar) +
                "\",\n    \"file\": \"tarvelosettings-1.21.11-fabric.jar\"\n  }\n]");
  auto all = mods::builds(dir.path());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->at(0).sha256, base::sha256Hex(jar));
}

TEST(VornRegistry, RefusedUploadsLeaveTheIndexAlone) {
  support::TempDir dir;
  // Creates the runtime directory, so the absence of the index afterwards cannot be blamed on a
  // missing folder.
  support::writeText(dir / "runtime" / "placeholder", "");
  std::string listDepends = R"({"id":"tarvelosettings","depends":{"minecraft":["1.21.11"]}})";
  testing_support::ZipBuilder nested;
  nested.add("inner/fabric.mod.json", companionDescriptor("1.21.11"));
  std::string nestedJar = nested.finish();
  // Refusals cover a non-jar name, bytes that are not an archive, a descriptor only in a
  // subfolder, a wrong mod id, an unparseable descriptor, minecraft given as a list, and a version
  // range that does not match the profile exactly.
  struct Case {
    std::string name, fileName, bytes, error;
  } cases[] = {
      {"not a jar name", "mod.zip", companionJar(companionDescriptor("")),
       "Select a compiled .jar"},
      {"not an archive", "mod.jar", "plain text", ""},
      {"descriptor only in a folder", "mod.jar", nestedJar, kNoModId},
      {"other mod id", "mod.jar", companionJar(companionDescriptor("1.21.11", "othermod")),
       kNoModId},
      {"descriptor not JSON", "mod.jar", companionJar("{id: tarvelosettings"), kNoModId},
      {"minecraft as a list", "mod.jar", companionJar(listDepends), kNoModId},
      {"version range", "mod.jar", companionJar(companionDescriptor("~1.21.11")),
       "The JAR targets Minecraft ~1.21.11, but your selected profile uses 1.21.11. Select a "
       "matching JAR"},
  };
  for (const auto& c : cases) {
    auto r = mods::registerVornJar(dir.path(), "1.21.11", c.fileName, c.bytes);
    ASSERT_FALSE(r) << c.name;
    // An archive that cannot be opened gets a message with a fixed prefix and the archive reader's
    // own detail after it.
    if (c.error.empty())
      EXPECT_TRUE(r.error().text().starts_with("Not a valid JAR: ")) << r.error().text();
    else
      EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  EXPECT_FALSE(fs::exists(dir / "runtime" / "vorn-builds.json"));
  EXPECT_FALSE(fs::exists(dir / "runtime" / "tarvelosettings-1.21.11-fabric.jar"));
}

// A descriptor with no minecraft dependency is accepted for any version, including a
// snapshot-style one, and each registration adds its own entry.
TEST(VornRegistry, NoDependsIsAcceptedForAnyVersion) {
  support::TempDir dir;
  std::string jar = companionJar(companionDescriptor(""));
  EXPECT_EQ(errorOf(mods::registerVornJar(dir.path(), "1.20.1", "a.jar", jar)), "");
  EXPECT_EQ(errorOf(mods::registerVornJar(dir.path(), "26.1-snapshot-2", "a.jar", jar)), "");
  EXPECT_EQ(mods::builds(dir.path())->size(), 2u);
}

// An existing quilt entry survives untouched. Re-registering 1.21.11 for fabric drops its old
// entry and appends the new one, so it moves behind 1.20.1, and the stored file takes the second
// jar's bytes.
TEST(VornRegistry, ReRegistrationReplacesOnlyThatVersionsFabricEntry) {
  support::TempDir dir;
  std::string quilt = R"([{"minecraft":"1.21.11","loader":"quilt","sha256":"ab","file":"q.jar"}])";
  support::writeText(dir / "runtime" / "vorn-builds.json", quilt);
  std::string first = companionJar(companionDescriptor("1.21.11"), "one");
  std::string second = companionJar(companionDescriptor("1.21.11"), "two");
  ASSERT_TRUE(mods::registerVornJar(dir.path(), "1.21.11", "a.jar", first));
  ASSERT_TRUE(
      mods::registerVornJar(dir.path(), "1.20.1", "b.jar", companionJar(companionDescriptor(""))));
  ASSERT_TRUE(mods::registerVornJar(dir.path(), "1.21.11", "c.jar", second));
  auto all = mods::builds(dir.path());
  ASSERT_TRUE(all);
  ASSERT_EQ(all->size(), 3u);
  EXPECT_EQ(all->at(0).loader, "quilt");
  EXPECT_EQ(all->at(1).minecraft, "1.20.1");
  EXPECT_EQ(all->at(2).minecraft, "1.21.11");
  EXPECT_EQ(all->at(2).sha256, base::sha256Hex(second));
  EXPECT_EQ(support::readText(dir / "runtime" / "tarvelosettings-1.21.11-fabric.jar"), second);
}

// Eight threads register different versions at once and all eight entries must remain, so each
// read-modify-write of the index must not overwrite another's.
TEST(VornRegistry, ConcurrentRegistrationsLoseNoEntry) {
  support::TempDir dir;
  std::string jar = companionJar(companionDescriptor(""));
  std::vector<std::thread> threads;
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&, i] {
      EXPECT_TRUE(mods::registerVornJar(dir.path(), "1.21." + std::to_string(i), "m.jar", jar));
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(mods::builds(dir.path())->size(), 8u);
}

// The status object's keys come out in sorted order. Successive steps cover the states: nothing
// registered, a good entry, another loader, vanilla, a file changed by one byte, a missing file,
// stored names that leave the runtime folder, and an unreadable index.
TEST(VornRegistry, StatusReportsEachState) {
  support::TempDir dir;
  auto status = [&](const std::string& mc, const std::string& loader) {
    return mods::vornStatus(dir.path(), mc, loader);
  };
  auto none = status("1.21.11", "fabric");
  EXPECT_EQ(
      none.dump(),
      R"({"integrity":false,"loader":"fabric","message":"No TarveloSettings JAR registered for this profile","minecraft":"1.21.11","registered":false})");

  std::string jar = companionJar(companionDescriptor("1.21.11"));
  ASSERT_TRUE(mods::registerVornJar(dir.path(), "1.21.11", "a.jar", jar));
  auto ok = status("1.21.11", "fabric");
  EXPECT_TRUE(ok["registered"]);
  EXPECT_TRUE(ok["integrity"]);
  EXPECT_EQ(ok["message"],
            "JAR registered for fabric 1.21.11 (file checksum OK; game compatibility untested)");
  EXPECT_EQ(status("1.21.11", "quilt")["message"],
            "No TarveloSettings JAR registered for this profile");
  EXPECT_EQ(status("1.21.11", "vanilla")["registered"], false);

  // One byte changed after registration.
  fs::path stored = dir / "runtime" / "tarvelosettings-1.21.11-fabric.jar";
  std::string changed = jar;
  // Flipping the low bit of the middle byte changes the digest but keeps the size.
  changed[changed.size() / 2] ^= 0x01;
  support::writeText(stored, changed);
  auto bad = status("1.21.11", "fabric");
  EXPECT_TRUE(bad["registered"]);
  EXPECT_FALSE(bad["integrity"]);
  EXPECT_EQ(bad["message"], "Registered JAR failed integrity verification. Register again.");

  fs::remove(stored);
  EXPECT_EQ(status("1.21.11", "fabric")["message"],
            "Registered JAR is missing on disk. Register it again.");

  support::writeText(
      dir / "runtime" / "vorn-builds.json",
      R"([{"minecraft":"1.21.11","loader":"fabric","sha256":"x","file":"../state.json"},
                         {"minecraft":"1.20","loader":"fabric","sha256":"x","file":"C:evil.jar"}])");
  // Both a parent-directory reference and a drive-relative name are refused as stored names, yet
  // the entry still counts as registered.
  EXPECT_EQ(status("1.21.11", "fabric")["message"], "Invalid stored mod filename");
  EXPECT_EQ(status("1.20", "fabric")["message"], "Invalid stored mod filename");
  EXPECT_TRUE(status("1.20", "fabric")["registered"]);

  support::writeText(dir / "runtime" / "vorn-builds.json", "{broken");
  std::string msg = status("1.21.11", "fabric")["message"];
  EXPECT_TRUE(msg.starts_with("Cannot read mod registration: invalid JSON")) << msg;
}

// ---- installation into a profile ----

store::Profile fabricProfile() {
  // The 16-character id becomes the profile's directory under profiles; the required mod is
  // enabled.
  return {.id = "0123456789abcdef",
          .name = "Main",
          .minecraft = "1.21.11",
          .loader = "fabric",
          .ram = 4096,
          .fov = 70,
          .sensitivity = 50,
          .requiredMod = true};
}

// Running the install twice leaves one copy, named tarvelosettings-required.jar. An unrelated jar
// with a similar name is kept, and the folder ends up with exactly two files.
TEST(RequiredMod, CopiesTheRegisteredBuildAndChecksIt) {
  support::TempDir dir;
  std::string jar = companionJar(companionDescriptor("1.21.11"));
  ASSERT_TRUE(mods::registerVornJar(dir.path(), "1.21.11", "a.jar", jar));
  fs::path mods = dir / "profiles" / "0123456789abcdef" / "mods";
  support::writeText(mods / "other-copy-of-tarvelosettings.jar", "older");
  support::writeText(mods / "tarvelosettings-required.jar", "copy a running game has open");
  // This stream is opened on the old copy before the install, standing in for a running game that
  // still has the file open.
  std::ifstream held(mods / "tarvelosettings-required.jar", std::ios::binary);
  for (int i = 0; i < 2; ++i) {
    auto s = mods::applyRequiredMod(dir.path(), fabricProfile());
    ASSERT_TRUE(s) << s.error().text();
  }
  EXPECT_EQ(support::readText(mods / "tarvelosettings-required.jar"), jar);
  // The copy is replaced by name, never rewritten under the open file.
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(held), {}), "copy a running game has open");
  EXPECT_EQ(modeOf(mods / "tarvelosettings-required.jar"), 0644u);
  EXPECT_EQ(support::readText(mods / "other-copy-of-tarvelosettings.jar"), "older");
  EXPECT_EQ(std::distance(fs::directory_iterator(mods), fs::directory_iterator()), 2);
}

// The build is registered for 1.21.11-rc1. A vanilla profile is refused outright, the lookup is
// case-sensitive so 1.21.11-RC1 does not match, and a quilt profile has no entry. No refusal
// creates the profiles folder.
TEST(RequiredMod, RefusalsAndTheirMessages) {
  support::TempDir dir;
  std::string jar = companionJar(companionDescriptor("1.21.11-rc1"));
  ASSERT_TRUE(mods::registerVornJar(dir.path(), "1.21.11-rc1", "a.jar", jar));
  auto vanilla = fabricProfile();
  vanilla.loader = "vanilla";
  auto upper = fabricProfile();
  upper.minecraft = "1.21.11-RC1";
  auto quilt = fabricProfile();
  quilt.loader = "quilt";
  quilt.minecraft = "1.21.11-rc1";
  struct Case {
    store::Profile profile;
    std::string error;
  } cases[] = {
      {vanilla,
       "TarveloSettings requires a mod loader. Disable required mod for vanilla or select Fabric"},
      {upper,
       "TarveloSettings is not registered for fabric 1.21.11-RC1. In-game Tarvelo → select profile "
       "'Main' → choose a 1.21.11-RC1 JAR → Register & verify. Or disable 'Require "
       "TarveloSettings' in Play & Profiles to launch without it"},
      {quilt,
       "TarveloSettings is not registered for quilt 1.21.11-rc1. In-game Tarvelo → select profile "
       "'Main' → choose a 1.21.11-rc1 JAR → Register & verify. Or disable 'Require "
       "TarveloSettings' in Play & Profiles to launch without it"},
  };
  for (const auto& c : cases) {
    auto s = mods::applyRequiredMod(dir.path(), c.profile);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), c.error);
  }
  EXPECT_FALSE(fs::exists(dir / "profiles"));
}

// With the required mod turned off, the unreadable index is never read and the call succeeds.
// Turning it on surfaces the index's JSON error.
TEST(RequiredMod, NotRequiredNeverReadsTheRegistry) {
  support::TempDir dir;
  support::writeText(dir / "runtime" / "vorn-builds.json", "not json");
  auto p = fabricProfile();
  p.requiredMod = false;
  EXPECT_TRUE(mods::applyRequiredMod(dir.path(), p));
  p.requiredMod = true;
  auto s = mods::applyRequiredMod(dir.path(), p);
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("invalid JSON")) << s.error().text();
}

// After the stored build is changed, its digest no longer matches and the install fails. The copy
// installed earlier stays as it was.
TEST(RequiredMod, AChangedBuildFailsAndLeavesTheOldCopy) {
  support::TempDir dir;
  std::string jar = companionJar(companionDescriptor("1.21.11"));
  ASSERT_TRUE(mods::registerVornJar(dir.path(), "1.21.11", "a.jar", jar));
  ASSERT_TRUE(mods::applyRequiredMod(dir.path(), fabricProfile()));
  std::string changed = jar;
  changed[10] ^= 0x20;
  support::writeText(dir / "runtime" / "tarvelosettings-1.21.11-fabric.jar", changed);
  auto s = mods::applyRequiredMod(dir.path(), fabricProfile());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "TarveloSettings build failed integrity verification");
  EXPECT_EQ(support::readText(dir / "profiles" / "0123456789abcdef" / "mods" /
                              "tarvelosettings-required.jar"),
            jar);
}

// When two entries match the same version and loader, the first one in the index is the one
// installed.
TEST(RequiredMod, FirstOfTwoHandEditedEntriesWins) {
  support::TempDir dir;
  support::writeText(dir / "runtime" / "one.jar", "first build");
  support::writeText(dir / "runtime" / "two.jar", "second build");
  support::writeText(dir / "runtime" / "vorn-builds.json",
                     R"([{"minecraft":"1.21.11","loader":"fabric","sha256":")" +
                         base::sha256Hex("first build") + R"(","file":"one.jar"},
                         {"minecraft":"1.21.11","loader":"fabric","sha256":")" +
                         base::sha256Hex("second build") + R"(","file":"two.jar"}])");
  ASSERT_TRUE(mods::applyRequiredMod(dir.path(), fabricProfile()));
  EXPECT_EQ(support::readText(dir / "profiles" / "0123456789abcdef" / "mods" /
                              "tarvelosettings-required.jar"),
            "first build");
}

// The digest matches the file outside runtime, so the refusal comes from the filename check alone.
TEST(RequiredMod, AnIndexNamingAFileOutsideRuntimeIsRefused) {
  support::TempDir dir;
  support::writeText(dir / "secret.txt", "secret");
  support::writeText(dir / "runtime" / "vorn-builds.json",
                     R"([{"minecraft":"1.21.11","loader":"fabric","sha256":")" +
                         base::sha256Hex("secret") + R"(","file":"../secret.txt"}])");
  auto s = mods::applyRequiredMod(dir.path(), fabricProfile());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Invalid stored mod filename");
}

}  // namespace
