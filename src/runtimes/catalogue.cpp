/*
 * Maps a game's Java requirement to a catalogue component name and a host to its catalogue
 * platform key, and reads one build out of the fetched catalogue JSON. componentFor and
 * componentForMajor choose the component; findBuild then looks it up under platformKey's key and
 * returns the first build, whose manifest is what gets installed.
 */
#include "runtimes/catalogue.hpp"

#include <algorithm>
#include <cctype>

#include "base/json.hpp"
#include "net/hosts.hpp"

namespace runtimes {

std::string catalogueURL() {
  return "https://" + std::string(net::hosts::mojangMeta) +
         "/v1/products/java-runtime/2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
}

// Any host that is neither Windows nor macOS counts as Linux, so a Linux arm64 host gets the plain
// "linux" key; on Windows any arch other than x86 or arm gets x64.
std::string platformKey(const platform::HostOs& host) {
  bool x86 = host.ruleArch == "x86";
  bool arm = host.ruleArch == "arm64" || host.ruleArch == "aarch64";
  if (host.ruleOs == "windows") return x86 ? "windows-x86" : arm ? "windows-arm64" : "windows-x64";
  if (host.ruleOs == "osx") return arm ? "mac-os-arm64" : "mac-os";
  return x86 ? "linux-i386" : "linux";
}

// Thresholds are tested highest first: 17 gives gamma, 16 alpha, and 8 or 0 the legacy runtime.
std::string componentForMajor(int major) {
  if (major >= 25) return "java-runtime-epsilon";
  if (major >= 21) return "java-runtime-delta";
  if (major >= 17) return "java-runtime-gamma";
  if (major >= 16) return "java-runtime-alpha";
  return "jre-legacy";
}

std::string componentFor(const install::JavaVersion& java, int minimumMajor) {
  if (!java.component.empty()) return java.component;
  return componentForMajor(std::max(java.majorVersion, minimumMajor));
}

int majorOfVersionName(std::string_view name) {
  int first = 0;
  std::size_t i = 0;
  auto number = [&] {
    int v = 0;
    bool any = false;
    // The cap stops the digits before the int could overflow on a long run of them.
    while (i < name.size() && std::isdigit(static_cast<unsigned char>(name[i])) && v < 10000) {
      v = v * 10 + (name[i++] - '0');
      any = true;
    }
    return any ? v : -1;
  };
  first = number();
  if (first < 0) return 0;
  // The older scheme: "1.8.0_51" is Java 8.
  if (first == 1 && i < name.size() && name[i] == '.') {
    ++i;
    int second = number();
    return second < 0 ? 0 : second;
  }
  return first;
}

base::Result<std::optional<RuntimeBuild>> findBuild(const base::json::Json& catalogue,
                                                    const std::string& platform,
                                                    const std::string& component) {
  if (!catalogue.is_object()) return base::fail("Java runtime catalogue is not a JSON object");
  const base::json::Json* forPlatform = base::json::member(catalogue, platform);
  if (!forPlatform) return std::nullopt;
  if (!forPlatform->is_object())
    return base::fail("Java runtime catalogue entry for " + platform + " is not an object");
  const base::json::Json* builds = base::json::member(*forPlatform, component);
  // A missing component or an empty array means no build here, not an error.
  if (!builds || (builds->is_array() && builds->empty())) return std::nullopt;
  std::vector<RuntimeBuild> list;
  static const base::json::Json none = base::json::Json::object();
  base::json::Reader reader(none, component);
  if (auto read = reader.read(*builds, list, component); !read)
    return base::fail(base::Error::wrap("Java runtime catalogue: ", read.error()));
  if (list.empty()) return std::nullopt;
  // Only the first build counts, so it alone must name a manifest.
  if (list.front().manifest.url.empty())
    return base::fail("Java runtime catalogue lists " + component + " without a manifest");
  return list.front();
}

}  // namespace runtimes
