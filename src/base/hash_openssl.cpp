// Digests through OpenSSL's libcrypto.
#include <openssl/evp.h>

#include "base/hash.hpp"

namespace base {

// State owns the EVP context and frees it on destruction, so Hasher's defaulted moves hand the
// context over instead of sharing it.
struct Hasher::State {
  EVP_MD_CTX* ctx = nullptr;
  ~State() { EVP_MD_CTX_free(ctx); }
};

namespace {
const EVP_MD* algorithm(DigestKind kind) {
  switch (kind) {
    case DigestKind::sha1:
      return EVP_sha1();
    case DigestKind::sha256:
      return EVP_sha256();
    case DigestKind::sha512:
      return EVP_sha512();
    case DigestKind::md5:
      return EVP_md5();
  }
  // Reached only when `kind` holds a value outside the enum; such a value falls back to SHA-256.
  return EVP_sha256();
}
}  // namespace

Hasher::Hasher(DigestKind kind) : state_(std::make_unique<State>()) {
  state_->ctx = EVP_MD_CTX_new();
  EVP_DigestInit_ex(state_->ctx, algorithm(kind), nullptr);
}
Hasher::~Hasher() = default;
Hasher::Hasher(Hasher&&) noexcept = default;
Hasher& Hasher::operator=(Hasher&&) noexcept = default;

void Hasher::update(std::string_view bytes) {
  EVP_DigestUpdate(state_->ctx, bytes.data(), bytes.size());
}

std::string Hasher::hexDigest() {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  // Finalizing ends the hash, and n receives the digest length: 20 bytes for SHA-1, which gives 40
  // hex characters.
  EVP_DigestFinal_ex(state_->ctx, md, &n);
  return toHex(md, n);
}

}  // namespace base
