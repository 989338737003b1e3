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

inline constexpr std::string_view kDisabledSuffix = ".disabled";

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

// Switches a content file off by renaming "x.jar" to "x.jar.disabled" (the
// game skips it), or back on. Refuses when the other name is taken. Gives the
// file's new name.
base::Result<std::string> toggleFile(const store::Store& store, const std::string& profileId,
                                     std::string_view kind, std::string_view name);

// Stores an uploaded file in the content folder of `kind`, replacing a file of
// the same name. A name whose switched-off form is present is refused, so a
// file never exists in both forms. Returns the message for the user.
base::Result<std::string> importContent(const store::Store& store, const std::string& profileId,
                                        std::string_view kind, const std::string& fileName,
                                        std::string_view bytes);

}  // namespace files
