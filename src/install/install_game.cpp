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

// A natives JAR and what to leave out when it is unpacked.
struct NativeJar {
  fs::path jar;
  const std::vector<std::string>* exclude;
};

// Lists one library's JAR (and its natives JAR for this host) for download,
// adding the JAR to the class path.
base::Status planLibrary(const fs::path& gameRoot, const GameLib& lib, const platform::HostOs& host,
                         std::vector<fs::path>& classPath, std::vector<FileDownload>& files,
                         std::vector<NativeJar>& natives) {
  auto located = libraryDownload(lib);
  if (!located) return std::unexpected(located.error());
  const auto& [descriptor, relative] = *located;
  fs::path jar = gameRoot / "libraries" / base::pathFromUtf8(relative).make_preferred();
  files.push_back({.destination = jar, .d = descriptor, .wrap = lib.name + ": "});
  classPath.push_back(jar);

  auto native = lib.natives.find(host.nativesKey);
  if (native == lib.natives.end() || native->second.empty()) return {};
  std::string classifierName = base::text::replaceAll(native->second, "${arch}", "64");
  auto classifier = lib.downloads.classifiers.find(classifierName);
  if (classifier == lib.downloads.classifiers.end()) return {};
  auto nativeJar = nativeJarPath(gameRoot, classifier->second);
  if (!nativeJar) return std::unexpected(nativeJar.error());
  files.push_back({.destination = *nativeJar, .d = classifier->second});
  natives.push_back({*nativeJar, &lib.extract.exclude});
  return {};
}

// Every library that applies to this host, fetched together, then the
// natives unpacked in library order so a later library's file wins as it
// always has. The client JAR comes first in the same run, so its failure is
// reported before any library's. An error in planning one fails in its
// turn, after the libraries before it.
base::Status installLibraries(const Clients& clients, const net::Context& ctx,
                              const fs::path& gameRoot, const fs::path& nativesFolder,
                              const GameVersion& version, const platform::HostOs& host,
                              const FileDownload& clientJar, std::vector<fs::path>& classPath) {
  std::vector<FileDownload> files = {clientJar};
  std::vector<NativeJar> natives;
  base::Status planned;
  for (const auto& lib : version.libraries) {
    if (!libAllowed(lib, host)) continue;
    planned = planLibrary(gameRoot, lib, host, classPath, files, natives);
    if (!planned) break;
  }
  if (auto got = downloadAllVerified(clients.download, ctx, files); !got) return got;
  for (const auto& n : natives)
    if (auto got = extractNativeJar(n.jar, nativesFolder, *n.exclude); !got) return got;
  return planned;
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

  // The client JAR and the libraries arrive together.
  note("Downloading/verifying Minecraft game JAR...");
  note("Downloading/verifying libraries...");
  Installation result;
  if (auto got = installLibraries(clients, ctx, gameRoot, *nativesFolder, *version, host,
                                  FileDownload{.destination = clientJar, .d = client->second},
                                  result.classPath);
      !got)
    return std::unexpected(got.error());

  note("Downloading/verifying game assets (this may take a while)...");
  if (auto got = readAssets(clients.download, ctx, gameRoot, note, *version); !got)
    return std::unexpected(got.error());

  result.classPath.push_back(clientJar);
  result.nativesFolder = *nativesFolder;
  result.version = std::move(*version);
  return result;
}

}  // namespace install
