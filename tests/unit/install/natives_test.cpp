/*
 * Tests that extracting a natives archive copies only shared-library entries into one flat output
 * folder. It drops excluded prefixes, META-INF in any letter case, other file types, and names
 * that climb upward, are absolute or carry a drive. Each test builds a zip in memory with
 * ZipBuilder and writes it into a TempDir. It then runs install::extractNativeJar and compares the
 * resulting tree as a set of relative paths. A rerun must replace files rather than rewrite them
 * in place, and archive or folder errors come back as a false status.
 */
#include "install/natives.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::ZipBuilder;

// Collects every entry below folder, folders included, as a forward-slash path relative to folder,
// so expected sets list the version folder too, e.g. {"1.21.11", "1.21.11/foo.dll"}.
std::set<std::string> filesIn(const fs::path& folder) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(folder))
    out.insert(fs::relative(e.path(), folder).generic_string());
  return out;
}

TEST(ExtractNativeJar, CopiesSharedLibrariesFlatAndSkipsEverythingElse) {
  support::TempDir dir;
  ZipBuilder zip;
  zip.addFolder("lib/")
      .add("lib/windows/x64/foo.dll", "foo dll")
      .add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n")
      .add("META-INF/native.dll", "signed")
      .add("meta-inf/lower.so", "meta")
      .add("../escape.so", "escape")
      .add("a/../../up.so", "up")
      .add("/abs.so", "absolute")
      .add("C:/drive.dll", "drive")
      .add("BIG.DLL", "capital")
      .add("linux/x64/liblwjgl.so", "lwjgl so")
      .add("macos/libglfw.dylib", "dylib")
      .add("readme.txt", "text")
      .add("foo.dll.sha1", "digest")
      .add("windows\\x86\\back.dll", "backslash")
      .add("one/same.so", "first")
      .add("two/same.so", "second");
  support::writeText(dir / "natives.jar", zip.finish());

  // The output folder does not exist yet. The expected set shows it is created, along with six
  // files: the backslash name keeps only back.dll, BIG.DLL shows the suffix check ignores case,
  // and the .txt and .sha1 entries are dropped.
  ASSERT_TRUE(install::extractNativeJar(dir / "natives.jar", dir / "out/1.21.11", {}));
  EXPECT_EQ(
      filesIn(dir / "out"),
      (std::set<std::string>{"1.21.11", "1.21.11/foo.dll", "1.21.11/BIG.DLL", "1.21.11/liblwjgl.so",
                             "1.21.11/libglfw.dylib", "1.21.11/back.dll", "1.21.11/same.so"}));
  EXPECT_EQ(support::readText(dir / "out/1.21.11/foo.dll"), "foo dll");
  // Both one/same.so and two/same.so flatten to same.so, and the later entry in the archive is the
  // one kept.
  EXPECT_EQ(support::readText(dir / "out/1.21.11/same.so"), "second");
  // The ../escape.so entry must land neither beside the archive nor in the output root.
  EXPECT_FALSE(fs::exists(dir / "escape.so"));
  EXPECT_FALSE(fs::exists(dir / "out/escape.so"));

  // A second run rewrites the same files with the same content, while a game
  // still running from the first run keeps the library it has open (a file
  // truncated under a mapped library would crash that game). Windows does
  // not replace a file that is open at all.
  support::writeText(dir / "out/1.21.11/foo.dll", "changed");
#ifndef _WIN32
  // Opened before the rerun, so this stream keeps reading the file it opened after the rerun puts
  // new content at the path.
  std::ifstream held(dir / "out/1.21.11/foo.dll", std::ios::binary);
#endif
  ASSERT_TRUE(install::extractNativeJar(dir / "natives.jar", dir / "out/1.21.11", {}));
  EXPECT_EQ(support::readText(dir / "out/1.21.11/foo.dll"), "foo dll");
#ifndef _WIN32
  std::string stillSeen((std::istreambuf_iterator<char>(held)), {});
  EXPECT_EQ(stillSeen, "changed");
#endif
  // Replacement goes through temporary files with this suffix, and none may remain after a
  // successful run.
  EXPECT_TRUE(support::filesNamedWith(dir / "out", ".tarvelo-tmp").empty());
}

// Prefixes match entry paths with letter case intact, so LIB/ excludes nothing and a.dll survives;
// an empty list excludes nothing either.
TEST(ExtractNativeJar, ExcludedPrefixesCompareWithLetterCase) {
  support::TempDir dir;
  ZipBuilder zip;
  zip.add("lib/a.dll", "lib a").add("bin/a2.dll", "bin a");
  support::writeText(dir / "n.jar", zip.finish());
  struct Case {
    std::vector<std::string> excluded;
    std::set<std::string> files;
  } cases[] = {
      {{"lib/"}, {"a2.dll"}},
      {{"LIB/"}, {"a.dll", "a2.dll"}},
      {{"lib/", "bin/"}, {}},
      {{}, {"a.dll", "a2.dll"}},
  };
  int n = 0;
  for (const auto& c : cases) {
    // Each case gets its own fresh output folder, out0 to out3, so results from earlier cases
    // cannot leak into later ones.
    fs::path out = dir / ("out" + std::to_string(n++));
    ASSERT_TRUE(install::extractNativeJar(dir / "n.jar", out, c.excluded));
    EXPECT_EQ(filesIn(out), c.files);
  }
}

// A non-zip file, a missing archive and an output path occupied by a regular file each make
// extraction return a failed status.
TEST(ExtractNativeJar, ReportsArchiveAndFolderErrors) {
  support::TempDir dir;
  support::writeText(dir / "broken.jar", "not a zip");
  EXPECT_FALSE(install::extractNativeJar(dir / "broken.jar", dir / "out", {}));
  EXPECT_FALSE(install::extractNativeJar(dir / "missing.jar", dir / "out", {}));
  ZipBuilder zip;
  zip.add("a.so", "a");
  support::writeText(dir / "ok.jar", zip.finish());
  support::writeText(dir / "file", "in the way");
  EXPECT_FALSE(install::extractNativeJar(dir / "ok.jar", dir / "file", {}));
}

}  // namespace
