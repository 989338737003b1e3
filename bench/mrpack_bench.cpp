// Imports a modpack of many files from a local TLS fake of the Modrinth CDN and
// sets its wall time beside curl fetching the same addresses eight at a time.
// Also prints the peak memory of the process around the import.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/hash.hpp"
#include "mods/modpack.hpp"
#include "mods/remote.hpp"
#include "platform/process.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using testing_support::FakeReply;
using testing_support::FakeRequest;

double seconds(Clock::duration d) {
  return std::chrono::duration<double>(d).count();
}

long peakRssMiB() {
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  return ru.ru_maxrss / 1024;
}

std::string address(int i) {
  return "https://cdn.modrinth.com/data/bench/versions/" + std::to_string(i) + "/mod-" +
         std::to_string(i) + ".jar";
}

}  // namespace

int main(int argc, char** argv) {
  int files = argc > 1 ? std::atoi(argv[1]) : 150;
  std::size_t fileSize = (argc > 2 ? std::size_t(std::atol(argv[2])) : 1000) * 1000;

  // One blob served for every address keeps the fake's own memory small.
  const std::string blob(fileSize, 'j');
  const std::string digest = base::sha512Hex(blob);
  testing_support::FakeUpstream fake({"cdn.modrinth.com"},
                                     [&](const FakeRequest&) { return FakeReply::bytes(blob); });

  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (int i = 0; i < files; ++i)
    list.push_back({{"path", "mods/mod-" + std::to_string(i) + ".jar"},
                    {"hashes", {{"sha512", digest}}},
                    {"downloads", {address(i)}},
                    {"fileSize", fileSize},
                    {"env", {{"client", "required"}, {"server", "required"}}}});
  nlohmann::ordered_json index = {
      {"formatVersion", 1},
      {"game", "minecraft"},
      {"name", "Bench Pack"},
      {"files", list},
      {"dependencies", {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.9"}}}};
  testing_support::ZipBuilder zip;
  zip.add("modrinth.index.json", index.dump());
  const std::string archive = zip.finish();

  support::TempDir tmp;
  auto store = store::Store::open(tmp.path() / "data");
  if (!store) return std::fprintf(stderr, "%s\n", store.error().text().c_str()), 1;
  store::Profile profile = (*store)->snapshot().profiles.at(0);
  profile.minecraft = "1.21.1";
  profile.loader = "fabric";
  net::Client client(mods::contentClientOptions(fake.routing()));

  long before = peakRssMiB();
  auto t0 = Clock::now();
  auto message = mods::importMRPack(**store, client, "bench.mrpack", archive, profile);
  double importTime = seconds(Clock::now() - t0);
  long peak = peakRssMiB();
  if (!message)
    return std::fprintf(stderr, "import failed: %s\n", message.error().text().c_str()), 1;

  std::vector<std::string> curl = {"curl",
                                   "-sS",
                                   "--parallel",
                                   "--parallel-max",
                                   "8",
                                   "--fail",
                                   "--cacert",
                                   fake.caFile().string(),
                                   "--connect-to",
                                   "cdn.modrinth.com:443:127.0.0.1:" + std::to_string(fake.port())};
  for (int i = 0; i < files; ++i) {
    curl.push_back("-o");
    curl.push_back((tmp.path() / ("curl-" + std::to_string(i))).string());
    curl.push_back(address(i));
  }
  auto t1 = Clock::now();
  auto ran = platform::runAndCapture(curl, std::chrono::minutes(10));
  double curlTime = seconds(Clock::now() - t1);
  if (!ran || ran->exitCode != 0)
    return std::fprintf(stderr, "curl failed: %s\n",
                        ran ? ran->output.c_str() : ran.error().text().c_str()),
           1;

  double megabytes = double(files) * double(fileSize) / 1e6;
  std::printf("modpack: %d files, %.0f MB from a local TLS fake\n", files, megabytes);
  std::printf("import:  %.2f s  (%.0f MB/s)\n", importTime, megabytes / importTime);
  std::printf("curl:    %.2f s  (%.0f MB/s, one process, the same addresses, eight at a time)\n",
              curlTime, megabytes / curlTime);
  std::printf("ratio:   import takes %.2fx curl's time  (target <= 1.2)\n", importTime / curlTime);
  std::printf("memory:  peak RSS %ld MiB during the import (%ld MiB before it)\n", peak, before);
  return 0;
}
