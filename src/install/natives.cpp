#include "install/natives.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"

namespace install {

namespace {

bool wanted(const std::string& name, const std::vector<std::string>& excluded) {
  if (name.empty() || name.ends_with("/") || name.find("..") != std::string::npos ||
      name.starts_with("/") || name.find(':') != std::string::npos)
    return false;
  std::string lower = base::text::toLowerAscii(name);
  if (lower.starts_with("meta-inf/")) return false;
  for (const auto& prefix : excluded)
    if (name.starts_with(prefix)) return false;
  return lower.ends_with(".dll") || lower.ends_with(".so") || lower.ends_with(".dylib");
}

// Created or truncated; a link planted under the name is not followed.
base::Status writeOut(const std::filesystem::path& file, std::string_view bytes) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0666);
  if (fd < 0) return base::fail(base::Error::fromErrno("open " + file.string(), errno));
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      int err = errno;
      ::close(fd);
      return base::fail(base::Error::fromErrno("write " + file.string(), err));
    }
    bytes.remove_prefix(std::size_t(n));
  }
  if (::close(fd) != 0) return base::fail(base::Error::fromErrno("close " + file.string(), errno));
  return {};
}

}  // namespace

base::Status extractNativeJar(const std::filesystem::path& jar, const std::filesystem::path& folder,
                              const std::vector<std::string>& excluded) {
  auto archive = base::ZipReader::openFile(jar);
  if (!archive) return std::unexpected(archive.error());
  if (auto made = base::createFolders(folder); !made) return made;
  for (std::uint64_t i = 0; i < archive->entryCount(); ++i) {
    auto entry = archive->entry(i);
    if (!entry) return std::unexpected(entry.error());
    std::string name = base::text::replaceAll(entry->name, "\\", "/");
    if (!wanted(name, excluded)) continue;
    std::string leaf = name.substr(name.rfind('/') + 1);
    auto bytes = archive->read(i, kNativeEntryLimit);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto written = writeOut(folder / leaf, *bytes); !written) return written;
  }
  return {};
}

}  // namespace install
