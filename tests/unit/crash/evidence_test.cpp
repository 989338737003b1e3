// Collecting the evidence of a run from real files: only files of this run,
// only inside the run's folder.
#include "crash/evidence.hpp"

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using support::writeText;

// A run's folder and the moment the run started, on the file system's clock.
struct GameRun {
  // The run's start time is read from a file just written in the folder, so every later comparison
  // uses file times.
  GameRun() {
    fs::create_directories(dir / "game/crash-reports");
    writeText(dir / "game/tarvelo-game.log", "");
    since = fs::last_write_time(dir / "game/tarvelo-game.log");
  }
  fs::path folder() const { return dir / "game"; }
  // Backdates the file an hour before the run's start, so it counts as left over from an earlier
  // run.
  void writeOld(const fs::path& file, const std::string& text) {
    writeText(file, text);
    fs::last_write_time(file, since - 1h);
  }

  support::TempDir dir;
  fs::file_time_type since;
};

TEST(Evidence, TheReportTheOutputNamesIsTakenRelativeToTheFolder) {
  GameRun run;
  fs::path report = run.folder() / "crash-reports/crash-2026-12-15_11.02.41-client.txt";
  writeText(report, "---- Minecraft Crash Report ----\nDescription: Unexpected error\n");
  run.writeOld(run.folder() / "crash-reports/crash-2026-12-01_09.00.00-client.txt", "old");
  // The log names the report by its absolute path. The expected reportName is relative to the
  // folder.
  std::string log =
      "[Render thread/FATAL]: Preparing crash report\n#@!@# Game crashed! Crash "
      "report saved to: #@!@# " +
      report.string() + "\n";

  // The arguments are the folder, the start time, the process id whose fatal error log is wanted,
  // and the captured output.
  crash::Evidence e = crash::collectEvidence(run.folder(), run.since, 4242, log);
  EXPECT_EQ(e.reportName, "crash-reports/crash-2026-12-15_11.02.41-client.txt");
  EXPECT_EQ(e.report, "---- Minecraft Crash Report ----\nDescription: Unexpected error\n");
  EXPECT_EQ(e.log, log);
  EXPECT_EQ(e.fatalLog, "");
}

TEST(Evidence, AnOlderCrashReportIsNeverReported) {
  GameRun run;
  fs::path old = run.folder() / "crash-reports/crash-2026-12-01_09.00.00-client.txt";
  run.writeOld(old, "---- Minecraft Crash Report ----\njava.lang.OutOfMemoryError\n");
  // Even a fatal log with the matching pid is ignored when it predates the run.
  run.writeOld(run.folder() / "hs_err_pid4242.log", "# older fatal error\n");

  // Named in the output or not, an old report is not this run's.
  for (std::string log :
       {std::string("no crash report named\n"),
        "#@!@# Game crashed! Crash report saved to: #@!@# " + old.string() + "\n"}) {
    crash::Evidence e = crash::collectEvidence(run.folder(), run.since, 4242, log);
    EXPECT_EQ(e.reportName, "") << log;
    EXPECT_EQ(e.report, "");
    EXPECT_EQ(e.fatalLogName, "");
  }
}

// Without a name in the output, the newest report written after since is taken: crash-b at +2s
// wins over crash-a at +1s, and the old one is skipped.
TEST(Evidence, WithoutANamedReportTheNewestOfThisRunIsTaken) {
  GameRun run;
  run.writeOld(run.folder() / "crash-reports/crash-old.txt", "old");
  writeText(run.folder() / "crash-reports/crash-a.txt", "first");
  writeText(run.folder() / "crash-reports/crash-b.txt", "second");
  fs::last_write_time(run.folder() / "crash-reports/crash-a.txt", run.since + 1s);
  fs::last_write_time(run.folder() / "crash-reports/crash-b.txt", run.since + 2s);
  crash::Evidence e = crash::collectEvidence(run.folder(), run.since, 1, "");
  EXPECT_EQ(e.reportName, "crash-reports/crash-b.txt");
  EXPECT_EQ(e.report, "second");
}

TEST(Evidence, ANamedReportOutsideTheFolderIsRefused) {
  GameRun run;
  writeText(run.dir / "elsewhere.txt", "---- Minecraft Crash Report ----\n");
  writeText(run.dir / "secret.txt", "not a report");
  fs::create_symlink(run.dir / "secret.txt", run.folder() / "crash-reports/link.txt");
  // Refused in turn: an absolute path outside the folder, a relative path escaping with "..", a
  // symlink inside the folder that points outside it, and a directory.
  for (std::string named : {(run.dir / "elsewhere.txt").string(), std::string("../elsewhere.txt"),
                            std::string("crash-reports/link.txt"), std::string("crash-reports")}) {
    crash::Evidence e = crash::collectEvidence(run.folder(), run.since, 1,
                                               "Crash report saved to: " + named + "\n");
    EXPECT_EQ(e.reportName, "") << named;
    EXPECT_EQ(e.report, "") << named;
  }
}

TEST(Evidence, TheFatalErrorLogIsTheOneOfThisProcess) {
  GameRun run;
  // Only the file with the given pid 4242 counts; the one for pid 999 is ignored.
  writeText(run.folder() / "hs_err_pid999.log", "# another process\n");
  writeText(run.folder() / "hs_err_pid4242.log", "# A fatal error has been detected\n");
  crash::Evidence e = crash::collectEvidence(run.folder(), run.since, 4242, "");
  EXPECT_EQ(e.fatalLogName, "hs_err_pid4242.log");
  EXPECT_EQ(e.fatalLog, "# A fatal error has been detected\n");
}

TEST(Evidence, NamedReportsAndBoundedReads) {
  // The path runs from after "saved to: " to the end of the line, without the \r. When several
  // lines name a report the last wins, and text with none gives "".
  EXPECT_EQ(crash::namedReport("x\n[Server thread/ERROR]: This crash report has been saved to: "
                               "/srv/mc/crash-reports/crash-1-server.txt\r\nmore\n"),
            "/srv/mc/crash-reports/crash-1-server.txt");
  EXPECT_EQ(crash::namedReport("Crash report saved to: a.txt\nCrash report saved to: b.txt\n"),
            "b.txt");
  EXPECT_EQ(crash::namedReport("nothing here"), "");

  support::TempDir dir;
  writeText(dir / "log", "0123456789");
  // readTail returns the last n bytes, or the whole file when n exceeds its size. readHead returns
  // the first n, and a missing file reads as "".
  EXPECT_EQ(crash::readTail(dir / "log", 4), "6789");
  EXPECT_EQ(crash::readTail(dir / "log", 40), "0123456789");
  EXPECT_EQ(crash::readHead(dir / "log", 4), "0123");
  EXPECT_EQ(crash::readHead(dir / "missing", 4), "");
}

}  // namespace
