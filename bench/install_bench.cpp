// The game installation benchmark's two halves, driven by bench/install:
//
//   install_bench generate SITE OBJECTS   writes a static copy of the game hosts
//       (manifest, version document, client JAR, libraries, asset index and
//       OBJECTS asset objects of realistic sizes) under SITE/<host>/..., and
//       SITE/urls.txt with every file's address for the reference fetch;
//   install_bench install CA ADDRESS ROOT  installs the version "bench" into ROOT
//       with every trusted host sent to ADDRESS, and prints its wall time and
//       the process's peak resident memory;
//   install_bench workers CA ADDRESS URLS DIR   fetches every address of URLS
//       into DIR the way installs did before the engine, eight threads each
//       doing one blocking transfer after another (hashed and written as it
//       arrives), and prints its wall time.
#include <sys/resource.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "install/install_game.hpp"
#include "mirror.hpp"
#include "net/hosts.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using Clock = std::chrono::steady_clock;

constexpr const char* kVersion = "bench";

struct Site {
  fs::path root;
  std::ofstream urls;
  std::mt19937_64 random{20261215};

  // Writes bytes at an address and lists it; returns its descriptor.
  Json put(const std::string& host, const std::string& path, const std::string& bytes) {
    fs::path file = root / host / path.substr(1);
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
    std::string url = "https://" + host + path;
    urls << url << "\n";
    return {{"sha1", base::sha1Hex(bytes)}, {"size", bytes.size()}, {"url", url}};
  }

  // Bytes that do not compress, as game files mostly are.
  std::string noise(std::size_t size) {
    std::string out(size, '\0');
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t v = random();
      std::memcpy(out.data() + i, &v, std::min<std::size_t>(8, size - i));
    }
    return out;
  }

  // Asset sizes as a release has them: mostly small textures and language
  // files, many sounds, some long sounds, a few pieces of music.
  std::size_t assetSize(int i) {
    auto between = [&](std::size_t lo, std::size_t hi) { return lo + random() % (hi - lo); };
    if (i % 400 == 0) return between(3'000'000, 8'000'000);
    int bucket = int(random() % 100);
    if (bucket < 60) return between(500, 20'000);
    if (bucket < 95) return between(20'000, 200'000);
    return between(200'000, 1'000'000);
  }
};

int generate(const fs::path& root, int objects) {
  fs::create_directories(root);
  Site site{.root = root, .urls = std::ofstream(root / "urls.txt")};
  const std::string meta(net::hosts::mojangMeta), libs(net::hosts::mojangLibraries),
      data(net::hosts::mojangData), assets(net::hosts::mojangAssets);

  Json list = Json::object();
  std::uint64_t total = 0;
  for (int i = 0; i < objects; ++i) {
    std::string bytes = site.noise(site.assetSize(i));
    total += bytes.size();
    std::string h = base::sha1Hex(bytes);
    site.put(assets, "/" + h.substr(0, 2) + "/" + h, bytes);
    list["minecraft/sounds/" + std::to_string(i) + ".ogg"] = {{"hash", h}, {"size", bytes.size()}};
  }
  Json index = site.put(meta, "/v1/packages/index/bench.json", Json{{"objects", list}}.dump());

  Json libraries = Json::array();
  for (int i = 0; i < 40; ++i) {
    std::string path =
        "/org/bench/lib" + std::to_string(i) + "/1.0/lib" + std::to_string(i) + "-1.0.jar";
    std::string bytes = site.noise(20'000 + site.random() % 1'500'000);
    total += bytes.size();
    Json artifact = site.put(libs, path, bytes);
    artifact["path"] = path.substr(1);
    libraries.push_back({{"name", "org.bench:lib" + std::to_string(i) + ":1.0"},
                         {"downloads", {{"artifact", artifact}}}});
  }
  std::string clientBytes = site.noise(28'000'000);
  total += clientBytes.size();
  Json client = site.put(data, "/v1/objects/client/client.jar", clientBytes);
  index["id"] = kVersion;
  Json doc = {{"id", kVersion},
              {"type", "release"},
              {"mainClass", "net.minecraft.client.main.Main"},
              {"assets", kVersion},
              {"assetIndex", index},
              {"downloads", {{"client", client}}},
              {"libraries", libraries},
              {"minecraftArguments", "--username ${auth_player_name}"}};
  Json version = site.put(meta, "/v1/packages/version/bench.json", doc.dump());
  Json manifest = {{"versions", Json::array({{{"id", kVersion}, {"url", version["url"]}}})}};
  site.put(meta, "/mc/game/version_manifest_v2.json", manifest.dump());
  std::printf("%d asset objects, %.0f MB of game files\n", objects, double(total) / 1e6);
  return 0;
}

int installVersion(const std::string& caFile, const std::string& address, const fs::path& root) {
  const net::Routing routing = bench::mirrorRouting(caFile, address);
  net::Client metadata(net::ClientOptions{.routing = routing});
  net::Client download(install::downloadClientOptions(routing));
  store::Profile profile;
  profile.minecraft = kVersion;
  profile.loader = "vanilla";
  auto start = Clock::now();
  auto got = install::installGame(
      {metadata, download}, {}, root, [](const std::string&) {}, profile);
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!got) {
    std::fprintf(stderr, "install failed: %s\n", got.error().text().c_str());
    return 1;
  }
  rusage ru{};
  getrusage(RUSAGE_SELF, &ru);
  std::printf("%.3f %ld\n", seconds, ru.ru_maxrss / 1024);
  return 0;
}

int blockingWorkers(const std::string& caFile, const std::string& address, const fs::path& urlList,
                    const fs::path& dir) {
  const net::Routing routing = bench::mirrorRouting(caFile, address);
  net::Client client(install::downloadClientOptions(routing));
  std::vector<std::string> urls;
  std::ifstream in(urlList);
  for (std::string url; std::getline(in, url);) urls.push_back(url);

  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  auto work = [&] {
    for (std::size_t i; !failed && (i = next++) < urls.size();) {
      fs::path file = dir / urls[i].substr(std::strlen("https://"));
      auto made = base::createFolders(file.parent_path());
      auto out = base::FileWriter::create(file, 0644);
      if (!made || !out) {
        failed = true;
        break;
      }
      base::Hasher hasher(base::DigestKind::sha1);
      net::Sink sink{.write = [&](std::string_view chunk) {
        hasher.update(chunk);
        return out->write(chunk);
      }};
      auto got = client.send({}, net::Request{.url = urls[i]}, sink);
      if (!got || got->status != 200 || !out->close()) {
        std::fprintf(stderr, "%s failed\n", urls[i].c_str());
        failed = true;
      }
      hasher.hexDigest();
    }
  };
  auto start = Clock::now();
  {
    std::vector<std::jthread> threads;
    for (int k = 0; k < 8; ++k) threads.emplace_back(work);
  }
  if (failed) return 1;
  std::printf("%.3f\n", std::chrono::duration<double>(Clock::now() - start).count());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 4) return generate(argv[2], std::atoi(argv[3]));
  if (mode == "install" && argc == 5) return installVersion(argv[2], argv[3], argv[4]);
  if (mode == "workers" && argc == 6) return blockingWorkers(argv[2], argv[3], argv[4], argv[5]);
  std::fputs(
      "usage: install_bench generate SITE OBJECTS | install CA ADDRESS ROOT"
      " | workers CA ADDRESS URLS DIR\n",
      stderr);
  return 2;
}
