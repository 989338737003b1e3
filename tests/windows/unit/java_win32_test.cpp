// Java runtimes under Program Files and JAVA_HOME, found and probed.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/unicode.hpp"
#include "play/java_runtime.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Any executable the search looks for is a copy of the child program, so probing it yields the
// child's output.
void installStandIn(const fs::path& exe) {
  fs::create_directories(exe.parent_path());
  fs::copy_file(base::pathFromUtf8(WIN_CHILD_EXE), exe);
}

TEST(WindowsJava, VendorFoldersUnderProgramFilesAndJavaHome) {
  support::TempDir tmp;
  fs::path programFiles = tmp.path() / base::pathFromUtf8("Programmes Зоя");
  fs::path jdk = programFiles / "Eclipse Adoptium" / "jdk-21.0.2-hotspot";
  installStandIn(jdk / "bin" / "java.exe");
  installStandIn(jdk / "bin" / "javaw.exe");
  fs::path home = tmp.path() / base::pathFromUtf8("José") / "jdk";
  installStandIn(home / "bin" / "java.exe");
  SetEnvironmentVariableW(L"ProgramFiles", programFiles.c_str());
  // The x86 variable is removed so only the temp Program Files folder is scanned.
  SetEnvironmentVariableW(L"ProgramFiles(x86)", nullptr);
  SetEnvironmentVariableW(L"JAVA_HOME", home.c_str());

  play::JavaSearchPlaces places = play::defaultJavaSearchPlaces();
  // PATH is left out so a real Java on the machine cannot enter the result.
  places.searchPath = false;
  const std::string banner = "openjdk version \"21.0.2\" 2024-01-16";
  std::vector<play::JavaRuntime> want = {
      {base::pathToUtf8(home / "bin" / "java.exe"), banner},
      {base::pathToUtf8(jdk / "bin" / "java.exe"), banner},
      {base::pathToUtf8(jdk / "bin" / "javaw.exe"), banner},
  };
  EXPECT_EQ(play::detectJava(places), want);
}

}  // namespace
