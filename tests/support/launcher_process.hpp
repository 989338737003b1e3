#pragma once
// The built launcher binary, started by a test with its own data folder,
// runtime folder (for the single-instance lock) and stub programs.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.hpp"

namespace support {

namespace fs = std::filesystem;

struct LauncherOptions {
  fs::path dataDir;     // TARVELO_DATA_DIR
  fs::path runtimeDir;  // XDG_RUNTIME_DIR: where the instance locks live
  fs::path stubDir;     // put first on PATH (browser, zenity stubs)
  fs::path workingDir;
  std::vector<std::string> args = {"-no-browser"};
  std::vector<std::pair<std::string, std::string>> extraEnv;
};

struct LauncherExit {
  int exitCode = -1;
  std::string out;  // standard output
  std::string err;  // standard error (the process log)
};

// A launcher that is serving.
class RunningLauncher {
 public:
  // Starts the binary and waits for its TARVELO_URL line; throws when it ends
  // or stays silent.
  explicit RunningLauncher(LauncherOptions options);
  ~RunningLauncher();  // kills it

  std::uint16_t port() const { return port_; }
  const std::string& address() const { return address_; }
  std::string firstLine() const { return firstLine_; }
  // Stops it and returns what it printed.
  LauncherExit stop();

 private:
  std::optional<platform::Process> proc_;
  fs::path errFile_;
  std::string address_;
  std::string firstLine_;
  std::string out_;
  std::uint16_t port_ = 0;
};

// Runs the binary to its end (for starts that are expected to end).
LauncherExit runLauncher(const LauncherOptions& options,
                         std::chrono::milliseconds limit = std::chrono::seconds(20));

// The launcher's environment for these options.
std::vector<std::pair<std::string, std::string>> launcherEnv(const LauncherOptions& options);

// A stub program that appends its arguments, one per line, and then a line
// "--" to `record`.
void writeRecordingStub(const fs::path& program, const fs::path& record);

std::string launcherBinary();

// The session token from the console page of the launcher on `port`.
std::string consoleToken(std::uint16_t port);

}  // namespace support
