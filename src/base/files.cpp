#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#ifdef _WIN32
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdio>
#include <mutex>
#include <utility>
#include <vector>

#include "base/random.hpp"
#include "base/unicode.hpp"

namespace base {

// The few calls that differ between POSIX and the Windows C runtime. Windows
// has no symbolic-link-refusing open, no permission bits beyond read-only and
// no flush of a whole file system for ordinary users; NTFS journals its own
// metadata, so a rename is as durable there as a flushed folder is here.
namespace {

#ifdef _WIN32
constexpr int kCloseOnExec = O_NOINHERIT | O_BINARY;
constexpr int kNoFollow = 0;
int openPath(const fs::path& p, int flags, unsigned mode = 0) {
  return ::_wopen(p.c_str(), flags, mode & 0200 ? _S_IREAD | _S_IWRITE : _S_IREAD);
}
int makeFolder(const fs::path& p, unsigned) {
  return ::_wmkdir(p.c_str());
}
void setMode(int, unsigned) {}
int syncFile(int fd) {
  return ::_commit(fd);
}
void startWriteback(int) {}
ssize_t readSome(int fd, void* buf, std::size_t n) {
  return ::_read(fd, buf, unsigned(n));
}
ssize_t writeSome(int fd, const void* buf, std::size_t n) {
  return ::_write(fd, buf, unsigned(n));
}
int closeFile(int fd) {
  return ::_close(fd);
}
// Replaces an existing target, which the C runtime's rename refuses to do.
int renameReplacing(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(from.c_str(), to.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
    return 0;
  errno = GetLastError() == ERROR_ACCESS_DENIED ? EACCES : ENOENT;
  return -1;
}
void syncFolder(const fs::path&) {}
// Nothing to flush for an ordinary user; a missing path is still reported.
int syncFileSystem(const fs::path& path) {
  std::error_code ec;
  if (fs::exists(path, ec)) return 0;
  errno = ENOENT;
  return -1;
}
#else
constexpr int kCloseOnExec = O_CLOEXEC;
constexpr int kNoFollow = O_NOFOLLOW;
int openPath(const fs::path& p, int flags, unsigned mode = 0) {
  return ::open(p.c_str(), flags, mode);
}
int makeFolder(const fs::path& p, unsigned mode) {
  return ::mkdir(p.c_str(), mode);
}
// The umask must not widen or narrow what we ask for.
void setMode(int fd, unsigned mode) {
  ::fchmod(fd, mode);
}
int syncFile(int fd) {
  return ::fsync(fd);
}
// Starts writing the file's dirty pages to disk without waiting for them; a
// later flush then finds less left to wait for. Only a hint: errors surface
// on that flush.
void startWriteback(int fd) {
  ::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
}
ssize_t readSome(int fd, void* buf, std::size_t n) {
  return ::read(fd, buf, n);
}
ssize_t writeSome(int fd, const void* buf, std::size_t n) {
  return ::write(fd, buf, n);
}
int closeFile(int fd) {
  return ::close(fd);
}
int renameReplacing(const fs::path& from, const fs::path& to) {
  return std::rename(from.c_str(), to.c_str());
}
// Makes a rename in the folder itself durable.
void syncFolder(const fs::path& dir) {
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);
    ::close(dfd);
  }
}
int syncFileSystem(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  errno = err;
  return rc;
}
#endif

std::string show(const fs::path& p) {
  return pathToUtf8(p);
}

}  // namespace

Status readPieces(const fs::path& file, const std::function<void(std::string_view)>& each) {
  int fd = openPath(file, O_RDONLY | kCloseOnExec);
  if (fd < 0) return fail(Error::fromErrno("open " + show(file), errno));
  // One buffer per thread: reading thousands of small files should cost
  // their bytes, not a fresh buffer each.
  thread_local std::vector<char> buf(std::size_t(1) << 18);
  for (;;) {
    ssize_t n = readSome(fd, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      closeFile(fd);
      return fail(Error::fromErrno("read " + show(file), err));
    }
    if (n == 0) break;
    each(std::string_view(buf.data(), std::size_t(n)));
  }
  closeFile(fd);
  return {};
}

Result<std::string> readFile(const fs::path& file) {
  std::string out;
  if (auto s = readPieces(file, [&out](std::string_view piece) { out.append(piece); }); !s)
    return std::unexpected(s.error());
  return out;
}

Status createFolders(const fs::path& folder) {
  std::error_code ec;
  // Most calls of a bulk download find their folder made already.
  if (fs::is_directory(folder, ec)) return {};
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    if (part.empty() || part == "/" || part == current.root_path()) continue;
    if (makeFolder(current, 0755) != 0 && errno != EEXIST)
      return fail(Error::fromErrno("mkdir " + show(current), errno));
  }
  if (!fs::is_directory(folder, ec))
    return fail(Error("mkdir " + show(folder) + ": Not a directory",
                      std::make_error_code(std::errc::not_a_directory)));
  return {};
}

namespace {

Status writeAll(int fd, const fs::path& file, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = writeSome(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("write " + show(file), errno));
    }
    p += n;
    left -= std::size_t(n);
  }
  return {};
}

Status writeFile(const fs::path& file, std::string_view bytes, unsigned mode, bool sync) {
  int fd = openPath(file, O_WRONLY | O_CREAT | O_TRUNC | kCloseOnExec, mode);
  if (fd < 0) return fail(Error::fromErrno("open " + show(file), errno));
  setMode(fd, mode);
  if (auto s = writeAll(fd, file, bytes); !s) {
    closeFile(fd);
    return s;
  }
  if (sync && syncFile(fd) != 0) {
    int err = errno;
    closeFile(fd);
    return fail(Error::fromErrno("sync " + show(file), err));
  }
  if (closeFile(fd) != 0) return fail(Error::fromErrno("close " + show(file), errno));
  return {};
}

constexpr std::size_t kWriterBuffer = 64 << 10;

// Write buffers of closed writers, kept for the next ones: a download of
// thousands of files would otherwise have a fresh buffer's pages faulted in
// for every file. A few dozen are enough for every transfer in flight.
class SpareBuffers {
 public:
  std::string take() {
    std::lock_guard lock(mutex_);
    if (spares_.empty()) return {};
    std::string buffer = std::move(spares_.back());
    spares_.pop_back();
    return buffer;
  }
  void give(std::string&& buffer) {
    if (buffer.capacity() < kWriterBuffer) return;
    buffer.clear();
    std::lock_guard lock(mutex_);
    if (spares_.size() < kKept) spares_.push_back(std::move(buffer));
  }

 private:
  static constexpr std::size_t kKept = 32;
  std::mutex mutex_;
  std::vector<std::string> spares_;
};

// Never destroyed: a writer may still close while the process exits.
SpareBuffers& spareBuffers() {
  static auto* spares = new SpareBuffers;
  return *spares;
}

}  // namespace

Result<FileWriter> FileWriter::create(const fs::path& file, unsigned mode, Mode how) {
  int flags = O_WRONLY | O_CREAT | kCloseOnExec | kNoFollow;
  flags |= how == Mode::exclusive ? O_EXCL : O_TRUNC;
  int fd = openPath(file, flags, mode);
  if (fd < 0) return fail(Error::fromErrno("open " + show(file), errno));
  setMode(fd, mode);
  return FileWriter(fd, file);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)) {}

FileWriter::~FileWriter() {
  if (fd_ >= 0) closeFile(fd_);
  spareBuffers().give(std::move(buffer_));
}

Status FileWriter::flushBuffer() {
  auto s = writeAll(fd_, path_, buffer_);
  buffer_.clear();
  return s;
}

Status FileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return fail("write " + show(path_) + ": file is closed");
  if (buffer_.capacity() < kWriterBuffer) {
    buffer_ = spareBuffers().take();
    buffer_.reserve(kWriterBuffer);
  }
  if (buffer_.size() + bytes.size() > kWriterBuffer) {
    if (auto s = flushBuffer(); !s) return s;
    if (bytes.size() >= kWriterBuffer) return writeAll(fd_, path_, bytes);
  }
  buffer_.append(bytes);
  return {};
}

Status FileWriter::close(bool startFlush) {
  if (fd_ < 0) return {};
  auto flushed = flushBuffer();
  if (flushed && startFlush) startWriteback(fd_);
  spareBuffers().give(std::move(buffer_));
  int rc = closeFile(std::exchange(fd_, -1));
  if (!flushed) return flushed;
  if (rc != 0) return fail(Error::fromErrno("close " + show(path_), errno));
  return {};
}

Status writeFileSynced(const fs::path& file, std::string_view bytes, unsigned mode) {
  return writeFile(file, bytes, mode, true);
}

Status replaceFile(const fs::path& from, const fs::path& to) {
  if (renameReplacing(from, to) != 0)
    return fail(Error::fromErrno("rename " + show(from) + " " + show(to), errno));
  return {};
}

Status renameSynced(const fs::path& from, const fs::path& to) {
  if (auto s = replaceFile(from, to); !s) return s;
  fs::path dir = to.parent_path();
  syncFolder(dir.empty() ? fs::path(".") : dir);
  return {};
}

namespace {

// Writes bytes to a new file beside `target` whose name is the target's, the
// suffix and a random part: two writers of one target never share a
// temporary file. Nothing is left behind when this fails.
Result<fs::path> writeTemporary(const fs::path& target, std::string_view bytes, unsigned mode,
                                std::string_view suffix, bool sync) {
  for (;;) {
    fs::path tmp = target;
    tmp += std::string(suffix) + "-" + randomHex(8);
    int fd = openPath(tmp, O_WRONLY | O_CREAT | O_EXCL | kCloseOnExec | kNoFollow, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(Error::fromErrno("open " + show(tmp), errno));
    }
    setMode(fd, mode);
    Status done = writeAll(fd, tmp, bytes);
    if (done && sync && syncFile(fd) != 0)
      done = fail(Error::fromErrno("sync " + show(tmp), errno));
    if (closeFile(fd) != 0 && done) done = fail(Error::fromErrno("close " + show(tmp), errno));
    if (!done) {
      std::error_code ec;
      fs::remove(tmp, ec);
      return fail(done.error());
    }
    return tmp;
  }
}

// A passing failure (a virus scanner holding the file, say) gets one more
// try. The old file is never deleted first, so it stays readable.
Status renameOrRemove(const fs::path& from, const fs::path& to) {
  Status renamed;
  for (int i = 0; i < 2; ++i)
    if ((renamed = renameSynced(from, to))) return renamed;
  std::error_code ec;
  fs::remove(from, ec);  // nothing may be left behind under the temporary name
  return renamed;
}

}  // namespace

Status writeFileAtomic(const fs::path& target, std::string_view bytes, unsigned mode,
                       std::string_view tmpSuffix) {
  auto tmp = writeTemporary(target, bytes, mode, tmpSuffix, true);
  if (!tmp) return fail(tmp.error());
  return renameOrRemove(*tmp, target);
}

Status writeFileReplacing(const fs::path& target, std::string_view bytes, unsigned mode,
                          std::string_view tmpSuffix) {
  auto tmp = writeTemporary(target, bytes, mode, tmpSuffix, false);
  if (!tmp) return fail(tmp.error());
  if (auto s = replaceFile(*tmp, target); !s) {
    std::error_code ec;
    fs::remove(*tmp, ec);
    return s;
  }
  return {};
}

Status flushFileSystem(const fs::path& path) {
  if (syncFileSystem(path) != 0) return fail(Error::fromErrno("sync " + show(path), errno));
  return {};
}

}  // namespace base
