/*
 * Each Watch's progress callback overwrites its ID's entry under the mutex on every batch update;
 * destroying the Watch erases the entry, so of() then returns empty progress.
 */
#include "app/download_board.hpp"

namespace app {

DownloadBoard::Watch::Watch(DownloadBoard& board, std::string id)
    : board_(board), id_(std::move(id)) {
  // The callback captures this, so the Watch must outlive any download run with its context.
  ctx_.progress = [this](const net::BatchProgress& p) { board_.set(id_, p); };
}

DownloadBoard::Watch::~Watch() {
  board_.clear(id_);
}

play::DownloadProgress DownloadBoard::of(const std::string& id) const {
  std::lock_guard lock(mu_);
  auto it = entries_.find(id);
  return it == entries_.end() ? play::DownloadProgress{} : it->second;
}

void DownloadBoard::set(const std::string& id, const net::BatchProgress& progress) {
  std::lock_guard lock(mu_);
  entries_[id] = play::DownloadProgress::of(progress);
}

void DownloadBoard::clear(const std::string& id) {
  std::lock_guard lock(mu_);
  entries_.erase(id);
}

}  // namespace app
