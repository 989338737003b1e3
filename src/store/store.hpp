#pragma once
// The workspace in memory and in "state.json".
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "base/error.hpp"
#include "store/model.hpp"

namespace store {

namespace fs = std::filesystem;
using base::Result;
using base::Status;

// The data folder: $TARVELO_DATA_DIR as given, else "TarveloOstrel" in the
// user's application data folder, else "TarveloOstrel" here.
fs::path appRoot();

class Store {
 public:
  // Opens the workspace in `root`, creating folders and first-run defaults
  // (newStore).
  static Result<std::unique_ptr<Store>> open(fs::path root);

  const fs::path& root() const { return root_; }
  fs::path profileDir(const std::string& id) const { return root_ / "profiles" / id; }
  fs::path serverDir(const std::string& id) const { return root_ / "servers" / id; }

  // A copy of the workspace.
  Model snapshot() const;
  std::optional<Profile> getProfile(const std::string& id) const;
  std::optional<GameServer> getServer(const std::string& id) const;

  // One change of the workspace: under the lock, `edit` changes the model in
  // place; when it succeeds the file is saved before the lock is released.
  // When the save fails the change stays in memory and the error is returned.
  Status change(const std::function<Status(Model&)>& edit);

 private:
  explicit Store(fs::path root) : root_(std::move(root)) {}
  Status saveLocked();  // caller holds mu_

  mutable std::mutex mu_;
  Model data_;
  fs::path root_;
};

}  // namespace store
