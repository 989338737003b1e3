/*
 * Writes, lists, prunes and restores ZIP backups of a server's world folders and settings files. A
 * backup is written under a ".partial-" name, flushed and renamed, and each public call resolves
 * backup names through validBackupName and backupFile first. A restore checks every entry, keeps
 * the current state as a backup, unpacks into a staging folder beside the world, and only then
 * swaps it in.
 */
#include "servers/backups.hpp"

#include <algorithm>
#include <string_view>

#include "base/files.hpp"
#include "base/random.hpp"
#include "base/time_format.hpp"
#include "base/unicode.hpp"
#include "base/zip.hpp"
#include "store/validate.hpp"

namespace servers {

namespace {

using base::Result;
using base::Status;

// The server's settings and player lists, kept beside the world.
constexpr std::string_view kSettingsFiles[] = {
    "server.properties", "ops.json", "whitelist.json", "banned-players.json", "banned-ips.json",
};
// A world's own folder and the two dimension folders the server keeps beside it.
constexpr std::string_view kWorldSuffixes[] = {"", "_nether", "_the_end"};
// The running server holds this lock; it is no part of the world's data.
constexpr std::string_view kSessionLock = "session.lock";
// Partial names begin with a dot, which validBackupName refuses, so an unfinished archive never
// shows up as a backup.
constexpr std::string_view kPartialPrefix = ".partial-";
// 4 GiB: the largest uncompressed entry a restore will plan or read.
constexpr std::uint64_t kRestoreEntryLimit = 4ull << 30;

// The world's name from "server.properties", "world" when it names none.
Result<std::string> levelName(const fs::path& serverFolder) {
  // Each line is scanned, so the last "level-name=" wins, and an empty value keeps "world". For
  // example, "level-name=survival" gives "survival".
  std::string name = "world";
  if (auto text = base::readFile(serverFolder / "server.properties")) {
    std::string_view rest = *text;
    while (!rest.empty()) {
      std::string_view line = rest.substr(0, rest.find('\n'));
      rest.remove_prefix(std::min(rest.size(), line.size() + 1));
      if (line.ends_with('\r')) line.remove_suffix(1);
      if (line.starts_with("level-name=") && line.size() > 11) name = line.substr(11);
    }
  }
  // safeChild refuses a name that leads out of the server folder, so later joins with this name
  // stay inside it.
  if (auto safe = store::safeChild(serverFolder, name); !safe)
    return base::fail("The world name in server.properties is not a folder of this server");
  return name;
}

// The world folders that exist, by their names in the server folder.
Result<std::vector<std::string>> worldFolders(const fs::path& serverFolder) {
  auto level = levelName(serverFolder);
  if (!level) return std::unexpected(level.error());
  std::vector<std::string> out;
  for (std::string_view suffix : kWorldSuffixes) {
    std::string name = *level + std::string(suffix);
    std::error_code ec;
    // symlink_status means a link to a folder is not counted as a world and is never archived or
    // removed. With "survival", this checks survival, survival_nether and survival_the_end.
    if (fs::is_directory(fs::symlink_status(serverFolder / base::pathFromUtf8(name), ec)))
      out.push_back(std::move(name));
  }
  return out;
}

bool validBackupName(std::string_view name) {
  // At least one character before ".zip". The leading-dot rule keeps partial files out, and the
  // character set leaves no room for path separators.
  if (name.size() < 5 || !name.ends_with(".zip") || name.starts_with(".")) return false;
  return std::all_of(name.begin(), name.end(), [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '_' || c == '.';
  });
}

Result<fs::path> backupFile(const fs::path& serverFolder, const std::string& name) {
  if (!validBackupName(name)) return base::fail("There is no backup named " + name);
  fs::path file = backupsFolder(serverFolder) / name;
  std::error_code ec;
  // Only a regular file counts; a link named like a backup is treated as absent.
  if (!fs::is_regular_file(fs::symlink_status(file, ec)))
    return base::fail("There is no backup named " + name);
  return file;
}

void removePartials(const fs::path& folder) {
  std::error_code ec;
  // Errors are ignored; a leftover partial only costs disk space until the next call.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (base::pathToUtf8(it->path().filename()).starts_with(kPartialPrefix))
      fs::remove(it->path(), ec);
}

// Archive names use forward slashes on every system.
std::string entryPath(const fs::path& relative) {
  std::string name = base::pathToUtf8(relative);
  std::replace(name.begin(), name.end(), '\\', '/');
  return name;
}

Status addTree(base::ZipWriter& zip, const fs::path& serverFolder, const std::string& top) {
  // The top folder gets its own entry first, so even an empty world comes back on restore.
  if (auto s = zip.addFolder(top + "/"); !s) return s;
  std::error_code ec;
  fs::path root = serverFolder / base::pathFromUtf8(top);
  fs::recursive_directory_iterator it(root, ec), end;
  for (; !ec && it != end; it.increment(ec)) {
    auto type = it->symlink_status(ec).type();
    std::string name = top + "/" + entryPath(it->path().lexically_relative(root));
    if (type == fs::file_type::directory) {
      if (auto s = zip.addFolder(name + "/"); !s) return s;
    } else if (type == fs::file_type::regular && it->path().filename() != kSessionLock) {
      if (auto s = zip.addFile(name, it->path()); !s) return s;
    }
  }
  // An iteration error ends the loop early, and the half-written archive is reported as a failure
  // rather than kept.
  if (ec) return base::fail(base::Error("Reading " + top + ": " + ec.message(), ec));
  return {};
}

Status writeArchive(const fs::path& serverFolder, const fs::path& file) {
  auto worlds = worldFolders(serverFolder);
  if (!worlds) return std::unexpected(worlds.error());
  auto zip = base::ZipWriter::create(file);
  if (!zip) return std::unexpected(zip.error());
  for (const auto& world : *worlds)
    if (auto s = addTree(*zip, serverFolder, world); !s) return s;
  // Settings files go in at the archive root under their plain names; any that are missing are
  // simply not included.
  for (std::string_view settings : kSettingsFiles) {
    fs::path source = serverFolder / settings;
    std::error_code ec;
    if (fs::is_regular_file(fs::symlink_status(source, ec)))
      if (auto s = zip->addFile(settings, source); !s) return s;
  }
  // The archive is complete only after close succeeds, and writeBackup checks that result before
  // flushing.
  return zip->close();
}

// Every entry of a backup as a path in the server folder; anything else
// (a name outside it, a link) refuses the whole archive.
Result<std::vector<std::pair<base::ZipEntry, fs::path>>> planRestore(const base::ZipReader& zip,
                                                                     const fs::path& staging) {
  std::vector<std::pair<base::ZipEntry, fs::path>> plan;
  for (std::uint64_t i = 0, n = zip.entryCount(); i < n; ++i) {
    auto entry = zip.entry(i);
    if (!entry) return std::unexpected(entry.error());
    if (entry->isSymlink) return base::fail("The backup holds a link; nothing was restored");
    std::string_view name = entry->name;
    // A folder entry's trailing slash is dropped so safeChild sees the folder's own name.
    if (name.ends_with('/')) name.remove_suffix(1);
    auto target = store::safeChild(staging, name);
    if (!target)
      return base::fail("The backup holds a file outside the server folder (" + entry->name +
                        "); nothing was restored");
    if (entry->size > kRestoreEntryLimit)
      return base::fail("The backup holds a file too large to restore");
    // Nothing is written while planning, so a single bad entry refuses the whole archive before
    // anything on disk changes.
    plan.emplace_back(std::move(*entry), std::move(*target));
  }
  return plan;
}

Status extractInto(const base::ZipReader& zip,
                   const std::vector<std::pair<base::ZipEntry, fs::path>>& plan) {
  for (const auto& [entry, target] : plan) {
    if (entry.isDirectory) {
      if (auto s = base::createFolders(target); !s) return s;
      continue;
    }
    if (auto s = base::createFolders(target.parent_path()); !s) return s;
    // The read is capped at the same limit the plan checked against the entry's declared size.
    auto bytes = zip.read(entry.index, kRestoreEntryLimit);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto s = base::writeFileReplacing(target, *bytes, 0644); !s) return s;
  }
  return {};
}

Status removeTree(const fs::path& path) {
  std::error_code ec;
  fs::remove_all(path, ec);
  if (ec) return base::fail(base::Error("Removing " + path.string() + ": " + ec.message(), ec));
  return {};
}

}  // namespace

fs::path backupsFolder(const fs::path& serverFolder) {
  return serverFolder / "backups";
}

std::string backupName(const fs::path& serverFolder, std::string_view prefix,
                       std::chrono::system_clock::time_point when) {
  // The first 19 characters are the date and time without offset. 'T' and ':' are replaced because
  // validBackupName allows neither, giving "<prefix>-YYYY-MM-DD_HH-MM-SS".
  std::string stamp = base::rfc3339Local(when).substr(0, 19);  // 2026-12-15T14:30:00
  std::replace(stamp.begin(), stamp.end(), 'T', '_');
  std::replace(stamp.begin(), stamp.end(), ':', '-');
  std::string stem = std::string(prefix) + "-" + stamp;
  std::string name = stem + ".zip";
  std::error_code ec;
  // When "stem.zip" exists, the loop tries "stem-2.zip", then "stem-3.zip", until it finds a free
  // name.
  for (int n = 2; fs::exists(backupsFolder(serverFolder) / name, ec); ++n)
    name = stem + "-" + std::to_string(n) + ".zip";
  return name;
}

Status writeBackup(const fs::path& serverFolder, const std::string& name) {
  if (!validBackupName(name)) return base::fail("Invalid backup name " + name);
  fs::path folder = backupsFolder(serverFolder);
  if (auto made = base::createFolders(folder); !made)
    return base::fail(base::Error::wrap("Backup failed: ", made.error()));
  removePartials(folder);  // left by a backup that was cut short
  fs::path partial = folder / (std::string(kPartialPrefix) + base::randomHex(8) + ".zip");
  Status written = writeArchive(serverFolder, partial);
  // Flushing before the rename means the final name only ever points at a complete file.
  if (written) written = base::flushFileSystem(partial);
  if (written) written = base::renameSynced(partial, folder / name);
  if (!written) {
    // Every partial in the folder is removed, including the one this call just wrote.
    removePartials(folder);
    return base::fail(base::Error::wrap("Backup failed: ", written.error()));
  }
  return {};
}

Result<std::vector<BackupInfo>> listBackups(const fs::path& serverFolder) {
  std::vector<std::pair<fs::file_time_type, BackupInfo>> found;
  std::error_code ec;
  fs::path folder = backupsFolder(serverFolder);
  // A server that has never been backed up gets an empty list, not an error.
  if (!fs::exists(folder, ec)) return std::vector<BackupInfo>{};
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = base::pathToUtf8(it->path().filename());
    std::error_code fileError;
    if (!validBackupName(name) || !it->is_regular_file(fileError)) continue;
    auto bytes = it->file_size(fileError);
    auto time = it->last_write_time(fileError);
    // A file whose size or time cannot be read is skipped rather than failing the whole list.
    if (fileError) continue;
    auto created = std::chrono::time_point_cast<std::chrono::system_clock::duration>(
        fs::file_time_type::clock::to_sys(time));
    found.push_back({time, {.name = name, .bytes = bytes, .created = base::rfc3339Local(created)}});
  }
  if (ec) return base::fail(base::Error("Reading the backups: " + ec.message(), ec));
  // Newest modification time first; backups with the same time are ordered by name, descending.
  std::sort(found.begin(), found.end(), [](const auto& a, const auto& b) {
    return a.first != b.first ? a.first > b.first : a.second.name > b.second.name;
  });
  std::vector<BackupInfo> out;
  for (auto& [time, info] : found) out.push_back(std::move(info));
  return out;
}

Status deleteBackup(const fs::path& serverFolder, const std::string& name) {
  auto file = backupFile(serverFolder, name);
  if (!file) return std::unexpected(file.error());
  std::error_code ec;
  fs::remove(*file, ec);
  if (ec) return base::fail(base::Error("Deleting " + name + ": " + ec.message(), ec));
  return {};
}

Status pruneBackups(const fs::path& serverFolder, std::int64_t keep) {
  auto backups = listBackups(serverFolder);
  if (!backups) return std::unexpected(backups.error());
  // keep is raised to at least 1, so the newest backup always survives. With keep 10 and 12
  // backups, indexes 10 and 11, the two oldest, are deleted. The loop stops at the first failed
  // delete.
  for (std::size_t i = std::size_t(std::max<std::int64_t>(keep, 1)); i < backups->size(); ++i)
    if (auto s = deleteBackup(serverFolder, (*backups)[i].name); !s) return s;
  return {};
}

Status restoreBackup(const fs::path& serverFolder, const std::string& name,
                     const std::string& keepAs) {
  auto file = backupFile(serverFolder, name);
  if (!file) return std::unexpected(file.error());
  auto zip = base::ZipReader::openFile(*file);
  if (!zip) return std::unexpected(zip.error());
  // The staging folder sits inside the server folder, so the later moves stay on one file system.
  fs::path staging = serverFolder / (std::string(kPartialPrefix) + "restore-" + base::randomHex(8));
  auto plan = planRestore(*zip, staging);
  if (!plan) return std::unexpected(plan.error());
  // The current world names come from server.properties as it is now, before anything changes.
  auto current = worldFolders(serverFolder);
  if (!current) return std::unexpected(current.error());

  // The current state is saved before any destructive step. If saving fails, the restore stops
  // with nothing changed.
  if (auto kept = writeBackup(serverFolder, keepAs); !kept) return kept;
  // Unpacked beside the world first, so a damaged archive changes nothing.
  if (auto made = base::createFolders(staging); !made) return made;
  if (auto s = extractInto(*zip, *plan); !s) {
    (void)removeTree(staging);
    return s;
  }
  // This is the first destructive step. A failure here returns with the staging folder left in
  // place.
  for (const auto& world : *current)
    if (auto s = removeTree(serverFolder / base::pathFromUtf8(world)); !s) return s;
  std::error_code ec;
  for (fs::directory_iterator it(staging, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path target = serverFolder / it->path().filename();
    // A restored folder replaces any folder of the same name. Files are overwritten by
    // replaceFile, including the settings files.
    if (it->is_directory()) (void)removeTree(target);
    if (auto s = base::replaceFile(it->path(), target); !s) return s;
  }
  return removeTree(staging);
}

}  // namespace servers
