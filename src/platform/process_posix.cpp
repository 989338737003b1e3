/*
 * Runs other programs on POSIX systems. Process::start resolves argv[0] through findExecutable,
 * prepares pipes or an output file, and launches the child with posix_spawn, whose file actions
 * wire descriptors 0 to 2 and close all others; the Process then holds only our ends of the pipes.
 * The wait calls share the reaped_ flag, so a child is reaped once and signals go only to an
 * unreaped ID. runAndCapture reads merged output under a deadline on top of this, while
 * startDetached double-forks so that nothing of ours waits for the program.
 */
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>
#include <utility>

#include "base/text.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

extern char** environ;

namespace platform {

using base::Error;
using base::fail;

namespace {

// Leaves fd at -1, so a second call, such as the destructor after closeInput, closes nothing
// twice.
void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// stat follows symlinks, so a link to a program counts; a directory fails S_ISREG even when it has
// execute bits.
bool isExecutableFile(const fs::path& p) {
  struct stat st {};
  return ::stat(p.c_str(), &st) == 0 && S_ISREG(st.st_mode) && ::access(p.c_str(), X_OK) == 0;
}

// The pointers point into argv's strings, so argv must outlive the result and must not be resized;
// the trailing nullptr ends the list as exec expects.
std::vector<char*> cArgs(std::vector<std::string>& argv) {
  std::vector<char*> out;
  for (auto& a : argv) out.push_back(a.data());
  out.push_back(nullptr);
  return out;
}

// Every inherited entry whose name matches an extra key is dropped and the extra pairs are
// appended, so the child sees each key once. Example: with PATH=/bin inherited and extra {PATH,
// /opt}, the result holds PATH=/opt only. The match includes '=', so an extra FOO does not drop
// FOOBAR.
std::vector<std::string> childEnvironment(
    const std::vector<std::pair<std::string, std::string>>& extra) {
  std::vector<std::string> out;
  for (char** e = environ; *e; ++e) {
    std::string_view entry(*e);
    bool replaced = false;
    for (const auto& [k, v] : extra)
      if (entry.starts_with(k + "=")) replaced = true;
    if (!replaced) out.emplace_back(entry);
  }
  for (const auto& [k, v] : extra) out.push_back(k + "=" + v);
  return out;
}

// A child ended by a signal has no exit status; -1 stands for that case.
int exitCodeOf(int status) {
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

}  // namespace

// A name with a slash is checked as given, relative to our working directory; otherwise each PATH
// entry is tried in order and the first executable regular file wins.
Result<fs::path> findExecutable(std::string_view name) {
  if (name.empty()) return fail("exec: no command");
  if (name.find('/') != std::string_view::npos) {
    if (isExecutableFile(fs::path(name))) return fs::path(name);
    return fail(Error("exec: " + base::text::quote(name) + ": not an executable file",
                      std::make_error_code(std::errc::no_such_file_or_directory)));
  }
  std::string path = env("PATH");
  std::size_t start = 0;
  // The <= lets the loop visit an empty last entry: for PATH "/bin:" it tries /bin, then the empty
  // entry as the current directory. An empty or unset PATH likewise tries the current directory
  // once.
  while (start <= path.size()) {
    std::size_t end = path.find(':', start);
    if (end == std::string::npos) end = path.size();
    std::string dir = path.substr(start, end - start);
    fs::path candidate = fs::path(dir.empty() ? "." : dir) / std::string(name);
    if (isExecutableFile(candidate)) return candidate;
    start = end + 1;
  }
  return fail(Error("exec: " + base::text::quote(name) + ": executable file not found in $PATH",
                    std::make_error_code(std::errc::no_such_file_or_directory)));
}

Result<Process> Process::start(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("exec: no command");
  auto exe = findExecutable(spec.argv[0]);
  if (!exe) return std::unexpected(exe.error());

  // cleanup closes whatever is still open here; the success path moves our ends out of the arrays
  // first so they survive it.
  int inPipe[2] = {-1, -1}, outPipe[2] = {-1, -1}, fileFd = -1;
  auto cleanup = [&] {
    for (int* fd : {&inPipe[0], &inPipe[1], &outPipe[0], &outPipe[1], &fileFd}) closeFd(*fd);
  };
  // All descriptors are close-on-exec, so none leaks into this or any other child; the dup2 file
  // actions give the child its own copies without that flag.
  if (spec.stdinPipe && ::pipe2(inPipe, O_CLOEXEC) != 0)
    return fail(Error::fromErrno("pipe", errno));
  // One pipe serves both streams when both ask for it, which is how their output is merged.
  bool wantPipe = spec.stdoutTo == Output::pipe || spec.stderrTo == Output::pipe;
  if (wantPipe && ::pipe2(outPipe, O_CLOEXEC) != 0) {
    int err = errno;
    cleanup();
    return fail(Error::fromErrno("pipe", err));
  }
  bool wantFile = spec.stdoutTo == Output::file || spec.stdoutTo == Output::appendFile ||
                  spec.stderrTo == Output::file || spec.stderrTo == Output::appendFile;
  if (wantFile) {
    // Both streams share one descriptor, so appendFile on either makes the whole file append.
    bool append = spec.stdoutTo == Output::appendFile || spec.stderrTo == Output::appendFile;
    fileFd = ::open(spec.outputFile.c_str(),
                    O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0600);
    if (fileFd < 0) {
      int err = errno;
      cleanup();
      return fail(Error::fromErrno("open " + spec.outputFile.string(), err));
    }
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (spec.stdinPipe)
    posix_spawn_file_actions_adddup2(&actions, inPipe[0], 0);
  else
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  auto route = [&](Output o, int target) {
    switch (o) {
      case Output::null:
        posix_spawn_file_actions_addopen(&actions, target, "/dev/null", O_WRONLY, 0);
        break;
      case Output::pipe:
        posix_spawn_file_actions_adddup2(&actions, outPipe[1], target);
        break;
      case Output::file:
      case Output::appendFile:
        posix_spawn_file_actions_adddup2(&actions, fileFd, target);
        break;
    }
  };
  route(spec.stdoutTo, 1);
  route(spec.stderrTo, 2);
  if (!spec.workingDir.empty())
    posix_spawn_file_actions_addchdir_np(&actions, spec.workingDir.c_str());
  // Runs after the dup2 actions, so only descriptors 0 to 2 remain in the child, whatever we have
  // open.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);

  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults, empty;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGPIPE);  // we ignore it; our children must not inherit that
  sigemptyset(&empty);
  // SETSIGDEF resets SIGPIPE to its default action and SETSIGMASK clears the blocked set, so the
  // child starts with ordinary signal handling.
  short flags = POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK;
  // The child becomes leader of a new session and process group whose ID is its pid, which
  // killTree relies on.
  if (spec.ownSession) flags |= POSIX_SPAWN_SETSID;
  posix_spawnattr_setflags(&attr, flags);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setsigmask(&attr, &empty);

  // A mutable copy because cArgs needs non-const char pointers; args and envp must stay alive
  // until posix_spawn returns.
  std::vector<std::string> argv = spec.argv;
  auto args = cArgs(argv);
  std::vector<std::string> envStrings = childEnvironment(spec.extraEnv);
  auto envp = cArgs(envStrings);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, exe->c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  // posix_spawn returns the error number instead of setting errno.
  if (rc != 0) {
    cleanup();
    return fail(Error::fromErrno("start " + spec.argv[0], rc));
  }

  Process p;
  p.pid_ = pid;
  p.ownGroup_ = spec.ownSession;
  // The child's ends are closed here so that end of output is seen once the child and its
  // descendants have closed theirs.
  if (spec.stdinPipe) {
    closeFd(inPipe[0]);
    p.stdin_ = inPipe[1];
    inPipe[1] = -1;
    // Our end only: writes wait for room through poll, with a deadline.
    ::fcntl(p.stdin_, F_SETFL, ::fcntl(p.stdin_, F_GETFL) | O_NONBLOCK);
  }
  if (wantPipe) {
    closeFd(outPipe[1]);
    p.stdout_ = outPipe[0];
    outPipe[0] = -1;
  }
  cleanup();
  return p;
}

Process::Process(Process&& o) noexcept {
  *this = std::move(o);
}

// Closes our own pipe ends before taking the other's; the process itself is left running. The
// moved-from object keeps pid -1, so its kill calls do nothing.
Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    closeInput();
    closeOutput();
    pid_ = std::exchange(o.pid_, -1);
    stdin_ = std::exchange(o.stdin_, -1);
    stdout_ = std::exchange(o.stdout_, -1);
    reaped_ = std::exchange(o.reaped_, false);
    ownGroup_ = std::exchange(o.ownGroup_, false);
  }
  return *this;
}

Process::~Process() {
  closeInput();
  closeOutput();
}

// Loops until all bytes are written, retrying on EINTR and, on EAGAIN, polling for room for at
// most the time left. Example: with a 5 s limit and a child that never reads, once the pipe is
// full poll waits out the rest and the next EAGAIN finds no time left.
Status Process::writeInput(std::string_view bytes, std::chrono::milliseconds limit) {
  if (stdin_ < 0) return fail("write: input is closed");
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    ssize_t n = ::write(stdin_, bytes.data(), bytes.size());
    if (n >= 0) {
      bytes.remove_prefix(std::size_t(n));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) return fail(Error::fromErrno("write", errno));
    // Rounded up so that 0.4 ms left becomes a 1 ms poll instead of 0, which would spin.
    auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0)
      return fail(Error("write: the program is not reading its input",
                        std::make_error_code(std::errc::timed_out)));
    // poll's result is not checked: any wake-up, error or timeout leads back to write, which
    // decides.
    pollfd room{.fd = stdin_, .events = POLLOUT, .revents = 0};
    ::poll(&room, 1, int(left.count()));
  }
  return {};
}

void Process::closeInput() {
  closeFd(stdin_);
}
void Process::closeOutput() {
  closeFd(stdout_);
}

// Blocks until data or end of output; also 0 when the output was never piped or is already closed.
Result<std::size_t> Process::readOutput(char* buf, std::size_t n) {
  if (stdout_ < 0) return 0;
  for (;;) {
    ssize_t got = ::read(stdout_, buf, n);
    if (got >= 0) return std::size_t(got);
    if (errno != EINTR) return fail(Error::fromErrno("read", errno));
  }
}

// Retries on EINTR; once reaped, the ID may be reused, so reaped_ turns kill, terminate and
// killTree into no-ops.
Result<int> Process::wait() {
  if (reaped_) return fail("wait: process already waited for");
  int status = 0;
  while (::waitpid(pid_, &status, 0) < 0) {
    if (errno != EINTR) return fail(Error::fromErrno("wait", errno));
  }
  reaped_ = true;
  return exitCodeOf(status);
}

Status Process::waitExited() {
  if (reaped_) return fail("wait: process already waited for");
  siginfo_t info{};
  // WNOWAIT leaves the child a zombie, so its pid and process group stay reserved for killTree.
  while (::waitid(P_PID, id_t(pid_), &info, WEXITED | WNOWAIT) < 0) {
    if (errno != EINTR) return fail(Error::fromErrno("wait", errno));
  }
  return {};
}

// Polls with WNOHANG, sleeping 1, 2, 4, 8, 16, then 20 ms between checks, so a quick exit is seen
// at once without busy waiting. At the deadline it kills and reaps the child before failing.
Result<int> Process::waitFor(std::chrono::milliseconds limit) {
  if (reaped_) return fail("wait: process already waited for");
  auto deadline = std::chrono::steady_clock::now() + limit;
  auto pause = std::chrono::milliseconds(1);
  for (;;) {
    int status = 0;
    pid_t r = ::waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
      reaped_ = true;
      return exitCodeOf(status);
    }
    if (r < 0 && errno != EINTR) return fail(Error::fromErrno("wait", errno));
    if (std::chrono::steady_clock::now() >= deadline) {
      kill();
      (void)wait();
      return fail(Error("timed out", std::make_error_code(std::errc::timed_out)));
    }
    std::this_thread::sleep_for(pause);
    pause = std::min(pause * 2, std::chrono::milliseconds(20));
  }
}

void Process::kill() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGKILL);
}

void Process::terminate() {
  if (pid_ > 0 && !reaped_) ::kill(pid_, SIGTERM);
}

void Process::killTree() {
  if (pid_ <= 0 || reaped_) return;
  // The group outlives its leader's exit while the leader is unreaped, so
  // children it started are reached as well.
  if (ownGroup_) ::kill(-pid_, SIGKILL);
  ::kill(pid_, SIGKILL);
}

// Each poll is bounded by the time left, so a silent program cannot hold the read past the
// deadline. Output beyond maxOutput is still read and dropped, so the child never stalls on a full
// pipe.
Result<RunResult> runAndCapture(std::vector<std::string> argv, std::chrono::milliseconds limit,
                                std::size_t maxOutput) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdoutTo = Output::pipe;
  spec.stderrTo = Output::pipe;
  auto proc = Process::start(spec);
  if (!proc) return std::unexpected(proc.error());

  auto deadline = std::chrono::steady_clock::now() + limit;
  RunResult result;
  char buf[8192];
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      proc->kill();
      (void)proc->wait();
      return fail(Error("timed out", std::make_error_code(std::errc::timed_out)));
    }
    pollfd pfd{proc->stdout_, POLLIN, 0};
    int pr = ::poll(&pfd, 1, int(left.count()));
    if (pr < 0 && errno != EINTR) break;
    // A timeout or EINTR goes back to the deadline check at the top of the loop.
    if (pr <= 0) continue;
    auto n = proc->readOutput(buf, sizeof buf);
    if (!n || *n == 0) break;
    if (result.output.size() < maxOutput)
      result.output.append(buf, std::min(*n, maxOutput - result.output.size()));
  }
  // After output ends the child may still run; it gets what is left of the limit, at least 1 ms,
  // before waitFor kills it.
  proc->closeOutput();
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
      deadline - std::chrono::steady_clock::now());
  auto code = proc->waitFor(std::max(left, std::chrono::milliseconds(1)));
  if (!code) return std::unexpected(code.error());
  result.exitCode = *code;
  return result;
}

// Uses fork and execve so the middle child can exit and leave the program to be adopted; args
// points into argv, which lives on in both children.
Status startDetached(std::vector<std::string> argv) {
  if (argv.empty()) return fail("exec: no command");
  auto exe = findExecutable(argv[0]);
  if (!exe) return std::unexpected(exe.error());
  std::string exePath = exe->string();
  auto args = cArgs(argv);
  // The grandchild reports a failed exec through this pipe; a successful exec
  // closes it empty.
  int report[2] = {-1, -1};
  if (::pipe2(report, O_CLOEXEC) != 0) return fail(Error::fromErrno("pipe", errno));
  // Double fork: the middle child ends at once, so the program is adopted by
  // init and never lingers as our zombie. Only async-signal-safe calls below.
  pid_t pid = ::fork();
  if (pid < 0) {
    int err = errno;
    ::close(report[0]);
    ::close(report[1]);
    return fail(Error::fromErrno("fork", err));
  }
  // Middle child: setsid detaches it from our session before the second fork, so the grandchild
  // inherits the new session.
  if (pid == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    // A fork failure is written to the report pipe so the parent can fail; either way the middle
    // child exits at once.
    if (grandchild != 0) {
      if (grandchild < 0) {
        int err = errno;
        (void)!::write(report[1], &err, sizeof err);
      }
      ::_exit(0);
    }
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
    }
    // Everything else closes now; the report pipe closes itself at exec.
    if (report[1] > 3) ::close_range(3, unsigned(report[1]) - 1, 0);
    ::close_range(unsigned(report[1]) + 1, ~0U, 0);
    // Resets SIGPIPE to its default, since an ignored signal stays ignored across execve.
    struct sigaction sa {};
    sa.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &sa, nullptr);
    ::execve(exePath.c_str(), args.data(), environ);
    // Reached only when execve fails; the errno goes to the parent and the grandchild exits.
    int err = errno;
    (void)!::write(report[1], &err, sizeof err);
    ::_exit(127);
  }
  ::close(report[1]);
  int status = 0;
  // Reaps the middle child, which exits right after its fork, so this does not wait for the
  // program.
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  int err = 0;
  ssize_t got;
  // read returns 0 once every write end is closed: the middle child's at its exit, the
  // grandchild's at exec or exit. A full int read means a reported errno.
  while ((got = ::read(report[0], &err, sizeof err)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got == ssize_t(sizeof err)) return fail(Error::fromErrno("fork/exec " + exePath, err));
  return {};
}

}  // namespace platform
