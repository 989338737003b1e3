#include "platform/single_instance.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <thread>

#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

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
  bool held = false;
  for (int i = 0; i < 2000 && !held; ++i) {
    held = platform::instanceLockHeld("Test-Lock-A");
    if (!held) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(held);
  EXPECT_TRUE(platform::acquireInstanceLock("Test-Lock-A"));  // someone else has it
  holder->kill();
  (void)holder->wait();
  EXPECT_FALSE(platform::instanceLockHeld("Test-Lock-A"));

  // Ours now: taking it reports no other holder.
  EXPECT_FALSE(platform::acquireInstanceLock("Test-Lock-B"));
  ::unsetenv("XDG_RUNTIME_DIR");
}

}  // namespace
