// The owner's side of start requests: the queue, the public listener's
// switch, and approval or denial.
#include "app/api.hpp"
#include "servers/requests_host.hpp"

namespace app {

namespace {

struct EnableRequest {
  // 0 when the body has no port; enable decides what that value means.
  std::int64_t port = 0;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("port", s.port);
  }
};

struct ResolveRequest {
  std::string id;
  // false when the body omits it, so such a resolve is a denial.
  bool approve = false;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("approve", s.approve);
  }
};

// Turns a Status into an ok reply or a failure reply, for the routes below whose calls return
// plain statuses.
http::Response okOrFail(const Status& s) {
  return s ? respond(okReply()) : failReply(s.error());
}

}  // namespace

std::optional<http::Response> requestAPI(Application& app, http::Request& req,
                                         std::string_view actionPath) {
  servers::RequestsHost& requests = app.requests();
  if (actionPath == "requests") {
    // Only GET reads the queue; any other method gets 405.
    if (req.method != "GET") return http::textResponse(405, "Method not allowed");
    return respond(requests.status());
  }
  if (actionPath == "requests/enable") {
    auto body = parseJSON<EnableRequest>(req, "enableRequest");
    // A parse failure becomes a failure reply here, because this function returns a response
    // rather than a Result.
    if (!body) return failReply(body.error());
    return okOrFail(requests.enable(body->port));
  }
  if (actionPath == "requests/disable") {
    requests.disable();
    return respond(okReply());
  }
  if (actionPath == "requests/resolve") {
    auto body = parseJSON<ResolveRequest>(req, "resolveRequest");
    if (!body) return failReply(body.error());
    return okOrFail(requests.resolve(body->id, body->approve));
  }
  return std::nullopt;
}

}  // namespace app
