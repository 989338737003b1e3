#include "install/assets.hpp"

#include <algorithm>
#include <climits>
#include <optional>
#include <spanstream>
#include <vector>

#include "base/files.hpp"
#include "base/json.hpp"
#include "net/hosts.hpp"
#include "store/validate.hpp"

namespace install {

namespace {

// Digests name files and addresses, so only 40 hexadecimal digits will do.
bool validHash(const std::string& h) {
  if (h.size() != 40) return false;
  for (char c : h)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

// Where an object is stored and where it comes from.
FileDownload objectDownload(const std::filesystem::path& objects, const AssetObject& object) {
  std::string prefix = object.hash.substr(0, 2);
  FileDownload f;
  f.d.url = "https://" + std::string(net::hosts::mojangAssets) + "/" + prefix + "/" + object.hash;
  f.d.sha1 = object.hash;
  f.d.size = object.size;
  f.destination = objects / prefix / object.hash;
  return f;
}

// The index as a plain object of objects ({"hash": text, "size": whole
// number}), read through an unordered parse: the record decoder keeps key
// order, which costs time squared in the thousands of objects a release
// has. Nothing when the index has any other shape; the record decoder then
// reads it, and tells what is wrong with it.
std::optional<AssetIndex> readPlainIndex(const std::string& text) {
  nlohmann::json j;
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  try {
    in >> j;
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
  if (!j.is_object() || j.size() != 1 || !j.contains("objects") || !j["objects"].is_object())
    return std::nullopt;
  AssetIndex index;
  for (const auto& [name, entry] : j["objects"].items()) {
    if (!entry.is_object()) return std::nullopt;
    AssetObject object;
    for (const auto& [key, value] : entry.items()) {
      if (value.is_null()) continue;
      if (key == "hash" && value.is_string())
        object.hash = value.get<std::string>();
      else if (key == "size" && value.is_number_integer() &&
               (!value.is_number_unsigned() || value.get<std::uint64_t>() <= INT64_MAX))
        object.size = value.get<std::int64_t>();
      else
        return std::nullopt;
    }
    index.objects[name] = std::move(object);
  }
  return index;
}

base::Result<AssetIndex> readIndexFile(const std::filesystem::path& file) {
  // Only the first 10 MiB are read: a longer index fails to decode.
  std::string text;
  auto read = base::readPieces(file, [&text](std::string_view piece) {
    text.append(
        piece.substr(0, std::min<std::size_t>(piece.size(), kAssetIndexLimit - text.size())));
  });
  if (!read) return std::unexpected(read.error());
  return decodeAssetIndex(text);
}

}  // namespace

base::Result<AssetIndex> decodeAssetIndex(const std::string& text) {
  if (auto plain = readPlainIndex(text)) return std::move(*plain);
  return base::json::decode<AssetIndex>(text, "assetIndex");
}

std::string assetIndexName(const GameVersion& version) {
  return version.assets.empty() ? version.id : version.assets;
}

base::Status readAssets(net::Client& download, const net::Context& ctx,
                        const std::filesystem::path& gameRoot, const ProgressNote& note,
                        const GameVersion& version) {
  if (version.assetIndex.url.empty()) return base::fail("game version missing asset index");
  auto indexFile =
      store::safeChild(gameRoot / "assets" / "indexes", assetIndexName(version) + ".json");
  if (!indexFile) return std::unexpected(indexFile.error());
  if (auto got = downloadVerified(download, ctx, *indexFile, version.assetIndex); !got) return got;
  auto index = readIndexFile(*indexFile);
  if (!index) return std::unexpected(index.error());

  // In index order up to the first invalid digest, which fails in its turn.
  const std::filesystem::path objects = gameRoot / "assets" / "objects";
  std::vector<FileDownload> files;
  files.reserve(index->objects.size());
  bool invalid = false;
  for (const auto& [name, object] : index->objects) {
    if (!validHash(object.hash)) {
      invalid = true;
      break;
    }
    files.push_back(objectDownload(objects, object));
  }
  if (auto got = downloadAllVerified(download, ctx, files); !got) return got;
  if (invalid) return base::fail("invalid asset hash");
  if (auto why = ctx.ended()) return base::fail(*why);
  note("Verified " + std::to_string(files.size()) + " Minecraft assets");
  return {};
}

}  // namespace install
