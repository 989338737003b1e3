// Natives JARs unpacked into the game's natives folder: nothing may land
// outside it, and only native libraries land in it.
#include <cctype>
#include <fstream>

#include "fuzz.hpp"
#include "install/natives.hpp"

namespace {
fuzz::Scratch scratch;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto sandbox = scratch.sandbox();
  auto jar = scratch.root() / "state" / "natives.jar";
  std::filesystem::create_directories(jar.parent_path());
  {
    std::ofstream out(jar, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(data), std::streamsize(size));
  }
  auto folder = sandbox / "natives";
  (void)install::extractNativeJar(jar, folder, {"META-INF/", "excluded/"});
  scratch.checkContained();
  std::error_code ec;
  for (const auto& e : std::filesystem::recursive_directory_iterator(sandbox, ec)) {
    if (e.path() == folder) continue;
    // Plain files straight in the folder, each a native library.
    FUZZ_CHECK(e.path().parent_path() == folder);
    FUZZ_CHECK(e.is_regular_file());
    std::string name = e.path().filename().string();
    for (auto& c : name) c = char(std::tolower(static_cast<unsigned char>(c)));
    FUZZ_CHECK(name.ends_with(".dll") || name.ends_with(".so") || name.ends_with(".dylib"));
  }
  return 0;
}
