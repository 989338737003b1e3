#pragma once
// TLS fakes of the Microsoft identity platform, Xbox Live and Minecraft
// Services, answering as the real ones do for a device-code sign-in. Each
// reply can be replaced by a test; token polls answer from a queue.
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "support/fake_upstream.hpp"

namespace testing_support {

// Secrets the fakes hand out; tests look for them where they must not be.
inline const std::string kDeviceCode = "devcode-secret-7f3a";
inline const std::string kMicrosoftToken = "ms-access-secret-91c2";
inline const std::string kUserToken = "xbl-user-secret-55d0";
inline const std::string kXstsToken = "xsts-secret-a8e4";
inline const std::string kMinecraftToken = "mc-access-secret-3b7f";
inline const std::string kUserCode = "WXYZ-2468";
inline const std::string kVerificationUri = "https://www.microsoft.com/link";

class FakeAuthServices {
 public:
  FakeAuthServices()
      : fake_({"login.microsoftonline.com", "user.auth.xboxlive.com", "xsts.auth.xboxlive.com",
               "api.minecraftservices.com"},
              [this](const FakeRequest& r) { return answer(r); }) {}

  // Replies by endpoint. Token polls take replies from the queue in order and
  // issue the Microsoft access token once it is empty.
  FakeReply deviceCode = FakeReply::json(
      R"({"device_code":")" + kDeviceCode + R"(","user_code":")" + kUserCode +
      R"(","verification_uri":")" + kVerificationUri +
      R"(","expires_in":900,"interval":0,"message":"To sign in, use a web browser"})");
  std::deque<FakeReply> tokenPolls;
  FakeReply token = FakeReply::json(R"({"token_type":"Bearer","scope":"XboxLive.signin",)"
                                    R"("expires_in":3600,"access_token":")" +
                                    kMicrosoftToken + R"(","refresh_token":"rt-secret"})");
  FakeReply userAuth = FakeReply::json(
      R"({"IssueInstant":"2026-12-15T05:00:00Z","Token":")" + kUserToken +
      R"(","DisplayClaims":{"xui":[{"uhs":"userhash-1"}]}})");
  FakeReply xsts = FakeReply::json(R"({"Token":")" + kXstsToken +
                                   R"(","DisplayClaims":{"xui":[{"uhs":"xstshash-2"}]}})");
  FakeReply login = FakeReply::json(R"({"username":"a1b2","access_token":")" + kMinecraftToken +
                                    R"(","token_type":"Bearer","expires_in":86400})");
  FakeReply profile =
      FakeReply::json(R"({"id":"069a79f444e94726a5befca90e38aaf5","name":"Steve","skins":[]})");
  // Runs before each answer on the fake's thread (to hold a reply back).
  std::function<void(const FakeRequest&)> beforeAnswer;

  net::Routing routing() const { return fake_.routing(); }
  std::vector<FakeRequest> requests() const { return fake_.requests(); }
  std::vector<FakeRequest> requestsTo(const std::string& path) const {
    std::vector<FakeRequest> out;
    for (auto& r : fake_.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }

  void set(std::function<void(FakeAuthServices&)> edit) {
    std::lock_guard lock(mu_);
    edit(*this);
  }

 private:
  FakeReply answer(const FakeRequest& r) {
    std::function<void(const FakeRequest&)> hook;
    {
      std::lock_guard lock(mu_);
      hook = beforeAnswer;
    }
    if (hook) hook(r);
    std::lock_guard lock(mu_);
    if (r.method == "POST" && r.path == "/consumers/oauth2/v2.0/devicecode") return deviceCode;
    if (r.method == "POST" && r.path == "/consumers/oauth2/v2.0/token") {
      if (tokenPolls.empty()) return token;
      FakeReply next = tokenPolls.front();
      tokenPolls.pop_front();
      return next;
    }
    if (r.method == "POST" && r.path == "/user/authenticate") return userAuth;
    if (r.method == "POST" && r.path == "/xsts/authorize") return xsts;
    if (r.method == "POST" && r.path == "/authentication/login_with_xbox") return login;
    if (r.method == "GET" && r.path == "/minecraft/profile") return profile;
    return FakeReply::empty(404);
  }

  std::mutex mu_;
  FakeUpstream fake_;  // last: its threads call answer()
};

}  // namespace testing_support
