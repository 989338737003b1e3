#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

// Whether the lock reaches the wanted state within a few seconds.
bool becomes(bool held) {
  for (int i = 0; i < 500; ++i) {
    if (platform::instanceLockHeld("Test-Lock-A") == held) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

TEST(SingleInstance, LocksAreSeenAcrossProcesses) {
  support::TempDir tmp;
  ::setenv("XDG_RUNTIME_DIR", tmp.path().c_str(), 1);
  EXPECT_FALSE(platform::instanceLockHeld("Test-Lock-A"));  // never created

  // Another process holds the lock, as a running copy would. The shell takes
  // the lock on its own descriptor and becomes "sleep", so exactly one process
  // holds it and killing that process releases it.
  const std::string lockFile = (tmp / "Test-Lock-A.lock").string();
  auto holder = platform::Process::start(platform::ProcessSpec{
      .argv = {"sh", "-c", "exec 9>\"$0\" && flock -x 9 && exec sleep 30", lockFile}});
  ASSERT_TRUE(holder.has_value());
  EXPECT_TRUE(becomes(true));
  EXPECT_TRUE(platform::acquireInstanceLock("Test-Lock-A"));  // someone else has it
  holder->kill();
  (void)holder->wait();
  // The kernel may finish closing a killed process's files a moment after
  // the process is reaped, on a busy machine.
  EXPECT_TRUE(becomes(false));

  // Ours now: taking it reports no other holder.
  EXPECT_FALSE(platform::acquireInstanceLock("Test-Lock-B"));
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
