#pragma once
// The Java command line of the game: memory and encoding options, the native
// library path and class path when the version document gives none, the
// document's JVM options, the main class and the game's arguments, with the
// document's placeholders filled in.
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "auth/sign_in.hpp"
#include "base/error.hpp"
#include "base/json.hpp"
#include "install/game_version.hpp"
#include "platform/host_os.hpp"
#include "store/model.hpp"

namespace play {

namespace fs = std::filesystem;

// Placeholder name (without "${" and "}") and its value.
using Placeholders = std::vector<std::pair<std::string, std::string>>;

// Flattens one of the document's argument lists: texts as they are,
// conditional arguments only when their rules allow on `host`.
base::Result<std::vector<std::string>> argumentValues(const std::vector<base::json::Json>& raw,
                                                      const platform::HostOs& host);

// Every "${name}" of the table replaced by its value; unknown ones stay.
std::vector<std::string> substitutions(std::vector<std::string> args, const Placeholders& table);

struct LaunchInputs {
  std::vector<fs::path> classPath;
  fs::path nativesDir;
  fs::path gameRoot;
  fs::path gameDir;  // the profile's game folder
  const install::GameVersion& version;
  const store::Profile& profile;
  const auth::McSession& session;
};

base::Result<std::vector<std::string>> nativeJavaArgs(const LaunchInputs& in,
                                                      const platform::HostOs& host);

}  // namespace play
