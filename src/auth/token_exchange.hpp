#pragma once
// From a Microsoft access token to a Minecraft Java session: Xbox Live user
// token, XSTS token for Minecraft Services, Minecraft login, Java profile.
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/client.hpp"

namespace auth {

inline constexpr std::uint64_t kAuthReplyLimit = 1 << 20;

// What the exchange yields; the sign-in keeps it as the session.
struct McExchange {
  std::string name;
  std::string uuid;  // the profile id exactly as the service gave it
  std::string token;
  std::chrono::system_clock::time_point expires;
};

// Display text for a service's error body: the fixed sentence for an
// unapproved app registration, else at most the first 150 bytes.
std::string sanitizeAuthError(std::string_view body);

// POSTs `request` as JSON; the body of a 2xx reply, else the service's error.
base::Result<std::string> postJSON(net::Client& client, const net::Context& ctx,
                                   const std::string& url, const base::json::Json& request);

// POSTs `request` as JSON and reads a 2xx reply into `reply`.
template <class T>
base::Status sendJSON(net::Client& client, const net::Context& ctx, const std::string& url,
                      const base::json::Json& request, T& reply) {
  auto body = postJSON(client, ctx, url, request);
  if (!body) return std::unexpected(body.error());
  auto decoded = base::json::decode<T>(*body, "reply");
  if (!decoded) return std::unexpected(decoded.error());
  reply = std::move(*decoded);
  return {};
}

base::Result<McExchange> exchangeMinecraft(net::Client& client, const net::Context& ctx,
                                           std::string_view microsoftToken);

}  // namespace auth
