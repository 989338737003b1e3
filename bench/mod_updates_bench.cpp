// The update check of a profile with many mods against a local TLS fake of
// Modrinth: how many requests it makes (the aim is one lookup and one update
// request, whatever the number of mods) and how long it takes, beside the
// time of hashing the same files alone, measured in the same run.
#include <chrono>
#include <cstdio>
#include <cstdlib>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "mods/file_origins.hpp"
#include "mods/remote.hpp"
#include "mods/updates.hpp"
#include "support/fake_modrinth.hpp"
#include "support/temp_dir.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double milliseconds(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

}  // namespace

int main(int argc, char** argv) {
  int mods = argc > 1 ? std::atoi(argv[1]) : 200;
  support::TempDir dir;
  testing_support::FakeModrinth modrinth;
  testing_support::FakeUpstream fake(
      testing_support::FakeModrinth::hosts(),
      [&](const testing_support::FakeRequest& r) { return modrinth.serve(r); });
  net::Client client(mods::contentClientOptions(fake.routing()));

  std::filesystem::path profileDir = dir.path() / "profile";
  for (int i = 0; i < mods; ++i) {
    std::string project = "mod" + std::to_string(i);
    modrinth.addProject(project, "Mod " + std::to_string(i));
    const auto& v = modrinth.addVersion(project, project + "-v1", "1.0");
    (void)base::createFolders(profileDir / "mods");
    (void)base::writeFileAtomic(profileDir / "mods" / v.fileName, v.bytes, 0644);
    // Every other mod has a newer build.
    if (i % 2 == 0) modrinth.addVersion(project, project + "-v2", "2.0");
  }

  auto hashStart = Clock::now();
  for (const auto& f : mods::contentFiles(profileDir))
    (void)base::hashFile(base::DigestKind::sha512, f.path);
  double hashing = milliseconds(Clock::now() - hashStart);

  store::Profile profile;
  profile.minecraft = "1.21.11";
  profile.loader = "fabric";
  auto start = Clock::now();
  auto updates = mods::findUpdates(client, profileDir, profile);
  double checking = milliseconds(Clock::now() - start);
  if (!updates) {
    std::fprintf(stderr, "update check failed: %s\n", updates.error().text().c_str());
    return 1;
  }
  std::printf(
      "update check, %d mods: %zu requests (goal 2: 1 lookup + 1 update), %zu updates found, "
      "%.1f ms; hashing the files alone %.1f ms (check/hash %.1fx)\n",
      mods, fake.requestCount(), updates->size(), checking, hashing,
      hashing > 0 ? checking / hashing : 0.0);
  return 0;
}
