/*
 * Copies the registered companion-mod build for the profile's game version and loader from the
 * runtime folder into the profile's mods folder. The steps run in a fixed order: return when the
 * mod is not required, refuse vanilla, look up the build, and refuse a stored name that could
 * leave the runtime folder. Then it checks the source's SHA-256, writes the copy and rereads it to
 * check the hash again.
 */
#include "mods/required_mod.hpp"

#include "base/files.hpp"
#include "base/hash.hpp"
#include "mods/vorn_registry.hpp"

namespace mods {

base::Status applyRequiredMod(const std::filesystem::path& dataRoot,
                              const store::Profile& profile) {
  if (!profile.requiredMod) return {};
  if (profile.loader == "vanilla")
    return base::fail(
        "TarveloSettings requires a mod loader. Disable required mod for vanilla or select Fabric");
  auto all = builds(dataRoot);
  if (!all) return std::unexpected(all.error());
  // A null result means no build is registered for this game version and loader pair, and the
  // message tells the user how to register one.
  const VornBuild* build = findBuild(*all, profile.minecraft, profile.loader);
  if (!build)
    return base::fail("TarveloSettings is not registered for " + profile.loader + " " +
                      profile.minecraft + ". In-game Tarvelo → select profile '" + profile.name +
                      "' → choose a " + profile.minecraft +
                      " JAR → Register & verify. Or disable 'Require TarveloSettings' in Play & "
                      "Profiles to launch without it");
  // A hand-edited index must not lead us outside the runtime folder.
  if (!isBareFileName(build->file) || build->file.empty() || build->file == "." ||
      build->file == "..")
    return base::fail("Invalid stored mod filename");
  auto bytes = base::readFile(runtimeFolder(dataRoot) / build->file);
  if (!bytes) return std::unexpected(bytes.error());
  // The source is checked before anything is written, so a build that fails the check never
  // reaches the profile.
  if (base::sha256Hex(*bytes) != build->sha256)
    return base::fail("TarveloSettings build failed integrity verification");

  auto modsDir = dataRoot / "profiles" / profile.id / "mods";
  (void)base::createFolders(modsDir);  // a failure shows in the write below
  auto target = modsDir / kRequiredModFile;
  if (auto s = base::writeFileAtomic(target, *bytes, 0644); !s) return s;
  // Reading the target back checks the file the game will load, not only the bytes held in memory.
  auto installed = base::readFile(target);
  if (!installed || base::sha256Hex(*installed) != build->sha256)
    return base::fail("Installed TarveloSettings hash mismatch");
  return {};
}

}  // namespace mods
