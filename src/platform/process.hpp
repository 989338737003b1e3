#pragma once
// Starting other programs: Java probes, servers, the game, launchers.
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace platform {

namespace fs = std::filesystem;
using base::Result;
using base::Status;

// Exit code and merged output of a program run to its end.
struct RunResult {
  int exitCode = 0;
  std::string output;
};

enum class Output {
  null,  // discarded
  pipe,  // readable through Process::readOutput (stdout and stderr share it when both pipe)
  file,  // written to a file, created or truncated
  appendFile,
};

struct ProcessSpec {
  std::vector<std::string> argv;  // argv[0]: a path, or a bare name looked up on the path
  fs::path workingDir;            // empty: ours
  bool stdinPipe = false;
  Output stdoutTo = Output::null;
  Output stderrTo = Output::null;
  fs::path outputFile;  // for Output::file / appendFile
  // In a session of its own, so that it outlives us and our signals do not
  // reach it (servers, the game, launchers).
  bool ownSession = false;
  // Variables set for the child on top of our own environment.
  std::vector<std::pair<std::string, std::string>> extraEnv;
};

class Process {
 public:
  static Result<Process> start(const ProcessSpec& spec);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();  // closes our pipe ends; never kills or waits

  int pid() const { return pid_; }

  // Writes to the program's input, waiting at most `limit` for room in the
  // pipe; a program that does not read its input fails this with
  // std::errc::timed_out. A write of up to 4,096 bytes lands whole or not at all.
  Status writeInput(std::string_view bytes,
                    std::chrono::milliseconds limit = std::chrono::seconds(5));
  void closeInput();
  // Blocking read of merged output; 0 at end of output.
  Result<std::size_t> readOutput(char* buf, std::size_t n);
  void closeOutput();

  // Waits for the exit; the exit code, or -1 when a signal ended it.
  Result<int> wait();
  // Waits until the process has ended without reaping it, so its ID stays
  // ours (and killTree safe) until wait() collects it.
  Status waitExited();
  // Like wait, but kills the process and fails with "timed out" after `limit`.
  Result<int> waitFor(std::chrono::milliseconds limit);
  void kill();
  // Asks the program to end (SIGTERM, which runs a Java program's shutdown
  // hooks); on Windows, ends it.
  void terminate();
  // Ends the process and everything it started: for a process in a session
  // of its own, its whole process group.
  void killTree();

 private:
  friend  // Runs a program to its end, keeping at most maxOutput bytes of its merged
      // output; killed and failed with "timed out" after `limit`.
      Result<RunResult>
          runAndCapture(std::vector<std::string>, std::chrono::milliseconds, std::size_t);
  Process() = default;
  int pid_ = -1;
#ifdef _WIN32
  void* handle_ = nullptr;
  void* stdin_ = nullptr;
  void* stdout_ = nullptr;
#else
  int stdin_ = -1;
  int stdout_ = -1;
#endif
  bool reaped_ = false;
  bool ownGroup_ = false;
};

// Runs a program to its end, keeping at most maxOutput bytes of its merged
// output; killed and failed with "timed out" after `limit`.
Result<RunResult> runAndCapture(std::vector<std::string> argv, std::chrono::milliseconds limit,
                                std::size_t maxOutput = 1 << 20);

// Starts a program that we neither wait for nor hear from again: output
// discarded, in its own session, reaped by nobody of ours.
Status startDetached(std::vector<std::string> argv);

#ifdef _WIN32
// The command line CreateProcessW is given for argv, quoted so that the C
// runtime's parser in the child (the CommandLineToArgvW rules) gives argv back.
std::wstring commandLine(const std::vector<std::string>& argv);
#endif

// Looks a bare program name up on the system path; a name with a separator
// is checked as it is.
Result<fs::path> findExecutable(std::string_view name);

}  // namespace platform
