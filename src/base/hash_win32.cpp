// Digests through Windows CNG (BCrypt), so no TLS library is needed for them.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include <algorithm>
#include <vector>

#include "base/hash.hpp"

namespace base {

// Owns both CNG handles; the destructor frees the hash object before the provider it came from,
// and skips any handle left null.
struct Hasher::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  ~State() {
    if (hash) BCryptDestroyHash(hash);
    if (algorithm) BCryptCloseAlgorithmProvider(algorithm, 0);
  }
};

namespace {
// The return after the switch is reached only for a value outside the enum, which falls back to
// SHA-256.
const wchar_t* algorithmName(DigestKind kind) {
  switch (kind) {
    case DigestKind::sha1:
      return BCRYPT_SHA1_ALGORITHM;
    case DigestKind::sha256:
      return BCRYPT_SHA256_ALGORITHM;
    case DigestKind::sha512:
      return BCRYPT_SHA512_ALGORITHM;
    case DigestKind::md5:
      return BCRYPT_MD5_ALGORITHM;
  }
  return BCRYPT_SHA256_ALGORITHM;
}
}  // namespace

// The provider opens first because the hash object is created from it.
Hasher::Hasher(DigestKind kind) : state_(std::make_unique<State>()) {
  BCryptOpenAlgorithmProvider(&state_->algorithm, algorithmName(kind), nullptr, 0);
  BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0);
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) {
  // BCryptHashData takes at most 4 GiB at a time.
  while (!bytes.empty()) {
    // Chunks of at most 1 << 30 bytes always fit a ULONG, so a 3 GiB view takes three calls.
    ULONG n = ULONG(std::min<std::size_t>(bytes.size(), 1u << 30));
    BCryptHashData(state_->hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), n, 0);
    bytes.remove_prefix(n);
  }
}

std::string Hasher::hexDigest() {
  DWORD length = 0;
  ULONG got = 0;
  // The length comes from the provider, e.g. 32 bytes for SHA-256, which toHex turns into 64 hex
  // digits.
  BCryptGetProperty(state_->algorithm, BCRYPT_HASH_LENGTH, reinterpret_cast<PUCHAR>(&length),
                    sizeof length, &got, 0);
  std::vector<unsigned char> md(length);
  BCryptFinishHash(state_->hash, md.data(), length, 0);
  return toHex(md.data(), md.size());
}

}  // namespace base
