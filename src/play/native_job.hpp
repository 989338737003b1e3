#pragma once
// Native play: the one install-and-launch job of the process. A job installs
// what the profile needs, checks Java, builds the command line and runs the
// game until it exits (or the player stops it), reporting progress lines that
// the console polls, and why the game crashed when it did.
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "auth/sign_in.hpp"
#include "base/error.hpp"
#include "crash/crash_rules.hpp"
#include "install/trusted_downloads.hpp"
#include "net/context.hpp"
#include "platform/host_os.hpp"
#include "platform/process.hpp"
#include "store/store.hpp"

namespace play {

inline constexpr std::size_t kJobLineLimit = 120;
inline constexpr const char* kGameLogFile = "tarvelo-game.log";

// A yes that is written only when it is yes.
struct ShownFlag {
  bool on = false;
  bool empty() const { return !on; }
  bool operator==(const ShownFlag&) const = default;
  template <class J>
  friend void to_json(J& j, const ShownFlag& f) {
    j = f.on;
  }
};

// How far the bulk download under way has come: files and bytes done of
// all; "bytes" is 0 when the sizes are not known. Empty between downloads.
struct DownloadProgress {
  std::int64_t files = 0;
  std::int64_t filesDone = 0;
  std::int64_t bytes = 0;
  std::int64_t bytesDone = 0;

  static DownloadProgress of(const net::BatchProgress& p) {
    return {std::int64_t(p.items), std::int64_t(p.itemsDone), std::int64_t(p.bytes),
            std::int64_t(p.bytesDone)};
  }
  bool empty() const { return files == 0; }
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("files", s.files);
    v("filesDone", s.filesDone);
    v("bytes", s.bytes);
    v("bytesDone", s.bytesDone);
  }
};

struct NativeJobState {
  bool running = false;
  std::string phase;
  std::vector<std::string> lines;
  std::string error;
  std::string started;
  std::string profile;        // the ID of the profile the job plays
  ShownFlag gameRunning;      // the game's process is up and can be stopped
  crash::Crash crash;         // why the game crashed, after a crash
  DownloadProgress download;  // the download under way, while one runs

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("running", s.running);
    v("phase", s.phase);
    v("lines", s.lines);
    v("error", s.error);
    v("started", s.started);
    v("profile", s.profile, base::json::Omit::whenEmpty);
    v("gameRunning", s.gameRunning, base::json::Omit::whenEmpty);
    v("crash", s.crash, base::json::Omit::whenEmpty);
    v("download", s.download, base::json::Omit::whenEmpty);
  }
};

struct NativeDeps;

// The job tracker: the state under one lock, and the job's thread.
class NativeRun {
 public:
  NativeRun() = default;
  ~NativeRun();  // waits for a job still running
  NativeRun(const NativeRun&) = delete;
  NativeRun& operator=(const NativeRun&) = delete;

  // A copy that shares nothing with the tracker.
  NativeJobState current() const;
  // A progress text: the phase, and a time-stamped line (the last 120 kept).
  void note(const std::string& text);
  // How the download under way is going; the next note clears it.
  void downloading(const net::BatchProgress& progress);
  // The end of the job: "Finished", or "Failed" with the error's line.
  void finish(const base::Status& result);
  // Why the game in `gameDir` crashed: kept, and told in two lines.
  void crashed(const crash::Crash& found, const std::filesystem::path& gameDir);

  // Ends the running game and everything it started; refused when no game runs.
  base::Status stopGame();
  // The last crash's report as a full path, while it is still there.
  base::Result<std::filesystem::path> crashReportFile() const;

  // The job's side of the game's life: while `game` runs, stopGame reaches
  // it. gameEnded, called once the game has exited and before it is reaped,
  // tells whether a stop ended it.
  void gameStarted(platform::Process& game);
  bool gameEnded();

 private:
  friend base::Status nativePlay(const NativeDeps& deps, const std::string& profileId);

  mutable std::mutex mu_;
  NativeJobState state_;
  std::filesystem::path crashFolder_;  // under mu_: where the last crash's report lies
  std::thread job_;                    // touched only by nativePlay, one caller at a time
  std::mutex startMu_;
  // The running game, between its start and its exit. The job reaps it only
  // after clearing this, so a stop never reaches a reused process ID.
  std::mutex gameMu_;
  platform::Process* game_ = nullptr;
  bool stopRequested_ = false;
};

// What a job reaches; a job keeps its own copy.
struct NativeDeps {
  store::Store& store;
  auth::SignIn& signIn;
  install::Clients clients;
  NativeRun& run;
  platform::HostOs host = platform::HostOs::current();
  std::chrono::milliseconds deadline = std::chrono::minutes(40);
};

// Accepts a job for the profile and starts it in the background, or refuses.
base::Status nativePlay(const NativeDeps& deps, const std::string& profileId);

// The job's body.
base::Status runNative(const NativeDeps& deps, const net::Context& ctx,
                       const store::Profile& profile, const auth::McSession& session);

// "HH:MM:SS  text" in local time.
std::string progressLine(std::chrono::system_clock::time_point when, const std::string& text);

}  // namespace play
