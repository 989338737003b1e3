// Start-up as a user meets it: the built binary with its own data folder.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <regex>
#include <thread>

#include "base/json.hpp"
#include "http/server.hpp"
#include "support/fake_upstream.hpp"
#include "support/launcher_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/upstream_replies.hpp"

using namespace support;
using ::testing::HasSubstr;
using ::testing::Not;

namespace {

// Runs the built launcher as a user meets it, with its data, runtime and stub folders under one
// temp folder. The tests cover first start, opening the window, flags, handing over to an instance
// already running, the version handshake, locks held by older releases, and data folders that
// cannot be used. StartupTest places recording stubs for the two browser commands and the warning
// dialog, which write to browser.txt or warning.txt, and waitForRecord() waits for a record's
// closing "--" line. holdLock() takes a named instance lock from a separate flock process so that
// a start sees a copy already running. kWarning is what a second start prints when the recorded
// address does not answer as this release.
const std::string kWarning =
    "Existing Tarvelo instance does not report version 1.8.0. Close old copies before continuing.";

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(tmp / "runtime");
    fs::create_directories(tmp / "stubs");
    // Both browser commands write to the same record, so the checks hold whichever one the
    // launcher runs.
    writeRecordingStub(tmp / "stubs" / "microsoft-edge-stable", browserRecord());
    writeRecordingStub(tmp / "stubs" / "xdg-open", browserRecord());
    writeRecordingStub(tmp / "stubs" / "zenity", warningRecord());
  }

  // "-no-browser" is the default, so only tests that pass other arguments open a window.
  LauncherOptions options(std::vector<std::string> args = {"-no-browser"}) {
    LauncherOptions o;
    o.dataDir = tmp / "data";
    o.runtimeDir = tmp / "runtime";
    o.stubDir = tmp / "stubs";
    o.args = std::move(args);
    return o;
  }

  fs::path browserRecord() { return tmp / "browser.txt"; }
  fs::path warningRecord() { return tmp / "warning.txt"; }
  // The address file sits in the data folder's runtime folder, not in the top-level runtime
  // folder.
  fs::path addressFile() { return tmp / "data" / "runtime" / "active.url"; }

  // Waits a little for a detached stub to write its record.
  std::string waitForRecord(const fs::path& file) {
    // Up to 200 polls at 10 ms, about 2 seconds; returns whatever was written, possibly empty.
    for (int i = 0; i < 200 && readText(file).find("--\n") == std::string::npos; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return readText(file);
  }

  // Holds a named instance lock from another process, as a running copy would;
  // returns once the lock is really taken.
  platform::Process holdLock(const std::string& name) {
    fs::path file = tmp / "runtime" / (name + ".lock");
    platform::ProcessSpec spec;
    // flock holds an exclusive lock on the file for as long as sleep runs.
    spec.argv = {"flock", "-x", "-o", file.string(), "sleep", "60"};
    auto p = platform::Process::start(spec);
    EXPECT_TRUE(p.has_value());
    // Up to 2000 polls at 10 ms for the child to really hold the lock before the test goes on.
    for (int i = 0; i < 2000 && !lockTaken(file); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(lockTaken(file)) << name;
    return std::move(*p);
  }

  // A shared non-blocking lock fails only while another process holds the exclusive one. A file
  // that cannot be opened counts as not locked.
  static bool lockTaken(const fs::path& file) {
    int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bool taken = ::flock(fd, LOCK_SH | LOCK_NB) != 0;
    ::close(fd);
    return taken;
  }

  TempDir tmp;
};

TEST_F(StartupTest, FirstStartCreatesWorkspaceAndAnnouncesAddress) {
  RunningLauncher launcher(options());
  EXPECT_THAT(launcher.firstLine(),
              ::testing::MatchesRegex("TARVELO_URL http://127\\.0\\.0\\.1:[0-9]+/"));
  for (const char* folder : {"profiles", "servers", "runtime"})
    EXPECT_TRUE(fs::is_directory(tmp / "data" / folder)) << folder;

  auto state = base::json::parse(readText(tmp / "data" / "state.json"));
  ASSERT_TRUE(state.has_value());
  // A fresh data folder is seeded with two profiles and no servers.
  ASSERT_EQ((*state)["profiles"].size(), 2u);
  EXPECT_EQ((*state)["profiles"][0]["name"], "Vorn Vanilla");
  EXPECT_EQ((*state)["profiles"][1]["name"], "Vorn Fabric 1.21.11");
  EXPECT_EQ((*state)["servers"], base::json::Json::array());
  EXPECT_EQ((*state)["settings"]["launchMode"], "native");
  EXPECT_EQ((*state)["settings"]["accent"], "#a78bfa");

  EXPECT_EQ(readText(addressFile()), launcher.address());
  struct stat st{};
  ASSERT_EQ(::stat(addressFile().c_str(), &st), 0);
  // Both the address file and state.json are readable and writable by the owner only.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(::stat((tmp / "data" / "state.json").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  auto exit = launcher.stop();
  EXPECT_EQ(exit.out, "TARVELO_URL " + launcher.address() + "\n");
  // Standard error carries a timestamped line naming the address and the data folder; the session
  // token is never printed.
  EXPECT_THAT(exit.err, ::testing::ContainsRegex(
                            "^[0-9]{4}/[0-9]{2}/[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2} Tarvelo running at " +
                            launcher.address() + "; data at " + (tmp / "data").string() + "\n"));
  EXPECT_FALSE(fs::exists(browserRecord()));  // -no-browser
}

TEST_F(StartupTest, OpensTheConsoleWindowUnlessToldNot) {
  RunningLauncher launcher(options({}));
  // Without "-no-browser" the console opens as an app window of a fixed size.
  EXPECT_EQ(waitForRecord(browserRecord()),
            "--app=" + launcher.address() + "\n--window-size=1360,880\n--\n");
}

TEST_F(StartupTest, HealthPrintsReleaseAndTouchesNothing) {
  RunningLauncher running(options());
  // The data path lies under a plain file and could not be created, so a clean health run shows it
  // touched no folder. The launcher already running does not change the output.
  auto o = options({"-health"});
  o.dataDir = tmp / "file-not-folder" / "data";
  writeText(tmp / "file-not-folder", "x");
  for (const char* flag : {"-health", "--health"}) {
    o.args = {flag};
    auto r = runLauncher(o);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, "Tarvelo Ostrel 1.8\n");
    EXPECT_EQ(r.err, "");
  }
}

TEST_F(StartupTest, FlagsAndUsage) {
  struct Case {
    std::vector<std::string> args;
    int code;
    std::string errPart;
  };
  // Help exits 0 and bad flags exit 2; in every case the usage text goes to standard error and
  // nothing goes to standard output.
  for (const auto& c : std::vector<Case>{
           {{"-h"}, 0, "Usage of"},
           {{"--help"}, 0, "-no-browser"},
           {{"-bogus"}, 2, "flag provided but not defined: -bogus"},
           {{"--no-browser=maybe"}, 2, "invalid boolean value \"maybe\" for -no-browser"},
       }) {
    auto r = runLauncher(options(c.args));
    EXPECT_EQ(r.exitCode, c.code) << c.args[0];
    EXPECT_THAT(r.err, HasSubstr(c.errPart)) << c.args[0];
    EXPECT_THAT(r.err, HasSubstr("Do not open app window"));
    EXPECT_THAT(r.err, HasSubstr("Print version and exit"));
    EXPECT_EQ(r.out, "");
  }
}

TEST_F(StartupTest, SecondStartHandsOverToTheRunningInstance) {
  RunningLauncher first(options());
  // With or without "-no-browser", a second start opens the first instance's address, serves
  // nothing and leaves the address file as it was.
  for (auto args : {std::vector<std::string>{"-no-browser"}, std::vector<std::string>{}}) {
    fs::remove(browserRecord());
    auto second = runLauncher(options(args));
    EXPECT_EQ(second.exitCode, 0);
    EXPECT_EQ(second.out, "");  // serves nothing itself
    EXPECT_EQ(waitForRecord(browserRecord()),
              "--app=" + first.address() + "\n--window-size=1360,880\n--\n");
  }
  EXPECT_EQ(readText(addressFile()), first.address());
}

TEST_F(StartupTest, SecondStartWithoutAddressFileEndsSilently) {
  RunningLauncher first(options());
  // With no recorded address a second start ends at once, printing nothing and opening nothing.
  fs::remove(addressFile());
  auto second = runLauncher(options());
  EXPECT_EQ(second.exitCode, 0);
  EXPECT_EQ(second.out, "");
  EXPECT_EQ(second.err, "");
  EXPECT_FALSE(fs::exists(browserRecord()));
  EXPECT_FALSE(fs::exists(warningRecord()));
}

TEST_F(StartupTest, SecondStartWarnsWhenTheRecordedAddressIsNotOurs) {
  RunningLauncher first(options());
  std::string port = std::to_string(first.port());
  // Each address differs from the first instance's in host, scheme, port, path, query or user
  // info, or is not a URL at all. Each one gets the warning and the dialog, and no window opens.
  for (const std::string& address : std::vector<std::string>{"http://localhost:" + port + "/", "https://127.0.0.1:" + port + "/", std::string("http://127.0.0.1/"),
        "http://127.0.0.1:" + port + "/console", "http://127.0.0.1:" + port + "/?x=1",
        "http://user@127.0.0.1:" + port + "/", std::string("not a url")}) {
    fs::remove(warningRecord());
    writeText(addressFile(), address);
    auto second = runLauncher(options());
    EXPECT_EQ(second.exitCode, 0) << address;
    EXPECT_THAT(second.err, HasSubstr(kWarning)) << address;
    EXPECT_THAT(waitForRecord(warningRecord()),
                HasSubstr("--title=Tarvelo Ostrel 1.8 - Close Old Version"))
        << address;
    EXPECT_FALSE(fs::exists(browserRecord())) << address;
  }
  // The same address with white space around it is ours.
  writeText(addressFile(), "  " + first.address() + "\r\n");
  EXPECT_EQ(runLauncher(options()).err, "");
}

TEST_F(StartupTest, HandshakeRequiresOurVersionPromptly) {
  // Holding this release's lock makes the second start hand over, so it handshakes with the fake
  // named in the address file.
  auto lock = holdLock("TarveloOstrel-Desktop-v1.8");
  struct Case {
    std::string name;
    int status;
    std::string body;
    int delayMs;
    bool ours;
  };
  // Only a 200 reply whose JSON version is exactly "1.8.0" counts as ours, and only if it arrives
  // in time; a 1300 ms delay is too slow.
  for (const auto& c : std::vector<Case>{
           {"ours", 200, R"({"version":"1.8.0"})", 0, true},
           {"newer", 200, R"({"version":"1.8.1"})", 0, false},
           {"error status", 500, R"({"version":"1.8.0"})", 0, false},
           {"not json", 200, "1.8.0", 0, false},
           {"too slow", 200, R"({"version":"1.8.0"})", 1300, false},
       }) {
    http::ServerOptions so;
    // The fake admits every request and answers only /api/state.
    so.admit = [](const http::Request&) { return http::Admission{}; };
    so.handle = [c](http::Request& req) {
      if (req.path != "/api/state") return http::textResponse(404, "no");
      std::this_thread::sleep_for(std::chrono::milliseconds(c.delayMs));
      http::Response r;
      r.status = c.status;
      r.body = c.body;
      return r;
    };
    http::Server fake(std::move(so));
    // Port 0 lets the fake listen on any free port, which is then written as the recorded address.
    auto port = fake.listen("127.0.0.1", 0);
    ASSERT_TRUE(port.has_value());
    fake.start();
    fs::remove(browserRecord());
    writeText(addressFile(), "http://127.0.0.1:" + std::to_string(*port) + "/");
    auto started = std::chrono::steady_clock::now();
    auto second = runLauncher(options());
    auto took = std::chrono::steady_clock::now() - started;
    EXPECT_EQ(second.exitCode, 0) << c.name;
    if (c.ours) {
      EXPECT_EQ(second.err, "") << c.name;
      EXPECT_THAT(waitForRecord(browserRecord()), HasSubstr("--app=http://127.0.0.1:")) << c.name;
    } else {
      EXPECT_THAT(second.err, HasSubstr(kWarning)) << c.name;
      EXPECT_FALSE(fs::exists(browserRecord())) << c.name;
    }
    EXPECT_LT(took, std::chrono::seconds(5)) << c.name;  // bounded by the handshake time-out
    fake.stop();
  }
  lock.kill();
  (void)lock.wait();
}

TEST_F(StartupTest, OlderReleaseRunningWarnsWithoutTouchingState) {
  // Each name is the lock of an earlier release; while one is held, a start warns and exits 0.
  for (const char* name :
       {"TarveloOstrel-Desktop-v1", "TarveloOstrel-Desktop-v1.3", "TarveloOstrel-Desktop-v1.4",
        "TarveloOstrel-Desktop-v1.5", "TarveloOstrel-Desktop-v1.6", "TarveloOstrel-Desktop-v1.7"}) {
    fs::remove(warningRecord());
    auto lock = holdLock(name);
    auto r = runLauncher(options());
    EXPECT_EQ(r.exitCode, 0) << name;
    EXPECT_THAT(r.err, HasSubstr("Older Tarvelo is running; refusing to open older UI or share "
                                 "the data folder"))
        << name;
    EXPECT_EQ(r.out, "") << name;
    // The data folder is never created while an older release holds its lock.
    EXPECT_FALSE(fs::exists(tmp / "data")) << name;
    std::string shown = waitForRecord(warningRecord());
    EXPECT_THAT(shown, HasSubstr("--warning"));
    EXPECT_THAT(shown, HasSubstr("Do NOT end java.exe: that might be your Minecraft server."));
    lock.kill();
    (void)lock.wait();
  }
}

TEST_F(StartupTest, CorruptStateStopsStartUpAndKeepsTheFile) {
  fs::create_directories(tmp / "data");
  // Truncated JSON that cannot be parsed.
  const std::string corrupt = "{\"profiles\": [ {\"name\": \"mine\"} ";
  writeText(tmp / "data" / "state.json", corrupt);
  auto r = runLauncher(options());
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, ::testing::ContainsRegex("[0-9:/ ]+ settings corrupt: "));
  EXPECT_EQ(r.out, "");
  // The corrupt file is kept byte for byte and no address file is written.
  EXPECT_EQ(readText(tmp / "data" / "state.json"), corrupt);
  EXPECT_FALSE(fs::exists(tmp / "data" / "runtime" / "active.url"));
}

TEST_F(StartupTest, UnusableDataFolderStopsStartUp) {
  writeText(tmp / "plain-file", "x");
  auto o = options();
  // The data path lies under a plain file, so creating it fails with a mkdir error and exit code
  // 1.
  o.dataDir = tmp / "plain-file" / "data";
  auto r = runLauncher(o);
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_THAT(r.err, HasSubstr("mkdir"));
  EXPECT_EQ(r.out, "");
}

TEST_F(StartupTest, RelativeDataFolderIsTakenFromTheWorkingFolder) {
  auto o = options();
  // A relative data folder is resolved from the working folder, and the state reports it as given.
  o.dataDir = "rel-data";
  o.workingDir = tmp.path();
  RunningLauncher launcher(o);
  EXPECT_TRUE(fs::exists(tmp / "rel-data" / "state.json"));
  auto reply = request(launcher.port(), "GET", "/api/state");
  EXPECT_THAT(reply.body, HasSubstr("\"dataDir\":\"rel-data\""));
}

TEST_F(StartupTest, SessionTokenIsFreshEachRun) {
  std::vector<std::string> tokens;
  for (int i = 0; i < 2; ++i) {
    RunningLauncher launcher(options());
    auto page = request(launcher.port(), "GET", "/");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(page.body, m,
                                  std::regex("name=\"vorn-token\" content=\"([^\"]*)\"")));
    // Each run makes a token of 64 hex digits that never appears on standard error or in
    // state.json.
    EXPECT_THAT(m[1].str(), ::testing::MatchesRegex("[0-9a-f]{64}"));
    tokens.push_back(m[1].str());
    auto exit = launcher.stop();
    EXPECT_THAT(exit.err, Not(HasSubstr(tokens.back())));
  }
  EXPECT_NE(tokens[0], tokens[1]);
  EXPECT_THAT(readText(tmp / "data" / "state.json"), Not(HasSubstr(tokens[0])));
}

// End-to-end set-ups send every upstream host to one local fake; without both
// settings the binary keeps its real upstream addresses.
TEST_F(StartupTest, TestSetUpSendsUpstreamHostsToALocalFake) {
  // The fake answers only the version manifest path, with two releases; anything else is a 404.
  testing_support::FakeUpstream fake({"piston-meta.mojang.com"}, [](const auto& r) {
    if (r.path == "/mc/game/version_manifest_v2.json")
      return testing_support::FakeReply::json(
          testing_support::versionManifest({{"9.9.9", "release"}, {"9.9.8", "release"}}));
    return testing_support::FakeReply::empty(404);
  });
  auto o = options();
  // Both variables are set, the CA file and the address, so upstream requests reach the fake.
  o.extraEnv = {{"TARVELO_TEST_UPSTREAM_CA", fake.caFile().string()},
                {"TARVELO_TEST_UPSTREAM_ADDRESS", "127.0.0.1:" + std::to_string(fake.port())}};
  RunningLauncher launcher(o);
  auto reply = request(launcher.port(), "GET", "/api/versions");
  EXPECT_EQ(reply.status, 200);
  EXPECT_THAT(reply.body, HasSubstr("\"9.9.9\""));
  // The versions reply carries the fake's releases and no warning.
  EXPECT_THAT(reply.body, Not(HasSubstr("warning")));
  auto exit = launcher.stop();
  // The launcher logs that upstream hosts are redirected.
  EXPECT_THAT(exit.err, HasSubstr("Upstream hosts are sent to 127.0.0.1:"));
}

}  // namespace
