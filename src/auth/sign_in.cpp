/*
 * Runs Microsoft's device-code sign-in, one background thread per attempt, and turns its result
 * into a Minecraft session. authStart checks the client ID, stops the previous attempt, numbers
 * the new one and starts a thread that requests a device code, polls the token endpoint until the
 * user approves, then exchanges the Microsoft token. authMu_ guards the shown state, the session,
 * the current stop source and the latest attempt number, and each thread checks its number is
 * still the latest before writing, so a superseded attempt leaves the newer record alone. tasksMu_
 * guards the thread list, which authStart prunes and the destructor joins.
 */
#include "auth/sign_in.hpp"

#include <algorithm>
#include <condition_variable>

#include "auth/replies.hpp"
#include "auth/token_exchange.hpp"
#include "base/text.hpp"
#include "net/hosts.hpp"
#include "net/url.hpp"

namespace auth {

namespace {

using base::json::Json;
using Clock = std::chrono::system_clock;

const std::string kDeviceCodeURL =
    "https://" + std::string(net::hosts::microsoftLogin) + "/consumers/oauth2/v2.0/devicecode";
const std::string kTokenURL =
    "https://" + std::string(net::hosts::microsoftLogin) + "/consumers/oauth2/v2.0/token";

constexpr const char* kCancelled = "Microsoft login timed out or was cancelled";
constexpr const char* kNotSignedIn =
    "Not signed into Minecraft Java. Open Tarvelo \u2192 Launcher settings \u2192 Microsoft "
    "sign-in "
    "first (an approved Minecraft Services app registration is required)";

// Only the shape is checked: 36 characters with exactly four dashes, as in a GUID; the other
// characters are not checked.
bool validClientId(std::string_view id) {
  return id.size() == 36 && std::count(id.begin(), id.end(), '-') == 4;
}

}  // namespace

// Sorted by key, so {{"scope","s"},{"client_id","c"}} encodes as "client_id=c&scope=s"; the sort
// is not stable, so repeated keys keep no set order.
std::string encodeForm(FormFields fields) {
  std::sort(fields.begin(), fields.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string out;
  for (const auto& [key, value] : fields) {
    if (!out.empty()) out += '&';
    out += net::queryEscape(key) + "=" + net::queryEscape(value);
  }
  return out;
}

// A transport failure returns status 0, the error and an empty body; any HTTP status, error
// statuses included, counts as sent and returns the body.
std::pair<FormResult, std::string> postForm(net::Client& client, const net::Context& ctx,
                                            const std::string& url, const FormFields& fields) {
  net::Request req;
  req.method = "POST";
  req.url = url;
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  req.body = encodeForm(fields);
  req.maxBody = kAuthReplyLimit;
  auto reply = client.fetch(ctx, req);
  if (!reply) return {FormResult{0, std::unexpected(reply.error())}, ""};
  return {FormResult{reply->status, {}}, std::move(reply->body)};
}

// The wait ends at the delay, the context deadline or a stop request, whichever comes first: 5 s
// with the deadline 2 s away waits 2 s.
bool sleepFor(const net::Context& ctx, std::chrono::seconds delay) {
  std::mutex m;
  std::condition_variable_any cv;
  std::unique_lock lock(m);
  auto until = std::min(net::Context::Clock::now() + delay, ctx.deadline);
  // Nothing notifies the variable; only the stop token or the time ends the wait.
  cv.wait_until(lock, ctx.stop, until, [] { return false; });
  return !ctx.ended();
}

SignIn::SignIn(net::Client& authClient, SignInOptions options)
    : client_(authClient), options_(std::move(options)) {}

// authMu_ is released before joining because a running attempt takes it to report, so holding it
// through the join could block both.
SignIn::~SignIn() {
  {
    std::unique_lock lock(authMu_);
    if (authCancel_) authCancel_->request_stop();
  }
  std::lock_guard tasks(tasksMu_);
  for (Task& t : tasks_) t.thread.join();
}

base::Status SignIn::authStart(std::string_view clientId) {
  std::string id = base::text::trimSpace(clientId);
  if (!validClientId(id))
    return base::fail(
        "Enter your Microsoft Entra public application client ID in Launcher settings first (GUID "
        "format)");
  reapFinishedTasks();

  Attempt attempt;
  net::Context ctx;
  {
    std::unique_lock lock(authMu_);
    // Stopping the previous attempt cuts its waits short and makes its later reports be ignored.
    if (authCancel_) authCancel_->request_stop();
    attempt.id = ++latestAttempt_;
    ctx.deadline = net::Context::Clock::now() + options_.deadline;
    ctx.stop = attempt.stop.get_token();
    authCancel_ = attempt.stop;
    // An earlier session stays usable until this attempt completes.
    authState_ =
        SignInState{.state = "starting", .message = "Requesting device code from Microsoft..."};
  }

  // Shared with the Task so reapFinishedTasks joins only threads that have set it, which have no
  // work left to wait on.
  auto done = std::make_shared<std::atomic<bool>>(false);
  // The thread gets copies of attempt, ctx and id, since the locals end when authStart returns.
  std::thread thread([this, attempt, ctx, id, done] {
    loginDevice(attempt, ctx, id);
    done->store(true);
  });
  std::lock_guard tasks(tasksMu_);
  tasks_.push_back(Task{std::move(thread), std::move(done)});
  return {};
}

void SignIn::reapFinishedTasks() {
  std::lock_guard tasks(tasksMu_);
  std::erase_if(tasks_, [](Task& t) {
    if (!t.done->load()) return false;
    t.thread.join();
    return true;
  });
}

Json SignIn::authStatus() const {
  std::shared_lock lock(authMu_);
  // An expired session is still held but shows as signed out, with no player.
  bool signedIn = currentSession_ && Clock::now() < currentSession_->expires;
  std::vector<std::pair<std::string, Json>> members = {
      {"signedIn", signedIn},
      {"state", authState_.state},
      {"message", authState_.message},
      {"userCode", authState_.code},
      {"verificationUri", authState_.verificationUri},
  };
  if (signedIn) members.emplace_back("player", currentSession_->name);
  return base::json::table(std::move(members));
}

base::Result<McSession> SignIn::authSession() const {
  std::shared_lock lock(authMu_);
  if (!currentSession_ || Clock::now() >= currentSession_->expires) return base::fail(kNotSignedIn);
  return *currentSession_;
}

void SignIn::signOut() {
  std::unique_lock lock(authMu_);
  // A stopped attempt drops any session it later completes, so a sign-out is not undone by a
  // sign-in still running.
  if (authCancel_) authCancel_->request_stop();
  currentSession_.reset();
  authState_ =
      SignInState{.state = "signed_out", .message = "Signed out; tokens cleared from memory"};
}

std::size_t SignIn::runningTasks() {
  std::lock_guard tasks(tasksMu_);
  return std::count_if(tasks_.begin(), tasks_.end(), [](const Task& t) { return !t.done->load(); });
}

SignInState SignIn::state() const {
  std::shared_lock lock(authMu_);
  return authState_;
}

void SignIn::setAuthState(const Attempt& attempt, std::string state, std::string message) {
  std::unique_lock lock(authMu_);
  // A superseded or cancelled attempt no longer speaks for the record.
  if (attempt.id != latestAttempt_ || attempt.stop.stop_requested()) return;
  authState_.state = std::move(state);
  authState_.message = std::move(message);
}

void SignIn::loginDevice(const Attempt& attempt, const net::Context& ctx,
                         const std::string& clientId) {
  runAttempt(attempt, ctx, clientId);
  // Only an attempt whose context ended, by stop or deadline, gets the closing report; one that
  // failed on its own keeps its message.
  if (!ctx.ended()) return;
  std::unique_lock lock(authMu_);
  // The closing report of a superseded attempt would overwrite the newer one's record.
  if (attempt.id != latestAttempt_) return;
  authState_.state = "failed";
  authState_.message = kCancelled;
}

void SignIn::runAttempt(const Attempt& attempt, const net::Context& ctx,
                        const std::string& clientId) {
  DeviceCodeReply device;
  FormResult sent =
      sendForm(client_, ctx, kDeviceCodeURL,
               {{"client_id", clientId}, {"scope", "XboxLive.signin offline_access"}}, device);
  // sent.error converts to false when the request itself failed; a non-200 reply or a missing
  // device code ends the attempt too.
  if (!sent.error || sent.status != 200 || device.deviceCode.empty()) {
    setAuthState(attempt, "failed",
                 "Microsoft device login unavailable (HTTP " + std::to_string(sent.status) +
                     "): " + device.errorDescription);
    return;
  }
  {
    std::unique_lock lock(authMu_);
    // Checked again since the attempt may have been superseded or stopped while the request ran.
    if (attempt.id != latestAttempt_ || attempt.stop.stop_requested()) return;
    authState_ = SignInState{
        .state = "waiting",
        .message = "Open the Microsoft verification page and enter the displayed code",
        .code = device.userCode,
        .verificationUri = device.verificationUri,
        .expires = Clock::now() + std::chrono::seconds(device.expiresIn),
    };
  }

  // Polling waits at least 5 s: an interval of 0 or 3 gives 5, 8 gives 8, and each slow_down adds
  // 5 s, taking 5 to 10 then 15.
  std::chrono::seconds delay(std::max<std::int64_t>(device.interval, 5));
  std::string microsoftToken;
  for (;;) {
    // A false return ends the attempt without a report here; loginDevice adds one if the context
    // ended.
    if (!options_.sleep(ctx, delay)) return;
    TokenReply token;
    FormResult polled = sendForm(client_, ctx, kTokenURL,
                                 {{"client_id", clientId},
                                  {"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                                  {"device_code", device.deviceCode}},
                                 token);
    // A transport failure stops polling; HTTP error replies are judged by their error field below.
    if (!polled.error) {
      setAuthState(attempt, "failed", "Microsoft token service did not respond");
      return;
    }
    if (!token.accessToken.empty()) {
      microsoftToken = std::move(token.accessToken);
      break;
    }
    if (token.error == "authorization_pending") continue;
    if (token.error == "slow_down") {
      delay += std::chrono::seconds(5);
      continue;
    }
    setAuthState(attempt, "failed", "Microsoft sign-in failed: " + token.errorDescription);
    return;
  }

  setAuthState(attempt, "working",
               "Microsoft signed in; verifying Xbox and Minecraft Java account...");
  auto exchanged = exchangeMinecraft(client_, ctx, microsoftToken);
  if (!exchanged) {
    setAuthState(attempt, "failed", exchanged.error().text());
    return;
  }

  std::unique_lock lock(authMu_);
  // A session finished after a sign-out, a newer sign-in or the deadline is dropped.
  if (attempt.id != latestAttempt_ || attempt.stop.stop_requested() || ctx.ended()) return;
  // Stored as a pointer to const, so a session is replaced whole and never changed in place.
  currentSession_ = std::make_shared<const McSession>(McSession{
      .name = exchanged->name,
      .uuid = exchanged->uuid,
      .token = exchanged->token,
      .expires = exchanged->expires,
  });
  authState_ = SignInState{
      .state = "complete", .message = "Minecraft Java authenticated", .player = exchanged->name};
}

}  // namespace auth
