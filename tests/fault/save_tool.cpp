// Saves the workspace in "<data folder>/state.json" over and over until it is
// killed: each save writes the next number into the launcher setting, so a
// test can tell which save a file holds.
#include <charconv>
#include <cstdio>
#include <string>

#include "store/store.hpp"

namespace {

constexpr std::string_view kPrefix = "/opt/launcher-";

long saveNumber(const store::Model& m) {
  std::string_view exe = m.settings.launcherExe;
  if (!exe.starts_with(kPrefix)) return 0;
  long n = 0;
  std::from_chars(exe.data() + kPrefix.size(), exe.data() + exe.size(), n);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  auto opened = store::Store::open(argv[1]);
  if (!opened) {
    std::fprintf(stderr, "%s\n", opened.error().text().c_str());
    return 1;
  }
  // The test kills at random moments after this line, inside the save loop.
  std::fputs("saving\n", stdout);
  std::fflush(stdout);
  for (;;) {
    auto saved = (*opened)->change([](store::Model& m) {
      m.settings.launcherExe = std::string(kPrefix) + std::to_string(saveNumber(m) + 1);
      return base::Status{};
    });
    if (!saved) {
      std::fprintf(stderr, "%s\n", saved.error().text().c_str());
      return 1;
    }
  }
}
