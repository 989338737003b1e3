#include "base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <utility>

#include "base/random.hpp"

namespace base {

Result<std::string> readFile(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + file.string(), errno));
  std::string out;
  char buf[1 << 16];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return fail(Error::fromErrno("read " + file.string(), err));
    }
    if (n == 0) break;
    out.append(buf, std::size_t(n));
  }
  ::close(fd);
  return out;
}

Status createFolders(const fs::path& folder) {
  std::error_code ec;
  fs::path current;
  for (const auto& part : folder) {
    current /= part;
    if (part.empty() || part == "/") continue;
    if (::mkdir(current.c_str(), 0755) != 0 && errno != EEXIST)
      return fail(Error::fromErrno("mkdir " + current.string(), errno));
  }
  if (!fs::is_directory(folder, ec))
    return fail(Error("mkdir " + folder.string() + ": Not a directory",
                      std::make_error_code(std::errc::not_a_directory)));
  return {};
}

namespace {

Status writeAll(int fd, const fs::path& file, std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(Error::fromErrno("write " + file.string(), errno));
    }
    p += n;
    left -= std::size_t(n);
  }
  return {};
}

Status writeFile(const fs::path& file, std::string_view bytes, unsigned mode, bool sync) {
  int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return fail(Error::fromErrno("open " + file.string(), errno));
  ::fchmod(fd, mode);  // the umask must not widen or narrow what we ask for
  if (auto s = writeAll(fd, file, bytes); !s) {
    ::close(fd);
    return s;
  }
  if (sync && ::fsync(fd) != 0) {
    int err = errno;
    ::close(fd);
    return fail(Error::fromErrno("sync " + file.string(), err));
  }
  if (::close(fd) != 0) return fail(Error::fromErrno("close " + file.string(), errno));
  return {};
}

}  // namespace

constexpr std::size_t kWriterBuffer = 256 << 10;

Result<FileWriter> FileWriter::create(const fs::path& file, unsigned mode, Mode how) {
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW;
  flags |= how == Mode::exclusive ? O_EXCL : O_TRUNC;
  int fd = ::open(file.c_str(), flags, mode);
  if (fd < 0) return fail(Error::fromErrno("open " + file.string(), errno));
  ::fchmod(fd, mode);
  return FileWriter(fd, file);
}

FileWriter::FileWriter(FileWriter&& other) noexcept
    : fd_(std::exchange(other.fd_, -1)),
      path_(std::move(other.path_)),
      buffer_(std::move(other.buffer_)) {}

FileWriter::~FileWriter() {
  if (fd_ >= 0) ::close(fd_);
}

Status FileWriter::flushBuffer() {
  auto s = writeAll(fd_, path_, buffer_);
  buffer_.clear();
  return s;
}

Status FileWriter::write(std::string_view bytes) {
  if (fd_ < 0) return fail("write " + path_.string() + ": file is closed");
  if (buffer_.capacity() < kWriterBuffer) buffer_.reserve(kWriterBuffer);
  if (buffer_.size() + bytes.size() > kWriterBuffer) {
    if (auto s = flushBuffer(); !s) return s;
    if (bytes.size() >= kWriterBuffer) return writeAll(fd_, path_, bytes);
  }
  buffer_.append(bytes);
  return {};
}

Status FileWriter::close() {
  if (fd_ < 0) return {};
  auto flushed = flushBuffer();
  int rc = ::close(std::exchange(fd_, -1));
  if (!flushed) return flushed;
  if (rc != 0) return fail(Error::fromErrno("close " + path_.string(), errno));
  return {};
}

Status writeFileSynced(const fs::path& file, std::string_view bytes, unsigned mode) {
  return writeFile(file, bytes, mode, true);
}

Status renameSynced(const fs::path& from, const fs::path& to) {
  if (std::rename(from.c_str(), to.c_str()) != 0)
    return fail(Error::fromErrno("rename " + from.string() + " " + to.string(), errno));
  fs::path dir = to.parent_path();
  if (dir.empty()) dir = ".";
  int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd >= 0) {
    ::fsync(dfd);  // makes the rename itself durable
    ::close(dfd);
  }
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
    int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0) {
      if (errno == EEXIST) continue;
      return fail(Error::fromErrno("open " + tmp.string(), errno));
    }
    ::fchmod(fd, mode);  // the umask must not widen or narrow what we ask for
    Status done = writeAll(fd, tmp, bytes);
    if (done && sync && ::fsync(fd) != 0)
      done = fail(Error::fromErrno("sync " + tmp.string(), errno));
    if (::close(fd) != 0 && done) done = fail(Error::fromErrno("close " + tmp.string(), errno));
    if (!done) {
      ::unlink(tmp.c_str());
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
  ::unlink(from.c_str());  // nothing may be left behind under the temporary name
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
  if (std::rename(tmp->c_str(), target.c_str()) != 0) {
    int err = errno;
    ::unlink(tmp->c_str());
    return fail(Error::fromErrno("rename " + tmp->string() + " " + target.string(), err));
  }
  return {};
}

Status flushFileSystem(const fs::path& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(Error::fromErrno("open " + path.string(), errno));
  int rc = ::syncfs(fd);
  int err = errno;
  ::close(fd);
  if (rc != 0) return fail(Error::fromErrno("sync " + path.string(), err));
  return {};
}

}  // namespace base
