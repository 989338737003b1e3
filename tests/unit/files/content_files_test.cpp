/*
 * Tests the profile content-file calls in files::: listing, deleting, importing, switching files
 * off and on, and opening folders. Each test runs against a real store opened in a fresh temporary
 * directory. The fixture opens the store, takes the first profile's id and its folder, and tests
 * write files there directly with put(). They then read the files back with contentOf() to see
 * exactly what each call left on disk. Error texts are compared verbatim, and the case tables also
 * pin which check fires first when an input breaks several rules at once.
 */
#include "files/content_files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>

#include "base/files.hpp"
#include "files/folders.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class ContentFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    auto s = store::Store::open(root_);
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
    // at(0) throws if the freshly opened store lists no profile, so every test works in the first
    // profile's folder.
    id_ = store_->snapshot().profiles.at(0).id;
    dir_ = store_->profileDir(id_);
  }

  void put(const fs::path& file, const std::string& content) {
    fs::create_directories(file.parent_path());
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // any call under test reads the file; binary mode keeps the bytes unchanged.
    std::ofstream(file, std::ios::binary) << content;
  }
  // An absent file reads as "<missing>" rather than an empty string, so an expected empty content
  // cannot match a file that is not there.
  std::string contentOf(const fs::path& file) { return base::readFile(file).value_or("<missing>"); }

  support::TempDir tmp_;
  fs::path root_;
  std::unique_ptr<store::Store> store_;
  std::string id_;
  fs::path dir_;
};

TEST_F(ContentFiles, ListingANewProfileCreatesItsFoldersAndListsNothing) {
  auto listing = files::listFiles(*store_, id_);
  ASSERT_TRUE(listing) << listing.error().text();
  EXPECT_TRUE(listing->mods.empty());
  EXPECT_TRUE(listing->shaderpacks.empty());
  EXPECT_TRUE(listing->resourcepacks.empty());
  // Listing a new profile is enough to create one folder per content kind, even though every list
  // comes back empty.
  for (const char* kind : files::kContentKinds) EXPECT_TRUE(fs::is_directory(dir_ / kind)) << kind;
}

TEST_F(ContentFiles, ListsFileNamesSortedWithoutFolders) {
  put(dir_ / "mods" / "zeta.jar", "z");
  put(dir_ / "mods" / "alpha.jar", "a");
  put(dir_ / "mods" / "Beta.jar", "b");
  fs::create_directories(dir_ / "mods" / "sub");
  put(dir_ / "resourcepacks" / "pack.zip", "p");
  auto listing = files::listFiles(*store_, id_);
  ASSERT_TRUE(listing);
  // Names are sorted bytewise, so "Beta.jar" comes before "alpha.jar" ('B' is 0x42, 'a' is 0x61),
  // and the "sub" folder is left out.
  EXPECT_EQ(listing->mods, (std::vector<std::string>{"Beta.jar", "alpha.jar", "zeta.jar"}));
  EXPECT_TRUE(listing->shaderpacks.empty());
  EXPECT_EQ(listing->resourcepacks, (std::vector<std::string>{"pack.zip"}));
}

TEST_F(ContentFiles, UnknownProfilesAreRefused) {
  auto listing = files::listFiles(*store_, "0123456789abcdef");
  ASSERT_FALSE(listing);
  EXPECT_EQ(listing.error().text(), "Unknown profile");
  auto del = files::deleteFile(*store_, "0123456789abcdef", "mods", "a.jar");
  ASSERT_FALSE(del);
  EXPECT_EQ(del.error().text(), "Unknown profile");
  // Refusing the unknown id must not create a folder for it as a side effect.
  EXPECT_FALSE(fs::exists(root_ / "profiles" / "0123456789abcdef"));
}

TEST_F(ContentFiles, DeleteChecksKindThenProfileThenName) {
  put(dir_ / "mods" / "keep.jar", "k");
  put(dir_ / "keep.jar", "outside");
  struct Case {
    std::string id, kind, name, want;
  };
  const std::string nobody = "0123456789abcdef";
  // Rows 2 and 3 fix the order: with an unknown profile, "modpack" still reports the kind, so the
  // kind is checked before the profile. Separators and the empty name fail as "Invalid file name",
  // while ".", ".." and "a:b.jar" pass that check and fail a later one with "unsafe path".
  const Case cases[] = {
      {id_, "config", "keep.jar", "Invalid file kind"},
      {nobody, "modpack", "keep.jar", "Invalid file kind"},
      {nobody, "mods", "keep.jar", "Unknown profile"},
      {id_, "mods", "", "Invalid file name"},
      {id_, "mods", "../keep.jar", "Invalid file name"},
      {id_, "mods", "sub/keep.jar", "Invalid file name"},
      {id_, "mods", "..\\keep.jar", "Invalid file name"},
      {id_, "mods", "..", "unsafe path"},
      {id_, "mods", ".", "unsafe path"},
      {id_, "mods", "a:b.jar", "unsafe path"},
  };
  for (const auto& c : cases) {
    auto s = files::deleteFile(*store_, c.id, c.kind, c.name);
    ASSERT_FALSE(s) << c.kind << " " << c.name;
    EXPECT_EQ(s.error().text(), c.want) << c.kind << " " << c.name;
  }
  EXPECT_EQ(contentOf(dir_ / "mods" / "keep.jar"), "k");
  // The file one level above mods, which "../keep.jar" would reach, must survive every refused
  // call.
  EXPECT_EQ(contentOf(dir_ / "keep.jar"), "outside");
}

TEST_F(ContentFiles, DeleteRemovesTheFileOrReportsThePlatformError) {
  put(dir_ / "shaderpacks" / "s.zip", "s");
  ASSERT_TRUE(files::deleteFile(*store_, id_, "shaderpacks", "s.zip"));
  EXPECT_FALSE(fs::exists(dir_ / "shaderpacks" / "s.zip"));

  auto again = files::deleteFile(*store_, id_, "shaderpacks", "s.zip");
  ASSERT_FALSE(again);
  // Removal errors carry the platform's message in the form "remove <path>: <reason>", here for a
  // file that was already deleted.
  EXPECT_EQ(again.error().text(),
            "remove " + (dir_ / "shaderpacks" / "s.zip").string() + ": No such file or directory");

  // A folder named like a jar is not removed; the platform's "Is a directory" error is passed
  // through and the folder stays.
  fs::create_directories(dir_ / "mods" / "folder.jar");
  auto folder = files::deleteFile(*store_, id_, "mods", "folder.jar");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().text(),
            "remove " + (dir_ / "mods" / "folder.jar").string() + ": Is a directory");
  EXPECT_TRUE(fs::is_directory(dir_ / "mods" / "folder.jar"));
}

TEST_F(ContentFiles, ImportChecksTypeAndExtension) {
  struct Case {
    std::string kind, name, want;
  };
  // The extension check ignores case (".JAR" and ".Zip" pass), but the kind does not ("Mods" is
  // refused). "x.zip.txt" fails because only the last extension counts.
  const Case cases[] = {
      {"mods", "sodium.JAR", "sodium.JAR imported"},
      {"mods", "lithium.jar", "lithium.jar imported"},
      {"shaderpacks", "bsl.Zip", "bsl.Zip imported"},
      {"resourcepacks", "faithful.zip", "faithful.zip imported"},
      {"mods", "pack.zip", "Mods must be .jar files"},
      {"mods", "jar", "Mods must be .jar files"},
      {"mods", "", "Mods must be .jar files"},
      {"shaderpacks", "x.jar", "Shaders must be .zip files"},
      {"resourcepacks", "x.zip.txt", "Resources must be .zip files"},
      {"config", "x.jar", "Invalid import type"},
      {"Mods", "x.jar", "Invalid import type"},
      {"mods", "a:b.jar", "unsafe path"},
  };
  for (const auto& c : cases) {
    auto r = files::importContent(*store_, id_, c.kind, c.name, "bytes of " + c.name);
    // Success text and error text are folded into one string, so a single column of the table
    // covers both outcomes.
    std::string got = r ? *r : r.error().text();
    EXPECT_EQ(got, c.want) << c.kind << " " << c.name;
    fs::path written = dir_ / c.kind / c.name;
    if (r) {
      EXPECT_EQ(contentOf(written), "bytes of " + c.name);
#ifndef _WIN32  // Windows files have no permission bits to check
      struct stat st {};
      ASSERT_EQ(::stat(written.c_str(), &st), 0);
      // Imported files get mode 0644 whatever the process umask might otherwise suggest; only the
      // permission bits are compared.
      EXPECT_EQ(st.st_mode & 0777, 0644u);
#endif
    }
  }
  EXPECT_FALSE(fs::exists(dir_ / "config"));
  // A refused import creates no folder for an invalid kind and writes no file under the wrong
  // extension.
  EXPECT_FALSE(fs::exists(dir_ / "mods" / "pack.zip"));
}

TEST_F(ContentFiles, ImportReplacesAFileOfTheSameName) {
  ASSERT_TRUE(files::importContent(*store_, id_, "mods", "a.jar", "first"));
  ASSERT_TRUE(files::importContent(*store_, id_, "mods", "a.jar", "second"));
  EXPECT_EQ(contentOf(dir_ / "mods" / "a.jar"), "second");
  // The second import overwrites the first rather than adding a second entry.
  EXPECT_EQ(files::listFiles(*store_, id_)->mods, std::vector<std::string>{"a.jar"});
}

TEST_F(ContentFiles, OpeningFoldersOfUnknownRecordsIsRefused) {
  auto p = files::openProfileFolder(*store_, "nope");
  ASSERT_FALSE(p);
  // These lookups use "Profile not found" and "Server not found", not the "Unknown profile" of the
  // file calls.
  EXPECT_EQ(p.error().text(), "Profile not found");
  auto s = files::openServerFolder(*store_, "nope");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(), "Server not found");
}

}  // namespace

namespace {

TEST_F(ContentFiles, ToggleSwitchesAFileOffAndOnAndListingAndDeleteSeeBothForms) {
  put(dir_ / "mods" / "sodium.jar", "s");
  auto off = files::toggleFile(*store_, id_, "mods", "sodium.jar");
  ASSERT_TRUE(off) << off.error().text();
  // Switching off appends ".disabled" and returns the new name; the content moves with it.
  EXPECT_EQ(*off, "sodium.jar.disabled");
  EXPECT_EQ(contentOf(dir_ / "mods" / "sodium.jar.disabled"), "s");
  EXPECT_FALSE(fs::exists(dir_ / "mods" / "sodium.jar"));
  EXPECT_EQ(files::listFiles(*store_, id_)->mods, std::vector<std::string>{"sodium.jar.disabled"});
  auto on = files::toggleFile(*store_, id_, "mods", "sodium.jar.disabled");
  ASSERT_TRUE(on) << on.error().text();
  EXPECT_EQ(*on, "sodium.jar");
  ASSERT_TRUE(files::toggleFile(*store_, id_, "mods", "sodium.jar"));
  // Delete takes the switched-off name as it appears in the listing.
  EXPECT_TRUE(files::deleteFile(*store_, id_, "mods", "sodium.jar.disabled"));
  EXPECT_TRUE(fs::is_empty(dir_ / "mods"));
}

TEST_F(ContentFiles, ToggleRefusals) {
  put(dir_ / "mods" / "both.jar", "on");
  // With both forms present, a toggle in either direction is refused, and the error names the file
  // that blocks it.
  put(dir_ / "mods" / "both.jar.disabled", "off");
  put(dir_ / "shaderpacks" / "x.zip", "x");
  struct Case {
    std::string kind, name, error;
  } cases[] = {
      {"mods", "both.jar", "Cannot switch both.jar: both.jar.disabled is already there"},
      {"mods", "both.jar.disabled", "Cannot switch both.jar.disabled: both.jar is already there"},
      {"mods", "missing.jar", "File not found"},
      {"mods", "../x.jar", "Invalid file name"},
      {"config", "x.json", "Invalid file kind"},
  };
  for (const auto& c : cases) {
    auto r = files::toggleFile(*store_, id_, c.kind, c.name);
    ASSERT_FALSE(r) << c.name;
    EXPECT_EQ(r.error().text(), c.error) << c.name;
  }
  EXPECT_EQ(contentOf(dir_ / "mods" / "both.jar"), "on");
  EXPECT_EQ(contentOf(dir_ / "mods" / "both.jar.disabled"), "off");
  // Toggling is not limited to mods; shaderpacks switch the same way.
  EXPECT_TRUE(files::toggleFile(*store_, id_, "shaderpacks", "x.zip"));
}

TEST_F(ContentFiles, ImportRefusesANameWhoseSwitchedOffFormIsThere) {
  put(dir_ / "mods" / "lithium.jar.disabled", "old");
  auto r = files::importContent(*store_, id_, "mods", "lithium.jar", "new");
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(),
            "lithium.jar is already here, switched off; switch it on or delete it first");
  EXPECT_FALSE(fs::exists(dir_ / "mods" / "lithium.jar"));
  // The switched-off copy blocks the import, and neither the old nor the new bytes land on disk.
  EXPECT_EQ(contentOf(dir_ / "mods" / "lithium.jar.disabled"), "old");
}

}  // namespace
