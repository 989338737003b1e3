#include "servers/server_host.hpp"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "crash/crash_rules.hpp"
#include "platform/port_probe.hpp"
#include "platform/process.hpp"
#include "play/java_runtime.hpp"
#include "store/validate.hpp"

namespace servers {

namespace {

constexpr std::string_view kPreparingLine = "[Tarvelo] Preparing Minecraft server...\n";
constexpr std::string_view kLaunchingLine =
    "[Tarvelo] Launching Java; no automatic restart loop.\n";
constexpr std::string_view kExitedLines = "\n[Tarvelo] Server exited. No automatic restart.\n";
constexpr std::size_t kReadChunk = 1 << 16;
// How long a console line may wait for a server to read its input.
constexpr std::chrono::seconds kConsoleWriteLimit{2};
constexpr const char* kNotReading = "Server is not reading its console";

// A created server process. Commands, stop and the exit watcher all reach
// its input; this lock keeps a write from meeting the close.
struct ServerProcess {
  explicit ServerProcess(platform::Process p) : process(std::move(p)) {}

  // A server that stops reading fills the pipe; the write then gives up
  // after a while instead of holding every later command.
  Status writeLine(std::string_view text) {
    std::string line(text);
    line += '\n';
    std::lock_guard lock(inputMu);
    auto written = process.writeInput(line, kConsoleWriteLimit);
    if (!written && written.error().code() == std::errc::timed_out) {
      notReading = true;
      return base::fail(kNotReading);
    }
    return written;
  }
  // A server once found not reading gets no more lines: what still fits in
  // the pipe would only wait there unread.
  bool deaf() {
    std::lock_guard lock(inputMu);
    return notReading;
  }
  void terminate() {
    std::lock_guard lock(inputMu);
    process.terminate();
  }
  void closeInput() {
    std::lock_guard lock(inputMu);
    process.closeInput();
  }
  void killTree() {
    std::lock_guard lock(inputMu);
    process.killTree();
  }

  platform::Process process;  // output and wait belong to the exit watcher alone
  std::mutex inputMu;
  bool notReading = false;
};

std::string exitFailureText(int code) {
  return code < 0 ? "process ended by a signal" : "exit status " + std::to_string(code);
}

Status writeEula(const fs::path& folder) {
  return base::writeFileAtomic(folder / "eula.txt",
                               "# You confirmed the Minecraft EULA in Tarvelo.\neula=true\n", 0644);
}

Status probePort(std::int64_t port) {
  auto refuse = [port](const std::string& why) {
    return base::fail("Port " + std::to_string(port) + " is occupied or denied (" + why +
                      "). Choose a free port and stop any duplicate server process");
  };
  if (port < 0 || port > 65535)
    return refuse("listen tcp: address " + std::to_string(port) + ": invalid port");
  if (auto probe = platform::probeListenPort(std::uint16_t(port)); !probe)
    return refuse(probe.error().text());
  return {};
}

bool pathExists(const fs::path& p) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(p, ec));
}

// The log of one run. A cut only moves `head`; the dropped front is freed
// once it outgrows the log itself, so a flood of small chunks costs about one
// copy per byte instead of one whole-log move per chunk.
class BoundedLog {
 public:
  std::string_view text() const { return std::string_view(buf_).substr(head_); }

  // Our own lines: never cut.
  void appendLine(std::string_view line) { buf_.append(line); }

  // Process output: at most kLogLimit bytes after the append, and a cut
  // leaves exactly the last kLogKeep.
  void appendOutput(std::string_view chunk) {
    std::size_t size = buf_.size() - head_;
    if (size + chunk.size() <= kLogLimit) {
      buf_.append(chunk);
    } else if (chunk.size() >= kLogKeep) {
      buf_.assign(chunk.substr(chunk.size() - kLogKeep));
      head_ = 0;
    } else {
      head_ += size + chunk.size() - kLogKeep;
      buf_.append(chunk);
    }
    if (head_ > kLogLimit) {
      buf_.erase(0, head_);
      head_ = 0;
    }
  }

 private:
  std::string buf_;
  std::size_t head_ = 0;
};

}  // namespace

struct ServerHost::Running {
  std::shared_ptr<ServerProcess> process;  // absent while the start is prepared
  BoundedLog log;
  bool running = false;
  std::string err;
  std::int64_t port = 0;
  crash::Crash crash;            // why the run ended, when it crashed
  fs::path folder;               // where its crash report lies
  bool stopAsked = false;        // through the console: never restarted
  std::uint64_t savedCount = 0;  // "Saved the game" lines printed so far
  std::stop_source backupStop;   // ends the backup schedule with the run
};

// What the exit watcher needs to explain a crash.
struct CrashWatch {
  fs::path folder;
  fs::file_time_type since;  // the run's start on the folder's own clock
  crash::RunFacts facts;
};

constexpr std::string_view kSavedLine = "Saved the game";

struct ServerHost::Shared {
  mutable std::mutex mu;
  std::map<std::string, std::shared_ptr<Running>> process;
  std::map<std::string, CrashHistory> crashes;
  RestartTiming timing;
  // Set by the host while it lives: whether a server's record asks for crash
  // restarts (read without `mu`), and the start of a crashed run again.
  std::function<bool(const std::string&)> restartsOnCrash;
  std::function<void(const std::string&, std::shared_ptr<Running>)> restart;
  std::function<Result<std::string>(const std::string&)> backup;

  static std::optional<crash::Crash> explain(const std::shared_ptr<Shared>& self,
                                             const std::string& id,
                                             const std::shared_ptr<Running>& run,
                                             const std::shared_ptr<ServerProcess>& proc,
                                             const CrashWatch& watch, bool failed);

  // The process of a running server that the console asks to end, marked so
  // that its exit is never taken for a crash; null when it is not running.
  std::shared_ptr<ServerProcess> ending(const std::string& id, std::string_view logLine) {
    std::lock_guard lock(mu);
    auto it = process.find(id);
    if (it == process.end() || !it->second->running || !it->second->process) return nullptr;
    it->second->stopAsked = true;
    it->second->log.appendLine(logLine);
    return it->second->process;
  }

  // The log rule for one chunk of process output.
  void append(const std::string& id, std::string_view chunk) {
    std::lock_guard lock(mu);
    auto it = process.find(id);
    if (it == process.end()) return;
    it->second->log.appendOutput(chunk);
    if (chunk.find(kSavedLine) != std::string_view::npos) ++it->second->savedCount;
  }

  // Copies the merged output into the log until it ends, then records the
  // exit, unless a newer start has replaced this run.
  static void watch(std::shared_ptr<Shared> self, std::string id, std::shared_ptr<Running> run,
                    std::shared_ptr<ServerProcess> proc, CrashWatch crashWatch) {
    std::vector<char> buf(kReadChunk);
    for (;;) {
      auto n = proc->process.readOutput(buf.data(), buf.size());
      if (!n || *n == 0) break;
      self->append(id, std::string_view(buf.data(), *n));
    }
    proc->process.closeOutput();
    auto code = proc->process.wait();
    std::string failure;
    if (!code)
      failure = code.error().text();
    else if (*code != 0)
      failure = exitFailureText(*code);
    std::optional<crash::Crash> found = explain(self, id, run, proc, crashWatch, !failure.empty());
    std::function<bool(const std::string&)> supervised;
    {
      std::lock_guard lock(self->mu);
      supervised = self->restartsOnCrash;
    }
    bool supervise = !failure.empty() && supervised && supervised(id);
    std::optional<RestartDecision> decision;
    {
      std::lock_guard lock(self->mu);
      auto it = self->process.find(id);
      if (it != self->process.end() && it->second == run && run->process == proc) {
        run->running = false;
        if (!failure.empty()) run->err = failure;
        if (found) {
          run->crash = *found;
          run->folder = crashWatch.folder;
          run->log.appendLine("\n[Tarvelo] Crash: " + found->cause + ". " + found->advice);
        }
        if (supervise && !run->stopAsked) {
          decision = self->crashes[id].onCrash(self->timing.now(), failure);
          run->log.appendLine("\n" + decision->line);
        } else {
          run->log.appendLine(kExitedLines);
        }
      }
    }
    proc->closeInput();
    run->backupStop.request_stop();
    if (decision && decision->restart)
      std::thread(restartLater, self, id, run, decision->delay).detach();
  }

  // Starts a crashed run again after its delay, unless the server was
  // started, or the host ended, in the meantime.
  static void restartLater(std::shared_ptr<Shared> self, std::string id,
                           std::shared_ptr<Running> run, std::chrono::seconds delay) {
    self->timing.sleep(delay);
    std::function<void(const std::string&, std::shared_ptr<Running>)> restart;
    {
      std::lock_guard lock(self->mu);
      auto it = self->process.find(id);
      if (it == self->process.end() || it->second != run || run->running) return;
      restart = self->restart;
    }
    if (restart) restart(id, run);
  }

  // Backs the server up every `hours` hours while this run lasts.
  static void scheduleBackups(std::shared_ptr<Shared> self, std::string id,
                              std::shared_ptr<Running> run, std::int64_t hours) {
    auto backupNow = [&]() -> Result<std::string> {
      std::function<Result<std::string>(const std::string&)> backup;
      {
        std::lock_guard lock(self->mu);
        backup = self->backup;
      }
      if (!backup) return base::fail("the launcher is closing");
      return backup(id);
    };
    auto logLine = [&](const std::string& line) {
      std::lock_guard lock(self->mu);
      run->log.appendLine(line);
    };
    runBackupSchedule(hours, self->timing.wait, run->backupStop.get_token(), backupNow, logLine);
  }
};

// Why a run ended: after a failure status, or when the run left a crash
// report or fatal error log even though it exited cleanly. The files are read
// without the lock.
std::optional<crash::Crash> ServerHost::Shared::explain(const std::shared_ptr<Shared>& self,
                                                        const std::string& id,
                                                        const std::shared_ptr<Running>& run,
                                                        const std::shared_ptr<ServerProcess>& proc,
                                                        const CrashWatch& watch, bool failed) {
  std::string log;
  {
    std::lock_guard lock(self->mu);
    auto it = self->process.find(id);
    if (it == self->process.end() || it->second != run || run->process != proc) return std::nullopt;
    log = run->log.text();
  }
  crash::Evidence evidence =
      crash::collectEvidence(watch.folder, watch.since, proc->process.pid(), std::move(log));
  if (!failed && evidence.report.empty() && evidence.fatalLog.empty()) return std::nullopt;
  return crash::diagnose(evidence, watch.facts);
}

ServerHost::ServerHost(store::Store& store, RestartTiming timing)
    : store_(store), timing_(timing), shared_(std::make_shared<Shared>()) {
  shared_->timing = std::move(timing);
  shared_->restartsOnCrash = [this](const std::string& id) {
    auto record = store_.getServer(id);
    return record && record->restartOnCrash;
  };
  shared_->restart = [this](const std::string& id, std::shared_ptr<Running> crashed) {
    std::string log;
    {
      std::lock_guard lock(shared_->mu);
      log = crashed->log.text();
    }
    if (auto started = startRun(id, std::move(log)); !started) {
      std::lock_guard lock(shared_->mu);
      auto it = shared_->process.find(id);
      if (it != shared_->process.end())
        it->second->log.appendLine("[Tarvelo] Restart failed: " + started.error().text() + "\n");
    }
  };
  shared_->backup = [this](const std::string& id) { return backup(id); };
}

ServerHost::~ServerHost() {
  std::lock_guard lock(shared_->mu);
  shared_->restartsOnCrash = nullptr;
  shared_->restart = nullptr;
  shared_->backup = nullptr;
  for (auto& [id, run] : shared_->process) run->backupStop.request_stop();
}

bool ServerHost::isRunning(const std::string& id) const {
  std::lock_guard lock(shared_->mu);
  auto it = shared_->process.find(id);
  return it != shared_->process.end() && it->second->running;
}

Json ServerHost::status() const {
  std::lock_guard lock(shared_->mu);
  Json out = Json::object();
  for (const auto& [id, run] : shared_->process)
    out[id] = base::json::table({{"running", run->running}, {"error", run->err}});
  return out;
}

Json ServerHost::logs(const std::string& id) const {
  std::string log, err;
  bool running = false;
  crash::Crash found;
  {
    std::lock_guard lock(shared_->mu);
    auto it = shared_->process.find(id);
    if (it == shared_->process.end())
      return base::json::table({{"log", "Server has not started yet."}, {"running", false}});
    log = it->second->log.text();
    running = it->second->running;
    err = it->second->err;
    found = it->second->crash;
  }
  std::vector<std::pair<std::string, Json>> members = {
      {"log", std::move(log)}, {"running", running}, {"error", err}};
  if (!found.empty()) members.emplace_back("crash", base::json::toJson(found));
  return base::json::table(std::move(members));
}

Result<fs::path> ServerHost::crashReportFile(const std::string& id) const {
  fs::path file;
  {
    std::lock_guard lock(shared_->mu);
    auto it = shared_->process.find(id);
    if (it == shared_->process.end() || it->second->crash.report.empty())
      return base::fail("There is no crash report to open");
    file = it->second->folder / it->second->crash.report;
  }
  std::error_code ec;
  if (!fs::is_regular_file(file, ec)) return base::fail("The crash report is no longer there");
  return file;
}

void ServerHost::appendOutput(const std::string& id, std::string_view chunk) {
  shared_->append(id, chunk);
}

Status ServerHost::start(const std::string& id) {
  return startRun(id, {});
}

Status ServerHost::startRun(const std::string& id, std::string carriedLog) {
  auto record = store_.getServer(id);
  if (!record) return base::fail("Server not found");
  if (!record->eula) return base::fail("Accept the Minecraft EULA for this server before starting");

  // The duplicate and port checks and the reservation are one hold of the
  // lock, so two racing starts can never both pass.
  auto run = std::make_shared<Running>();
  {
    std::lock_guard lock(shared_->mu);
    auto own = shared_->process.find(id);
    if (own != shared_->process.end() && own->second->running)
      return base::fail("This server is already running — duplicate launch blocked");
    for (const auto& [otherId, other] : shared_->process)
      if (other->running && other->port == record->port)
        return base::fail("Port " + std::to_string(record->port) +
                          " is already reserved by another Tarvelo server (" + otherId + ")");
    run->running = true;
    run->port = record->port;
    // A restart keeps the crashed run's log ahead of its own.
    if (carriedLog.size() > kLogKeep) carriedLog.erase(0, carriedLog.size() - kLogKeep);
    run->log.appendLine(carriedLog);
    run->log.appendLine(kPreparingLine);
    shared_->process[id] = run;
  }
  // Until the process exists, any failure releases the reservation.
  bool launched = false;
  struct Release {
    std::function<void()> fn;
    ~Release() { fn(); }
  } release{[&] {
    if (launched) return;
    std::lock_guard lock(shared_->mu);
    if (!run->process) run->running = false;
  }};

  fs::path folder = store_.serverDir(id);
  if (record->jar.empty()) return base::fail("Import a server .jar first");
  auto jarPath = store::safeChild(folder, record->jar);
  if (!jarPath) return std::unexpected(jarPath.error());
  if (std::error_code ec; !fs::exists(fs::status(*jarPath, ec))) {
    if (!ec) ec = std::make_error_code(std::errc::no_such_file_or_directory);
    return base::fail(
        base::Error::wrap("Server JAR missing: ",
                          base::Error("stat " + jarPath->string() + ": " + ec.message(), ec)));
  }
  if (auto probe = probePort(record->port); !probe) return probe;
  if (auto saved = saveServerProperties(folder, record->port); !saved) return saved;
  if (auto eula = writeEula(folder); !eula) return eula;
  // The EULA file was just written: its time is this run's start on the
  // folder's own clock, and crash files older than it are not this run's.
  std::error_code timeError;
  CrashWatch crashWatch{.folder = folder,
                        .since = fs::last_write_time(folder / "eula.txt", timeError),
                        .facts = {.subject = crash::Subject::server,
                                  .ramMiB = record->ram,
                                  .minecraft = record->minecraft,
                                  .port = record->port}};
  if (timeError) crashWatch.since = fs::file_time_type::clock::now();

  std::string java = play::javaToRun(record->java);
  if (java != "java" && !pathExists(base::pathFromUtf8(java)))
    return base::fail("Java executable not found; check the server Java path");
  auto check = play::checkJavaForServer(java, record->minecraft);
  if (!check && base::text::trimSpace(record->java).empty() && provideJava_) {
    auto provided = provideJava_(record->minecraft, [&](const std::string& line) {
      std::lock_guard lock(shared_->mu);
      run->log.appendLine("[Tarvelo] " + line + "\n");
    });
    if (!provided) return std::unexpected(provided.error());
    if (!provided->empty()) {
      java = *provided;
      check = play::checkJavaForServer(java, record->minecraft);
    }
  }
  if (!check) return check;

  platform::ProcessSpec spec;
  spec.argv = {java,   "-Xms512M",  "-Xmx" + std::to_string(record->ram) + "M",
               "-jar", record->jar, "nogui"};
  spec.workingDir = folder;
  spec.stdinPipe = true;
  spec.stdoutTo = platform::Output::pipe;  // one pipe: both streams, in the order written
  spec.stderrTo = platform::Output::pipe;
  spec.ownSession = true;  // outlives us; our signals never reach it

  {
    std::lock_guard lock(shared_->mu);
    run->log.appendLine(kLaunchingLine);
  }
  auto created = platform::Process::start(spec);
  if (!created) {
    std::lock_guard lock(shared_->mu);
    run->running = false;
    run->err = created.error().text();
    return std::unexpected(created.error());
  }
  auto proc = std::make_shared<ServerProcess>(std::move(*created));
  {
    std::lock_guard lock(shared_->mu);
    run->process = proc;
  }
  launched = true;
  std::thread(Shared::watch, shared_, id, run, proc, std::move(crashWatch)).detach();
  if (record->backupHours > 0)
    std::thread(Shared::scheduleBackups, shared_, id, run, record->backupHours).detach();
  return {};
}

Status ServerHost::command(const std::string& id, std::string_view text) {
  if (text.empty() || text.size() > kCommandLimit ||
      text.find_first_of("\r\n") != std::string_view::npos)
    return base::fail("Command must be a single line up to 240 characters");
  std::shared_ptr<ServerProcess> proc;
  {
    std::lock_guard lock(shared_->mu);
    auto it = shared_->process.find(id);
    // A start still being prepared has no input yet: not running for this.
    if (it == shared_->process.end() || !it->second->running || !it->second->process)
      return base::fail("Server not running");
    proc = it->second->process;
    if (text == "stop") it->second->stopAsked = true;
  }
  return proc->writeLine(text);
}

Status ServerHost::stop(const std::string& id) {
  auto proc = shared_->ending(id, "");
  if (!proc) return base::fail("Server is not running");
  if (!proc->deaf()) {
    auto written = proc->writeLine("stop");
    if (written || written.error().text() != kNotReading) return written;
  }
  // It cannot hear "stop": ask the process itself to end, which still runs
  // the server's own shutdown (and world save) when it is alive at all.
  appendOutput(id, "[Tarvelo] Server is not reading its console; ending its process.\n");
  proc->terminate();
  return {};
}

// Only the one member changes, so an edit made during the upload or the
// download survives.
Status ServerHost::pointAtServerJar(const std::string& id) {
  return store_.change([&](store::Model& model) -> Status {
    for (auto& server : model.servers)
      if (server.id == id) {
        server.jar = "server.jar";
        break;
      }
    return {};
  });
}

Status ServerHost::kill(const std::string& id) {
  auto proc = shared_->ending(id, "\n[Tarvelo] Server was forced to stop\n");
  if (!proc) return base::fail("Server is not running");
  proc->killTree();
  return {};
}

Status ServerHost::findServer(const std::string& id, store::GameServer& out) const {
  auto record = store_.getServer(id);
  if (!record) return base::fail("Unknown server");
  out = std::move(*record);
  return {};
}

Status ServerHost::downloadServerJar(const std::string& id, const JarFetcher& fetch) {
  store::GameServer record;
  if (auto found = findServer(id, record); !found) return found;
  if (isRunning(id)) return base::fail("Stop server before changing JAR");
  if (auto fetched = fetch(store_.serverDir(id), record); !fetched) return fetched;
  return pointAtServerJar(id);
}

Result<std::string> ServerHost::backup(const std::string& id) {
  store::GameServer record;
  if (auto found = findServer(id, record); !found) return std::unexpected(found.error());
  fs::path folder = store_.serverDir(id);
  std::string name = backupName(folder, "backup", std::chrono::system_clock::now());
  std::uint64_t savedBefore = 0;
  bool running = false;
  {
    std::lock_guard lock(shared_->mu);
    auto it = shared_->process.find(id);
    if (it != shared_->process.end() && it->second->running && it->second->process) {
      running = true;
      savedBefore = it->second->savedCount;
    }
  }
  if (!running) {
    if (auto written = writeBackup(folder, name); !written) return std::unexpected(written.error());
  } else {
    // The world must not change under the copy: saving pauses, everything
    // is written out, and saving resumes on every way out.
    if (auto off = command(id, "save-off"); !off) return std::unexpected(off.error());
    struct SaveOn {
      ServerHost& host;
      const std::string& id;
      ~SaveOn() { (void)host.command(id, "save-on"); }
    } saveOn{*this, id};
    if (auto flush = command(id, "save-all flush"); !flush) return std::unexpected(flush.error());
    auto saved = [&] {
      std::lock_guard lock(shared_->mu);
      auto it = shared_->process.find(id);
      return it != shared_->process.end() && it->second->savedCount > savedBefore;
    };
    auto deadline = std::chrono::steady_clock::now() + kSaveWait;
    while (!saved()) {
      if (std::chrono::steady_clock::now() >= deadline || !isRunning(id))
        return base::fail("The server did not finish saving the world; no backup was made");
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (auto written = writeBackup(folder, name); !written) return std::unexpected(written.error());
  }
  if (auto pruned =
          pruneBackups(folder, record.keepBackups > 0 ? record.keepBackups : kDefaultKeepBackups);
      !pruned)
    return std::unexpected(pruned.error());
  return name;
}

Result<std::vector<BackupInfo>> ServerHost::backups(const std::string& id) const {
  store::GameServer record;
  if (auto found = findServer(id, record); !found) return std::unexpected(found.error());
  return listBackups(store_.serverDir(id));
}

Status ServerHost::restore(const std::string& id, const std::string& name) {
  store::GameServer record;
  if (auto found = findServer(id, record); !found) return found;
  if (isRunning(id)) return base::fail("Stop the server before restoring a backup");
  fs::path folder = store_.serverDir(id);
  return restoreBackup(folder, name,
                       backupName(folder, "before-restore", std::chrono::system_clock::now()));
}

Status ServerHost::deleteBackup(const std::string& id, const std::string& name) {
  store::GameServer record;
  if (auto found = findServer(id, record); !found) return found;
  return servers::deleteBackup(store_.serverDir(id), name);
}

Status ServerHost::importServerJar(const std::string& id,
                                   const std::function<Result<JarUpload>()>& receive) {
  if (!store_.getServer(id)) return base::fail("Unknown server");
  if (isRunning(id)) return base::fail("Stop server before changing JAR");
  auto upload = receive();
  if (!upload) return std::unexpected(upload.error());
  if (!base::text::toLowerAscii(upload->fileName).ends_with(".jar"))
    return base::fail("Server requires a .jar file");
  if (auto written =
          base::writeFileAtomic(store_.serverDir(id) / "server.jar", upload->bytes, 0644);
      !written)
    return written;
  return pointAtServerJar(id);
}

Status ServerHost::saveServerProperties(const fs::path& folder, std::int64_t port) {
  fs::path file = folder / "server.properties";
  std::string text;
  if (auto read = base::readFile(file))
    text = std::move(*read);
  else if (!read.error().isNotFound())
    return std::unexpected(read.error());  // rewriting it blind would lose the user's settings

  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    auto end = text.find('\n', start);
    lines.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  std::string portLine = "server-port=" + std::to_string(port);
  bool sawPort = false, sawIp = false;
  for (auto& line : lines) {
    if (line.starts_with("server-port=")) {
      line = portLine;
      sawPort = true;
    } else if (line.starts_with("server-ip=")) {
      line = "server-ip=";  // listen on every local address
      sawIp = true;
    }
  }
  if (!sawPort) lines.push_back(portLine);
  if (!sawIp) lines.push_back("server-ip=");

  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i) out += '\n';
    out += lines[i];
  }
  return base::writeFileAtomic(file, out, 0644);
}

}  // namespace servers
