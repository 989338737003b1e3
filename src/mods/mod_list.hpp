#pragma once
// What is installed in a profile: every file of its content folders, what a
// mod JAR says about itself in "fabric.mod.json", and where the file came
// from when the record knows. Read from disk only; no network.
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"

namespace mods {

// What a Fabric mod declares about itself; empty when the JAR has no
// readable "fabric.mod.json".
struct ModMetadata {
  std::string id;
  std::string name;
  std::string version;
};

// Reads "fabric.mod.json" from a JAR.
ModMetadata readModMetadata(const std::filesystem::path& jar);

// The reply of GET "mods": {"files": [...], "warnings": [...]}.
base::Result<base::json::Json> listInstalled(const std::filesystem::path& profileDir);

}  // namespace mods
