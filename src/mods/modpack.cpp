#include "mods/modpack.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <optional>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "mods/remote.hpp"
#include "store/validate.hpp"

namespace mods {

namespace fs = std::filesystem;
using base::fail;
using base::Result;
using base::Status;

namespace {

// Everything the pack will write, found and checked before anything is
// fetched or written, so a refused pack leaves the profile as it was.
struct Download {
  const PackFile* file;
  fs::path target;
};
struct Override {
  std::uint64_t entry;
  fs::path target;
};
struct Plan {
  std::vector<Download> downloads;
  std::vector<Override> overrides;
};

std::string valueOf(const std::map<std::string, std::string>& m, const std::string& key) {
  auto it = m.find(key);
  return it == m.end() ? std::string() : it->second;
}

Result<PackIndex> readIndex(const base::ZipReader& zip) {
  auto entry = zip.find("modrinth.index.json");
  if (!entry) return fail("Invalid Modrinth pack format");
  auto text = zip.read(*entry, kIndexReadLimit);
  if (!text) return std::unexpected(text.error());
  auto index = base::json::decode<PackIndex>(*text, "packIndex");
  if (!index) return std::unexpected(index.error());
  if (index->game != "minecraft" || index->formatVersion != 1)
    return fail("Invalid Modrinth pack format");
  return index;
}

// The first loader dependency named, without its "-loader" suffix.
std::string packLoader(const PackIndex& index) {
  for (std::string key : {"fabric-loader", "forge", "neoforge", "quilt-loader"}) {
    if (valueOf(index.dependencies, key).empty()) continue;
    if (key.ends_with("-loader")) key.resize(key.size() - 7);
    return key;
  }
  return "vanilla";
}

Status checkFits(const PackIndex& index, const store::Profile& profile) {
  std::string minecraft = valueOf(index.dependencies, "minecraft");
  if (!minecraft.empty() && minecraft != profile.minecraft)
    return fail(fmt::format("Pack requires Minecraft {} but profile uses {}", minecraft,
                            profile.minecraft));
  std::string loader = packLoader(index);
  if (loader != profile.loader)
    return fail(fmt::format("Pack requires {} but profile uses {}", loader, profile.loader));
  return {};
}

Status planDownloads(const PackIndex& index, const fs::path& profileDir, Plan& plan) {
  std::uint64_t declared = 0;
  for (const PackFile& f : index.files) {
    if (valueOf(f.env, "client") == "unsupported") continue;
    if (f.fileSize < 0 || std::uint64_t(f.fileSize) > kPackFileLimit)
      return fail("Pack contains oversized file");
    if (f.downloads.empty()) return fail("No download for " + f.path);
    auto target = store::safeChild(profileDir, f.path);
    if (!target) return std::unexpected(target.error());
    declared += std::uint64_t(f.fileSize);
    if (declared > kPackDownloadTotal) return fail("Modpack exceeds 1.2 GB download limit");
    plan.downloads.push_back({&f, std::move(*target)});
  }
  return {};
}

// The name inside the profile of an archive entry under one of the two
// override folders; nothing for any other entry (server-only overrides too).
std::optional<std::string_view> overrideName(std::string_view entryName) {
  for (std::string_view prefix : {"overrides/", "client-overrides/"})
    if (entryName.starts_with(prefix)) return entryName.substr(prefix.size());
  return std::nullopt;
}

Status planOverrides(const base::ZipReader& zip, const fs::path& profileDir, Plan& plan) {
  std::uint64_t declared = 0;
  for (std::uint64_t i = 0, n = zip.entryCount(); i < n; ++i) {
    auto entry = zip.entry(i);
    if (!entry) return std::unexpected(entry.error());
    auto name = overrideName(entry->name);
    if (!name || entry->isDirectory) continue;
    if (entry->isSymlink) return fail("Archive contains a symlink");
    auto target = store::safeChild(profileDir, *name);
    if (!target) return std::unexpected(target.error());
    if (entry->size > kPackFileLimit) return fail("Pack override too large");
    declared += entry->size;
    if (declared > kOverrideTotal) return fail("Pack overrides exceed size limit");
    plan.overrides.push_back({i, std::move(*target)});
  }
  return {};
}

Status writeInProfile(const fs::path& target, std::string_view bytes) {
  if (auto s = base::createFolders(target.parent_path()); !s) return s;
  return base::writeFileReplacing(target, bytes, 0644, ".vorn-partial");
}

// Tries the file's addresses in order until one gives bytes that match the
// digest, when the index gives one. The body streams into a temporary file
// beside the target, which replaces the target only once it has passed.
Status fetchFile(const PackFile& f, net::Client& contentClient, const fs::path& target) {
  if (auto s = base::createFolders(target.parent_path()); !s) return s;
  fs::path partial = target;
  partial += ".vorn-partial-" + base::randomHex(8);
  std::string want = valueOf(f.hashes, "sha512");
  // A file already in place with the listed digest is this file, from an
  // earlier attempt that stopped later on: it is kept, not fetched again.
  if (!want.empty())
    if (auto have = base::hashFile(base::DigestKind::sha512, target);
        have && base::digestMatches(want, *have))
      return {};
  base::Error last("no address tried");
  std::error_code ec;
  for (const std::string& address : f.downloads) {
    auto digest = saveRemote(contentClient, address, kPackFileLimit, partial);
    if (digest && (want.empty() || base::digestMatches(want, *digest))) {
      auto renamed = base::replaceFile(partial, target);
      if (renamed) return {};
      last = renamed.error();
      fs::remove(partial, ec);
      break;
    }
    last = digest ? base::Error("SHA-512 verification failed") : digest.error();
    fs::remove(partial, ec);
  }
  return fail(base::Error::wrap("Downloading " + f.path + ": ", last));
}

}  // namespace

Result<std::string> importMRPack(store::Store& store, net::Client& contentClient,
                                 std::string_view fileName, std::string_view archive,
                                 const store::Profile& profile) {
  if (!base::text::equalFold(base::text::fileExtension(fileName), ".mrpack"))
    return fail("Choose a .mrpack file");
  auto zip = base::ZipReader::openBytes(archive);
  if (!zip) return std::unexpected(zip.error());
  if (zip->entryCount() > kMaxArchiveEntries) return fail("Too many archive entries");
  auto index = readIndex(*zip);
  if (!index) return std::unexpected(index.error());
  if (auto s = checkFits(*index, profile); !s) return std::unexpected(s.error());

  fs::path profileDir = store.profileDir(profile.id);
  Plan plan;
  if (auto s = planDownloads(*index, profileDir, plan); !s) return std::unexpected(s.error());
  if (auto s = planOverrides(*zip, profileDir, plan); !s) return std::unexpected(s.error());

  // One file at a time, streamed to disk.
  int downloaded = 0;
  for (const Download& d : plan.downloads) {
    if (auto s = fetchFile(*d.file, contentClient, d.target); !s) return std::unexpected(s.error());
    ++downloaded;
  }
  // After the downloads, so an override replaces a downloaded file of the same path.
  for (const Override& o : plan.overrides) {
    auto bytes = zip->read(o.entry, kPackFileLimit + 1);
    if (!bytes) return std::unexpected(bytes.error());
    if (auto s = writeInProfile(o.target, *bytes); !s) return std::unexpected(s.error());
  }

  // One flush for the whole pack instead of one per file: a pack is many
  // files, and the result is reported only once all of them are on disk.
  if (auto s = base::flushFileSystem(store.root()); !s) return std::unexpected(s.error());

  auto saved = store.change([&](store::Model& m) -> Status {
    for (auto& p : m.profiles)
      if (p.id == profile.id) p.pack = index->name;
    return {};
  });
  if (!saved) return std::unexpected(saved.error());
  return fmt::format(
      "Imported {} ({} verified downloads). Required game loader must be installed in Minecraft "
      "Launcher.",
      index->name, downloaded);
}

}  // namespace mods
