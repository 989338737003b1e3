#pragma once
// A fresh folder per test, removed afterwards, and small file helpers.
#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace support {

namespace fs = std::filesystem;

class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  fs::path operator/(const std::string& name) const { return path_ / name; }

 private:
  fs::path path_;
};

void writeText(const fs::path& file, const std::string& text);
std::string readText(const fs::path& file);  // empty when missing
// A shell script with mode 0755.
void writeScript(const fs::path& file, const std::string& body);
// Files anywhere under `root` whose names contain `part`, such as temporary
// files a writer must not leave behind.
std::vector<fs::path> filesNamedWith(const fs::path& root, std::string_view part);

#ifndef _WIN32
// While it lives, this process (and what it starts) has a lower soft limit:
// RLIMIT_FSIZE makes a full disk as a writer sees it (writes fail with EFBIG
// instead of a signal), RLIMIT_NOFILE a process short of descriptors.
class ResourceLimit {
 public:
  ResourceLimit(int resource, std::uint64_t value);
  ~ResourceLimit();
  ResourceLimit(const ResourceLimit&) = delete;
  ResourceLimit& operator=(const ResourceLimit&) = delete;

 private:
  int resource_;
  std::uint64_t previous_ = 0;
};
#endif

}  // namespace support
