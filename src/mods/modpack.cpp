#include "mods/modpack.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <cstdio>
#include <memory>
#include <optional>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/random.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"
#include "mods/remote.hpp"
#include "net/download_engine.hpp"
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

// One pack file on its way: its addresses tried in order until one gives
// bytes that match the digest, when the index gives one. The body streams
// into a temporary file beside the target, which replaces the target only
// once it has passed and place() is called.
class PackFetch {
 public:
  PackFetch(const PackFile& f, fs::path target)
      : file_(f), target_(std::move(target)), want_(valueOf(f.hashes, "sha512")) {
    partial_ = target_;
    partial_ += ".vorn-partial-" + base::randomHex(8);
  }
  ~PackFetch() { removePartial(); }
  PackFetch(const PackFetch&) = delete;
  PackFetch& operator=(const PackFetch&) = delete;

  // Whether the target already holds this file, from an earlier attempt that
  // stopped later on: it has the listed digest. Such a file counts as passed
  // and placed, and is not fetched again.
  bool keptInPlace() {
    if (want_.empty()) return false;
    auto have = base::hashFile(base::DigestKind::sha512, target_);
    if (!have || !base::digestMatches(want_, *have)) return false;
    passed_ = true;
    placed_ = true;
    return true;
  }

  // The request to the next address worth trying; nothing once none is left.
  std::optional<net::Request> nextAttempt() {
    while (next_ < file_.downloads.size()) {
      const std::string& address = file_.downloads[next_++];
      hasher_.emplace(base::DigestKind::sha512);
      auto out = base::FileWriter::create(partial_, 0644, base::FileWriter::Mode::exclusive);
      if (!out) {
        last_ = out.error();
        removePartial();
        continue;
      }
      out_.emplace(std::move(*out));
      auto req = remoteRequest(address, kPackFileLimit);
      if (!req) {
        last_ = req.error();
        removePartial();
        continue;
      }
      return std::move(*req);
    }
    return std::nullopt;
  }

  Status write(std::string_view chunk) {
    hasher_->update(chunk);
    return out_->write(chunk);
  }

  // Judges the attempt that ended: the file passed, or `again` holds the
  // next address's request, or no address is left and this fails.
  Status ended(const Result<net::Reply>& reply, std::optional<net::Request>& again) {
    Status got = remoteOutcome(reply);
    // The import flushes every file at its end; each one starts on its way
    // to disk as soon as it is complete.
    if (got) got = out_->close(true);
    if (got && (want_.empty() || base::digestMatches(want_, hasher_->hexDigest()))) {
      passed_ = true;
      return {};
    }
    last_ = got ? base::Error("SHA-512 verification failed") : got.error();
    removePartial();
    again = nextAttempt();
    return again ? Status{} : failure();
  }

  bool passed() const { return passed_; }

  // Puts the file that passed under the target's name.
  Status place() {
    if (placed_) return {};
    out_.reset();
    if (auto renamed = base::replaceFile(partial_, target_); !renamed) {
      last_ = renamed.error();
      removePartial();
      return failure();
    }
    placed_ = true;
    return {};
  }

  Status failure() const {
    return fail(base::Error::wrap("Downloading " + file_.path + ": ", last_));
  }

 private:
  void removePartial() {
    out_.reset();
    if (placed_) return;
    std::error_code ec;
    fs::remove(partial_, ec);
  }

  const PackFile& file_;
  fs::path target_;
  fs::path partial_;
  std::string want_;
  std::size_t next_ = 0;
  std::optional<base::FileWriter> out_;
  std::optional<base::Hasher> hasher_;
  base::Error last_{"no address tried"};
  bool passed_ = false;
  bool placed_ = false;
};

// The transfer of one pack file, nothing when the file is already in place,
// or its error before any request.
Result<std::optional<net::Transfer>> packTransfer(const Download& d,
                                                  std::shared_ptr<PackFetch>& fetch) {
  if (auto s = base::createFolders(d.target.parent_path()); !s) return std::unexpected(s.error());
  fetch = std::make_shared<PackFetch>(*d.file, d.target);
  if (fetch->keptInPlace()) return std::optional<net::Transfer>();
  auto first = fetch->nextAttempt();
  if (!first) return std::unexpected(fetch->failure().error());
  net::Transfer t;
  t.request = std::move(*first);
  // Only a 200 reply's body is worth reading.
  t.sink.accept = [](long status) { return status == 200; };
  t.sink.write = [fetch](std::string_view chunk) { return fetch->write(chunk); };
  t.done = [fetch](Result<net::Reply> reply, std::optional<net::Request>& again) {
    return fetch->ended(reply, again);
  };
  return t;
}

// Every pack file fetched through one download engine run. The outcome is
// that of fetching them one after another: the files before the earliest
// failing one (in index order) are put in place, none after it, and its
// error is the one reported.
Status fetchFiles(net::Client& contentClient, const net::Context& ctx,
                  const std::vector<Download>& downloads) {
  std::vector<std::shared_ptr<PackFetch>> fetches(downloads.size());
  net::Batch batch;
  batch.items = downloads.size();
  for (const Download& d : downloads) batch.bytes += std::uint64_t(d.file->fileSize);
  batch.make = [&](std::size_t i) { return packTransfer(downloads[i], fetches[i]); };
  Status fetched = net::runBatch(contentClient, ctx, batch);
  for (auto& fetch : fetches) {
    if (!fetch || !fetch->passed()) break;
    if (auto s = fetch->place(); !s) return s;
  }
  return fetched;
}

}  // namespace

Result<std::string> importMRPack(store::Store& store, net::Client& contentClient,
                                 std::string_view fileName, std::string_view archive,
                                 const store::Profile& profile, const net::Context& ctx) {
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

  // All at once, each streamed to disk.
  if (auto s = fetchFiles(contentClient, ctx, plan.downloads); !s)
    return std::unexpected(s.error());
  const std::size_t downloaded = plan.downloads.size();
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
