#pragma once
// The asset index of a version and the objects it lists, stored by digest
// under the game root's "assets" folder and fetched through the download
// engine.
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>

#include "base/error.hpp"
#include "install/game_version.hpp"
#include "net/client.hpp"
#include "net/context.hpp"

namespace install {

inline constexpr std::uint64_t kAssetIndexLimit = 10ull << 20;

struct AssetObject {
  std::string hash;
  std::int64_t size = 0;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("hash", s.hash);
    v("size", s.size);
  }
};

struct AssetIndex {
  std::map<std::string, AssetObject> objects;  // asset name -> object

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("objects", s.objects);
  }
};

// The index as the record decoder reads it, the common shape (only
// "objects", each with only "hash" and "size") read faster.
base::Result<AssetIndex> decodeAssetIndex(const std::string& text);

// The index name: the version's "assets", or its id when that is empty.
std::string assetIndexName(const GameVersion& version);

// Makes the index and every object it lists present and verified under
// gameRoot/assets. The first failing object ends the step and stops the rest.
base::Status readAssets(net::Client& download, const net::Context& ctx,
                        const std::filesystem::path& gameRoot, const ProgressNote& note,
                        const GameVersion& version);

}  // namespace install
