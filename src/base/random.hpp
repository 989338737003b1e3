#pragma once
// Identifiers and secrets from the operating system's random source.
#include <string>
#include <string_view>

namespace base {

// Fills `out` from the system's cryptographic generator; false when it fails.
bool randomBytes(unsigned char* out, std::size_t n);

std::string randomHex(std::size_t bytes);
// 16 lower-case hex digits: profile, server and start-request IDs.
inline std::string uniqueID() {
  return randomHex(8);
}
// 64 lower-case hex digits, new at every start; never written to disk.
inline std::string sessionToken() {
  return randomHex(32);
}

// Equality that takes the same time wherever the texts first differ.
bool constantTimeEquals(std::string_view a, std::string_view b);

}  // namespace base
