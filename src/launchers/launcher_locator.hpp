#pragma once
// Recognising launcher executables by name, finding the official Minecraft
// Launcher and opening it.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace launchers {

namespace fs = std::filesystem;

// Name tests: only the last path element counts, in any letter case; the disk
// is not consulted.
bool isOfficialMinecraftLauncher(std::string_view path);
bool isPrismLauncherExe(std::string_view path);

// Where the launcher is searched when none is configured, in order.
std::vector<fs::path> launcherSearchCandidates();

// The configured launcher when it is right and present (an error when not),
// else the first search candidate that exists; empty when nothing is found.
base::Result<fs::path> locateDesktopMinecraftLauncher(std::string_view configured,
                                                      const std::vector<fs::path>& candidates);
base::Result<fs::path> locateDesktopMinecraftLauncher(std::string_view configured);

// Starts the Microsoft Store app; true when its start was issued.
bool startStoreMinecraftLauncher();

// Opens the official launcher: the configured or found desktop launcher, else
// the Store app. False with no error: nothing was found.
base::Result<bool> openJavaEditionLauncher(std::string_view configured);

}  // namespace launchers
