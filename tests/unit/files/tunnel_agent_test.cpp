/*
 * Tests files::launchPlayit, which takes the settings text naming the tunnel agent executable and
 * starts it. One test passes settings that cannot start and compares the exact error for each. The
 * other starts a shell script that writes its own process ID to a file and then sleeps, and checks
 * that the process is still alive after the launch call has returned. Padding around the path is
 * trimmed, as the cases with surrounding whitespace show.
 */
#include "files/tunnel_agent.hpp"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <thread>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;

class TunnelAgentTest : public ::testing::Test {
 protected:
  fs::path writeFile(const std::string& name, const std::string& text, fs::perms perms) {
    fs::path p = dir_ / name;
    support::writeText(p, text);
    fs::permissions(p, perms);
    return p;
  }

  // An agent that records its process ID and then stays up.
  fs::path fakeAgent() {
    fs::path p = dir_ / "playit";
    // $$ is the shell's process ID; exec replaces the shell with sleep under that same ID, so the
    // ID written is the one kill() later probes.
    support::writeScript(p, "echo $$ > '" + (dir_ / "started").string() + "'\nexec sleep 30");
    return p;
  }

  // The agent's process ID once it has started, or 0.
  int waitForAgent() {
    // Polls 500 times at 10 ms, about 5 s in all. A read can find the file before echo has filled
    // it, so only a positive ID counts.
    for (int i = 0; i < 500; ++i) {
      std::ifstream in(dir_ / "started");
      int pid = 0;
      if (in >> pid && pid > 0) return pid;
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return 0;
  }

  support::TempDir tmp_;
  // The reference is safe to bind here because tmp_ is declared first and so is built before dir_.
  const fs::path& dir_ = tmp_.path();
};

TEST_F(TunnelAgentTest, RefusesWhatCannotBeStarted) {
  fs::path missing = dir_ / "missing.exe";
  fs::path plain = writeFile("plain", "not a program", fs::perms::owner_read | fs::perms::owner_write);
  // It begins with the ELF magic byte and is marked executable, so exec fails on the format.
  // "plain" fails earlier, because it has no execute permission.
  fs::path badFormat = writeFile("bad", "\x7f" "ELF garbage", fs::perms::owner_all);
  struct Case {
    std::string setting;
    std::string error;
  } cases[] = {
      {"", "Set the Playit agent EXE path in Settings"},
      {" \t\n ", "Set the Playit agent EXE path in Settings"},
      {missing.string(), "stat " + missing.string() + ": No such file or directory"},
      {dir_.string(), "Playit path is a folder"},
      {"  " + dir_.string() + " ", "Playit path is a folder"},
      {plain.string(), "exec: \"" + plain.string() + "\": not an executable file"},
      {badFormat.string(), "fork/exec " + badFormat.string() + ": Exec format error"},
  };
  for (const auto& c : cases) {
    auto s = files::launchPlayit(c.setting);
    ASSERT_FALSE(s) << c.setting;
    EXPECT_EQ(s.error().text(), c.error) << c.setting;
  }
}

TEST_F(TunnelAgentTest, StartsTheAgentAndLeavesItRunning) {
  fs::path agent = fakeAgent();
  ASSERT_TRUE(files::launchPlayit("  " + agent.string() + "\t"));
  int pid = waitForAgent();
  ASSERT_GT(pid, 0);
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Signal 0 only tests whether the process exists; it sends nothing.
  EXPECT_EQ(::kill(pid, 0), 0) << "the agent keeps running after the launch returns";
  ::kill(pid, SIGKILL);
}

}  // namespace
