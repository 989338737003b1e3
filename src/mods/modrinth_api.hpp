#pragma once
// Requests to Modrinth's API: guarded like every content fetch, sent with our
// User-Agent, and polite about Modrinth's rate limit. A 429 reply, or a reply
// saying no requests remain, makes us wait for the reset when it is near and
// otherwise tells the user when to try again.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/client.hpp"

namespace mods {

// Waits up to this long for Modrinth's limit to reset; longer asks the user.
inline constexpr std::chrono::seconds kShortRateWait{10};

// "https://api.modrinth.com" + path (path starts with "/v2/").
std::string modrinthAddress(std::string_view path);

// The body of a 200 reply to GET `address`, at most `limit` bytes.
base::Result<std::string> modrinthGet(net::Client& contentClient, std::string_view address,
                                      std::uint64_t limit, const net::Context& ctx = {});

// The body of a 200 reply to a POST of `body` (JSON) to `address`.
base::Result<std::string> modrinthPost(net::Client& contentClient, std::string_view address,
                                       const base::json::Json& body, std::uint64_t limit,
                                       const net::Context& ctx = {});

// Forgets any wait Modrinth asked for (tests start from a clean slate).
void resetModrinthRateLimit();

}  // namespace mods
