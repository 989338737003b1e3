#pragma once
// The bulk downloads that console requests run (a modpack's files, a server's
// JAR), by the profile or server they are for, so the console can show how
// far one has come while its request is still open.
#include <map>
#include <mutex>
#include <string>

#include "net/context.hpp"
#include "play/native_job.hpp"

namespace app {

class DownloadBoard {
 public:
  // Keeps the board's entry for one ID while a request runs; the entry goes
  // with it.
  class Watch {
   public:
    Watch(DownloadBoard& board, std::string id);
    ~Watch();
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;
    // A context whose downloads report to this entry.
    const net::Context& context() const { return ctx_; }

   private:
    DownloadBoard& board_;
    std::string id_;
    net::Context ctx_;
  };

  // How the download for `id` is going; empty when none runs.
  play::DownloadProgress of(const std::string& id) const;

 private:
  void set(const std::string& id, const net::BatchProgress& progress);
  void clear(const std::string& id);

  mutable std::mutex mu_;
  std::map<std::string, play::DownloadProgress> entries_;
};

}  // namespace app
