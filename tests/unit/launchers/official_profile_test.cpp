/*
 * Exercises the official launcher integration inside a throwaway home folder: matching version
 * folder names, resolving a profile's installed version, and prepareProfile, which writes a
 * profile entry into the launcher's JSON database and then opens the launcher. The
 * OfficialLauncherHome fixture redirects HOME and PATH, opens a store in a temporary data folder
 * and remembers the id of its first profile. Its edit method changes that profile through the
 * store, and database reads the written file back. The tests check the exact user-facing messages,
 * what the database keeps and what it gains, the backup and temporary files, and that each failure
 * leaves the file byte for byte as it was.
 */
#include "launchers/official_profile.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "base/json.hpp"
#include "mods/vorn_registry.hpp"
#include "support/companion_jar.hpp"
#include "support/launcher_process.hpp"
#include "support/temp_dir.hpp"

namespace launchers {
namespace {

using Json = base::json::Json;
using namespace std::chrono_literals;

// A temporary home with the official launcher's folder, a stub launcher on
// the path and a workspace.
struct OfficialLauncherHome {
  // Saves HOME and PATH before overwriting them so the destructor can put them back; a variable
  // that was unset is saved as the empty string. APPDATA is removed so only the HOME-based
  // location is in play, and PATH is narrowed to the stubs folder.
  OfficialLauncherHome() {
    old_home = std::getenv("HOME") ? std::getenv("HOME") : "";
    old_path = std::getenv("PATH") ? std::getenv("PATH") : "";
    ::setenv("HOME", (home.path()).c_str(), 1);
    ::unsetenv("APPDATA");
    ::setenv("PATH", (stubs.path()).c_str(), 1);
    // The versions folder exists from the start, so a test that needs it missing has to remove it
    // itself.
    fs::create_directories(minecraft() / "versions");
    // A failure to open the store is turned into an exception that carries the error text, which
    // aborts the test building the fixture.
    auto opened = store::Store::open(data.path());
    if (!opened) throw std::runtime_error(opened.error().text());
    store = std::move(*opened);
    // Every test acts on the first profile of the freshly opened store; at throws if the store has
    // none.
    id = store->snapshot().profiles.at(0).id;
  }
  // Restores HOME and PATH only; APPDATA stays unset after the fixture is gone.
  ~OfficialLauncherHome() {
    ::setenv("HOME", old_home.c_str(), 1);
    ::setenv("PATH", old_path.c_str(), 1);
  }

  fs::path minecraft() const { return home.path() / ".minecraft"; }
  fs::path db() const { return minecraft() / "launcher_profiles.json"; }
  // Places a stub named minecraft-launcher in the folder that PATH points at and gives it the
  // started file, which launcherStarted then polls.
  void installLauncherStub() {
    support::writeRecordingStub(stubs / "minecraft-launcher", stubs / "started");
  }
  // Polls up to 400 times at 10 ms intervals, about 4 seconds in all, and returns true only once
  // the file holds exactly "--\n".
  bool launcherStarted() {
    for (int i = 0; i < 400; ++i) {
      if (support::readText(stubs / "started") == "--\n") return true;
      std::this_thread::sleep_for(10ms);
    }
    return false;
  }
  // Applies f only to the fixture's own profile, inside a single store change. The test fails if
  // the change fails; the callback itself always reports success.
  void edit(const std::function<void(store::Profile&)>& f) {
    ASSERT_TRUE(store->change([&](store::Model& m) -> base::Status {
      for (auto& p : m.profiles)
        if (p.id == id) f(p);
      return {};
    }));
  }
  // Parses the launcher database as it now sits on disk; a parse failure is thrown with the
  // parser's text.
  Json database() const {
    auto j = base::json::parse(support::readText(db()));
    if (!j) throw std::runtime_error(j.error().text());
    return *j;
  }

  // Three separate temporary folders: the fake home, the PATH folder holding stubs, and the
  // store's data folder, whose profiles subfolder supplies each game directory.
  support::TempDir home, stubs, data;
  std::string old_home, old_path;
  std::unique_ptr<store::Store> store;
  std::string id;
};

// Each row holds an entry name, the profile's version, the profile's loader and the expected
// result. The loader only has to appear somewhere in the entry, so "forge" is found inside
// "neoforge". The version must equal one whole piece: "1.21" does not match "-1.21.1", and
// "1.21.1" does not match "1.21.1x". Spaces and underscores also separate pieces.
TEST(InstalledVersion, MatchesLoaderSubstringAndAVersionPiece) {
  struct Case {
    const char* entry;
    const char* version;
    const char* loader;
    bool match;
  } cases[] = {
      {"fabric-loader-0.16.5-1.21.1", "1.21.1", "fabric", true},
      {"fabric-loader-0.16.5-1.21.1", "1.21", "fabric", false},
      {"1.21.1-neoforge-21.1.77", "1.21.1", "forge", true},
      {"fabric loader__1.20.1", "1.20.1", "fabric", true},
      {"quilt-loader-0.26-1.21.1", "1.21.1", "fabric", false},
      {"fabric-loader-1.21.1x", "1.21.1", "fabric", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(installedVersionMatch(c.entry, c.version, c.loader), c.match) << c.entry;
}

TEST(InstalledVersion, ResolvesFromTheVersionsFolder) {
  OfficialLauncherHome h;
  fs::create_directories(h.minecraft() / "versions" / "fabric-loader-0.16.5-1.21.1");
  // Two loaders are installed for 1.21.1, and the expected pick is 0.15.11, the name that sorts
  // first.
  fs::create_directories(h.minecraft() / "versions" / "fabric-loader-0.15.11-1.21.1");
  // A plain file rather than a folder, in mixed case; it still counts, and the upper-case "25W14A"
  // below matches it, so the comparison ignores case.
  support::writeText(h.minecraft() / "versions" / "Fabric-Loader-0.16.9-25w14a", "");
  store::Profile p{.minecraft = "1.21.1", .loader = "fabric"};
  EXPECT_EQ(*resolveInstalledVersion(p), "fabric-loader-0.15.11-1.21.1");
  p.minecraft = "25W14A";
  EXPECT_EQ(*resolveInstalledVersion(p), "Fabric-Loader-0.16.9-25w14a");
  p.minecraft = "1.20.1";
  EXPECT_EQ(
      resolveInstalledVersion(p).error().text(),
      "fabric 1.20.1 isn't installed in the official Minecraft Launcher. Install the matching "
      "loader first");
  // A vanilla profile needs no folder: its Minecraft version comes back unchanged, even one that
  // was never installed.
  p.loader = "vanilla";
  p.minecraft = "9.9 Never Installed";
  EXPECT_EQ(*resolveInstalledVersion(p), "9.9 Never Installed");
  // With no versions folder at all, a loader profile gets a different message from the one for a
  // missing loader.
  fs::remove_all(h.minecraft() / "versions");
  p.loader = "fabric";
  EXPECT_EQ(resolveInstalledVersion(p).error().text(),
            "Minecraft versions not found. Install Minecraft and the loader using the official "
            "installer first");
}

TEST(PrepareProfile, WritesTheEntryKeepsEverythingElseAndOpensTheLauncher) {
  OfficialLauncherHome h;
  h.installLauncherStub();
  // The name contains markup characters to test escaping. The Java path is blank, so no javaDir is
  // written. ram, fov and sensitivity feed javaArgs and options.txt.
  h.edit([](store::Profile& p) {
    p.name = "Main <Fun> & Games";
    p.minecraft = "1.21.1";
    p.loader = "fabric";
    p.ram = 4096;
    p.java = "  ";
    p.fov = 90;
    p.sensitivity = 40;
  });
  fs::create_directories(h.minecraft() / "versions" / "fabric-loader-0.16.5-1.21.1");
  // The database has foreign settings, another profile with extra fields including a float and a
  // null, an old entry under this profile's key, and a non-ASCII account name. Everything except
  // that one entry must come through unchanged.
  std::string original = R"({
    "settings": {"crashAssistance": true, "locale": "en-us"},
    "version": 3,
    "profiles": {
      "abc": {"name": "Latest release", "type": "latest-release", "lastVersionId": "latest-release",
              "created": "1970-01-02T00:00:00.000Z", "icon": "Grass", "extra": [1, 2.5, null]},
      "tarvelo-)" + h.id +
                         R"(": {"name": "old", "skinOverride": "x"}
    },
    "authenticationDatabase": {"k": {"username": "ü@example.com"}}
  })";
  support::writeText(h.db(), original);
  // A file whose name only begins like the store-variant database; the main database is still the
  // one written.
  support::writeText(h.minecraft() / "launcher_profiles_microsoft_store_other.json", "{}");

  // With the stub on PATH, success yields the message that the launcher was opened, and the stub
  // must then run.
  auto message = prepareProfile(*h.store, h.id);
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(*message,
            "Official Minecraft Launcher opened. Choose JAVA EDITION on the left, then "
            "Installations → 'Tarvelo · Main <Fun> & Games' → Play. Tarvelo does not launch "
            "Bedrock.");
  EXPECT_TRUE(h.launcherStarted());

  Json before = *base::json::parse(original);
  Json after = h.database();
  std::vector<std::string> keys;
  // Top-level keys are gathered in iteration order. The expected list is alphabetical, not the
  // input's settings-first order.
  for (auto it = after.begin(); it != after.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"authenticationDatabase", "profiles", "settings",
                                            "version"}));
  EXPECT_EQ(after["settings"], before["settings"]);
  EXPECT_EQ(after["version"], before["version"]);
  EXPECT_EQ(after["authenticationDatabase"], before["authenticationDatabase"]);
  EXPECT_EQ(after["profiles"]["abc"], before["profiles"]["abc"]);
  // There are still two profiles: the old entry under the same key is replaced whole, losing its
  // skinOverride, rather than added beside it.
  EXPECT_EQ(after["profiles"].size(), 2u);
  Json entry = after["profiles"]["tarvelo-" + h.id];
  // The display name gets a prefix. ram 4096 becomes -Xmx4096M with a fixed -Xms512M, and gameDir
  // is the profile's folder under the data folder. The timestamps are compared as exact strings.
  Json want = {{"name", "Tarvelo · Main <Fun> & Games"},
               {"type", "custom"},
               {"created", "2026-01-01T00:00:00.000Z"},
               {"lastUsed", "2026-01-01T00:00:00.000Z"},
               {"lastVersionId", "fabric-loader-0.16.5-1.21.1"},
               {"gameDir", (h.data.path() / "profiles" / h.id).string()},
               {"icon", "Furnace"},
               {"javaArgs", "-Xmx4096M -Xms512M"}};
  // Both sides are converted to nlohmann::json, whose objects are ordered maps, so key order does
  // not affect the comparison.
  EXPECT_EQ(nlohmann::json(entry), nlohmann::json(want));
  // Written as two-space JSON, and with the markup escaped.
  std::string text = support::readText(h.db());
  EXPECT_NE(text.find("\n  \"profiles\": {\n"), std::string::npos);
  EXPECT_NE(text.find("Main \\u003cFun\\u003e \\u0026 Games"), std::string::npos);

  // Options were written before the database.
  EXPECT_EQ(support::readText(h.data / "profiles" / h.id / "options.txt"),
            "fov:0.5000\nmouseSensitivity:0.4000\n");
  // The backup holds the original bytes and survives a second preparation.
  fs::path backup = h.db().string() + ".tarvelo-backup";
  EXPECT_EQ(support::readText(backup), original);
  struct stat st {};
  ::stat(backup.c_str(), &st);
  // The backup also copies the authenticationDatabase, and the test requires owner-only
  // permissions, 0600.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // A second run with a real Java path. The backup must still hold the first original, not the
  // file as the first run rewrote it, and created must keep its first value.
  h.edit([](store::Profile& p) { p.java = "/usr/lib/jvm/java-21/bin/java"; });
  ASSERT_TRUE(prepareProfile(*h.store, h.id));
  EXPECT_EQ(support::readText(backup), original);
  // No file with the temporary suffix is left beside the database after either run.
  EXPECT_TRUE(support::filesNamedWith(h.db().parent_path(), ".tarvelo-tmp").empty());
  Json again = h.database();
  EXPECT_EQ(again["profiles"].size(), 2u);
  EXPECT_EQ(again["profiles"]["tarvelo-" + h.id]["javaDir"], "/usr/lib/jvm/java-21/bin/java");
  EXPECT_EQ(again["profiles"]["tarvelo-" + h.id]["created"], "2026-01-01T00:00:00.000Z");
}

TEST(PrepareProfile, StoreDatabaseWinsAndAMissingProfilesMemberIsAdded) {
  OfficialLauncherHome h;
  // A vanilla profile, so no versions folder is needed and lastVersionId is the plain version
  // string.
  h.edit([](store::Profile& p) {
    p.loader = "vanilla";
    p.minecraft = "1.21.11";
  });
  // When the store-variant database exists, it is written instead, and the main file must stay
  // byte-identical.
  support::writeText(h.db(), R"({"profiles":{}})");
  // This file has no profiles member; one must be created while clientToken is kept.
  support::writeText(h.minecraft() / "launcher_profiles_microsoft_store.json",
                     R"({"clientToken":"c"})");
  // No stub is installed here, and the message is different: the profile is saved and the user is
  // told how to open the launcher by hand.
  auto message = prepareProfile(*h.store, h.id);
  ASSERT_TRUE(message) << message.error().text();
  std::string name = h.store->getProfile(h.id)->name;
  EXPECT_EQ(*message,
            "Tarvelo Java profile saved. Open 'Minecraft Launcher' from the Windows Start menu "
            "(NOT 'Minecraft for Windows'), choose JAVA EDITION → Installations → 'Tarvelo · " +
                name +
                "' → Play. To auto-open it, select MinecraftLauncher.exe under Tarvelo → Launcher "
                "settings.");
  EXPECT_EQ(support::readText(h.db()), R"({"profiles":{}})");
  auto store = base::json::parse(
      support::readText(h.minecraft() / "launcher_profiles_microsoft_store.json"));
  EXPECT_EQ((*store)["clientToken"], "c");
  EXPECT_EQ((*store)["profiles"].size(), 1u);
  EXPECT_EQ((*store)["profiles"]["tarvelo-" + h.id]["lastVersionId"], "1.21.11");
}

TEST(PrepareProfile, FailuresLeaveTheDatabaseAlone) {
  OfficialLauncherHome h;
  // The vanilla loader keeps version resolution out of the way, so each case can fail only on the
  // database content.
  h.edit([](store::Profile& p) { p.loader = "vanilla"; });
  // name labels the case, content is the database text, and errorStart is the prefix the error
  // must begin with.
  struct Case {
    std::string name, content, errorStart;
  } cases[] = {
      {"not JSON", "{\"profiles\": {", "invalid JSON"},
      {"trailing data", "{} {}", "invalid JSON"},
      {"not an object", "[1,2]", "json: cannot unmarshal array"},
      {"profiles not an object", R"({"profiles": [1]})",
       "Official Minecraft Launcher profile database has"},
  };
  // Each failing run must leave content byte-identical, create no backup and leave no temporary
  // file behind.
  for (const auto& c : cases) {
    support::writeText(h.db(), c.content);
    auto r = prepareProfile(*h.store, h.id);
    ASSERT_FALSE(r) << c.name;
    EXPECT_TRUE(r.error().text().starts_with(c.errorStart)) << c.name << ": " << r.error().text();
    EXPECT_EQ(support::readText(h.db()), c.content) << c.name;
    EXPECT_FALSE(fs::exists(h.db().string() + ".tarvelo-backup")) << c.name;
    EXPECT_TRUE(support::filesNamedWith(h.db().parent_path(), ".tarvelo-tmp").empty()) << c.name;
  }
  fs::remove(h.db());
  EXPECT_EQ(prepareProfile(*h.store, h.id).error().text(),
            "Official Minecraft Launcher profile database not found. Open the official launcher "
            "once and sign in first");
  // The database is still missing here, yet an unknown id reports the missing profile, so that
  // check is reached first.
  EXPECT_EQ(prepareProfile(*h.store, "ffffffffffffffff").error().text(), "Profile not found");
}

TEST(PrepareProfile, RequiredModAndLauncherErrors) {
  OfficialLauncherHome h;
  // The database has no profiles member; the later run writes the entry into it.
  support::writeText(h.db(), "{}");
  // requiredMod demands the settings companion jar. With none registered for fabric 1.21.11, the
  // run stops before the database is touched.
  h.edit([](store::Profile& p) {
    p.loader = "fabric";
    p.minecraft = "1.21.11";
    p.requiredMod = true;
  });
  fs::create_directories(h.minecraft() / "versions" / "fabric-loader-0.18.1-1.21.11");
  auto r = prepareProfile(*h.store, h.id);
  ASSERT_FALSE(r);
  EXPECT_TRUE(
      r.error().text().starts_with("TarveloSettings is not registered for fabric 1.21.11."));
  EXPECT_EQ(support::readText(h.db()), "{}");

  // Registers a companion jar for 1.21.11 in the data folder and points the launcher setting at a
  // path that does not exist.
  std::string jar = testing_support::companionJar(testing_support::companionDescriptor("1.21.11"));
  ASSERT_TRUE(mods::registerVornJar(h.data.path(), "1.21.11", "m.jar", jar));
  ASSERT_TRUE(h.store->change([](store::Model& m) -> base::Status {
    m.settings.launcherExe = "/nowhere/MinecraftLauncher.exe";
    return {};
  }));
  // This failure comes after the profile is saved: the jar is copied into the profile's mods
  // folder as tarvelosettings-required.jar and the entry is written, yet the result is an error
  // naming the configured path.
  r = prepareProfile(*h.store, h.id);
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "Java profile saved, but the launcher could not be opened: MinecraftLauncher.exe was "
            "not found at /nowhere/MinecraftLauncher.exe. Clear the Launcher executable field or "
            "select its actual location");
  EXPECT_EQ(support::readText(h.data / "profiles" / h.id / "mods" / "tarvelosettings-required.jar"),
            jar);
  EXPECT_EQ(h.database()["profiles"]["tarvelo-" + h.id]["lastVersionId"],
            "fabric-loader-0.18.1-1.21.11");
}

}  // namespace
}  // namespace launchers
