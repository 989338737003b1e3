/*
 * Tests play::applyProfileGameOptions, which writes a profile's FOV and mouse sensitivity into
 * options.txt in the folder it is given. The cases show how values are mapped and which lines are
 * kept or rewritten. They also show that invalid values or an unreadable file fail with a fixed
 * message and leave the folder as it was.
 */
#include "play/game_options.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

// Only fov and sensitivity vary between tests, and the other fields stay fixed.
store::Profile profile(std::int64_t fov, std::int64_t sensitivity) {
  return {.id = "0123456789abcdef",
          .name = "P",
          .minecraft = "1.21.11",
          .loader = "fabric",
          .ram = 2048,
          .fov = fov,
          .sensitivity = sensitivity};
}

TEST(GameOptions, ValuesAsTheGameReadsThem) {
  // FOV maps as (fov - 70) / 40 and sensitivity as sensitivity / 100, both printed with four
  // decimals. For example, fov 85 gives 15 / 40 = 0.3750, fov 69 gives -0.0250, and the ends 30
  // and 110 give -1 and 1.
  struct Case {
    std::int64_t fov, sensitivity;
    std::string fovText, sensText;
  } cases[] = {
      {70, 100, "0.0000", "1.0000"}, {30, 50, "-1.0000", "0.5000"}, {110, 0, "1.0000", "0.0000"},
      {85, 33, "0.3750", "0.3300"},  {69, 1, "-0.0250", "0.0100"},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    // The game folder does not exist yet, so the call must create it along with an options.txt
    // that holds just the two keys.
    auto s = play::applyProfileGameOptions(dir / "game", profile(c.fov, c.sensitivity));
    ASSERT_TRUE(s) << s.error().text();
    EXPECT_EQ(support::readText(dir / "game" / "options.txt"),
              "fov:" + c.fovText + "\nmouseSensitivity:" + c.sensText + "\n");
  }
}

TEST(GameOptions, OtherLinesStayAndKnownKeysAreRewritten) {
  // Line endings become LF, and a key must start its line and match exactly. Every copy of a key
  // is rewritten in place. Keys not found are appended at the end, fov before mouseSensitivity.
  struct Case {
    std::string name, before, after;
  } cases[] = {
      {"carriage returns", "version:3955\r\nfov:0.5\r\nlang:en_us\r\n",
       "version:3955\nfov:0.3750\nlang:en_us\nmouseSensitivity:0.3300\n"},
      {"indented key is not the key", " fov:0.1\nmouseSensitivity:0.9",
       " fov:0.1\nmouseSensitivity:0.3300\nfov:0.3750\n"},
      {"repeated keys all rewritten", "fov:1\nmouseSensitivity:1\nfov:2\n",
       "fov:0.3750\nmouseSensitivity:0.3300\nfov:0.3750\n"},
      {"prefix keys untouched", "fovEffectScale:1.0\nno colon line\nmousesensitivity:0.2\n",
       "fovEffectScale:1.0\nno colon "
       "line\nmousesensitivity:0.2\nfov:0.3750\nmouseSensitivity:0.3300\n"},
      {"no final line feed", "lang:en_us", "lang:en_us\nfov:0.3750\nmouseSensitivity:0.3300\n"},
      {"empty file", "", "fov:0.3750\nmouseSensitivity:0.3300\n"},
      {"blank lines kept", "a:1\n\nb:2\n", "a:1\n\nb:2\nfov:0.3750\nmouseSensitivity:0.3300\n"},
  };
  for (const auto& c : cases) {
    support::TempDir dir;
    support::writeText(dir / "options.txt", c.before);
    auto s = play::applyProfileGameOptions(dir.path(), profile(85, 33));
    ASSERT_TRUE(s) << c.name << ": " << s.error().text();
    EXPECT_EQ(support::readText(dir / "options.txt"), c.after) << c.name;
    // The write leaves no temporary file beside options.txt.
    EXPECT_TRUE(support::filesNamedWith(dir.path(), ".tarvelo-tmp").empty()) << c.name;
#ifndef _WIN32  // Windows files have no permission bits to check
    struct stat st {};
    ::stat((dir / "options.txt").c_str(), &st);
    // The rewritten file ends up with mode 0644.
    EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
  }
}

TEST(GameOptions, OutOfRangeValuesTouchNothing) {
  // Each pair is one step past a bound: FOV outside 30 to 110, or sensitivity outside 0 to 100.
  for (auto [fov, sens] : {std::pair{29, 50}, {111, 50}, {70, -1}, {70, 101}}) {
    support::TempDir dir;
    // A folder in place of the file would fail a read: the range check comes first.
    fs::create_directories(dir / "options.txt");
    auto s = play::applyProfileGameOptions(dir.path(), profile(fov, sens));
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text(), "Invalid profile FOV or sensitivity");
  }
}

TEST(GameOptions, UnreadableFileIsReportedAndKept) {
  support::TempDir dir;
  fs::create_directories(dir / "options.txt");
  auto s = play::applyProfileGameOptions(dir.path(), profile(70, 50));
  ASSERT_FALSE(s);
  // Windows refuses to open a folder as a file; here the read fails.
#ifdef _WIN32
  const std::string failed = "Cannot read game options: open ";
#else
  const std::string failed = "Cannot read game options: read ";
#endif
  // Only the prefix is compared, and the text after it is not checked.
  EXPECT_TRUE(s.error().text().starts_with(failed)) << s.error().text();
  // The failed call leaves the folder in place of the file untouched.
  EXPECT_TRUE(fs::is_directory(dir / "options.txt"));
}

}  // namespace
