// Random bytes from OpenSSL's generator, seeded by the kernel.
#include <openssl/rand.h>

#include "base/random.hpp"

namespace base {

bool randomBytes(unsigned char* out, std::size_t n) {
  return RAND_bytes(out, int(n)) == 1;
}

}  // namespace base
