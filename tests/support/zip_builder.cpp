#include "support/zip_builder.hpp"

#include <zip.h>

#include <cstring>
#include <ctime>
#include <stdexcept>

namespace testing_support {

namespace {

// Unix file types as ZIP stores them, spelled out: Windows headers lack S_IFLNK.
constexpr unsigned kRegular = 0100000, kSymlink = 0120000;
constexpr time_t kEntryTime = 1767225600;  // 2026-01-01

void check(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(std::string("zip builder: ") + what);
}

std::uint16_t get16(const std::string& b, std::size_t at) {
  return std::uint16_t(std::uint8_t(b[at]) | std::uint8_t(b[at + 1]) << 8);
}

void put32(std::string& b, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) b[at + i] = char((v >> (8 * i)) & 0xff);
}

}  // namespace

ZipBuilder::ZipBuilder() {
  zip_error_t err;
  zip_error_init(&err);
  source_ = zip_source_buffer_create(nullptr, 0, 0, &err);
  check(source_ != nullptr, "source");
  archive_ = zip_open_from_source(source_, ZIP_TRUNCATE, &err);
  check(archive_ != nullptr, "open");
  zip_source_keep(source_);  // the bytes stay readable after zip_close
  zip_error_fini(&err);
}

ZipBuilder::~ZipBuilder() {
  if (archive_) zip_discard(archive_);
  if (source_) zip_source_free(source_);
}

std::uint64_t ZipBuilder::addEntry(std::string_view name, std::string_view content) {
  // The archive reads the data only at close, so it gets its own copy to free.
  // libzip keeps no buffer for empty data, so there is nothing to copy then.
  void* copy = nullptr;
  if (!content.empty()) {
    copy = std::malloc(content.size());
    std::memcpy(copy, content.data(), content.size());
  }
  zip_source_t* data = zip_source_buffer(archive_, copy, content.size(), copy != nullptr);
  check(data != nullptr, "entry data");
  zip_int64_t idx = zip_file_add(archive_, std::string(name).c_str(), data, ZIP_FL_ENC_UTF_8);
  if (idx < 0) {
    zip_source_free(data);
    check(false, "add entry");
  }
  // One time stamp for every entry: an archive built twice from the same
  // entries has the same bytes, so the same digest, whenever it is built.
  check(zip_file_set_mtime(archive_, idx, kEntryTime, 0) == 0, "time stamp");
  // Deflating costs a compressor set-up per entry; tiny entries are stored, as
  // zip tools do when deflating does not pay.
  if (content.size() < 256)
    check(zip_set_file_compression(archive_, idx, ZIP_CM_STORE, 0) == 0, "compression");
  return std::uint64_t(idx);
}

ZipBuilder& ZipBuilder::add(std::string_view name, std::string_view content, unsigned mode) {
  std::uint64_t idx = addEntry(name, content);
  check(zip_file_set_external_attributes(archive_, idx, 0, ZIP_OPSYS_UNIX,
                                         (kRegular | mode) << 16) == 0,
        "attributes");
  return *this;
}

ZipBuilder& ZipBuilder::addSymlink(std::string_view name, std::string_view target) {
  std::uint64_t idx = addEntry(name, target);
  check(zip_file_set_external_attributes(archive_, idx, 0, ZIP_OPSYS_UNIX,
                                         (kSymlink | 0777u) << 16) == 0,
        "attributes");
  return *this;
}

ZipBuilder& ZipBuilder::addFolder(std::string_view name) {
  check(zip_dir_add(archive_, std::string(name).c_str(), ZIP_FL_ENC_UTF_8) >= 0, "folder");
  return *this;
}

std::string ZipBuilder::finish() {
  check(zip_close(archive_) == 0, "close");
  archive_ = nullptr;
  check(zip_source_open(source_) == 0, "reopen");
  std::string out;
  char buf[1 << 16];
  for (zip_int64_t n; (n = zip_source_read(source_, buf, sizeof buf)) > 0;) out.append(buf, n);
  zip_source_close(source_);
  return out;
}

void setDeclaredSize(std::string& archive, std::string_view name, std::uint32_t size) {
  // Local file header: signature PK\3\4, name length at 26, name at 30, size at 22.
  // Central directory header: signature PK\1\2, name length at 28, name at 46, size at 24.
  int patched = 0;
  for (std::size_t at = 0; at + 46 <= archive.size(); ++at) {
    if (archive.compare(at, 4, "PK\3\4") == 0) {
      std::size_t len = get16(archive, at + 26);
      if (archive.compare(at + 30, len, name) == 0 && len == name.size()) {
        put32(archive, at + 22, size);
        ++patched;
      }
    } else if (archive.compare(at, 4, "PK\1\2") == 0) {
      std::size_t len = get16(archive, at + 28);
      if (archive.compare(at + 46, len, name) == 0 && len == name.size()) {
        put32(archive, at + 24, size);
        ++patched;
      }
    }
  }
  check(patched >= 2, "entry to patch not found");
}

}  // namespace testing_support
