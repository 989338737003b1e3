// Named mutexes mark running copies; the tunnel agent path; exclusive ports.
#include <gtest/gtest.h>
#include <winsock2.h>
#include <ws2tcpip.h>

#include <fstream>
#include <thread>

#include "base/unicode.hpp"
#include "files/tunnel_agent.hpp"
#include "http/server.hpp"
#include "platform/port_probe.hpp"
#include "platform/process.hpp"
#include "platform/single_instance.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace platform;
namespace fs = std::filesystem;

const std::string child = WIN_CHILD_EXE;

TEST(WindowsInstance, MutexHeldByAnotherProcessIsSeen) {
  EXPECT_FALSE(instanceLockHeld("TarveloTest-Other"));
  auto holder = Process::start(
      {.argv = {child, "mutex", "TarveloTest-Other"}, .stdinPipe = true, .stdoutTo = Output::pipe});
  ASSERT_TRUE(holder.has_value()) << holder.error().text();
  char buf[16];
  auto n = holder->readOutput(buf, sizeof buf);  // "held" once it has the mutex
  ASSERT_TRUE(n.has_value());
  EXPECT_EQ(std::string(buf, *n), "held\n");
  EXPECT_TRUE(instanceLockHeld("TarveloTest-Other"));
  EXPECT_TRUE(acquireInstanceLock("TarveloTest-Other"));  // someone else has it
  holder->closeInput();
  EXPECT_EQ(*holder->wait(), 0);
}

TEST(WindowsInstance, FirstAcquireOwnsTheName) {
  EXPECT_FALSE(acquireInstanceLock("TarveloTest-Mine"));
  EXPECT_TRUE(instanceLockHeld("TarveloTest-Mine"));
}

// A full Windows path, backslashes and all, is started as it is.
TEST(WindowsInstance, TunnelAgentStartsFromAFullWindowsPath) {
  support::TempDir tmp;
  fs::path agent = tmp.path() / base::pathFromUtf8("Зоя") / "playit.exe";
  fs::create_directories(agent.parent_path());
  fs::copy_file(base::pathFromUtf8(child), agent);
  std::string path = base::pathToUtf8(agent);
  ASSERT_NE(path.find('\\'), std::string::npos);
  auto started = files::launchPlayit(path);
  EXPECT_TRUE(started.has_value()) << started.error().text();
}

// A port another program listens on cannot be shared by our listeners.
TEST(WindowsInstance, ListenersClaimTheirPortExclusively) {
  http::Server first(
      http::ServerOptions{.handle = [](http::Request&) { return http::Response{}; }});
  auto port = first.listen("127.0.0.1", 0);
  ASSERT_TRUE(port.has_value()) << port.error().text();
  http::Server second(
      http::ServerOptions{.handle = [](http::Request&) { return http::Response{}; }});
  EXPECT_FALSE(second.listen("127.0.0.1", *port).has_value());
  EXPECT_FALSE(probeListenPort(*port).has_value());
}

}  // namespace
