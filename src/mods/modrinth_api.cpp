#include "mods/modrinth_api.hpp"

#include <charconv>
#include <mutex>
#include <thread>

#include "base/text.hpp"
#include "mods/remote.hpp"
#include "net/hosts.hpp"

namespace mods {

namespace {

using Clock = std::chrono::steady_clock;

// When Modrinth will take requests again, as it last told us; shared by every
// caller because the limit is per client address, not per request.
struct RateLimit {
  std::mutex mutex;
  Clock::time_point resumeAt{};
};

RateLimit& rateLimit() {
  static RateLimit limit;
  return limit;
}

std::string_view headerOf(const net::Reply& reply, std::string_view name) {
  for (const auto& [n, v] : reply.headers)
    if (base::text::equalFold(n, name)) return v;
  return {};
}

std::optional<long> secondsIn(std::string_view text) {
  long value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Notes the wait a reply asks for: a 429, or no requests left in this window.
void noteLimit(const net::Reply& reply) {
  bool exhausted = reply.status == 429 || headerOf(reply, "X-Ratelimit-Remaining") == "0";
  if (!exhausted) return;
  // Modrinth's window is a minute; without a reset time assume a whole one.
  long seconds = secondsIn(headerOf(reply, "X-Ratelimit-Reset")).value_or(60);
  std::lock_guard lock(rateLimit().mutex);
  rateLimit().resumeAt = Clock::now() + std::chrono::seconds(seconds);
}

Clock::duration timeLeft() {
  std::lock_guard lock(rateLimit().mutex);
  return rateLimit().resumeAt - Clock::now();
}

std::unexpected<base::Error> slowDown(Clock::duration left) {
  auto seconds = std::max<long>(1, std::chrono::ceil<std::chrono::seconds>(left).count());
  return base::fail("Modrinth asks to slow down; try again in " + std::to_string(seconds) + " s");
}

// Waits out a short pause Modrinth asked for; a long one fails.
base::Status awaitLimit(const net::Context& ctx) {
  Clock::duration left = timeLeft();
  if (left <= Clock::duration::zero()) return {};
  if (left > kShortRateWait) return slowDown(left);
  auto until = Clock::now() + left;
  while (Clock::now() < until) {
    if (auto ended = ctx.ended()) return base::fail(*ended);
    std::this_thread::sleep_for(
        std::min<Clock::duration>(until - Clock::now(), std::chrono::milliseconds(100)));
  }
  return {};
}

base::Result<std::string> ask(net::Client& contentClient, net::Request req, std::uint64_t limit,
                              const net::Context& ctx) {
  if (!allowedAddress(req.url))
    return base::fail("Unsupported download host (only verified mod providers)");
  req.headers.emplace_back("User-Agent", kContentUserAgent);
  req.maxBody = limit;
  // One retry after a 429 whose reset is near; the second 429 is the user's.
  for (int attempt = 0;; ++attempt) {
    if (auto s = awaitLimit(ctx); !s) return std::unexpected(s.error());
    auto reply = contentClient.fetch(ctx, req);
    if (!reply) return std::unexpected(reply.error());
    noteLimit(*reply);
    if (reply->status == 429 && attempt == 0) continue;
    if (reply->status == 429) return slowDown(timeLeft());
    if (reply->status != 200) return base::fail("Download HTTP " + std::to_string(reply->status));
    if (reply->overLimit) return base::fail("Download exceeds safety limit");
    return std::move(reply->body);
  }
}

}  // namespace

std::string modrinthAddress(std::string_view path) {
  return "https://" + std::string(net::hosts::modrinthApi) + std::string(path);
}

base::Result<std::string> modrinthGet(net::Client& contentClient, std::string_view address,
                                      std::uint64_t limit, const net::Context& ctx) {
  net::Request req;
  req.url = std::string(address);
  return ask(contentClient, std::move(req), limit, ctx);
}

base::Result<std::string> modrinthPost(net::Client& contentClient, std::string_view address,
                                       const base::json::Json& body, std::uint64_t limit,
                                       const net::Context& ctx) {
  net::Request req;
  req.method = "POST";
  req.url = std::string(address);
  req.headers = {{"Content-Type", "application/json"}};
  req.body = base::json::writeCompact(body);
  return ask(contentClient, std::move(req), limit, ctx);
}

void resetModrinthRateLimit() {
  std::lock_guard lock(rateLimit().mutex);
  rateLimit().resumeAt = {};
}

}  // namespace mods
