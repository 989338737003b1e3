#include "base/zip.hpp"

#include <zip.h>

#include <utility>

namespace base {

namespace {

// Read only. No ZIP_CHECKCONS: it refuses archives with repeated names, which
// some library JARs in the wild have; entry data are still checked on read.
constexpr int kOpenFlags = ZIP_RDONLY;

Error zipError(zip_error_t* err) {
  Error e("zip: " + std::string(zip_error_strerror(err)));
  zip_error_fini(err);
  return e;
}

Error archiveError(::zip* za) {
  return Error("zip: " + std::string(zip_strerror(za)));
}

Error closeWithError(zip_file_t* f) {
  Error e("zip: " + std::string(zip_file_strerror(f)));
  zip_fclose(f);
  return e;
}

// Windows tools mark folders with the MS-DOS directory attribute; Unix tools
// store the file mode in the upper half. The mode's type bits are spelled out,
// as Windows headers have no S_ISLNK.
constexpr std::uint32_t kDosDirectory = 0x10;
constexpr std::uint32_t kTypeMask = 0170000, kSymlink = 0120000, kDirectory = 0040000;

// Opens an archive over a source; `err` comes initialised and leaves finished.
Result<::zip*> openSource(zip_source_t* src, zip_error_t& err) {
  if (!src) return fail(zipError(&err));
  ::zip* za = zip_open_from_source(src, kOpenFlags, &err);
  if (!za) {
    zip_source_free(src);
    return fail(zipError(&err));
  }
  zip_error_fini(&err);
  return za;
}

}  // namespace

Result<ZipReader> ZipReader::openFile(const std::filesystem::path& file) {
#ifdef _WIN32
  // The wide-character source: a narrow name would be read in the ANSI code page.
  zip_error_t err;
  zip_error_init(&err);
  auto za = openSource(zip_source_win32w_create(file.c_str(), 0, -1, &err), err);
  if (!za) return std::unexpected(za.error());
  return ZipReader(*za);
#else
  int code = 0;
  ::zip* za = zip_open(file.c_str(), kOpenFlags, &code);
  if (!za) {
    zip_error_t err;
    zip_error_init_with_code(&err, code);
    return fail(zipError(&err));
  }
  return ZipReader(za);
#endif
}

Result<ZipReader> ZipReader::openBytes(std::string_view bytes) {
  // libzip takes no bytes at all for an empty archive; nothing was sent here.
  if (bytes.empty()) return fail("zip: Not a zip archive");
  zip_error_t err;
  zip_error_init(&err);
  auto za = openSource(zip_source_buffer_create(bytes.data(), bytes.size(), 0, &err), err);
  if (!za) return std::unexpected(za.error());
  return ZipReader(*za);
}

ZipReader::ZipReader(ZipReader&& o) noexcept : archive_(std::exchange(o.archive_, nullptr)) {}

ZipReader& ZipReader::operator=(ZipReader&& o) noexcept {
  if (this != &o) {
    if (archive_) zip_discard(archive_);
    archive_ = std::exchange(o.archive_, nullptr);
  }
  return *this;
}

ZipReader::~ZipReader() {
  if (archive_) zip_discard(archive_);
}

std::uint64_t ZipReader::entryCount() const {
  zip_int64_t n = zip_get_num_entries(archive_, 0);
  return n < 0 ? 0 : std::uint64_t(n);
}

Result<ZipEntry> ZipReader::entry(std::uint64_t index) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) return fail(archiveError(archive_));
  if (!(st.valid & ZIP_STAT_NAME) || !(st.valid & ZIP_STAT_SIZE))
    return fail("zip: entry without name or size");
  ZipEntry e;
  e.index = index;
  e.name = st.name;
  e.size = st.size;
  e.isDirectory = !e.name.empty() && e.name.back() == '/';
  zip_uint8_t opsys = 0;
  zip_uint32_t attributes = 0;
  if (zip_file_get_external_attributes(archive_, index, 0, &opsys, &attributes) != 0)
    return fail(archiveError(archive_));
  if (opsys == ZIP_OPSYS_UNIX) {
    std::uint32_t type = (attributes >> 16) & kTypeMask;
    e.isSymlink = type == kSymlink;
    e.isDirectory = e.isDirectory || type == kDirectory;
  }
  if (opsys == ZIP_OPSYS_DOS || opsys == ZIP_OPSYS_UNIX)
    e.isDirectory = e.isDirectory || (attributes & kDosDirectory);
  return e;
}

std::optional<std::uint64_t> ZipReader::find(std::string_view name) const {
  // A scan rather than libzip's name table, which keeps no order among
  // repeated names.
  std::uint64_t n = entryCount();
  for (std::uint64_t i = 0; i < n; ++i) {
    const char* entryName = zip_get_name(archive_, i, 0);
    if (entryName && name == entryName) return i;
  }
  return std::nullopt;
}

Result<std::string> ZipReader::read(std::uint64_t index, std::uint64_t cap) const {
  zip_stat_t st;
  zip_stat_init(&st);
  if (zip_stat_index(archive_, index, 0, &st) != 0) return fail(archiveError(archive_));
  zip_file_t* f = zip_fopen_index(archive_, index, 0);
  if (!f) return fail(archiveError(archive_));
  std::string out;
  char buf[1 << 16];
  bool atEnd = false, beyondCap = false;
  while (!atEnd && !beyondCap) {
    // At the cap, one more byte tells a complete entry from a longer one; libzip
    // checks the checksum only when a read reaches the end.
    std::uint64_t want =
        out.size() == cap ? 1 : std::min<std::uint64_t>(sizeof buf, cap - out.size());
    zip_int64_t n = zip_fread(f, buf, want);
    if (n < 0) return fail(closeWithError(f));
    if (n == 0)
      atEnd = true;
    else if (out.size() == cap)
      beyondCap = true;
    else
      out.append(buf, std::size_t(n));
  }
  zip_fclose(f);
  // libzip trusts the data over the declared size; we do not.
  std::uint64_t seen = out.size() + (beyondCap ? 1 : 0);
  if ((st.valid & ZIP_STAT_SIZE) && (seen > st.size || (atEnd && seen != st.size)))
    return fail("zip: entry data do not match the declared size");
  return out;
}

Result<ZipWriter> ZipWriter::create(const std::filesystem::path& file) {
  zip_error_t err;
  zip_error_init(&err);
#ifdef _WIN32
  zip_source_t* src = zip_source_win32w_create(file.c_str(), 0, -1, &err);
#else
  zip_source_t* src = zip_source_file_create(file.c_str(), 0, -1, &err);
#endif
  if (!src) return fail(zipError(&err));
  ::zip* za = zip_open_from_source(src, ZIP_CREATE | ZIP_TRUNCATE, &err);
  if (!za) {
    zip_source_free(src);
    return fail(zipError(&err));
  }
  zip_error_fini(&err);
  return ZipWriter(za);
}

ZipWriter::ZipWriter(ZipWriter&& other) noexcept
    : archive_(std::exchange(other.archive_, nullptr)), held_(std::move(other.held_)) {}

ZipWriter::~ZipWriter() {
  if (archive_) zip_discard(archive_);
}

Status ZipWriter::add(std::string_view name, zip_source_t* src) {
  if (!src) return fail(archiveError(archive_));
  zip_int64_t index =
      zip_file_add(archive_, std::string(name).c_str(), src, ZIP_FL_ENC_UTF_8 | ZIP_FL_OVERWRITE);
  if (index < 0) {
    zip_source_free(src);
    return fail(archiveError(archive_));
  }
  return {};
}

Status ZipWriter::addBytes(std::string_view name, std::string bytes) {
  held_.push_back(std::make_unique<std::string>(std::move(bytes)));
  const std::string& kept = *held_.back();
  return add(name, zip_source_buffer(archive_, kept.data(), kept.size(), 0));
}

Status ZipWriter::addFile(std::string_view name, const std::filesystem::path& source) {
#ifdef _WIN32
  return add(name, zip_source_win32w(archive_, source.c_str(), 0, -1));
#else
  return add(name, zip_source_file(archive_, source.c_str(), 0, -1));
#endif
}

Status ZipWriter::addFolder(std::string_view name) {
  if (zip_dir_add(archive_, std::string(name).c_str(), ZIP_FL_ENC_UTF_8) < 0)
    return fail(archiveError(archive_));
  return {};
}

Status ZipWriter::close() {
  ::zip* za = std::exchange(archive_, nullptr);
  if (zip_close(za) != 0) {
    Error e = archiveError(za);
    zip_discard(za);
    return fail(e);
  }
  held_.clear();
  return {};
}

}  // namespace base
