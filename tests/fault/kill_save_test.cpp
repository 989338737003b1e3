// The workspace file survives the launcher being killed at any moment of a
// save: after every kill "state.json" reads, and holds the last save or the
// one before it, never a mixture and never an earlier one.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <random>
#include <thread>

#include "base/json.hpp"
#include "store/model.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace {

long saveNumberOf(const std::string& text) {
  auto model = base::json::decode<store::Model>(text, "Model");
  if (!model) return -1;
  const std::string prefix = "/opt/launcher-";
  const auto& exe = model->settings.launcherExe;
  if (exe.empty()) return 0;
  if (!exe.starts_with(prefix)) return -1;
  return std::stol(exe.substr(prefix.size()));
}

TEST(KilledWhileSaving, StateFileHoldsTheOldOrTheNewWorkspaceAfter500Kills) {
  support::TempDir tmp;
  std::string dataDir = (tmp.path() / "data").string();
  std::mt19937 random(20261215);
  std::uniform_int_distribution<int> offset(
      0, 30000);  // microseconds into the save loop; a save takes milliseconds

  // The first start makes the workspace; all but the saved number must
  // survive every kill.
  std::string profiles;
  long last = 0;
  int killedMidLoop = 0;
  for (int round = 0; round < 500; ++round) {
    int out[2];
    ASSERT_EQ(::pipe(out), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    pid_t pid = 0;
    char* argv[] = {const_cast<char*>(SAVE_TOOL), dataDir.data(), nullptr};
    ASSERT_EQ(posix_spawn(&pid, SAVE_TOOL, &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(out[1]);
    char line[8];
    ASSERT_EQ(::read(out[0], line, 7), 7) << "the save loop did not start";
    ::close(out[0]);
    std::this_thread::sleep_for(std::chrono::microseconds(offset(random)));
    ASSERT_EQ(::kill(pid, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL)
      ++killedMidLoop;
    else
      FAIL() << "the save loop ended by itself in round " << round;

    std::string text = support::readText(tmp.path() / "data" / "state.json");
    if (text.empty() && last == 0) continue;  // no save had finished yet
    long now = saveNumberOf(text);
    ASSERT_GE(now, last) << "round " << round << " went back, or the file does not read:\n"
                         << text.substr(0, 400);
    auto model = base::json::decode<store::Model>(text, "Model");
    ASSERT_TRUE(model);
    // Everything but the saved number is the first workspace.
    model->settings.launcherExe.clear();
    auto nowProfiles = base::json::writeCompact(base::json::toJson(*model));
    if (profiles.empty()) profiles = nowProfiles;
    ASSERT_EQ(nowProfiles, profiles) << "round " << round;
    last = now;
  }
  EXPECT_EQ(killedMidLoop, 500);
  // The kills fell inside the saving, not only before the first save.
  EXPECT_GT(last, 100);
}

}  // namespace
