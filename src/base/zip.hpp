#pragma once
// Reading ZIP archives (libzip) from a file or from bytes in memory.
//
// Entry names come from the archive and are never trusted: callers turn them
// into paths only through store::safeChild.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

struct zip;
struct zip_source;

namespace base {

struct ZipEntry {
  std::uint64_t index = 0;
  std::string name;
  std::uint64_t size = 0;  // uncompressed size as the archive declares it
  bool isDirectory = false;
  bool isSymlink = false;
};

class ZipReader {
 public:
  static Result<ZipReader> openFile(const std::filesystem::path& file);
  // The bytes are not copied: they must outlive the reader.
  static Result<ZipReader> openBytes(std::string_view bytes);

  ZipReader(ZipReader&&) noexcept;
  ZipReader& operator=(ZipReader&&) noexcept;
  ~ZipReader();

  std::uint64_t entryCount() const;
  Result<ZipEntry> entry(std::uint64_t index) const;
  // The first entry whose name is exactly `name`.
  std::optional<std::uint64_t> find(std::string_view name) const;

  // The entry's bytes, at most `cap` of them. An entry read to its end is
  // checked against its declared size and checksum.
  Result<std::string> read(std::uint64_t index, std::uint64_t cap) const;

 private:
  explicit ZipReader(::zip* archive) : archive_(archive) {}
  ::zip* archive_ = nullptr;
};

// Writes a new archive to a file. Files added by path are read from disk only
// when the archive is closed, one at a time, so an archive of large files
// needs little memory.
class ZipWriter {
 public:
  static Result<ZipWriter> create(const std::filesystem::path& file);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();  // discards an archive that was not closed

  Status addBytes(std::string_view name, std::string bytes);
  Status addFile(std::string_view name, const std::filesystem::path& source);
  Status addFolder(std::string_view name);
  // Writes the archive out; the writer is spent either way.
  Status close();

 private:
  explicit ZipWriter(::zip* archive) : archive_(archive) {}
  Status add(std::string_view name, ::zip_source* src);

  ::zip* archive_ = nullptr;
  std::vector<std::unique_ptr<std::string>> held_;  // bytes libzip reads at close
};

}  // namespace base
