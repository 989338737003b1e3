// The modpack import benchmark's two halves, driven by bench/mrpack:
//
//   mrpack_bench generate SITE FILES KB   writes FILES pack files of KB
//       kilobytes each under SITE/cdn.modrinth.com/..., SITE/urls.txt with
//       their addresses for the reference fetch, and SITE/bench.mrpack, the
//       pack that lists them;
//   mrpack_bench import CA ADDRESS PACK   imports PACK into a fresh launcher
//       folder with the content hosts sent to ADDRESS, and prints its wall
//       time and the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "mirror.hpp"
#include "mods/modpack.hpp"
#include "mods/remote.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

std::string filePath(int i) {
  return "data/bench/versions/" + std::to_string(i) + "/mod-" + std::to_string(i) + ".jar";
}

int generate(const fs::path& site, int files, std::size_t fileSize) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  std::string urls;
  for (int i = 0; i < files; ++i) {
    // Every file differs, as the jars of a real pack do.
    std::string bytes(fileSize, char('a' + i % 26));
    bytes.replace(0, std::min(bytes.size(), std::size_t(16)), std::to_string(i));
    fs::path file = site / "cdn.modrinth.com" / filePath(i);
    if (auto s = base::createFolders(file.parent_path()); !s) return 1;
    if (auto s = base::writeFileAtomic(file, bytes, 0644); !s) return 1;
    std::string address = "https://cdn.modrinth.com/" + filePath(i);
    urls += address + "\n";
    list.push_back({{"path", "mods/mod-" + std::to_string(i) + ".jar"},
                    {"hashes", {{"sha512", base::sha512Hex(bytes)}}},
                    {"downloads", {address}},
                    {"fileSize", bytes.size()},
                    {"env", {{"client", "required"}, {"server", "required"}}}});
  }
  nlohmann::ordered_json index = {
      {"formatVersion", 1},
      {"game", "minecraft"},
      {"name", "Bench Pack"},
      {"files", list},
      {"dependencies", {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.9"}}}};
  testing_support::ZipBuilder zip;
  zip.add("modrinth.index.json", index.dump());
  if (!base::writeFileAtomic(site / "bench.mrpack", zip.finish(), 0644)) return 1;
  if (!base::writeFileAtomic(site / "urls.txt", urls, 0644)) return 1;
  std::printf("%d pack files, %.0f MB\n", files, double(files) * double(fileSize) / 1e6);
  return 0;
}

int import(const std::string& caFile, const std::string& address, const fs::path& pack) {
  const net::Routing routing = bench::mirrorRouting(caFile, address);
  net::Client client(mods::contentClientOptions(routing));
  auto archive = base::readFile(pack);
  if (!archive) return std::fprintf(stderr, "%s\n", archive.error().text().c_str()), 1;

  support::TempDir tmp;
  auto store = store::Store::open(tmp.path() / "data");
  if (!store) return std::fprintf(stderr, "%s\n", store.error().text().c_str()), 1;
  store::Profile profile = (*store)->snapshot().profiles.at(0);
  profile.minecraft = "1.21.1";
  profile.loader = "fabric";

  auto start = Clock::now();
  auto message = mods::importMRPack(**store, client, "bench.mrpack", *archive, profile);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!message)
    return std::fprintf(stderr, "import failed: %s\n", message.error().text().c_str()), 1;
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %ld\n", seconds, ru.ru_maxrss / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 5)
    return generate(argv[2], std::atoi(argv[3]), std::size_t(std::atol(argv[4])) * 1000);
  if (mode == "import" && argc == 5) return import(argv[2], argv[3], argv[4]);
  std::fputs("usage: mrpack_bench generate SITE FILES KB | import CA ADDRESS PACK\n", stderr);
  return 2;
}
