#include "net/download_engine.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <map>
#include <memory>
#include <stop_token>
#include <string>
#include <utility>
#include <vector>

#include "net/hop.hpp"

namespace net {

namespace {

using Clock = Context::Clock;

struct MultiDeleter {
  void operator()(CURLM* m) const { curl_multi_cleanup(m); }
};

// An item under way: its transfer, the hop running now, and the addresses
// its redirects went through.
struct Running {
  std::size_t index = 0;
  Transfer transfer;
  Request req;
  std::vector<std::string> via;
  hop::Bounds bounds;
  std::unique_ptr<hop::Hop> hop;
};

// The earliest failing item and its error.
struct FirstFailure {
  std::size_t index;
  base::Error error;
};

class Loop {
 public:
  Loop(const Client& client, const Context& ctx, const Batch& batch)
      : client_(client), ctx_(ctx), batch_(batch), stopAt_(batch.items) {}

  ~Loop() {
    for (auto& [easy, r] : running_) curl_multi_remove_handle(multi_.get(), easy);
  }

  base::Status run() {
    multi_.reset(curl_multi_init());
    if (!multi_) return base::fail("HTTP client unavailable");
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, kEngineHostConnections);
    std::stop_callback wake(ctx_.stop, [this] { curl_multi_wakeup(multi_.get()); });

    for (;;) {
      while (running_.size() < kEngineInFlight && next_ < stopAt_) startItem(next_++);
      if (running_.empty()) break;
      if (auto why = ctx_.ended()) {
        endAll(*why);
        continue;
      }
      int stillRunning = 0;
      curl_multi_perform(multi_.get(), &stillRunning);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi_.get(), &left))
        if (msg->msg == CURLMSG_DONE) hopEnded(msg->easy_handle, msg->data.result);
      reportProgress(false);
      if (!running_.empty()) curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
    }
    reportProgress(true);
    if (first_) return std::unexpected(first_->error);
    return {};
  }

 private:
  void startItem(std::size_t i) {
    auto made = batch_.make(i);
    if (!made) return failed(i, made.error());
    if (!*made) {
      ++itemsDone_;
      return;
    }
    auto r = std::make_unique<Running>();
    r->index = i;
    r->transfer = std::move(**made);
    Request first = r->transfer.request;
    begin(std::move(r), std::move(first));
  }

  // Sends `req` for the item from its first hop.
  void begin(std::unique_ptr<Running> r, Request req) {
    r->req = std::move(req);
    r->via = {r->req.url};
    r->bounds = hop::boundsOf(client_.options(), ctx_);
    startHop(std::move(r));
  }

  void startHop(std::unique_ptr<Running> r) {
    auto h = hop::start(client_, ctx_, r->req, r->transfer.sink, r->bounds, false);
    if (!h) return finish(std::move(r), std::unexpected(h.error()));
    r->hop = std::move(*h);
    CURL* easy = r->hop->easy.get();
    // Wait for a connection that can multiplex rather than open another.
    curl_easy_setopt(easy, CURLOPT_PIPEWAIT, 1L);
    // Builds without HTTP/2 refuse this and keep HTTP/1.1.
    curl_easy_setopt(easy, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_2TLS));
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 100L * 1024);
    if (curl_multi_add_handle(multi_.get(), easy) != CURLM_OK) {
      r->hop.reset();
      std::string text = hop::label(r->req) + "HTTP client unavailable";
      return finish(std::move(r), base::fail(std::move(text)));
    }
    running_.emplace(easy, std::move(r));
  }

  void hopEnded(CURL* easy, CURLcode rc) {
    auto found = running_.find(easy);
    if (found == running_.end()) return;
    std::unique_ptr<Running> r = std::move(found->second);
    running_.erase(found);
    curl_multi_remove_handle(multi_.get(), easy);
    bytesDone_ += r->hop->reply.bodyBytes;
    auto end = hop::conclude(client_.options(), *r->hop, rc, r->bounds, r->req, r->via);
    r->hop.reset();
    if (!end) return finish(std::move(r), std::unexpected(end.error()));
    if (*end) return finish(std::move(r), std::move(**end));
    startHop(std::move(r));  // a redirect the policy allowed
  }

  void finish(std::unique_ptr<Running> r, base::Result<Reply> reply) {
    std::optional<Request> again;
    auto result = r->transfer.done(std::move(reply), again);
    if (result && again) return begin(std::move(r), std::move(*again));
    if (!result) return failed(r->index, result.error());
    ++itemsDone_;
  }

  // Keeps the earliest failure, and stops every item after it.
  void failed(std::size_t i, base::Error error) {
    ++itemsDone_;
    if (first_ && first_->index < i) return;
    first_ = FirstFailure{i, std::move(error)};
    stopAt_ = std::min(stopAt_, i + 1);
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->second->index > i) {
        curl_multi_remove_handle(multi_.get(), it->first);
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The context ended: every item under way fails with the reason, in order.
  void endAll(const std::string& why) {
    stopAt_ = next_;
    std::vector<std::unique_ptr<Running>> ended;
    for (auto& [easy, r] : running_) {
      curl_multi_remove_handle(multi_.get(), easy);
      ended.push_back(std::move(r));
    }
    running_.clear();
    std::sort(ended.begin(), ended.end(),
              [](const auto& a, const auto& b) { return a->index < b->index; });
    for (auto& r : ended) {
      r->hop.reset();
      std::string text = hop::label(r->req) + why;
      finish(std::move(r), base::fail(text));
    }
  }

  void reportProgress(bool last) {
    if (!batch_.progress) return;
    Clock::time_point now = Clock::now();
    if (!last && now - lastReport_ < kProgressEvery) return;
    lastReport_ = now;
    BatchProgress p{.itemsDone = std::min(itemsDone_, batch_.items),
                    .items = batch_.items,
                    .bytesDone = bytesDone_};
    for (const auto& [easy, r] : running_) p.bytesDone += r->hop->reply.bodyBytes;
    batch_.progress(p);
  }

  const Client& client_;
  const Context& ctx_;
  const Batch& batch_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::map<CURL*, std::unique_ptr<Running>> running_;
  std::size_t next_ = 0;
  std::size_t stopAt_;
  std::size_t itemsDone_ = 0;
  std::uint64_t bytesDone_ = 0;
  std::optional<FirstFailure> first_;
  Clock::time_point lastReport_ = Clock::now();
};

}  // namespace

base::Status runBatch(const Client& client, const Context& ctx, const Batch& batch) {
  Loop loop(client, ctx, batch);
  return loop.run();
}

}  // namespace net
