#include "support/fake_upstream.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <random>
#include <set>
#include <stdexcept>
#include <thread>

#include "base/text.hpp"

namespace testing_support {

namespace fs = std::filesystem;

namespace {

// Setup failures throw rather than abort, so a fake that cannot start fails only the test using
// it.
[[noreturn]] void die(const std::string& what) {
  throw std::runtime_error("fake upstream: " + what);
}

// These deleters let unique_ptr free OpenSSL keys and certificates on every exit path, including
// throws from die.
struct KeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct CertFree {
  void operator()(X509* x) const { X509_free(x); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

void addExtension(X509* cert, X509* issuer, int nid, const std::string& value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  // Builds the extension from an OpenSSL config string such as "hash" or "keyid:always"; the
  // issuer and subject context lets key identifiers be derived.
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) die("certificate extension " + value);
  // X509_add_ext stores its own copy, so the local extension is freed next.
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

// A certificate for `key` named `commonName`, signed by the issuer (itself when
// the issuer is null).
Cert makeCert(EVP_PKEY* key, const std::string& commonName, X509* issuer, EVP_PKEY* issuerKey,
              long serial, const std::vector<std::pair<int, std::string>>& extensions) {
  Cert cert(X509_new());
  X509* x = cert.get();
  // Value 2 means X.509 v3, which is required for extensions.
  X509_set_version(x, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(x), serial);
  // Validity starts an hour in the past to tolerate clock skew and lasts seven days.
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 7 * 24 * 3600);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  // A self-signed certificate uses its own subject as issuer name.
  X509_set_issuer_name(x, issuer ? X509_get_subject_name(issuer) : name);
  X509* signer = issuer ? issuer : x;
  addExtension(x, signer, NID_subject_key_identifier, "hash");
  // Only the root gets CA:TRUE and keyCertSign, so it can sign the server certificate.
  if (!issuer) {
    addExtension(x, signer, NID_basic_constraints, "critical,CA:TRUE");
    addExtension(x, signer, NID_key_usage, "critical,keyCertSign,cRLSign");
  }
  for (const auto& [nid, value] : extensions) addExtension(x, signer, nid, value);
  // Signs with the issuer's key, or with the certificate's own key when self-signed.
  if (!X509_sign(x, issuerKey ? issuerKey : key, EVP_sha256())) die("signing a certificate");
  return cert;
}

std::string lowerAscii(std::string s) {
  return base::text::toLowerAscii(s);
}

// Codes not listed get a generic phrase; clients act on the numeric status.
const char* reasonPhrase(int status) {
  switch (status) {
    case 200:
      return "OK";
    case 204:
      return "No Content";
    case 206:
      return "Partial Content";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 307:
      return "Temporary Redirect";
    case 308:
      return "Permanent Redirect";
    case 400:
      return "Bad Request";
    case 404:
      return "Not Found";
    case 500:
      return "Internal Server Error";
    default:
      return "Status";
  }
}

}  // namespace

std::string FakeRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers)
    if (base::text::equalFold(n, name)) return v;
  return "";
}

FakeReply FakeReply::json(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "application/json"}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::text(std::string body, int status) {
  FakeReply r;
  r.status = status;
  r.headers = {{"Content-Type", "text/plain; charset=utf-8"}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::bytes(std::string body) {
  FakeReply r;
  // Status stays at the default 200.
  r.headers = {{"Content-Type", "application/octet-stream"}};
  r.body = std::move(body);
  return r;
}

FakeReply FakeReply::redirect(std::string location, int status) {
  FakeReply r;
  r.status = status;
  // No body; writeReply still adds "Content-Length: 0".
  r.headers = {{"Location", std::move(location)}};
  return r;
}

FakeReply FakeReply::empty(int status) {
  FakeReply r;
  r.status = status;
  return r;
}

struct FakeUpstream::Impl {
  std::vector<std::string> hosts;
  FakeHandler handler;
  fs::path folder;
  fs::path caFile;
  SSL_CTX* tls = nullptr;
  int listenFd = -1;
  int port = 0;

  // mutable so the const accessors can lock it.
  mutable std::mutex mu;
  std::condition_variable wake;
  bool stopping = false;
  std::set<int> openFds;
  std::vector<std::thread> threads;
  std::vector<FakeRequest> log;
  // Counts every accepted connection and is never decremented, unlike openFds.
  std::size_t connections = 0;
  std::thread acceptor;

  // Sleeps, but returns early (false) when the fake is shutting down.
  bool pauseFor(std::chrono::milliseconds d) {
    std::unique_lock lock(mu);
    // wait_for with a predicate returns the predicate's value, so true (stopping) becomes false
    // here.
    return !wake.wait_for(lock, d, [&] { return stopping; });
  }

  void makeCertificates() {
    Key caKey(EVP_EC_gen("P-256"));
    Key serverKey(EVP_EC_gen("P-256"));
    if (!caKey || !serverKey) die("key generation");
    std::string sans = "DNS:localhost,IP:127.0.0.1";
    for (const auto& h : hosts) sans += ",DNS:" + h;
    Cert ca = makeCert(caKey.get(), "Tarvelo Test CA", nullptr, nullptr, 1, {});
    // The server certificate is signed by the CA key with serial 2 and limited to server
    // authentication.
    Cert server = makeCert(serverKey.get(), "fake upstream", ca.get(), caKey.get(), 2,
                           {{NID_subject_alt_name, sans},
                            {NID_ext_key_usage, "serverAuth"},
                            {NID_authority_key_identifier, "keyid:always"}});

    std::random_device rd;
    // A random number plus the pid keeps folders apart between fakes in one process and across
    // parallel test processes.
    folder = fs::temp_directory_path() /
             ("fake-upstream-" + std::to_string(rd()) + std::to_string(::getpid()));
    fs::create_directories(folder);
    caFile = folder / "ca.pem";
    FILE* f = std::fopen(caFile.c_str(), "w");
    if (!f || !PEM_write_X509(f, ca.get())) die("writing the CA file");
    std::fclose(f);

    // Accepts TLS 1.2 and newer.
    tls = SSL_CTX_new(TLS_server_method());
    if (!tls) die("TLS context");
    SSL_CTX_set_min_proto_version(tls, TLS1_2_VERSION);
    if (SSL_CTX_use_certificate(tls, server.get()) != 1 ||
        SSL_CTX_use_PrivateKey(tls, serverKey.get()) != 1)
      die("loading the server certificate");
  }

  void listenLocal() {
    listenFd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 lets the kernel choose; getsockname then reads back the chosen port.
    addr.sin_port = 0;
    if (listenFd < 0 || ::bind(listenFd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd, 64) != 0)
      die("listening on 127.0.0.1");
    socklen_t len = sizeof addr;
    ::getsockname(listenFd, reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
  }

  void acceptLoop() {
    for (;;) {
      // Blocks until a client connects. The destructor's shutdown of listenFd makes it return, and
      // the stop check below ends the loop.
      int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
      // Checking the flag and registering the fd under one lock means no connection is added after
      // the destructor has shut down the open sockets.
      std::lock_guard lock(mu);
      if (stopping) {
        if (fd >= 0) ::close(fd);
        return;
      }
      // A failed accept is simply retried.
      if (fd < 0) continue;
      // A reply goes out as head and body writes; without this, Nagle holds
      // the body back until the client's delayed ACK, some 40 ms per reply.
      int one = 1;
      ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      ++connections;
      openFds.insert(fd);
      // Threads stay in the list until the destructor joins them.
      threads.emplace_back([this, fd] { serveConnection(fd); });
    }
  }

  // Reads one request; false when the connection ended or is broken.
  bool readRequest(SSL* ssl, std::string& pending, FakeRequest& req) {
    // `pending` carries bytes read past the current request, so a pipelined next request is kept
    // for the following call.
    char buf[16384];
    std::size_t end;
    while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, n);
    }
    std::string head = pending.substr(0, end);
    // Adding 4 drops the blank-line separator as well.
    pending.erase(0, end + 4);
    std::size_t lineEnd = head.find("\r\n");
    std::string first = head.substr(0, lineEnd);
    // In "GET /a?b=1 HTTP/1.1", s1 follows the method and s2 precedes the version, giving target
    // "/a?b=1". A line with a single space makes s2 equal s1 and is rejected.
    std::size_t s1 = first.find(' '), s2 = first.rfind(' ');
    if (s1 == std::string::npos || s2 == s1) return false;
    req.method = first.substr(0, s1);
    req.target = first.substr(s1 + 1, s2 - s1 - 1);
    std::size_t q = req.target.find('?');
    // With no '?', q is npos, so the path is the whole target and the query is empty.
    req.path = req.target.substr(0, q);
    req.query = q == std::string::npos ? "" : req.target.substr(q + 1);
    std::size_t pos = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
    while (pos < head.size()) {
      std::size_t e = head.find("\r\n", pos);
      if (e == std::string::npos) e = head.size();
      std::string line = head.substr(pos, e - pos);
      pos = e + 2;
      std::size_t colon = line.find(':');
      // Header lines without a colon are ignored.
      if (colon == std::string::npos) continue;
      req.headers.emplace_back(line.substr(0, colon),
                               base::text::trimSpace(line.substr(colon + 1)));
    }
    req.host = req.header("Host");
    // "api.modrinth.com:443" becomes "api.modrinth.com", then it is lowercased to match the
    // configured hosts.
    if (auto c = req.host.rfind(':'); c != std::string::npos) req.host.resize(c);
    req.host = lowerAscii(req.host);
    std::size_t length = 0;
    // Without Content-Length the body is empty.
    if (std::string cl = req.header("Content-Length"); !cl.empty()) length = std::stoull(cl);
    while (pending.size() < length) {
      int n = SSL_read(ssl, buf, sizeof buf);
      if (n <= 0) return false;
      pending.append(buf, n);
    }
    req.body = pending.substr(0, length);
    pending.erase(0, length);
    return true;
  }

  static bool writeAll(SSL* ssl, std::string_view data) {
    while (!data.empty()) {
      // Loops until every byte is accepted; any error ends the connection.
      int n = SSL_write(ssl, data.data(), int(data.size()));
      if (n <= 0) return false;
      data.remove_prefix(n);
    }
    return true;
  }

  // Writes one reply; false when the connection must close afterwards.
  bool writeReply(SSL* ssl, const FakeReply& reply, bool headOnly) {
    // The delay comes before the head. If the fake stops meanwhile, the connection closes without
    // a reply.
    if (reply.delay.count() > 0 && !pauseFor(reply.delay)) return false;
    std::string head =
        "HTTP/1.1 " + std::to_string(reply.status) + " " + reasonPhrase(reply.status) + "\r\n";
    for (const auto& [n, v] : reply.headers) head += n + ": " + v + "\r\n";
    switch (reply.framing) {
      case FakeReply::Framing::length:
        // Always the full body size, even when cutAfter truncates, so the client sees a short
        // body.
        head += "Content-Length: " + std::to_string(reply.body.size()) + "\r\n";
        break;
      case FakeReply::Framing::chunked:
        head += "Transfer-Encoding: chunked\r\n";
        break;
      case FakeReply::Framing::close:
        head += "Connection: close\r\n";
        break;
    }
    head += "\r\n";
    if (!writeAll(ssl, head)) return false;
    // HEAD gets the head only, with the same Content-Length a GET would get.
    if (headOnly) return reply.framing != FakeReply::Framing::close;

    std::string_view body = reply.body;
    // Truncation happens only when cutAfter is below the body size: a 1000-byte body with cutAfter
    // 500 sends 500 bytes, while cutAfter 2000 sends everything normally.
    bool cut = reply.cutAfter >= 0 && std::size_t(reply.cutAfter) < body.size();
    if (cut) body = body.substr(0, reply.cutAfter);
    int pieces = std::max(1, reply.pieces);
    // Ceiling division: 10 bytes in 3 pieces gives a step of 4 and pieces of 4, 4 and 2. An empty
    // body sends nothing and never pauses.
    std::size_t step = std::max<std::size_t>(1, (body.size() + pieces - 1) / pieces);
    for (std::size_t off = 0; off < body.size(); off += step) {
      // The pause also comes before the first piece.
      if (reply.pause.count() > 0 && !pauseFor(reply.pause)) return false;
      std::string_view piece = body.substr(off, step);
      if (reply.framing == FakeReply::Framing::chunked) {
        char size[32];
        // Chunk sizes are hexadecimal, as chunked encoding requires.
        std::snprintf(size, sizeof size, "%zx\r\n", piece.size());
        if (!writeAll(ssl, size) || !writeAll(ssl, piece) || !writeAll(ssl, "\r\n")) return false;
      } else if (!writeAll(ssl, piece)) {
        return false;
      }
    }
    // After a cut the connection closes with no terminating chunk, so the client sees a broken
    // transfer.
    if (cut) return false;
    if (reply.framing == FakeReply::Framing::chunked && !writeAll(ssl, "0\r\n\r\n")) return false;
    // A close-framed body ends only when the connection closes, so returning false makes the
    // caller close it.
    return reply.framing != FakeReply::Framing::close;
  }

  void serveConnection(int fd) {
    SSL* ssl = SSL_new(tls);
    SSL_set_fd(ssl, fd);
    // If the handshake fails, no request is read and the connection is just freed and closed.
    if (SSL_accept(ssl) == 1) {
      std::string pending;
      for (;;) {
        FakeRequest req;
        if (!readRequest(ssl, pending, req)) break;
        {
          std::lock_guard lock(mu);
          // Logged before the handler runs, so the request shows up even when the handler throws
          // or the reply stalls.
          log.push_back(req);
        }
        FakeReply reply;
        try {
          reply = handler(req);
        } catch (const std::exception& e) {
          reply = FakeReply::text(std::string("handler failed: ") + e.what(), 500);
        }
        if (!writeReply(ssl, reply, req.method == "HEAD")) break;
        // Honours a client's request to close after this reply.
        if (base::text::equalFold(req.header("Connection"), "close")) break;
      }
      SSL_shutdown(ssl);
    }
    SSL_free(ssl);
    // The fd leaves openFds under the lock before it is closed, so the destructor never shuts down
    // a number the system may already have reused.
    std::lock_guard lock(mu);
    openFds.erase(fd);
    ::close(fd);
  }
};

FakeUpstream::FakeUpstream(std::vector<std::string> hosts, FakeHandler handler) : impl_(new Impl) {
  // Ignoring SIGPIPE affects the whole test process.
  std::signal(SIGPIPE, SIG_IGN);  // a client that hangs up must not end the test run
  impl_->hosts = std::move(hosts);
  // Lowercased to match the lowercased Host header.
  for (auto& h : impl_->hosts) h = lowerAscii(h);
  impl_->handler = std::move(handler);
  impl_->makeCertificates();
  impl_->listenLocal();
  // The acceptor starts last, after the certificates, the folder and the port are ready.
  impl_->acceptor = std::thread([this] { impl_->acceptLoop(); });
}

FakeUpstream::~FakeUpstream() {
  std::vector<std::thread> threads;
  {
    std::lock_guard lock(impl_->mu);
    // Shutting the sockets down wakes connection threads blocked in SSL_read.
    impl_->stopping = true;
    for (int fd : impl_->openFds) ::shutdown(fd, SHUT_RDWR);
  }
  // Wakes any thread sleeping in pauseFor.
  impl_->wake.notify_all();
  ::shutdown(impl_->listenFd, SHUT_RDWR);
  // The acceptor is joined first so that no thread can be added after the swap below.
  impl_->acceptor.join();
  {
    std::lock_guard lock(impl_->mu);
    // Joined outside the lock, because each connection thread takes mu as it finishes.
    threads.swap(impl_->threads);
  }
  for (auto& t : threads) t.join();
  ::close(impl_->listenFd);
  SSL_CTX_free(impl_->tls);
  std::error_code ec;
  // The error_code overload keeps the destructor from throwing.
  fs::remove_all(impl_->folder, ec);
}

int FakeUpstream::port() const {
  return impl_->port;
}
const fs::path& FakeUpstream::caFile() const {
  return impl_->caFile;
}

net::Routing FakeUpstream::routing() const {
  return routing({this});
}

net::Routing FakeUpstream::routing(const std::vector<const FakeUpstream*>& fakes) {
  net::Routing r;
  // An empty list gives a default Routing with no CA file.
  if (fakes.empty()) return r;
  // One CA bundle holding every fake's CA.
  fs::path bundle = fakes.front()->impl_->folder / "bundle.pem";
  std::string pem;
  for (const auto* f : fakes) {
    FILE* in = std::fopen(f->caFile().c_str(), "r");
    char buf[4096];
    std::size_t n;
    while (in && (n = std::fread(buf, 1, sizeof buf, in)) > 0) pem.append(buf, n);
    if (in) std::fclose(in);
    for (const auto& h : f->impl_->hosts)
      r.hosts.emplace_back(h, "127.0.0.1:" + std::to_string(f->port()));
  }
  FILE* out = std::fopen(bundle.c_str(), "w");
  if (!out) die("writing the CA bundle");
  std::fwrite(pem.data(), 1, pem.size(), out);
  std::fclose(out);
  r.caFile = bundle.string();
  return r;
}

std::vector<FakeRequest> FakeUpstream::requests() const {
  std::lock_guard lock(impl_->mu);
  // Returns a copy taken under the lock.
  return impl_->log;
}

std::size_t FakeUpstream::requestCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->log.size();
}

std::size_t FakeUpstream::connectionCount() const {
  std::lock_guard lock(impl_->mu);
  return impl_->connections;
}

}  // namespace testing_support
