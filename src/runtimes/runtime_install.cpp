/*
 * Installs or repairs one Java runtime component from the game's catalogue into a folder under the
 * runtimes root. provisionRuntime fetches the catalogue and the build's manifest and checks every
 * path, link and digest. It then downloads the files in one batch run, unpacking the lzma form as
 * it streams where liblzma is built in, places the links and writes a record file. A fresh install
 * is built in a prefixed temporary folder and renamed into place; an existing folder is repaired
 * in place. When the catalogue or manifest is out of reach, a recorded install is used instead.
 */
#include "runtimes/runtime_install.hpp"

#ifndef _WIN32
#include <lzma.h>
#endif

#include <algorithm>
#include <cmath>
#include <map>
#include <memory>
#include <mutex>
#include <set>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/random.hpp"
#include "install/trusted_downloads.hpp"
#include "net/download_engine.hpp"
#include "runtimes/catalogue.hpp"

namespace runtimes {

namespace {

using Store = std::function<base::Status(std::string_view)>;

// The decoder's memory is mostly its dictionary, which the stream's header
// names: enough for any preset, and a hostile header cannot ask for gigabytes.
constexpr std::uint64_t kLzmaMemoryLimit = 128ull << 20;

#ifdef _WIN32
// The Windows build has no liblzma and fetches every file in its plain form.
constexpr bool kUnpacksLzma = false;
// Every call fails, but with kUnpacksLzma false fileTransfer never starts or feeds it.
struct LzmaDecoder {
  base::Status start() { return base::fail("lzma is not supported here"); }
  base::Status feed(std::string_view, const Store&) { return start(); }
  base::Status finish(const Store&) { return start(); }
};
#else
constexpr bool kUnpacksLzma = true;

// The ".lzma" form of a runtime file: the legacy "LZMA alone" container.
class LzmaDecoder {
 public:
  LzmaDecoder() = default;
  // Frees what lzma_alone_decoder allocated.
  ~LzmaDecoder() { lzma_end(&stream_); }
  LzmaDecoder(const LzmaDecoder&) = delete;
  LzmaDecoder& operator=(const LzmaDecoder&) = delete;

  // Must run once before feed or finish; a header whose dictionary needs more than the limit makes
  // run fail with LZMA_MEMLIMIT_ERROR.
  base::Status start() {
    if (lzma_alone_decoder(&stream_, kLzmaMemoryLimit) != LZMA_OK)
      return base::fail("cannot start the lzma decoder");
    return {};
  }
  base::Status feed(std::string_view in, const Store& out) { return run(in, LZMA_RUN, out); }
  base::Status finish(const Store& out) { return run({}, LZMA_FINISH, out); }

 private:
  // Decodes into the 64 KiB buffer again and again, passing each filled part to out, until the
  // input is used up with room left in the buffer (LZMA_RUN) or the stream ends. Any error from
  // out stops at once.
  base::Status run(std::string_view in, lzma_action action, const Store& out) {
    stream_.next_in = reinterpret_cast<const std::uint8_t*>(in.data());
    stream_.avail_in = in.size();
    for (;;) {
      stream_.next_out = buffer_;
      stream_.avail_out = sizeof buffer_;
      // Once the end marker was seen, lzma_code is not called again; the call counts as reaching
      // the end, so bytes fed after it are caught just below.
      lzma_ret ret = ended_ ? LZMA_STREAM_END : lzma_code(&stream_, action);
      std::size_t made = sizeof buffer_ - stream_.avail_out;
      if (made > 0)
        if (auto s = out({reinterpret_cast<const char*>(buffer_), made}); !s) return s;
      if (ret == LZMA_STREAM_END) {
        ended_ = true;
        // Input still unread after the end marker means bytes follow the stream.
        if (stream_.avail_in > 0) return base::fail("data after the end of the lzma stream");
        return {};
      }
      if (ret == LZMA_MEMLIMIT_ERROR)
        return base::fail("lzma stream needs more than 128 MB of memory to unpack");
      if (ret != LZMA_OK)
        return base::fail("corrupt lzma stream (code " + std::to_string(ret) + ")");
      // All input consumed with room left in the buffer means the decoder needs more input; a full
      // buffer loops again because more output may be waiting.
      if (action == LZMA_RUN && stream_.avail_in == 0 && stream_.avail_out > 0) return {};
      // Finishing without output and without reaching the end means the input stopped in the
      // middle of the stream.
      if (action == LZMA_FINISH && made == 0) return base::fail("truncated lzma stream");
    }
  }

  lzma_stream stream_ = LZMA_STREAM_INIT;
  std::uint8_t buffer_[64 * 1024];
  bool ended_ = false;
};
#endif

// One writer per runtime folder in this process.
std::mutex& folderLock(const fs::path& folder) {
  // Entries are never erased, so the returned reference stays valid; keys are lexically
  // normalised, so "a/./b" and "a/b" share one lock.
  static std::mutex guard;
  static std::map<std::string, std::unique_ptr<std::mutex>> locks;
  std::lock_guard lock(guard);
  auto& m = locks[folder.lexically_normal().string()];
  if (!m) m = std::make_unique<std::mutex>();
  return *m;
}

// A manifest path as a relative path that stays inside the runtime folder:
// no root, no drive, no "..", no backslashes, nothing empty.
base::Result<fs::path> insidePath(const std::string& name) {
  auto refuse = [&] {
    return base::fail("Java runtime manifest names a path outside its folder: " + name);
  };
  // Backslashes and colons are refused on every host, so a name cannot carry a Windows separator
  // or drive into a path that looks harmless on POSIX.
  if (name.empty() || name.find('\\') != std::string::npos || name.find(':') != std::string::npos ||
      name.find('\0') != std::string::npos)
    return refuse();
  fs::path p(name);
  if (p.has_root_path()) return refuse();
  fs::path normal = p.lexically_normal();
  // Normalising can fold "a/../.." into a leading ".."; the loop below also refuses "a/../b",
  // which normalises to an inside path but still names "..".
  if (normal.empty() || normal == "." || *normal.begin() == "..") return refuse();
  for (const auto& part : p)
    if (part == "..") return refuse();
  return normal;
}

// A link's target, resolved from the link's own folder, must stay inside too.
base::Status linkStaysInside(const fs::path& link, const std::string& target) {
  if (target.empty() || fs::path(target).has_root_path() ||
      target.find('\\') != std::string::npos || target.find(':') != std::string::npos)
    return base::fail("Java runtime link " + link.generic_string() + " points outside its folder");
  // The target is joined to the link's folder: link "lib/x" with target "../bin/java" resolves to
  // "bin/java" and passes, while "../../etc" resolves to a leading ".." and is refused.
  fs::path resolved = (link.parent_path() / target).lexically_normal();
  if (resolved.empty() || *resolved.begin() == "..")
    return base::fail("Java runtime link " + link.generic_string() + " points outside its folder");
  return {};
}

struct FileJob {
  fs::path relative;
  const RuntimeEntry* entry;
};

// The mode given to a file on rename and restored on files found verified.
unsigned fileMode(const RuntimeEntry& e) {
  return e.executable ? 0755 : 0644;
}

// A file counts as present only when it is a regular file, not a link, has the listed raw size
// when one is given, and matches the raw SHA-1; a wrong mode is corrected in passing and a failure
// to do so is ignored.
bool verifiedInPlace(const fs::path& file, const RuntimeEntry& e) {
  std::error_code ec;
  auto status = fs::symlink_status(file, ec);
  if (ec || !fs::is_regular_file(status)) return false;
  auto size = fs::file_size(file, ec);
  if (ec || (e.downloads.raw.size >= 0 && size != std::uintmax_t(e.downloads.raw.size)))
    return false;
  auto same = install::verifySHA1(file, e.downloads.raw.sha1);
  if (!same || !*same) return false;
  auto wanted = fs::perms(fileMode(e));
  if ((status.permissions() & fs::perms::mask) != wanted) fs::permissions(file, wanted, ec);
  return true;
}

// One file's download as it streams: the partial file, the lzma decoder
// when the packed form comes, and the plain bytes counted and hashed.
struct FileStream {
  // The partial file takes the destination's folder, from which renameTo moves it to its final
  // name.
  explicit FileStream(const fs::path& destination) : partial(destination.parent_path()) {}
  install::PartialFile partial;
  LzmaDecoder decoder;
  base::Hasher rawHash{base::DigestKind::sha1};
  std::uint64_t rawBytes = 0;
};

// The transfer of one file, the lzma form where offered, checking the bytes
// on the wire and the bytes stored against their own lengths and digests.
// The packed form is unpacked as it arrives.
base::Result<net::Transfer> fileTransfer(const fs::path& destination, const RuntimeEntry& e) {
  // raw and wire refer into the manifest entry, and the lambdas below capture them by reference,
  // so the entry has to outlive the transfer.
  const install::GameDownload& raw = e.downloads.raw;
  const bool packed = kUnpacksLzma && !e.downloads.lzma.url.empty();
  const install::GameDownload& wire = packed ? e.downloads.lzma : raw;
  if (!install::validOfficialURL(wire.url))
    return base::fail("download host not allowed: " + wire.url);

  // Shared, so the stream lives as long as the transfer callbacks that capture it.
  auto f = std::make_shared<FileStream>(destination);
  if (packed)
    if (auto s = f->decoder.start(); !s) return std::unexpected(s.error());
  // Receives plain bytes, from the wire when the plain form is fetched or from the decoder when
  // packed; it fails as soon as the running total passes the listed raw size, so a stream that
  // unpacks without end is cut off early.
  Store store = [f, &raw, packed, destination](std::string_view bytes) -> base::Status {
    f->rawBytes += bytes.size();
    if (raw.size >= 0 && f->rawBytes > std::uint64_t(raw.size))
      return base::fail("Java runtime file " + destination.filename().string() +
                        " unpacks to more than its stated size");
    if (packed) f->rawHash.update(bytes);  // the plain form is hashed on the wire
    return f->partial.write(bytes);
  };
  auto write = [f, store, packed](std::string_view c) {
    return packed ? f->decoder.feed(c, store) : store(c);
  };
  // Runs once the wire bytes are complete: for the packed form it drains the decoder, then checks
  // the unpacked length and SHA-1 against the raw entry; the file is renamed into place only after
  // these pass.
  auto then = [f, store, &raw, &wire, packed, destination, mode = fileMode(e)]() -> base::Status {
    if (packed) {
      if (auto s = f->decoder.finish(store); !s)
        return base::fail(base::Error::wrap(wire.url + ": ", s.error()));
      if (raw.size >= 0 && f->rawBytes != std::uint64_t(raw.size))
        return base::fail("download length mismatch for " + raw.url + " (unpacked)");
      if (!base::digestMatches(raw.sha1, f->rawHash.hexDigest()))
        return base::fail("SHA1 mismatch unpacking " + wire.url);
    }
    if (auto closed = f->partial.close(); !closed) return closed;
    return f->partial.renameTo(destination, mode);
  };
  return install::verifiedTransfer(wire, f->partial, write, then);
}

// The bytes a file's download brings, packed or plain as it comes.
std::uint64_t wireSize(const RuntimeEntry& e) {
  const bool packed = kUnpacksLzma && !e.downloads.lzma.url.empty();
  std::int64_t size = packed ? e.downloads.lzma.size : e.downloads.raw.size;
  // Only positive sizes count, so a negative (unknown) size adds nothing to the batch total.
  return size > 0 ? std::uint64_t(size) : 0;
}

// Every file present and verified, through one download engine run; the
// first failure in list order stops the rest.
base::Status placeFiles(net::Client& download, const net::Context& ctx, const fs::path& work,
                        const std::vector<FileJob>& jobs) {
  // Presence is checked for all files first, so the byte total covers only what is really fetched;
  // make then skips present files by returning nothing.
  const std::vector<char> present = install::checkAll(jobs.size(), [&](std::size_t i) {
    return verifiedInPlace(work / jobs[i].relative, *jobs[i].entry);
  });
  net::Batch batch;
  batch.items = jobs.size();
  for (std::size_t i = 0; i < jobs.size(); ++i)
    if (!present[i]) batch.bytes += wireSize(*jobs[i].entry);
  batch.make = [&](std::size_t i) -> base::Result<std::optional<net::Transfer>> {
    if (present[i]) return std::nullopt;
    auto t = fileTransfer(work / jobs[i].relative, *jobs[i].entry);
    if (!t) return std::unexpected(t.error());
    return std::move(*t);
  };
  return net::runBatch(download, ctx, batch);
}

// A link made beside its final name and renamed over it; on Windows a copy of
// its target.
base::Status placeLink(const fs::path& work, const fs::path& relative, const std::string& target) {
  fs::path link = work / relative;
  std::error_code ec;
#ifdef _WIN32
  // Copies whatever the target names, a whole folder recursively, so the target has to be in place
  // already.
  fs::copy(link.parent_path() / target, link,
           fs::copy_options::recursive | fs::copy_options::overwrite_existing, ec);
  if (ec) return base::fail("copy " + link.string() + ": " + ec.message());
  return {};
#else
  // A link that already points at the target is left alone, so repairing an unchanged runtime
  // rewrites no links.
  if (fs::is_symlink(fs::symlink_status(link, ec)) && fs::read_symlink(link, ec) == target)
    return {};
  // The link is made under a prefixed random name and renamed over the final name, replacing a
  // file or link already there in one step.
  fs::path temporary =
      link.parent_path() / (std::string(install::kPartialPrefix) + "link-" + base::randomHex(8));
  fs::create_symlink(target, temporary, ec);
  if (ec) return base::fail("link " + link.string() + ": " + ec.message());
  fs::rename(temporary, link, ec);
  if (ec) {
    fs::remove(temporary);
    return base::fail("link " + link.string() + ": " + ec.message());
  }
  return {};
#endif
}

// Files and links a runtime no longer lists (left by an older version of the
// component) go, so that a repaired runtime is the listed one and no other.
base::Status removeUnlisted(const fs::path& folder, const std::set<std::string>& listed) {
  std::vector<fs::path> unlisted;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(folder, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    // Real folders are skipped and never removed, even when unlisted; a link to a folder is an
    // entry and is not descended into.
    if (it->is_directory(ec) && !it->is_symlink(ec)) continue;
    std::string name = it->path().lexically_relative(folder).generic_string();
    // The runtime record stays although no manifest lists it.
    if (name != kRuntimeRecord && !listed.contains(name)) unlisted.push_back(it->path());
  }
  // Deletion waits until the walk is over, so the iterator never sees entries vanish; a walk error
  // returns before anything is removed.
  if (ec) return base::fail("read " + folder.string() + ": " + ec.message());
  // A path already gone (false without an error) is not a failure.
  for (const auto& path : unlisted)
    if (!fs::remove(path, ec) && ec)
      return base::fail("remove " + path.string() + ": " + ec.message());
  return {};
}

std::string megabytes(std::uint64_t bytes) {
  // Rounds to the nearest whole megabyte: 1,572,864 bytes is 1.5 MB and prints "2 MB".
  return std::to_string(std::llround(double(bytes) / (1024.0 * 1024.0))) + " MB";
}

// Removes a temporary runtime folder unless it was renamed into place.
struct FolderGuard {
  // An empty path disarms the guard; provisionRuntime clears it only after the rename succeeds, so
  // each earlier return removes the half-built folder.
  fs::path folder;
  ~FolderGuard() {
    std::error_code ec;
    if (!folder.empty()) fs::remove_all(folder, ec);
  }
};

}  // namespace

fs::path runtimesFolder(const fs::path& dataRoot) {
  return dataRoot / "runtimes";
}

fs::path javaInRuntime(const fs::path& folder, const platform::HostOs& host) {
  // Windows gets javaw.exe, the launcher without a console window.
  if (host.ruleOs == "windows") return folder / "bin" / "javaw.exe";
  return folder / "bin" / "java";
}

namespace {

// The record of the complete runtime in `folder`, with its paths taken from
// where the folder is now (the data folder may have moved).
std::optional<InstalledRuntime> readInstalled(const fs::path& folder) {
  auto text = base::readFile(folder / kRuntimeRecord);
  // No readable record means no complete runtime, since the record is written only after every
  // file and link is placed.
  if (!text) return std::nullopt;
  auto runtime = base::json::decode<InstalledRuntime>(*text, "runtime");
  if (!runtime) return std::nullopt;
  // The Java path is kept relative to the recorded folder and joined to the folder as found now:
  // recorded as /old/runtimes/x/bin/java in /old/runtimes/x, then read from /new/runtimes/x, it
  // becomes /new/runtimes/x/bin/java.
  fs::path java = fs::path(runtime->path).lexically_relative(runtime->folder);
  runtime->folder = folder.string();
  runtime->path = (folder / java).string();
  return std::optional<InstalledRuntime>(std::move(*runtime));
}

// Without the catalogue a runtime installed earlier still plays: it was
// verified when it was placed. Without one, the error stands.
base::Result<std::optional<InstalledRuntime>> installedWhileOffline(
    const fs::path& folder, const std::string& platform, const install::ProgressNote& note,
    base::Error error) {
  auto runtime = readInstalled(folder);
  // A runtime recorded for another platform key is not used; the original error is returned
  // instead.
  if (!runtime || runtime->platform != platform) return std::unexpected(std::move(error));
  note(error.text() + "; using the installed " + runtime->component + " " + runtime->version);
  return std::optional<InstalledRuntime>(std::move(*runtime));
}

}  // namespace

base::Result<std::optional<InstalledRuntime>> provisionRuntime(
    const install::Clients& clients, const net::Context& ctx, const fs::path& root,
    const std::string& component, const platform::HostOs& host, const install::ProgressNote& note) {
  auto name = insidePath(component);
  // The component must be a single folder name: insidePath refuses roots, drives and "..", and
  // these checks also refuse nested names and names starting with a dot, which installedRuntimes
  // skips.
  if (!name || name->has_parent_path() || component.starts_with("."))
    return base::fail("invalid Java runtime component: " + component);
  const std::string platform = platformKey(host);

  auto catalogue = install::fetchJSONValue(clients.metadata, ctx, catalogueURL());
  // Only a failed fetch falls back to the installed runtime; a catalogue that arrives but is
  // malformed is an error.
  if (!catalogue)
    return installedWhileOffline(root / component, platform, note,
                                 base::Error::wrap("Java runtime catalogue: ", catalogue.error()));
  auto build = findBuild(*catalogue, platform, component);
  if (!build) return std::unexpected(build.error());
  // No build of the component for this platform is an empty result, not an error.
  if (!*build) return std::optional<InstalledRuntime>{};

  // The manifest is fetched against the digest the build lists.
  auto manifestValue = install::fetchVerifiedJSONValue(clients.metadata, ctx, (*build)->manifest);
  if (!manifestValue)
    return installedWhileOffline(
        root / component, platform, note,
        base::Error::wrap("Java runtime manifest: ", manifestValue.error()));
  RuntimeManifest manifest;
  if (auto read = base::json::fromJson(*manifestValue, manifest, "manifest"); !read)
    return base::fail(base::Error::wrap("Java runtime manifest: ", read.error()));

  // Everything the manifest says is checked before anything is written.
  std::vector<fs::path> folders;
  std::vector<FileJob> files;
  std::vector<std::pair<fs::path, std::string>> links;
  std::uint64_t rawTotal = 0;
  std::set<std::string> listed;  // as the paths are on disk
  for (const auto& [path, entry] : manifest.files) {
    auto relative = insidePath(path);
    if (!relative) return std::unexpected(relative.error());
    // listed holds the normalised generic form, the same form removeUnlisted builds from the disk
    // walk, so "bin//java" in a manifest still matches bin/java on disk.
    listed.insert(relative->generic_string());
    if (entry.type == "directory") {
      folders.push_back(*relative);
    } else if (entry.type == "file") {
      // A raw download with a digest is required even when an lzma form is offered, because the
      // unpacked bytes are checked against the raw size and SHA-1.
      if (entry.downloads.raw.sha1.empty() || entry.downloads.raw.url.empty())
        return base::fail("Java runtime file " + path + " has no download with a digest");
      if (!entry.downloads.lzma.url.empty() && entry.downloads.lzma.sha1.empty())
        return base::fail("Java runtime file " + path + " has a compressed form without a digest");
      // Each file's and link's folder is added too, so a manifest without directory entries still
      // works; an empty parent, for a top-level entry, is skipped when folders are made.
      folders.push_back(relative->parent_path());
      files.push_back({*relative, &entry});
      // Negative (unknown) sizes add nothing to the total shown in the install note.
      rawTotal += std::uint64_t(std::max<std::int64_t>(entry.downloads.raw.size, 0));
    } else if (entry.type == "link") {
      if (auto s = linkStaysInside(*relative, entry.target); !s) return std::unexpected(s.error());
      folders.push_back(relative->parent_path());
      links.emplace_back(*relative, entry.target);
    } else {
      return base::fail("Java runtime entry " + path + " has an unknown type: " + entry.type);
    }
  }

  // Held from here to the final rename, so two installs of one component in this process never
  // share a work folder or race on the rename.
  std::lock_guard writer(folderLock(root / component));
  const fs::path final = root / component;
  if (auto s = base::createFolders(root); !s) return std::unexpected(s.error());
  std::error_code ec;
  // An existing folder is repaired in place: verified files are kept, missing or wrong ones
  // fetched again, and no temporary folder is used.
  const bool repair = fs::is_directory(final, ec);
  FolderGuard guard;
  fs::path work = final;
  int major = majorOfVersionName((*build)->version.name);
  std::string title =
      "Java " + std::to_string(major) + " (" + component + " " + (*build)->version.name + ")";
  if (!repair) {
    // Leftovers of an install that was cut short.
    for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec))
      if (it->path().filename().string().starts_with(std::string(install::kPartialPrefix) +
                                                     component + "-"))
        fs::remove_all(it->path(), ec);
    // The random suffix gives each attempt its own folder; the prefix, component and dash are what
    // the leftover sweep above matches.
    work = root / (std::string(install::kPartialPrefix) + component + "-" + base::randomHex(8));
    // create_directory returning false without an error means the random name already exists,
    // reported as "exists".
    if (!fs::create_directory(work, ec) || ec)
      return base::fail("create " + work.string() + ": " + (ec ? ec.message() : "exists"));
    guard.folder = work;
    note("Installing " + title + ": " + std::to_string(files.size()) + " files, " +
         megabytes(rawTotal));
  }

  for (const auto& f : folders)
    if (!f.empty())
      if (auto s = base::createFolders(work / f); !s) return std::unexpected(s.error());
  // Largest first, so that the longest unpacking starts at once instead of
  // last.
  std::stable_sort(files.begin(), files.end(), [](const FileJob& a, const FileJob& b) {
    // Negative (unknown) sizes sort last; stable_sort keeps equal sizes in manifest path order.
    return a.entry->downloads.raw.size > b.entry->downloads.raw.size;
  });
  if (auto s = placeFiles(clients.download, ctx, work, files); !s)
    return base::fail(base::Error::wrap("Installing " + title + ": ", s.error()));
  // Links follow all files, so on Windows the copy finds its target already placed.
  for (const auto& [link, target] : links)
    if (auto s = placeLink(work, link, target); !s) return std::unexpected(s.error());
  // Only a repair needs cleaning; a fresh work folder holds only what was just placed.
  if (repair)
    if (auto s = removeUnlisted(work, listed); !s) return std::unexpected(s.error());

  InstalledRuntime runtime{.component = component,
                           .version = (*build)->version.name,
                           .platform = platform,
                           .path = javaInRuntime(final, host).string(),
                           .folder = final.string()};
  std::string record = base::json::writeIndented(base::json::toJson(runtime));
  // Written last, so its presence marks a complete runtime to readInstalled.
  if (auto s = base::writeFileReplacing(work / kRuntimeRecord, record, 0644); !s)
    return std::unexpected(s.error());
  if (!repair) {
    fs::rename(work, final, ec);
    if (ec)
      return base::fail("rename " + work.string() + " " + final.string() + ": " + ec.message());
    // Disarms the guard only after the rename succeeded; a failed rename leaves the guard to
    // remove the work folder.
    guard.folder.clear();
    note(title + " installed");
  }
  return runtime;
}

// Lists each folder under root holding a readable record, sorted by component, with its disk use
// summed over regular files only, so links add nothing.
std::vector<RuntimeOnDisk> installedRuntimes(const fs::path& root) {
  std::vector<RuntimeOnDisk> out;
  std::error_code ec;
  for (fs::directory_iterator it(root, ec), end; !ec && it != end; it.increment(ec)) {
    // Dot-named folders are skipped; provisionRuntime never installs a component under such a
    // name.
    if (it->path().filename().string().starts_with(".")) continue;
    auto runtime = readInstalled(it->path());
    if (!runtime) continue;
    RuntimeOnDisk found{.runtime = std::move(*runtime)};
    std::error_code walk;
    for (fs::recursive_directory_iterator f(it->path(), walk), fend; !walk && f != fend;
         f.increment(walk))
      if (f->is_regular_file(walk) && !f->is_symlink(walk)) found.bytes += f->file_size(walk);
    out.push_back(std::move(found));
  }
  std::sort(out.begin(), out.end(),
            [](const auto& a, const auto& b) { return a.runtime.component < b.runtime.component; });
  return out;
}

}  // namespace runtimes
