#include "base/random.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "base/hash.hpp"

namespace base {

std::string randomHex(std::size_t bytes) {
  std::vector<unsigned char> buf(bytes);
  if (!randomBytes(buf.data(), buf.size())) {
    // Without a working random source no identifier or token can be trusted.
    std::fputs("the system random source failed\n", stderr);
    std::abort();
  }
  return toHex(buf.data(), buf.size());
}

bool constantTimeEquals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  // Every byte is looked at; the volatile keeps the compiler from stopping early.
  volatile unsigned char diff = 0;
  for (std::size_t i = 0; i < a.size(); ++i) diff = diff | (a[i] ^ b[i]);
  return diff == 0;
}

}  // namespace base
