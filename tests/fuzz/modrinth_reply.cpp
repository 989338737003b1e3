// Modrinth's replies: a project's version list, as the mod installer reads it,
// one version at a time.
#include "mods/modrinth_version.hpp"
#include "records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::bytes(data, size);
  fuzz::decodesAndRoundTrips<mods::ModrinthVersion>(text);
  auto list = base::json::parse(text);
  if (!list || !list->is_array()) return 0;
  for (const auto& item : *list) {
    auto one = base::json::writeCompact(item);
    if (!fuzz::decodesAndRoundTrips<mods::ModrinthVersion>(one)) continue;
    auto version = *base::json::decode<mods::ModrinthVersion>(one, "version");
    for (const auto& f : version.files) {
      (void)f.hash("sha1");
      (void)f.hash("sha512");
    }
  }
  return 0;
}
