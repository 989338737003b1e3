/*
 * Keeps a registry of uploaded TarveloSettings Fabric JARs. registerVornJar checks the upload's
 * fabric.mod.json, writes the JAR into the runtime folder and rewrites the JSON index. vornStatus
 * reads that index back and re-hashes the stored file to report on one profile. A registration
 * replaces every earlier Fabric entry for its game version. registrationMutex serializes
 * registrations so that the read-modify-write of the index cannot lose entries; builds and
 * vornStatus read without taking it.
 */
#include "mods/vorn_registry.hpp"

#include <mutex>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/text.hpp"
#include "base/zip.hpp"

namespace mods {

namespace {

using base::json::Json;

// Only these two members of "fabric.mod.json" matter here.
struct ModDepends {
  std::string minecraft;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("minecraft", s.minecraft);
  }
};

struct ModDescriptor {
  std::string id;
  ModDepends depends;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("depends", s.depends);
  }
};

// Cap on the descriptor bytes read out of the JAR: 1 << 20, that is 1 MiB.
constexpr std::uint64_t kDescriptorLimit = 1 << 20;

// A function-local static, so the single mutex is built on first use and shared by every
// registration in the process.
std::mutex& registrationMutex() {
  static std::mutex mu;
  return mu;
}

// Rewrites the whole array each time, not one entry, with file mode 0600.
base::Status writeIndex(const fs::path& dataRoot, const std::vector<VornBuild>& all) {
  Json arr = Json::array();
  for (const auto& b : all) arr.push_back(base::json::toJson(b));
  return base::writeFileAtomic(vornIndexFile(dataRoot), base::json::writeIndented(arr), 0600);
}

// The descriptor's declared game version, or the user's error.
base::Result<std::string> declaredMinecraft(std::string_view bytes) {
  // Every descriptor problem gives this one message: no entry, undecodable JSON, or another mod
  // id. Only an unreadable zip or a failed entry read keeps its own error.
  const std::string noModId = "JAR does not declare Fabric mod id 'tarvelosettings'";
  auto zip = base::ZipReader::openBytes(bytes);
  if (!zip) return std::unexpected(base::Error::wrap("Not a valid JAR: ", zip.error()));
  auto index = zip->find("fabric.mod.json");
  if (!index) return base::fail(noModId);
  auto text = zip->read(*index, kDescriptorLimit);
  if (!text) return std::unexpected(text.error());
  auto descriptor = base::json::decode<ModDescriptor>(*text, "fabric.mod.json");
  if (!descriptor || descriptor->id != kVornModId) return base::fail(noModId);
  // This is empty when the descriptor declares no version; registerVornJar then skips the version
  // check.
  return descriptor->depends.minecraft;
}

}  // namespace

fs::path runtimeFolder(const fs::path& dataRoot) {
  return dataRoot / "runtime";
}
fs::path vornIndexFile(const fs::path& dataRoot) {
  return runtimeFolder(dataRoot) / "vorn-builds.json";
}

// For example, "a.jar" passes, while "sub/a.jar", "x\\a.jar" and "C:a.jar" fail.
bool isBareFileName(std::string_view name) {
  if (name.find('/') != std::string_view::npos || name.find('\\') != std::string_view::npos)
    return false;
  // A letter followed by a colon, as in "C:x", is a drive prefix. A name shorter than two
  // characters cannot have one.
  bool drive = name.size() >= 2 && name[1] == ':' &&
               ((name[0] >= 'a' && name[0] <= 'z') || (name[0] >= 'A' && name[0] <= 'Z'));
  return !drive;
}

base::Result<std::vector<VornBuild>> builds(const fs::path& dataRoot) {
  auto text = base::readFile(vornIndexFile(dataRoot));
  if (!text) {
    // A missing index means nothing is registered yet; any other read error is returned.
    if (text.error().isNotFound()) return std::vector<VornBuild>{};
    return std::unexpected(text.error());
  }
  auto json = base::json::parse(*text);
  if (!json) return std::unexpected(json.error());
  std::vector<VornBuild> out;
  base::json::Reader reader(*json, "vorn-builds.json");
  if (auto s = reader.read(*json, out, "vorn-builds.json"); !s) return std::unexpected(s.error());
  return out;
}

// Linear scan that returns a pointer into `all`. The pointer is valid only while that vector lives
// unchanged.
const VornBuild* findBuild(const std::vector<VornBuild>& all, std::string_view minecraft,
                           std::string_view loader) {
  for (const auto& b : all)
    if (b.minecraft == minecraft && b.loader == loader) return &b;
  return nullptr;
}

base::Result<std::string> registrationVersion(std::string_view minecraft, std::string_view loader) {
  std::string version = base::text::trimSpace(minecraft);
  // Keeps the version usable inside a file name: no separators, colons, spaces or "..". For
  // example, "1.20.1" passes and "1.20/1" fails.
  bool acceptable = !version.empty() && version.find_first_of("\\/: ") == std::string::npos &&
                    version.find("..") == std::string::npos;
  // A bad version and a non-Fabric loader get the same message.
  if (!acceptable || loader != "fabric")
    return base::fail(
        "Bundled TarveloSettings source currently targets Fabric; upload only a compatible "
        "Fabric client JAR");
  return version;
}

base::Result<std::string> registerVornJar(const fs::path& dataRoot, const std::string& minecraft,
                                          std::string_view fileName, std::string_view bytes) {
  // The extension is compared after lower-casing, so "Mod.JAR" passes.
  if (!base::text::toLowerAscii(fileName).ends_with(".jar"))
    return base::fail("Select a compiled .jar");
  auto declared = declaredMinecraft(bytes);
  if (!declared) return std::unexpected(declared.error());
  // A descriptor that declares no version is accepted for any profile. Otherwise the strings must
  // match exactly, so a JAR declaring "1.20.1" is refused for a "1.20" profile.
  if (!declared->empty() && *declared != minecraft)
    return base::fail("The JAR targets Minecraft " + *declared +
                      ", but your selected profile uses " + minecraft + ". Select a matching JAR");
  // The stored name depends only on the game version, so a later upload for the same version
  // overwrites the earlier JAR.
  VornBuild entry{.minecraft = minecraft,
                  .loader = "fabric",
                  .sha256 = base::sha256Hex(bytes),
                  .file = "tarvelosettings-" + minecraft + "-fabric.jar"};

  // Held from writing the JAR until the index is rewritten. Without it, two registrations could
  // read the same old index and each drop the other's entry.
  std::lock_guard lock(registrationMutex());
  fs::path runtime = runtimeFolder(dataRoot);
  if (auto s = base::createFolders(runtime); !s) return std::unexpected(s.error());
  // The JAR is written before the index records its hash.
  if (auto s = base::writeFileAtomic(runtime / entry.file, bytes, 0644); !s)
    return std::unexpected(s.error());
  auto existing = builds(dataRoot);
  if (!existing) return std::unexpected(existing.error());
  std::vector<VornBuild> next;
  for (auto& b : *existing)
    if (!(b.minecraft == minecraft && b.loader == "fabric")) next.push_back(std::move(b));
  next.push_back(entry);
  if (auto s = writeIndex(dataRoot, next); !s) return std::unexpected(s.error());
  return "Registered TarveloSettings JAR for Fabric " + minecraft +
         ". File integrity verified; in-game compatibility still needs testing";
}

base::json::Json vornStatus(const fs::path& dataRoot, const std::string& minecraft,
                            const std::string& loader) {
  bool registered = false, integrity = false;
  std::string message = "No TarveloSettings JAR registered for this profile";
  // Builds the reply from the current flags and message, so each early return shows how far the
  // checks got.
  auto reply = [&] {
    return base::json::table({{"minecraft", minecraft},
                              {"loader", loader},
                              {"registered", registered},
                              {"integrity", integrity},
                              {"message", message}});
  };
  auto all = builds(dataRoot);
  if (!all) {
    message = "Cannot read mod registration: " + all.error().text();
    return reply();
  }
  const VornBuild* build = findBuild(*all, minecraft, loader);
  if (!build) return reply();
  registered = true;
  // A stored name with a folder part is refused before it is joined to the runtime folder path.
  if (!isBareFileName(build->file)) {
    message = "Invalid stored mod filename";
    return reply();
  }
  // Any read error, not only a missing file, gives the missing-on-disk message.
  auto bytes = base::readFile(runtimeFolder(dataRoot) / build->file);
  if (!bytes) {
    message = "Registered JAR is missing on disk. Register it again.";
    return reply();
  }
  // The file is hashed again on every call, with the same sha256Hex used at registration, so both
  // sides are formatted alike.
  if (base::sha256Hex(*bytes) == build->sha256) {
    integrity = true;
    message = "JAR registered for " + loader + " " + minecraft +
              " (file checksum OK; game compatibility untested)";
  } else {
    message = "Registered JAR failed integrity verification. Register again.";
  }
  return reply();
}

}  // namespace mods
