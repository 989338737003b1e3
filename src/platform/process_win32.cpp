// Windows processes: CreateProcessW with exactly the child's three handles inherited.
#include <windows.h>
// after windows.h
#include <tlhelp32.h>

#include <algorithm>
#include <thread>
#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace platform {

using base::Error;
using base::fail;

namespace {

using base::widen;

// The code defaults to GetLastError at the call, so a caller that has run other calls since passes
// the code it saved.
Error lastError(const std::string& what, DWORD code = GetLastError()) {
  return Error(what + ": Windows error " + std::to_string(code));
}

// Closes the handles it holds when it goes out of scope.
struct HandleSet {
  std::vector<HANDLE> handles;
  // Null and INVALID_HANDLE_VALUE are not recorded, so keep can wrap a creation call directly and
  // the caller still tests the returned handle.
  HANDLE keep(HANDLE h) {
    if (h && h != INVALID_HANDLE_VALUE) handles.push_back(h);
    return h;
  }
  ~HandleSet() {
    for (HANDLE h : handles) CloseHandle(h);
  }
};

// A copy of our environment with `extra` set on top, as CreateProcessW wants
// it: "NAME=value\0" entries and a closing "\0". Names compare without case.
std::wstring childEnvironment(const std::vector<std::pair<std::string, std::string>>& extra) {
  // Each name includes '=' so FOO does not match FOOBAR, and _wcsnicmp makes Path and PATH the
  // same variable.
  std::vector<std::wstring> names;
  for (const auto& [k, v] : extra) names.push_back(widen(k) + L"=");
  std::wstring out;
  wchar_t* block = GetEnvironmentStringsW();
  // Entries lie back to back, each ended by its own null, and an empty string ends the block.
  for (wchar_t* e = block; e && *e; e += wcslen(e) + 1) {
    bool replaced = false;
    for (const auto& name : names)
      if (_wcsnicmp(e, name.c_str(), name.size()) == 0) replaced = true;
    if (!replaced) out.append(e, wcslen(e) + 1);
  }
  if (block) FreeEnvironmentStringsW(block);
  // Extra values go last, after any inherited entry of the same name has been dropped.
  for (std::size_t i = 0; i < extra.size(); ++i) out += names[i] + widen(extra[i].second) + L'\0';
  out += L'\0';
  return out;
}

}  // namespace

// Arguments with no space, tab, newline, vertical tab or quote pass unchanged; an empty one
// becomes "" so it is not lost. Example: a\"b becomes "a\\\"b": the one backslash before the quote
// is doubled and one more escapes the quote.
static std::wstring quoteArgument(std::wstring_view arg) {
  if (!arg.empty() && arg.find_first_of(L" \t\n\v\"") == std::wstring_view::npos)
    return std::wstring(arg);
  // Backslashes are literal unless they precede a quote; there each one is
  // doubled and the quote escaped, and likewise before the closing quote.
  std::wstring out = L"\"";
  std::size_t slashes = 0;
  for (wchar_t c : arg) {
    if (c == L'\\') {
      ++slashes;
      continue;
    }
    // Backslashes before an ordinary character stay as they were.
    out.append(c == L'"' ? slashes * 2 + 1 : slashes, L'\\');
    slashes = 0;
    out += c;
  }
  out.append(slashes * 2, L'\\');
  out += L'"';
  return out;
}

std::wstring commandLine(const std::vector<std::string>& argv) {
  std::wstring line;
  for (const auto& a : argv) {
    if (!line.empty()) line += L' ';
    line += quoteArgument(widen(a));
  }
  return line;
}

Result<fs::path> findExecutable(std::string_view name) {
  if (name.empty()) return fail("exec: no command");
  fs::path p = base::pathFromUtf8(name);
  auto tryPath = [](fs::path c) -> std::optional<fs::path> {
    std::error_code ec;
    if (fs::is_regular_file(c, ec)) return c;
    // replace_extension changes c itself, which is why c is taken by value and returned.
    if (!c.has_extension() && fs::is_regular_file(c.replace_extension(".exe"), ec)) return c;
    return std::nullopt;
  };
  if (p.has_parent_path()) {
    if (auto f = tryPath(p)) return *f;
  } else {
    std::string path = env("PATH");
    std::size_t start = 0;
    while (start <= path.size()) {
      std::size_t end = path.find(';', start);
      if (end == std::string::npos) end = path.size();
      if (end > start)
        if (auto f = tryPath(base::pathFromUtf8(path.substr(start, end - start)) / p)) return *f;
      start = end + 1;
    }
  }
  return fail(Error("exec: " + base::text::quote(name) + ": executable file not found in %PATH%",
                    std::make_error_code(std::errc::no_such_file_or_directory)));
}

Result<Process> Process::start(const ProcessSpec& spec) {
  if (spec.argv.empty()) return fail("exec: no command");
  auto exe = findExecutable(spec.argv[0]);
  if (!exe) return std::unexpected(exe.error());
  const std::string what = "start " + spec.argv[0];

  // Our ends are created inheritable like the child's and made private just
  // after; only the handles listed below reach the child in any case.
  SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
  HandleSet childEnds;  // closed once the child has its copies
  HandleSet ourEnds;    // closed on failure; handed to the Process on success
  // One NUL handle, opened for reading and writing, serves stdin and any discarded stream.
  HANDLE nul = childEnds.keep(CreateFileW(L"NUL", GENERIC_READ | GENERIC_WRITE,
                                          FILE_SHARE_READ | FILE_SHARE_WRITE, &sa, OPEN_EXISTING, 0,
                                          nullptr));
  if (nul == INVALID_HANDLE_VALUE) return fail(lastError(what + ": open NUL"));
  HANDLE inRead = nullptr, inWrite = nullptr, outRead = nullptr, outWrite = nullptr;
  if (spec.stdinPipe) {
    // Returning early here or below lets both HandleSets close whatever was opened so far.
    if (!CreatePipe(&inRead, &inWrite, &sa, 0)) return fail(lastError(what + ": pipe"));
    childEnds.keep(inRead);
    ourEnds.keep(inWrite);
    SetHandleInformation(inWrite, HANDLE_FLAG_INHERIT, 0);
  }
  if (spec.stdoutTo == Output::pipe || spec.stderrTo == Output::pipe) {
    if (!CreatePipe(&outRead, &outWrite, &sa, 0)) return fail(lastError(what + ": pipe"));
    childEnds.keep(outWrite);
    ourEnds.keep(outRead);
    SetHandleInformation(outRead, HANDLE_FLAG_INHERIT, 0);
  }
  HANDLE file = nullptr;
  bool toFile = spec.stdoutTo == Output::file || spec.stdoutTo == Output::appendFile ||
                spec.stderrTo == Output::file || spec.stderrTo == Output::appendFile;
  if (toFile) {
    bool append = spec.stdoutTo == Output::appendFile || spec.stderrTo == Output::appendFile;
    // FILE_APPEND_DATA without plain write access makes every write land at the end; CREATE_ALWAYS
    // truncates an existing file.
    file = CreateFileW(spec.outputFile.c_str(), append ? FILE_APPEND_DATA : GENERIC_WRITE,
                       FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, &sa,
                       append ? OPEN_ALWAYS : CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE)
      return fail(lastError(what + ": open " + base::pathToUtf8(spec.outputFile)));
    childEnds.keep(file);
  }
  auto pick = [&](Output o) {
    // Any value other than pipe and null is one of the file cases.
    return o == Output::pipe ? outWrite : o == Output::null ? nul : file;
  };

  STARTUPINFOEXW si{};
  si.StartupInfo.cb = sizeof si;
  si.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  si.StartupInfo.hStdInput = spec.stdinPipe ? inRead : nul;
  si.StartupInfo.hStdOutput = pick(spec.stdoutTo);
  si.StartupInfo.hStdError = pick(spec.stderrTo);

  // Exactly the child's three handles are inherited: not our sockets, not
  // another child's pipes, not the instance mutex.
  std::vector<HANDLE> inherit;
  // The same handle may serve several streams, such as NUL or one pipe for both stdout and stderr,
  // so duplicates are dropped from the list.
  for (HANDLE h : {si.StartupInfo.hStdInput, si.StartupInfo.hStdOutput, si.StartupInfo.hStdError})
    if (std::find(inherit.begin(), inherit.end(), h) == inherit.end()) inherit.push_back(h);
  SIZE_T attrSize = 0;
  // This first call only reports the buffer size needed for one attribute.
  InitializeProcThreadAttributeList(nullptr, 1, 0, &attrSize);
  std::vector<char> attrBuf(attrSize);
  auto* attrs = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attrBuf.data());
  if (!InitializeProcThreadAttributeList(attrs, 1, 0, &attrSize))
    return fail(lastError(what + ": attribute list"));
  if (!UpdateProcThreadAttribute(attrs, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherit.data(),
                                 inherit.size() * sizeof(HANDLE), nullptr, nullptr)) {
    DeleteProcThreadAttributeList(attrs);
    return fail(lastError(what + ": handle list"));
  }
  si.lpAttributeList = attrs;

  std::wstring cmdline = commandLine(spec.argv);
  // An empty string passes nullptr, so without extra variables the child inherits our environment
  // unchanged.
  std::wstring environment = spec.extraEnv.empty() ? L"" : childEnvironment(spec.extraEnv);
  std::wstring dir = spec.workingDir.wstring();
  DWORD flags = CREATE_NO_WINDOW | CREATE_UNICODE_ENVIRONMENT | EXTENDED_STARTUPINFO_PRESENT;
  if (spec.ownSession) flags |= CREATE_NEW_PROCESS_GROUP;
  PROCESS_INFORMATION pi{};
  auto create = [&](DWORD extra) {
    return CreateProcessW(exe->c_str(), cmdline.data(), nullptr, nullptr, TRUE, flags | extra,
                          environment.empty() ? nullptr : environment.data(),
                          dir.empty() ? nullptr : dir.c_str(), &si.StartupInfo, &pi);
  };
  // Leaving our job keeps a job that kills its members on close (a terminal,
  // a service host) from taking the child down with us. Some jobs forbid it;
  // there the child stays inside.
  BOOL ok = spec.ownSession && create(CREATE_BREAKAWAY_FROM_JOB);
  // When the breakaway attempt fails, the child is created again without it; the last error is
  // read before DeleteProcThreadAttributeList can change it.
  if (!ok) ok = create(0);
  DWORD err = GetLastError();
  DeleteProcThreadAttributeList(attrs);
  if (!ok) return fail(lastError(what, err));
  // Clearing the list hands our ends to the Process instead of closing them, while childEnds still
  // closes the child's copies.
  ourEnds.handles.clear();
  // The thread handle is not needed; the process handle is kept for waiting and killing.
  CloseHandle(pi.hThread);
  Process p;
  p.pid_ = int(pi.dwProcessId);
  p.handle_ = pi.hProcess;
  p.stdin_ = inWrite;
  p.stdout_ = outRead;
  return p;
}

Process::Process(Process&& o) noexcept {
  *this = std::move(o);
}

// The process handle is owned too and closed before taking the other's; closing it does not end
// the process.
Process& Process::operator=(Process&& o) noexcept {
  if (this != &o) {
    closeInput();
    closeOutput();
    if (handle_) CloseHandle(handle_);
    pid_ = std::exchange(o.pid_, -1);
    handle_ = std::exchange(o.handle_, nullptr);
    stdin_ = std::exchange(o.stdin_, nullptr);
    stdout_ = std::exchange(o.stdout_, nullptr);
    reaped_ = std::exchange(o.reaped_, false);
  }
  return *this;
}

Process::~Process() {
  closeInput();
  closeOutput();
  if (handle_) CloseHandle(handle_);
}

Status Process::writeInput(std::string_view bytes, std::chrono::milliseconds limit) {
  if (!stdin_) return fail("write: input is closed");
  // Anonymous pipes have no overlapped I/O: in no-wait mode a write takes
  // what fits at once, and we wait for room in short steps until the deadline.
  DWORD mode = PIPE_READMODE_BYTE | PIPE_NOWAIT;
  // The no-wait mode stays set on the handle for later writes as well.
  SetNamedPipeHandleState(stdin_, &mode, nullptr, nullptr);
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!bytes.empty()) {
    DWORD n = 0;
    if (!WriteFile(stdin_, bytes.data(), DWORD(bytes.size()), &n, nullptr))
      return fail(lastError("write"));
    bytes.remove_prefix(n);
    // A zero-byte write means the pipe is full, so wait 10 ms and retry until the deadline.
    if (n > 0 || bytes.empty()) continue;
    if (std::chrono::steady_clock::now() >= deadline)
      return fail(Error("write: the program is not reading its input",
                        std::make_error_code(std::errc::timed_out)));
    Sleep(10);
  }
  return {};
}

void Process::closeInput() {
  if (stdin_) CloseHandle(stdin_);
  stdin_ = nullptr;
}

void Process::closeOutput() {
  if (stdout_) CloseHandle(stdout_);
  stdout_ = nullptr;
}

Result<std::size_t> Process::readOutput(char* buf, std::size_t n) {
  if (!stdout_) return 0;
  DWORD got = 0;
  // ERROR_BROKEN_PIPE means every write end is closed, which is the normal end of output.
  if (!ReadFile(stdout_, buf, DWORD(n), &got, nullptr)) {
    if (GetLastError() == ERROR_BROKEN_PIPE) return 0;
    return fail(lastError("read"));
  }
  return std::size_t(got);
}

Result<int> Process::wait() {
  if (reaped_) return fail("wait: process already waited for");
  WaitForSingleObject(handle_, INFINITE);
  DWORD code = 0;
  // A process ended through kill, terminate or killTree reports exit code 1.
  GetExitCodeProcess(handle_, &code);
  reaped_ = true;
  return int(code);
}

Status Process::waitExited() {
  if (reaped_) return fail("wait: process already waited for");
  // The handle we hold keeps the process ID from being reused.
  if (WaitForSingleObject(handle_, INFINITE) == WAIT_FAILED) return fail(lastError("wait"));
  return {};
}

Result<int> Process::waitFor(std::chrono::milliseconds limit) {
  if (reaped_) return fail("wait: process already waited for");
  // On timeout the child is killed and reaped; otherwise it has ended and wait collects its code
  // at once.
  if (WaitForSingleObject(handle_, DWORD(limit.count())) == WAIT_TIMEOUT) {
    kill();
    (void)wait();
    return fail(Error("timed out", std::make_error_code(std::errc::timed_out)));
  }
  return wait();
}

void Process::kill() {
  if (handle_ && !reaped_) TerminateProcess(handle_, 1);
}

void Process::terminate() {
  kill();
}

void Process::killTree() {
  if (!handle_ || reaped_) return;
  // Every process whose parent chain leads to ours, then ours.
  std::vector<DWORD> tree{DWORD(pid_)};
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap != INVALID_HANDLE_VALUE) {
    std::vector<std::pair<DWORD, DWORD>> all;  // process, parent
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
      all.emplace_back(e.th32ProcessID, e.th32ParentProcessID);
    CloseHandle(snap);
    // tree grows while it is walked, so descendants of descendants are found in the same pass; the
    // find keeps any process from being added twice.
    for (std::size_t i = 0; i < tree.size(); ++i)
      for (const auto& [child, parent] : all)
        if (parent == tree[i] && child != tree[i] &&
            std::find(tree.begin(), tree.end(), child) == tree.end())
          tree.push_back(child);
  }
  // Index 0 is our own process, ended last through the handle we already hold; an ID that cannot
  // be opened is skipped.
  for (std::size_t i = 1; i < tree.size(); ++i)
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, tree[i])) {
      TerminateProcess(h, 1);
      CloseHandle(h);
    }
  TerminateProcess(handle_, 1);
}

Result<RunResult> runAndCapture(std::vector<std::string> argv, std::chrono::milliseconds limit,
                                std::size_t maxOutput) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.stdoutTo = Output::pipe;
  spec.stderrTo = Output::pipe;
  auto proc = Process::start(spec);
  if (!proc) return std::unexpected(proc.error());
  RunResult result;
  // The reader ends when the program (or the kill) closes its end of the pipe.
  std::thread reader([&] {
    char buf[8192];
    // Reading runs on its own thread because ReadFile on an anonymous pipe blocks with no timeout,
    // while waitFor enforces the limit.
    while (auto n = proc->readOutput(buf, sizeof buf)) {
      if (*n == 0) break;
      if (result.output.size() < maxOutput)
        result.output.append(buf, std::min(*n, maxOutput - result.output.size()));
    }
  });
  auto code = proc->waitFor(limit);
  // join follows waitFor, which after a timeout has already killed the child, so the pipe's write
  // end closes and the reader ends.
  reader.join();
  if (!code) return std::unexpected(code.error());
  result.exitCode = *code;
  return result;
}

// ownSession gives the child a new process group and, where allowed, leaves our job; the returned
// Process only closes its handle, neither killing nor waiting.
Status startDetached(std::vector<std::string> argv) {
  ProcessSpec spec;
  spec.argv = std::move(argv);
  spec.ownSession = true;
  auto p = Process::start(spec);
  if (!p) return std::unexpected(p.error());
  return {};
}

}  // namespace platform
