// A modpack (".mrpack") imported into a profile from an archive in memory:
// whatever the archive holds, files land only inside the profile's folder.
// Downloads the index lists go to a closed local port and fail at once.
#include <set>

#include "fuzz.hpp"
#include "mods/modpack.hpp"
#include "mods/remote.hpp"
#include "net/hosts.hpp"
#include "store/store.hpp"

namespace {

fuzz::Scratch scratch;

std::set<std::filesystem::path> filesUnder(const std::filesystem::path& root) {
  std::set<std::filesystem::path> out;
  std::error_code ec;
  for (auto it = std::filesystem::recursive_directory_iterator(root, ec);
       !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec))
    out.insert(it->path());
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static net::Client client([] {
    net::Routing routing;
    for (std::string_view h : net::hosts::all) routing.hosts.emplace_back(h, "127.0.0.1:1");
    auto options = mods::contentClientOptions(routing);
    options.timeout = std::chrono::milliseconds(300);
    return options;
  }());
  auto root = scratch.sandbox();
  auto opened = store::Store::open(root);
  FUZZ_CHECK(opened.has_value());
  auto& st = **opened;
  auto profile = st.snapshot().profiles.front();
  auto before = filesUnder(root);
  auto profileDir = st.profileDir(profile.id);

  auto done = mods::importMRPack(st, client, "pack.mrpack", fuzz::bytes(data, size), profile);
  if (!done) FUZZ_CHECK(!done.error().text().empty());

  scratch.checkContained();
  for (const auto& file : filesUnder(root)) {
    if (before.contains(file) || file == root / "state.json") continue;
    auto rel = file.lexically_relative(profileDir).string();
    FUZZ_CHECK(!rel.empty() && rel.rfind("..", 0) != 0);
  }
  return 0;
}
