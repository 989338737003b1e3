/*
 * Exercises the platform process helpers with real programs run through sh. runAndCapture covers a
 * one-shot run with merged output and a time limit. Process::start with a ProcessSpec covers piped
 * input and output, an output file, a working folder and extra environment. findExecutable and
 * startDetached are tested as well.
 */
#include "platform/process.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

#include "support/temp_dir.hpp"

namespace {

using namespace platform;
using ::testing::HasSubstr;

TEST(Process, CapturesMergedOutputAndExitCode) {
  // stdout and stderr arrive in one output, and the script's exit status 3 comes back as exitCode.
  auto r = runAndCapture({"sh", "-c", "echo out; echo err >&2; exit 3"}, std::chrono::seconds(5));
  ASSERT_TRUE(r.has_value()) << r.error().text();
  EXPECT_EQ(r->exitCode, 3);
  EXPECT_THAT(r->output, HasSubstr("out\n"));
  EXPECT_THAT(r->output, HasSubstr("err\n"));
}

TEST(Process, TimeOutKillsTheProgram) {
  auto started = std::chrono::steady_clock::now();
  auto r = runAndCapture({"sleep", "30"}, std::chrono::milliseconds(200));
  ASSERT_FALSE(r.has_value());
  // Hitting the time limit yields an error rather than an exit code. Returning within ten seconds
  // shows the 30 s sleep did not run to its end.
  EXPECT_EQ(r.error().text(), "timed out");
  EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

TEST(Process, StdinPipeWorkingFolderAndEnvironment) {
  support::TempDir tmp;
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "pwd; echo \"$GREETING\"; cat"};
  spec.workingDir = tmp.path();
  spec.stdinPipe = true;
  spec.stdoutTo = Output::pipe;
  spec.extraEnv = {{"GREETING", "hello"}};
  auto p = Process::start(spec);
  ASSERT_TRUE(p.has_value());
  ASSERT_TRUE(p->writeInput("from stdin\n").has_value());
  // Closing stdin lets cat see end of input and exit. Without this, the read loop below would
  // never reach end of output.
  p->closeInput();
  std::string out;
  char buf[256];
  // Reading stops on a read error or on a zero-byte read, which marks end of output.
  while (auto n = p->readOutput(buf, sizeof buf)) {
    if (*n == 0) break;
    out.append(buf, *n);
  }
  EXPECT_EQ(*p->wait(), 0);
  // Output follows the script's order: the working folder, the extra variable, then what was
  // written to stdin.
  EXPECT_EQ(out, std::filesystem::canonical(tmp.path()).string() + "\nhello\nfrom stdin\n");
}

TEST(Process, OutputToFileAndWaitForKills) {
  support::TempDir tmp;
  ProcessSpec spec;
  spec.argv = {"sh", "-c", "echo logged; exec sleep 30"};
  spec.stdoutTo = Output::file;
  spec.stderrTo = Output::file;
  spec.outputFile = tmp / "out.log";
  auto p = Process::start(spec);
  ASSERT_TRUE(p.has_value());
  // waitFor returns no code because the sleep is still running after 300 ms.
  auto code = p->waitFor(std::chrono::milliseconds(300));
  ASSERT_FALSE(code.has_value());
  // The line printed before exec sleep is already in the file.
  EXPECT_EQ(support::readText(tmp / "out.log"), "logged\n");
}

TEST(Process, UnknownProgramsFailClearly) {
  auto r = Process::start(ProcessSpec{.argv = {"no-such-program-xyz"}});
  ASSERT_FALSE(r.has_value());
  EXPECT_EQ(r.error().text(), "exec: \"no-such-program-xyz\": executable file not found in $PATH");
  // sh is found through the search path, while an absolute path to nothing is not found.
  EXPECT_TRUE(findExecutable("sh").has_value());
  EXPECT_FALSE(findExecutable("/nonexistent/bin/tool").has_value());
}

TEST(Process, DetachedProgramRunsOnItsOwn) {
  support::TempDir tmp;
  auto marker = tmp / "ran";
  ASSERT_TRUE(startDetached({"sh", "-c", "echo yes > '" + marker.string() + "'"}).has_value());
  // Polls up to 300 times at 10 ms, about three seconds, for the detached shell to write the
  // marker.
  for (int i = 0; i < 300 && support::readText(marker).empty(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_EQ(support::readText(marker), "yes\n");
}

}  // namespace
