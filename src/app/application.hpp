#pragma once
// The one central object: everything a request handler may reach.
#include <string>

#include "http/message.hpp"
#include "http/server.hpp"
#include "mods/remote.hpp"
#include "net/client.hpp"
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
              std::string token, bool browse, net::Routing routing = {})
      : store_(store),
        host_(host),
        requests_(requests),
        token_(std::move(token)),
        browse_(browse),
        content_(mods::contentClientOptions(std::move(routing))) {}

  store::Store& store() { return store_; }
  servers::ServerHost& host() { return host_; }
  servers::RequestsHost& requests() { return requests_; }
  const std::string& token() const { return token_; }
  bool browse() const { return browse_; }
  // The one client for content from Modrinth, GitHub, GitLab and the release list.
  net::Client& contentClient() { return content_; }

  // The front door: `admit` guards a request as soon as its headers are in,
  // `route` answers it (console page, console files, or the API).
  http::Admission admit(const http::Request& head) const;
  http::Response route(http::Request& req);
  // The API dispatcher for requests under "/api/".
  http::Response api(http::Request& req);

 private:
  store::Store& store_;
  servers::ServerHost& host_;
  servers::RequestsHost& requests_;
  const std::string token_;
  const bool browse_;
  net::Client content_;
};

// Sets the headers that every reply of the front door carries.
void addSecurityHeaders(http::Response& res);

}  // namespace app
