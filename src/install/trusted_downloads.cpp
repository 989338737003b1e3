/*
 * Checks addresses against a fixed host list, fetches small metadata bodies into memory, and
 * streams game files into a temporary beside their destination while hashing them. Each verified
 * transfer shares one VerifiedStream among its callbacks: accept creates the PartialFile on a 200
 * reply, write feeds the hashers and the caller's writer, and done checks status, length and
 * digest before calling then, which for batch files closes and renames the temporary.
 * downloadAllVerified tests existing files on a few threads first and makes transfers only for the
 * rest.
 */
#include "install/trusted_downloads.hpp"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>
#include <thread>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"

namespace install {

namespace {

// Hosts are compared by exact lower-case name, so a subdomain of a listed host is not accepted.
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

// With a SHA-1 given, the file is reused only when its digest matches, and a read error counts as
// a mismatch; without one, any non-empty regular file is reused whatever size the record gives.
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
  // The writer is closed first; an empty path means the file was renamed into place or never
  // created.
  out_.reset();
  std::error_code ec;
  if (!path_.empty()) fs::remove(path_, ec);
}

base::Status PartialFile::create() {
  // Retries with a fresh random name until exclusive creation succeeds; only a name clash loops,
  // and any other creation error is returned.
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
  // The file already has 0600 from creation, so permissions change only for another mode, and
  // before the rename.
  if (mode != 0600) {
    std::error_code ec;
    fs::permissions(path_, fs::perms(mode), ec);
    if (ec) return base::fail(base::Error("chmod " + path_.string() + ": " + ec.message(), ec));
  }
  if (auto s = base::replaceFile(path_, destination); !s) return s;
  // Clearing the path keeps the destructor from deleting the renamed file.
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
    // Each redirect target must pass the same host check, and a chain already longer than five
    // hops is refused.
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
  // Refusing other statuses keeps their bodies out of `body`; the status is then reported with the
  // address.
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
  // Length and digest are each checked only when the record gives them, and both before parsing,
  // so a damaged document is never decoded.
  if (d.size >= 1 && body->size() != std::uint64_t(d.size))
    return base::fail("download length mismatch for " + d.url);
  if (!d.sha1.empty() && !base::digestMatches(d.sha1, base::sha1Hex(*body)))
    return base::fail("SHA1 mismatch downloading " + d.url);
  auto value = base::json::parse(*body);
  if (!value) return base::fail(base::Error::wrap(d.url + ": ", value.error()));
  return value;
}

namespace {

// One verified download as the engine's callbacks see it.
struct VerifiedStream {
  GameDownload d;
  PartialFile* partial = nullptr;
  std::function<base::Status(std::string_view)> write;
  std::function<base::Status()> then;
  base::Hasher hasher{base::DigestKind::sha1};
  std::optional<base::Hasher> otherHasher;
  // Set when the temporary could not be created; accept then refuses the reply and done reports
  // this error.
  std::optional<base::Error> createError;
};

// Order matters: a transport error first, then a failed temporary, whose refused body would
// otherwise look like a length mismatch, then the status, then the length when one is given;
// overLimit means the body was cut at maxBody.
base::Status checkVerified(const VerifiedStream& s, const base::Result<net::Reply>& reply) {
  if (!reply) return std::unexpected(reply.error());
  if (s.createError) return std::unexpected(*s.createError);
  if (reply->status != 200)
    return base::fail("HTTP " + std::to_string(reply->status) + " downloading " + s.d.url);
  if (s.d.size >= 1 && (reply->overLimit || reply->bodyBytes != std::uint64_t(s.d.size)))
    return base::fail("download length mismatch for " + s.d.url);
  return {};
}

base::Status checkDigest(VerifiedStream& s) {
  if (!s.d.sha1.empty() && !base::digestMatches(s.d.sha1, s.hasher.hexDigest()))
    return base::fail("SHA1 mismatch downloading " + s.d.url);
  if (s.otherHasher && !base::digestMatches(s.d.other, s.otherHasher->hexDigest()))
    return base::fail("Checksum mismatch downloading " + s.d.url);
  return {};
}

base::Error wrapped(const FileDownload& f, base::Error e) {
  return f.wrap.empty() ? std::move(e) : base::Error::wrap(f.wrap, e);
}

// The transfer of a file that is missing or damaged, or its first error.
base::Result<net::Transfer> fileTransfer(const FileDownload& f) {
  fs::path folder = f.destination.parent_path();
  if (folder.empty()) folder = ".";
  if (auto made = base::createFolders(folder); !made)
    return std::unexpected(wrapped(f, made.error()));
  // Shared by both lambdas, so the temporary lives as long as the transfer, and its destructor
  // removes it if the rename never happened.
  auto partial = std::make_shared<PartialFile>(folder);
  net::Transfer t = verifiedTransfer(
      f.d, *partial, [partial](std::string_view c) { return partial->write(c); },
      [partial, destination = f.destination]() -> base::Status {
        if (auto closed = partial->close(); !closed) return closed;
        return partial->renameTo(destination);
      });
  if (f.wrap.empty()) return t;
  // Captures f by reference, so the FileDownload must outlive the transfer; in downloadAllVerified
  // it is an element of the caller's list.
  t.done = [&f, inner = std::move(t.done)](base::Result<net::Reply> reply,
                                           std::optional<net::Request>& again) -> base::Status {
    if (auto got = inner(std::move(reply), again); !got)
      return std::unexpected(wrapped(f, got.error()));
    return {};
  };
  return t;
}

}  // namespace

std::vector<char> checkAll(std::size_t count, const std::function<bool(std::size_t)>& test) {
  std::vector<char> passed(count, 0);
  std::atomic<std::size_t> next{0};
  auto check = [&] {
    // Each thread claims the next index from the counter until all are taken; chars rather than
    // vector<bool> bits let threads write different elements at once.
    for (std::size_t i; (i = next.fetch_add(1)) < count;) passed[i] = test(i);
  };
  // hardware_concurrency may report 0, giving one thread; with eight cores and two items, threads
  // is 4 but only one helper starts, so two threads work, the calling thread being one.
  std::size_t threads = std::clamp<std::size_t>(std::thread::hardware_concurrency(), 1, 4);
  std::vector<std::jthread> helpers;
  for (std::size_t k = 1; k < threads && k < count; ++k) helpers.emplace_back(check);
  check();
  return passed;
}

net::Transfer verifiedTransfer(const GameDownload& d, PartialFile& partial,
                               std::function<base::Status(std::string_view)> write,
                               std::function<base::Status()> then) {
  auto s = std::make_shared<VerifiedStream>();
  s->d = d;
  s->partial = &partial;
  s->write = std::move(write);
  s->then = std::move(then);
  if (!d.other.empty()) s->otherHasher.emplace(d.otherKind);
  net::Transfer t;
  t.request.url = d.url;
  t.request.headers = {{"User-Agent", kUserAgent}};
  // For example, size 5000 caps the body at 5000 bytes; an unknown size caps it at 1 GiB, and a
  // stated size above 1 GiB is capped there too, so its length check then fails.
  t.request.maxBody =
      d.size >= 1 ? std::min(std::uint64_t(d.size), kDownloadLimit) : kDownloadLimit;
  // The temporary is made only once a 200 reply has arrived.
  t.sink.accept = [s](long status) {
    if (status != 200) return false;
    if (auto made = s->partial->create(); !made) {
      s->createError = made.error();
      return false;
    }
    return true;
  };
  t.sink.write = [s](std::string_view chunk) -> base::Status {
    // Every chunk is hashed before the caller's writer sees it, so the digests cover exactly the
    // delivered body.
    s->hasher.update(chunk);
    if (s->otherHasher) s->otherHasher->update(chunk);
    return s->write(chunk);
  };
  t.done = [s](base::Result<net::Reply> reply, std::optional<net::Request>&) -> base::Status {
    if (auto ok = checkVerified(*s, reply); !ok) return ok;
    if (auto ok = checkDigest(*s); !ok) return ok;
    // then runs only after every check passes, so a file is renamed into place only once verified.
    return s->then ? s->then() : base::Status{};
  };
  return t;
}

base::Status downloadAllVerified(net::Client& download, const net::Context& ctx,
                                 const std::vector<FileDownload>& files) {
  // All reuse tests finish before the batch is built, so present stays fixed for the run.
  const std::vector<char> present = checkAll(
      files.size(), [&](std::size_t i) { return reusable(files[i].destination, files[i].d); });
  net::Batch batch;
  batch.items = files.size();
  for (std::size_t i = 0; i < files.size(); ++i)
    if (!present[i] && files[i].d.size > 0) batch.bytes += std::uint64_t(files[i].d.size);
  batch.make = [&](std::size_t i) -> base::Result<std::optional<net::Transfer>> {
    const FileDownload& f = files[i];
    // The host check runs before the reuse test, so even a file already on disk fails when its
    // record points at an untrusted host.
    if (!validOfficialURL(f.d.url))
      return std::unexpected(wrapped(f, base::Error("download host not allowed: " + f.d.url)));
    if (present[i]) return std::nullopt;
    auto t = fileTransfer(f);
    if (!t) return std::unexpected(t.error());
    return std::move(*t);
  };
  return net::runBatch(download, ctx, batch);
}

base::Status downloadVerified(net::Client& download, const net::Context& ctx,
                              const fs::path& destination, const GameDownload& d) {
  return downloadAllVerified(download, ctx, {FileDownload{.destination = destination, .d = d}});
}

base::Status streamVerified(net::Client& download, const net::Context& ctx, const GameDownload& d,
                            PartialFile& partial,
                            const std::function<base::Status(std::string_view)>& write) {
  net::Batch batch;
  batch.items = 1;
  batch.make = [&](std::size_t) -> base::Result<std::optional<net::Transfer>> {
    return verifiedTransfer(d, partial, write, {});
  };
  return net::runBatch(download, ctx, batch);
}

base::Result<bool> verifySHA1(const fs::path& file, std::string_view expected) {
  // A read failure is returned as an error, not as false.
  auto digest = base::hashFile(base::DigestKind::sha1, file);
  if (!digest) return std::unexpected(digest.error());
  return base::digestMatches(expected, *digest);
}

}  // namespace install
