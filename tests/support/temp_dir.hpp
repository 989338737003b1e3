#pragma once
// A fresh folder per test, removed afterwards, and small file helpers.
#include <filesystem>
#include <string>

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

}  // namespace support
