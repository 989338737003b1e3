#pragma once
// Opening workspace folders in the desktop's file manager.
#include <filesystem>

#include "base/error.hpp"
#include "store/store.hpp"

namespace files {

// Creates the folder if needed and opens it; does not wait for the file manager.
base::Status openFileManager(const std::filesystem::path& folder);

base::Status openProfileFolder(const store::Store& store, const std::string& profileId);
base::Status openServerFolder(const store::Store& store, const std::string& serverId);

}  // namespace files
