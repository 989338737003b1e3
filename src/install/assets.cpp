#include "install/assets.hpp"

#include <condition_variable>
#include <deque>
#include <fstream>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/json.hpp"
#include "net/hosts.hpp"
#include "store/validate.hpp"

namespace install {

namespace {

struct AssetJob {
  std::string h;
  std::int64_t size = 0;
};

// The hand-over between the walker and the workers: bounded, so pending jobs
// hold little memory whatever the size of the index, and closed once the
// walker is done.
class JobQueue {
 public:
  // Waits for room; false when the stop or the deadline came first.
  bool push(AssetJob job, std::stop_token stop, net::Context::Clock::time_point deadline) {
    std::unique_lock lock(mu_);
    auto room = [&] { return jobs_.size() < kAssetQueueRoom; };
    bool ok = deadline == net::Context::Clock::time_point::max()
                  ? notFull_.wait(lock, stop, room)
                  : notFull_.wait_until(lock, stop, deadline, room);
    if (!ok || stop.stop_requested() || net::Context::Clock::now() >= deadline) return false;
    jobs_.push_back(std::move(job));
    notEmpty_.notify_one();
    return true;
  }

  // The next job, or nothing once the queue is closed and empty.
  std::optional<AssetJob> pop() {
    std::unique_lock lock(mu_);
    notEmpty_.wait(lock, [&] { return closed_ || !jobs_.empty(); });
    if (jobs_.empty()) return std::nullopt;
    AssetJob job = std::move(jobs_.front());
    jobs_.pop_front();
    notFull_.notify_one();
    return job;
  }

  void close() {
    std::lock_guard lock(mu_);
    closed_ = true;
    notEmpty_.notify_all();
  }

 private:
  std::mutex mu_;
  std::condition_variable_any notFull_;
  std::condition_variable notEmpty_;
  std::deque<AssetJob> jobs_;
  bool closed_ = false;
};

// Holds the first error; later ones are dropped.
class FirstError {
 public:
  void offer(base::Error e) {
    std::lock_guard lock(mu_);
    if (!error_) error_ = std::move(e);
  }
  std::optional<base::Error> take() {
    std::lock_guard lock(mu_);
    return error_;
  }

 private:
  std::mutex mu_;
  std::optional<base::Error> error_;
};

// Digests name files and addresses, so only 40 hexadecimal digits will do.
bool validHash(const std::string& h) {
  if (h.size() != 40) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

base::Status fetchObject(net::Client& download, const net::Context& ctx,
                         const std::filesystem::path& objects, const AssetJob& job) {
  if (!validHash(job.h)) return base::fail("invalid asset hash");
  std::string prefix = job.h.substr(0, 2);
  GameDownload d;
  d.url = "https://" + std::string(net::hosts::mojangAssets) + "/" + prefix + "/" + job.h;
  d.sha1 = job.h;
  d.size = job.size;
  return downloadVerified(download, ctx, objects / prefix / job.h, d);
}

base::Result<AssetIndex> readIndexFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::fail(base::Error::fromErrno("open " + file.string(), errno));
  std::string text(kAssetIndexLimit, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) return base::fail("read " + file.string() + ": I/O error");
  text.resize(std::size_t(in.gcount()));
  return base::json::decode<AssetIndex>(text, "assetIndex");
}

}  // namespace

std::string assetIndexName(const GameVersion& version) {
  return version.assets.empty() ? version.id : version.assets;
}

base::Status readAssets(net::Client& download, const net::Context& ctx,
                        const std::filesystem::path& gameRoot, const ProgressNote& note,
                        const GameVersion& version) {
  if (version.assetIndex.url.empty()) return base::fail("game version missing asset index");
  auto indexFile =
      store::safeChild(gameRoot / "assets" / "indexes", assetIndexName(version) + ".json");
  if (!indexFile) return std::unexpected(indexFile.error());
  if (auto got = downloadVerified(download, ctx, *indexFile, version.assetIndex); !got) return got;
  auto index = readIndexFile(*indexFile);
  if (!index) return std::unexpected(index.error());

  // A child of the caller's context that the first failing worker cancels.
  std::stop_source childStop;
  std::stop_callback forward(ctx.stop, [&] { childStop.request_stop(); });
  net::Context child = ctx;
  child.stop = childStop.get_token();

  const std::filesystem::path objects = gameRoot / "assets" / "objects";
  JobQueue queue;
  FirstError firstError;
  std::vector<std::jthread> workers;
  for (int i = 0; i < kAssetWorkers; ++i)
    workers.emplace_back([&] {
      while (auto job = queue.pop()) {
        if (auto got = fetchObject(download, child, objects, *job); !got) {
          firstError.offer(got.error());
          childStop.request_stop();
          return;
        }
      }
    });

  long placed = 0;
  for (const auto& [name, object] : index->objects) {
    if (!queue.push({object.hash, object.size}, child.stop, child.deadline)) break;
    ++placed;
  }
  queue.close();
  for (auto& w : workers) w.join();

  if (auto e = firstError.take()) return std::unexpected(*e);
  if (auto why = child.ended()) return base::fail(*why);
  note("Verified " + std::to_string(placed) + " Minecraft assets");
  return {};
}

}  // namespace install
