#pragma once
// Whole-file reads and writes that never leave a half-written file under the
// final name.
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

namespace fs = std::filesystem;

Result<std::string> readFile(const fs::path& file);
// Hands the file's bytes to `each`, piece by piece, as they are read.
Status readPieces(const fs::path& file, const std::function<void(std::string_view)>& each);

// Creates the folder with missing parents, permission 0755.
Status createFolders(const fs::path& folder);

// Writes bytes to a new temporary file in the same folder (named target +
// tmpSuffix + "-" + a random part, so that two writers never share one),
// flushes it to disk, renames it over target and flushes the folder, so after
// a crash or power cut the target holds either the old or the new content.
// `mode` is the new file's permission (e.g. 0600, 0644). On failure the
// temporary file is removed and the target is untouched.
Status writeFileAtomic(const fs::path& target, std::string_view bytes, unsigned mode,
                       std::string_view tmpSuffix = ".tmp");

// The same replacement without flushing anything to disk, for batches of
// files that the caller flushes once with flushFileSystem when the batch is
// done: a crash mid-batch may leave a replaced file empty, never half-named.
Status writeFileReplacing(const fs::path& target, std::string_view bytes, unsigned mode,
                          std::string_view tmpSuffix = ".tmp");

// Flushes everything written to the file system that holds `path`.
Status flushFileSystem(const fs::path& path);

// A file written in pieces, such as a download streamed to disk. Writes are
// buffered; close() reports the last of them. Nothing is flushed to disk.
class FileWriter {
 public:
  enum class Mode {
    replace,    // create, or truncate an existing file
    exclusive,  // create; fail with EEXIST when the name is taken
  };
  // Opens the file with permission `mode`; a symbolic link under the name is
  // never followed.
  static Result<FileWriter> create(const fs::path& file, unsigned mode, Mode how = Mode::replace);
  FileWriter(FileWriter&& other) noexcept;
  FileWriter& operator=(FileWriter&&) = delete;
  ~FileWriter();  // closes without reporting

  Status write(std::string_view bytes);
  // Reports the last write and closes the file. With `startFlush`, the file
  // starts going to disk now, without waiting for it, for a file that the
  // caller flushes later with flushFileSystem: that flush then waits less.
  Status close(bool startFlush = false);

 private:
  FileWriter(int fd, fs::path path) : fd_(fd), path_(std::move(path)) {}
  Status flushBuffer();

  int fd_ = -1;
  fs::path path_;
  std::string buffer_;
};

// Writes bytes to a file (created or truncated) and flushes it to disk.
Status writeFileSynced(const fs::path& file, std::string_view bytes, unsigned mode);

// Renames over an existing `to` (which Windows' plain rename refuses to do),
// flushing nothing.
Status replaceFile(const fs::path& from, const fs::path& to);

// Renames and then flushes the folder that holds `to`.
Status renameSynced(const fs::path& from, const fs::path& to);

}  // namespace base
