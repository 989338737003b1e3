#include "install/assets.hpp"

#include <fstream>
#include <vector>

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

base::Result<AssetIndex> readIndexFile(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return base::fail(base::Error::fromErrno("open " + file.string(), errno));
  std::string text(kAssetIndexLimit, '\0');
  in.read(text.data(), std::streamsize(text.size()));
  if (in.bad()) return base::fail("read " + file.string() + ": I/O error");
  text.resize(std::size_t(in.gcount()));
  return base::json::decode<AssetIndex>(text, "assetIndex");
}

}  // namespace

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
