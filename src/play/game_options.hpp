#pragma once
// The game's own "options.txt": the profile's field of view and mouse
// sensitivity written in, every other line left as the player had it.
#include <filesystem>

#include "base/error.hpp"
#include "store/model.hpp"

namespace play {

base::Status applyProfileGameOptions(const std::filesystem::path& gameDir,
                                     const store::Profile& profile);

}  // namespace play
