/*
 * Tests how launcher executables are recognised by file name, how a configured path is resolved or
 * candidate paths searched, and how a launcher is started. Name checks and lookups get fixed
 * strings and files made in a TempDir. The PATH-based search and the nothing-found case swap PATH
 * through PathOverride for one test. A configured path is trimmed and unquoted, and a bad one
 * yields a fixed message instead of a search; a search with no hit succeeds with an empty path.
 */
#include "launchers/launcher_locator.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"

namespace launchers {
namespace {

using support::TempDir;

// Exact wording expected when the configured name is a different application.
const std::string kWrongApp =
    "Launcher path points to the wrong application. Select MinecraftLauncher.exe (official "
    "launcher), NOT Minecraft.Windows.exe / Bedrock, in Tarvelo → Launcher settings";

// Expected message for a configured path that is missing or is a folder, with the path shown after
// its quotes are removed.
std::string notFound(const std::string& path) {
  return "MinecraftLauncher.exe was not found at " + path +
         ". Clear the Launcher executable field or select its actual location";
}

// Sets PATH for one test.
class PathOverride {
 public:
  // Assumes PATH is set, since old_ is built directly from getenv's result; the destructor
  // restores it.
  explicit PathOverride(const fs::path& dir) : old_(std::getenv("PATH")) {
    ::setenv("PATH", dir.c_str(), 1);
  }
  ~PathOverride() { ::setenv("PATH", old_.c_str(), 1); }

 private:
  std::string old_;
};

TEST(LauncherNames, OfficialLauncherByFileNameOnly) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"C:\\Program Files (x86)\\Minecraft Launcher\\MinecraftLauncher.EXE", true},
      {"D:/Games/minecraftlauncher.exe", true},
      {"  MinecraftLauncher.exe  ", true},
      {"/usr/bin/minecraft-launcher", true},
      {"/opt/minecraft-launcher/Minecraft-Launcher", true},
      {"C:\\Users\\me\\Desktop\\MinecraftLauncher.exe.lnk", false},
      {"C:\\XboxGames\\Minecraft Launcher\\Content\\Minecraft.Windows.exe", false},
      {"MinecraftLauncher.exe\\", false},
      {"", false},
  };
  // Only the last path part counts, compared without letter case after trimming spaces. A trailing
  // separator, an extra suffix or a different executable fails.
  for (const auto& c : cases) EXPECT_EQ(isOfficialMinecraftLauncher(c.path), c.ok) << c.path;
}

TEST(LauncherNames, PrismLauncherByFileNameOnly) {
  struct Case {
    const char* path;
    bool ok;
  } cases[] = {
      {"PrismLauncher", true},
      {"/usr/bin/prismlauncher", true},
      {"prismlauncher.exe", true},
      {"C:\\Tools\\Prism\\prism-launcher.exe", true},
      {"prism-launcher", false},
      {"PrismLauncher.exe.bak", false},
      {"", false},
  };
  // prism-launcher.exe passes but bare prism-launcher does not, so the table pins which spellings
  // need the .exe suffix.
  for (const auto& c : cases) EXPECT_EQ(isPrismLauncherExe(c.path), c.ok) << c.path;
}

TEST(LocateLauncher, UsesTheConfiguredPathOrSaysWhatIsWrong) {
  TempDir tmp;
  fs::create_directories(tmp / "a b");
  support::writeText(tmp / "a b/MinecraftLauncher.exe", "");
  fs::create_directories(tmp / "folder/MinecraftLauncher.exe");
  std::vector<fs::path> search = {tmp / "a b/MinecraftLauncher.exe"};
  std::string file = (tmp / "a b/MinecraftLauncher.exe").string();
  std::string folder = (tmp / "folder/MinecraftLauncher.exe").string();
  std::string missing = (tmp / "gone/MinecraftLauncher.exe").string();

  // Surrounding quotes and the spaces inside them are stripped before the file is checked.
  auto quoted = locateDesktopMinecraftLauncher("\"  " + file + "  \"", {});
  ASSERT_TRUE(quoted);
  EXPECT_EQ(*quoted, fs::path(file));

  struct Case {
    std::string configured, message;
  } cases[] = {
      {"C:\\XboxGames\\Minecraft Launcher\\Content\\Minecraft.Windows.exe", kWrongApp},
      {folder, notFound(folder)},
      {"\"" + missing + "\"", notFound(missing)},
  };
  for (const auto& c : cases) {
    // A configured path never falls back to the search.
    auto r = locateDesktopMinecraftLauncher(c.configured, search);
    ASSERT_FALSE(r) << c.configured;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

TEST(LocateLauncher, SearchesCandidatesInOrder) {
  TempDir tmp;
  fs::create_directories(tmp / "x86/Minecraft Launcher");
  fs::create_directories(tmp / "local/Programs/Minecraft Launcher");
  fs::create_directories(tmp / "pf/Minecraft Launcher/MinecraftLauncher.exe");  // a folder
  support::writeText(tmp / "x86/Minecraft Launcher/MinecraftLauncher.exe", "");
  support::writeText(tmp / "local/Programs/Minecraft Launcher/MinecraftLauncher.exe", "");
  std::vector<fs::path> candidates = {
      tmp / "x86/Programs/Minecraft Launcher/MinecraftLauncher.exe",  // missing
      tmp / "pf/Minecraft Launcher/MinecraftLauncher.exe",
      tmp / "x86/Minecraft Launcher/MinecraftLauncher.exe",
      tmp / "local/Programs/Minecraft Launcher/MinecraftLauncher.exe",
  };
  // A blank setting counts as not configured. The first candidate that is a regular file wins,
  // skipping the missing one and the folder, so index 2 is chosen over 3.
  auto found = locateDesktopMinecraftLauncher("  ", candidates);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, candidates[2]);

  // With no match the result is still a success, holding an empty path.
  auto none = locateDesktopMinecraftLauncher("", {candidates[0], candidates[1]});
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty());
}

TEST(LocateLauncher, LinuxSearchLooksOnThePathThenInOpt) {
  TempDir tmp;
  fs::create_directories(tmp / "bin");
  support::writeScript(tmp / "bin/minecraft-launcher", "");
  PathOverride path(tmp / "bin");
  auto candidates = launcherSearchCandidates();
  // The /opt entry is expected even though the test never creates it.
  std::vector<fs::path> want = {tmp / "bin/minecraft-launcher",
                                "/opt/minecraft-launcher/minecraft-launcher"};
  EXPECT_EQ(candidates, want);
}

TEST(OpenLauncher, StartsTheConfiguredLauncherInOurFolder) {
  TempDir tmp;
  fs::path launcher = tmp / "minecraft-launcher";
  fs::path record = tmp / "started";
  // The script records its working folder through a temporary file and mv, so the poll below never
  // reads a half-written file.
  support::writeScript(launcher, "pwd > '" + record.string() + ".tmp'\nmv '" +
                                     record.string() + ".tmp' '" + record.string() + "'\n");
  auto opened = openJavaEditionLauncher(launcher.string());
  ASSERT_TRUE(opened) << opened.error().text();
  EXPECT_TRUE(*opened);
  // Polls up to 500 × 10 ms = 5 s, since the launcher runs on its own after opening returns.
  for (int i = 0; i < 500 && !fs::exists(record); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  // The launcher ran in the test process's own working folder.
  EXPECT_EQ(support::readText(record), std::string(cwd) + "\n");
}

TEST(OpenLauncher, ReportsAWrongPathAndOpensNothingWhenNothingIsFound) {
  auto wrong = openJavaEditionLauncher("Minecraft.Windows.exe");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().text(), kWrongApp);

  // The /opt candidate cannot be hidden by PATH, so a real install there would be found and
  // started.
  if (fs::exists("/opt/minecraft-launcher/minecraft-launcher"))
    GTEST_SKIP() << "a real launcher is installed here";
  TempDir tmp;
  PathOverride path(tmp.path());
  // With PATH pointing at an empty folder and nothing configured, opening succeeds but reports
  // false because nothing was started.
  auto nothing = openJavaEditionLauncher("");
  ASSERT_TRUE(nothing);
  EXPECT_FALSE(*nothing);  // and the Store query answers no here
  EXPECT_FALSE(startStoreMinecraftLauncher());
}

}  // namespace
}  // namespace launchers
