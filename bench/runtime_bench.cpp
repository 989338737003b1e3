// The Java runtime benchmark's two halves, driven by bench/runtime:
//
//   runtime_bench generate SITE   writes a static copy of the runtime hosts (the
//       catalogue, a manifest and a runtime of about 300 files and 50 MB of
//       raw bytes, most also offered as ".lzma") under SITE/<host>/..., and
//       SITE/urls.txt with the address of every file an install fetches;
//   runtime_bench install CA ADDRESS ROOT   provisions that runtime under ROOT
//       with every trusted host sent to ADDRESS, and prints its wall time and
//       the process's peak resident memory.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>

#include "mirror.hpp"
#include "runtimes/runtime_install.hpp"
#include "support/runtime_tree.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using testing_support::RuntimeTree;

// Text-like bytes that pack to about a quarter, as class libraries do.
std::string wordy(std::mt19937_64& random, std::size_t size) {
  static const std::vector<std::string> words = [] {
    std::mt19937_64 r(7);
    std::vector<std::string> out;
    for (int i = 0; i < 4096; ++i) {
      std::string w(3 + r() % 8, 'a');
      for (char& c : w) c = char('a' + r() % 26);
      out.push_back(w);
    }
    return out;
  }();
  std::string out;
  out.reserve(size + 16);
  while (out.size() < size) {
    out += words[random() % words.size()];
    out += random() % 9 ? ' ' : '\n';
  }
  out.resize(size);
  return out;
}

RuntimeTree benchRuntime() {
  std::mt19937_64 random(20261215);
  RuntimeTree t;
  t.preset = 2;
  t.folders = {"bin", "lib", "legal"};
  t.files.push_back({"lib/modules", wordy(random, 24u << 20), false, true});
  for (int i = 0; i < 40; ++i)
    t.files.push_back(
        {"lib/lib" + std::to_string(i) + ".so", wordy(random, 512u << 10), false, true});
  for (int i = 0; i < 258; ++i) {
    std::string folder = "legal/module" + std::to_string(i % 60);
    if (i < 60) t.folders.push_back(folder);
    t.files.push_back({folder + "/FILE" + std::to_string(i), wordy(random, 1024 + random() % 32768),
                       i % 50 == 0, i % 3 != 0});
  }
  t.files.push_back({"bin/java", "#!/bin/sh\nexit 0\n", true, false});
  t.links = {{"lib/current", "modules"}};
  return t;
}

int generate(const fs::path& site) {
  RuntimeTree tree = benchRuntime();
  RuntimeTree::Served served = tree.serve();
  for (const auto& [url, bytes] : served.bytes) {
    fs::path file = site / url.substr(std::string("https://").size());
    fs::create_directories(file.parent_path());
    std::ofstream(file, std::ios::binary) << bytes;
  }
  std::ofstream urls(site / "urls.txt");
  urls << RuntimeTree::catalogueUrl() << "\n" << tree.manifestUrl() << "\n";
  std::uint64_t raw = 0;
  for (const auto& f : tree.files) {
    raw += f.bytes.size();
    urls << (f.packed ? served.lzma.at(f.path) : served.raw.at(f.path)) << "\n";
  }
  std::fprintf(stderr, "%zu files, %.1f MB raw\n", tree.files.size(), double(raw) / (1 << 20));
  return 0;
}

int installRuntime(const std::string& ca, const std::string& address, const fs::path& root) {
  const net::Routing routing = bench::mirrorRouting(ca, address);
  net::Client metadata({.routing = routing});
  net::Client download(install::downloadClientOptions(routing));
  auto start = Clock::now();
  auto got = runtimes::provisionRuntime({metadata, download}, {}, root, "java-runtime-delta",
                                        platform::HostOs::linuxHost(), [](const std::string&) {});
  double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (!got || !*got) {
    std::fprintf(stderr, "install failed: %s\n", got ? "no runtime" : got.error().text().c_str());
    return 1;
  }
  rusage usage{};
  ::getrusage(RUSAGE_SELF, &usage);
  std::printf("%.3f %ld\n", seconds, usage.ru_maxrss / 1024);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "generate" && argc == 3) return generate(argv[2]);
  if (mode == "install" && argc == 5) return installRuntime(argv[2], argv[3], argv[4]);
  std::fprintf(stderr, "usage: runtime_bench generate SITE | install CA ADDRESS ROOT\n");
  return 2;
}
