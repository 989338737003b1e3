#include "mods/project_install.hpp"

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/text.hpp"
#include "mods/modrinth_version.hpp"
#include "mods/remote.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"
#include "store/validate.hpp"

namespace mods {

namespace {

base::Result<std::vector<ModrinthVersion>> decodeVersions(std::string_view body) {
  auto json = base::json::parse(body);
  if (!json) return std::unexpected(json.error());
  if (!json->is_array())
    return base::fail("json: cannot unmarshal " + base::json::typeName(*json) +
                      " into version list");
  std::vector<ModrinthVersion> versions;
  for (const auto& item : *json) {
    ModrinthVersion v;
    if (auto s = base::json::fromJson(item, v, "version"); !s) return std::unexpected(s.error());
    versions.push_back(std::move(v));
  }
  return versions;
}

// From the last "." on, unless a separator follows it.
std::string_view extensionOf(std::string_view name) {
  std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || name.find_first_of("/\\", dot) != std::string_view::npos)
    return {};
  return name.substr(dot);
}

std::string_view lastElement(std::string_view name) {
  std::size_t sep = name.find_last_of("/\\");
  return sep == std::string_view::npos ? name : name.substr(sep + 1);
}

}  // namespace

std::string projectVersionsAddress(std::string_view project, std::string_view minecraft,
                                   std::string_view loader) {
  std::string address = "https://" + std::string(net::hosts::modrinthApi) + "/v2/project/" +
                        net::pathSegmentEscape(project) + "/version?game_versions=" +
                        net::queryEscape("[\"" + std::string(minecraft) + "\"]");
  if (!loader.empty())
    address += "&loaders=" + net::queryEscape("[\"" + std::string(loader) + "\"]");
  return address;
}

base::Result<std::string> installProject(store::Store& store, net::Client& contentClient,
                                         const InstallRequest& request,
                                         const PackImport& importPack, const net::Context& ctx) {
  auto profile = store.getProfile(request.id);
  if (!profile) return base::fail("Unknown profile");
  const std::string& project = request.project;
  if (project.size() > 100 || project.find_first_of(" /\\") != std::string::npos)
    return base::fail("Invalid project");
  // Shaders are not tied to a mod loader.
  std::string loader = request.type == "shader" ? "" : profile->loader;
  if (loader == "vanilla" && request.type == "mod")
    return base::fail("Mods require a Fabric/Forge/NeoForge/Quilt profile");

  auto listing = getRemote(
      contentClient, projectVersionsAddress(project, profile->minecraft, loader), 4 * kMiB, ctx);
  if (!listing) return std::unexpected(listing.error());
  auto versions = decodeVersions(*listing);
  if (!versions) return std::unexpected(versions.error());
  if (versions->empty())
    return base::fail("No compatible release found for this Minecraft version and loader");

  // Modrinth lists the newest version first.
  const ModrinthFile* file = primaryFile(versions->front());
  const ModrinthFile none;
  if (!file) file = &none;
  auto bytes = getRemote(contentClient, file->url, 160 * kMiB, ctx);
  if (!bytes) return std::unexpected(bytes.error());
  if (std::string expected = file->hash("sha512"); !expected.empty())
    if (!base::digestMatches(expected, base::sha512Hex(*bytes)))
      return base::fail("Downloaded file hash mismatch");

  if (request.type == "modpack") return importPack(file->filename, *bytes, *profile);

  const bool shader = request.type == "shader";
  if (!base::text::equalFold(extensionOf(file->filename), shader ? ".zip" : ".jar"))
    return base::fail("Unexpected download type");
  auto target = store::safeChild(store.profileDir(profile->id) / (shader ? "shaderpacks" : "mods"),
                                 lastElement(file->filename));
  if (!target) return std::unexpected(target.error());
  if (auto s = base::createFolders(target->parent_path()); !s) return std::unexpected(s.error());
  if (auto s = base::writeFileAtomic(*target, *bytes, 0644); !s) return std::unexpected(s.error());
  return "Installed " + file->filename;
}

}  // namespace mods
