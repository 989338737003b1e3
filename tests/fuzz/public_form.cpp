// The public start-request page, reachable from the internet once a tunnel
// runs: the request's path, query and form body decoded as the page decodes
// them, and the page's own router.
#include "fuzz.hpp"
#include "http/form.hpp"
#include "http/message.hpp"
#include "servers/requests_host.hpp"
#include "servers/server_host.hpp"
#include "store/store.hpp"

namespace {

fuzz::Scratch scratch;

struct Page {
  std::unique_ptr<store::Store> store;
  std::unique_ptr<servers::ServerHost> host;
  std::unique_ptr<servers::RequestsHost> requests;
  Page() {
    auto root = scratch.root() / "state";
    std::filesystem::create_directories(root);
    store = std::move(*store::Store::open(root));
    // One server the form may name; it is never started.
    (void)store->change([](store::Model& m) {
      store::GameServer s;
      s.id = "srv1";
      s.name = "Survival";
      m.servers.push_back(s);
      return base::Status{};
    });
    host = std::make_unique<servers::ServerHost>(*store);
    requests = std::make_unique<servers::RequestsHost>(*store, *host);
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Page page;
  // "METHOD TARGET\nCONTENT-TYPE\nBODY"
  auto [line, rest] = fuzz::split(fuzz::bytes(data, size), "\n");
  auto [contentType, body] = fuzz::split(rest, "\n");
  auto [method, target] = fuzz::split(line, " ");

  http::Request req;
  req.method = std::string(method);
  req.target = std::string(target);
  auto [path, query] = fuzz::split(target, "?");
  req.path = std::string(path);
  req.rawQuery = std::string(query);
  req.headers.set("Content-Type", std::string(contentType));
  req.body = std::string(body);

  for (const auto& [k, v] : http::parseQuery(req.rawQuery)) (void)k, (void)v;
  (void)http::formValue(req, "name");
  (void)http::formValue(req, "server");
  if (auto decoded = http::percentDecode(body, true)) FUZZ_CHECK(decoded->size() <= body.size());
  auto encoded = http::percentEncodePath(body);
  auto back = http::percentDecode(encoded, false);
  FUZZ_CHECK(back && *back == body);

  // As the page's router does: the decoded path picks the handler.
  auto decodedPath = http::percentDecode(req.path, false);
  if (!decodedPath) return 0;
  req.path = *decodedPath;
  auto res =
      req.path == "/request" ? page.requests->publicRequest(req) : page.requests->publicPage(req);
  FUZZ_CHECK(res.status >= 200 && res.status < 600);
  // Nothing the visitor sent reaches a header.
  for (const auto& [name, value] : res.headers.all())
    FUZZ_CHECK(value.find_first_of("\r\n") == std::string::npos);
  return 0;
}
