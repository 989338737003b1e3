#pragma once
// Batched Modrinth lookups: which version a file is (by its SHA-512), the
// newest fitting version of many files at once, and what many projects are
// (title and which sides need them). Each is one request however many items
// it carries, so a profile of hundreds of mods costs a handful of requests.
#include <map>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "mods/modrinth_version.hpp"
#include "net/client.hpp"

namespace mods {

// A Modrinth project as far as installs and server copies care.
struct ProjectInfo {
  std::string id;
  std::string slug;
  std::string title;
  std::string clientSide;  // "required", "optional", "unsupported" or "unknown"
  std::string serverSide;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("slug", s.slug);
    v("title", s.title);
    v("client_side", s.clientSide);
    v("server_side", s.serverSide);
  }
};

// SHA-512 (lower-case hex) -> the version that file belongs to. Hashes
// Modrinth does not know are absent from the result. No request for none.
base::Result<std::map<std::string, ModrinthVersion>> versionsByHash(
    net::Client& contentClient, const std::vector<std::string>& sha512s,
    const net::Context& ctx = {});

// SHA-512 -> the newest version of that file's project for the loader and
// game version. A file already at the newest version maps to its own version.
base::Result<std::map<std::string, ModrinthVersion>> latestByHash(
    net::Client& contentClient, const std::vector<std::string>& sha512s, const std::string& loader,
    const std::string& minecraft, const net::Context& ctx = {});

// Project ID -> project. IDs Modrinth does not know are absent.
base::Result<std::map<std::string, ProjectInfo>> projectsById(net::Client& contentClient,
                                                              const std::vector<std::string>& ids,
                                                              const net::Context& ctx = {});

// One version by its ID.
base::Result<ModrinthVersion> versionById(net::Client& contentClient, const std::string& id,
                                          const net::Context& ctx = {});

}  // namespace mods
