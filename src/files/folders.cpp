/*
 * Opens a profile's or server's folder in the desktop file manager, after checking that the store
 * knows the id and creating the folder when it is absent.
 */
#include "files/folders.hpp"

#include "base/files.hpp"
#include "platform/desktop.hpp"

namespace files {

base::Status openFileManager(const std::filesystem::path& folder) {
  // A folder that cannot be created is reported, and nothing is opened.
  if (auto s = base::createFolders(folder); !s) return s;
  return platform::openFolder(folder);
}

base::Status openProfileFolder(const store::Store& store, const std::string& profileId) {
  if (!store.getProfile(profileId)) return base::fail("Profile not found");
  return openFileManager(store.profileDir(profileId));
}

base::Status openServerFolder(const store::Store& store, const std::string& serverId) {
  if (!store.getServer(serverId)) return base::fail("Server not found");
  return openFileManager(store.serverDir(serverId));
}

}  // namespace files
