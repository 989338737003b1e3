#include "http/worker_pool.hpp"

#include <chrono>
#include <system_error>
#include <thread>

namespace http {

WorkerPool& WorkerPool::shared() {
  static WorkerPool* pool = new WorkerPool();  // never destroyed: workers may outlive main
  return *pool;
}

void WorkerPool::submit(std::function<void()> task) {
  std::lock_guard lock(mu_);
  tasks_.push_back(std::move(task));
  if (idle_ > int(tasks_.size()) - 1) {
    ready_.notify_one();
    return;
  }
  try {
    std::thread([this] { work(); }).detach();
  } catch (const std::system_error&) {
    // Out of threads: the task waits for the next worker that frees up.
  }
}

void WorkerPool::work() {
  std::unique_lock lock(mu_);
  for (;;) {
    if (tasks_.empty()) {
      ++idle_;
      bool woke = ready_.wait_for(lock, std::chrono::seconds(30),
                                  [&] { return !tasks_.empty(); });
      --idle_;
      if (!woke) break;
      continue;
    }
    auto task = std::move(tasks_.front());
    tasks_.pop_front();
    lock.unlock();
    task();
    task = nullptr;
    lock.lock();
  }
}

}  // namespace http
