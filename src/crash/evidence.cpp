/*
 * Finds the files a crashed run left in its folder and reads the parts that hold the cause.
 * collectEvidence takes the crash report the output names last, or else the newest one in
 * crash-reports. It also takes hs_err_pid<pid>.log when a pid is known, and keeps the output as
 * given. Every candidate passes through fileOfRun, which gives its path relative to the folder.
 * fileOfRun resolves links, keeps the file inside the folder, and requires a regular file written
 * at or after the run's start.
 */
#include "crash/evidence.hpp"

#include <algorithm>
#include <fstream>

namespace crash {

namespace {

// A folder of crash reports is read this far; a game that wrote more has
// bigger problems than the one we are looking for.
constexpr std::size_t kFolderScanLimit = 4096;

// Compares whole path parts, so /a/b holds /a/b/c but not /a/bc. The base itself is not inside,
// since p must have a part left over.
bool isInside(const fs::path& base, const fs::path& p) {
  auto [b, q] = std::mismatch(base.begin(), base.end(), p.begin(), p.end());
  return b == base.end() && q != p.end();
}

std::string trimmed(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return "";
  std::size_t b = s.find_last_not_of(" \t\r");
  return std::string(s.substr(a, b - a + 1));
}

// The newest file in `reports` written during the run.
std::optional<fs::path> newestReport(const fs::path& folder, fs::file_time_type since) {
  std::error_code ec;
  fs::directory_iterator it(folder / "crash-reports", ec);
  if (ec) return std::nullopt;
  std::optional<fs::path> best;
  fs::file_time_type bestTime{};
  std::size_t seen = 0;
  // Stops after 4096 entries or at the first iteration error. Each entry must pass fileOfRun, and
  // when two write times are equal the first one seen stays.
  for (; it != fs::directory_iterator() && seen < kFolderScanLimit; it.increment(ec), ++seen) {
    if (ec) break;
    auto rel = fileOfRun(folder, it->path(), since);
    if (!rel) continue;
    auto when = fs::last_write_time(folder / *rel, ec);
    if (ec) continue;
    if (!best || when > bestTime) {
      best = rel;
      bestTime = when;
    }
  }
  return best;
}

}  // namespace

std::string readHead(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return "";
  // The buffer is sized to the limit and then cut to what was read, so a shorter file gives fewer
  // bytes.
  std::string out(limit, '\0');
  in.read(out.data(), std::streamsize(limit));
  out.resize(std::size_t(in.gcount()));
  return out;
}

std::string readTail(const fs::path& file, std::size_t limit) {
  std::ifstream in(file, std::ios::binary | std::ios::ate);
  if (!in) return "";
  std::streamoff size = in.tellg();
  if (size < 0) return "";
  // A 300 KiB file with a 256 KiB limit is read from 44 KiB on, and a smaller file is read whole.
  std::streamoff start = size > std::streamoff(limit) ? size - std::streamoff(limit) : 0;
  in.seekg(start);
  std::string out(std::size_t(size - start), '\0');
  in.read(out.data(), std::streamsize(out.size()));
  out.resize(std::size_t(in.gcount()));
  return out;
}

std::string namedReport(std::string_view log) {
  std::size_t best = std::string_view::npos;
  std::size_t bestEnd = 0;
  for (std::string_view marker : {"Crash report saved to:", "crash report has been saved to:"}) {
    // Each marker is searched from the end, and the later of the two hits wins, so the report
    // saved last is named.
    std::size_t at = log.rfind(marker);
    if (at != std::string_view::npos && (best == std::string_view::npos || at > best)) {
      best = at;
      bestEnd = at + marker.size();
    }
  }
  if (best == std::string_view::npos) return "";
  std::string_view rest = log.substr(bestEnd);
  rest = rest.substr(0, rest.find('\n'));
  std::string path = trimmed(rest);
  // The client frames the path with its "#@!@#" markers.
  constexpr std::string_view frame = "#@!@#";
  if (path.starts_with(frame)) path = trimmed(std::string_view(path).substr(frame.size()));
  return path;
}

std::optional<fs::path> fileOfRun(const fs::path& folder, const fs::path& candidate,
                                  fs::file_time_type since) {
  if (candidate.empty()) return std::nullopt;
  std::error_code ec;
  fs::path base = fs::canonical(folder, ec);
  if (ec) return std::nullopt;
  // canonical resolves links and "..", so the check below is on the real location; a file that
  // does not exist fails here.
  fs::path full = fs::canonical(candidate.is_absolute() ? candidate : folder / candidate, ec);
  if (ec || !isInside(base, full)) return std::nullopt;
  // `full` is already resolved, so this rejects folders and anything else that is not a regular
  // file.
  if (!fs::is_regular_file(fs::symlink_status(full, ec)) || ec) return std::nullopt;
  auto when = fs::last_write_time(full, ec);
  if (ec || when < since) return std::nullopt;
  return full.lexically_relative(base);
}

Evidence collectEvidence(const fs::path& folder, fs::file_time_type since, int pid,
                         std::string log) {
  Evidence e;
  // An empty name from namedReport fails fileOfRun, which sends the search to the crash-reports
  // folder.
  std::optional<fs::path> report = fileOfRun(folder, namedReport(log), since);
  if (!report) report = newestReport(folder, since);
  if (report) {
    e.report = readHead(folder / *report, kReportLimit);
    e.reportName = report->generic_string();
  }
  // Without a known process id, no fatal error log is looked for.
  if (pid > 0)
    if (auto fatal = fileOfRun(folder, "hs_err_pid" + std::to_string(pid) + ".log", since)) {
      e.fatalLog = readHead(folder / *fatal, kFatalLogLimit);
      e.fatalLogName = fatal->generic_string();
    }
  e.log = std::move(log);
  return e;
}

}  // namespace crash
