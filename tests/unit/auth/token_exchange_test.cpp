/*
 * Tests the error sanitizer and the four-step sign-in exchange against fake auth services: Xbox
 * user authentication, then XSTS authorization, then a Minecraft Services login, then a profile
 * fetch. Each test builds a fresh `Exchange`, which pairs the fakes with a client routed to them.
 * Tests may change one fake reply before calling `run`. They then check the result, the recorded
 * requests, or the error text and how many requests went out.
 */
#include "auth/token_exchange.hpp"

#include <gtest/gtest.h>

#include "auth/auth_client.hpp"
#include "base/json.hpp"
#include "support/fake_auth_services.hpp"

namespace {

using namespace std::chrono_literals;
using base::json::Json;
using testing_support::FakeAuthServices;
using testing_support::FakeReply;
using Clock = std::chrono::system_clock;

// The body is parsed as JSON so that comparisons ignore key order and spacing. If parsing fails,
// the test fails showing the raw body, and a default `Json` is returned so the caller's comparison
// fails instead of dereferencing an empty result.
Json bodyOf(const testing_support::FakeRequest& r) {
  auto j = base::json::parse(r.body);
  EXPECT_TRUE(j) << r.body;
  return j ? *j : Json();
}

// Any body that contains "invalid app registration", in any letter case, becomes one fixed
// message. Short bodies pass through unchanged, and longer ones are cut to their first 150 bytes.
TEST(SanitizeAuthError, ShortensBodiesAndNamesUnapprovedRegistrations) {
  const std::string fixed =
      "Invalid app registration: the Microsoft application needs approval for Minecraft Services";
  std::string long400(400, 'x');
  // Cycling letters make a cut at the wrong offset visible, which a run of one letter would hide.
  for (std::size_t i = 0; i < long400.size(); ++i) long400[i] = char('a' + i % 26);
  struct Case {
    std::string body, want;
  } cases[] = {
      {R"({"errorMessage":"Invalid app registration, see https://aka.ms/AppRegInfo"})", fixed},
      {"INVALID APP REGISTRATION", fixed},
      {"Invalid App Registration for this client", fixed},
      {"twenty bytes of text", "twenty bytes of text"},
      {long400, long400.substr(0, 150)},
      {"", ""},
      // Cut by bytes, not characters: the euro sign is three bytes.
      {std::string(149, 'a') + "\u20ac", std::string(149, 'a') + "\xe2"},
  };
  for (const auto& c : cases) EXPECT_EQ(auth::sanitizeAuthError(c.body), c.want) << c.body;
}

// `services` is declared before `client` so it is constructed first, because the client's options
// come from `services.routing()`. `run` passes default options, with no stop token, and the
// Microsoft token "ms-token".
struct Exchange {
  FakeAuthServices services;
  net::Client client{auth::authClientOptions(services.routing())};
  base::Result<auth::McExchange> run() { return auth::exchangeMinecraft(client, {}, "ms-token"); }
};

TEST(ExchangeMinecraft, WalksTheFourStepsWithTheXstsUserHash) {
  Exchange x;
  // The expiry is computed from the clock during the exchange, so `before` and `after` bracket the
  // window it must fall in.
  auto before = Clock::now();
  auto got = x.run();
  auto after = Clock::now();
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(got->name, "Steve");
  EXPECT_EQ(got->uuid, "069a79f444e94726a5befca90e38aaf5");
  EXPECT_EQ(got->token, testing_support::kMinecraftToken);
  // One day of lifetime ends one minute early.
  EXPECT_GE(got->expires, before + 86400s - 60s);
  EXPECT_LE(got->expires, after + 86400s - 60s);

  auto reqs = x.services.requests();
  // Exactly four requests are expected, in step order.
  ASSERT_EQ(reqs.size(), 4u);
  EXPECT_EQ(reqs[0].host, "user.auth.xboxlive.com");
  EXPECT_EQ(reqs[0].path, "/user/authenticate");
  EXPECT_EQ(reqs[0].header("Content-Type"), "application/json");
  // Only this body is compared byte for byte, so key order and the "d=" prefix before the
  // Microsoft token are fixed.
  EXPECT_EQ(reqs[0].body,
            R"({"Properties":{"AuthMethod":"RPS","SiteName":"user.auth.xboxlive.com",)"
            R"("RpsTicket":"d=ms-token"},"RelyingParty":"http://auth.xboxlive.com","TokenType":"JWT"})");
  EXPECT_EQ(reqs[1].host, "xsts.auth.xboxlive.com");
  EXPECT_EQ(reqs[1].path, "/xsts/authorize");
  EXPECT_EQ(reqs[1].header("Content-Type"), "application/json");
  EXPECT_EQ(bodyOf(reqs[1]),
            Json::parse(R"({"Properties":{"SandboxId":"RETAIL","UserTokens":[")" +
                        testing_support::kUserToken +
                        R"("]},"RelyingParty":"rp://api.minecraftservices.com/","TokenType":"JWT"})"));
  EXPECT_EQ(reqs[2].host, "api.minecraftservices.com");
  EXPECT_EQ(reqs[2].path, "/authentication/login_with_xbox");
  // The two Xbox replies carry different hashes; the XSTS one counts.
  EXPECT_EQ(bodyOf(reqs[2]), Json::parse(R"({"identityToken":"XBL3.0 x=xstshash-2;)" +
                                         testing_support::kXstsToken + R"("})"));
  EXPECT_EQ(reqs[3].method, "GET");
  EXPECT_EQ(reqs[3].path, "/minecraft/profile");
  EXPECT_EQ(reqs[3].header("Authorization"), "Bearer " + testing_support::kMinecraftToken);
  // None of the four requests may carry a Cookie header.
  for (const auto& r : reqs) EXPECT_EQ(r.header("Cookie"), "");
}

// The lifetime is `expires_in`, or 3600 when it is absent or 0, minus 60 seconds. With 30 the
// result is 30 - 60 = -30 seconds: the token is already expired, and nothing clamps it.
TEST(ExchangeMinecraft, LifetimeDefaultsToAnHour) {
  struct Case {
    std::string login;
    std::chrono::seconds want;
  } cases[] = {
      {R"({"access_token":"mc"})", 3540s},
      {R"({"access_token":"mc","expires_in":0})", 3540s},
      {R"({"access_token":"mc","expires_in":30})", -30s},
  };
  for (const auto& c : cases) {
    Exchange x;
    x.services.login = FakeReply::json(c.login);
    auto before = Clock::now();
    auto got = x.run();
    auto after = Clock::now();
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_GE(got->expires, before + c.want) << c.login;
    EXPECT_LE(got->expires, after + c.want) << c.login;
  }
}

// Each case changes one fake reply. `requests` counts the calls made, which shows the exchange
// stops at the failing step. HTTP failures read "<step>: authentication service returned HTTP
// <code>: <sanitized body>". The profile 404 gets its own message without the body. The non-JSON
// case has an empty `want`, so only its "Xbox login: " prefix is checked.
TEST(ExchangeMinecraft, ReportsEachFailingStep) {
  const std::string fixed =
      "Invalid app registration: the Microsoft application needs approval for Minecraft Services";
  std::string long400;
  for (int i = 0; i < 400; ++i) long400 += char('A' + i % 26);
  struct Case {
    std::string name;
    std::function<void(FakeAuthServices&)> edit;
    std::string want;
    std::size_t requests;
  } cases[] = {
      {"user auth refused", [](auto& s) { s.userAuth = FakeReply::text("Invalid App Registration", 400); },
       "Xbox login: authentication service returned HTTP 400: " + fixed, 1},
      {"user auth not json", [](auto& s) { s.userAuth = FakeReply::text("<html>", 200); },
       "", 1},
      {"xsts refused long", [&](auto& s) { s.xsts = FakeReply::text(long400, 401); },
       "Xbox XSTS: authentication service returned HTTP 401: " + long400.substr(0, 150), 2},
      {"xsts refused capitals",
       [](auto& s) { s.xsts = FakeReply::json(R"({"Message":"INVALID APP REGISTRATION"})", 403); },
       "Xbox XSTS: authentication service returned HTTP 403: " + fixed, 2},
      {"xsts without hash",
       [](auto& s) { s.xsts = FakeReply::json(R"({"Token":"t","DisplayClaims":{"xui":[]}})"); },
       "Xbox response missing user hash", 2},
      {"login refused",
       [](auto& s) { s.login = FakeReply::text("twenty bytes of text", 500); },
       "Minecraft Services: authentication service returned HTTP 500: twenty bytes of text", 3},
      {"login without token", [](auto& s) { s.login = FakeReply::json(R"({"expires_in":86400})"); },
       "Minecraft Services did not issue a token", 3},
      {"no game",
       [](auto& s) {
         s.profile = FakeReply::json(R"({"path":"/minecraft/profile","error":"NOT_FOUND"})", 404);
       },
       "Minecraft Java profile unavailable (HTTP 404). Check Java Edition ownership and account "
       "permissions",
       4},
      {"nameless profile", [](auto& s) { s.profile = FakeReply::json(R"({"id":"abc","name":""})"); },
       "Minecraft profile missing identity", 4},
  };
  for (const auto& c : cases) {
    Exchange x;
    c.edit(x.services);
    auto got = x.run();
    ASSERT_FALSE(got) << c.name;
    if (!c.want.empty()) EXPECT_EQ(got.error().text(), c.want) << c.name;
    else EXPECT_TRUE(got.error().text().starts_with("Xbox login: ")) << got.error().text();
    EXPECT_EQ(x.services.requests().size(), c.requests) << c.name;
  }
}

// The step label is an outer error, and the cause keeps the unprefixed service message.
TEST(ExchangeMinecraft, WrappedErrorsKeepTheirCause) {
  Exchange x;
  x.services.xsts = FakeReply::text("nope", 401);
  auto got = x.run();
  ASSERT_FALSE(got);
  ASSERT_NE(got.error().cause(), nullptr);
  EXPECT_EQ(got.error().cause()->text(), "authentication service returned HTTP 401: nope");
}

// The stop is requested before the call. The exchange therefore fails before sending anything, and
// the error still carries the first step's label.
TEST(ExchangeMinecraft, StopsWhenTheContextIsCancelled) {
  Exchange x;
  std::stop_source stop;
  stop.request_stop();
  auto got = auth::exchangeMinecraft(x.client, {.stop = stop.get_token()}, "ms-token");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().text().starts_with("Xbox login: ")) << got.error().text();
  EXPECT_EQ(x.services.requests().size(), 0u);
}

}  // namespace
