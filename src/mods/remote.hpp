#pragma once
// The guarded fetch for everything users pull into profiles: HTTPS only, to a
// short fixed list of content hosts, redirects kept on that list, every reply
// capped at a size the caller picks, status 200 only.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "net/client.hpp"
#include "net/url.hpp"

namespace mods {

inline constexpr std::uint64_t kMiB = 1 << 20;

// Sent with every request for content, Modrinth's API included.
inline constexpr const char* kContentUserAgent = "TarveloOstrel/1.0 (launcher)";

// Whether an address may be fetched: https, no user information, no port,
// and a host exactly on the content host list.
bool allowedRemote(const net::UrlParts& url);
// The same test for an address as text; one that does not parse is refused.
bool allowedAddress(std::string_view address);

// The settings of the content client: 90 seconds per request, at most four
// redirects, each to a content host. `routing` is empty in production.
net::ClientOptions contentClientOptions(net::Routing routing = {});

// The guarded request for `address`: refused unless the address may be
// fetched; sent with the launcher's User-Agent and capped at `limit` bytes.
base::Result<net::Request> remoteRequest(std::string_view address, std::uint64_t limit);

// What a guarded request that ended with `reply` amounts to: its error, a
// status other than 200, or a body over the cap.
base::Status remoteOutcome(const base::Result<net::Reply>& reply);

// The body of a 200 reply of at most `limit` bytes. `contentClient` is the one
// client built from contentClientOptions().
base::Result<std::string> getRemote(net::Client& contentClient, std::string_view address,
                                    std::uint64_t limit, const net::Context& ctx = {});

// The same fetch streamed into `file` (created exclusively, permission 0644)
// instead of memory; returns the SHA-512 of what was written. On failure the
// file may hold part of the body: the caller removes it.
base::Result<std::string> saveRemote(net::Client& contentClient, std::string_view address,
                                     std::uint64_t limit, const std::filesystem::path& file,
                                     const net::Context& ctx = {});

}  // namespace mods
