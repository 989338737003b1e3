#pragma once
// Microsoft device-code sign-in and the Minecraft session it yields, kept in
// memory only: nothing of it is written to disk or logged.
#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <shared_mutex>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "net/client.hpp"

namespace auth {

// What the console is shown about the sign-in in progress.
struct SignInState {
  std::string state;  // "", "starting", "waiting", "working", "complete", "failed", "signed_out"
  std::string message;
  std::string code;
  std::string verificationUri;
  std::string player;
  std::chrono::system_clock::time_point expires{};
};

// A signed-in Minecraft Java session.
struct McSession {
  std::string name;
  std::string uuid;
  std::string token;
  std::chrono::system_clock::time_point expires;
};

using FormFields = std::vector<std::pair<std::string, std::string>>;

// application/x-www-form-urlencoded, keys in alphabetical order.
std::string encodeForm(FormFields fields);

struct FormResult {
  long status = 0;      // 0 when no answer came
  base::Status error;
};

// POSTs the fields as a form; the reply body (at most 1 MiB, status not judged).
std::pair<FormResult, std::string> postForm(net::Client& client, const net::Context& ctx,
                                            const std::string& url, const FormFields& fields);

// POSTs the fields as a form and reads the JSON reply into `reply`.
template <class T>
FormResult sendForm(net::Client& client, const net::Context& ctx, const std::string& url,
                    const FormFields& fields, T& reply) {
  auto [result, body] = postForm(client, ctx, url, fields);
  if (!result.error) return result;
  auto decoded = base::json::decode<T>(body, "reply");
  if (!decoded) {
    result.error = base::fail("invalid Microsoft response HTTP " + std::to_string(result.status));
    return result;
  }
  reply = std::move(*decoded);
  return result;
}

// Waits `delay` or until the context ends; true when the whole delay passed.
using Sleeper = std::function<bool(const net::Context& ctx, std::chrono::seconds delay)>;
bool sleepFor(const net::Context& ctx, std::chrono::seconds delay);

struct SignInOptions {
  std::chrono::milliseconds deadline = std::chrono::minutes(12);  // the whole attempt
  Sleeper sleep = sleepFor;                                          // between token polls
};

class SignIn {
 public:
  explicit SignIn(net::Client& authClient, SignInOptions options = {});
  // Cancels a running attempt and waits for it.
  ~SignIn();
  SignIn(const SignIn&) = delete;
  SignIn& operator=(const SignIn&) = delete;

  // Checks the client ID, cancels the attempt before, and signs in in the background.
  base::Status authStart(std::string_view clientId);
  // The console's view: signedIn, state, message, userCode, verificationUri, player.
  base::json::Json authStatus() const;
  // The session for play, while it has not expired.
  base::Result<McSession> authSession() const;
  // Cancels a running attempt and forgets the session.
  void signOut();

  SignInState state() const;
  // Sign-in tasks that have not yet ended.
  std::size_t runningTasks();

 private:
  struct Attempt {
    std::uint64_t id = 0;
    std::stop_source stop;
  };
  struct Task {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> done;
  };

  void loginDevice(const Attempt& attempt, const net::Context& ctx, const std::string& clientId);
  void runAttempt(const Attempt& attempt, const net::Context& ctx, const std::string& clientId);
  // State and message of the record, while `attempt` is the newest and still runs.
  void setAuthState(const Attempt& attempt, std::string state, std::string message);
  void reapFinishedTasks();

  net::Client& client_;
  const SignInOptions options_;

  mutable std::shared_mutex authMu_;
  SignInState authState_;
  std::shared_ptr<const McSession> currentSession_;
  std::optional<std::stop_source> authCancel_;
  std::uint64_t latestAttempt_ = 0;

  std::mutex tasksMu_;
  std::vector<Task> tasks_;
};

}  // namespace auth
