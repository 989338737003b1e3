// Raw bytes into the real console server: the HTTP reader, the front door's
// gates (host, origin, token, limits), and the API behind them. The console's
// token is 64 "a"s, so inputs that carry it reach the API.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>

#include "app/application.hpp"
#include "fuzz.hpp"
#include "http/server.hpp"
#include "net/hosts.hpp"

namespace {

fuzz::Scratch scratch;

struct Console {
  std::unique_ptr<store::Store> store;
  std::unique_ptr<servers::ServerHost> host;
  std::unique_ptr<servers::RequestsHost> requests;
  std::unique_ptr<app::Application> application;
  std::unique_ptr<http::Server> server;
  std::uint16_t port = 0;

  Console() {
    auto root = scratch.root() / "state";
    std::filesystem::create_directories(root);
    // Whatever the API writes for the official launcher lands in the scratch folder.
    ::setenv("HOME", root.c_str(), 1);
    ::unsetenv("APPDATA");
    store = std::move(*store::Store::open(root));
    host = std::make_unique<servers::ServerHost>(*store);
    requests = std::make_unique<servers::RequestsHost>(*store, *host);
    // Every upstream host is sent to a closed local port: no request leaves.
    net::Routing routing;
    for (std::string_view h : net::hosts::all) routing.hosts.emplace_back(h, "127.0.0.1:1");
    application = std::make_unique<app::Application>(*store, *host, *requests, std::string(64, 'a'),
                                                     false, routing);
    http::ServerOptions options;
    options.headerTimeout = std::chrono::milliseconds(500);
    options.idleTimeout = std::chrono::milliseconds(500);
    options.ioThreads = 1;
    options.admit = [this](const http::Request& head) { return application->admit(head); };
    options.handle = [this](http::Request& req) { return application->route(req); };
    server = std::make_unique<http::Server>(std::move(options));
    port = *server->listen("127.0.0.1", 0);
    server->start();
  }
};

// Sends the bytes, closes the sending side, and reads until the server closes.
std::string exchange(std::uint16_t port, std::string_view bytes) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  FUZZ_CHECK(fd >= 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  FUZZ_CHECK(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0);
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    auto n = ::send(fd, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) break;  // the server may close early, after a refusal
    sent += std::size_t(n);
  }
  ::shutdown(fd, SHUT_WR);
  std::string reply;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  char buf[16384];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) break;
    if (::poll(&p, 1, int(left.count())) <= 0) break;
    auto n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, std::size_t(n));
  }
  ::close(fd);
  // The server answers every request or closes; it never stays silent on an
  // open connection past its deadlines.
  FUZZ_CHECK(std::chrono::steady_clock::now() < deadline);
  return reply;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Console console;
  auto reply = exchange(console.port, fuzz::bytes(data, size));
  // Whatever came back is HTTP: a status line first.
  if (!reply.empty()) FUZZ_CHECK(reply.rfind("HTTP/1.1 ", 0) == 0);
  return 0;
}
