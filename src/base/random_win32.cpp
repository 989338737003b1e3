// Random bytes from the Windows system generator.
#include <windows.h>
// windows.h first: bcrypt.h needs its types.
#include <bcrypt.h>

#include "base/random.hpp"

namespace base {

bool randomBytes(unsigned char* out, std::size_t n) {
  return BCryptGenRandom(nullptr, out, ULONG(n), BCRYPT_USE_SYSTEM_PREFERRED_RNG) >= 0;
}

}  // namespace base
