#pragma once
// Installing one Modrinth project into a profile: the newest fitting version,
// its primary file, checked against Modrinth's SHA-512 when one is given.
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/client.hpp"
#include "store/store.hpp"

namespace mods {

// The body of POST "modrinth/install".
struct InstallRequest {
  std::string id;       // profile
  std::string project;  // Modrinth project ID or slug
  std::string type;     // "mod", "shader" or "modpack"

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("project", s.project);
    v("type", s.type);
  }
};

// Takes a downloaded modpack over: its file name, its bytes and the profile
// copy; gives the message for the user.
using PackImport = std::function<base::Result<std::string>(
    std::string_view fileName, std::string_view bytes, const store::Profile& profile)>;

// Installs the project and gives the message for the user. Modpacks go to
// `importPack` instead of a folder.
base::Result<std::string> installProject(store::Store& store, net::Client& contentClient,
                                         const InstallRequest& request,
                                         const PackImport& importPack,
                                         const net::Context& ctx = {});

// The Modrinth address of the project's versions for a game version and,
// when not empty, a loader.
std::string projectVersionsAddress(std::string_view project, std::string_view minecraft,
                                   std::string_view loader);

}  // namespace mods
