#include "net/download_engine.hpp"

#include <curl/curl.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <stop_token>
#include <string>
#include <thread>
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

// What the loops of one batch share: the next item to start, the earliest
// failure and the counts for progress.
class Shared {
 public:
  Shared(const Batch& batch, std::size_t loops)
      : batch_(batch), stopAt_(batch.items), loopsRunning_(loops) {
    multis_.resize(loops, nullptr);
  }

  const Batch& batch() const { return batch_; }

  void attach(std::size_t loop, CURLM* multi) {
    std::lock_guard lock(mu_);
    multis_[loop] = multi;
  }
  void detach(std::size_t loop) {
    std::lock_guard lock(mu_);
    multis_[loop] = nullptr;
  }

  // The next item to start, or nothing once every item has been started or
  // a failure came before the next one.
  std::optional<std::size_t> take() {
    std::lock_guard lock(mu_);
    if (next_ >= stopAt_) return std::nullopt;
    return next_++;
  }

  // Items from this index on are not to run.
  std::size_t stopAt() const { return stopAtSeen_.load(std::memory_order_acquire); }

  // Keeps the earliest failure and stops every item after it, wherever it runs.
  void failed(std::size_t i, base::Error error) {
    itemDone();
    std::lock_guard lock(mu_);
    if (first_ && first_->index < i) return;
    first_ = FirstFailure{i, std::move(error)};
    stopAt_ = std::min(stopAt_, i + 1);
    stopAtSeen_.store(stopAt_, std::memory_order_release);
    for (CURLM* m : multis_)
      if (m) curl_multi_wakeup(m);
  }

  // No more items start, as when the context ends.
  void stopStarting() {
    std::lock_guard lock(mu_);
    stopAt_ = std::min(stopAt_, next_);
  }

  void loopEnded() {
    std::lock_guard lock(mu_);
    --loopsRunning_;
    loopsEnded_.notify_all();
  }
  // Waits up to `wait` for every loop to end; whether they all have.
  bool waitForLoops(std::chrono::milliseconds wait) {
    std::unique_lock lock(mu_);
    return loopsEnded_.wait_for(lock, wait, [this] { return loopsRunning_ == 0; });
  }

  void itemDone() { itemsDone_.fetch_add(1, std::memory_order_relaxed); }
  void addBytes(std::size_t n) { bytesDone_.fetch_add(n, std::memory_order_relaxed); }

  BatchProgress progress() const {
    return {.itemsDone = std::min(itemsDone_.load(std::memory_order_relaxed), batch_.items),
            .items = batch_.items,
            .bytesDone = bytesDone_.load(std::memory_order_relaxed),
            .bytes = batch_.bytes};
  }

  base::Status outcome() {
    std::lock_guard lock(mu_);
    if (first_) return std::unexpected(first_->error);
    return {};
  }

 private:
  const Batch& batch_;
  std::mutex mu_;
  std::vector<CURLM*> multis_;
  std::size_t next_ = 0;
  std::size_t stopAt_;
  std::atomic<std::size_t> stopAtSeen_{std::size_t(-1)};
  std::optional<FirstFailure> first_;
  std::size_t loopsRunning_;
  std::condition_variable loopsEnded_;
  std::atomic<std::size_t> itemsDone_{0};
  std::atomic<std::uint64_t> bytesDone_{0};
};

// One event loop: its own multi handle (and so its own connections), its
// share of the transfers in flight and of the connections per host.
class Loop {
 public:
  struct Limits {
    std::size_t inFlight;
    long hostConnections;
  };

  Loop(const Client& client, const Context& ctx, Shared& shared, std::size_t id, Limits limits)
      : client_(client), ctx_(ctx), shared_(shared), id_(id), limits_(limits) {}

  ~Loop() {
    for (auto& [easy, r] : running_) curl_multi_remove_handle(multi_.get(), easy);
  }

  // Runs items until none is left; `tick` is called after every wait.
  void run(const std::function<void()>& tick) {
    multi_.reset(curl_multi_init());
    if (!multi_) {
      if (auto i = shared_.take()) shared_.failed(*i, base::Error("HTTP client unavailable"));
      return;
    }
    curl_multi_setopt(multi_.get(), CURLMOPT_PIPELINING, long(CURLPIPE_MULTIPLEX));
    curl_multi_setopt(multi_.get(), CURLMOPT_MAX_HOST_CONNECTIONS, limits_.hostConnections);
    shared_.attach(id_, multi_.get());
    std::stop_callback wake(ctx_.stop, [this] { curl_multi_wakeup(multi_.get()); });

    for (;;) {
      dropStopped();
      while (running_.size() < limits_.inFlight)
        if (auto i = shared_.take(); i)
          startItem(*i);
        else
          break;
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
      if (tick) tick();
      if (!running_.empty()) curl_multi_poll(multi_.get(), nullptr, 0, 100, nullptr);
    }
    shared_.detach(id_);
  }

 private:
  void startItem(std::size_t i) {
    auto made = shared_.batch().make(i);
    if (!made) return shared_.failed(i, made.error());
    if (!*made) return shared_.itemDone();
    auto r = std::make_unique<Running>();
    r->index = i;
    r->transfer = std::move(**made);
    // Every byte handed on counts toward the batch's progress.
    r->transfer.sink.write = [this,
                              write = std::move(r->transfer.sink.write)](std::string_view chunk) {
      shared_.addBytes(chunk.size());
      return write(chunk);
    };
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
    if (!result) return shared_.failed(r->index, result.error());
    shared_.itemDone();
  }

  // Items after an earlier failure, here or in another loop, end unreported.
  void dropStopped() {
    const std::size_t stopAt = shared_.stopAt();
    for (auto it = running_.begin(); it != running_.end();) {
      if (it->second->index >= stopAt) {
        curl_multi_remove_handle(multi_.get(), it->first);
        it = running_.erase(it);
      } else {
        ++it;
      }
    }
  }

  // The context ended: every item under way fails with the reason, in order.
  void endAll(const std::string& why) {
    shared_.stopStarting();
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

  const Client& client_;
  const Context& ctx_;
  Shared& shared_;
  std::size_t id_;
  Limits limits_;
  std::unique_ptr<CURLM, MultiDeleter> multi_;
  std::map<CURL*, std::unique_ptr<Running>> running_;
};

// Loops enough to use every core, at most one per item.
std::size_t loopCount(std::size_t items) {
  std::size_t cores = std::clamp(std::thread::hardware_concurrency(), 1u, kEngineMaxLoops);
  return std::clamp<std::size_t>(items, 1, cores);
}

}  // namespace

base::Status runBatch(const Client& client, const Context& ctx, const Batch& batch) {
  const std::size_t loops = loopCount(batch.items);
  const Loop::Limits limits{
      .inFlight = (kEngineInFlight + loops - 1) / loops,
      .hostConnections = std::max(1L, kEngineHostConnections / long(loops)),
  };
  Shared shared(batch, loops);
  Clock::time_point lastReport = Clock::now();
  auto report = [&](bool last) {
    if (!ctx.progress) return;
    Clock::time_point now = Clock::now();
    if (!last && now - lastReport < kProgressEvery) return;
    lastReport = now;
    ctx.progress(shared.progress());
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t k = 1; k < loops; ++k)
      helpers.emplace_back([&, k] {
        Loop(client, ctx, shared, k, limits).run({});
        shared.loopEnded();
      });
    Loop(client, ctx, shared, 0, limits).run([&] { report(false); });
    shared.loopEnded();
    // The other loops may still be finishing long files.
    while (!shared.waitForLoops(kProgressEvery)) report(false);
  }
  report(true);
  return shared.outcome();
}

}  // namespace net
