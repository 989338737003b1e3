// Crash restarts, forced stops and backups, against a real Java running the
// fake Minecraft server and real ZIP files.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <stop_token>
#include <thread>

#include "base/zip.hpp"
#include "servers/backups.hpp"
#include "servers/crash_restart.hpp"
#include "servers/server_host.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#endif

namespace servers {
namespace {

using namespace std::chrono_literals;
using support::readText;
using support::TempDir;
using support::writeText;
using Clock = CrashHistory::Clock;

// Runs before any test and ignores SIGPIPE, so a write to a closed pipe or socket returns an error
// instead of ending the test process.
const bool kIgnoreSigpipe = [] {
#ifndef _WIN32
  ::signal(SIGPIPE, SIG_IGN);
#endif
  return true;
}();

// Polls every 10 ms until `done` holds, returning false once `limit` has passed.
template <class F>
bool waitUntil(F done, std::chrono::seconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// An archive that cannot be opened gives an empty list; names are sorted so tests need not depend
// on entry order.
std::vector<std::string> entryNames(const fs::path& zipFile) {
  std::vector<std::string> names;
  auto zip = base::ZipReader::openFile(zipFile);
  if (!zip) return names;
  for (std::uint64_t i = 0; i < zip->entryCount(); ++i) names.push_back(zip->entry(i)->name);
  std::sort(names.begin(), names.end());
  return names;
}

// Each restart waits three times longer: 5, 15, 45 s. At 599 s the crashes at 0, 60 and 120 s are
// all within ten minutes, so it gives up; at 600 s the first has aged out, leaving two, so this is
// attempt 3 again. That also shows the refused crash at 599 s was not counted.
TEST(CrashHistory, BacksOffThenGivesUpWithinTenMinutes) {
  CrashHistory history;
  Clock::time_point t0{};
  struct Step {
    std::chrono::seconds at;
    bool restart;
    std::string line;
  } steps[] = {
      {0s, true, "[Tarvelo] Server crashed (exit status 3); restarting in 5 s (attempt 1 of 3)\n"},
      {60s, true,
       "[Tarvelo] Server crashed (exit status 3); restarting in 15 s (attempt 2 of 3)\n"},
      {120s, true,
       "[Tarvelo] Server crashed (exit status 3); restarting in 45 s (attempt 3 of 3)\n"},
      {599s, false, "[Tarvelo] Server crashed 3 times in 10 minutes; not restarting\n"},
      // Ten minutes after the first restart, that one no longer counts.
      {600s, true,
       "[Tarvelo] Server crashed (exit status 3); restarting in 45 s (attempt 3 of 3)\n"},
  };
  for (const auto& s : steps) {
    auto d = history.onCrash(t0 + s.at, "exit status 3");
    EXPECT_EQ(d.restart, s.restart) << s.at.count();
    EXPECT_EQ(d.line, s.line) << s.at.count();
  }
}

class ServerCareTest : public ::testing::Test {
 protected:
  // RestartTiming replaces the host's clock, restart sleeps and schedule waits with fakes, so
  // crash delays and backup periods take no real time.
  void SetUp() override {
    auto opened = store::Store::open(tmp / "data");
    ASSERT_TRUE(opened);
    store = std::move(*opened);
    RestartTiming timing;
    timing.now = [this] {
      std::lock_guard lock(mu);
      return now;
    };
    timing.sleep = [this](std::chrono::seconds d) {
      // The hook is copied under the lock and run after releasing it, so a hook that touches the
      // fixture's state does not block on mu.
      std::function<void()> hook;
      {
        std::lock_guard lock(mu);
        delays.push_back(d);
        // Sleeping only moves the fake clock forward, e.g. a 5 s restart delay adds 5 s to now at
        // once.
        now += d;
        hook = beforeRestart;
      }
      if (hook) hook();
    };
    // A schedule's wait ends when the test lets one period pass, or on its stop.
    timing.wait = [this](std::chrono::seconds d, std::stop_token stop) {
      std::unique_lock lock(mu);
      waits.push_back(d);
      // This wait returns false if the stop token is requested before a period is let through;
      // that case is counted in stoppedWaits.
      bool passed = periodPassed.wait(lock, stop, [this] { return periodsToPass > 0; });
      if (!passed) {
        ++stoppedWaits;
        return false;
      }
      // Each let-through period is used by exactly one wait.
      --periodsToPass;
      return true;
    };
    host = std::make_unique<ServerHost>(*store, timing);
  }

  void passPeriod() {
    {
      std::lock_guard lock(mu);
      // Counted under the lock, then waiters are woken after it is released.
      ++periodsToPass;
    }
    periodPassed.notify_all();
  }
  std::size_t waitCount() {
    std::lock_guard lock(mu);
    return waits.size();
  }

  // Every server, running or not, is killed and waited for before the store and temporary folder
  // are destroyed.
  void TearDown() override {
    for (const auto& id : ids) {
      if (host->isRunning(id)) (void)host->kill(id);
      waitUntil([&] { return !host->isRunning(id); });
    }
  }

  std::string addServer(const std::string& control, bool restartOnCrash = false) {
    store::GameServer s;
    // IDs end in 10, 11, 12 and so on in the order servers are added.
    s.id = "0000000000000" + std::to_string(10 + ids.size());
    s.name = "Care server";
    s.kind = "vanilla";
    s.minecraft = "1.20.4";
    s.ram = 1024;
    s.port = freePort();
    s.jar = "server.jar";
    s.eula = true;
    s.restartOnCrash = restartOnCrash;
    fs::path folder = store->serverDir(s.id);
    fs::create_directories(folder);
    fs::copy_file(FAKE_SERVER_JAR, folder / "server.jar");
    // The control text steers the fake server, e.g. "exit=0" or "input=ignore" in the tests below;
    // empty means no control file.
    if (!control.empty()) writeText(folder / "fake-server.txt", control);
    EXPECT_TRUE(store->change([&](store::Model& m) -> base::Status {
      m.servers.push_back(s);
      return {};
    }));
    ids.push_back(s.id);
    return s.id;
  }

  static std::uint16_t freePort() {
    // Each process starts from its own point between 42000 and 49996 (e.g. pid 1234 gives 46936)
    // and counts up, so ports are not reused within a run.
    static std::uint16_t next = 42000 + std::uint16_t(::getpid() % 2000) * 4;
    return next++;
  }

  std::string log(const std::string& id) { return host->logs(id)["log"].get<std::string>(); }
  bool waitForLog(const std::string& id, const std::string& text, int times = 1) {
    return waitUntil([&] {
      std::string l = log(id);
      int found = 0;
      // Searching again from one past each match counts overlapping matches too.
      for (auto at = l.find(text); at != std::string::npos; at = l.find(text, at + 1)) ++found;
      return found >= times;
    });
  }
  // Starting is not enough: the fake server's "Done (" line marks it ready for commands.
  bool startAndWaitDone(const std::string& id) {
    auto started = host->start(id);
    EXPECT_TRUE(started) << (started ? "" : started.error().text());
    return started && waitForLog(id, "Done (");
  }
  void makeWorld(const std::string& id, const std::string& level = "world") {
    fs::path folder = store->serverDir(id);
    writeText(folder / level / "level.dat", "level of " + level);
    writeText(folder / level / "region" / "r.0.0.mca", "region bytes");
    // The lock file is written so the backup listing below can show it is left out.
    writeText(folder / level / "session.lock", "lock");
    writeText(folder / (level + "_nether") / "DIM-1" / "region" / "r.0.0.mca", "nether");
    writeText(folder / "ops.json", "[]");
  }

  TempDir tmp;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<ServerHost> host;
  std::vector<std::string> ids;
  // Guards the fake clock, recorded delays and waits, the restart hook and both wait counters,
  // which the host's threads and the test share.
  std::mutex mu;
  Clock::time_point now{};
  std::vector<std::chrono::seconds> delays;
  std::function<void()> beforeRestart;
  std::condition_variable_any periodPassed;
  int periodsToPass = 0;
  int stoppedWaits = 0;
  std::vector<std::chrono::seconds> waits;
};

TEST_F(ServerCareTest, ACrashedServerIsStartedAgainWhenAsked) {
  std::string id = addServer("", true);
  ASSERT_TRUE(startAndWaitDone(id));
  // The fake server exits with status 3, which counts as a crash.
  ASSERT_TRUE(host->command(id, "crash 3"));
  ASSERT_TRUE(waitForLog(id,
                         "[Tarvelo] Server crashed (exit status 3); restarting in 5 s "
                         "(attempt 1 of 3)\n"));
  // The restarted run keeps the crashed run's log ahead of its own.
  ASSERT_TRUE(waitForLog(id, "Done (", 2));
  EXPECT_TRUE(host->isRunning(id));
  ASSERT_TRUE(host->command(id, "crash 4"));
  ASSERT_TRUE(waitForLog(id, "restarting in 15 s (attempt 2 of 3)"));
  ASSERT_TRUE(waitForLog(id, "Done (", 3));
  std::lock_guard lock(mu);
  // The delays are those the fake sleep recorded, so the test never really waits 5 or 15 seconds.
  EXPECT_EQ(delays, (std::vector<std::chrono::seconds>{5s, 15s}));
}

TEST_F(ServerCareTest, OnlyACrashWithoutAStopIsRestarted) {
  struct Case {
    std::string name;
    bool restartOnCrash;
    std::function<base::Status(ServerHost&, const std::string&)> end;
    std::string control;
  } cases[] = {
      {"stop through the console", true, [](auto& h, auto& id) { return h.stop(id); }, ""},
      {"stop typed as a command", true, [](auto& h, auto& id) { return h.command(id, "stop"); },
       ""},
      {"forced stop", true, [](auto& h, auto& id) { return h.kill(id); }, ""},
      {"crash with restarts off", false, [](auto& h, auto& id) { return h.command(id, "crash 3"); },
       ""},
  };
  // Every case, with or without restarts on, ends with the same no-restart line and leaves no
  // restart delay.
  for (const auto& c : cases) {
    std::string id = addServer(c.control, c.restartOnCrash);
    ASSERT_TRUE(startAndWaitDone(id)) << c.name;
    ASSERT_TRUE(c.end(*host, id)) << c.name;
    ASSERT_TRUE(waitUntil([&] { return !host->isRunning(id); })) << c.name;
    EXPECT_TRUE(log(id).ends_with("\n[Tarvelo] Server exited. No automatic restart.\n"))
        << c.name << ": " << log(id);
  }
  std::lock_guard lock(mu);
  EXPECT_TRUE(delays.empty());
}

TEST_F(ServerCareTest, AServerEndingWithStatusZeroIsNotRestarted) {
  // Exit status zero is not a crash, even with restarts on.
  std::string id = addServer("exit=0", true);
  ASSERT_TRUE(host->start(id));
  ASSERT_TRUE(waitUntil([&] { return !host->isRunning(id); }));
  EXPECT_TRUE(log(id).ends_with("\n[Tarvelo] Server exited. No automatic restart.\n"));
}

TEST_F(ServerCareTest, ARestartThatFailsLeavesTheServerStoppedAndSaysWhy) {
  std::string id = addServer("", true);
  ASSERT_TRUE(startAndWaitDone(id));
  // The hook runs inside the fake restart sleep, so the JAR is gone by the time the restart tries
  // to launch.
  beforeRestart = [&] { fs::remove(store->serverDir(id) / "server.jar"); };
  ASSERT_TRUE(host->command(id, "crash 2"));
  ASSERT_TRUE(waitForLog(id, "[Tarvelo] Restart failed: Server JAR missing: "));
  // After a failed restart the server stays stopped, with the reason in its log.
  EXPECT_FALSE(host->isRunning(id));
}

TEST_F(ServerCareTest, KillEndsAServerThatIgnoresStop) {
  std::string id = addServer("input=ignore", true);
  ASSERT_TRUE(startAndWaitDone(id));
  ASSERT_TRUE(host->stop(id));
  // The fake server ignores its input, so stop has no effect.
  EXPECT_TRUE(host->isRunning(id));  // "stop" went unread
  ASSERT_TRUE(host->kill(id));
  ASSERT_TRUE(waitUntil([&] { return !host->isRunning(id); }));
  EXPECT_NE(log(id).find("[Tarvelo] Server was forced to stop\n"), std::string::npos);
  EXPECT_TRUE(log(id).ends_with("\n[Tarvelo] Server exited. No automatic restart.\n"));
  // A second kill is refused once the server has ended.
  EXPECT_EQ(host->kill(id).error().text(), "Server is not running");
}

TEST_F(ServerCareTest, BackupOfARunningServerPausesSaving) {
  std::string id = addServer("");
  makeWorld(id);
  ASSERT_TRUE(startAndWaitDone(id));
  auto name = host->backup(id);
  ASSERT_TRUE(name) << name.error().text();
  fs::path folder = store->serverDir(id);
  ASSERT_TRUE(
      waitUntil([&] { return readText(folder / "fake-server-input.txt").ends_with("save-on\n"); }));
  EXPECT_EQ(readText(folder / "fake-server-input.txt"), "save-off\nsave-all flush\nsave-on\n");
  // The list leaves out the lock file, though it includes server.properties, which makeWorld did
  // not write.
  EXPECT_EQ(entryNames(backupsFolder(folder) / *name),
            (std::vector<std::string>{"ops.json", "server.properties", "world/", "world/level.dat",
                                      "world/region/", "world/region/r.0.0.mca", "world_nether/",
                                      "world_nether/DIM-1/", "world_nether/DIM-1/region/",
                                      "world_nether/DIM-1/region/r.0.0.mca"}));
}

TEST_F(ServerCareTest, AFailedBackupStillResumesSaving) {
  struct Case {
    std::string name, control;
    std::function<void(const fs::path&)> arrange;
    std::string message;
  } cases[] = {
      {"backups folder unusable", "",
       [](const fs::path& folder) { writeText(folder / "backups", "a file"); }, "Backup failed: "},
  };
  // Each case is set up before the server starts, then the backup must fail with the message's
  // prefix and still turn saving back on.
  for (const auto& c : cases) {
    std::string id = addServer(c.control);
    fs::path folder = store->serverDir(id);
    makeWorld(id);
    c.arrange(folder);
    ASSERT_TRUE(startAndWaitDone(id)) << c.name;
    auto made = host->backup(id);
    ASSERT_FALSE(made) << c.name;
    EXPECT_TRUE(made.error().text().starts_with(c.message)) << made.error().text();
    ASSERT_TRUE(waitUntil([&] {
      return readText(folder / "fake-server-input.txt").ends_with("save-on\n");
    })) << c.name;
  }
}

TEST_F(ServerCareTest, ScheduledBackupsRunEveryPeriodWhileTheServerRuns) {
  std::string id = addServer("");
  makeWorld(id);
  ASSERT_TRUE(store->change([&](store::Model& m) -> base::Status {
    // A period of 3 hours; the fake wait records it and returns only when the test lets one period
    // pass.
    m.servers.back().backupHours = 3;
    return {};
  }));
  fs::path folder = store->serverDir(id);
  ASSERT_TRUE(startAndWaitDone(id));
  // One recorded wait means the schedule is now blocked waiting for its first period.
  ASSERT_TRUE(waitUntil([&] { return waitCount() == 1; }));

  passPeriod();
  ASSERT_TRUE(waitForLog(id, "[Tarvelo] Scheduled backup made: backup-"));
  auto list = host->backups(id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  EXPECT_NE(log(id).find("[Tarvelo] Scheduled backup made: " + (*list)[0].name + "\n"),
            std::string::npos);

  // The next period's backup fails and says so; the schedule goes on.
  ASSERT_TRUE(waitUntil([&] { return waitCount() == 2; }));
  // Replacing the backups folder with a file makes the next scheduled backup fail.
  fs::remove_all(backupsFolder(folder));
  writeText(folder / "backups", "a file");
  passPeriod();
  ASSERT_TRUE(waitForLog(id, "[Tarvelo] Scheduled backup failed: Backup failed: "));
  // A third wait shows the schedule went on after the failure.
  ASSERT_TRUE(waitUntil([&] { return waitCount() == 3; }));

  // Stopping the server ends the schedule's wait.
  ASSERT_TRUE(host->stop(id));
  ASSERT_TRUE(waitUntil([&] {
    std::lock_guard lock(mu);
    // Stopping the server requests the schedule's stop token, ending the third wait without a
    // backup.
    return stoppedWaits == 1;
  }));
  std::lock_guard lock(mu);
  // All three waits asked for the same 3-hour period.
  EXPECT_EQ(waits, (std::vector<std::chrono::seconds>(3, std::chrono::hours(3))));
}

TEST_F(ServerCareTest, OldBackupsBeyondTheLimitAreRemoved) {
  std::string id = addServer("");
  makeWorld(id);
  ASSERT_TRUE(store->change([&](store::Model& m) -> base::Status {
    // Keep two backups, so the third backup removes the oldest.
    m.servers.back().keepBackups = 2;
    return {};
  }));
  std::vector<std::string> made;
  for (int i = 0; i < 3; ++i) {
    auto name = host->backup(id);
    ASSERT_TRUE(name) << name.error().text();
    made.push_back(*name);
  }
  auto list = host->backups(id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // The list is newest first: the third backup, then the second.
  EXPECT_EQ((*list)[0].name, made[2]);
  EXPECT_EQ((*list)[1].name, made[1]);
  EXPECT_GT((*list)[0].bytes, 0u);
}

TEST_F(ServerCareTest, RestoreReplacesTheWorldAndKeepsTheCurrentOne) {
  std::string id = addServer("");
  fs::path folder = store->serverDir(id);
  makeWorld(id);
  auto name = host->backup(id);
  ASSERT_TRUE(name);
  writeText(folder / "world" / "level.dat", "changed since");
  writeText(folder / "world" / "new-file", "made after the backup");
  // Restoring works while the server is stopped, which it never was in this test.
  ASSERT_TRUE(host->restore(id, *name));
  EXPECT_EQ(readText(folder / "world" / "level.dat"), "level of world");
  EXPECT_FALSE(fs::exists(folder / "world" / "new-file"));
  auto list = host->backups(id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 2u);
  // Restore first backs up the current world, and that backup is listed ahead of the older one.
  EXPECT_TRUE((*list)[0].name.starts_with("before-restore-"));
  // No temporary ".partial-" files are left after restoring.
  EXPECT_TRUE(support::filesNamedWith(folder, ".partial-").empty());
}

TEST_F(ServerCareTest, RestoreRefusesAHostileArchiveAndChangesNothing) {
  std::string id = addServer("");
  fs::path folder = store->serverDir(id);
  makeWorld(id);
  fs::create_directories(backupsFolder(folder));
  struct Case {
    std::string name;
    std::function<void(testing_support::ZipBuilder&)> build;
    std::string message;
  } cases[] = {
      {"parent folder", [](auto& z) { z.add("world/level.dat", "x").add("../evil.txt", "x"); },
       "The backup holds a file outside the server folder (../evil.txt); nothing was restored"},
      {"absolute", [](auto& z) { z.add("/tmp/evil.txt", "x"); },
       "The backup holds a file outside the server folder (/tmp/evil.txt); nothing was restored"},
      {"link", [](auto& z) { z.addSymlink("world/link", "/etc"); },
       "The backup holds a link; nothing was restored"},
  };
  for (const auto& c : cases) {
    testing_support::ZipBuilder zip;
    c.build(zip);
    writeText(backupsFolder(folder) / "hostile.zip", zip.finish());
    auto restored = host->restore(id, "hostile.zip");
    ASSERT_FALSE(restored) << c.name;
    EXPECT_EQ(restored.error().text(), c.message);
    EXPECT_EQ(readText(folder / "world" / "level.dat"), "level of world");
    EXPECT_FALSE(fs::exists(folder.parent_path() / "evil.txt"));
    // A refused archive makes no before-restore backup, so only the first backup is listed.
    EXPECT_EQ(host->backups(id)->size(), 1u) << "no before-restore backup for a refused archive";
  }
  // A name outside the backups folder is reported as no such backup.
  EXPECT_EQ(host->restore(id, "../state.json").error().text(),
            "There is no backup named ../state.json");
}

TEST_F(ServerCareTest, RestoreWaitsForTheServerToStop) {
  std::string id = addServer("");
  makeWorld(id);
  auto name = host->backup(id);
  ASSERT_TRUE(name);
  ASSERT_TRUE(startAndWaitDone(id));
  // A running server refuses restore with this message.
  EXPECT_EQ(host->restore(id, *name).error().text(), "Stop the server before restoring a backup");
}

#ifndef _WIN32
TEST_F(ServerCareTest, ABackupOnAFullDiskFailsCleanlyAndKeepsOldBackups) {
  std::string id = addServer("");
  fs::path folder = store->serverDir(id);
  makeWorld(id);
  auto old = host->backup(id);
  ASSERT_TRUE(old);
  // Bytes that do not compress, well past the limit below.
  std::string noise;
  std::uint32_t x = 12345;
  // Each byte is the top eight bits of a running multiply-and-add, so the 256 KiB of content is
  // the same every run yet does not compress.
  for (int i = 0; i < 256 * 1024; ++i) noise += char((x = x * 1103515245 + 12345) >> 24);
  writeText(folder / "world" / "region" / "r.1.0.mca", noise);
  base::Result<std::string> made;
  {
    // The file size limit applies only inside this scope, at 64 KiB, far less than the noise.
    support::ResourceLimit full(RLIMIT_FSIZE, 64 * 1024);
    made = host->backup(id);
  }
  ASSERT_FALSE(made);
  EXPECT_TRUE(made.error().text().starts_with("Backup failed: ")) << made.error().text();
  // The failed backup leaves no ".partial-" file behind.
  EXPECT_TRUE(support::filesNamedWith(backupsFolder(folder), ".partial-").empty());
  auto list = host->backups(id);
  ASSERT_TRUE(list);
  ASSERT_EQ(list->size(), 1u);
  // The earlier backup is still the only one listed.
  EXPECT_EQ((*list)[0].name, *old);
}
#endif

}  // namespace
}  // namespace servers
