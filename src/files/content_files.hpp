#pragma once
// The content folders of a game profile ("mods", "shaderpacks",
// "resourcepacks"): listing, importing and deleting their files.
#include <array>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "store/store.hpp"

namespace files {

// In the order they are listed.
inline constexpr std::array<const char*, 3> kContentKinds = {"mods", "shaderpacks",
                                                             "resourcepacks"};

struct ContentListing {
  std::vector<std::string> mods, shaderpacks, resourcepacks;
};

// The file names of each content folder of the profile, sorted; creates
// missing content folders on the way.
base::Result<ContentListing> listFiles(const store::Store& store, const std::string& profileId);

// Deletes one file from a content folder of the profile.
base::Status deleteFile(const store::Store& store, const std::string& profileId,
                        std::string_view kind, std::string_view name);

// Stores an uploaded file in the content folder of `kind`, replacing a file of
// the same name. Returns the message for the user.
base::Result<std::string> importContent(const store::Store& store, const std::string& profileId,
                                        std::string_view kind, const std::string& fileName,
                                        std::string_view bytes);

}  // namespace files
