#pragma once
// Every file of a game installation comes through here: addresses checked
// against the trusted host list, metadata fetched into records, and files
// streamed to a temporary beside their destination while they are hashed, then
// checked for length and digest and renamed into place. A file already present
// with the right digest is reused without any request.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "net/client.hpp"
#include "net/context.hpp"
#include "net/download_engine.hpp"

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
  // A digest of another kind, for publishers that give no SHA-1 (server
  // software); set by callers, never read from metadata.
  base::DigestKind otherKind = base::DigestKind::sha256;
  std::string other;  // hexadecimal in any case; empty when not given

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

// The ".vorn-partial-" file a download is written to before it is checked.
// It is removed on every way out unless it was renamed into place.
class PartialFile {
 public:
  explicit PartialFile(fs::path folder) : folder_(std::move(folder)) {}
  ~PartialFile();
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  // Creates a new, exclusively named file (permission 0600) in the folder.
  base::Status create();
  base::Status write(std::string_view bytes) { return out_->write(bytes); }
  base::Status close() { return out_->close(); }

  // Not synced: a cached game file is re-verified by digest on every install,
  // so the atomic rename is what matters, not durability. `mode` is the
  // permission the file has under its final name.
  base::Status renameTo(const fs::path& destination, unsigned mode = 0600);

 private:
  fs::path folder_;
  fs::path path_;
  std::optional<base::FileWriter> out_;
};

// Whether an address is https, without user information, on one of the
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

// A metadata document that `d` describes, checked against its length and
// digest before it is decoded.
base::Result<base::json::Json> fetchVerifiedJSONValue(net::Client& metadata,
                                                      const net::Context& ctx,
                                                      const GameDownload& d);

// Makes `destination` hold the verified file that `d` describes.
base::Status downloadVerified(net::Client& download, const net::Context& ctx,
                              const fs::path& destination, const GameDownload& d);

// One file of a batch: where it goes and what it must be. `wrap` starts the
// text of the file's errors.
struct FileDownload {
  fs::path destination;
  GameDownload d;
  std::string wrap;
};

// Makes every destination hold its verified file, all through one download
// engine run. Files already present with the right digest are checked on
// several threads first and cost no request. The error is the one of the
// earliest failing file in list order; the files after it are stopped.
base::Status downloadAllVerified(net::Client& download, const net::Context& ctx,
                                 const std::vector<FileDownload>& files);

// Which of `count` items pass `test`, run on a few threads: digest checks of
// files already on disk, which bind the CPU and not the network.
std::vector<char> checkAll(std::size_t count, const std::function<bool(std::size_t)>& test);

// The transfer that streams the bytes `d` describes through `write`: the
// body of a 200 reply, with `partial` created once that reply arrives, then
// checked for length and digest, then handed to `then` (which may close and
// rename the partial file). The caller keeps `partial` alive as long as the
// transfer, typically by capturing its owner in `write`.
net::Transfer verifiedTransfer(const GameDownload& d, PartialFile& partial,
                               std::function<base::Status(std::string_view)> write,
                               std::function<base::Status()> then);

// Streams the bytes that `d` describes through `write`: the body of a 200
// reply, with `partial` created once that reply arrives, then checked for
// length and digest. The caller closes and renames the partial file.
base::Status streamVerified(net::Client& download, const net::Context& ctx, const GameDownload& d,
                            PartialFile& partial,
                            const std::function<base::Status(std::string_view)>& write);

// Whether the file's SHA-1 equals `expected` (any letter case).
base::Result<bool> verifySHA1(const fs::path& file, std::string_view expected);

}  // namespace install
