// The asset index: every game asset's name, hash and size.
#include "install/assets.hpp"
#include "records.hpp"
#include "store/validate.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::bytes(data, size);
  // The fast reading of the common shape answers as the record decoder does.
  auto fast = install::decodeAssetIndex(std::string(text));
  auto slow = base::json::decode<install::AssetIndex>(text, "assetIndex");
  FUZZ_CHECK(fast.has_value() == slow.has_value());
  if (fast && slow) {
    FUZZ_CHECK(fast->objects.size() == slow->objects.size());
    for (const auto& [name, object] : fast->objects) {
      auto it = slow->objects.find(name);
      FUZZ_CHECK(it != slow->objects.end() && it->second.hash == object.hash &&
                 it->second.size == object.size);
    }
  } else if (!fast && !slow) {
    FUZZ_CHECK(fast.error().text() == slow.error().text());
  }
  if (!fuzz::decodesAndRoundTrips<install::AssetIndex>(text)) return 0;
  // The index's own name comes from the version document and names a file
  // under the indexes folder.
  auto index = *base::json::decode<install::AssetIndex>(text, "index");
  for (const auto& [name, object] : index.objects) {
    install::GameVersion version;
    version.assets = name;
    const std::filesystem::path folder = "/game/assets/indexes";
    if (auto file = store::safeChild(folder, install::assetIndexName(version) + ".json")) {
      auto rel = file->lexically_relative(folder).string();
      FUZZ_CHECK(!rel.empty() && rel.rfind("..", 0) != 0);
    }
  }
  return 0;
}
