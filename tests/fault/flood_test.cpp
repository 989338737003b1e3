// A server process that floods its output, in lines or in one endless line:
// the launcher keeps a bounded log, its memory stays bounded, and the log
// stays readable while the flood goes on.
#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <thread>

#include "servers/server_host.hpp"
#include "store/store.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

// Under the address sanitizer freed memory waits in a quarantine (256 MiB by
// default) before reuse, which would read as growth; a small one leaves what
// the launcher itself holds.
extern "C" const char* __asan_default_options() {
  return "quarantine_size_mb=8";
}

namespace {

using namespace std::chrono_literals;

// Resident memory of this process, in KiB.
long residentKiB() {
  std::ifstream in("/proc/self/status");
  std::string key;
  long value = 0;
  while (in >> key) {
    if (key == "VmRSS:") {
      in >> value;
      return value;
    }
    in.ignore(1 << 10, '\n');
  }
  return 0;
}

struct Flood {
  const char* name;
  const char* output;  // the shell pipeline that writes 1 GiB
};

TEST(ServerFlood, OneGigabyteOfOutputKeepsTheLogAndMemoryBounded) {
  const Flood floods[] = {
      {"lines",
       "yes '[Server thread/INFO]: Flooding the console with one more line' | head -c "
       "1073741824"},
      {"one endless line", "head -c 1073741824 /dev/zero | tr '\\0' x"},
  };
  for (const auto& flood : floods) {
    SCOPED_TRACE(flood.name);
    support::TempDir tmp;
    auto store = store::Store::open(tmp / "data");
    ASSERT_TRUE(store) << store.error().text();
    // A "java" that answers the version check, then floods.
    support::writeScript(tmp / "java", std::string("if [ \"$1\" = -version ]; then\n"
                                                   "  echo 'openjdk version \"21\"' >&2; exit 0\n"
                                                   "fi\n") +
                                           flood.output + "\n");
    store::GameServer server{.id = "flood",
                             .name = "Flood",
                             .kind = "vanilla",
                             .minecraft = "1.20.4",
                             .java = (tmp / "java").string(),
                             .ram = 1024,
                             .port = support::freePort(),
                             .jar = "server.jar",
                             .eula = true};
    ASSERT_TRUE((*store)->change([&](store::Model& m) {
      m.servers.push_back(server);
      return base::Status{};
    }));
    std::filesystem::create_directories((*store)->serverDir("flood"));
    support::writeText((*store)->serverDir("flood") / "server.jar", "PK");

    servers::ServerHost host(**store);
    long before = residentKiB();
    ASSERT_TRUE(host.start("flood"));
    long peak = before;
    std::size_t longestLog = 0;
    int reads = 0;
    // The flood ends by itself; the cap only guards a hung test.
    for (int i = 0; i < 6000 && host.isRunning("flood"); ++i) {
      auto log = host.logs("flood");
      longestLog = std::max(longestLog, log["log"].get<std::string>().size());
      ++reads;
      peak = std::max(peak, residentKiB());
      std::this_thread::sleep_for(20ms);
    }
    ASSERT_FALSE(host.isRunning("flood")) << "the flood did not end";
    auto log = host.logs("flood")["log"].get<std::string>();
    EXPECT_LE(log.size(), servers::kLogLimit);
    EXPECT_LE(longestLog, servers::kLogLimit);
    EXPECT_FALSE(log.empty());
    EXPECT_GT(reads, 1);  // the log was read while the flood went on
    // A gigabyte went through; the launcher holds a few megabytes of it at most.
    EXPECT_LT(peak - before, 64 * 1024) << "resident memory grew by " << (peak - before) << " KiB";
  }
}

}  // namespace
