// The sign-in endpoints through the API dispatcher, against fake Microsoft,
// Xbox and Minecraft services.
#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <thread>

#include "app/api.hpp"
#include "app/application.hpp"
#include "support/fake_auth_services.hpp"
#include "support/temp_dir.hpp"

namespace {

using namespace std::chrono_literals;
using testing_support::FakeAuthServices;
using testing_support::FakeReply;

// Checks `done` up to 4000 times with 5 ms sleeps in between, about 20 seconds in all. It then
// checks once more after the loop, so a condition that turns true during the last sleep still
// counts.
bool eventually(const std::function<bool()>& done) {
  for (int i = 0; i < 4000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(5ms);
  }
  return done();
}

// Owns a temporary data folder and a store opened in it, then builds the server host, requests
// host and application on that store. Members are destroyed in reverse order, so the application
// goes first and the folder last.
struct Launcher {
  explicit Launcher(net::Routing routing) {
    auto opened = store::Store::open(dir.path());
    // A constructor cannot hand back the error, so a failed open throws instead, and the test
    // fails on the exception.
    if (!opened) throw std::runtime_error(opened.error().text());
    store = std::move(*opened);
    host = std::make_unique<servers::ServerHost>(*store);
    requests = std::make_unique<servers::RequestsHost>(*store, *host);
    // Polls follow at once instead of after real delays.
    auth::SignInOptions options{.sleep = [](const net::Context& ctx, std::chrono::seconds) {
      // Answers false only once the context has ended, and never waits for the given number of
      // seconds.
      return !ctx.ended();
    }};
    app = std::make_unique<app::Application>(*store, *host, *requests, "token", false,
                                             std::move(routing), std::move(options));
  }

  void setClientId(const std::string& id) {
    // Writes the client ID through a store change. The ASSERT_TRUE below returns only from this
    // helper, not from the calling test.
    auto changed = store->change([&](store::Model& m) -> base::Status {
      m.settings.microsoftClientId = id;
      return {};
    });
    ASSERT_TRUE(changed);
  }

  // Sends the bare path as both target and path, with no query, through route(). Every body is
  // appended to `replies` so the end of the sign-in test can search them for secrets.
  http::Response call(std::string method, std::string path) {
    http::Request req;
    req.method = std::move(method);
    req.target = path;
    req.path = path;
    http::Response res = app->route(req);
    replies += res.body;
    return res;
  }

  support::TempDir dir;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<servers::ServerHost> host;
  std::unique_ptr<servers::RequestsHost> requests;
  std::unique_ptr<app::Application> app;
  std::string replies;  // every reply body so far
};

TEST(AuthEndpoints, SignInThroughTheApiKeepsSecretsInMemory) {
  FakeAuthServices services;
  // The token poll is answered with authorization_pending at status 400, so the flow passes
  // through the pending reply before it completes.
  services.tokenPolls = {FakeReply::json(R"({"error":"authorization_pending"})", 400)};
  // Capturing starts before the Launcher is built, so everything written to stderr during
  // construction, sign-in and logout ends up in `log`.
  testing::internal::CaptureStderr();
  {
    Launcher l(services.routing());
    // The client ID has spaces around it, yet the start below succeeds, unlike the 400 reply when
    // no ID is set.
    l.setClientId(" 00000000-1111-2222-3333-444444444444 ");
    auto fresh = l.call("GET", "/api/native/auth/status");
    EXPECT_EQ(fresh.status, 200);
    EXPECT_EQ(fresh.headers.get("Content-Type"), "application/json; charset=utf-8");
    // A fresh launcher reports every field empty and signedIn false, with keys in alphabetical
    // order.
    EXPECT_EQ(fresh.body,
              R"({"message":"","signedIn":false,"state":"","userCode":"","verificationUri":""})"
              "\n");

    auto started = l.call("POST", "/api/native/auth/start");
    EXPECT_EQ(started.status, 200);
    EXPECT_EQ(started.body, "{\"ok\":true}\n");
    std::string last;
    // Reads the status repeatedly until it contains "complete"; `last` keeps the final body so a
    // timeout prints what was seen.
    ASSERT_TRUE(eventually([&] {
      last = l.call("GET", "/api/native/auth/status").body;
      return last.find("\"complete\"") != std::string::npos;
    })) << last;
    EXPECT_EQ(last,
              R"({"message":"Minecraft Java authenticated","player":"Steve","signedIn":true,)"
              R"("state":"complete","userCode":"","verificationUri":""})"
              "\n");
    // Besides the reply, the application must hold a session in memory after completion.
    ASSERT_TRUE(l.app->signIn().authSession());

    // Logout is sent twice; both calls answer ok, so logging out while already signed out is not
    // an error.
    for (int i = 0; i < 2; ++i) {
      auto out = l.call("POST", "/api/native/auth/logout");
      EXPECT_EQ(out.status, 200);
      EXPECT_EQ(out.body, "{\"ok\":true}\n");
    }
    EXPECT_EQ(l.call("GET", "/api/native/auth/status").body,
              R"({"message":"Signed out; tokens cleared from memory","signedIn":false,)"
              R"("state":"signed_out","userCode":"","verificationUri":""})"
              "\n");

    // No secret in any reply, any file of the data folder or the log.
    std::vector<std::string> files;
    // Collects the text of every regular file anywhere under the data folder, for the secret
    // search below.
    for (const auto& e : std::filesystem::recursive_directory_iterator(l.dir.path()))
      if (e.is_regular_file()) files.push_back(support::readText(e.path()));
    std::string log = testing::internal::GetCapturedStderr();
    // Each fake token, the device code and the literal "rt-secret" must appear in no reply, in the
    // captured log and in no file.
    for (const std::string& secret :
         {testing_support::kDeviceCode, testing_support::kMicrosoftToken,
          testing_support::kUserToken, testing_support::kXstsToken,
          testing_support::kMinecraftToken, std::string("rt-secret")}) {
      EXPECT_EQ(l.replies.find(secret), std::string::npos) << secret;
      EXPECT_EQ(log.find(secret), std::string::npos) << secret;
      for (const auto& f : files) EXPECT_EQ(f.find(secret), std::string::npos) << secret;
    }
  }
}

// No client ID is stored, so start answers 400, the state stays empty and no request reaches the
// fake services.
TEST(AuthEndpoints, StartNeedsAClientIdFromSettings) {
  FakeAuthServices services;
  Launcher l(services.routing());
  auto res = l.call("POST", "/api/native/auth/start");
  EXPECT_EQ(res.status, 400);
  EXPECT_EQ(res.body,
            "{\"error\":\"Enter your Microsoft Entra public application client ID in Launcher "
            "settings first (GUID format)\"}\n");
  EXPECT_EQ(l.app->signIn().state().state, "");
  EXPECT_TRUE(services.requests().empty());
}

TEST(AuthEndpoints, StatusIsAnsweredFromMemory) {
  // Only the status read is cheap; start is not.
  EXPECT_TRUE(app::apiCheap("GET", "native/auth/status"));
  EXPECT_FALSE(app::apiCheap("POST", "native/auth/start"));
  // A status read does not wait for a sign-in whose request hangs upstream.
  FakeAuthServices services;
  // Every fake answer blocks on `go` until `release` is set, which holds the sign-in inside its
  // first upstream request.
  std::promise<void> release;
  std::shared_future<void> go = release.get_future().share();
  services.beforeAnswer = [go](const testing_support::FakeRequest&) { go.wait(); };
  Launcher l(services.routing());
  l.setClientId("00000000-1111-2222-3333-444444444444");
  ASSERT_EQ(l.call("POST", "/api/native/auth/start").status, 200);
  // Waits until that first request has arrived, so the sign-in is known to be stuck in it before
  // status is read.
  ASSERT_TRUE(eventually([&] { return !services.requests().empty(); }));
  // Status must still answer, showing the starting state and message, while the upstream request
  // hangs.
  auto res = l.call("GET", "/api/native/auth/status");
  EXPECT_EQ(res.body,
            R"({"message":"Requesting device code from Microsoft...","signedIn":false,)"
            R"("state":"starting","userCode":"","verificationUri":""})"
            "\n");
  // Unblocks the held answer; without it the fake's handler would wait on `go` forever.
  release.set_value();
}

}  // namespace
