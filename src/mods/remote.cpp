/*
 * Every content download goes through one path. remoteRequest refuses addresses that fail
 * allowedRemote and sets the User-Agent and body cap. fetchRemote sends the request with a sink
 * that reads only 200 bodies. remoteOutcome turns the reply into an error for a transport failure,
 * a non-200 status or a body over the cap. getRemote gathers the body in memory, while saveRemote
 * streams it into a new file and hashes it with SHA-512. contentClientOptions applies the same
 * host test to each redirect target, so following redirects cannot leave the list.
 */
#include "mods/remote.hpp"

#include <array>
#include <functional>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/text.hpp"
#include "net/hosts.hpp"

namespace mods {

namespace {

constexpr std::array kContentHosts = {
    net::hosts::github,        net::hosts::gitlab,
    net::hosts::modrinthApi,   net::hosts::modrinthCdn,
    net::hosts::mojangMeta,    net::hosts::githubRaw,
    net::hosts::githubObjects, net::hosts::githubReleaseAssets,
};

}  // namespace

bool allowedAddress(std::string_view address) {
  auto url = net::parseUrl(address);
  return url && allowedRemote(*url);
}

bool allowedRemote(const net::UrlParts& url) {
  if (url.scheme != "https" || url.hasUserInfo || !url.port.empty()) return false;
  // The host is compared without regard to ASCII case but otherwise exactly, so a subdomain of a
  // listed host does not match.
  std::string host = base::text::toLowerAscii(url.host);
  for (std::string_view listed : kContentHosts)
    if (host == listed) return true;
  return false;
}

net::ClientOptions contentClientOptions(net::Routing routing) {
  net::ClientOptions o;
  o.timeout = std::chrono::seconds(90);
  o.redirects = [](const std::string& next, const std::vector<std::string>& via) -> base::Status {
    // A redirect is refused once via already holds five addresses, and any allowed target must
    // also pass allowedAddress.
    if (via.size() >= 5) return base::fail("Too many redirects");
    if (!allowedAddress(next)) return base::fail("Download redirected to an unsupported domain");
    return {};
  };
  o.routing = std::move(routing);
  return o;
}

base::Result<net::Request> remoteRequest(std::string_view address, std::uint64_t limit) {
  if (!allowedAddress(address))
    return base::fail("Unsupported download host (only verified mod providers)");
  net::Request req;
  req.url = std::string(address);
  req.headers = {{"User-Agent", kContentUserAgent}};
  req.maxBody = limit;
  return req;
}

base::Status remoteOutcome(const base::Result<net::Reply>& reply) {
  if (!reply) return std::unexpected(reply.error());
  if (reply->status != 200) return base::fail("Download HTTP " + std::to_string(reply->status));
  // Checked after the status, so a 200 reply whose body went past maxBody still fails.
  if (reply->overLimit) return base::fail("Download exceeds safety limit");
  return {};
}

namespace {

// One guarded GET whose 200 body goes to `write`, piece by piece.
base::Status fetchRemote(net::Client& contentClient, std::string_view address, std::uint64_t limit,
                         const net::Context& ctx,
                         std::function<base::Status(std::string_view)> write) {
  auto req = remoteRequest(address, limit);
  if (!req) return std::unexpected(req.error());
  net::Sink sink;
  // Only a 200 reply's body is worth reading.
  sink.accept = [](long status) { return status == 200; };
  sink.write = std::move(write);
  return remoteOutcome(contentClient.send(ctx, *req, sink));
}

}  // namespace

base::Result<std::string> getRemote(net::Client& contentClient, std::string_view address,
                                    std::uint64_t limit, const net::Context& ctx) {
  std::string body;
  auto fetched = fetchRemote(contentClient, address, limit, ctx,
                             [&body](std::string_view chunk) -> base::Status {
                               body.append(chunk);
                               return {};
                             });
  if (!fetched) return std::unexpected(fetched.error());
  return body;
}

base::Result<std::string> saveRemote(net::Client& contentClient, std::string_view address,
                                     std::uint64_t limit, const std::filesystem::path& file,
                                     const net::Context& ctx) {
  // Exclusive creation makes an existing file an error instead of overwriting it.
  auto out = base::FileWriter::create(file, 0644, base::FileWriter::Mode::exclusive);
  if (!out) return std::unexpected(out.error());
  base::Hasher hasher(base::DigestKind::sha512);
  auto fetched =
      fetchRemote(contentClient, address, limit, ctx, [&](std::string_view chunk) -> base::Status {
        hasher.update(chunk);
        return out->write(chunk);
      });
  if (!fetched) return std::unexpected(fetched.error());
  // A failed close fails the save too, so a digest is returned only for a file that closed without
  // error.
  if (auto closed = out->close(); !closed) return std::unexpected(closed.error());
  // The digest covers exactly the chunks given to write, in the same order, so it describes the
  // bytes written to the file.
  return hasher.hexDigest();
}

}  // namespace mods
