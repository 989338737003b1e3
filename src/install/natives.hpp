#pragma once
// Native libraries come inside "natives" JARs; the game wants them as plain
// files in one folder.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace install {

inline constexpr std::uint64_t kNativeEntryLimit = 128ull << 20;

// Copies every .dll, .so and .dylib entry of the JAR straight into `folder`
// (the JAR's own folders dropped), leaving out META-INF, names under an
// `excluded` prefix, and names that could land outside the folder.
base::Status extractNativeJar(const std::filesystem::path& jar, const std::filesystem::path& folder,
                              const std::vector<std::string>& excluded);

}  // namespace install
