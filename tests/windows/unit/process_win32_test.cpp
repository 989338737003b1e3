// Windows processes: the command line the child reads back, its handles,
// environment, folders and the failures that must be reported.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <windows.h>

#include <string>
#include <vector>

#include "base/unicode.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace platform;
using ::testing::HasSubstr;

const std::string child = WIN_CHILD_EXE;

std::string run(std::vector<std::string> argv,
                std::vector<std::pair<std::string, std::string>> env = {}, fs::path dir = {}) {
  ProcessSpec spec{.argv = std::move(argv),
                   .workingDir = std::move(dir),
                   .stdoutTo = Output::pipe,
                   .extraEnv = std::move(env)};
  auto p = Process::start(spec);
  if (!p) return "start failed: " + p.error().text();
  std::string out;
  char buf[4096];
  while (auto n = p->readOutput(buf, sizeof buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  (void)p->wait();
  return out;
}

TEST(WindowsProcess, ChildReadsBackEveryArgument) {
  const std::vector<std::string> table = {
      "plain",
      "with space",
      "",
      "a\\\"b",
      "a\\\\\"b",
      "ends\\",
      "ends\\\\",
      "C:\\Program Files\\Java\\",
      "\"",
      "\\",
      "tab\there",
      "new\nline",
      "a\\b\\c",
      "quote\"in middle",
      "Zoë Зоя José",
      "--app=http://127.0.0.1:1/?a=1&b=2",
      "-Djava.library.path=C:\\x y\\natives",
  };
  std::vector<std::string> argv = {child, "args"};
  argv.insert(argv.end(), table.begin(), table.end());
  std::string out = run(argv);
  std::vector<std::string> got;
  for (std::size_t start = 0, end; (end = out.find('\0', start)) != std::string::npos;
       start = end + 1)
    got.push_back(out.substr(start, end - start));
  EXPECT_EQ(got, table);
}

TEST(WindowsProcess, CommandLineFollowsTheBackslashRules) {
  EXPECT_EQ(commandLine({"a\\\"b"}), L"\"a\\\\\\\"b\"");
  EXPECT_EQ(commandLine({"x y\\"}), L"\"x y\\\\\"");
  EXPECT_EQ(commandLine({"a\\b"}), L"a\\b");
  EXPECT_EQ(commandLine({""}), L"\"\"");
}

TEST(WindowsProcess, CapturesMergedOutputAndExitCode) {
  auto r = runAndCapture({child, "exit", "3"}, std::chrono::seconds(20));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_THAT(r->output, HasSubstr("out\n"));
  EXPECT_THAT(r->output, HasSubstr("err\n"));
}

TEST(WindowsProcess, TimeOutKillsTheProgram) {
  ProcessSpec spec{.argv = {child, "wait"}, .stdinPipe = true};
  auto p = Process::start(spec);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  auto code = p->waitFor(std::chrono::milliseconds(200));
  ASSERT_FALSE(code.has_value());
  EXPECT_EQ(code.error().text(), "timed out");
}

// A pipe we made inheritable must still not reach the child, only its three
// standard handles do: once we close our write end, no writer is left even
// while the child runs. (A game holding a server's pipe would otherwise keep
// that server "running".)
TEST(WindowsProcess, ChildInheritsOnlyItsStandardHandles) {
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HANDLE readEnd = nullptr, writeEnd = nullptr;
  ASSERT_TRUE(CreatePipe(&readEnd, &writeEnd, &sa, 0));
  auto p = Process::start({.argv = {child, "wait"}, .stdinPipe = true});
  ASSERT_TRUE(p.has_value()) << p.error().text();
  CloseHandle(writeEnd);
  DWORD available = 0;
  EXPECT_FALSE(PeekNamedPipe(readEnd, nullptr, 0, nullptr, &available, nullptr));
  EXPECT_EQ(GetLastError(), DWORD(ERROR_BROKEN_PIPE));
  p->closeInput();
  EXPECT_EQ(*p->wait(), 0);
  CloseHandle(readEnd);
}

TEST(WindowsProcess, ExtraEnvironmentReplacesOursWhateverTheCase) {
  SetEnvironmentVariableW(L"TARVELO_TEST_VALUE", L"ours");
  EXPECT_EQ(run({child, "env", "TARVELO_TEST_VALUE"}), "ours");
  EXPECT_EQ(run({child, "env", "TARVELO_TEST_VALUE"}, {{"tarvelo_test_value", "Зоя José"}}),
            "Зоя José");
}

TEST(WindowsProcess, WorkingFolderAndOutputFileWithNonAsciiNames) {
  support::TempDir tmp;
  fs::path dir = tmp.path() / base::pathFromUtf8("Zoë Зоя");
  fs::create_directories(dir);
  EXPECT_EQ(fs::path(base::widen(run({child, "cwd"}, {}, dir))), dir);

  fs::path log = dir / base::pathFromUtf8("José.log");
  ProcessSpec spec{.argv = {child, "exit", "0"},
                   .stdoutTo = Output::file,
                   .stderrTo = Output::file,
                   .outputFile = log};
  auto p = Process::start(spec);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(*p->wait(), 0);
  EXPECT_EQ(support::readText(log), "out\nerr\n");
}

TEST(WindowsProcess, FailuresAreReported) {
  support::TempDir tmp;
  auto missing = Process::start({.argv = {(tmp.path() / "missing.exe").string()}});
  ASSERT_FALSE(missing.has_value());
  // The output file's folder does not exist: CreateFileW fails, and so does the start.
  auto noFolder = Process::start({.argv = {child, "exit", "0"},
                                  .stdoutTo = Output::file,
                                  .outputFile = tmp.path() / "no" / "such" / "out.log"});
  ASSERT_FALSE(noFolder.has_value());
  EXPECT_THAT(noFolder.error().text(), HasSubstr("Windows error"));
}

// Inside a job that forbids breaking away, a start that asks to leave the
// job still starts the program, inside the job.
TEST(WindowsProcess, StartsInsideAJobThatForbidsBreakaway) {
  HANDLE job = CreateJobObjectW(nullptr, nullptr);
  ASSERT_NE(job, nullptr);
  ASSERT_TRUE(AssignProcessToJobObject(job, GetCurrentProcess()));
  ProcessSpec spec{.argv = {child, "exit", "4"}, .ownSession = true};
  auto p = Process::start(spec);
  ASSERT_TRUE(p.has_value()) << p.error().text();
  EXPECT_EQ(*p->wait(), 4);
}

}  // namespace
