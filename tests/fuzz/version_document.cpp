// Version documents: a vanilla one and a Fabric loader profile, separated by
// a line "%%", each decoded, then merged as the installer merges them, then
// the libraries' paths and rules worked out as the installer and the launch
// work them out.
#include "install/game_version.hpp"
#include "platform/host_os.hpp"
#include "records.hpp"

namespace {

// A library path the installer will write under its libraries folder.
void checkRelative(const std::string& path) {
  FUZZ_CHECK(!path.empty());
  FUZZ_CHECK(path.front() != '/' && path.front() != '\\');
  FUZZ_CHECK(path.find(':') == std::string::npos);
  std::size_t start = 0;
  for (;;) {
    auto end = path.find_first_of("/\\", start);
    auto part = std::string_view(path).substr(start, end - start);
    FUZZ_CHECK(part != ".." && part != "." && !part.empty());
    if (end == std::string::npos) break;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto [vanillaText, fabricText] = fuzz::split(fuzz::bytes(data, size), "\n%%\n");
  if (!fuzz::decodesAndRoundTrips<install::GameVersion>(vanillaText)) return 0;
  auto vanilla = *base::json::decode<install::GameVersion>(vanillaText, "version");
  if (fuzz::decodesAndRoundTrips<install::GameVersion>(fabricText)) {
    auto profile = *base::json::decode<install::GameVersion>(fabricText, "version");
    auto libraries = vanilla.libraries.size() + profile.libraries.size();
    auto mainClass = profile.mainClass;
    install::mergeFabric(vanilla, std::move(profile));
    FUZZ_CHECK(vanilla.mainClass == mainClass);
    FUZZ_CHECK(vanilla.libraries.size() <= libraries);
  }
  for (auto host : {platform::HostOs::windowsHost(), platform::HostOs::linuxHost()}) {
    for (const auto& lib : vanilla.libraries) {
      (void)install::libAllowed(lib, host);
      if (auto where = install::libraryDownload(lib)) checkRelative(where->second);
      if (auto path = install::coordPath(lib.name)) checkRelative(*path);
    }
    for (const auto& arg : vanilla.arguments.game) {
      if (auto rec = base::json::decode<install::LauncherArg>(arg.dump(), "argument"))
        (void)install::launchArgRules(rec->rules, host);
    }
  }
  return 0;
}
