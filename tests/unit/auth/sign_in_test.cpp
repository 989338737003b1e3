/*
 * Tests auth::SignIn, which runs a Microsoft device-code sign-in against FakeAuthServices.
 * authStart checks the client ID and starts a background task. That task asks for a device code,
 * polls the token endpoint with waits made through the Sleeper it was given, and then walks the
 * Xbox, XSTS, Minecraft login and profile requests. Along the way the published state moves from
 * "starting" to "waiting" to "working", and ends at "complete" or "failed". Tests read that state
 * through state(), authStatus(), authSession() and runningTasks(). They control timing with a
 * recording sleeper, the fake's beforeAnswer hook, or the real sleepFor. signOut, or a new
 * authStart, cuts a running attempt short.
 */
#include "auth/sign_in.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <set>
#include <thread>

#include "auth/auth_client.hpp"
#include "base/json.hpp"
#include "support/fake_auth_services.hpp"

namespace {

using namespace std::chrono_literals;
using base::json::Json;
using testing_support::FakeAuthServices;
using testing_support::FakeReply;

// A well-formed GUID (8-4-4-4-12 hex groups), so authStart accepts it.
const std::string kClientId = "00000000-1111-2222-3333-444444444444";
// The error text authSession gives whenever there is no usable session: before any sign-in, after
// sign-out, or when the token has expired.
const std::string kNotSignedIn =
    "Not signed into Minecraft Java. Open Tarvelo \u2192 Launcher settings \u2192 Microsoft sign-in "
    "first (an approved Minecraft Services app registration is required)";
// The message an attempt ends with when it is cut short, either by signOut or by reaching its
// deadline.
const std::string kCancelled = "Microsoft login timed out or was cancelled";

// Polls a condition that another thread makes true; gives up after a while.
bool eventually(const std::function<bool()>& done) {
  // 4000 tries at 5ms each is about 20s. A final check after the last sleep still counts a
  // condition that became true during that sleep.
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Waits that end at once, remembering the delays asked for.
struct RecordedWaits {
  std::mutex mu;
  std::vector<std::chrono::seconds> delays;
  // Each wait records its requested delay under the lock and returns at once. It returns false
  // only when the context has ended, so the sign-in task treats every other wait as a full one.
  auth::Sleeper sleeper() {
    return [this](const net::Context& ctx, std::chrono::seconds d) {
      std::lock_guard lock(mu);
      delays.push_back(d);
      return !ctx.ended();
    };
  }
  // Returns a copy taken under the lock, because the sign-in thread may still be appending.
  std::vector<std::chrono::seconds> taken() {
    std::lock_guard lock(mu);
    return delays;
  }
};

// Members are built in declaration order, so waits and services exist before client and signIn.
// The client's routing points at the fake, and the default sleeper refers to waits. Destruction
// runs in reverse, so signIn goes first. The deadline defaults to 12 minutes.
struct Fixture {
  explicit Fixture(auth::Sleeper sleep = {}, std::chrono::milliseconds deadline = 12min)
      : client(auth::authClientOptions(services.routing())),
        signIn(client, {.deadline = deadline, .sleep = sleep ? sleep : waits.sleeper()}) {}

  // Starts a sign-in and waits for it to end.
  auth::SignInState run() {
    // The checks are non-fatal, so a refused start or a hung task is reported and run still
    // returns whatever state was reached.
    auto started = signIn.authStart(kClientId);
    EXPECT_TRUE(started) << started.error().text();
    EXPECT_TRUE(eventually([&] { return signIn.runningTasks() == 0; }));
    return signIn.state();
  }

  RecordedWaits waits;
  FakeAuthServices services;
  net::Client client;
  auth::SignIn signIn;
};

TEST(SignIn, FreshProcessReportsNothing) {
  Fixture f;
  // A fresh SignIn reports every member as empty or false, and there is no player member until a
  // sign-in completes.
  EXPECT_EQ(base::json::writeCompact(f.signIn.authStatus()),
            R"({"message":"","signedIn":false,"state":"","userCode":"","verificationUri":""})");
  auto session = f.signIn.authSession();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text(), kNotSignedIn);
}

// Whitespace around an ID is trimmed before checking. IDs of the wrong length, or with hyphens in
// the wrong places, are refused with the settings message. A refused ID sends no request and
// leaves the state empty.
TEST(SignIn, ClientIdMustLookLikeAGuid) {
  const std::string message =
      "Enter your Microsoft Entra public application client ID in Launcher settings first (GUID "
      "format)";
  struct Case {
    std::string id;
    bool ok;
  } cases[] = {
      {kClientId, true},
      {"  " + kClientId + "\t\n", true},
      {"0000000-1111-2222-3333-444444444444", false},     // 35
      {"000000000-1111-2222-3333-444444444444", false},   // 37
      {"00000000-111112222-3333-4444444444444", false},   // three hyphens
      {"00000000-1111-2222-3333-44444-4444444", false},   // five hyphens
      {"", false},
  };
  for (const auto& c : cases) {
    Fixture f;
    auto started = f.signIn.authStart(c.id);
    EXPECT_EQ(bool(started), c.ok) << c.id;
    if (c.ok) {
      // Start succeeded, so wait for the task to finish before inspecting the requests it made.
      EXPECT_TRUE(eventually([&] { return f.signIn.runningTasks() == 0; }));
      // The trimmed ID goes to Microsoft.
      auto reqs = f.services.requestsTo("/consumers/oauth2/v2.0/devicecode");
      ASSERT_FALSE(reqs.empty());
      // The trimmed ID, not the padded input, appears as the first form field.
      EXPECT_TRUE(reqs[0].body.starts_with("client_id=" + kClientId + "&")) << reqs[0].body;
    } else {
      EXPECT_EQ(started.error().text(), message);
      EXPECT_EQ(f.signIn.state().state, "");
      EXPECT_EQ(f.services.requests().size(), 0u);
    }
  }
}

TEST(SignIn, DeviceCodeAndTokenRequestsAreForms) {
  Fixture f;
  // One queued pending reply, then the poll that ends polling, gives exactly two token requests.
  f.services.tokenPolls = {
      FakeReply::json(R"({"error":"authorization_pending","error_description":"pending"})", 400)};
  f.run();
  auto device = f.services.requestsTo("/consumers/oauth2/v2.0/devicecode");
  ASSERT_EQ(device.size(), 1u);
  EXPECT_EQ(device[0].host, "login.microsoftonline.com");
  EXPECT_EQ(device[0].header("Content-Type"), "application/x-www-form-urlencoded");
  // The scope uses '+' for the space, as form encoding requires.
  EXPECT_EQ(device[0].body, "client_id=" + kClientId + "&scope=XboxLive.signin+offline_access");
  auto polls = f.services.requestsTo("/consumers/oauth2/v2.0/token");
  ASSERT_EQ(polls.size(), 2u);
  for (const auto& p : polls) {
    EXPECT_EQ(p.header("Content-Type"), "application/x-www-form-urlencoded");
    // The device_code grant type is percent-encoded as a form value, and every poll repeats the
    // same body.
    EXPECT_EQ(p.body, "client_id=" + kClientId + "&device_code=" + testing_support::kDeviceCode +
                          "&grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code");
  }
}

TEST(SignIn, PendingThenTokenCompletesTheSession) {
  Fixture f;
  // Two pending replies lead to three polls. The fake's profile supplies player Steve and the UUID
  // checked below.
  f.services.tokenPolls = {
      FakeReply::json(R"({"error":"authorization_pending","error_description":"AADSTS70016"})", 400),
      FakeReply::json(R"({"error":"authorization_pending"})", 400)};
  auto state = f.run();
  EXPECT_EQ(state.state, "complete");
  EXPECT_EQ(state.message, "Minecraft Java authenticated");
  EXPECT_EQ(state.player, "Steve");
  EXPECT_EQ(state.code, "");
  EXPECT_EQ(state.verificationUri, "");
  // Once complete, the code and verification URI are cleared, and player appears alongside
  // signedIn true.
  EXPECT_EQ(base::json::writeCompact(f.signIn.authStatus()),
            R"({"message":"Minecraft Java authenticated","player":"Steve","signedIn":true,)"
            R"("state":"complete","userCode":"","verificationUri":""})");
  auto session = f.signIn.authSession();
  ASSERT_TRUE(session) << session.error().text();
  EXPECT_EQ(session->name, "Steve");
  EXPECT_EQ(session->uuid, "069a79f444e94726a5befca90e38aaf5");
  EXPECT_EQ(session->token, testing_support::kMinecraftToken);
  // Three polls, each one delay after the last, the first one delay after the code.
  EXPECT_EQ(f.waits.taken(), (std::vector<std::chrono::seconds>{5s, 5s, 5s}));
}

TEST(SignIn, PollingDelayFollowsIntervalAndSlowDown) {
  // Builds a device-code reply with no interval member, in which case the caller's text is empty,
  // or with the interval spliced in before the closing brace.
  auto device = [](std::string interval) {
    return FakeReply::json(R"({"device_code":"d","user_code":"U","verification_uri":"v",)"
                           R"("expires_in":900)" + interval + "}");
  };
  auto slow = FakeReply::json(R"({"error":"slow_down"})", 400);
  auto pending = FakeReply::json(R"({"error":"authorization_pending"})", 400);
  // Each case lists one wait per poll: the queued replies plus the poll that completes. A missing,
  // 0 or 1 interval gives 5s, and 8 gives 8s. Each slow_down adds 5s that persists: 5, then 10
  // after slow, 10 after pending, 15 after the second slow.
  struct Case {
    std::string interval;
    std::deque<FakeReply> polls;
    std::vector<std::chrono::seconds> want;
  } cases[] = {
      {"", {}, {5s}},
      {R"(,"interval":0)", {}, {5s}},
      {R"(,"interval":1)", {pending}, {5s, 5s}},
      {R"(,"interval":8)", {pending}, {8s, 8s}},
      {R"(,"interval":5)", {slow, pending, slow}, {5s, 10s, 10s, 15s}},
  };
  for (const auto& c : cases) {
    Fixture f;
    f.services.deviceCode = device(c.interval);
    f.services.tokenPolls = c.polls;
    EXPECT_EQ(f.run().state, "complete") << c.interval;
    EXPECT_EQ(f.waits.taken(), c.want) << c.interval;
  }
}

// codeShown marks cases that fail after the device code was shown; earlier failures leave no code
// on show.
TEST(SignIn, FailuresEndInTheFailedStateWithTheirMessage) {
  struct Case {
    std::string name;
    std::function<void(FakeAuthServices&)> edit;
    std::string want;
    bool codeShown;  // the attempt got as far as showing a code
  } cases[] = {
      {"device code refused",
       [](auto& s) {
         // A refused device-code request reports the HTTP status and error_description.
         s.deviceCode = FakeReply::json(
             R"({"error":"invalid_client","error_description":"AADSTS700016: app not found"})", 400);
       },
       "Microsoft device login unavailable (HTTP 400): AADSTS700016: app not found", false},
      {"device code without code",
       [](auto& s) { s.deviceCode = FakeReply::json(R"({"user_code":"U"})"); },
       "Microsoft device login unavailable (HTTP 200): ", false},
      {"device code not json",
       [](auto& s) { s.deviceCode = FakeReply::text("<html>busy</html>", 503); },
       "Microsoft device login unavailable (HTTP 503): ", false},
      {"expired code",
       [](auto& s) {
         // expired_token ends polling at once. Its description becomes the message after the
         // "sign-in failed" prefix.
         s.tokenPolls = {FakeReply::json(
             R"({"error":"expired_token","error_description":"AADSTS70020: The provided value for the input parameter 'device_code' is not valid. This device code has expired."})",
             400)};
       },
       "Microsoft sign-in failed: AADSTS70020: The provided value for the input parameter "
       "'device_code' is not valid. This device code has expired.",
       true},
      {"declined",
       [](auto& s) {
         // Pending keeps polling, and the later authorization_declined ends the attempt with its
         // description.
         s.tokenPolls = {FakeReply::json(
             R"({"error":"authorization_pending"})", 400), FakeReply::json(
             R"({"error":"authorization_declined","error_description":"AADSTS70000: the user declined"})",
             400)};
       },
       "Microsoft sign-in failed: AADSTS70000: the user declined", true},
      {"neither token nor error",
       [](auto& s) { s.tokenPolls = {FakeReply::json(R"({"error":""})")}; },
       "Microsoft sign-in failed: ", true},
      {"token reply not json",
       [](auto& s) { s.tokenPolls = {FakeReply::text("Bad gateway", 502)}; },
       "Microsoft token service did not respond", true},
      {"xsts refused",
       [](auto& s) { s.xsts = FakeReply::text("Invalid app registration", 401); },
       "Xbox XSTS: authentication service returned HTTP 401: Invalid app registration: the "
       "Microsoft application needs approval for Minecraft Services",
       true},
      {"no game",
       [](auto& s) { s.profile = FakeReply::json(R"({"error":"NOT_FOUND"})", 404); },
       "Minecraft Java profile unavailable (HTTP 404). Check Java Edition ownership and account "
       "permissions",
       true},
  };
  // Each case gets a fresh fixture and breaks one step. Whatever the step, the failed attempt
  // leaves signedIn false, no player and no session.
  for (const auto& c : cases) {
    Fixture f;
    c.edit(f.services);
    auto state = f.run();
    EXPECT_EQ(state.state, "failed") << c.name;
    EXPECT_EQ(state.message, c.want) << c.name;
    // A failure keeps the attempt's code on show.
    EXPECT_EQ(state.code, c.codeShown ? testing_support::kUserCode : "") << c.name;
    EXPECT_EQ(state.verificationUri, c.codeShown ? testing_support::kVerificationUri : "")
        << c.name;
    auto status = f.signIn.authStatus();
    EXPECT_EQ(status["signedIn"], false);
    EXPECT_FALSE(status.contains("player"));
    EXPECT_FALSE(f.signIn.authSession());
  }
}

TEST(SignIn, UnreachableMicrosoftReportsStatusZero) {
  // The routing is copied from a fake that is destroyed at the end of the block, so every request
  // finds nothing listening. A connection failure is reported as HTTP 0 with empty detail.
  net::Routing nowhere;
  {
    FakeAuthServices gone;
    nowhere = gone.routing();
  }
  net::Client client(auth::authClientOptions(nowhere));
  RecordedWaits waits;
  auth::SignIn signIn(client, {.sleep = waits.sleeper()});
  ASSERT_TRUE(signIn.authStart(kClientId));
  ASSERT_TRUE(eventually([&] { return signIn.runningTasks() == 0; }));
  EXPECT_EQ(signIn.state().state, "failed");
  EXPECT_EQ(signIn.state().message, "Microsoft device login unavailable (HTTP 0): ");
}

TEST(SignIn, EveryStepIsShownWhileItRuns) {
  // Hold each reply back until the test has seen the state before it.
  std::mutex mu;
  std::condition_variable cv;
  std::set<std::string> released;
  Fixture f;
  // The hook runs while the fake handles a request and blocks until the test releases that path.
  // This freezes the sign-in at each step so the intermediate state can be read.
  f.services.beforeAnswer = [&](const testing_support::FakeRequest& r) {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released.contains(r.path); });
  };
  // Inserts under the lock and wakes every held request, each of which rechecks whether its own
  // path is now released.
  auto release = [&](std::string path) {
    std::lock_guard lock(mu);
    released.insert(std::move(path));
    cv.notify_all();
  };
  // Taken before starting, so the expiry computed from the reply's lifetime must be at least 900s
  // past it.
  auto before = std::chrono::system_clock::now();
  ASSERT_TRUE(f.signIn.authStart(kClientId));
  // authStart returns before the device-code reply arrives, and the state already reads
  // "starting".
  auto s = f.signIn.state();
  EXPECT_EQ(s.state, "starting");
  EXPECT_EQ(s.message, "Requesting device code from Microsoft...");
  // Status reads answer while the request is held at the fake.
  EXPECT_EQ(f.signIn.authStatus()["state"], "starting");

  release("/consumers/oauth2/v2.0/devicecode");
  ASSERT_TRUE(eventually([&] { return f.signIn.state().state == "waiting"; }));
  s = f.signIn.state();
  EXPECT_EQ(s.message, "Open the Microsoft verification page and enter the displayed code");
  EXPECT_EQ(s.code, testing_support::kUserCode);
  EXPECT_EQ(s.verificationUri, testing_support::kVerificationUri);
  EXPECT_GE(s.expires, before + 900s);
  auto status = f.signIn.authStatus();
  EXPECT_EQ(status["userCode"], testing_support::kUserCode);
  EXPECT_EQ(status["verificationUri"], testing_support::kVerificationUri);

  // After the token reply, the state becomes "working" but the user code stays shown.
  release("/consumers/oauth2/v2.0/token");
  ASSERT_TRUE(eventually([&] { return f.signIn.state().state == "working"; }));
  s = f.signIn.state();
  EXPECT_EQ(s.message, "Microsoft signed in; verifying Xbox and Minecraft Java account...");
  EXPECT_EQ(s.code, testing_support::kUserCode);

  // Each exchange request is held in turn, and the state stays "working" until the profile reply
  // lets the attempt finish.
  for (std::string path : {"/user/authenticate", "/xsts/authorize",
                           "/authentication/login_with_xbox", "/minecraft/profile"}) {
    EXPECT_EQ(f.signIn.state().state, "working") << path;
    release(path);
  }
  ASSERT_TRUE(eventually([&] { return f.signIn.runningTasks() == 0; }));
  EXPECT_EQ(f.signIn.state().state, "complete");
}

TEST(SignIn, ASecondSignInSupersedesTheFirst) {
  // Real waits, so the first attempt sits in its polling delay.
  std::atomic<int> interrupted = 0;
  // Wraps the real sleepFor and counts the waits that were cut short, so the first attempt's
  // cancellation can be seen.
  auto sleep = [&](const net::Context& ctx, std::chrono::seconds d) {
    bool full = auth::sleepFor(ctx, d);
    if (!full) ++interrupted;
    return full;
  };
  Fixture f(sleep);
  ASSERT_TRUE(f.signIn.authStart(kClientId));
  ASSERT_TRUE(eventually([&] { return f.signIn.state().state == "waiting"; }));

  // The second attempt gets a different device code and user code, so its record can be told apart
  // from the first.
  f.services.set([](FakeAuthServices& s) {
    s.deviceCode = FakeReply::json(R"({"device_code":"second","user_code":"SECOND-1",)"
                                   R"("verification_uri":"https://microsoft.com/devicelogin","interval":5})");
  });
  ASSERT_TRUE(f.signIn.authStart(kClientId));
  // Once the second code shows, the first attempt must have been interrupted exactly once. Only
  // the second attempt's task is still running.
  ASSERT_TRUE(eventually([&] { return f.signIn.state().code == "SECOND-1"; }));
  // The first attempt ended and left the second one's record alone.
  ASSERT_TRUE(eventually([&] { return interrupted == 1 && f.signIn.runningTasks() == 1; }));
  auto s = f.signIn.state();
  EXPECT_EQ(s.state, "waiting");
  EXPECT_EQ(s.message, "Open the Microsoft verification page and enter the displayed code");
  EXPECT_EQ(s.verificationUri, "https://microsoft.com/devicelogin");
  // Neither attempt polled, because both were still in their first real 5s wait.
  EXPECT_TRUE(f.services.requestsTo("/consumers/oauth2/v2.0/token").empty());
}

TEST(SignIn, SignOutCancelsTheRunningAttempt) {
  // Real waits keep the attempt in its 5s polling delay, where signOut interrupts it.
  Fixture f(auth::sleepFor);
  ASSERT_TRUE(f.signIn.authStart(kClientId));
  ASSERT_TRUE(eventually([&] { return f.signIn.state().state == "waiting"; }));
  f.signIn.signOut();
  ASSERT_TRUE(eventually([&] { return f.signIn.runningTasks() == 0; }));
  // The interrupted attempt reports its end; the code it showed is gone.
  auto s = f.signIn.state();
  // Unlike the deadline case below, a sign-out clears the user code and verification URI.
  EXPECT_EQ(s.state, "failed");
  EXPECT_EQ(s.message, kCancelled);
  EXPECT_EQ(s.code, "");
  EXPECT_EQ(s.verificationUri, "");
  EXPECT_TRUE(f.services.requestsTo("/consumers/oauth2/v2.0/token").empty());
}

TEST(SignIn, SignOutDuringTheExchangeStoresNoSession) {
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  Fixture f;
  // go is a shared_future copied into the hook, and only the profile request is held.
  f.services.beforeAnswer = [&, go](const testing_support::FakeRequest& r) {
    if (r.path == "/minecraft/profile") go.wait();
  };
  ASSERT_TRUE(f.signIn.authStart(kClientId));
  // Wait until the exchange has reached Minecraft login and the state shows "working", then sign
  // out while the profile reply is held.
  ASSERT_TRUE(eventually([&] { return !f.services.requestsTo("/authentication/login_with_xbox").empty(); }));
  ASSERT_TRUE(eventually([&] { return f.signIn.state().state == "working"; }));
  f.signIn.signOut();
  // The held reply is released after signOut, so the exchange can finish, yet no session may be
  // stored.
  release.set_value();
  ASSERT_TRUE(eventually([&] { return f.signIn.runningTasks() == 0; }));
  EXPECT_FALSE(f.signIn.authSession());
  EXPECT_EQ(f.signIn.authStatus()["signedIn"], false);
  EXPECT_EQ(f.signIn.state().message, kCancelled);
}

TEST(SignIn, SignOutClearsTheSessionAndCanBeRepeated) {
  Fixture f;
  ASSERT_EQ(f.run().state, "complete");
  ASSERT_TRUE(f.signIn.authSession());
  // A second signOut with nothing to cancel gives the same status and error as the first.
  for (int i = 0; i < 2; ++i) {
    f.signIn.signOut();
    EXPECT_EQ(base::json::writeCompact(f.signIn.authStatus()),
              R"({"message":"Signed out; tokens cleared from memory","signedIn":false,)"
              R"("state":"signed_out","userCode":"","verificationUri":""})");
    auto session = f.signIn.authSession();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().text(), kNotSignedIn);
  }
}

TEST(SignIn, AFailedNewAttemptKeepsTheEarlierSession) {
  Fixture f;
  ASSERT_EQ(f.run().state, "complete");
  // The second attempt fails at XSTS with 503, and the session from the first run stays in use.
  f.services.set([](FakeAuthServices& s) { s.xsts = FakeReply::text("down", 503); });
  auto state = f.run();
  EXPECT_EQ(state.state, "failed");
  auto status = f.signIn.authStatus();
  EXPECT_EQ(status["signedIn"], true);
  EXPECT_EQ(status["player"], "Steve");
  EXPECT_TRUE(f.signIn.authSession());
}

TEST(SignIn, AnExpiredSessionIsNotUsed) {
  Fixture f;
  // A 30-second Minecraft token lifetime completes the attempt, but authStatus and authSession
  // treat the session as unusable.
  f.services.login = FakeReply::json(R"({"access_token":"mc","expires_in":30})");
  auto state = f.run();
  EXPECT_EQ(state.state, "complete");
  auto status = f.signIn.authStatus();
  EXPECT_EQ(status["signedIn"], false);
  EXPECT_FALSE(status.contains("player"));
  EXPECT_EQ(status["state"], "complete");
  EXPECT_EQ(status["message"], "Minecraft Java authenticated");
  auto session = f.signIn.authSession();
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().text(), kNotSignedIn);
}

TEST(SignIn, TheDeadlineEndsTheAttempt) {
  // With a 300ms deadline and real waits, the attempt ends inside its first 5s poll delay. It
  // reports the cancellation message but, unlike signOut, keeps the user code on show.
  Fixture f(auth::sleepFor, 300ms);
  auto state = f.run();
  EXPECT_EQ(state.state, "failed");
  EXPECT_EQ(state.message, kCancelled);
  EXPECT_EQ(state.code, testing_support::kUserCode);
}

}  // namespace
