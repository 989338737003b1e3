/*
 * Runs installGame end to end against fake hosts inside a temporary directory, checking the files
 * written under `root`, the returned class path and natives folder, the progress notes and the
 * requests made. SetUp serves three groups of versions. 1.21.11 has a Fabric profile and
 * rule-gated modern natives. 1.8.9 uses classifier natives and one-line game arguments. 1.21.10
 * and 1.20.1 fail on purpose. Metadata and file downloads go through two clients built from the
 * same routing. Several tests install twice, to show that a later run reuses verified files and
 * completes what an earlier one left unfinished.
 */
#include "install/install_game.hpp"

#include <gtest/gtest.h>
#include <sys/resource.h>

#include <set>

#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"
#include "version_docs.hpp"

namespace {

using namespace install_test;
using platform::HostOs;
using testing_support::ZipBuilder;

// A JAR with a manifest and one class.
std::string jar(const std::string& className) {
  // Class bytes are a fixed prefix followed by the class name, so each name yields a different jar
  // and a different digest; that is how the two asm builds can be told apart later.
  ZipBuilder zip;
  zip.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n")
      .add(className + ".class", std::string("\xCA\xFE\xBA\xBE\x00\x00\x00\x3D", 8) + className);
  return zip.finish();
}

// A natives JAR as the older versions ship them: signed, with shared libraries.
std::string nativesJar(const std::vector<std::string>& libraries) {
  // The signature entries under META-INF/ give the natives extraction something to exclude. Each
  // library's content is "native code of " plus its entry name, which the natives checks read
  // back.
  ZipBuilder zip;
  zip.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n")
      .add("META-INF/MOJANGCS.SF", "Signature-Version: 1.0\r\n")
      .add("META-INF/MOJANGCS.RSA", "signature");
  for (const auto& lib : libraries) zip.add(lib, "native code of " + lib);
  return zip.finish();
}

struct InstallGameTest : ::testing::Test {
  support::TempDir dir;
  GameHosts hosts;
  std::unique_ptr<net::Client> metadata, download;
  std::vector<std::string> notes;
  fs::path root;

  void SetUp() override {
    // All installed files go under this folder inside the temporary directory, and the tests
    // compare paths relative to it.
    root = dir / "data/native-game";
    hosts.putJson(kManifestUrl, testing_support::versionManifest({{"1.21.11", "release"},
                                                                  {"1.21.10", "release"},
                                                                  {"1.20.1", "release"},
                                                                  {"1.8.9", "release"}}));
    serveModern();
    serveOld();
    serveBroken();
    hosts.start();
    // Routing exists only after start(). Downloads use downloadClientOptions and metadata uses
    // plain options, both pointing at the same fake.
    metadata = std::make_unique<net::Client>(net::ClientOptions{.routing = hosts.routing()});
    download = std::make_unique<net::Client>(install::downloadClientOptions(hosts.routing()));
  }

  // Builds an index with `count` objects whose contents repeat every 300. With 600 objects, object
  // 5 and object 305 both hold "29 asset 5", so stored files (named by digest) are fewer than
  // index entries. assetIndexJson receives the hosts so it can serve the objects, and the index
  // itself is served and returned as a descriptor.
  install::GameDownload assetIndex(const std::string& name, int count) {
    std::vector<std::pair<std::string, std::string>> objects;
    for (int i = 0; i < count; ++i)
      objects.emplace_back("minecraft/lang/" + std::to_string(i) + ".json",
                           name + " asset " + std::to_string(i % 300));
    return hosts.put("https://piston-meta.mojang.com/v1/packages/idx/" + name + ".json",
                     assetIndexJson(hosts, objects));
  }

  void serveModern() {
    auto client = hosts.put("https://piston-data.mojang.com/v1/objects/c1/client.jar",
                            jar("net/minecraft/client/main/Main"));
    // Brigadier and asm apply everywhere. Each LWJGL natives jar carries a single-OS allow rule,
    // so one of the three matches each host.
    Json libs =
        Json::array({servedLibrary(hosts, "com.mojang:brigadier:1.3.10",
                                   "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar",
                                   jar("com/mojang/brigadier/Command")),
                     servedLibrary(hosts, "org.ow2.asm:asm:9.6", "org/ow2/asm/asm/9.6/asm-9.6.jar",
                                   jar("org/objectweb/asm/ClassReader")),
                     servedLibrary(hosts, "org.lwjgl:lwjgl:3.3.3:natives-windows",
                                   "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar",
                                   nativesJar({"windows/x64/org/lwjgl/lwjgl.dll"}),
                                   Json::array({osRule("allow", "windows")})),
                     servedLibrary(hosts, "org.lwjgl:lwjgl:3.3.3:natives-linux",
                                   "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                                   nativesJar({"linux/x64/org/lwjgl/liblwjgl.so"}),
                                   Json::array({osRule("allow", "linux")})),
                     servedLibrary(hosts, "org.lwjgl:lwjgl:3.3.3:natives-macos",
                                   "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar",
                                   nativesJar({"macos/arm64/org/lwjgl/liblwjgl.dylib"}),
                                   Json::array({osRule("allow", "osx")}))});
    hosts.putJson(
        versionUrl("1.21.11"),
        versionDoc("1.21.11", "release", libs, client, assetIndex("29", 600), "29").dump());

    hosts.putJson(fabricListUrl("1.21.11"), fabricLoaderList({"0.18.2", "0.18.1"}));
    // Profile libraries carry no digest. asm 9.6 shares its coordinate with the vanilla entry, but
    // the Maven copy below holds different bytes.
    Json fabricLibs = Json::array(
        {{{"name", "org.ow2.asm:asm:9.6"}, {"url", "https://maven.fabricmc.net/"}},
         {{"name", "net.fabricmc:intermediary:1.21.11"}, {"url", "https://maven.fabricmc.net/"}},
         {{"name", "net.fabricmc:fabric-loader:0.18.2"}, {"url", "https://maven.fabricmc.net/"}}});
    hosts.putJson(fabricProfileUrl("1.21.11", "0.18.2"),
                  fabricProfile("1.21.11", "0.18.2", fabricLibs).dump());
    const std::string maven = "https://maven.fabricmc.net/";
    hosts.put(maven + "org/ow2/asm/asm/9.6/asm-9.6.jar", jar("org/objectweb/asm/Fabric"));
    hosts.put(maven + "net/fabricmc/intermediary/1.21.11/intermediary-1.21.11.jar",
              jar("net/fabricmc/Intermediary"));
    hosts.put(maven + "net/fabricmc/fabric-loader/0.18.2/fabric-loader-0.18.2.jar",
              jar("net/fabricmc/loader/impl/launch/knot/KnotClient"));
  }

  // An older document: one-line game arguments, natives as classifiers.
  void serveOld() {
    auto client = hosts.put("https://launcher.mojang.com/v1/objects/c2/client.jar",
                            jar("net/minecraft/client/main/Main"));
    // Both helpers serve a natives jar under the libraries host and return its downloads entry
    // together with the relative path.
    const std::string lwjgl = "org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/";
    auto classifier = [&](const std::string& file, const std::vector<std::string>& contents) {
      auto d = hosts.put(kLibraries + lwjgl + file, nativesJar(contents));
      return downloadJson(d, lwjgl + file);
    };
    const std::string twitch = "tv/twitch/twitch-platform/6.5/";
    auto twitchClassifier = [&](const std::string& file, const std::string& dll) {
      auto d = hosts.put(kLibraries + twitch + file, nativesJar({dll}));
      return downloadJson(d, twitch + file);
    };
    auto artifact = hosts.put(kLibraries + lwjgl + "lwjgl-platform-2.9.4-nightly-20150209.jar",
                              jar("org/lwjgl/Sys"));
    // The Linux classifier includes META-INF/libsigned.so, which the exclude must keep out of the
    // natives folder. Twitch has only Windows classifiers and an "${arch}" template, and a rule
    // that disallows osx. plainlib has no downloads and falls back to its coordinate path on the
    // libraries host.
    Json libs = Json::array(
        {{{"name", "org.lwjgl.lwjgl:lwjgl-platform:2.9.4-nightly-20150209"},
          {"downloads",
           {{"artifact",
             downloadJson(artifact, lwjgl + "lwjgl-platform-2.9.4-nightly-20150209.jar")},
            {"classifiers",
             {{"natives-linux",
               classifier("lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar",
                          {"liblwjgl64.so", "libopenal64.so", "META-INF/libsigned.so"})},
              {"natives-osx", classifier("lwjgl-platform-2.9.4-nightly-20150209-natives-osx.jar",
                                         {"liblwjgl.dylib"})},
              {"natives-windows",
               classifier("lwjgl-platform-2.9.4-nightly-20150209-natives-windows.jar",
                          {"lwjgl64.dll", "OpenAL64.dll"})}}}}},
          {"extract", {{"exclude", {"META-INF/"}}}},
          {"natives",
           {{"linux", "natives-linux"}, {"osx", "natives-osx"}, {"windows", "natives-windows"}}}},
         {{"name", "tv.twitch:twitch-platform:6.5"},
          {"downloads",
           {{"artifact", downloadJson(hosts.put(kLibraries + twitch + "twitch-platform-6.5.jar",
                                                jar("tv/twitch/Core")),
                                      twitch + "twitch-platform-6.5.jar")},
            {"classifiers",
             {{"natives-windows-32",
               twitchClassifier("twitch-platform-6.5-natives-windows-32.jar", "twitch32.dll")},
              {"natives-windows-64",
               twitchClassifier("twitch-platform-6.5-natives-windows-64.jar", "twitch64.dll")}}}}},
          {"extract", {{"exclude", {"META-INF/"}}}},
          {"natives", {{"windows", "natives-windows-${arch}"}, {"linux", "natives-linux-${arch}"}}},
          {"rules", Json::array({{{"action", "allow"}}, osRule("disallow", "osx")})}},
         {{"name", "com.example:plainlib:1.0"}}});
    hosts.put(kLibraries + "com/example/plainlib/1.0/plainlib-1.0.jar", jar("com/example/Plain"));
    Json doc = versionDoc("1.8.9", "release", libs, client, assetIndex("1.8", 50), "1.8");
    // Removing `arguments` and setting `minecraftArguments` gives the older one-line argument form
    // that the tests read back.
    doc.erase("arguments");
    doc["mainClass"] = "net.minecraft.client.main.Main";
    doc["minecraftArguments"] =
        "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} "
        "--assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} "
        "--accessToken ${auth_access_token} --userProperties ${user_properties} "
        "--userType ${user_type}";
    hosts.putJson(versionUrl("1.8.9"), doc.dump());
  }

  // 1.21.10's document lacks a client download. 1.20.1 lists "gone", for which nothing is served,
  // so the fake answers 404.
  void serveBroken() {
    auto client = hosts.put("https://piston-data.mojang.com/v1/objects/c3/client.jar", jar("M"));
    Json noClient =
        versionDoc("1.21.10", "release", Json::array(), client, assetIndex("28", 1), "28");
    noClient["downloads"].erase("client");
    hosts.putJson(versionUrl("1.21.10"), noClient.dump());
    Json libs = Json::array({servedLibrary(hosts, "com.mojang:brigadier:1.3.10",
                                           "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar",
                                           jar("com/mojang/brigadier/Command")),
                             {{"name", "com.example:gone:1.0"}}});
    hosts.putJson(versionUrl("1.20.1"),
                  versionDoc("1.20.1", "release", libs, client, assetIndex("5", 1), "5").dump());
  }

  // A profile holding only version and loader is installed. The host defaults to Linux, which
  // decides rules, natives and "${arch}".
  base::Result<install::Installation> install(const std::string& version, const std::string& loader,
                                              const HostOs& host = HostOs::linuxHost()) {
    store::Profile p;
    p.minecraft = version;
    p.loader = loader;
    return install::installGame(
        {*metadata, *download}, {}, root, [this](const std::string& l) { notes.push_back(l); }, p,
        host);
  }

  // A missing natives folder sets `ec` and yields an empty set rather than throwing.
  std::set<std::string> natives(const std::string& version) {
    std::set<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(root / "natives" / version, ec))
      out.insert(e.path().filename().string());
    return out;
  }
  std::vector<std::string> relativeClassPath(const install::Installation& i) {
    std::vector<std::string> out;
    for (const auto& p : i.classPath) out.push_back(fs::relative(p, root).string());
    return out;
  }
};

// The class path keeps the vanilla document order, filtered to the Linux natives. Fabric-only
// libraries follow, and the client JAR comes last. asm appears once, at the vanilla position.
TEST_F(InstallGameTest, FabricInstallsOnceAndAfterwardsOnlyFetchesMetadata) {
  auto got = install("1.21.11", "fabric");
  ASSERT_TRUE(got) << got.error().text();
  EXPECT_EQ(
      notes,
      (std::vector<std::string>{
          "Loading official Minecraft and Fabric manifests...", "Selected Fabric loader 0.18.2",
          "Downloading/verifying Minecraft game JAR...", "Downloading/verifying libraries...",
          "Downloading/verifying game assets (this may take a while)...",
          "Verified 600 Minecraft assets"}));
  EXPECT_EQ(relativeClassPath(*got),
            (std::vector<std::string>{
                "libraries/com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar",
                "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar",
                "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-linux.jar",
                "libraries/net/fabricmc/intermediary/1.21.11/intermediary-1.21.11.jar",
                "libraries/net/fabricmc/fabric-loader/0.18.2/fabric-loader-0.18.2.jar",
                "versions/1.21.11/1.21.11.jar"}));
  // The Fabric build of asm took the vanilla one's place.
  EXPECT_EQ(support::readText(root / "libraries/org/ow2/asm/asm/9.6/asm-9.6.jar"),
            hosts.replies["https://maven.fabricmc.net/org/ow2/asm/asm/9.6/asm-9.6.jar"].body);
  EXPECT_EQ(got->nativesFolder, root / "natives/1.21.11");
  EXPECT_EQ(got->version.mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(got->version.id, "1.21.11");
  EXPECT_FALSE(fs::exists(root / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-macos.jar"));
  EXPECT_FALSE(
      fs::exists(root / "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar"));
  // Each stored asset object must hash to its own file name.
  expectObjectsVerified(root / "assets/objects");

  // Again: the four metadata requests and nothing else; every file verified locally.
  std::size_t before = hosts.requestCount();
  notes.clear();
  auto again = install("1.21.11", "fabric");
  ASSERT_TRUE(again) << again.error().text();
  auto urls = hosts.requestedUrls();
  EXPECT_EQ(std::vector<std::string>(urls.begin() + long(before), urls.end()),
            (std::vector<std::string>{kManifestUrl, versionUrl("1.21.11"), fabricListUrl("1.21.11"),
                                      fabricProfileUrl("1.21.11", "0.18.2")}));
  EXPECT_EQ(again->classPath, got->classPath);
  // The second run still emits all six progress notes.
  EXPECT_EQ(notes.size(), 6u);

  // A Fabric library comes without a digest: only when it is missing is it
  // asked for again.
  const fs::path loader =
      root / "libraries/net/fabricmc/fabric-loader/0.18.2/fabric-loader-0.18.2.jar";
  fs::remove(loader);
  before = hosts.requestCount();
  ASSERT_TRUE(install("1.21.11", "fabric"));
  // Five requests: the four metadata fetches plus the missing loader jar.
  EXPECT_EQ(hosts.requestCount() - before, 5u);
  EXPECT_EQ(hosts.requestedUrls().back(),
            "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.18.2/"
            "fabric-loader-0.18.2.jar");
  EXPECT_TRUE(fs::exists(loader));

  // A damaged client JAR and a damaged library are noticed and fetched again.
  support::writeText(root / "versions/1.21.11/1.21.11.jar", "damaged");
  support::writeText(root / "libraries/com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar", "");
  before = hosts.requestCount();
  ASSERT_TRUE(install("1.21.11", "fabric"));
  // Six requests: four metadata fetches plus the client JAR and brigadier. Assets already verified
  // are not requested again.
  EXPECT_EQ(hosts.requestCount() - before, 6u);
  expectObjectsVerified(root / "assets/objects");
  // No download leaves a ".vorn-partial-" file behind.
  EXPECT_TRUE(partialFiles(root).empty());
}

TEST_F(InstallGameTest, OlderVersionsGetTheirNativesExtractedForTheHost) {
  // The class path holds the lwjgl-platform and twitch artifacts, plainlib and the client JAR.
  // Classifier jars are never on it.
  auto linux = install("1.8.9", "vanilla");
  ASSERT_TRUE(linux) << linux.error().text();
  EXPECT_EQ(notes.size(), 5u);
  EXPECT_EQ(
      relativeClassPath(*linux),
      (std::vector<std::string>{"libraries/org/lwjgl/lwjgl/lwjgl-platform/2.9.4-nightly-20150209/"
                                "lwjgl-platform-2.9.4-nightly-20150209.jar",
                                "libraries/tv/twitch/twitch-platform/6.5/twitch-platform-6.5.jar",
                                "libraries/com/example/plainlib/1.0/plainlib-1.0.jar",
                                "versions/1.8.9/1.8.9.jar"}));
  // Only the Linux LWJGL classifier applies, and its META-INF entry is excluded. Twitch's template
  // names natives-linux-64, which is not listed among its classifiers, so nothing is extracted
  // from it.
  EXPECT_EQ(natives("1.8.9"), (std::set<std::string>{"liblwjgl64.so", "libopenal64.so"}));
  EXPECT_EQ(support::readText(root / "natives/1.8.9/liblwjgl64.so"),
            "native code of liblwjgl64.so");
  // Classifier jars are stored by file name under libraries/native.
  EXPECT_TRUE(fs::exists(
      root / "libraries/native/lwjgl-platform-2.9.4-nightly-20150209-natives-linux.jar"));
  EXPECT_EQ(linux->version.minecraftArguments.substr(0, 10), "--username");
  EXPECT_TRUE(linux->version.arguments.game.empty());

  // The same version as a Windows host sees it: its own natives, "${arch}" as 64.
  auto windows = install("1.8.9", "vanilla", HostOs::windowsHost());
  ASSERT_TRUE(windows) << windows.error().text();
  // The natives folder is not cleared between runs, so the Linux files remain. The Windows host
  // adds its LWJGL files and, with "${arch}" expanded to 64, twitch64.dll.
  EXPECT_EQ(natives("1.8.9"),
            (std::set<std::string>{"liblwjgl64.so", "libopenal64.so", "lwjgl64.dll", "OpenAL64.dll",
                                   "twitch64.dll"}));
  // Host choice changes only the natives, never the class path.
  EXPECT_EQ(windows->classPath, linux->classPath);
}

TEST_F(InstallGameTest, ModernNativesFollowTheirRules) {
  auto windows = install("1.21.11", "vanilla", HostOs::windowsHost());
  ASSERT_TRUE(windows) << windows.error().text();
  // Entries are brigadier, asm, the Windows natives jar and the client JAR, so the macOS and Linux
  // natives were skipped.
  EXPECT_EQ(relativeClassPath(*windows)[2],
            "libraries/org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar");
  EXPECT_EQ(windows->classPath.size(), 4u);
  EXPECT_EQ(notes.size(), 5u);
}

TEST_F(InstallGameTest, FailuresStopTheInstallationWithTheirMessages) {
  auto noClient = install("1.21.10", "vanilla");
  ASSERT_FALSE(noClient);
  EXPECT_EQ(noClient.error().text(), "Minecraft client JAR missing from manifest");
  // A document without a client download stops after two requests, before anything is written
  // under versions.
  EXPECT_EQ(hosts.requestCount(), 2u);
  EXPECT_FALSE(fs::exists(root / "versions"));

  notes.clear();
  auto gone = install("1.20.1", "vanilla");
  ASSERT_FALSE(gone);
  // A library failure names the coordinate, the HTTP status and the default URL derived from the
  // coordinate. It happens during the libraries step, which is the last note.
  EXPECT_EQ(gone.error().text(),
            "com.example:gone:1.0: HTTP 404 downloading "
            "https://libraries.minecraft.net/com/example/gone/1.0/gone-1.0.jar");
  EXPECT_EQ(notes.back(), "Downloading/verifying libraries...");

  // An unsupported loader is refused with the same message metadata reading gives.
  auto quilt = install("1.21.11", "quilt");
  ASSERT_FALSE(quilt);
  EXPECT_EQ(quilt.error().text(),
            "native engine currently supports Fabric and vanilla; quilt is not installed by "
            "Tarvelo 1.8");
}

TEST_F(InstallGameTest, AFaultyAssetHostLeavesOnlyVerifiedFiles) {
  // The sum of the path's characters decides the fault. Sums divisible by 10 get the wrong bytes;
  // otherwise sums divisible by 7 get a 64-byte body cut after 3 bytes. Multiples of 70 therefore
  // get the wrong bytes.
  hosts.fault = [](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.host != "resources.download.minecraft.net") return std::nullopt;
    // Every tenth object arrives damaged, every seventh short.
    std::size_t sum = 0;
    for (char c : r.path) sum += std::size_t(c);
    if (sum % 10 == 0) return FakeReply::bytes("damaged");
    if (sum % 7 == 0) {
      FakeReply cut = FakeReply::bytes(std::string(64, 'x'));
      cut.cutAfter = 3;
      return cut;
    }
    return std::nullopt;
  };
  auto got = install("1.21.11", "vanilla");
  ASSERT_FALSE(got);
  // A wrong body fails its digest check and a cut body fails the transfer. Either message is
  // accepted, as long as it concerns the asset host.
  EXPECT_TRUE(got.error().text().starts_with("SHA1 mismatch downloading https://resources.") ||
              got.error().text().find("resources.download.minecraft.net") != std::string::npos)
      << got.error().text();
  // Objects that did arrive were all checked, and nothing partial remains.
  expectObjectsVerified(root / "assets/objects");
  EXPECT_TRUE(partialFiles(root).empty());

  // Once the host behaves, the next run completes from where this one stopped.
  hosts.fault = nullptr;
  // Clearing the fault lets a second install finish using the objects already stored.
  ASSERT_TRUE(install("1.21.11", "vanilla"));
  expectObjectsVerified(root / "assets/objects");
}

// A full disk, as a writer meets it (a file-size limit: writes past it fail).
TEST_F(InstallGameTest, AFullDiskFailsTheInstallClearlyAndTheNextOneCompletes) {
  {
    // With a 64-byte limit on file size, writes past it fail, and the system error text "File too
    // large" must reach the caller. The limit applies only inside this block, and the retry runs
    // after the block ends.
    support::ResourceLimit full(RLIMIT_FSIZE, 64);
    auto got = install("1.21.11", "vanilla");
    ASSERT_FALSE(got);
    EXPECT_NE(got.error().text().find("File too large"), std::string::npos) << got.error().text();
  }
  // The failed run leaves neither a final client JAR nor partial files, so the next install starts
  // clean and succeeds.
  EXPECT_FALSE(fs::exists(root / "versions/1.21.11/1.21.11.jar"));
  EXPECT_TRUE(partialFiles(root).empty());
  ASSERT_TRUE(install("1.21.11", "vanilla"));
  expectObjectsVerified(root / "assets/objects");
  EXPECT_TRUE(partialFiles(root).empty());
}

}  // namespace
