// The Java runtime catalogue's manifest of one runtime: its files, folders
// and links.
#include "records.hpp"
#include "runtimes/catalogue.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::decodesAndRoundTrips<runtimes::RuntimeManifest>(fuzz::bytes(data, size));
  return 0;
}
