// The official launcher's profile database rewritten with a Tarvelo entry:
// every entry and member that was there stays as it was, and a database that
// cannot be read is left untouched.
#include <fstream>

#include "base/json.hpp"
#include "fuzz.hpp"
#include "launchers/official_profile.hpp"
#include "store/store.hpp"

namespace {

fuzz::Scratch scratch;

std::string readAll(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct Workspace {
  std::unique_ptr<store::Store> store;
  std::string profileId;
  Workspace() {
    auto root = scratch.root() / "state";
    std::filesystem::create_directories(root);
    ::unsetenv("APPDATA");
    // No launcher program to open: the rewrite is what is under test.
    ::setenv("PATH", "/nonexistent", 1);
    store = std::move(*store::Store::open(root));
    (void)store->change([&](store::Model& m) {
      auto& p = m.profiles.front();
      p.loader = "vanilla";
      p.minecraft = "1.20.1";
      profileId = p.id;
      return base::Status{};
    });
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Workspace workspace;
  auto home = scratch.sandbox();
  ::setenv("HOME", home.c_str(), 1);
  auto db = home / ".minecraft" / "launcher_profiles.json";
  std::filesystem::create_directories(db.parent_path());
  std::string original(reinterpret_cast<const char*>(data), size);
  {
    std::ofstream out(db, std::ios::binary);
    out << original;
  }
  auto done = launchers::prepareProfile(*workspace.store, workspace.profileId);
  std::string now = readAll(db);
  if (!done) {
    FUZZ_CHECK(now == original);
    return 0;
  }
  auto before = base::json::parse(original);
  auto after = base::json::parse(now);
  FUZZ_CHECK(before.has_value() && after.has_value() && after->is_object());
  for (auto it = before->begin(); it != before->end(); ++it) {
    FUZZ_CHECK(after->contains(it.key()));
    if (it.key() != "profiles") FUZZ_CHECK((*after)[it.key()] == it.value());
  }
  const auto& profiles = (*after)["profiles"];
  FUZZ_CHECK(profiles.is_object() && profiles.contains("tarvelo-" + workspace.profileId));
  if (auto old = before->find("profiles"); old != before->end() && old->is_object())
    for (auto it = old->begin(); it != old->end(); ++it)
      if (it.key() != "tarvelo-" + workspace.profileId)
        FUZZ_CHECK(profiles.contains(it.key()) && profiles[it.key()] == it.value());
  // The original is kept beside it, once.
  auto backup = db;
  backup += ".tarvelo-backup";
  FUZZ_CHECK(readAll(backup) == original);
  scratch.checkContained();
  return 0;
}
