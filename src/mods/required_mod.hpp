#pragma once
// Installing the registered companion mod into a profile that requires it.
#include <filesystem>

#include "base/error.hpp"
#include "store/model.hpp"

namespace mods {

inline constexpr const char* kRequiredModFile = "tarvelosettings-required.jar";

// Copies the registered build for the profile's game version and loader into
// its "mods" folder, checked against the recorded SHA-256 before and after.
// Nothing happens when the profile does not require the mod.
base::Status applyRequiredMod(const std::filesystem::path& dataRoot, const store::Profile& profile);

}  // namespace mods
