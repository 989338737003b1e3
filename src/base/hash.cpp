/*
 * Produces one-shot and whole-file hex digests through Hasher. A file is fed in pieces from
 * readPieces, so it is never held in memory whole.
 */
#include "base/hash.hpp"

#include <cerrno>

#include "base/files.hpp"
#include "base/text.hpp"

namespace base {

std::string hexDigest(DigestKind kind, std::string_view bytes) {
  Hasher h(kind);
  h.update(bytes);
  return h.hexDigest();
}

Result<std::string> hashFile(DigestKind kind, const std::filesystem::path& file) {
  Hasher h(kind);
  if (auto s = readPieces(file, [&h](std::string_view piece) { h.update(piece); }); !s)
    return std::unexpected(s.error());
  return h.hexDigest();
}

// Only `expected` is lower-cased, so `actualLower` must already be lower case, as toHex produces.
bool digestMatches(std::string_view expected, std::string_view actualLower) {
  return text::toLowerAscii(expected) == actualLower;
}

std::string toHex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  // Each byte gives two digits, high nibble first: 0xAB becomes "ab".
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace base
