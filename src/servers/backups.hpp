#pragma once
// Backups of a hosted server: ZIP files in its "backups" folder holding the
// world folders and the server's settings and lists. A backup is written under
// a temporary name, flushed and renamed, so a failed one leaves nothing; a
// restore checks every entry before it changes anything.
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "base/error.hpp"

namespace servers {

namespace fs = std::filesystem;

inline constexpr std::int64_t kDefaultKeepBackups = 10;

struct BackupInfo {
  std::string name;  // file name in the backups folder, "….zip"
  std::uint64_t bytes = 0;
  std::string created;  // RFC 3339, local time

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("name", s.name);
    v("bytes", s.bytes);
    v("created", s.created);
  }
};

fs::path backupsFolder(const fs::path& serverFolder);

// "<prefix>-YYYY-MM-DD_HH-MM-SS.zip" in local time, with "-2", "-3", … before
// the extension when a backup of that name exists already.
std::string backupName(const fs::path& serverFolder, std::string_view prefix,
                       std::chrono::system_clock::time_point when);

// Writes a backup of the server folder's world and settings as `name`.
base::Status writeBackup(const fs::path& serverFolder, const std::string& name);

// The backups, newest first.
base::Result<std::vector<BackupInfo>> listBackups(const fs::path& serverFolder);

base::Status deleteBackup(const fs::path& serverFolder, const std::string& name);

// Removes the oldest backups beyond `keep`.
base::Status pruneBackups(const fs::path& serverFolder, std::int64_t keep);

// Replaces the world and settings from the backup `name`, after keeping the
// current ones as a backup named `keepAs`. The server must be stopped.
base::Status restoreBackup(const fs::path& serverFolder, const std::string& name,
                           const std::string& keepAs);

}  // namespace servers
