/*
 * Holds the workspace model in memory behind one mutex and mirrors it to state.json in the data
 * folder. open builds the folder tree, removes leftover temporary saves, and then either loads
 * state.json or writes a default model when the file does not exist. Reads copy data out under the
 * lock. Every write goes through change, which runs the edit and then saveLocked while still
 * holding the lock, so saves follow edits in order.
 */
#include "store/store.hpp"

#include "base/files.hpp"
#include "base/unicode.hpp"
#include "platform/paths.hpp"

namespace store {

using base::Error;
using base::fail;

fs::path appRoot() {
  // An unset variable and an empty one both fall through to the next choice.
  std::string dir = platform::env("TARVELO_DATA_DIR");
  if (!dir.empty()) return base::pathFromUtf8(dir);
  if (auto base = platform::userDataFolder()) return *base / "TarveloOstrel";
  return fs::path("TarveloOstrel");
}

namespace {

// A save cut short by a killed process or a power cut leaves its temporary
// file ("state.json.tmp-" and 16 hex digits) beside the state; the state
// itself is whole either way, so the leftovers only take space.
void removeUnfinishedSaves(const fs::path& root) {
  const std::string prefix = "state.json.tmp-";
  std::error_code ec;
  // Errors are swallowed here: an unreadable folder ends the scan, and a file that will not go is
  // skipped.
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = base::pathToUtf8(it->path().filename());
    // The name must be the prefix plus exactly 16 lower-case hex digits; anything else in the
    // folder is left alone.
    if (!name.starts_with(prefix) || name.size() != prefix.size() + 16) continue;
    if (name.find_first_not_of("0123456789abcdef", prefix.size()) != std::string::npos) continue;
    std::error_code removeError;
    fs::remove(it->path(), removeError);
  }
}

}  // namespace

Result<std::unique_ptr<Store>> Store::open(fs::path root) {
  std::unique_ptr<Store> s(new Store(std::move(root)));
  for (const char* folder : {"profiles", "servers", "runtime"})
    if (auto made = base::createFolders(s->root_ / folder); !made) return fail(made.error());
  removeUnfinishedSaves(s->root_);

  bool existed = true;
  auto text = base::readFile(s->root_ / "state.json");
  if (!text) {
    // Only a missing file counts as a first run; any other read error makes open fail.
    if (!text.error().isNotFound()) return fail(text.error());
    existed = false;
  } else {
    auto j = base::json::parse(*text);
    if (!j) return fail(Error::wrap("settings corrupt: ", j.error()));
    if (auto read = base::json::fromJson(*j, s->data_, "Model"); !read)
      return fail(Error::wrap("settings corrupt: ", read.error()));
    // The rewritten mode lives only in memory until the next successful change saves it.
    if (s->data_.settings.launchMode == "prism") s->data_.settings.launchMode = "native";
  }

  // Defaults are written at once, so the next open finds an existing file.
  if (!existed && s->data_.profiles.empty()) {
    s->data_ = defaultModel();
    std::lock_guard lock(s->mu_);
    if (auto saved = s->saveLocked(); !saved) return fail(saved.error());
  }
  return s;
}

Status Store::saveLocked() {
  std::string bytes = base::json::writeIndented(base::json::toJson(data_));
  return base::writeFileAtomic(root_ / "state.json", bytes, 0600, ".tmp");
}

Model Store::snapshot() const {
  std::lock_guard lock(mu_);
  return data_;
}

std::optional<Profile> Store::getProfile(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& p : data_.profiles)
    if (p.id == id) return p;
  return std::nullopt;
}

std::optional<GameServer> Store::getServer(const std::string& id) const {
  std::lock_guard lock(mu_);
  for (const auto& s : data_.servers)
    if (s.id == id) return s;
  return std::nullopt;
}

Status Store::change(const std::function<Status(Model&)>& edit) {
  std::lock_guard lock(mu_);
  // A failing edit skips the save, but whatever it changed in data_ before failing stays in
  // memory.
  if (auto s = edit(data_); !s) return s;
  return saveLocked();
}

}  // namespace store
