#include "base/files.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#ifndef _WIN32
#include <sys/resource.h>
#endif

#include <optional>
#include <thread>
#include <vector>

#include "support/temp_dir.hpp"

namespace {

// The permission bits a file or folder got; Windows has none to check.
void expectMode(const std::filesystem::path& p, [[maybe_unused]] unsigned mode) {
#ifndef _WIN32
  struct stat st {};
  ::stat(p.c_str(), &st);
  EXPECT_EQ(st.st_mode & 0777, mode) << p;
#endif
}

TEST(Files, AtomicWriteReplacesWholeFileWithMode) {
  support::TempDir tmp;
  auto target = tmp / "state.json";
  support::writeText(target, "old content that is longer");
  ASSERT_TRUE(base::writeFileAtomic(target, "new", 0600).has_value());
  EXPECT_EQ(support::readText(target), "new");
  expectMode(target, 0600);
  ASSERT_TRUE(base::writeFileAtomic(tmp / "c.txt", "x", 0644, ".tarvelo-tmp").has_value());
  expectMode(tmp / "c.txt", 0644);
  EXPECT_TRUE(support::filesNamedWith(tmp.path(), ".tmp").empty());
}

#ifndef _WIN32
// A full disk: the write fails, the target keeps its content and neither
// kind of write leaves its temporary file behind.
TEST(Files, FailedWriteLeavesTargetUntouchedAndNoTemporaryFile) {
  support::TempDir tmp;
  auto target = tmp / "state.json";
  support::writeText(target, "keep");
  {
    support::ResourceLimit full(RLIMIT_FSIZE, 4);
    auto atomic = base::writeFileAtomic(target, "new content", 0600);
    ASSERT_FALSE(atomic.has_value());
    EXPECT_TRUE(atomic.error().text().starts_with("write ")) << atomic.error().text();
    EXPECT_FALSE(base::writeFileReplacing(target, "new content", 0600, ".vorn-partial"));
  }
  EXPECT_EQ(support::readText(target), "keep");
  EXPECT_EQ(support::filesNamedWith(tmp.path(), "state.json").size(), 1u);
}

// Two writers of one target each write their own temporary file, so what
// lands is one writer's whole content, never a mix.
TEST(Files, ConcurrentWritersNeverMixTheirContent) {
  support::TempDir tmp;
  auto target = tmp / "server.properties";
  std::string a(200'000, 'a'), b(200'000, 'b');
  auto writeMany = [&](const std::string& bytes) {
    for (int i = 0; i < 20; ++i) ASSERT_TRUE(base::writeFileReplacing(target, bytes, 0644));
  };
  std::thread first(writeMany, a), second(writeMany, b);
  for (int i = 0; i < 200; ++i) {
    std::string seen = support::readText(target);
    if (!seen.empty()) {
      EXPECT_TRUE(seen == a || seen == b) << "a mix of " << seen.size() << " bytes";
    }
  }
  first.join();
  second.join();
  std::string last = support::readText(target);
  EXPECT_TRUE(last == a || last == b);
  EXPECT_EQ(support::filesNamedWith(tmp.path(), ".tmp").size(), 0u);
}
#endif  // a file-size limit, and replacing a file another thread has open, are POSIX

TEST(Files, FailedRenameLeavesNoTemporaryFile) {
  support::TempDir tmp;
  // A non-empty folder under the target name cannot be replaced by a file.
  auto target = tmp / "options.txt";
  std::filesystem::create_directory(target);
  support::writeText(target / "inside", "keep");
  auto r = base::writeFileAtomic(target, "new", 0644, ".tarvelo-tmp");
  ASSERT_FALSE(r.has_value());
  EXPECT_TRUE(r.error().text().starts_with("rename ")) << r.error().text();
  EXPECT_TRUE(support::filesNamedWith(tmp.path(), ".tarvelo-tmp").empty());
  EXPECT_EQ(support::readText(target / "inside"), "keep");
}

// Batch writes replace files the same way and are flushed once at the end.
TEST(Files, ReplacingWriteAndOneFlushForABatch) {
  support::TempDir tmp;
  auto target = tmp / "mods" / "a.jar";
  std::filesystem::create_directory(tmp / "mods");
  support::writeText(target, "old content that is longer");
  ASSERT_TRUE(base::writeFileReplacing(target, "new", 0644, ".vorn-partial").has_value());
  EXPECT_EQ(support::readText(target), "new");
  expectMode(target, 0644);
  EXPECT_TRUE(support::filesNamedWith(tmp.path(), ".vorn-partial").empty());
  EXPECT_TRUE(base::flushFileSystem(tmp.path()).has_value());

  // The rename fails onto a non-empty folder: the target stays and no temporary is left.
  std::filesystem::create_directory(tmp / "mods" / "b.jar");
  support::writeText(tmp / "mods" / "b.jar" / "x", "keep");
  ASSERT_FALSE(base::writeFileReplacing(tmp / "mods" / "b.jar", "new", 0644, ".vorn-partial"));
  EXPECT_EQ(support::readText(tmp / "mods" / "b.jar" / "x"), "keep");
  EXPECT_TRUE(support::filesNamedWith(tmp.path(), ".vorn-partial").empty());
  EXPECT_FALSE(base::flushFileSystem(tmp / "missing").has_value());
}

// Pieces smaller and larger than the writer's buffer arrive whole and in order.
TEST(Files, FileWriterKeepsPiecesInOrder) {
  support::TempDir tmp;
  auto file = tmp / "download";
  support::writeText(file, "old content");
  auto out = base::FileWriter::create(file, 0600);
  ASSERT_TRUE(out.has_value());
  std::string expected;
  for (std::size_t size : {std::size_t(5), std::size_t(200'000), std::size_t(700'000),
                           std::size_t(1), std::size_t(100'000)}) {
    std::string piece(size, char('a' + expected.size() % 26));
    ASSERT_TRUE(out->write(piece).has_value());
    expected += piece;
  }
  ASSERT_TRUE(out->close().has_value());
  EXPECT_EQ(support::readText(file), expected);
  expectMode(file, 0600);
  EXPECT_FALSE(out->write("late").has_value());
  EXPECT_FALSE(base::FileWriter::create(tmp / "missing" / "x", 0600).has_value());
}

// Writers reuse the buffers of closed ones; many open at once, some closed,
// some dropped without close, must never mix their bytes.
TEST(Files, WritersOpenAtOnceKeepTheirOwnBytes) {
  support::TempDir tmp;
  std::vector<std::string> expected(6);
  std::vector<std::optional<base::FileWriter>> open;
  for (int round = 0; round < 3; ++round) {
    for (int i = 0; i < 6; ++i) {
      if (!open.empty() && open.size() > std::size_t(i)) continue;
      auto out = base::FileWriter::create(tmp / std::to_string(i), 0644);
      ASSERT_TRUE(out.has_value());
      open.emplace_back(std::move(*out));
      expected[i].clear();
    }
    for (int piece = 0; piece < 40; ++piece)
      for (int i = 0; i < 6; ++i) {
        std::string bytes(3000 + 977 * i, char('a' + (i * 7 + piece + round) % 26));
        ASSERT_TRUE(open[i]->write(bytes).has_value());
        expected[i] += bytes;
      }
    // The even ones are closed and checked; the odd ones stay open into the
    // next round, except the last, dropped without closing.
    for (int i = 0; i < 6; i += 2) {
      ASSERT_TRUE(open[i]->close().has_value());
      EXPECT_EQ(support::readText(tmp / std::to_string(i)), expected[i]) << i;
    }
    open.resize(5);
    for (int i = 0; i < 5; i += 2) {
      auto again = base::FileWriter::create(tmp / std::to_string(i), 0644);
      ASSERT_TRUE(again.has_value());
      open[i].emplace(std::move(*again));
      expected[i].clear();
    }
  }
  for (int i = 0; i < 5; ++i) {
    ASSERT_TRUE(open[i]->close(i == 1).has_value());
    EXPECT_EQ(support::readText(tmp / std::to_string(i)), expected[i]) << i;
  }
}

TEST(Files, CreateFoldersMakesParentsAndReportsFailures) {
  support::TempDir tmp;
  ASSERT_TRUE(base::createFolders(tmp / "a" / "b" / "c").has_value());
  expectMode(tmp / "a" / "b", 0755);
  EXPECT_TRUE(base::createFolders(tmp / "a" / "b").has_value());  // already there
  support::writeText(tmp / "file", "x");
  auto r = base::createFolders(tmp / "file" / "sub");
  ASSERT_FALSE(r.has_value());
  EXPECT_NE(r.error().text().find("mkdir"), std::string::npos);
  auto missing = base::readFile(tmp / "nope");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(missing.error().isNotFound());
}

}  // namespace
