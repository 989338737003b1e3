#pragma once
// Threads for request handlers. A handler may take minutes (an upload, a
// download); a new thread is started whenever every worker is busy, and
// workers left idle for a while end. One pool serves every listener and
// lives as long as the process.
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

namespace http {

class WorkerPool {
 public:
  static WorkerPool& shared();
  WorkerPool(const WorkerPool&) = delete;
  WorkerPool& operator=(const WorkerPool&) = delete;

  void submit(std::function<void()> task);

 private:
  WorkerPool() = default;
  void work();

  std::mutex mu_;
  std::condition_variable ready_;
  std::deque<std::function<void()>> tasks_;
  int idle_ = 0;
};

}  // namespace http
