/*
 * Runs native play on a background thread and keeps its state for polling. nativePlay checks the
 * profile and sign-in, marks the shared NativeRun as running and starts a thread that calls
 * runNative and then finish. runNative prepares the required mod, options, game files and Java,
 * builds the command, starts the game and waits for it. gameStarted and gameEnded track the
 * process under gameMu_ so that stopGame can kill it, and a failed exit is diagnosed into a crash
 * record. mu_ guards the state that current() copies out, while startMu_ orders starts and the
 * final join.
 */
#include "play/native_job.hpp"

#include <algorithm>
#include <ctime>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/time_format.hpp"
#include "crash/evidence.hpp"
#include "install/install_game.hpp"
#include "mods/fabric_api.hpp"
#include "mods/required_mod.hpp"
#include "platform/process.hpp"
#include "play/game_options.hpp"
#include "play/java_runtime.hpp"
#include "play/launch_command.hpp"
#include "play/provided_java.hpp"

namespace play {

namespace {

std::tm localTime(std::chrono::system_clock::time_point when) {
  std::time_t t = std::chrono::system_clock::to_time_t(when);
  return base::localTime(t);
}

std::string exitText(int code) {
  if (code < 0) return "the process was ended by a signal";
  return "exit status " + std::to_string(code);
}

}  // namespace

// Worked: 14:05:09 with "Done" gives "14:05:09  Done", with two spaces. The 16-byte buffer fits
// the eight-character time.
std::string progressLine(std::chrono::system_clock::time_point when, const std::string& text) {
  std::tm tm = localTime(when);
  char buf[16];
  std::strftime(buf, sizeof buf, "%H:%M:%S", &tm);
  return std::string(buf) + "  " + text;
}

// Taking startMu_ waits for any nativePlay still assigning job_, so the join sees the last thread.
NativeRun::~NativeRun() {
  std::lock_guard lock(startMu_);
  if (job_.joinable()) job_.join();
}

NativeJobState NativeRun::current() const {
  std::lock_guard lock(mu_);
  // The copy is made under mu_, so a caller never sees a half-updated state.
  NativeJobState copy = state_;
  return copy;
}

void NativeRun::note(const std::string& text) {
  std::string line = progressLine(std::chrono::system_clock::now(), text);
  std::lock_guard lock(mu_);
  // Each note replaces the phase and clears download progress, so an old progress bar does not
  // carry over into a new step.
  state_.phase = text;
  state_.download = {};
  state_.lines.push_back(std::move(line));
  // Keeps only the newest kJobLineLimit lines, dropping from the front.
  if (state_.lines.size() > kJobLineLimit)
    state_.lines.erase(state_.lines.begin(), state_.lines.end() - kJobLineLimit);
}

void NativeRun::downloading(const net::BatchProgress& progress) {
  std::lock_guard lock(mu_);
  state_.download = DownloadProgress::of(progress);
}

void NativeRun::finish(const base::Status& result) {
  std::lock_guard lock(mu_);
  state_.running = false;
  state_.download = {};
  // On success the lines and any earlier error text are left as they are; on failure the message
  // is stored as error and also as a final line.
  if (result) {
    state_.phase = "Finished";
    return;
  }
  state_.error = result.error().text();
  state_.phase = "Failed";
  state_.lines.push_back("ERROR: " + result.error().text());
}

void NativeRun::crashed(const crash::Crash& found, const std::filesystem::path& gameDir) {
  auto now = std::chrono::system_clock::now();
  std::lock_guard lock(mu_);
  state_.crash = found;
  // The folder is kept so crashReportFile can later join it with the report name.
  crashFolder_ = gameDir;
  state_.lines.push_back(progressLine(now, "Crash: " + found.cause));
  state_.lines.push_back(progressLine(now, "Fix: " + found.advice));
  if (state_.lines.size() > kJobLineLimit)
    state_.lines.erase(state_.lines.begin(), state_.lines.end() - kJobLineLimit);
}

base::Status NativeRun::stopGame() {
  std::lock_guard lock(gameMu_);
  if (!game_) return base::fail("No Minecraft game is running");
  // The flag is set before the kill so gameEnded reports the end as a stop rather than a failure.
  stopRequested_ = true;
  game_->killTree();
  return {};
}

base::Result<std::filesystem::path> NativeRun::crashReportFile() const {
  std::filesystem::path file;
  {
    std::lock_guard lock(mu_);
    // The path is built under mu_, but the disk check runs after the lock is released, so file
    // access never holds the state lock.
    if (state_.crash.report.empty()) return base::fail("There is no crash report to open");
    file = crashFolder_ / state_.crash.report;
  }
  std::error_code ec;
  if (!std::filesystem::is_regular_file(file, ec))
    return base::fail("The crash report is no longer there");
  return file;
}

void NativeRun::gameStarted(platform::Process& game) {
  {
    std::lock_guard lock(gameMu_);
    // game_ points at a Process that runNative owns on its stack; gameEnded clears it before that
    // object goes away, so each gameStarted must be followed by gameEnded.
    game_ = &game;
    stopRequested_ = false;
  }
  std::lock_guard lock(mu_);
  state_.gameRunning.on = true;
}

bool NativeRun::gameEnded() {
  bool stopped = false;
  {
    std::lock_guard lock(gameMu_);
    game_ = nullptr;
    // exchange reads and clears the flag in one step, so the next game starts with no stop
    // pending.
    stopped = std::exchange(stopRequested_, false);
  }
  std::lock_guard lock(mu_);
  state_.gameRunning.on = false;
  return stopped;
}

base::Status nativePlay(const NativeDeps& deps, const std::string& profileId) {
  auto profile = deps.store.getProfile(profileId);
  if (!profile) return base::fail("Tarvelo profile not found");
  if (profile->loader != "fabric" && profile->loader != "vanilla")
    return base::fail("Native v1.8 supports Fabric and vanilla only; " + profile->loader +
                      " will be supported in a future release");
  auto session = deps.signIn.authSession();
  if (!session) return std::unexpected(session.error());

  NativeRun& run = deps.run;
  // Held across the join of the previous thread and the creation of the new one, so starts do not
  // overlap each other or the destructor's join.
  std::lock_guard start(run.startMu_);
  {
    std::lock_guard lock(run.mu_);
    // The running check and the state reset happen under one lock, so two starts cannot both pass.
    if (run.state_.running)
      return base::fail(
          "Minecraft installation or launch already in progress. Check the Native Play status");
    run.state_ = NativeJobState{.running = true,
                                .phase = "Starting",
                                .started = base::rfc3339Local(std::chrono::system_clock::now()),
                                .profile = profile->id};
  }
  // The previous job has finished; its thread is at most on its way out.
  if (run.job_.joinable()) run.job_.join();
  try {
    // deps, the profile and the session are captured by value, so they outlive this call.
    run.job_ = std::thread([deps, profile = *profile, session = *session] {
      net::Context ctx = net::Context{}.withTimeout(deps.deadline);
      ctx.progress = [&run = deps.run](const net::BatchProgress& p) { run.downloading(p); };
      // finish records runNative's result, clears running and sets the final phase.
      deps.run.finish(runNative(deps, ctx, profile, session));
    });
  } catch (const std::system_error& e) {
    // No thread, no job: the tracker must not stay busy for ever.
    base::Error error(std::string("cannot start the native play job: ") + e.what());
    // Without this call, the running flag set above would block every later start.
    run.finish(std::unexpected(error));
    return std::unexpected(error);
  }
  return {};
}

base::Status runNative(const NativeDeps& deps, const net::Context& ctx,
                       const store::Profile& profile, const auth::McSession& session) {
  NativeRun& run = deps.run;
  auto note = [&run](const std::string& text) { run.note(text); };
  const std::filesystem::path dataRoot = deps.store.root();
  const std::filesystem::path gameRoot = dataRoot / "native-game";

  if (profile.requiredMod) {
    // The required mod is allowed only with the "fabric" loader, and that is checked before
    // anything is written.
    note("Checking required TarveloSettings JAR...");
    if (profile.loader != "fabric")
      return base::fail(
          "The required in-game mod needs Fabric. Choose Fabric or turn off Require "
          "TarveloSettings");
    if (auto s = mods::applyRequiredMod(dataRoot, profile); !s) return s;
  }
  const std::filesystem::path gameDir = deps.store.profileDir(profile.id);
  if (auto s = base::createFolders(gameDir); !s) return s;
  if (auto s = applyProfileGameOptions(gameDir, profile); !s) return s;
  // The Fabric API goes into the profile's mods folder only when the required mod is on.
  if (profile.requiredMod)
    if (auto s =
            mods::installFabricAPI(deps.clients, ctx, gameDir / "mods", profile.minecraft, note);
        !s)
      return s;

  auto installed = install::installGame(deps.clients, ctx, gameRoot, note, profile, deps.host);
  if (!installed) return std::unexpected(installed.error());

  std::string java = javaToRun(profile.java);
  bool fallback = false;
  // An empty Java setting asks for a provided runtime that matches the version document; a set one
  // is used as given.
  if (base::text::trimSpace(profile.java).empty()) {
    auto provided = provideJava(deps.clients, ctx, dataRoot, installed->version.javaVersion,
                                profile.minecraft, deps.host, note);
    if (!provided) return std::unexpected(provided.error());
    // An empty result means no runtime is offered for this host, so java stays "java", looked up
    // on the path.
    if (*provided)
      java = (*provided)->path;
    else
      fallback = true;  // no runtime offered for this platform: the system's Java
  }
  if (auto s = checkJavaForServer(java, profile.minecraft); !s) {
    // Worked: a document asking for 21 with a table value of 17 gives 21. The wrapped message is
    // used only for the fallback, and only when some minimum is known.
    int needed = std::max(installed->version.javaVersion.majorVersion,
                          minimumJavaVersion(profile.minecraft));
    if (fallback && needed > 0)
      return base::fail(base::Error::wrap("Minecraft " + profile.minecraft + " needs Java " +
                                              std::to_string(needed) +
                                              ", and no Java runtime is offered for this "
                                              "platform: ",
                                          s.error()));
    return s;
  }
  if (installed->version.mainClass.empty())
    return base::fail("Minecraft manifest missing main class");
  auto args = nativeJavaArgs({.classPath = installed->classPath,
                              .nativesDir = installed->nativesFolder,
                              .gameRoot = gameRoot,
                              .gameDir = gameDir,
                              .version = installed->version,
                              .profile = profile,
                              .session = session},
                             deps.host);
  if (!args) return std::unexpected(args.error());
  note("Launching Minecraft Java " + profile.minecraft + " " + profile.loader + " as " +
       session.name + "...");

  // The game is ours to start, not to end: it has a session of its own, the
  // job's deadline does not reach it, and it keeps running when we exit.
  platform::ProcessSpec spec{.workingDir = gameDir,
                             .stdoutTo = platform::Output::file,
                             .stderrTo = platform::Output::file,
                             .outputFile = gameDir / kGameLogFile,
                             .ownSession = true};
  spec.argv.push_back(java);
  spec.argv.insert(spec.argv.end(), args->begin(), args->end());
  // An older log may have wider permissions; the game's output is the player's alone.
  if (auto s = base::writeFileSynced(spec.outputFile, "", 0600); !s) return s;
  // The fresh log's time is this run's start on the folder's own clock: crash
  // files older than it belong to earlier runs.
  std::error_code ec;
  auto since = std::filesystem::last_write_time(spec.outputFile, ec);
  // If the time cannot be read, the clock's current time is used instead.
  if (ec) since = std::filesystem::file_time_type::clock::now();
  auto game = platform::Process::start(spec);
  if (!game)
    return std::unexpected(base::Error::wrap("Minecraft JVM failed to start: ", game.error()));
  // Registered right after the start, so stopGame can reach the process at once.
  run.gameStarted(*game);
  note(
      "Minecraft process started. Press Right Shift in game if the TarveloSettings JAR was "
      "installed.");
  // gameEnded runs as soon as the process is gone and before wait() collects its status, so
  // stopGame stops seeing it.
  auto exited = game->waitExited();
  bool stopped = run.gameEnded();
  auto exit = exited ? game->wait() : base::Result<int>(std::unexpected(exited.error()));
  // A requested stop wins over any exit code, and no crash diagnosis runs for it.
  if (stopped) return base::fail("Minecraft was stopped");
  if (!exit || *exit != 0) {
    std::string cause = exit ? exitText(*exit) : exit.error().text();
    // Evidence is the game folder's files newer than since, this pid and the tail of the log. A
    // crash is recorded only when diagnose finds one, but the error is returned either way.
    crash::Evidence evidence = crash::collectEvidence(
        gameDir, since, game->pid(), crash::readTail(spec.outputFile, crash::kLogTailLimit));
    if (auto found = crash::diagnose(evidence, {.subject = crash::Subject::game,
                                                .ramMiB = profile.ram,
                                                .minecraft = profile.minecraft}))
      run.crashed(*found, gameDir);
    return base::fail("Minecraft exited with error: " + cause +
                      ". See tarvelo-game.log in the profile folder");
  }
  // Only a clean exit with status 0 reaches this point.
  note("Minecraft exited normally");
  return {};
}

}  // namespace play
