/*
 * Tests NativeRun, the running job's record that the console reads. note appends a timestamped
 * line and makes its text the phase, finish records the outcome, and current returns a copy of the
 * state. The last test checks that timestamps follow the process's local time zone.
 */
#include "play/native_job.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "base/json.hpp"
#include "base/time_format.hpp"

namespace {

TEST(NativeJobTracker, BeforeAnyJobEverythingIsEmpty) {
  play::NativeRun run;
  // Field order and the empty values seen before any note or finish.
  EXPECT_EQ(base::json::writeCompact(base::json::toJson(run.current())),
            R"({"running":false,"phase":"","lines":[],"error":"","started":""})");
}

TEST(NativeJobTracker, KeepsTheLast120LinesAndAddsTheErrorLine) {
  play::NativeRun run;
  // Of 200 notes, 120 are kept, so the oldest is step 81 (200 − 120 + 1) and the phase is the
  // latest text.
  for (int i = 1; i <= 200; ++i) run.note("step " + std::to_string(i));
  auto state = run.current();
  ASSERT_EQ(state.lines.size(), 120u);
  EXPECT_EQ(state.phase, "step 200");
  // A progress line is the local time as HH:MM:SS, two spaces, then the text.
  std::regex line(R"(\d\d:\d\d:\d\d  step 81)");
  EXPECT_TRUE(std::regex_match(state.lines.front(), line)) << state.lines.front();
  EXPECT_TRUE(state.lines.back().ends_with("  step 200"));

  // The error line is added past the 120-line cap, giving 121, and the phase becomes "Failed".
  run.finish(base::fail("Minecraft manifest missing main class"));
  state = run.current();
  ASSERT_EQ(state.lines.size(), 121u);
  EXPECT_EQ(state.lines.back(), "ERROR: Minecraft manifest missing main class");
  EXPECT_EQ(state.phase, "Failed");
  EXPECT_EQ(state.error, "Minecraft manifest missing main class");
  EXPECT_FALSE(state.running);
}

TEST(NativeJobTracker, FinishWithoutErrorAndCopiesThatShareNothing) {
  play::NativeRun run;
  run.note("one");
  // current returns a snapshot: the later note and finish leave its one line unchanged.
  auto copy = run.current();
  run.note("two");
  // An empty result finishes with phase "Finished", an empty error and no extra line.
  run.finish({});
  EXPECT_EQ(copy.lines.size(), 1u);
  auto state = run.current();
  EXPECT_EQ(state.phase, "Finished");
  EXPECT_EQ(state.error, "");
  EXPECT_EQ(state.lines.size(), 2u);
}

// TZ is set and tzset called so local time follows each zone. In POSIX TZ the sign is reversed:
// EST5 is five hours behind UTC and IST-5:30 five and a half ahead.
TEST(NativeJobTracker, TimesAsTheConsoleShowsThem) {
  ::setenv("TZ", "UTC", 1);
  ::tzset();
  auto when = std::chrono::sys_days{std::chrono::year{2026} / 12 / 15} + std::chrono::hours(7) +
              std::chrono::minutes(5) + std::chrono::seconds(9);
  EXPECT_EQ(base::rfc3339Local(when), "2026-12-15T07:05:09Z");
  EXPECT_EQ(play::progressLine(when, "Starting"), "07:05:09  Starting");
  ::setenv("TZ", "EST5", 1);
  ::tzset();
  EXPECT_EQ(base::rfc3339Local(when), "2026-12-15T02:05:09-05:00");
  ::setenv("TZ", "IST-5:30", 1);
  ::tzset();
  EXPECT_EQ(base::rfc3339Local(when), "2026-12-15T12:35:09+05:30");
  EXPECT_EQ(play::progressLine(when, "x"), "12:35:09  x");
}

}  // namespace
