#pragma once
// The registry of companion-mod builds the user registered: one stored JAR per
// game version in the data folder's "runtime" folder, and an index
// ("vorn-builds.json") with each file's SHA-256.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace mods {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kVornJarLimit = 31'457'280;  // 30 MiB
inline constexpr const char* kVornModId = "tarvelosettings";

struct VornBuild {
  std::string minecraft;
  std::string loader;
  std::string sha256;
  std::string file;  // bare name inside "runtime"

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("minecraft", s.minecraft);
    v("loader", s.loader);
    v("sha256", s.sha256);
    v("file", s.file);
  }
  bool operator==(const VornBuild&) const = default;
};

fs::path runtimeFolder(const fs::path& dataRoot);
fs::path vornIndexFile(const fs::path& dataRoot);

// A name with no folder part: no "/", no backslash, no drive prefix.
bool isBareFileName(std::string_view name);

// The index; a missing index is an empty registry.
base::Result<std::vector<VornBuild>> builds(const fs::path& dataRoot);

// The first entry for exactly this game version and loader, if any.
const VornBuild* findBuild(const std::vector<VornBuild>& all, std::string_view minecraft,
                           std::string_view loader);

// The game version of a registration (trimmed) when it and the loader are
// acceptable; checked before the upload is read.
base::Result<std::string> registrationVersion(std::string_view minecraft, std::string_view loader);

// Checks an uploaded JAR, stores it and records it for (minecraft, "fabric");
// the message for the user. Registrations run one at a time so no index update
// is lost.
base::Result<std::string> registerVornJar(const fs::path& dataRoot, const std::string& minecraft,
                                          std::string_view fileName, std::string_view bytes);

// What the console shows about the registration for a profile.
base::json::Json vornStatus(const fs::path& dataRoot, const std::string& minecraft,
                            const std::string& loader);

}  // namespace mods
