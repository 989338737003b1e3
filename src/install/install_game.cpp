#include "install/install_game.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "base/unicode.hpp"
#include "install/assets.hpp"
#include "install/natives.hpp"
#include "store/validate.hpp"

namespace install {

namespace {

namespace fs = std::filesystem;

// The natives JAR's file name: the last element of the classifier's path.
base::Result<fs::path> nativeJarPath(const fs::path& gameRoot, const GameDownload& classifier) {
  std::string_view path = classifier.path;
  std::string_view leaf = path.substr(path.find_last_of("/\\") + 1);
  if (leaf.empty() || leaf == "." || leaf == "..") return base::fail("unsafe library path");
  return gameRoot / "libraries" / "native" / std::string(leaf);
}

// Fetches one library (and its natives for this host), adding it to the class path.
base::Status installLibrary(const Clients& clients, const net::Context& ctx,
                            const fs::path& gameRoot, const fs::path& nativesFolder,
                            const GameLib& lib, const platform::HostOs& host,
                            std::vector<fs::path>& classPath) {
  auto located = libraryDownload(lib);
  if (!located) return std::unexpected(located.error());
  const auto& [descriptor, relative] = *located;
  fs::path jar = gameRoot / "libraries" / base::pathFromUtf8(relative).make_preferred();
  if (auto got = downloadVerified(clients.download, ctx, jar, descriptor); !got)
    return base::fail(base::Error::wrap(lib.name + ": ", got.error()));
  classPath.push_back(jar);

  auto native = lib.natives.find(host.nativesKey);
  if (native == lib.natives.end() || native->second.empty()) return {};
  std::string classifierName = base::text::replaceAll(native->second, "${arch}", "64");
  auto classifier = lib.downloads.classifiers.find(classifierName);
  if (classifier == lib.downloads.classifiers.end()) return {};
  auto nativeJar = nativeJarPath(gameRoot, classifier->second);
  if (!nativeJar) return std::unexpected(nativeJar.error());
  if (auto got = downloadVerified(clients.download, ctx, *nativeJar, classifier->second); !got)
    return got;
  return extractNativeJar(*nativeJar, nativesFolder, lib.extract.exclude);
}

}  // namespace

base::Result<Installation> installGame(const Clients& clients, const net::Context& ctx,
                                       const fs::path& gameRoot, const ProgressNote& note,
                                       const store::Profile& profile,
                                       const platform::HostOs& host) {
  if (auto made = base::createFolders(gameRoot); !made) return std::unexpected(made.error());

  note("Loading official Minecraft and Fabric manifests...");
  auto version = readGameVersion(clients.metadata, ctx, profile.minecraft, profile.loader, note);
  if (!version) return std::unexpected(version.error());

  auto client = version->downloads.find("client");
  if (client == version->downloads.end() || client->second.url.empty())
    return base::fail("Minecraft client JAR missing from manifest");
  // The version name came from the manifest, yet it names folders: one
  // plain path element only.
  auto versionFolder = store::safeChild(gameRoot / "versions", profile.minecraft);
  if (!versionFolder) return std::unexpected(versionFolder.error());
  auto nativesFolder = store::safeChild(gameRoot / "natives", profile.minecraft);
  if (!nativesFolder) return std::unexpected(nativesFolder.error());
  fs::path clientJar = *versionFolder / (profile.minecraft + ".jar");

  note("Downloading/verifying Minecraft game JAR...");
  if (auto got = downloadVerified(clients.download, ctx, clientJar, client->second); !got)
    return std::unexpected(got.error());

  note("Downloading/verifying libraries...");
  Installation result;
  for (const auto& lib : version->libraries) {
    if (!libAllowed(lib, host)) continue;
    if (auto got =
            installLibrary(clients, ctx, gameRoot, *nativesFolder, lib, host, result.classPath);
        !got)
      return std::unexpected(got.error());
  }

  note("Downloading/verifying game assets (this may take a while)...");
  if (auto got = readAssets(clients.download, ctx, gameRoot, note, *version); !got)
    return std::unexpected(got.error());

  result.classPath.push_back(clientJar);
  result.nativesFolder = *nativesFolder;
  result.version = std::move(*version);
  return result;
}

}  // namespace install
