#pragma once
// SHA-1/256/512 (and MD5, only where a publisher gives nothing else) digests
// as lower-case hexadecimal.
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace base {

enum class DigestKind { sha1, sha256, sha512, md5 };

// Hashes bytes as they stream past.
class Hasher {
 public:
  explicit Hasher(DigestKind kind);
  ~Hasher();
  Hasher(Hasher&&) noexcept;
  Hasher& operator=(Hasher&&) noexcept;

  void update(std::string_view bytes);
  std::string hexDigest();  // ends the hash

 private:
  struct State;
  std::unique_ptr<State> state_;
};

std::string hexDigest(DigestKind kind, std::string_view bytes);
inline std::string sha1Hex(std::string_view b) {
  return hexDigest(DigestKind::sha1, b);
}
inline std::string sha256Hex(std::string_view b) {
  return hexDigest(DigestKind::sha256, b);
}
inline std::string sha512Hex(std::string_view b) {
  return hexDigest(DigestKind::sha512, b);
}

Result<std::string> hashFile(DigestKind kind, const std::filesystem::path& file);

// Compares a computed lower-case digest with an expected one given in any case.
bool digestMatches(std::string_view expected, std::string_view actualLower);

std::string toHex(const unsigned char* bytes, std::size_t n);

}  // namespace base
