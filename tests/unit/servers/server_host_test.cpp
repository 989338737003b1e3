// The server host against a real Java running a fake Minecraft server.
#include "servers/server_host.hpp"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <barrier>
#include <chrono>
#include <thread>

#include "support/temp_dir.hpp"

namespace servers {
namespace {

using namespace std::chrono_literals;
using support::readText;
using support::TempDir;
using support::writeText;

const std::string kPreparing = "[Tarvelo] Preparing Minecraft server...\n";
const std::string kLaunching = "[Tarvelo] Launching Java; no automatic restart loop.\n";
const std::string kExited = "\n[Tarvelo] Server exited. No automatic restart.\n";
const std::string kDuplicate = "This server is already running — duplicate launch blocked";

// A write to a server that has just gone must be an error, not our death.
const bool kIgnoreSigpipe = [] {
  ::signal(SIGPIPE, SIG_IGN);
  // The value is unused. Initialising it runs the lambda during static initialisation, before any
  // test writes to a console pipe.
  return true;
}();

// A TCP listener on all addresses; port 0 picks a free one.
struct Listener {
  // Stays -1 until the socket is opened.
  int fd = -1;
  std::uint16_t port = 0;
  // An IPv6 socket with IPV6_V6ONLY off also takes IPv4 connections. The zeroed address binds all
  // addresses, and getsockname reads back the port the system chose when want is 0.
  explicit Listener(std::uint16_t want = 0) {
    fd = ::socket(AF_INET6, SOCK_STREAM, 0);
    int off = 0;
    ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    sockaddr_in6 addr{};
    addr.sin6_family = AF_INET6;
    addr.sin6_port = htons(want);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 1) != 0)
      throw std::runtime_error("listen failed");
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin6_port);
  }
  // Closing the socket frees the port when the Listener goes out of scope.
  ~Listener() { ::close(fd); }
};

// The listener closes at once. The port is free at that moment, but something else could take it
// before the test binds it.
std::uint16_t freePort() {
  return Listener().port;
}

template <class F>
bool waitUntil(F done, std::chrono::seconds limit = 30s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

bool endsWith(const std::string& s, const std::string& tail) {
  return s.ends_with(tail);
}

class ServerHostTest : public ::testing::Test {
 protected:
  // Each test gets its own store under a fresh temp dir and a host bound to it.
  void SetUp() override {
    auto opened = store::Store::open(tmp / "data");
    ASSERT_TRUE(opened);
    store = std::move(*opened);
    host = std::make_unique<ServerHost>(*store);
  }

  // Each server started by the test is asked to stop and given 30 s. After that it is killed with
  // SIGKILL through the pid it wrote to fake-server.pid, when that file has text.
  void TearDown() override {
    // Servers outlive their host by design; the test must stop its own.
    for (const auto& id : started) {
      if (host->isRunning(id)) (void)host->stop(id);
      if (!waitUntil([&] { return !host->isRunning(id); })) {
        auto pid = readText(store->serverDir(id) / "fake-server.pid");
        if (!pid.empty()) ::kill(std::stoi(pid), SIGKILL);
      }
    }
  }

  // A server record with the fake server as its JAR; `control` goes to
  // "fake-server.txt".
  std::string addServer(std::int64_t port, std::string control = "",
                        std::function<void(store::GameServer&)> adjust = {}) {
    // The default record passes every start check: EULA accepted, a server.jar present, a free
    // port given by the caller and 1536 MB of RAM.
    store::GameServer s;
    // Ids are base_id plus a counter from 10, so they are 16 characters. The missing-jar case
    // relies on the fifth server of a test being base_id + "14".
    s.id = base_id + std::to_string(next++);
    s.name = "Test server";
    s.kind = "vanilla";
    s.minecraft = "1.20.4";
    s.ram = 1536;
    s.port = port;
    s.jar = "server.jar";
    s.eula = true;
    // adjust runs before the folder is made and the record is saved, so any field it changes is
    // what the host sees.
    if (adjust) adjust(s);
    fs::path folder = store->serverDir(s.id);
    fs::create_directories(folder);
    // FAKE_SERVER_JAR is a path given to the build; the jar is copied into each server's own
    // folder.
    fs::copy_file(FAKE_SERVER_JAR, folder / "server.jar");
    if (!control.empty()) writeText(folder / "fake-server.txt", control);
    EXPECT_TRUE(store->change([&](store::Model& m) -> Status {
      m.servers.push_back(s);
      return {};
    }));
    return s.id;
  }

  // Recording the id first means TearDown stops the server even if an assertion later fails.
  Status start(const std::string& id) {
    started.push_back(id);
    return host->start(id);
  }

  // Only the "log" text of the logs reply; the running, error and crash keys are dropped.
  std::string log(const std::string& id) { return host->logs(id)["log"].get<std::string>(); }

  bool logHas(const std::string& id, const std::string& text) {
    return log(id).find(text) != std::string::npos;
  }

  bool waitForLog(const std::string& id, const std::string& text) {
    return waitUntil([&] { return logHas(id, text); });
  }

  bool waitForExit(const std::string& id) {
    return waitUntil([&] { return !host->isRunning(id); });
  }

  TempDir tmp;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<ServerHost> host;
  std::vector<std::string> started;
  std::string base_id = "00000000000000";
  int next = 10;
};

// Only exact "server-port=" and "server-ip=" lines change: the port takes the new value and the
// address is blanked. Missing keys are appended after a blank line, CRLF becomes LF, and indented,
// upper-case or commented lines are left alone.
TEST(SaveServerProperties, RewritesPortAndAddressLinesOnly) {
  struct Case {
    const char* before;  // nullptr: no file
    const char* after;
  } cases[] = {
      {nullptr, "\nserver-port=25570\nserver-ip="},
      {"motd=Hi\nserver-port=1\nmax-players=5\n",
       "motd=Hi\nserver-port=25570\nmax-players=5\n\nserver-ip="},
      {"server-ip=10.0.0.2\r\nserver-port=7\r\nserver-port=8",
       "server-ip=\nserver-port=25570\nserver-port=25570"},
      {" server-port=1\nSERVER-IP=x\n#server-port=2",
       " server-port=1\nSERVER-IP=x\n#server-port=2\nserver-port=25570\nserver-ip="},
      {"", "\nserver-port=25570\nserver-ip="},
  };
  for (const auto& c : cases) {
    TempDir tmp;
    if (c.before) writeText(tmp / "server.properties", c.before);
    // Static, so it is tested without a running host or a store.
    ASSERT_TRUE(ServerHost::saveServerProperties(tmp.path(), 25570));
    EXPECT_EQ(readText(tmp / "server.properties"), c.after) << (c.before ? c.before : "(none)");
  }
}

TEST(SaveServerProperties, KeepsAFileItCannotRead) {
  TempDir tmp;
  // A directory at the file's path can't be read as a file. The save fails and leaves the
  // directory in place.
  fs::create_directories(tmp / "server.properties");  // unreadable as a file
  EXPECT_FALSE(ServerHost::saveServerProperties(tmp.path(), 25570));
  EXPECT_TRUE(fs::is_directory(tmp / "server.properties"));
}

TEST_F(ServerHostTest, RefusesToStartAndSaysWhy) {
  // Held open for the whole test so the port case meets a real bind failure.
  Listener taken;
  fs::path oldJava = tmp / "old-java";
  // A fake java that prints a Java 8 version line on standard error, for the version check.
  support::writeScript(oldJava, "echo 'java version \"1.8.0_392\"' >&2");
  // The fifth server added below gets the id ending in "14", and its jar is the one removed.
  std::string missingJar = (store->serverDir(base_id + "14") / "server.jar").string();
  struct Case {
    std::function<void(store::GameServer&)> adjust;
    bool removeJar;
    std::string message;
    bool entry;  // the failed start leaves a stopped entry
  } cases[] = {
      {[](auto& s) { s.eula = false; }, false,
       "Accept the Minecraft EULA for this server before starting", false},
      {[](auto& s) { s.jar = ""; }, false, "Import a server .jar first", true},
      {[](auto& s) { s.jar = "../escape.jar"; }, false, "unsafe path", true},
      {[](auto& s) { s.jar = "/etc/passwd"; }, false, "unsafe path", true},
      {nullptr, true, "Server JAR missing: stat " + missingJar + ": No such file or directory",
       true},
      {[&](auto& s) { s.port = taken.port; }, false,
       "Port " + std::to_string(taken.port) +
           " is occupied or denied (listen tcp :" + std::to_string(taken.port) +
           ": bind: Address already in use). Choose a free port and stop any duplicate server "
           "process",
       true},
      {[&](auto& s) { s.java = (tmp / "no-such-java").string(); }, false,
       "Java executable not found; check the server Java path", true},
      {[&](auto& s) {
         // The spaces around the path show the host trims the Java setting before using it.
         s.java = "  " + oldJava.string() + " ";
         s.minecraft = "1.21";
       },
       false,
       "Minecraft 1.21 needs at least Java 21; selected Java is 8. Install Java 21 and set the "
       "server Java path",
       true},
  };
  for (auto& c : cases) {
    // Each case gets a new record on its own free port, so the cases don't disturb one another.
    std::string id = addServer(freePort(), "", c.adjust);
    if (c.removeJar) fs::remove(store->serverDir(id) / "server.jar");
    auto r = start(id);
    ASSERT_FALSE(r) << c.message;
    EXPECT_EQ(r.error().text(), c.message);
    EXPECT_FALSE(host->isRunning(id));
    // Only the Java checks come after the two files are written.
    bool javaCase = c.message.starts_with("Java") || c.message.starts_with("Minecraft");
    // eula.txt and server.properties exist only when the start got as far as the Java checks.
    EXPECT_EQ(fs::exists(store->serverDir(id) / "eula.txt"), javaCase) << c.message;
    EXPECT_EQ(fs::exists(store->serverDir(id) / "server.properties"), javaCase) << c.message;
    Json logReply = host->logs(id);
    // A refused EULA leaves no entry at all. Every later refusal leaves a stopped entry whose log
    // holds just the preparing line.
    if (c.entry) {
      EXPECT_EQ(logReply,
                base::json::table({{"log", kPreparing}, {"running", false}, {"error", ""}}));
      EXPECT_EQ(host->status()[id], base::json::table({{"running", false}, {"error", ""}}));
    } else {
      EXPECT_EQ(logReply,
                base::json::table({{"log", "Server has not started yet."}, {"running", false}}));
      EXPECT_FALSE(host->status().contains(id));
    }
  }
  // An id with no record fails before any entry is made.
  auto unknown = host->start("ffffffffffffffff");
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Server not found");
}

TEST_F(ServerHostTest, RunsTheServerPassesCommandsAndStopsIt) {
  std::uint16_t port = freePort();
  // The control line makes the fake server print on standard error; it must appear in the same
  // log.
  std::string id = addServer(port, "stderr=a line on standard error\n");
  // server-ip is set here so the test can see the start blank it while keeping motd.
  writeText(store->serverDir(id) / "server.properties", "motd=Ours\nserver-ip=1.2.3.4\n");
  ASSERT_TRUE(start(id));
  EXPECT_TRUE(host->isRunning(id));
  ASSERT_TRUE(waitForLog(id, "Done (")) << log(id);

  std::string text = log(id);
  EXPECT_TRUE(text.starts_with(kPreparing + kLaunching)) << text;
  // -Xmx follows the record's 1536 MB of RAM.
  EXPECT_NE(text.find("Arguments: -Xms512M -Xmx1536M | nogui"), std::string::npos) << text;
  EXPECT_NE(text.find("Starting Minecraft server on *:" + std::to_string(port)), std::string::npos);
  ASSERT_TRUE(waitForLog(id, "a line on standard error\n"));
  EXPECT_EQ(readText(store->serverDir(id) / "eula.txt"),
            "# You confirmed the Minecraft EULA in Tarvelo.\neula=true\n");
  EXPECT_EQ(readText(store->serverDir(id) / "server.properties"),
            "motd=Ours\nserver-ip=\n\nserver-port=" + std::to_string(port));
  EXPECT_EQ(host->status(),
            Json::object({{id, base::json::table({{"running", true}, {"error", ""}})}}));

  // Commands: one line, 1 to 240 bytes, sent as typed.
  std::string longest = "say " + std::string(236, 'x');
  ASSERT_TRUE(host->command(id, longest));
  ASSERT_TRUE(host->command(id, "/time set day"));
  ASSERT_TRUE(waitForLog(id, "Command: /time set day\n"));
  EXPECT_TRUE(logHas(id, "Command: " + longest + "\n"));
  for (std::string bad :
       {std::string(), longest + "x", std::string("say a\nstop"), std::string("a\rb")}) {
    auto r = host->command(id, bad);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().text(), "Command must be a single line up to 240 characters");
  }

  // A second start while it runs changes nothing.
  auto again = host->start(id);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().text(), kDuplicate);
  EXPECT_TRUE(logHas(id, "Done ("));

  ASSERT_TRUE(host->stop(id));
  ASSERT_TRUE(waitForExit(id));
  text = log(id);
  // The log ends with the server's own stopping line and then the host's exit banner.
  EXPECT_TRUE(endsWith(text, "Stopping the server\n" + kExited)) << text;
  EXPECT_EQ(host->logs(id), base::json::table({{"log", text}, {"running", false}, {"error", ""}}));

  // After exit, command and stop are refused, each with its own wording.
  auto cmd = host->command(id, "list");
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error().text(), "Server not running");
  auto stop = host->stop(id);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text(), "Server is not running");
}

// A server that stops reading its console fills the pipe; commands then
// give up with a message instead of waiting for ever, and stop still ends it.
TEST_F(ServerHostTest, AServerThatDoesNotReadItsConsoleBlocksNeitherCommandsNorStop) {
  // The control line makes the fake server stop reading standard input.
  std::string id = addServer(freePort(), "input=ignore\n");
  ASSERT_TRUE(start(id));
  ASSERT_TRUE(waitForLog(id, "Done (")) << log(id);
  base::Status refused;
  // Sends 204-byte commands while they succeed; refused starts as success. The loop stops at the
  // first refusal or after 2000 commands, about 400 KB, far more than a console pipe takes.
  for (int i = 0; i < 2000 && refused; ++i)
    refused = host->command(id, "say " + std::string(200, 'x'));
  ASSERT_FALSE(refused) << "the pipe never filled";
  EXPECT_EQ(refused.error().text(), "Server is not reading its console");
  // A refused command leaves the server running. Only stop ends it, and the log says why.
  EXPECT_TRUE(host->isRunning(id));

  ASSERT_TRUE(host->stop(id));
  ASSERT_TRUE(waitForExit(id)) << log(id);
  EXPECT_TRUE(logHas(id, "[Tarvelo] Server is not reading its console; ending its process.\n"));
}

TEST_F(ServerHostTest, CommandAndStopNeedAStartedServer) {
  // Added but never started, so the host has no entry for it.
  std::string id = addServer(freePort());
  auto cmd = host->command(id, "list");
  ASSERT_FALSE(cmd);
  EXPECT_EQ(cmd.error().text(), "Server not running");
  auto stop = host->stop(id);
  ASSERT_FALSE(stop);
  EXPECT_EQ(stop.error().text(), "Server is not running");
  // Without an entry, the reply has no "error" key.
  EXPECT_EQ(host->logs("nobody"),
            base::json::table({{"log", "Server has not started yet."}, {"running", false}}));
}

TEST_F(ServerHostTest, RecordsAFailedExitAndStartsAfreshNextTime) {
  // The control line makes the fake server fail and exit with status 3.
  std::string id = addServer(freePort(), "exit=3\n");
  ASSERT_TRUE(start(id));
  ASSERT_TRUE(waitForExit(id));
  std::string text = log(id);
  EXPECT_TRUE(endsWith(text, "Failing on purpose\n" + kExited)) << text;
  EXPECT_EQ(host->status()[id],
            base::json::table({{"running", false}, {"error", "exit status 3"}}));
  EXPECT_EQ(host->logs(id)["error"], "exit status 3");

  // With the control file gone the next run is normal. The new start also clears the old log and
  // error.
  fs::remove(store->serverDir(id) / "fake-server.txt");
  ASSERT_TRUE(start(id));
  ASSERT_TRUE(waitForLog(id, "Done ("));
  text = log(id);
  EXPECT_TRUE(text.starts_with(kPreparing + kLaunching)) << text;
  EXPECT_EQ(text.find("Failing on purpose"), std::string::npos);
  EXPECT_EQ(host->status()[id], base::json::table({{"running", true}, {"error", ""}}));
}

TEST_F(ServerHostTest, ARelativeJavaPathIsTakenFromOurFolderNotTheServers) {
  // Relative to the test's working directory, and it needs that JDK installed. The host resolves
  // it from its own directory, not the server folder.
  fs::path java = fs::relative("/usr/lib/jvm/java-17-openjdk-amd64/bin/java");
  ASSERT_TRUE(java.is_relative());
  std::string id = addServer(freePort(), "", [&](auto& s) { s.java = java.string(); });
  ASSERT_TRUE(start(id));
  EXPECT_TRUE(waitForLog(id, "Done (")) << log(id);
}

TEST_F(ServerHostTest, ConcurrentStartsOfOneServerNeverBothPass) {
  std::string id = addServer(freePort());
  // Pushed by hand because both threads call host->start directly rather than through start().
  started.push_back(id);
  // The barrier releases both threads together so the two starts overlap as much as possible.
  std::barrier sync(2);
  Status results[2];
  std::thread a([&] {
    sync.arrive_and_wait();
    results[0] = host->start(id);
  });
  std::thread b([&] {
    sync.arrive_and_wait();
    results[1] = host->start(id);
  });
  a.join();
  b.join();
  // Exactly one of the two starts succeeds.
  ASSERT_NE(bool(results[0]), bool(results[1]));
  const Status& loser = results[0] ? results[1] : results[0];
  EXPECT_EQ(loser.error().text(), kDuplicate);
  EXPECT_TRUE(waitForLog(id, "Done ("));
}

TEST_F(ServerHostTest, TwoServersOnOnePortNeverBothPass) {
  std::uint16_t port = freePort();
  // Both records share one port; only one may hold it at a time.
  std::string first = addServer(port), second = addServer(port);
  started.push_back(first);
  started.push_back(second);
  std::barrier sync(2);
  Status results[2];
  std::thread a([&] {
    sync.arrive_and_wait();
    results[0] = host->start(first);
  });
  std::thread b([&] {
    sync.arrive_and_wait();
    results[1] = host->start(second);
  });
  a.join();
  b.join();
  ASSERT_NE(bool(results[0]), bool(results[1]));
  std::string winner = results[0] ? first : second, loser = results[0] ? second : first;
  // The refusal names the winning server's id.
  EXPECT_EQ((results[0] ? results[1] : results[0]).error().text(),
            "Port " + std::to_string(port) + " is already reserved by another Tarvelo server (" +
                winner + ")");
  ASSERT_TRUE(waitForLog(winner, "Done ("));

  // Once the first has exited, the port is free for the second.
  ASSERT_TRUE(host->stop(winner));
  ASSERT_TRUE(waitForExit(winner));
  ASSERT_TRUE(host->start(loser));
  EXPECT_TRUE(waitForLog(loser, "Done ("));
}

TEST_F(ServerHostTest, LogKeepsOnlyTheLatestOutput) {
  // Each line is "flood " plus 10 digits plus a newline, 17 bytes. 30,000 lines make 510,000
  // bytes.
  constexpr std::size_t kLine = 17, kLines = 30'000;
  std::string id = addServer(freePort(), "flood=" + std::to_string(kLine * kLines) + "\n");
  ASSERT_TRUE(start(id));
  // The last line's number is zero-padded to 10 digits, e.g. 29999 gives "flood 0000029999\n".
  std::string lastLine = "flood " + std::string(10 - std::to_string(kLines - 1).size(), '0') +
                         std::to_string(kLines - 1) + "\n";
  ASSERT_TRUE(waitUntil([&] {
    std::string text = log(id);
    // While the server runs, the log never grows past kLogLimit.
    EXPECT_LE(text.size(), kLogLimit);
    return text.ends_with(lastLine);
  }));
  ASSERT_TRUE(host->stop(id));
  ASSERT_TRUE(waitForExit(id));
  std::string text = log(id);
  // After exit the log may pass the limit by the length of the exit banner.
  EXPECT_LE(text.size(), kLogLimit + kExited.size());
  // Trimming dropped the preparing line at the front.
  EXPECT_EQ(text.find("Preparing"), std::string::npos);
  EXPECT_TRUE(endsWith(text, lastLine + "[Server thread/INFO]: Stopping the server\n" + kExited));
  // Whole lines in order right up to the end: nothing lost in between.
  std::size_t at = text.find("flood ");
  ASSERT_NE(at, std::string::npos);
  // Starting from the first whole flood line, each next 17 bytes must carry the next number.
  // Reaching 30,000 means no line was lost or split before the last.
  long expected = std::stol(text.substr(at + 6, 10));
  for (; at < text.size() && text.compare(at, 6, "flood ") == 0; at += kLine, ++expected)
    ASSERT_EQ(std::stol(text.substr(at + 6, 10)), expected);
  EXPECT_EQ(expected, long(kLines));
}

// An empty jar setting makes start fail after it has created an entry, leaving a log to append to.
TEST_F(ServerHostTest, LogIsCutOnlyPastItsLimit) {
  std::string id = addServer(freePort(), "", [](auto& s) { s.jar = ""; });
  ASSERT_FALSE(start(id));  // leaves an entry holding the preparing line
  // Filling the log to exactly kLogLimit cuts nothing.
  host->appendOutput(id, std::string(kLogLimit - kPreparing.size(), 'a'));
  EXPECT_EQ(log(id).size(), kLogLimit);
  EXPECT_TRUE(log(id).starts_with(kPreparing));
  // One byte past the limit cuts the log to its last kLogKeep bytes.
  host->appendOutput(id, "b");
  std::string text = log(id);
  EXPECT_EQ(text.size(), kLogKeep);
  EXPECT_EQ(text, std::string(kLogKeep - 1, 'a') + "b");
  // A single append larger than the limit is cut the same way and keeps only its own tail.
  std::string big(kLogLimit + 10, 'c');
  big.back() = 'd';
  host->appendOutput(id, big);
  EXPECT_EQ(log(id), std::string(kLogKeep - 1, 'c') + "d");
  // Output for an id with no entry is dropped and creates no entry.
  host->appendOutput("nobody", "dropped");
  EXPECT_FALSE(host->status().contains("nobody"));
}

TEST_F(ServerHostTest, ImportsAJarAsServerJar) {
  std::string id = addServer(freePort(), "", [](auto& s) { s.jar = ""; });
  bool received = false;
  // Builds an upload callback for a given file name. received shows whether the host ever called
  // it.
  auto upload = [&](std::string name) {
    return [&received, name]() -> Result<JarUpload> {
      received = true;
      return JarUpload{name, "JAR BYTES"};
    };
  };
  // An unknown server is refused before the upload is read.
  auto unknown = host->importServerJar("ffffffffffffffff", upload("a.jar"));
  ASSERT_FALSE(unknown);
  EXPECT_EQ(unknown.error().text(), "Unknown server");
  EXPECT_FALSE(received);

  // The name check happens after the upload is read. The later "Paper-1.21.JAR" success shows the
  // extension check ignores case.
  auto notJar = host->importServerJar(id, upload("server.zip"));
  ASSERT_FALSE(notJar);
  EXPECT_EQ(notJar.error().text(), "Server requires a .jar file");
  // An upload that fails passes its own error through unchanged.
  auto failing =
      host->importServerJar(id, []() -> Result<JarUpload> { return base::fail("File too large"); });
  ASSERT_FALSE(failing);
  EXPECT_EQ(failing.error().text(), "File too large");

  // An edit that lands while the upload arrives survives the import.
  auto ok = host->importServerJar(id, [&]() -> Result<JarUpload> {
    // This edit lands during the upload. The import must change only the jar field, or it would
    // lose publicAddress.
    EXPECT_TRUE(store->change([&](store::Model& m) -> Status {
      m.servers.back().publicAddress = "play.example.net";
      return {};
    }));
    return JarUpload{"Paper-1.21.JAR", "JAR BYTES"};
  });
  ASSERT_TRUE(ok) << ok.error().text();
  EXPECT_EQ(readText(store->serverDir(id) / "server.jar"), "JAR BYTES");
  // The imported jar is written with mode 0644.
  EXPECT_EQ(fs::status(store->serverDir(id) / "server.jar").permissions() & fs::perms::all,
            fs::perms(0644));
  auto record = store->getServer(id);
  EXPECT_EQ(record->jar, "server.jar");
  EXPECT_EQ(record->publicAddress, "play.example.net");
  // Reopening from disk shows the new jar setting was saved, not just held in memory.
  auto reloaded = store::Store::open(store->root());
  EXPECT_EQ((*reloaded)->getServer(id)->jar, "server.jar");
}

TEST_F(ServerHostTest, RefusesANewJarWhileTheServerRuns) {
  std::string id = addServer(freePort());
  ASSERT_TRUE(start(id));
  bool received = false;
  // A running server is refused before the upload callback is called.
  auto r = host->importServerJar(id, [&]() -> Result<JarUpload> {
    received = true;
    return JarUpload{"x.jar", ""};
  });
  ASSERT_FALSE(r);
  EXPECT_EQ(r.error().text(), "Stop server before changing JAR");
  EXPECT_FALSE(received);
  EXPECT_TRUE(waitForLog(id, "Done ("));
}

}  // namespace
}  // namespace servers

namespace servers {
namespace {

// A crashed server's log says why before its exit line, and the log read
// carries the same as "crash"; an older crash report is not this run's.
TEST_F(ServerHostTest, ACrashSaysWhyBeforeTheExitLine) {
  // Each case names how the fake server crashes, the text it writes, and the cause, advice and
  // report path the host should derive.
  struct Case {
    std::string how, text, cause, advice, report;
  };
  std::uint16_t port = freePort();
  const std::string portText = std::to_string(port);
  const Case cases[] = {
      {"report",
       "---- Minecraft Crash Report ----\n// Quite honestly, I wouldn't worry myself about "
       "that.\n\n"
       "Time: 2026-12-15 12:00:00\nDescription: Exception in server tick loop\n\n"
       "java.lang.OutOfMemoryError: Java heap space\n\tat java.base/java.util.HashMap.resize\n",
       "The server ran out of memory",
       "Raise the server's RAM from 1536 MB to 4096 MB, and close other programs.",
       "crash-reports/crash-2026-12-15_12.00.00-server.txt"},
      {"log",
       "[Server thread/INFO]: Starting Minecraft server on *:" + portText +
           "\n[Server thread/WARN]: **** FAILED TO BIND TO PORT!\n"
           "[Server thread/WARN]: The exception was: java.net.BindException: Address already in "
           "use\n",
       "The server could not open port " + portText + ", another program already uses it",
       "Stop the other program (or a second copy of this server), or choose another port for this "
       "server.",
       ""},
      {"log",
       "[main/INFO]: You need to agree to the EULA in order to run the server. Go to eula.txt for "
       "more info.\n",
       "The server's EULA is not accepted",
       "Tick \"I accept the Minecraft EULA\" in the server settings, save and start again.", ""},
  };
  for (const Case& c : cases) {
    // The cases reuse one port in turn; each server has exited before the next starts.
    std::string id = addServer(port, "crash=" + c.how + "\n");
    fs::path folder = store->serverDir(id);
    writeText(folder / "fake-server-crash.txt", c.text);
    fs::create_directories(folder / "crash-reports");
    // An older crash report with a different cause, backdated 48 hours. The host must not treat it
    // as this run's.
    fs::path old = folder / "crash-reports/crash-2026-11-01_08.00.00-server.txt";
    writeText(old, "---- Minecraft Crash Report ----\njava.lang.UnsatisfiedLinkError: old\n");
    fs::last_write_time(old, fs::file_time_type::clock::now() - 48h);

    ASSERT_TRUE(start(id));
    ASSERT_TRUE(waitForExit(id));
    std::string text = log(id);
    // The crash line, cause then advice, comes right before the exit banner.
    EXPECT_TRUE(endsWith(text, "\n[Tarvelo] Crash: " + c.cause + ". " + c.advice + kExited))
        << text;
    Json crash = host->logs(id)["crash"];
    EXPECT_EQ(crash["cause"], c.cause);
    EXPECT_EQ(crash["advice"], c.advice);
    // "report" is present only when this run wrote a crash report.
    EXPECT_EQ(crash.contains("report"), !c.report.empty()) << crash.dump();
    auto file = host->crashReportFile(id);
    if (c.report.empty()) {
      ASSERT_FALSE(file);
      EXPECT_EQ(file.error().text(), "There is no crash report to open");
    } else {
      EXPECT_EQ(crash["report"], c.report);
      ASSERT_TRUE(file) << file.error().text();
      // Compared after canonicalising, so any spelling of the same file matches.
      EXPECT_EQ(fs::canonical(*file), fs::canonical(folder / c.report));
    }
    // Each crashing run exits with status 1, and that status is still recorded as the error.
    EXPECT_EQ(host->logs(id)["error"], "exit status 1");
  }
}

// A clean stop says nothing of crashes, even with old crash reports about.
TEST_F(ServerHostTest, ACleanStopIsNoCrash) {
  std::string id = addServer(freePort());
  // An hour-old report with an out-of-memory line, which a clean stop must ignore.
  fs::path old = store->serverDir(id) / "crash-reports/crash-old-server.txt";
  fs::create_directories(old.parent_path());
  writeText(old, "java.lang.OutOfMemoryError: Java heap space\n");
  fs::last_write_time(old, fs::file_time_type::clock::now() - 1h);
  ASSERT_TRUE(start(id));
  ASSERT_TRUE(waitForLog(id, "Done ("));
  ASSERT_TRUE(host->stop(id));
  ASSERT_TRUE(waitForExit(id));
  EXPECT_FALSE(host->logs(id).contains("crash"));
  EXPECT_EQ(log(id).find("[Tarvelo] Crash"), std::string::npos);
}

}  // namespace
}  // namespace servers
