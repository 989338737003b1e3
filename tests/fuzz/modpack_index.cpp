// "modrinth.index.json" inside a modpack.
#include "mods/modpack.hpp"
#include "records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Each input either fails to decode with a non-empty error, or writes out and reads back
  // unchanged.
  fuzz::decodesAndRoundTrips<mods::PackIndex>(fuzz::bytes(data, size));
  return 0;
}
