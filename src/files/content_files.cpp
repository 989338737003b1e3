/*
 * Serves the console's file operations on a profile's content folders. It lists mods, shaderpacks
 * and resourcepacks, deletes a file, switches a file on or off by adding or removing
 * kDisabledSuffix, and imports uploaded bytes. Delete and toggle find their target through
 * contentFile. contentFile checks the kind against kContentKinds, checks that the profile exists
 * and that the name is a single path part, and only then hands the name to store::safeChild.
 * Import checks against its own table of kinds and required extensions.
 */
#include "files/content_files.hpp"

#include <algorithm>

#include "base/files.hpp"
#include "base/text.hpp"
#include "store/validate.hpp"

namespace files {

namespace fs = std::filesystem;
using base::fail;

namespace {

bool isContentKind(std::string_view kind) {
  return std::ranges::any_of(kContentKinds, [&](const char* k) { return kind == k; });
}

// Missing folders and unreadable entries give an empty list: the console
// shows what is there and nothing else.
std::vector<std::string> fileNames(const fs::path& folder) {
  // An entry whose type cannot be read is listed as a file, and an iteration error ends the list
  // early. Names are sorted by byte value.
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    std::error_code typeEc;
    if (it->is_directory(typeEc)) continue;
    names.push_back(it->path().filename().string());
  }
  std::ranges::sort(names);
  return names;
}

struct ImportRule {
  const char* kind;
  const char* extension;
  const char* refusal;
};
constexpr ImportRule kImportRules[] = {
    {"mods", ".jar", "Mods must be .jar files"},
    {"shaderpacks", ".zip", "Shaders must be .zip files"},
    {"resourcepacks", ".zip", "Resources must be .zip files"},
};

}  // namespace

base::Result<ContentListing> listFiles(const store::Store& store, const std::string& profileId) {
  if (!store.getProfile(profileId)) return fail("Unknown profile");
  fs::path profileDir = store.profileDir(profileId);
  // Each folder is created before it is listed; if creation fails, the list is simply empty.
  auto folderList = [&](const char* kind) {
    fs::path folder = profileDir / kind;
    (void)base::createFolders(folder);
    return fileNames(folder);
  };
  ContentListing out;
  out.mods = folderList("mods");
  out.shaderpacks = folderList("shaderpacks");
  out.resourcepacks = folderList("resourcepacks");
  return out;
}

namespace {

// A file of the content folder `kind` named by the console.
base::Result<fs::path> contentFile(const store::Store& store, const std::string& profileId,
                                   std::string_view kind, std::string_view name) {
  if (!isContentKind(kind)) return fail("Invalid file kind");
  if (!store.getProfile(profileId)) return fail("Unknown profile");
  // Any slash or backslash is refused, so the name stays a single entry of the content folder.
  if (name.empty() || name.find_first_of("/\\") != std::string_view::npos)
    return fail("Invalid file name");
  return store::safeChild(store.profileDir(profileId) / std::string(kind), name);
}

}  // namespace

base::Status deleteFile(const store::Store& store, const std::string& profileId,
                        std::string_view kind, std::string_view name) {
  auto target = contentFile(store, profileId, kind, name);
  if (!target) return std::unexpected(target.error());
  auto refused = [&](std::error_code ec) {
    return fail(base::Error("remove " + target->string() + ": " + ec.message(), ec));
  };
  // Files only: a folder inside a content folder is not ours to delete.
  std::error_code ec;
  // symlink_status looks at the entry itself, so a link to a folder is not refused here; remove
  // then deletes the link, not the folder.
  if (fs::is_directory(fs::symlink_status(*target, ec)))
    return refused(std::make_error_code(std::errc::is_a_directory));
  // remove returns false with no error when nothing was there, which is reported as no such file.
  if (!fs::remove(*target, ec))
    return refused(ec ? ec : std::make_error_code(std::errc::no_such_file_or_directory));
  return {};
}

base::Result<std::string> toggleFile(const store::Store& store, const std::string& profileId,
                                     std::string_view kind, std::string_view name) {
  auto from = contentFile(store, profileId, kind, name);
  if (!from) return std::unexpected(from.error());
  // A name ending in kDisabledSuffix loses the suffix, and any other name gains it; a name that is
  // only the suffix gains a second one.
  std::string other = name.ends_with(kDisabledSuffix) && name.size() > kDisabledSuffix.size()
                          ? std::string(name.substr(0, name.size() - kDisabledSuffix.size()))
                          : std::string(name) + std::string(kDisabledSuffix);
  auto to = store::safeChild(from->parent_path(), other);
  if (!to) return std::unexpected(to.error());
  std::error_code ec;
  // The source must itself be a regular file, not a link, and the new name must be free, so a
  // toggle never replaces another file.
  if (!fs::is_regular_file(fs::symlink_status(*from, ec))) return fail("File not found");
  if (fs::exists(fs::symlink_status(*to, ec)))
    return fail("Cannot switch " + std::string(name) + ": " + other + " is already there");
  if (auto s = base::renameSynced(*from, *to); !s) return std::unexpected(s.error());
  // Returns the file's new name.
  return other;
}

base::Result<std::string> importContent(const store::Store& store, const std::string& profileId,
                                        std::string_view kind, const std::string& fileName,
                                        std::string_view bytes) {
  const ImportRule* rule = nullptr;
  for (const auto& r : kImportRules)
    if (kind == r.kind) rule = &r;
  if (!rule) return fail("Invalid import type");
  // The extension is compared lower-cased, so Mod.JAR passes as a mod.
  if (base::text::toLowerAscii(base::text::fileExtension(fileName)) != rule->extension)
    return fail(rule->refusal);
  fs::path folder = store.profileDir(profileId) / rule->kind;
  (void)base::createFolders(folder);
  auto target = store::safeChild(folder, fileName);
  if (!target) return std::unexpected(target.error());
  std::error_code ec;
  // A switched-off copy under the same name blocks the import, so the folder does not end up
  // holding both.
  if (fs::exists(fs::symlink_status(
          folder / (target->filename().native() + fs::path(kDisabledSuffix).native()), ec)))
    return fail(fileName + " is already here, switched off; switch it on or delete it first");
  if (auto s = base::writeFileAtomic(*target, bytes, 0644, ".tarvelo-tmp"); !s)
    return std::unexpected(s.error());
  // Returns a message for the console, not a path.
  return fileName + " imported";
}

}  // namespace files
