#include "base/hash.hpp"

#include <cerrno>
#include <fstream>

#include "base/text.hpp"

namespace base {

std::string hexDigest(DigestKind kind, std::string_view bytes) {
  Hasher h(kind);
  h.update(bytes);
  return h.hexDigest();
}

Result<std::string> hashFile(DigestKind kind, const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return fail(Error::fromErrno("open " + file.string(), errno));
  Hasher h(kind);
  std::string buf(1 << 16, '\0');
  while (in) {
    in.read(buf.data(), std::streamsize(buf.size()));
    h.update(std::string_view(buf.data(), std::size_t(in.gcount())));
  }
  if (in.bad()) return fail("read " + file.string() + ": I/O error");
  return h.hexDigest();
}

bool digestMatches(std::string_view expected, std::string_view actualLower) {
  return text::toLowerAscii(expected) == actualLower;
}

std::string toHex(const unsigned char* bytes, std::size_t n) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out(n * 2, '0');
  for (std::size_t i = 0; i < n; ++i) {
    out[2 * i] = digits[bytes[i] >> 4];
    out[2 * i + 1] = digits[bytes[i] & 0xf];
  }
  return out;
}

}  // namespace base
