// The desktop programs we hand over to: the Edge app window (else
// "cmd /c start"), Explorer, the Store launcher through PowerShell, and where
// the official launcher and its profile database are looked for.
#include <gtest/gtest.h>
#include <windows.h>

#include <thread>

#include "base/unicode.hpp"
#include "launchers/launcher_locator.hpp"
#include "launchers/official_profile.hpp"
#include "platform/desktop.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Passing an empty path removes the variable: SetEnvironmentVariableW deletes a name when given a
// null value.
void setEnv(const wchar_t* name, const fs::path& value) {
  SetEnvironmentVariableW(name, value.empty() ? nullptr : value.c_str());
}

// Stand-ins on their own PATH that record how they were started.
class Desktop : public ::testing::Test {
 protected:
  void SetUp() override {
    stubs = tmp.path() / "stubs";
    fs::create_directories(stubs);
    setEnv(L"PATH", stubs);
    setEnv(L"WIN_CHILD_RECORD", record());
    // Both Program Files variables point at a folder that is never created, so no real Edge
    // install can be found unless a test repoints them.
    setEnv(L"ProgramFiles", tmp.path() / "none");
    setEnv(L"ProgramFiles(x86)", tmp.path() / "none");
  }
  void TearDown() override {
    setEnv(L"WIN_CHILD_RECORD", {});
    setEnv(L"WIN_CHILD_REPLY", {});
  }
  void stub(const fs::path& exe) {
    fs::create_directories(exe.parent_path());
    fs::copy_file(base::pathFromUtf8(WIN_CHILD_EXE), exe);
  }
  fs::path record() const { return tmp.path() / "record.txt"; }
  // The record once `lines` lines have arrived (the programs run detached).
  std::string recorded(std::size_t lines) {
    // The programs run detached, so this polls up to 200 times at 50 ms, about 10 seconds, and
    // then returns whatever has arrived so the assertion shows it.
    for (int i = 0; i < 200; ++i) {
      std::string text = support::readText(record());
      if (std::size_t(std::count(text.begin(), text.end(), '\n')) >= lines) return text;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return support::readText(record());
  }
  support::TempDir tmp;
  fs::path stubs;
};

TEST_F(Desktop, BrowserPrefersEdgeAppWindowThenCmdStart) {
  stub(stubs / "cmd.exe");
  platform::openBrowser("http://127.0.0.1:1/");
  // With no msedge.exe under the Program Files folders, the browser falls back to cmd; the record
  // holds one argument per line, an empty argument before the URL included, then "--".
  EXPECT_EQ(recorded(5), "/c\nstart\n\nhttp://127.0.0.1:1/\n--\n");

  // The record is removed so the next count of lines starts from zero.
  fs::remove(record());
  // A non-ASCII folder name with spaces checks that the ProgramFiles(x86) value is read as wide
  // text.
  fs::path x86 = tmp.path() / base::pathFromUtf8("Program Files (x86) Зоя");
  stub(x86 / "Microsoft" / "Edge" / "Application" / "msedge.exe");
  setEnv(L"ProgramFiles(x86)", x86);
  platform::openBrowser("http://127.0.0.1:2/");
  // Once msedge.exe exists, it is chosen over cmd and gets two arguments, the app URL and a fixed
  // window size.
  EXPECT_EQ(recorded(3), "--app=http://127.0.0.1:2/\n--window-size=1360,880\n--\n");
}

TEST_F(Desktop, FoldersOpenInExplorer) {
  stub(stubs / "explorer.exe");
  // The folder is never created; only the path handed to Explorer is checked, byte for byte in
  // UTF-8.
  fs::path folder = tmp.path() / base::pathFromUtf8("José");
  ASSERT_TRUE(platform::openFolder(folder).has_value());
  EXPECT_EQ(recorded(2), base::pathToUtf8(folder) + "\n--\n");
}

TEST_F(Desktop, StoreLauncherIsFoundThroughPowerShellAndStartedThroughExplorer) {
  stub(stubs / "powershell.exe");
  stub(stubs / "explorer.exe");
  const std::string appId = "Microsoft.4297127D64EC6_8wekyb3d8bbwe!Minecraft";
  setEnv(L"WIN_CHILD_REPLY", base::pathFromUtf8(appId + "\r\n"));
  EXPECT_TRUE(launchers::startStoreMinecraftLauncher());
  std::string text = recorded(7);
  EXPECT_TRUE(text.starts_with("-NoProfile\n-NonInteractive\n-Command\nGet-StartApps")) << text;
  EXPECT_TRUE(text.ends_with("--\nshell:AppsFolder\\" + appId + "\n--\n")) << text;

  // With no reply the lookup finds nothing, and the start reports false.
  setEnv(L"WIN_CHILD_REPLY", {});  // no such app: nothing is opened
  fs::remove(record());
  EXPECT_FALSE(launchers::startStoreMinecraftLauncher());
}

// The candidate list is checked in order: the x86 folder, then ProgramFiles, then LOCALAPPDATA,
// each first without and then with a Programs subfolder.
TEST_F(Desktop, OfficialLauncherFoldersAndProfileDatabase) {
  fs::path local = tmp.path() / base::pathFromUtf8("Зоя") / "AppData" / "Local";
  setEnv(L"ProgramFiles(x86)", tmp.path() / "x86");
  setEnv(L"ProgramFiles", tmp.path() / "pf");
  setEnv(L"LOCALAPPDATA", local);
  std::vector<fs::path> want = {
      tmp.path() / "x86" / "Minecraft Launcher" / "MinecraftLauncher.exe",
      tmp.path() / "x86" / "Programs" / "Minecraft Launcher" / "MinecraftLauncher.exe",
      tmp.path() / "pf" / "Minecraft Launcher" / "MinecraftLauncher.exe",
      tmp.path() / "pf" / "Programs" / "Minecraft Launcher" / "MinecraftLauncher.exe",
      local / "Minecraft Launcher" / "MinecraftLauncher.exe",
      local / "Programs" / "Minecraft Launcher" / "MinecraftLauncher.exe",
  };
  EXPECT_EQ(launchers::launcherSearchCandidates(), want);

  fs::path roaming = tmp.path() / base::pathFromUtf8("Зоя") / "AppData" / "Roaming";
  setEnv(L"APPDATA", roaming);
  // The game folder is .minecraft under APPDATA.
  EXPECT_EQ(launchers::userMinecraftDir(), roaming / ".minecraft");
  // When both profile files exist, the Microsoft Store one is returned.
  support::writeText(roaming / ".minecraft" / "launcher_profiles.json", "{}");
  support::writeText(roaming / ".minecraft" / "launcher_profiles_microsoft_store.json", "{}");
  EXPECT_EQ(*launchers::launcherProfilesFile(),
            roaming / ".minecraft" / "launcher_profiles_microsoft_store.json");
}

}  // namespace
