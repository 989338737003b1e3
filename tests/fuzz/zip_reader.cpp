// The ZIP reader over bytes in memory: every entry listed and read, with the
// cap the callers use.
#include "base/zip.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto zip = base::ZipReader::openBytes(fuzz::bytes(data, size));
  if (!zip) {
    FUZZ_CHECK(!zip.error().text().empty());
    return 0;
  }
  constexpr std::uint64_t kCap = 1 << 20;
  auto count = std::min<std::uint64_t>(zip->entryCount(), 4096);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = zip->entry(i);
    if (!entry) continue;
    FUZZ_CHECK(entry->index == i);
    if (auto found = zip->find(entry->name)) FUZZ_CHECK(*found <= i);
    if (entry->isDirectory) continue;
    if (auto bytes = zip->read(i, kCap)) {
      FUZZ_CHECK(bytes->size() <= kCap);
      // Read to its end, an entry holds exactly what it declares.
      if (bytes->size() < kCap) FUZZ_CHECK(bytes->size() == entry->size);
    }
  }
  FUZZ_CHECK(!zip->entry(zip->entryCount()).has_value());
  return 0;
}
