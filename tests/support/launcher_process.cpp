/*
 * Starts the built launcher binary as a child process for tests, with an environment built from
 * LauncherOptions, standard output on a pipe and standard error in a file. RunningLauncher waits
 * for the first output line that announces its URL and for the address file to match it; the test
 * then talks to the launcher until stop or destruction kills it. runLauncher instead reads output
 * until end of file and waits for the exit within a limit. consoleToken fetches the console page
 * and pulls out the token attribute, and writeRecordingStub passes a shell script body to
 * writeScript.
 */
#include "support/launcher_process.hpp"

#include <unistd.h>

#include <regex>
#include <stdexcept>
#include <thread>

#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

namespace support {

// The path comes from a compile-time definition.
std::string launcherBinary() { return TARVELO_BINARY_PATH; }

std::string consoleToken(std::uint16_t port) {
  auto page = request(port, "GET", "/");
  std::smatch m;
  // Throws when the page has no matching name/content attribute pair.
  if (!std::regex_search(page.body, m, std::regex("name=\"vorn-token\" content=\"([^\"]*)\"")))
    throw std::runtime_error("no token in the console page");
  return m[1].str();
}

std::vector<std::pair<std::string, std::string>> launcherEnv(const LauncherOptions& o) {
  std::vector<std::pair<std::string, std::string>> env = {
      {"TARVELO_DATA_DIR", o.dataDir.string()},
      {"XDG_RUNTIME_DIR", o.runtimeDir.string()},
      {"PATH", (o.stubDir.empty() ? std::string() : o.stubDir.string() + ":") +
                   "/usr/local/bin:/usr/bin:/bin"},
  };
  // Extra variables are appended after the fixed ones, in their given order.
  for (const auto& e : o.extraEnv) env.push_back(e);
  return env;
}

namespace {

platform::ProcessSpec specFor(const LauncherOptions& o, const fs::path& errFile) {
  platform::ProcessSpec spec;
  spec.argv = {launcherBinary()};
  spec.argv.insert(spec.argv.end(), o.args.begin(), o.args.end());
  spec.workingDir = o.workingDir;
  spec.stdoutTo = platform::Output::pipe;
  spec.stderrTo = platform::Output::file;
  spec.outputFile = errFile;
  spec.extraEnv = launcherEnv(o);
  return spec;
}

}  // namespace

RunningLauncher::RunningLauncher(LauncherOptions options) {
  // The pid and the object address keep logs apart when several launchers in one test process
  // share a runtime folder.
  errFile_ = options.runtimeDir / ("launcher-" + std::to_string(::getpid()) + "-" +
                                   std::to_string(reinterpret_cast<std::uintptr_t>(this)) + ".err");
  auto proc = platform::Process::start(specFor(options, errFile_));
  if (!proc) throw std::runtime_error(proc.error().text());
  proc_.emplace(std::move(*proc));
  char buf[4096];
  while (out_.find('\n') == std::string::npos) {
    auto n = proc_->readOutput(buf, sizeof buf);
    // End of file or a read error means the process ended: it waits up to 5 s, then throws with
    // the captured stderr.
    if (!n || *n == 0) {
      (void)proc_->waitFor(std::chrono::seconds(5));
      throw std::runtime_error("launcher ended before serving: " + readText(errFile_));
    }
    out_.append(buf, *n);
  }
  // Output after the first newline stays in out_ and is returned by stop().
  firstLine_ = out_.substr(0, out_.find('\n'));
  const std::string prefix = "TARVELO_URL ";
  if (!firstLine_.starts_with(prefix)) throw std::runtime_error("unexpected output: " + firstLine_);
  address_ = firstLine_.substr(prefix.size());
  auto colon = address_.rfind(':');
  port_ = std::uint16_t(std::stoi(address_.substr(colon + 1)));
  // The address file is written just after the announcement; tests that
  // read or replace it must not race that write.
  fs::path addressFile = options.dataDir / "runtime" / "active.url";
  // A relative data folder is resolved against the child's working directory.
  if (!options.workingDir.empty() && addressFile.is_relative())
    addressFile = options.workingDir / addressFile;
  // Polls up to 500 times 10 ms (about 5 s); on timeout it continues without error.
  for (int i = 0; i < 500 && readText(addressFile) != address_; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
}

RunningLauncher::~RunningLauncher() {
  if (proc_) {
    // kill is followed by wait so the child is reaped.
    proc_->kill();
    (void)proc_->wait();
  }
}

LauncherExit RunningLauncher::stop() {
  LauncherExit e;
  if (!proc_) return e;
  proc_->kill();
  char buf[4096];
  // Drains the output left after the kill until end of file or an error.
  while (auto n = proc_->readOutput(buf, sizeof buf)) {
    if (*n == 0) break;
    out_.append(buf, *n);
  }
  auto code = proc_->wait();
  // -1 when waiting fails.
  e.exitCode = code ? *code : -1;
  e.out = out_;
  e.err = readText(errFile_);
  // Resetting keeps the destructor from killing it again.
  proc_.reset();
  return e;
}

LauncherExit runLauncher(const LauncherOptions& options, std::chrono::milliseconds limit) {
  // A fixed name, so two runLauncher calls sharing a runtime folder write to the same log.
  fs::path errFile = options.runtimeDir / "run.err";
  auto spec = specFor(options, errFile);
  spec.stderrTo = platform::Output::file;
  auto proc = platform::Process::start(spec);
  if (!proc) throw std::runtime_error(proc.error().text());
  LauncherExit e;
  char buf[4096];
  // Output is read until the pipe closes; the time limit applies only to the wait that follows.
  while (auto n = proc->readOutput(buf, sizeof buf)) {
    if (*n == 0) break;
    e.out.append(buf, *n);
  }
  auto code = proc->waitFor(limit);
  // A child still running after the limit makes this throw.
  if (!code) throw std::runtime_error("launcher did not end: " + code.error().text());
  e.exitCode = *code;
  e.err = readText(errFile);
  return e;
}

void writeRecordingStub(const fs::path& program, const fs::path& record) {
  // Arguments "a b" and "c" append the lines "a b", "c" and "--"; the record path sits inside
  // single quotes.
  writeScript(program, "for a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + record.string() +
                           "'; done\nprintf -- '--\\n' >> '" + record.string() + "'");
}

}  // namespace support
