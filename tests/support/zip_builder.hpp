#pragma once
// Builds real ZIP archives in memory for tests, hostile ones included.
//
//   ZipBuilder zip;
//   zip.add("modrinth.index.json", index);
//   zip.addSymlink("overrides/evil", "/etc/passwd");
//   std::string bytes = zip.finish();
#include <cstdint>
#include <string>
#include <string_view>

struct zip;
struct zip_source;

namespace testing_support {

class ZipBuilder {
 public:
  ZipBuilder();
  ~ZipBuilder();
  ZipBuilder(const ZipBuilder&) = delete;
  ZipBuilder& operator=(const ZipBuilder&) = delete;

  // A regular file, deflated unless tiny; `mode` is the Unix permission stored with it.
  ZipBuilder& add(std::string_view name, std::string_view content, unsigned mode = 0644);
  // An entry whose Unix mode marks a symbolic link to `target`.
  ZipBuilder& addSymlink(std::string_view name, std::string_view target);
  // A folder entry ("name/").
  ZipBuilder& addFolder(std::string_view name);

  // Closes the archive and returns its bytes; the builder is spent.
  std::string finish();

 private:
  std::uint64_t addEntry(std::string_view name, std::string_view content);

  zip_source* source_ = nullptr;
  ::zip* archive_ = nullptr;
};

// Rewrites the uncompressed size that the archive declares for every entry
// named `name` (central directory and local header), without touching its data.
void setDeclaredSize(std::string& archive, std::string_view name, std::uint32_t size);

}  // namespace testing_support
