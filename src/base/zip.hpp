#pragma once
// Reading ZIP archives (libzip) from a file or from bytes in memory, and
// writing one from files on disk.
//
// Entry names come from the archive and are never trusted: callers turn them
// into paths only through store::safeChild.
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

struct zip;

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

// Writes an archive of files on disk. Entries are named by the caller; their
// bytes are read from disk only when finish() writes the archive, which libzip
// does through a temporary of its own beside the file.
class ZipWriter {
 public:
  // The archive file is created (or replaced) by finish(), not before.
  static Result<ZipWriter> create(const std::filesystem::path& file);

  ZipWriter(ZipWriter&&) noexcept;
  ZipWriter& operator=(ZipWriter&&) = delete;
  ~ZipWriter();  // without finish(), writes nothing

  Status addFile(std::string_view name, const std::filesystem::path& source);
  Status addFolder(std::string_view name);
  Status finish();

 private:
  explicit ZipWriter(::zip* archive) : archive_(archive) {}
  ::zip* archive_ = nullptr;
};

}  // namespace base
