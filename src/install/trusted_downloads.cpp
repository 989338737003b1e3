#include "install/trusted_downloads.hpp"

#include <algorithm>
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
    net::hosts::mojangAssets,      net::hosts::mojangLibraries,
    net::hosts::mojangData,        net::hosts::mojangMeta,
    net::hosts::mojangLauncherOld, net::hosts::fabricMaven,
    net::hosts::fabricMeta,        net::hosts::mojangLauncherMetaOld,
    net::hosts::modrinthCdn,       net::hosts::modrinthApi,
    net::hosts::paperFill,         net::hosts::paperFillData,
    net::hosts::purpurApi,
};

// Paper's service refuses requests that do not say who is asking.
constexpr const char* kUserAgent = "TarveloOstrel/1.8 (https://tarvelo.app)";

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

PartialFile::~PartialFile() {
  out_.reset();
  std::error_code ec;
  if (!path_.empty()) fs::remove(path_, ec);
}

base::Status PartialFile::create() {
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

base::Status PartialFile::renameTo(const fs::path& destination, unsigned mode) {
  if (mode != 0600) {
    std::error_code ec;
    fs::permissions(path_, fs::perms(mode), ec);
    if (ec) return base::fail(base::Error("chmod " + path_.string() + ": " + ec.message(), ec));
  }
  if (auto s = base::replaceFile(path_, destination); !s) return s;
  path_.clear();
  return {};
}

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

namespace {

// The body of a 200 reply of at most 8 MiB.
base::Result<std::string> fetchBody(net::Client& metadata, const net::Context& ctx,
                                    std::string_view address) {
  if (!address.starts_with("https://")) return base::fail("insecure download address");
  net::Request req;
  req.url = std::string(address);
  req.headers = {{"User-Agent", kUserAgent}};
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
  return body;
}

}  // namespace

base::Result<base::json::Json> fetchJSONValue(net::Client& metadata, const net::Context& ctx,
                                              std::string_view address) {
  auto body = fetchBody(metadata, ctx, address);
  if (!body) return std::unexpected(body.error());
  return base::json::parse(*body);
}

base::Result<base::json::Json> fetchVerifiedJSONValue(net::Client& metadata,
                                                      const net::Context& ctx,
                                                      const GameDownload& d) {
  if (!validOfficialURL(d.url)) return base::fail("download host not allowed: " + d.url);
  auto body = fetchBody(metadata, ctx, d.url);
  if (!body) return std::unexpected(body.error());
  if (d.size >= 1 && body->size() != std::uint64_t(d.size))
    return base::fail("download length mismatch for " + d.url);
  if (!d.sha1.empty() && !base::digestMatches(d.sha1, base::sha1Hex(*body)))
    return base::fail("SHA1 mismatch downloading " + d.url);
  auto value = base::json::parse(*body);
  if (!value) return base::fail(base::Error::wrap(d.url + ": ", value.error()));
  return value;
}

base::Status downloadVerified(net::Client& download, const net::Context& ctx,
                              const fs::path& destination, const GameDownload& d) {
  if (!validOfficialURL(d.url)) return base::fail("download host not allowed: " + d.url);
  if (reusable(destination, d)) return {};
  fs::path folder = destination.parent_path();
  if (folder.empty()) folder = ".";
  if (auto made = base::createFolders(folder); !made) return made;

  PartialFile partial(folder);
  auto streamed = streamVerified(download, ctx, d, partial,
                                 [&](std::string_view c) { return partial.write(c); });
  if (!streamed) return streamed;
  if (auto closed = partial.close(); !closed) return closed;
  return partial.renameTo(destination);
}

base::Status streamVerified(net::Client& download, const net::Context& ctx, const GameDownload& d,
                            PartialFile& partial,
                            const std::function<base::Status(std::string_view)>& write) {
  // The temporary is made only once a 200 reply has arrived.
  std::optional<base::Error> createError;
  base::Hasher hasher(base::DigestKind::sha1);
  std::optional<base::Hasher> otherHasher;
  if (!d.other.empty()) otherHasher.emplace(d.otherKind);
  net::Request req;
  req.url = d.url;
  req.headers = {{"User-Agent", kUserAgent}};
  req.maxBody = d.size >= 1 ? std::min(std::uint64_t(d.size), kDownloadLimit) : kDownloadLimit;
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
    if (otherHasher) otherHasher->update(chunk);
    return write(chunk);
  };
  auto reply = download.send(ctx, req, sink);
  if (!reply) return std::unexpected(reply.error());
  if (createError) return std::unexpected(*createError);
  if (reply->status != 200)
    return base::fail("HTTP " + std::to_string(reply->status) + " downloading " + d.url);
  if (d.size >= 1 && (reply->overLimit || reply->bodyBytes != std::uint64_t(d.size)))
    return base::fail("download length mismatch for " + d.url);
  if (!d.sha1.empty() && !base::digestMatches(d.sha1, hasher.hexDigest()))
    return base::fail("SHA1 mismatch downloading " + d.url);
  if (otherHasher && !base::digestMatches(d.other, otherHasher->hexDigest()))
    return base::fail("Checksum mismatch downloading " + d.url);
  return {};
}

base::Result<bool> verifySHA1(const fs::path& file, std::string_view expected) {
  auto digest = base::hashFile(base::DigestKind::sha1, file);
  if (!digest) return std::unexpected(digest.error());
  return base::digestMatches(expected, *digest);
}

}  // namespace install
