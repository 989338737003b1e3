#pragma once
// Every file of a game installation comes through here: addresses checked
// against the trusted host list, metadata fetched into records, and files
// streamed to a temporary beside their destination while they are hashed, then
// checked for length and digest and renamed into place. A file already present
// with the right digest is reused without any request.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/client.hpp"
#include "net/context.hpp"

namespace install {

namespace fs = std::filesystem;

inline constexpr std::uint64_t kMetadataLimit = 8ull << 20;  // one metadata document
inline constexpr std::uint64_t kDownloadLimit = 1ull << 30;  // one downloaded file
inline constexpr std::string_view kPartialPrefix = ".vorn-partial-";

// Where a file comes from and what it must be: a version's "downloads"
// entries, a library's artifact and classifiers, the asset index.
struct GameDownload {
  std::string url;
  std::string sha1;       // hexadecimal in any case; empty when not given
  std::int64_t size = 0;  // 0 or less when not given
  std::string path;       // suggested storage path; downloads ignore it

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("url", s.url);
    v("sha1", s.sha1);
    v("size", s.size);
    v("path", s.path);
  }
};

// The two clients installation uses, each created once and shared.
struct Clients {
  net::Client& metadata;  // the sign-in client: small JSON documents
  net::Client& download;  // built from downloadClientOptions(): files
};

// Whether an address is https, without user information, on one of the ten
// trusted hosts (exact names; any port).
bool validOfficialURL(std::string_view address);

// 720 seconds per request, at most five redirects, each to a trusted host.
// `routing` is empty in production.
net::ClientOptions downloadClientOptions(net::Routing routing = {});

// The JSON value of a 200 reply of at most 8 MiB (a longer body is cut there
// and fails to decode).
base::Result<base::json::Json> fetchJSONValue(net::Client& metadata, const net::Context& ctx,
                                              std::string_view address);

// fetchJSONValue read into a record or a list of records.
template <class T>
base::Status fetchJSON(net::Client& metadata, const net::Context& ctx, std::string_view address,
                       T& out) {
  auto value = fetchJSONValue(metadata, ctx, address);
  if (!value) return std::unexpected(value.error());
  static const base::json::Json none = base::json::Json::object();
  base::json::Reader reader(none, "value");
  return reader.read(*value, out, "value");
}

// Makes `destination` hold the verified file that `d` describes.
base::Status downloadVerified(net::Client& download, const net::Context& ctx,
                              const fs::path& destination, const GameDownload& d);

// Whether the file's SHA-1 equals `expected` (any letter case).
base::Result<bool> verifySHA1(const fs::path& file, std::string_view expected);

}  // namespace install
