/*
 * Tests ZipReader and ZipWriter against archives that ZipBuilder builds in memory. Opening an
 * archive lists entries with their declared size and kind, and read returns at most a given number
 * of bytes. Non-archives, data whose length differs from the declared size, and data whose
 * checksum does not match are all refused, with error texts starting "zip: ". A writer test builds
 * an archive on disk with non-ASCII names and reads it back through the reader.
 */
#include "base/zip.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "base/unicode.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace {

using base::ZipReader;
using testing_support::ZipBuilder;

// Five entries in this order: file, folder, 100000-byte file, symlink, empty file. The tests
// address them by indices 0 to 4.
std::string sampleArchive() {
  ZipBuilder zip;
  zip.add("a.txt", "alpha")
      .addFolder("dir")
      .add("dir/b.bin", std::string(100000, 'b'))
      .addSymlink("link", "/etc/passwd")
      .add("empty", "");
  return zip.finish();
}

TEST(ZipReader, ListsEntriesWithDeclaredSizesAndKinds) {
  std::string bytes = sampleArchive();
  auto zip = ZipReader::openBytes(bytes);
  ASSERT_TRUE(zip) << zip.error().text();
  ASSERT_EQ(zip->entryCount(), 5u);

  struct Want {
    const char* name;
    std::uint64_t size;
    bool dir, link;
  };
  // The folder is listed with a trailing slash. The symlink's size 11 is the length of its target
  // path "/etc/passwd".
  const Want want[] = {{"a.txt", 5, false, false},
                       {"dir/", 0, true, false},
                       {"dir/b.bin", 100000, false, false},
                       {"link", 11, false, true},
                       {"empty", 0, false, false}};
  for (std::uint64_t i = 0; i < 5; ++i) {
    auto e = zip->entry(i);
    ASSERT_TRUE(e) << e.error().text();
    EXPECT_EQ(e->index, i);
    EXPECT_EQ(e->name, want[i].name);
    EXPECT_EQ(e->size, want[i].size) << want[i].name;
    EXPECT_EQ(e->isDirectory, want[i].dir) << want[i].name;
    EXPECT_EQ(e->isSymlink, want[i].link) << want[i].name;
  }
  // find needs the full name with exact case, so "b.bin" and "A.TXT" find nothing.
  EXPECT_EQ(zip->find("dir/b.bin"), 2u);
  EXPECT_FALSE(zip->find("b.bin"));
  EXPECT_FALSE(zip->find("A.TXT"));
}

TEST(ZipReader, ReadsWholeEntriesAndStopsAtTheCap) {
  std::string bytes = sampleArchive();
  auto zip = ZipReader::openBytes(bytes);
  ASSERT_TRUE(zip);
  struct Case {
    std::uint64_t index, cap;
    std::string want;
  };
  // The cap truncates without error: cap 3 on "alpha" gives "alp", and cap 70000 on the
  // 100000-byte entry gives its first 70000 bytes. A cap equal to or above the size gives the
  // whole entry, and the empty entry reads as "".
  const Case cases[] = {
      {0, 1000, "alpha"},
      {0, 5, "alpha"},
      {0, 3, "alp"},
      {2, 100001, std::string(100000, 'b')},
      {2, 70000, std::string(70000, 'b')},
      {4, 10, ""},
  };
  for (const auto& c : cases) {
    auto data = zip->read(c.index, c.cap);
    ASSERT_TRUE(data) << data.error().text();
    EXPECT_EQ(*data, c.want) << "entry " << c.index << " cap " << c.cap;
  }
}

TEST(ZipReader, OpensArchiveFiles) {
  support::TempDir tmp;
  std::filesystem::path file = tmp / "a.zip";
  std::ofstream(file, std::ios::binary) << sampleArchive();
  {
    auto zip = ZipReader::openFile(file);
    ASSERT_TRUE(zip) << zip.error().text();
    EXPECT_EQ(zip->entryCount(), 5u);
    EXPECT_EQ(zip->read(0, 100).value(), "alpha");
  }
}

TEST(ZipReader, RefusesWhatIsNotAnArchive) {
  for (std::string bytes :
       {std::string(), std::string("PK\3\4 not really"), std::string(5000, 'x')}) {
    auto zip = ZipReader::openBytes(bytes);
    ASSERT_FALSE(zip);
    EXPECT_TRUE(zip.error().text().starts_with("zip: ")) << zip.error().text();
  }
  // A file that cannot be opened also gets the "zip: " prefix.
  auto missing = ZipReader::openFile("/nonexistent/a.zip");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(missing.error().text().starts_with("zip: ")) << missing.error().text();
}

TEST(ZipReader, RefusesDataThatDisagreeWithTheDeclaredSize) {
  // The declared size is set once below and once above the 5000 real bytes. The cap of 10000 is
  // above both, so the cap cannot hide the mismatch.
  for (std::uint32_t declared : {4000u, 6000u}) {
    std::string bytes = ZipBuilder().add("data", std::string(5000, 'd')).finish();
    testing_support::setDeclaredSize(bytes, "data", declared);
    auto zip = ZipReader::openBytes(bytes);
    // Opening still succeeds and reports the declared size; only the read fails.
    ASSERT_TRUE(zip) << zip.error().text();
    EXPECT_EQ(zip->entry(0)->size, declared);
    auto data = zip->read(0, 10000);
    EXPECT_FALSE(data) << "declared " << declared;
  }
}

TEST(ZipReader, RefusesDataThatDisagreeWithTheChecksum) {
  std::string bytes = ZipBuilder().add("data", std::string(5000, 'd'), 0644).finish();
  // Flip the stored CRC-32 in both headers (local at 14, central at 16).
  std::size_t local = bytes.find("PK\3\4"), central = bytes.find("PK\1\2");
  bytes[local + 14] ^= 0x55;
  bytes[central + 16] ^= 0x55;
  auto zip = ZipReader::openBytes(bytes);
  ASSERT_TRUE(zip) << zip.error().text();
  auto data = zip->read(0, 5000);  // exactly the entry's size: the check still runs
  ASSERT_FALSE(data);
  EXPECT_TRUE(data.error().text().starts_with("zip: ")) << data.error().text();
}

}  // namespace

namespace {

TEST(ZipWriter, WritesFilesFromDiskAndBytesUnderNonAsciiNames) {
  support::TempDir dir;
  auto source = dir.path() / base::pathFromUtf8("Sodium-Ü.jar");
  std::ofstream(source, std::ios::binary) << std::string(100'000, 'j');
  auto archive = dir.path() / base::pathFromUtf8("Paket-ö.mrpack");
  {
    auto zip = base::ZipWriter::create(archive);
    ASSERT_TRUE(zip) << zip.error().text();
    ASSERT_TRUE(zip->addFile("overrides/mods/Sodium-Ü.jar", source));
    ASSERT_TRUE(zip->addBytes("modrinth.index.json", "{}"));
    // close is where the archive is written. The block ends the writer before the reader opens the
    // file.
    ASSERT_TRUE(zip->close());
  }
  auto zip = base::ZipReader::openFile(archive);
  ASSERT_TRUE(zip) << zip.error().text();
  EXPECT_EQ(zip->entryCount(), 2u);
  // The cap 1 << 20 is 1048576, well above the 100000-byte file.
  EXPECT_EQ(*zip->read(*zip->find("overrides/mods/Sodium-Ü.jar"), 1 << 20),
            std::string(100'000, 'j'));
  EXPECT_EQ(*zip->read(*zip->find("modrinth.index.json"), 100), "{}");
}

TEST(ZipWriter, AMissingSourceFailsTheArchiveAndLeavesNoFile) {
  support::TempDir dir;
  auto archive = dir.path() / "pack.zip";
  auto zip = base::ZipWriter::create(archive);
  ASSERT_TRUE(zip) << zip.error().text();
  auto added = zip->addFile("a.jar", dir.path() / "missing.jar");
  // libzip notices the missing file when it is added or when the archive is written.
  EXPECT_FALSE(added && zip->close());
  EXPECT_FALSE(std::filesystem::exists(archive));
}

}  // namespace
