#pragma once
// The Minecraft servers we host: start with pre-flight checks, a bounded log
// of everything they print (and, when a run crashes, why), console commands,
// stop, a forced stop, backups, and a restart after a crash for servers that
// ask for one. Servers keep running when the launcher ends.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "servers/backup_schedule.hpp"
#include "servers/backups.hpp"
#include "servers/crash_restart.hpp"
#include "store/store.hpp"

namespace servers {

namespace fs = std::filesystem;
using base::Result;
using base::Status;
using Json = base::json::Json;

// The log of one run stays at most this long after each output append; a cut
// keeps the last kLogKeep bytes.
inline constexpr std::size_t kLogLimit = 135'000;
inline constexpr std::size_t kLogKeep = 125'000;
inline constexpr std::size_t kCommandLimit = 240;
inline constexpr std::uint64_t kServerJarLimit = 200ull << 20;

// A received server JAR upload.
struct JarUpload {
  std::string fileName;
  std::string bytes;
};

// Provisions a Java runtime for a Minecraft version: the path of its Java,
// or empty when this platform has none. `note` adds a line to the server log.
using JavaProvider = std::function<Result<std::string>(
    const std::string& minecraft, const std::function<void(const std::string&)>& note)>;

// Fetches server software into a server folder for a record.
using JarFetcher = std::function<Status(const fs::path& folder, const store::GameServer& server)>;

// How long a running server may take to answer "save-all flush".
inline constexpr std::chrono::seconds kSaveWait{60};

// The clock and the waits of the crash restarts and the backup schedule;
// tests pass their own.
struct RestartTiming {
  std::function<CrashHistory::Clock::time_point()> now = [] { return CrashHistory::Clock::now(); };
  std::function<void(std::chrono::seconds)> sleep = [](std::chrono::seconds d) {
    std::this_thread::sleep_for(d);
  };
  ScheduleWait wait = waitUnlessStopped;
};

class ServerHost {
 public:
  explicit ServerHost(store::Store& store, RestartTiming timing = {});
  ~ServerHost();  // leaves every server process running
  ServerHost(const ServerHost&) = delete;
  ServerHost& operator=(const ServerHost&) = delete;

  // True while a start is being prepared and while the process runs.
  bool isRunning(const std::string& id) const;
  // {id: {"running", "error"}} for every server started in this run.
  Json status() const;
  // The reply of the log read: {"log", "running", "error"} and, after a
  // crash, "crash"; or the not-started object.
  Json logs(const std::string& id) const;
  // The crash report of the server's last run, as a full path.
  Result<fs::path> crashReportFile(const std::string& id) const;

  // Success means the process was created, not that the game server came up.
  Status start(const std::string& id);
  // One console line; the text goes to the server as sent, plus a line feed.
  Status command(const std::string& id, std::string_view text);
  // Asks the server to stop through its own "stop" command.
  Status stop(const std::string& id);
  // Ends a running server and everything it started, for one that ignores "stop".
  Status kill(const std::string& id);

  // Replaces "server.jar" with what `fetch` gets, with the import's refusals.
  Status downloadServerJar(const std::string& id, const JarFetcher& fetch);

  // A backup now; while the server runs its saving is paused around it.
  // Returns the backup's name.
  Result<std::string> backup(const std::string& id);
  Result<std::vector<BackupInfo>> backups(const std::string& id) const;
  Status restore(const std::string& id, const std::string& name);
  Status deleteBackup(const std::string& id, const std::string& name);

  // Stores an uploaded JAR as "server.jar" in the server's folder and points
  // the record at it. `receive` reads the upload; it is called only after the
  // server is known and not running, so a refused import never reads a body.
  Status importServerJar(const std::string& id, const std::function<Result<JarUpload>()>& receive);

  // Writes the port into "server.properties" in `folder` (and clears the bind
  // address so the server listens everywhere), keeping every other line.
  static Status saveServerProperties(const fs::path& folder, std::int64_t port);

  // Where a server whose Java is not set gets one when the system's Java is
  // missing or too old for its version. Set before serving, cleared after.
  void setJavaProvider(JavaProvider provider) { provideJava_ = std::move(provider); }

  // Appends a chunk of process output to a server's log (the log rule).
  void appendOutput(const std::string& id, std::string_view chunk);

 private:
  struct Running;
  struct Shared;

  Status startRun(const std::string& id, std::string carriedLog);
  void afterCrash(const std::string& id, const std::string& failure);
  Status findServer(const std::string& id, store::GameServer& out) const;
  Status pointAtServerJar(const std::string& id);

  store::Store& store_;
  RestartTiming timing_;
  JavaProvider provideJava_;
  // Shared with the exit watchers, which may outlive this object.
  std::shared_ptr<Shared> shared_;
};

}  // namespace servers
