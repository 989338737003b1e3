/*
 * Tests the persistent store. Opening a data folder creates its subfolders and, on first run, a
 * state file with default profiles and settings. Opening also clears interrupted saves, upgrades
 * older files and refuses corrupt ones without rewriting them. Edits go through change, which runs
 * a callback on the model and then saves. snapshot and getProfile read the in-memory model, and
 * reopening the folder reads the saved file back. A separate test checks how appRoot chooses the
 * data folder from environment variables.
 */
#include "store/store.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <string>
#include <vector>
#ifndef _WIN32
#include <sys/resource.h>
#endif
#include <sys/stat.h>

#include "support/temp_dir.hpp"

namespace {

using namespace store;
using support::readText;
using support::writeText;
using ::testing::HasSubstr;
using ::testing::Not;

TEST(Store, FirstRunCreatesFoldersAndDefaults) {
  support::TempDir tmp;
  auto s = Store::open(tmp / "data");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  for (const char* f : {"profiles", "servers", "runtime"})
    EXPECT_TRUE(std::filesystem::is_directory(tmp / "data" / f));
  Model m = (*s)->snapshot();
  // A fresh folder gets exactly two default profiles, with different ids, a vanilla one and a
  // fabric one, each with its own RAM, FOV and sensitivity.
  ASSERT_EQ(m.profiles.size(), 2u);
  const Profile& a = m.profiles[0];
  const Profile& b = m.profiles[1];
  EXPECT_EQ(a.name, "Vorn Vanilla");
  EXPECT_EQ(std::tie(a.minecraft, a.loader, a.ram, a.fov, a.sensitivity, a.requiredMod),
            std::make_tuple("1.21.11", "vanilla", 4096, 80, 50, false));
  EXPECT_EQ(b.name, "Vorn Fabric 1.21.11");
  EXPECT_EQ(std::tie(b.minecraft, b.loader, b.ram, b.fov, b.sensitivity, b.requiredMod),
            std::make_tuple("1.21.11", "fabric", 6144, 90, 55, true));
  EXPECT_NE(a.id, b.id);
  EXPECT_EQ(m.settings.launchMode, "native");
  EXPECT_EQ(m.settings.accent, "#a78bfa");

  std::string file = readText(tmp / "data" / "state.json");
  // The exact prefix pins two-space indentation with profiles as the first key. The last character
  // being the closing brace means no trailing newline is written.
  EXPECT_TRUE(file.starts_with("{\n  \"profiles\": [\n    {\n      \"id\": "));
  EXPECT_EQ(file.back(), '}');
  // Default profiles write no pack or prismInstance key, while empty executable paths are still
  // written as empty strings.
  EXPECT_THAT(file, Not(HasSubstr("\"pack\"")));
  EXPECT_THAT(file, Not(HasSubstr("\"prismInstance\"")));
  EXPECT_THAT(file, HasSubstr("\"launcherExe\": \"\""));
  EXPECT_THAT(file, HasSubstr("\"playitExe\": \"\""));
  EXPECT_THAT(file, Not(HasSubstr("microsoftClientId")));
  // The first save leaves no temporary file behind.
  EXPECT_TRUE(support::filesNamedWith(tmp / "data", ".tmp").empty());
}

// Saves cut short leave temporaries that the next start clears; files that
// only look alike stay.
TEST(Store, OpeningClearsSavesThatWereCutShort) {
  support::TempDir tmp;
  ASSERT_TRUE(Store::open(tmp / "data"));
  const std::string state = readText(tmp / "data" / "state.json");
  // Only state.json temporaries whose suffix is sixteen hex digits get removed. "tmp-mine", the
  // suffix ending in the non-hex "g", and a temporary belonging to another file all stay.
  for (const char* name :
       {"state.json.tmp-0123456789abcdef", "state.json.tmp-00000000ffffffff", "state.json.tmp-mine",
        "state.json.tmp-0123456789abcdeg", "notes.json.tmp-0123456789abcdef"})
    writeText(tmp / "data" / name, "{");
  ASSERT_TRUE(Store::open(tmp / "data"));
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(tmp / "data"))
    if (entry.is_regular_file()) left.push_back(entry.path().filename().string());
  std::sort(left.begin(), left.end());
  EXPECT_EQ(left,
            (std::vector<std::string>{"notes.json.tmp-0123456789abcdef", "state.json",
                                      "state.json.tmp-0123456789abcdeg", "state.json.tmp-mine"}));
  // Clearing the temporaries does not rewrite the real state file.
  EXPECT_EQ(readText(tmp / "data" / "state.json"), state);
}

TEST(Store, OlderFilesAreBroughtUpToDate) {
  support::TempDir tmp;
  std::filesystem::create_directories(tmp / "d");
  // Null lists load as empty. The legacy launch mode "prism" becomes "native", the differently
  // cased LauncherEXE key fills launcherExe, and the unknown key is ignored.
  writeText(tmp / "d" / "state.json",
            R"({"profiles": null, "servers": null, "settings": {"launchMode": "prism",
                "prismData": "C:\\old", "LauncherEXE": "x.exe", "unknown": 1}})");
  auto s = Store::open(tmp / "d");
  ASSERT_TRUE(s.has_value());
  Model m = (*s)->snapshot();
  EXPECT_TRUE(m.profiles.empty());  // an existing file gets no defaults
  EXPECT_TRUE(m.servers.empty());
  EXPECT_EQ(m.settings.launchMode, "native");
  EXPECT_EQ(m.settings.prismData, "C:\\old");
  EXPECT_EQ(m.settings.launcherExe, "x.exe");
}

TEST(Store, CorruptFileIsReportedAndLeftAlone) {
  support::TempDir tmp;
  std::filesystem::create_directories(tmp / "d");
  // The cases are truncated JSON, non-JSON, a top-level array, an empty file, and profiles given
  // as an object. Each is refused with the same prefix and the file bytes are kept.
  for (std::string corrupt : {"{\"profiles\": [", "not json", "[]", "", "{\"profiles\": {}}"}) {
    writeText(tmp / "d" / "state.json", corrupt);
    auto s = Store::open(tmp / "d");
    ASSERT_FALSE(s.has_value()) << corrupt;
    EXPECT_TRUE(s.error().text().starts_with("settings corrupt: ")) << s.error().text();
    EXPECT_EQ(readText(tmp / "d" / "state.json"), corrupt);
  }
}

TEST(Store, ChangesAreSavedWithEscapesAndReadBack) {
  support::TempDir tmp;
  auto s = Store::open(tmp / "d");
  ASSERT_TRUE(s.has_value());
  Profile p;
  p.id = "0123456789abcdef";
  p.name = "Tom & <Jerry>";
  p.pack = "My Pack";
  ASSERT_TRUE((*s)->change([&](Model& m) {
                    m.profiles.push_back(p);
                    return base::Status{};
                  })
                  .has_value());
  std::string file = readText(tmp / "d" / "state.json");
  EXPECT_THAT(file, HasSubstr(R"("name": "Tom \u0026 \u003cJerry\u003e")"));
  EXPECT_THAT(file, HasSubstr(R"("pack": "My Pack")"));
#ifndef _WIN32  // Windows files have no permission bits to check
  struct stat st {};
  ::stat((tmp / "d" / "state.json").c_str(), &st);
  // The saved file is readable and writable by its owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
#endif

  auto again = Store::open(tmp / "d");
  ASSERT_TRUE(again.has_value());
  auto found = (*again)->getProfile("0123456789abcdef");
  ASSERT_TRUE(found.has_value());
  // Reopening the folder yields an identical profile, and an unknown id yields no value.
  EXPECT_EQ(*found, p);
  EXPECT_FALSE((*again)->getProfile("ffffffffffffffff").has_value());
  EXPECT_EQ((*again)->snapshot(), (*s)->snapshot());
}

TEST(Store, FailedEditOrSaveBehaveAsDocumented) {
  support::TempDir tmp;
  auto s = Store::open(tmp / "d");
  ASSERT_TRUE(s.has_value());
  std::string before = readText(tmp / "d" / "state.json");
  // A refusing callback's error is returned unchanged and nothing is saved.
  auto refused = (*s)->change([](Model&) { return base::Status(base::fail("Profile not found")); });
  ASSERT_FALSE(refused.has_value());
  EXPECT_EQ(refused.error().text(), "Profile not found");
  EXPECT_EQ(readText(tmp / "d" / "state.json"), before);

#ifndef _WIN32  // a full disk is made with a file-size limit
  // A save on a full disk keeps the change in memory and the old file, and
  // leaves no temporary file behind.
  {
    // A 16-byte file-size limit makes the save's write fail. The limit holds only inside this
    // block, which the later save relies on.
    support::ResourceLimit full(RLIMIT_FSIZE, 16);
    auto failed = (*s)->change([](Model& m) {
      m.settings.accent = "#000000";
      return base::Status{};
    });
    ASSERT_FALSE(failed.has_value());
  }
  EXPECT_EQ((*s)->snapshot().settings.accent, "#000000");
  EXPECT_EQ(readText(tmp / "d" / "state.json"), before);
  EXPECT_TRUE(support::filesNamedWith(tmp / "d", "state.json.tmp").empty());
  // An empty change saves the kept in-memory state, so the earlier edit reaches the file once
  // writing works again.
  ASSERT_TRUE((*s)->change([](Model&) { return base::Status{}; }).has_value());
  EXPECT_THAT(readText(tmp / "d" / "state.json"), HasSubstr("#000000"));
#endif
}

#ifndef _WIN32  // the Windows data folder is tested in tests/windows
TEST(Store, AppRootFollowsTheEnvironment) {
  ::setenv("TARVELO_DATA_DIR", "relative/dir", 1);
  EXPECT_EQ(appRoot(), std::filesystem::path("relative/dir"));
  ::unsetenv("TARVELO_DATA_DIR");
  ::setenv("XDG_DATA_HOME", "/xdg", 1);
  EXPECT_EQ(appRoot(), std::filesystem::path("/xdg/TarveloOstrel"));
  ::unsetenv("XDG_DATA_HOME");
  ::setenv("HOME", "/home/u", 1);
  EXPECT_EQ(appRoot(), std::filesystem::path("/home/u/.local/share/TarveloOstrel"));
}
#endif

}  // namespace
