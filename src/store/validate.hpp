#pragma once
// Checks that guard what reaches the workspace and the disk.
#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "store/model.hpp"

namespace store {

// The record with trimmed name, version and lower-case loader, or the first
// rule it breaks.
base::Result<Profile> safeProfile(Profile p);
base::Result<GameServer> safeServer(GameServer s);

// A user- or network-supplied relative name as a path strictly inside
// `folder`, or "unsafe path". Forward slashes address sub-folders.
base::Result<std::filesystem::path> safeChild(const std::filesystem::path& folder,
                                              std::string_view name);

}  // namespace store
