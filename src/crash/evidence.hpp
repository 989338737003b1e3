#pragma once
// What a crashed run leaves behind: the crash report the game or server
// wrote, the JVM's fatal error log, and the end of the run's output. Only
// files of this run count, and only inside the run's own folder.
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace crash {

namespace fs = std::filesystem;

// How much of each piece we read: the top of a crash report or fatal error
// log holds its cause; the end of the output holds the last words.
inline constexpr std::size_t kReportLimit = 512 * 1024;
inline constexpr std::size_t kFatalLogLimit = 256 * 1024;
inline constexpr std::size_t kLogTailLimit = 256 * 1024;

struct Evidence {
  std::string report;      // the top of the crash report, empty when there is none
  std::string reportName;  // its path relative to the run's folder, "/" separated
  std::string fatalLog;    // the top of the JVM's hs_err_pid<pid>.log
  std::string fatalLogName;
  std::string log;  // the end of the run's output
};

// Gathers the evidence of a run in `folder` that started at `since` (a time
// on the file system's own clock) as process `pid`; `log` is the end of its
// output, where the game names its crash report.
Evidence collectEvidence(const fs::path& folder, fs::file_time_type since, int pid,
                         std::string log);

// The crash report path the output names last ("Crash report saved to: …").
std::string namedReport(std::string_view log);

// `candidate` (absolute, or relative to `folder`) as a path relative to
// `folder`, when it resolves inside it, is a regular file and was written at
// or after `since`.
std::optional<fs::path> fileOfRun(const fs::path& folder, const fs::path& candidate,
                                  fs::file_time_type since);

// At most `limit` bytes from the start, or from the end, of a file; empty
// when it cannot be read.
std::string readHead(const fs::path& file, std::size_t limit);
std::string readTail(const fs::path& file, std::size_t limit);

}  // namespace crash
