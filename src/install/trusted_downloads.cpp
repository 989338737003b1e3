#include "install/trusted_downloads.hpp"

#include <array>
#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"

namespace install {

namespace {

constexpr std::array kTrustedHosts = {
    net::hosts::mojangAssets, net::hosts::mojangLibraries,       net::hosts::mojangData,
    net::hosts::mojangMeta,   net::hosts::mojangLauncherOld,     net::hosts::fabricMaven,
    net::hosts::fabricMeta,   net::hosts::mojangLauncherMetaOld, net::hosts::modrinthCdn,
    net::hosts::modrinthApi,
};

// The ".vorn-partial-" file a download is written to before it is checked.
// It is removed on every way out unless it was renamed into place.
class PartialFile {
 public:
  explicit PartialFile(fs::path folder) : folder_(std::move(folder)) {}
  ~PartialFile() {
    out_.reset();
    std::error_code ec;
    if (!path_.empty()) fs::remove(path_, ec);
  }
  PartialFile(const PartialFile&) = delete;
  PartialFile& operator=(const PartialFile&) = delete;

  base::Status create() {
    for (;;) {
      std::string number = std::to_string(std::stoull(base::randomHex(8), nullptr, 16));
      fs::path candidate = folder_ / (std::string(kPartialPrefix) + number);
      auto out = base::FileWriter::create(candidate, 0600, base::FileWriter::Mode::exclusive);
      if (out) {
        out_.emplace(std::move(*out));
        path_ = std::move(candidate);
        return {};
      }
      if (out.error().code() != std::errc::file_exists) return std::unexpected(out.error());
    }
  }

  base::Status write(std::string_view bytes) { return out_->write(bytes); }
  base::Status close() { return out_->close(); }

  // Not synced: a cached game file is re-verified by digest on every install,
  // so the atomic rename is what matters, not durability.
  base::Status renameTo(const fs::path& destination) {
    if (auto s = base::replaceFile(path_, destination); !s) return s;
    path_.clear();
    return {};
  }

 private:
  fs::path folder_;
  fs::path path_;
  std::optional<base::FileWriter> out_;
};

bool reusable(const fs::path& destination, const GameDownload& d) {
  std::error_code ec;
  if (!fs::is_regular_file(destination, ec)) return false;
  if (!d.sha1.empty()) {
    auto same = verifySHA1(destination, d.sha1);
    return same && *same;
  }
  auto size = fs::file_size(destination, ec);
  return !ec && size > 0;
}

}  // namespace

bool validOfficialURL(std::string_view address) {
  auto url = net::parseUrl(address);
  if (!url || url->scheme != "https" || url->hasUserInfo) return false;
  std::string host = base::text::toLowerAscii(url->host);
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
    host = host.substr(1, host.size() - 2);
  for (std::string_view trusted : kTrustedHosts)
    if (host == trusted) return true;
  return false;
}

net::ClientOptions downloadClientOptions(net::Routing routing) {
  net::ClientOptions o;
  o.timeout = std::chrono::seconds(720);
  o.redirects = [](const std::string& next, const std::vector<std::string>& via) -> base::Status {
    if (via.size() > 5 || !validOfficialURL(next))
      return base::fail("Minecraft download redirected to an untrusted site");
    return {};
  };
  o.routing = std::move(routing);
  return o;
}

base::Result<base::json::Json> fetchJSONValue(net::Client& metadata, const net::Context& ctx,
                                              std::string_view address) {
  if (!address.starts_with("https://")) return base::fail("insecure download address");
  net::Request req;
  req.url = std::string(address);
  req.maxBody = kMetadataLimit;
  std::string body;
  net::Sink sink;
  sink.accept = [](long status) { return status == 200; };
  sink.write = [&body](std::string_view chunk) -> base::Status {
    body.append(chunk);
    return {};
  };
  auto reply = metadata.send(ctx, req, sink);
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200)
    return base::fail("download metadata returned HTTP " + std::to_string(reply->status) +
                      " from " + req.url);
  return base::json::parse(body);
}

base::Status downloadVerified(net::Client& download, const net::Context& ctx,
                              const fs::path& destination, const GameDownload& d) {
  if (!validOfficialURL(d.url)) return base::fail("download host not allowed: " + d.url);
  if (reusable(destination, d)) return {};
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  if (auto made = base::createFolders(folder); !made) return made;

  // The temporary is made only once a 200 reply has arrived.
  PartialFile partial(folder);
  std::optional<base::Error> createError;
  base::Hasher hasher(base::DigestKind::sha1);
  std::uint64_t written = 0;
  net::Request req;
  req.url = d.url;
  req.maxBody = kDownloadLimit;
  net::Sink sink;
  sink.accept = [&](long status) {
    if (status != 200) return false;
    if (auto made = partial.create(); !made) {
      createError = made.error();
      return false;
    }
    return true;
  };
  sink.write = [&](std::string_view chunk) -> base::Status {
    hasher.update(chunk);
    written += chunk.size();
    return partial.write(chunk);
  };
  auto reply = download.send(ctx, req, sink);
  if (!reply) return std::unexpected(reply.error());
  if (createError) return std::unexpected(*createError);
  if (reply->status != 200)
    return base::fail("HTTP " + std::to_string(reply->status) + " downloading " + d.url);
  if (auto closed = partial.close(); !closed) return closed;

  if (d.size >= 1 && written != std::uint64_t(d.size))
    return base::fail("download length mismatch for " + d.url);
  if (!d.sha1.empty() && !base::digestMatches(d.sha1, hasher.hexDigest()))
    return base::fail("SHA1 mismatch downloading " + d.url);
  return partial.renameTo(destination);
}

base::Result<bool> verifySHA1(const fs::path& file, std::string_view expected) {
  auto digest = base::hashFile(base::DigestKind::sha1, file);
  if (!digest) return std::unexpected(digest.error());
  return base::digestMatches(expected, *digest);
}

}  // namespace install
