// The one translation unit that includes Boost.Beast.
#include "http/server.hpp"

#include <boost/asio.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <future>
#include <limits>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "base/log.hpp"
#include "base/text.hpp"
#include "http/worker_pool.hpp"

namespace http {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace bhttp = beast::http;
using tcp = asio::ip::tcp;
using beast::error_code;

namespace {

class Session;

}  // namespace

struct Server::Impl : std::enable_shared_from_this<Server::Impl> {
  explicit Impl(ServerOptions o) : options(std::move(o)) {}

  ServerOptions options;
  asio::io_context ioc;
  tcp::acceptor acceptor{ioc};
  std::vector<std::thread> threads;
  std::mutex mu;  // guards sessions and stopped
  std::set<Session*> sessions;
  bool stopped = false;

  void accept();
  // Under the connection cap: closes the connection idle the longest to make
  // room for a new one; false when every connection is busy.
  bool makeRoom();
};

namespace {

// Targets longer than this are refused: a redirect puts the path into a
// header field, and header fields hold at most 64 KiB.
constexpr std::size_t kTargetLimit = 65'000;
constexpr std::size_t kReadChunk = 16 << 10;
// After a reply that closes the connection, what the client still sends is
// read and dropped (within these bounds) so that closing does not reset the
// connection before the client has read the reply.
constexpr std::size_t kDrainLimit = 1 << 20;
constexpr std::chrono::seconds kDrainTimeout{2};

Response safeHandle(const ServerOptions& options, Request& req) {
  try {
    return options.handle(req);
  } catch (...) {
    return textResponse(500, "Internal Server Error");
  }
}

// The I/O threads' loop. An exception that escapes a completion handler
// ends only the connection it belonged to, never the process.
void runGuarded(asio::io_context& ioc) {
  for (;;) {
    try {
      ioc.run();
      return;
    } catch (const std::exception& e) {
      base::logLine(std::string("http: connection dropped: ") + e.what());
    } catch (...) {
      base::logLine("http: connection dropped");
    }
  }
}

class Session : public std::enable_shared_from_this<Session> {
 public:
  Session(std::shared_ptr<Server::Impl> server, tcp::socket socket)
      : server_(std::move(server)), stream_(std::move(socket)) {}

  ~Session() {
    std::lock_guard lock(server_->mu);
    server_->sessions.erase(this);
  }

  void start() {
    {
      std::lock_guard lock(server_->mu);
      if (server_->stopped) return;
      server_->sessions.insert(this);
    }
    error_code ec;
    stream_.socket().set_option(tcp::no_delay(true), ec);
    asio::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->readHeader(); });
  }

  // Called by the server's stop(), after its I/O threads have ended.
  void closeNow() {
    error_code ec;
    stream_.socket().close(ec);
  }

  // Closes the connection on its own strand; for the server's connection cap.
  void closeSoon() {
    asio::post(stream_.get_executor(), [self = shared_from_this()] { self->close(); });
  }

  // Whether the connection has no request under way (it waits for one, or
  // for the rest of its headers), and since when. Read under the server's
  // mutex.
  bool idle = false;
  std::chrono::steady_clock::time_point idleSince;

 private:
  const ServerOptions& opts() const { return server_->options; }

  void setIdle(bool value) {
    std::lock_guard lock(server_->mu);
    if (value && !idle) idleSince = std::chrono::steady_clock::now();
    idle = value;
  }

  void awaitNextRequest() {
    if (buffer_.size() > 0) return readHeader();
    setIdle(true);
    stream_.expires_after(opts().idleTimeout);
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->buffer_.commit(n);
                              self->readHeader();
                            });
  }

  void readHeader() {
    requestStart_ = std::chrono::steady_clock::now();
    auto limit = opts().headerTimeout;
    if (opts().requestTimeout) limit = std::min(limit, *opts().requestTimeout);
    stream_.expires_after(limit);
    headParser_.emplace();
    headParser_->header_limit(std::uint32_t(opts().headerLimit));
    // The real limit is chosen per request once the headers are known.
    headParser_->body_limit(std::numeric_limits<std::uint64_t>::max());
    setIdle(true);
    parseHeader();
  }

  // Feeds what has arrived to the parser, reading more until the headers are
  // complete. The parser is driven here rather than by Beast's read operation
  // so that what it throws (a field too large for Beast to hold) is caught
  // and answered like any other bad request.
  void parseHeader() {
    if (buffer_.size() > 0) {
      error_code ec;
      std::size_t used = 0;
      try {
        used = headParser_->put(buffer_.data(), ec);
      } catch (const std::exception&) {
        ec = bhttp::error::header_limit;
      }
      buffer_.consume(used);
      if (!ec && headParser_->is_header_done()) return onHeader({});
      if (ec && ec != bhttp::error::need_more) return onHeader(ec);
    }
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this()](error_code ec, std::size_t n) {
                              if (ec == asio::error::eof)
                                ec = self->headParser_->got_some() ? bhttp::error::partial_message
                                                                   : bhttp::error::end_of_stream;
                              if (ec) return self->onHeader(ec);
                              self->buffer_.commit(n);
                              self->parseHeader();
                            });
  }

  void onHeader(error_code ec) {
    setIdle(false);
    if (ec == bhttp::error::header_limit) {
      keepAlive_ = false;
      return write(textResponse(431, "431 Request Header Fields Too Large"));
    }
    if (ec && ec.category() == bhttp::make_error_code(bhttp::error::end_of_stream).category() &&
        ec != bhttp::error::end_of_stream && ec != bhttp::error::partial_message) {
      keepAlive_ = false;
      return write(textResponse(400, "400 Bad Request"));
    }
    if (ec) return close();

    auto& head = headParser_->get();
    if (head.target().size() > kTargetLimit) {
      keepAlive_ = false;
      return write(textResponse(414, "414 URI Too Long"));
    }
    req_ = Request{};
    req_.method = std::string(head.method_string());
    req_.target = std::string(head.target());
    auto q = req_.target.find('?');
    req_.path = req_.target.substr(0, q);
    if (q != std::string::npos) req_.rawQuery = req_.target.substr(q + 1);
    for (const auto& field : head)
      req_.headers.add(std::string(field.name_string()), std::string(field.value()));
    version_ = head.version();
    keepAlive_ = head.keep_alive();
    isHead_ = head.method() == bhttp::verb::head;

    Admission admission;
    try {
      admission = opts().admit(req_);
    } catch (const std::exception&) {
      admission.refusal = textResponse(500, "Internal Server Error");
    }
    bool hasBody = headParser_->chunked() ||
                   (headParser_->content_length() && *headParser_->content_length() > 0);
    if (admission.refusal) {
      if (hasBody) keepAlive_ = false;  // the unread body would be taken for the next request
      return write(std::move(*admission.refusal));
    }
    inline_ = admission.runInline;
    if (!hasBody) return dispatch();
    if (headParser_->content_length() && *headParser_->content_length() > admission.bodyLimit) {
      req_.bodyTooLarge = true;
      keepAlive_ = false;
      return dispatch();
    }
    bodyLimit_ = admission.bodyLimit;
    if (base::text::equalFold(req_.header("Expect"), "100-continue")) {
      static const std::string continueLine = "HTTP/1.1 100 Continue\r\n\r\n";
      stream_.expires_after(opts().headerTimeout);
      return asio::async_write(stream_, asio::buffer(continueLine),
                               [self = shared_from_this()](error_code ec, std::size_t) {
                                 if (ec) return self->close();
                                 self->readBody();
                               });
    }
    readBody();
  }

  void readBody() {
    bodyParser_.emplace(std::move(*headParser_));
    headParser_.reset();
    bodyParser_->body_limit(bodyLimit_);
    if (opts().requestTimeout)
      stream_.expires_at(requestStart_ + *opts().requestTimeout);
    else
      stream_.expires_never();
    bhttp::async_read(
        stream_, buffer_, *bodyParser_,
        [self = shared_from_this()](error_code ec, std::size_t) { self->onBody(ec); });
  }

  void onBody(error_code ec) {
    if (ec == bhttp::error::body_limit) {
      req_.bodyTooLarge = true;
      keepAlive_ = false;
    } else if (ec) {
      return close();
    } else {
      req_.body = std::move(bodyParser_->get().body());
    }
    bodyParser_.reset();
    dispatch();
  }

  void dispatch() {
    stream_.expires_never();
    if (inline_) return write(safeHandle(opts(), req_));
    // The guard keeps the I/O threads running while the handler works, even
    // when this was the last connection of a server that stopped accepting.
    auto work = asio::make_work_guard(stream_.get_executor());
    WorkerPool::shared().submit([self = shared_from_this(), work = std::move(work)] {
      Response res = safeHandle(self->opts(), self->req_);
      asio::post(self->stream_.get_executor(),
                 [self, res = std::move(res)]() mutable { self->write(std::move(res)); });
    });
  }

  using Reply = bhttp::response<bhttp::string_body>;

  std::shared_ptr<Reply> toReply(Response r) {
    auto res = std::make_shared<Reply>();
    res->version(version_ ? version_ : 11);
    res->result(unsigned(r.status));
    for (const auto& [name, value] : r.headers.all()) res->insert(name, value);
    if (r.status == 204 || r.status == 304 || r.status < 200) r.body.clear();
    res->body() = std::move(r.body);
    res->keep_alive(keepAlive_);
    res->prepare_payload();
    if (isHead_) res->body().clear();  // Content-Length still tells the size
    return res;
  }

  void write(Response r) {
    std::shared_ptr<Reply> res;
    try {
      res = toReply(std::move(r));
    } catch (const std::exception&) {
      // A header the handler set that Beast cannot hold (or no memory).
      keepAlive_ = false;
      res = toReply(textResponse(500, "Internal Server Error"));
    }
    req_.body.clear();
    req_.body.shrink_to_fit();
    stream_.expires_after(opts().writeTimeout);
    bhttp::async_write(stream_, *res, [self = shared_from_this(), res](error_code ec, std::size_t) {
      if (ec) return self->close();
      if (!self->keepAlive_) return self->drainAndClose();
      self->awaitNextRequest();
    });
  }

  // Half-closes, then reads and drops what the client still sends until it
  // closes its side too: closing with unread data would reset the connection,
  // and a reset can destroy the reply before the client has read it.
  void drainAndClose() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    buffer_.clear();
    stream_.expires_after(kDrainTimeout);
    drain(0);
  }

  void drain(std::size_t dropped) {
    if (dropped > kDrainLimit) return close();
    stream_.async_read_some(buffer_.prepare(kReadChunk),
                            [self = shared_from_this(), dropped](error_code ec, std::size_t n) {
                              if (ec) return self->close();
                              self->drain(dropped + n);
                            });
  }

  void close() {
    error_code ec;
    stream_.socket().shutdown(tcp::socket::shutdown_send, ec);
    stream_.socket().close(ec);
  }

  std::shared_ptr<Server::Impl> server_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::optional<bhttp::request_parser<bhttp::empty_body>> headParser_;
  std::optional<bhttp::request_parser<bhttp::string_body>> bodyParser_;
  Request req_;
  std::chrono::steady_clock::time_point requestStart_;
  std::uint64_t bodyLimit_ = 0;
  unsigned version_ = 11;
  bool keepAlive_ = true;
  bool isHead_ = false;
  bool inline_ = false;
};

}  // namespace

namespace {

// Windows sockets are inheritable by default; a child that inherits one keeps
// the port bound after we exit.
template <typename Socket>
void keepFromChildren([[maybe_unused]] Socket& socket) {
#ifdef _WIN32
  SOCKET s = socket.native_handle();
  SetHandleInformation(reinterpret_cast<HANDLE>(s), HANDLE_FLAG_INHERIT, 0);
#endif
}

// Here SO_REUSEADDR only lets us rebind past TIME_WAIT; on Windows it would
// let us share a port another program is listening on, so there the port is
// claimed exclusively instead.
#ifdef _WIN32
using ClaimPort = asio::detail::socket_option::boolean<SOL_SOCKET, SO_EXCLUSIVEADDRUSE>;
#else
using ClaimPort = tcp::acceptor::reuse_address;
#endif

}  // namespace

void Server::Impl::accept() {
  acceptor.async_accept(
      asio::make_strand(ioc), [self = shared_from_this()](error_code ec, tcp::socket socket) {
        if (ec == asio::error::operation_aborted || !self->acceptor.is_open()) return;
        if (!ec) {
          keepFromChildren(socket);
          if (self->makeRoom()) std::make_shared<Session>(self, std::move(socket))->start();
          return self->accept();
        }
        // Out of descriptors or a similar passing failure: try again shortly.
        auto timer = std::make_shared<asio::steady_timer>(self->ioc, std::chrono::milliseconds(50));
        timer->async_wait([self, timer](error_code) { self->accept(); });
      });
}

bool Server::Impl::makeRoom() {
  std::shared_ptr<Session> oldest;
  {
    std::lock_guard lock(mu);
    if (options.maxConnections == 0 || sessions.size() < options.maxConnections) return true;
    Session* pick = nullptr;
    for (Session* s : sessions)
      if (s->idle && (!pick || s->idleSince < pick->idleSince)) pick = s;
    // A session whose last owner is letting go cannot be locked; it is
    // closing already.
    if (pick) oldest = pick->weak_from_this().lock();
    if (!oldest) return false;
    oldest->idle = false;  // not picked twice
  }
  oldest->closeSoon();
  return true;
}

Server::Server(ServerOptions options) : impl_(std::make_shared<Impl>(std::move(options))) {}

Server::~Server() {
  stop();
}

base::Result<std::uint16_t> Server::listen(const std::string& address, std::uint16_t port) {
  error_code ec;
  auto ip = asio::ip::make_address(address, ec);
  if (ec) return base::fail("listen tcp " + address + ": " + ec.message());
  tcp::endpoint endpoint(ip, port);
  auto& acc = impl_->acceptor;
  std::string where = "listen tcp " + address + ":" + std::to_string(port) + ": ";
  acc.open(endpoint.protocol(), ec);
  if (!ec) keepFromChildren(acc);
  if (!ec) acc.set_option(ClaimPort(true), ec);
  if (!ec) acc.bind(endpoint, ec);
  if (!ec) acc.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) {
    error_code ignored;
    acc.close(ignored);
    return base::fail(
        base::Error(where + ec.message(), std::error_code(ec.value(), std::generic_category())));
  }
  return acc.local_endpoint().port();
}

void Server::stopAccepting() {
  auto& impl = *impl_;
  auto closeAcceptor = [&impl] {
    error_code ec;
    impl.acceptor.close(ec);
  };
  if (impl.threads.empty() || impl.ioc.get_executor().running_in_this_thread() ||
      impl.ioc.stopped())
    return closeAcceptor();
  std::promise<void> closed;
  asio::post(impl.ioc, [&] {
    closeAcceptor();
    closed.set_value();
  });
  closed.get_future().wait();
}

bool Server::finished() const {
  return impl_->ioc.stopped();
}

std::uint16_t Server::port() const {
  error_code ec;
  auto ep = impl_->acceptor.local_endpoint(ec);
  return ec ? 0 : ep.port();
}

void Server::start() {
  impl_->accept();
  for (int i = 0; i < std::max(1, impl_->options.ioThreads); ++i)
    impl_->threads.emplace_back([impl = impl_] { runGuarded(impl->ioc); });
}

void Server::run() {
  impl_->accept();
  for (int i = 1; i < impl_->options.ioThreads; ++i)
    impl_->threads.emplace_back([impl = impl_] { runGuarded(impl->ioc); });
  runGuarded(impl_->ioc);
}

void Server::stop() {
  auto& impl = *impl_;
  {
    std::lock_guard lock(impl.mu);
    if (impl.stopped) return;
    impl.stopped = true;
  }
  asio::post(impl.ioc, [&impl] {
    error_code ec;
    impl.acceptor.close(ec);
  });
  impl.ioc.stop();
  for (auto& t : impl.threads)
    if (t.joinable() && t.get_id() != std::this_thread::get_id()) t.join();
  impl.threads.clear();
  error_code ec;
  impl.acceptor.close(ec);
  // Handlers still queued keep their sessions alive; close their sockets so
  // that no client waits on a server that will never answer.
  {
    std::lock_guard lock(impl.mu);
    for (Session* s : impl.sessions) s->closeNow();
  }
  // Run the cancelled operations' handlers once: they hold references to the
  // server's state, which would otherwise keep it (and its io_context) alive.
  impl.ioc.restart();
  impl.ioc.poll();
}

}  // namespace http
