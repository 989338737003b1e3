/*
 * Copies native libraries out of a JAR into one flat folder: each entry name is normalised to
 * forward slashes, screened by wanted and cut to its last element. Entries go in archive order,
 * and the first error stops the run, keeping the files already written.
 */
#include "install/natives.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"

namespace install {

namespace {

bool wanted(const std::string& name, const std::vector<std::string>& excluded) {
  // Empty, folder, absolute, colon and ".." names are dropped so nothing is written outside the
  // folder.
  if (name.empty() || name.ends_with("/") || name.find("..") != std::string::npos ||
      name.starts_with("/") || name.find(':') != std::string::npos)
    return false;
  std::string lower = base::text::toLowerAscii(name);
  if (lower.starts_with("meta-inf/")) return false;
  for (const auto& prefix : excluded)
    if (name.starts_with(prefix)) return false;
  return lower.ends_with(".dll") || lower.ends_with(".so") || lower.ends_with(".dylib");
}

}  // namespace

base::Status extractNativeJar(const std::filesystem::path& jar, const std::filesystem::path& folder,
                              const std::vector<std::string>& excluded) {
  auto archive = base::ZipReader::openFile(jar);
  if (!archive) return std::unexpected(archive.error());
  if (auto made = base::createFolders(folder); !made) return made;
  for (std::uint64_t i = 0; i < archive->entryCount(); ++i) {
    auto entry = archive->entry(i);
    if (!entry) return std::unexpected(entry.error());
    std::string name = base::text::replaceAll(entry->name, "\\", "/");
    if (!wanted(name, excluded)) continue;
    // With no slash, npos + 1 wraps to 0 and the whole name is kept; "lib/x64/a.dll" becomes
    // "a.dll", so entries with the same leaf overwrite each other.
    std::string leaf = name.substr(name.rfind('/') + 1);
    auto bytes = archive->read(i, kNativeEntryLimit);
    if (!bytes) return std::unexpected(bytes.error());
    // A game still running from an earlier start has the old library
    // mapped: it keeps that file, and the new one takes the name.
    if (auto written = base::writeFileReplacing(folder / leaf, *bytes, 0644, ".tarvelo-tmp");
        !written)
      return written;
  }
  return {};
}

}  // namespace install
