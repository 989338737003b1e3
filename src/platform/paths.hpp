#pragma once
#include <filesystem>
#include <optional>
#include <string>

namespace platform {

namespace fs = std::filesystem;

// Value of an environment variable; empty when unset.
std::string env(const char* name);

// The user's per-user application data folder (Windows: %AppData%; here
// $XDG_DATA_HOME, else ~/.local/share). Nothing when it cannot be determined.
std::optional<fs::path> userDataFolder();

// Where per-session lock files live: $XDG_RUNTIME_DIR, else the temp folder.
fs::path runtimeFolder();

// The folder holding the running executable.
std::optional<fs::path> executableFolder();

}  // namespace platform
