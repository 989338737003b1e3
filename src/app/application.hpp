#pragma once
// The one central object: everything a request handler may reach.
#include <string>

#include "auth/auth_client.hpp"
#include "app/download_board.hpp"
#include "auth/sign_in.hpp"
#include "http/message.hpp"
#include "http/server.hpp"
#include "install/game_version.hpp"
#include "install/trusted_downloads.hpp"
#include "mods/remote.hpp"
#include "net/client.hpp"
#include "play/native_job.hpp"
#include "servers/requests_host.hpp"
#include "servers/server_host.hpp"
#include "store/store.hpp"

namespace app {

inline constexpr const char* kReleaseName = "Tarvelo Ostrel 1.8";
inline constexpr const char* kVersion = "1.8.0";

class Application {
 public:
  // `routing` is empty in production; tests send upstream hosts to fakes.
  Application(store::Store& store, servers::ServerHost& host, servers::RequestsHost& requests,
              std::string token, bool browse, net::Routing routing = {},
              auth::SignInOptions signInOptions = {})
      : store_(store),
        host_(host),
        requests_(requests),
        token_(std::move(token)),
        browse_(browse),
        content_(mods::contentClientOptions(routing)),
        download_(install::downloadClientOptions(routing)),
        auth_(auth::authClientOptions(std::move(routing))),
        signIn_(auth_, std::move(signInOptions)) {
    host_.setJavaProvider([this](const std::string& minecraft, const install::ProgressNote& note) {
      return provideServerJava(minecraft, note);
    });
  }
  ~Application() { host_.setJavaProvider({}); }
  Application(const Application&) = delete;
  Application& operator=(const Application&) = delete;

  store::Store& store() { return store_; }
  servers::ServerHost& host() { return host_; }
  servers::RequestsHost& requests() { return requests_; }
  const std::string& token() const { return token_; }
  bool browse() const { return browse_; }
  // The one client for content from Modrinth, GitHub, GitLab and the release list.
  net::Client& contentClient() { return content_; }
  // The one client for sign-in and small metadata requests.
  net::Client& authClient() { return auth_; }
  // The one client for game files from the trusted hosts.
  net::Client& downloadClient() { return download_; }
  // The Microsoft sign-in and the Minecraft session.
  auth::SignIn& signIn() { return signIn_; }
  // How the downloads of open requests are going.
  DownloadBoard& downloads() { return downloads_; }
  // The one native play job tracker, and what its jobs reach.
  play::NativeRun& nativeRun() { return nativeRun_; }
  play::NativeDeps nativeDeps() {
    return {.store = store_,
            .signIn = signIn_,
            .clients = {.metadata = auth_, .download = download_},
            .run = nativeRun_};
  }

  // The front door: `admit` guards a request as soon as its headers are in,
  // `route` answers it (console page, console files, or the API).
  http::Admission admit(const http::Request& head) const;
  http::Response route(http::Request& req);
  // The API dispatcher for requests under "/api/".
  http::Response api(http::Request& req);

 private:
  // A provisioned runtime's Java for a hosted server's version.
  base::Result<std::string> provideServerJava(const std::string& minecraft,
                                              const install::ProgressNote& note);

  store::Store& store_;
  servers::ServerHost& host_;
  servers::RequestsHost& requests_;
  const std::string token_;
  const bool browse_;
  net::Client content_;
  net::Client download_;
  net::Client auth_;
  DownloadBoard downloads_;
  auth::SignIn signIn_;        // after auth_: its task uses the client until it is gone
  play::NativeRun nativeRun_;  // last: a running job uses everything above
};

// Sets the headers that every reply of the front door carries.
void addSecurityHeaders(http::Response& res);

}  // namespace app
