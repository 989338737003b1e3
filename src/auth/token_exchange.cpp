/*
 * Turns a Microsoft access token into a Minecraft Java session through four network calls in a
 * fixed order: an Xbox Live user token from the Microsoft token, an XSTS token for Minecraft
 * Services built from that user token, a Minecraft login that pairs the XSTS token with its user
 * hash, and a profile read for name and id. Every POST goes through postJSON, which caps the reply
 * at kAuthReplyLimit and turns a non-2xx reply into a short error. sendJSON then decodes the body
 * into the reply type. The first failing step ends the chain with an error prefixed by that step's
 * name.
 */
#include "auth/token_exchange.hpp"

#include <vector>

#include "auth/replies.hpp"
#include "base/text.hpp"
#include "net/hosts.hpp"

namespace auth {

namespace {

using base::json::Json;
using base::json::Omit;

const std::string kXboxUserAuthURL =
    "https://" + std::string(net::hosts::xboxUserAuth) + "/user/authenticate";
const std::string kXstsURL = "https://" + std::string(net::hosts::xboxXsts) + "/xsts/authorize";
const std::string kMinecraftLoginURL =
    "https://" + std::string(net::hosts::minecraftServices) + "/authentication/login_with_xbox";
const std::string kMinecraftProfileURL =
    "https://" + std::string(net::hosts::minecraftServices) + "/minecraft/profile";

// Values Xbox Live defines for a Minecraft sign-in.
constexpr const char* kXboxSiteName = "user.auth.xboxlive.com";
constexpr const char* kXboxRelyingParty = "http://auth.xboxlive.com";
constexpr const char* kMinecraftRelyingParty = "rp://api.minecraftservices.com/";

// 256 << 10 is 262144 bytes (256 KiB), a quarter of kAuthReplyLimit.
constexpr std::uint64_t kProfileReplyLimit = 256 << 10;

base::Result<ProfileReply> readProfile(net::Client& client, const net::Context& ctx,
                                       const std::string& minecraftToken) {
  net::Request req;
  req.url = kMinecraftProfileURL;
  req.headers = {{"Authorization", "Bearer " + minecraftToken}};
  req.maxBody = kProfileReplyLimit;
  auto reply = client.fetch(ctx, req);
  if (!reply) return std::unexpected(reply.error());
  // Only exactly 200 counts as success here, so any other 2xx is also refused.
  if (reply->status != 200)
    return base::fail("Minecraft Java profile unavailable (HTTP " + std::to_string(reply->status) +
                      "). Check Java Edition ownership and account permissions");
  auto profile = base::json::decode<ProfileReply>(reply->body, "profile");
  if (!profile) return std::unexpected(profile.error());
  // Both fields become the session's uuid and name, so a profile lacking either is refused.
  if (profile->id.empty() || profile->name.empty())
    return base::fail("Minecraft profile missing identity");
  return profile;
}

}  // namespace

std::string sanitizeAuthError(std::string_view body) {
  // The body is lower-cased first, so the match ignores case. Any other body is cut by bytes, not
  // characters: a 400-byte body shows its first 150, and a shorter one is shown whole.
  if (base::text::toLowerAscii(body).find("invalid app registration") != std::string::npos)
    return "Invalid app registration: the Microsoft application needs approval for Minecraft "
           "Services";
  return std::string(body.substr(0, 150));
}

base::Result<std::string> postJSON(net::Client& client, const net::Context& ctx,
                                   const std::string& url, const Json& request) {
  net::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/json"}};
  req.body = base::json::writeCompact(request);
  req.maxBody = kAuthReplyLimit;
  auto reply = client.fetch(ctx, req);
  if (!reply) return std::unexpected(reply.error());
  // Redirects and client or server errors all become one error that carries the service's own
  // text.
  if (reply->status < 200 || reply->status > 299)
    return base::fail("authentication service returned HTTP " + std::to_string(reply->status) +
                      ": " + sanitizeAuthError(reply->body));
  return std::move(reply->body);
}

base::Result<McExchange> exchangeMinecraft(net::Client& client, const net::Context& ctx,
                                           std::string_view microsoftToken) {
  // The Microsoft token is sent as the RPS ticket with "d=" in front of it.
  Json userRequest = {
      {"Properties",
       {{"AuthMethod", "RPS"},
        {"SiteName", kXboxSiteName},
        {"RpsTicket", "d=" + std::string(microsoftToken)}}},
      {"RelyingParty", kXboxRelyingParty},
      {"TokenType", "JWT"},
  };
  XboxReply user;
  if (auto s = sendJSON(client, ctx, kXboxUserAuthURL, userRequest, user); !s)
    return std::unexpected(base::Error::wrap("Xbox login: ", s.error()));

  // The user token from the first step is the only entry of UserTokens, and Minecraft Services is
  // the relying party.
  Json xstsRequest = {
      {"Properties", {{"SandboxId", "RETAIL"}, {"UserTokens", Json::array({user.token})}}},
      {"RelyingParty", kMinecraftRelyingParty},
      {"TokenType", "JWT"},
  };
  XboxReply xsts;
  if (auto s = sendJSON(client, ctx, kXstsURL, xstsRequest, xsts); !s)
    return std::unexpected(base::Error::wrap("Xbox XSTS: ", s.error()));
  // The XSTS reply's hash is the one Minecraft Services checks against its token.
  if (xsts.displayClaims.xui.empty()) return base::fail("Xbox response missing user hash");
  // Only the first xui entry's hash is used.
  const std::string& userHash = xsts.displayClaims.xui.front().uhs;

  // The result has the form "XBL3.0 x=<user hash>;<XSTS token>".
  Json loginRequest = {{"identityToken", "XBL3.0 x=" + userHash + ";" + xsts.token}};
  LoginReply login;
  if (auto s = sendJSON(client, ctx, kMinecraftLoginURL, loginRequest, login); !s)
    return std::unexpected(base::Error::wrap("Minecraft Services: ", s.error()));
  // A reply that decodes but has an empty token is still refused.
  if (login.accessToken.empty()) return base::fail("Minecraft Services did not issue a token");

  auto profile = readProfile(client, ctx, login.accessToken);
  if (!profile) return std::unexpected(profile.error());

  // An expiresIn of zero or less counts as 3600 s. The session ends 60 s early, so 86400 gives now
  // + 86340 s and the default gives now + 3540 s.
  std::chrono::seconds lifetime(login.expiresIn > 0 ? login.expiresIn : 3600);
  return McExchange{
      .name = profile->name,
      .uuid = profile->id,
      .token = login.accessToken,
      .expires = std::chrono::system_clock::now() + lifetime - std::chrono::seconds(60),
  };
}

}  // namespace auth
