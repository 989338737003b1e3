// A download killed mid-transfer leaves nothing under the final name, and the
// next attempt stores the verified file.
#include <gtest/gtest.h>
#include <unistd.h>

#include <thread>

#include "game_hosts.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace install_test;

TEST(KilledDownload, LeavesNoFileUnderTheFinalName) {
  support::TempDir dir;
  GameHosts hosts;
  const std::string url = "https://piston-data.mojang.com/v1/objects/k/client.jar";
  std::string body(400'000, 'k');
  auto d = hosts.put(url, body);
  FakeReply slow = hosts.replies[url];
  slow.pieces = 40;
  slow.pause = std::chrono::milliseconds(100);
  hosts.replies[url] = slow;
  hosts.start();
  fs::path dest = dir / "versions/1.21.11/1.21.11.jar";
  std::string address = hosts.routing().hosts.front().second;

  auto tool =
      platform::Process::start({.argv = {INSTALL_DOWNLOAD_TOOL, hosts.routing().caFile, address,
                                         url, dest.string(), d.sha1, std::to_string(d.size)}});
  ASSERT_TRUE(tool) << tool.error().text();
  // Kill it once some of the body is on disk.
  bool started = false;
  for (int i = 0; i < 2000 && !started; ++i) {
    for (const auto& p : partialFiles(dir.path())) started = started || fs::file_size(p) > 0;
    if (!started) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(started);
  tool->kill();
  ASSERT_TRUE(tool->wait());
  EXPECT_FALSE(fs::exists(dest));

  // The next attempt completes; the killed process's temporary is all that
  // is left of it, under its ".vorn-partial-" name.
  hosts.replies[url] = FakeReply::bytes(body);
  net::Client client(install::downloadClientOptions(hosts.routing()));
  ASSERT_TRUE(install::downloadVerified(client, {}, dest, d));
  EXPECT_EQ(fs::file_size(dest), body.size());
  EXPECT_EQ(partialFiles(dir.path()).size(), 1u);
}

}  // namespace
