/*
 * Tests the Java runtime checks: the lowest Java major each game version needs, reading the major
 * number from a runtime's version banner, checking a chosen executable against a game version, and
 * finding runtimes on the machine. Fake runtimes are small shell scripts in a temporary folder
 * that print a banner on standard error and exit with a chosen status, so every probe starts a
 * real process. Detection tests fill JavaSearchPlaces by hand and turn off the PATH search unless
 * PATH is what they test, so only the temporary folders are probed.
 */
#include "play/java_runtime.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace play {
namespace {

using support::TempDir;
using support::writeScript;

// A stand-in runtime: prints `banner` on standard error like java does and
// exits with `status`.
void fakeJava(const fs::path& exe, const std::string& banner, int status = 0) {
  // The script's folder may not exist yet, and writeScript is given a path inside it.
  fs::create_directories(exe.parent_path());
  // The banner goes inside single quotes without escaping, so banners here must not contain a
  // single quote; printf '%s' adds no newline, which lets a test leave out the line end.
  writeScript(exe, "printf '%s' '" + banner + "' >&2\nexit " + std::to_string(status) + "\n");
}

// A real system path: tests using it need a Java 17 runtime installed there, and its banner comes
// from that executable.
constexpr const char* kJava17 = "/usr/lib/jvm/java-17-openjdk-amd64/bin/java";

// Versions before 1.17 need nothing (0), 1.17 needs 16, 1.18 through 1.20.4 need 17, 1.20.5 onward
// need 21 and 26.1 needs 25. Snapshot names, unknown lines such as "2.0", "1" and the empty string
// give 0. A pre-release does not get its release's minimum: "1.20.5-pre1" gives 17 and "1.21-pre1"
// gives 0.
TEST(MinimumJavaVersion, FollowsTheGameVersionTable) {
  struct Case {
    const char* version;
    int minimum;
  } cases[] = {
      {"1.16.5", 0},   {"1.17", 16},   {"1.17.1", 16}, {"1.18.2", 17},      {"1.20", 17},
      {"1.20.4", 17},  {"1.20.5", 21}, {"1.20.6", 21}, {"1.21", 21},        {"1.21.4", 21},
      {"1.21.11", 21}, {"26.1", 25},   {"24w14a", 0},  {"1.20.5-pre1", 17}, {"1.21-pre1", 0},
      {"2.0", 0},      {"1", 0},       {"", 0},        {"1.19.4", 17},      {"1.8.9", 0},
  };
  // Streaming the version names the failing row, since the loop keeps going after a mismatch.
  for (const auto& c : cases) EXPECT_EQ(minimumJavaVersion(c.version), c.minimum) << c.version;
}

// A "1." prefix followed by a full number gives that number (1.8.0_392 is 8), while "1.", "1.8a"
// and "1.x" give 1 and end the search. A quote that does not parse, such as "17a" or "17.0.1 x",
// is passed over and the next "version" is tried. A space or tab must come between the word and
// the quote: "version\"17\"" is skipped and the later one with two spaces gives 18. Lines before
// the banner, such as a picked-up options notice, are skipped.
TEST(JavaMajorFromOutput, ReadsTheFirstQuotedVersion) {
  struct Case {
    const char* banner;
    int major;
  } cases[] = {
      {"java version \"1.8.0_392\"\nJava(TM) SE Runtime Environment", 8},
      {"openjdk version \"17.0.9\" 2023-10-17\nOpenJDK Runtime Environment", 17},
      {"openjdk version \"21\" 2023-09-19", 21},
      {"openjdk version \"25-ea\" 2025-09-16", 25},
      {"openjdk version \"22+36\"", 22},
      {"Picked up _JAVA_OPTIONS: -Xss4m\nopenjdk version \"11.0.2\" 2019-01-15", 11},
      {"version\t\"1.\"", 1},
      {"version \"1.8a\"", 1},
      {"version \"1.x\" then version \"17\"", 1},
      {"version \"17a\" version \"17.0.1 x\" version \"16\"", 16},
      {"version\"17\" version  \"18\"", 18},
  };
  for (const auto& c : cases) {
    auto major = javaMajorFromOutput(c.banner);
    // ASSERT rather than EXPECT, so an empty result is never dereferenced on the next line.
    ASSERT_TRUE(major) << c.banner;
    EXPECT_EQ(*major, c.major) << c.banner;
  }
}

// Without a version, the error quotes the banner with its leading and trailing whitespace trimmed.
// Digits past the int range fail with a range error that quotes them, rather than wrapping around.
TEST(JavaMajorFromOutput, RefusesBannersWithoutAVersion) {
  auto none = javaMajorFromOutput("  Error: could not find libjava.so\n");
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().text(),
            "Could not determine Java version from: Error: could not find libjava.so");
  auto huge = javaMajorFromOutput("openjdk version \"99999999999999999999\"");
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().text(),
            "strconv.Atoi: parsing \"99999999999999999999\": value out of range");
}

// A broken or hostile "java" may print one endless line; the banner is read
// in one pass, without recursion, whatever its shape.
TEST(JavaMajorFromOutput, ReadsATenMegabyteLineWithoutRecursion) {
  // 10 shifted left by 20 is 10 × 1,048,576 = 10,485,760 characters.
  const std::size_t tenMB = 10u << 20;
  struct Case {
    std::string banner;
    int major;  // 0: no version found
  } cases[] = {
      {"openjdk version \"1.8" + std::string(tenMB, 'a') + "\"", 1},
      {"openjdk version \"17." + std::string(tenMB, '9') + "\"", 17},
      {"openjdk version" + std::string(tenMB, ' ') + "\"21\"", 21},
      {"openjdk version \"" + std::string(tenMB, '7'), 0},
      {std::string(tenMB, 'v') + "version \"21\"", 21},
  };
  // The five shapes are a long tail after "1.8", a long fraction after "17.", a long gap before
  // the quote, a quote never closed, and a long run of text before the word.
  for (const auto& c : cases) {
    auto major = javaMajorFromOutput(c.banner);
    if (c.major == 0) {
      EXPECT_FALSE(major);
    } else {
      // Only the first 40 characters go into the failure message instead of 10 MB.
      ASSERT_TRUE(major) << c.banner.substr(0, 40);
      EXPECT_EQ(*major, c.major) << c.banner.substr(0, 40);
    }
  }
  // The unclosed fragment "version \"1.x" is repeated until the text passes 10 MB. Every fragment
  // starts a new "version" match, and the whole must still give no version.
  std::string repeated;
  while (repeated.size() < tenMB) repeated += "version \"1.x";
  EXPECT_FALSE(javaMajorFromOutput(repeated));
}

// A missing executable, one that exits with status 1, one that prints no version, and one too old
// each get their own message. The missing file fails even for the snapshot with no minimum, and
// the odd banner fails for 1.16.5. So the runtime is run and its version read before the minimum
// is consulted.
TEST(CheckJavaForServer, RefusesWhatCannotRunOrIsTooOld) {
  TempDir tmp;
  fakeJava(tmp / "old/java", "java version \"1.8.0_392\"\n");
  fakeJava(tmp / "broken/java", "openjdk version \"21\"\n", 1);
  fakeJava(tmp / "odd/java", "  no version here \n");
  // The "missing" path is never created.
  std::string old = (tmp / "old/java").string(), broken = (tmp / "broken/java").string(),
              odd = (tmp / "odd/java").string(), missing = (tmp / "missing/java").string();
  struct Case {
    std::string java, game, message;
  } cases[] = {
      {missing, "1.21",
       "Cannot run Java (" + missing + "): exec: \"" + missing +
           "\": not an executable file. Install Java or select java.exe in server settings"},
      {missing, "24w14a",
       "Cannot run Java (" + missing + "): exec: \"" + missing +
           "\": not an executable file. Install Java or select java.exe in server settings"},
      {broken, "1.16.5",
       "Cannot run Java (" + broken +
           "): exit status 1. Install Java or select java.exe in server settings"},
      {odd, "1.16.5", "Could not determine Java version from: no version here"},
      {old, "1.18.2",
       "Minecraft 1.18.2 needs at least Java 17; selected Java is 8. Install Java 17 and set the "
       "server Java path"},
      {kJava17, "1.21",
       "Minecraft 1.21 needs at least Java 21; selected Java is 17. Install Java 21 and set the "
       "server Java path"},
  };
  // ASSERT_FALSE first, so error() is only read on a failed result.
  for (const auto& c : cases) {
    auto r = checkJavaForServer(c.java, c.game);
    ASSERT_FALSE(r) << c.java << " " << c.game;
    EXPECT_EQ(r.error().text(), c.message);
  }
}

// A minimum of 0 (1.16.5) lets Java 8 pass. A bare "java" is looked up on PATH, so the last check
// needs a java on the PATH of the machine running the test.
TEST(CheckJavaForServer, AcceptsARecentEnoughRuntime) {
  TempDir tmp;
  fakeJava(tmp / "old/java", "java version \"1.8.0_392\"\n");
  // 17 meets 1.20.4's minimum of 17 and 1.17.1's minimum of 16.
  EXPECT_TRUE(checkJavaForServer(kJava17, "1.20.4"));
  EXPECT_TRUE(checkJavaForServer(kJava17, "1.17.1"));
  EXPECT_TRUE(checkJavaForServer((tmp / "old/java").string(), "1.16.5"));  // no minimum
  EXPECT_TRUE(checkJavaForServer("java", "1.16.5"));  // a bare name goes through the path
}

// For javaHome, both bin/java.exe and bin/java are listed, java.exe first, even on this system and
// though no java.exe exists. Then each jvm folder's subfolders that hold a bin/java follow in name
// order, which leaves d out. detectJava runs every candidate and keeps only those that run and
// exit cleanly, so java.exe and b drop out.
TEST(DetectJava, ProbesCandidatesInOrderAndKeepsTheWorkingOnes) {
  TempDir tmp;
  fakeJava(tmp / "home/bin/java", "  openjdk version \"21.0.2\" 2024-01-16\nOpenJDK 64-Bit\n");
  fakeJava(tmp / "jvm/a/bin/java", "openjdk version \"17.0.9\"\n");
  fakeJava(tmp / "jvm/b/bin/java", "openjdk version \"11\"\n", 1);  // fails: left out
  fakeJava(tmp / "jvm/c/bin/java", "java version \"1.8.0_392\"");   // no line end
  fs::create_directories(tmp / "jvm/d");                            // no bin/java
  JavaSearchPlaces places;
  places.javaHome = (tmp / "home").string();
  places.searchPath = false;
  places.jvmFolders = {tmp / "jvm"};

  // Candidates are listed without being run, so b is still among them.
  auto candidates = javaCandidates(places);
  std::vector<std::string> expected = {
      (tmp / "home/bin/java.exe").string(), (tmp / "home/bin/java").string(),
      (tmp / "jvm/a/bin/java").string(), (tmp / "jvm/b/bin/java").string(),
      (tmp / "jvm/c/bin/java").string()};
  EXPECT_EQ(candidates, expected);

  // Only the banner's first line is kept, with leading spaces trimmed; c's banner has no line end
  // and is taken whole.
  std::vector<JavaRuntime> want = {
      {(tmp / "home/bin/java").string(), "openjdk version \"21.0.2\" 2024-01-16"},
      {(tmp / "jvm/a/bin/java").string(), "openjdk version \"17.0.9\""},
      {(tmp / "jvm/c/bin/java").string(), "java version \"1.8.0_392\""},
  };
  EXPECT_EQ(detectJava(places), want);
}

// One executable reached through javaHome and twice through the same jvm folder is reported once.
TEST(DetectJava, ListsARuntimeOnce) {
  TempDir tmp;
  fakeJava(tmp / "jvm/a/bin/java", "openjdk version \"17\"\n");
  JavaSearchPlaces places;
  places.javaHome = (tmp / "jvm/a").string();
  places.searchPath = false;
  // The same folder is listed twice on purpose.
  places.jvmFolders = {tmp / "jvm", tmp / "jvm"};
  auto found = detectJava(places);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, (tmp / "jvm/a/bin/java").string());
}

// Both an empty search and a jvm folder that does not exist give an empty list, not an error.
TEST(DetectJava, FindsNothingWhenThereIsNothing) {
  JavaSearchPlaces places;
  places.searchPath = false;
  EXPECT_TRUE(detectJava(places).empty());
  TempDir tmp;
  places.jvmFolders = {tmp / "absent"};
  EXPECT_TRUE(detectJava(places).empty());
}

// PATH points only at the temporary bin folder while detectJava runs. It is put back before any
// ASSERT can leave the test early.
TEST(DetectJava, FindsJavaOnTheSystemPath) {
  TempDir tmp;
  fakeJava(tmp / "bin/java", "openjdk version \"17\"\n");
  std::string oldPath = std::getenv("PATH");
  ::setenv("PATH", (tmp / "bin").c_str(), 1);
  // Default places, so the PATH search is on.
  JavaSearchPlaces places;
  auto found = detectJava(places);
  ::setenv("PATH", oldPath.c_str(), 1);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, (tmp / "bin/java").string());
}

// 32 runtimes against a limit of 30. Zero-padded names j00 to j31 make name order match number
// order, so the last one kept is j29, the thirtieth.
TEST(DetectJava, StopsAtThirtyRuntimes) {
  TempDir tmp;
  for (int i = 0; i < 32; ++i) {
    // "j%02d" needs four bytes with its terminator; eight leaves room.
    char name[8];
    std::snprintf(name, sizeof name, "j%02d", i);
    fakeJava(tmp / "jvm" / name / "bin/java", "openjdk version \"17\"\n");
  }
  JavaSearchPlaces places;
  places.searchPath = false;
  places.jvmFolders = {tmp / "jvm"};
  auto found = detectJava(places);
  ASSERT_EQ(found.size(), 30u);
  EXPECT_EQ(found.back().path, (tmp / "jvm/j29/bin/java").string());
}

// a's script replaces its shell with sleep 30, so it never prints or exits in time. Detection must
// give up on it and still return b.
TEST(DetectJava, SkipsARuntimeThatHangs) {
  TempDir tmp;
  fs::create_directories(tmp / "jvm/a/bin");
  writeScript(tmp / "jvm/a/bin/java", "exec sleep 30\n");
  fakeJava(tmp / "jvm/b/bin/java", "openjdk version \"17\"\n");
  JavaSearchPlaces places;
  places.searchPath = false;
  places.jvmFolders = {tmp / "jvm"};
  auto found = detectJava(places);
  ASSERT_EQ(found.size(), 1u);
  EXPECT_EQ(found[0].path, (tmp / "jvm/b/bin/java").string());
}

}  // namespace
}  // namespace play
