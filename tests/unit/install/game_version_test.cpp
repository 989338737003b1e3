/*
 * Tests how game version metadata is read and resolved: per-host evaluation of rule lists, turning
 * a library coordinate into a relative jar path, building a library's download descriptor, and
 * readGameVersion against local fake hosts. ReadVersionTest serves a manifest, one document per
 * version and loader lists and profiles through GameHosts, then reads through a client whose
 * routing sends every listed host to the local server. Progress lines from the reader are
 * collected in `notes`. Per-request counts show how far each failing read gets before it stops.
 */
#include "install/game_version.hpp"

#include <gtest/gtest.h>

#include "version_docs.hpp"

namespace {

using namespace install_test;
using install::GameLib;
using install::GameRule;
using platform::HostOs;

// Decodes a rules array with the same Reader used for version documents. A read failure is
// recorded as a failure of the current test, and whatever was read is still returned.
std::vector<GameRule> rules(const char* json) {
  std::vector<GameRule> out;
  static const base::json::Json none = base::json::Json::object();
  base::json::Reader reader(none, "rules");
  EXPECT_TRUE(reader.read(base::json::Json::parse(json), out, "rules"));
  return out;
}

// Each case gives the expected result on a Windows host and on a Linux host. Take allow-all
// followed by disallow-windows: on Windows the last applying rule is the disallow, so false; on
// Linux only the first rule applies, so true. An empty list allows everywhere. A features rule, an
// OS version pattern or an x86 arch never allows on these hosts. Action and OS names must match
// exactly: "Allow" and "Windows" do not.
TEST(Rules, TheLastApplyingRuleDecidesOnEachHost) {
  struct Case {
    const char* rules;
    bool windows, linux;
  } cases[] = {
      {"[]", true, true},
      {R"([{"action":"allow"}])", true, true},
      {R"([{"action":"disallow"}])", false, false},
      {R"([{"action":"allow","os":{"name":"osx"}}])", false, false},
      {R"([{"action":"allow","os":{"name":"windows"}}])", true, false},
      {R"([{"action":"allow","os":{"name":"linux"}}])", false, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"windows"}}])", false, true},
      {R"([{"action":"allow"},{"action":"disallow","os":{"name":"osx"}}])", true, true},
      {R"([{"action":"allow","features":{"is_demo_user":true}}])", false, false},
      {R"([{"action":"allow","os":{"name":"windows","version":"^10\\."}}])", false, false},
      {R"([{"action":"allow","os":{"arch":"x86"}}])", false, false},
      {R"([{"action":"allow","os":{"arch":"amd64"}}])", true, true},
      {R"([{"action":"Allow"}])", false, false},
      {R"([{"action":"allow","os":{"name":"Windows"}}])", false, false},
  };
  // The same parsed list is checked through launchArgRules on both hosts and through libAllowed on
  // the Windows host, so argument rules and library rules must agree there.
  for (const auto& c : cases) {
    auto list = rules(c.rules);
    EXPECT_EQ(install::launchArgRules(list, HostOs::windowsHost()), c.windows) << c.rules;
    EXPECT_EQ(install::launchArgRules(list, HostOs::linuxHost()), c.linux) << c.rules;
    GameLib lib;
    lib.rules = list;
    EXPECT_EQ(install::libAllowed(lib, HostOs::windowsHost()), c.windows) << c.rules;
  }
}

// Dots in the group become slashes, and the file is artifact-version, plus -classifier when one is
// given, then .jar; for example "g.h:a:1:c" gives "g/h/a/1/a-1-c.jar". Fields after the fourth are
// ignored, and "@zip" stays verbatim. Fewer than three fields is invalid. An empty field,
// including a trailing one, and any "..", slash, backslash, CR or LF is unsafe.
TEST(CoordPath, BuildsMavenPathsAndRefusesUnsafeParts) {
  struct Case {
    const char* coordinate;
    const char* result;  // the path, or the error text
    bool ok;
  } cases[] = {
      {"g.h:a:1:c", "g/h/a/1/a-1-c.jar", true},
      {"g.h:a:1:c:extra", "g/h/a/1/a-1-c.jar", true},
      {"org.ow2.asm:asm:9.6", "org/ow2/asm/asm/9.6/asm-9.6.jar", true},
      {"org.lwjgl:lwjgl:3.3.3:natives-windows",
       "org/lwjgl/lwjgl/3.3.3/lwjgl-3.3.3-natives-windows.jar", true},
      {"g:a:1.0@zip", "g/a/1.0@zip/a-1.0@zip.jar", true},
      {"g:a", "invalid library coordinate", false},
      {"nothing", "invalid library coordinate", false},
      {"g::1", "unsafe library coordinate", false},
      {"g:a:..", "unsafe library coordinate", false},
      {"g:a/b:1", "unsafe library coordinate", false},
      {"g:a\\b:1", "unsafe library coordinate", false},
      {"g:a:1\n", "unsafe library coordinate", false},
      {"g:a:1\r", "unsafe library coordinate", false},
      {"g:a:1:", "unsafe library coordinate", false},
  };
  for (const auto& c : cases) {
    auto got = install::coordPath(c.coordinate);
    // Success must match the expected flag before the path or the error text is compared.
    ASSERT_EQ(bool(got), c.ok) << c.coordinate;
    EXPECT_EQ(c.ok ? *got : got.error().text(), c.result) << c.coordinate;
  }
}

// An artifact URL is used as given. Otherwise the library's url is taken as a Maven base and the
// coordinate path is joined onto it, with a slash added when the base lacks one. With no url at
// all, libraries.minecraft.net is used. An artifact path without its own URL is joined onto the
// library's url, so "x/y.jar" becomes maven.fabricmc.net/x/y.jar. Absolute, escaping, backslashed
// or drive-prefixed paths are refused. A bad coordinate is refused even when the artifact path is
// fine.
TEST(LibraryDownload, TakesTheArtifactOrTheMavenBaseAndRefusesEscapingPaths) {
  struct Case {
    const char* lib;
    const char* url;  // or the error text
    const char* path;
    const char* sha1;
    std::int64_t size;
  } cases[] = {
      {R"({"name":"com.mojang:brigadier:1.3.10","downloads":{"artifact":{
          "path":"com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar","sha1":"AB","size":9,
          "url":"https://libraries.minecraft.net/com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar"}}})",
       "https://libraries.minecraft.net/com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar",
       "com/mojang/brigadier/1.3.10/brigadier-1.3.10.jar", "AB", 9},
      {R"({"name":"net.fabricmc:fabric-loader:0.18.2","url":"https://maven.fabricmc.net/"})",
       "https://maven.fabricmc.net/net/fabricmc/fabric-loader/0.18.2/fabric-loader-0.18.2.jar",
       "net/fabricmc/fabric-loader/0.18.2/fabric-loader-0.18.2.jar", "", 0},
      {R"({"name":"net.fabricmc:intermediary:1.21.11","url":"https://maven.fabricmc.net"})",
       "https://maven.fabricmc.net/net/fabricmc/intermediary/1.21.11/intermediary-1.21.11.jar",
       "net/fabricmc/intermediary/1.21.11/intermediary-1.21.11.jar", "", 0},
      {R"({"name":"com.example:plain:1.0"})",
       "https://libraries.minecraft.net/com/example/plain/1.0/plain-1.0.jar",
       "com/example/plain/1.0/plain-1.0.jar", "", 0},
      {R"({"name":"g:a:1","url":"https://maven.fabricmc.net/","downloads":{"artifact":{
          "path":"x/y.jar","sha1":"cd","size":3}}})",
       "https://maven.fabricmc.net/x/y.jar", "x/y.jar", "cd", 3},
      {R"({"name":"g:a:1","downloads":{"artifact":{"path":"/etc/passwd","url":"https://libraries.minecraft.net/x"}}})",
       "unsafe library path", "", "", 0},
      {R"({"name":"g:a:1","downloads":{"artifact":{"path":"a/../../b.jar"}}})",
       "unsafe library path", "", "", 0},
      {R"({"name":"g:a:1","downloads":{"artifact":{"path":"a\\b.jar"}}})", "unsafe library path",
       "", "", 0},
      // "C:x" names a drive on Windows and would replace the libraries folder.
      {R"({"name":"g:a:1","downloads":{"artifact":{"path":"C:evil/x.jar"}}})",
       "unsafe library path", "", "", 0},
      {R"({"name":"g:a","downloads":{"artifact":{"path":"fine/a.jar"}}})",
       "invalid library coordinate", "", "", 0},
  };
  // For failing cases the url column holds the expected error, and the path column must then be
  // empty.
  for (const auto& c : cases) {
    auto lib = base::json::decode<GameLib>(c.lib);
    ASSERT_TRUE(lib) << c.lib;
    auto got = install::libraryDownload(*lib);
    if (!got) {
      EXPECT_EQ(got.error().text(), c.url) << c.lib;
      EXPECT_STREQ(c.path, "") << got.error().text();
      continue;
    }
    EXPECT_EQ(got->first.url, c.url);
    EXPECT_EQ(got->second, c.path);
    EXPECT_EQ(got->first.sha1, c.sha1);
    EXPECT_EQ(got->first.size, c.size);
    // The descriptor keeps the artifact's path as written, which is empty for the Maven-based
    // cases, while `second` carries the resolved relative path.
    EXPECT_EQ(got->first.path, lib->downloads.artifact.path);
  }
}

// The client and index descriptors carry placeholder digests. They are only embedded in the
// version documents: reads fetch metadata alone, so these files are never served.
struct ReadVersionTest : ::testing::Test {
  GameHosts hosts;
  std::unique_ptr<net::Client> metadata;
  std::vector<std::string> notes;
  install::GameDownload client{.url = "https://piston-data.mojang.com/v1/objects/c/client.jar",
                               .sha1 = std::string(40, 'c'),
                               .size = 10};
  install::GameDownload index{.url = "https://piston-meta.mojang.com/v1/packages/i/29.json",
                              .sha1 = std::string(40, 'd'),
                              .size = 20};

  // The five manifest entries cover these cases: three readable documents, one whose document
  // names itself "1.0.1", and one moved to an untrusted host. For loaders, 1.21.11 lists two
  // versions and the first, 0.18.2, is chosen. 25w45a lists none. The only profile for b1.7.3 has
  // no mainClass.
  void SetUp() override {
    hosts.putJson(kManifestUrl, testing_support::versionManifest({{"1.21.11", "release"},
                                                                  {"25w45a", "snapshot"},
                                                                  {"b1.7.3", "old_beta"},
                                                                  {"1.0", "release"},
                                                                  {"2.0", "release"}}));
    Json libs = Json::array({{{"name", "org.ow2.asm:asm:9.6"}},
                             {{"name", "com.mojang:brigadier:1.3.10"}},
                             {{"name", "org.lwjgl:lwjgl:3.3.3"}}});
    for (std::string id : {"1.21.11", "25w45a", "b1.7.3"})
      hosts.putJson(versionUrl(id), versionDoc(id, "release", libs, client, index, "29").dump());
    hosts.putJson(versionUrl("1.0"),
                  versionDoc("1.0.1", "release", libs, client, index, "29").dump());
    // 2.0 has its document on a host off the trusted list.
    Json manifest = Json::parse(hosts.replies[kManifestUrl].body);
    // Entry 4 is "2.0", following the manifest order above.
    manifest["versions"][4]["url"] = "https://downloads.example.com/2.0.json";
    hosts.putJson(kManifestUrl, manifest.dump());
    hosts.putJson(fabricListUrl("1.21.11"), fabricLoaderList({"0.18.2", "0.18.1"}));
    Json fabricLibs = Json::array(
        {{{"name", "org.ow2.asm:asm:9.6"}, {"url", "https://maven.fabricmc.net/"}},
         {{"name", "org.ow2.asm:asm-tree:9.9"}, {"url", "https://maven.fabricmc.net/"}},
         {{"name", "com.mojang:brigadier:1.3.11"}, {"url", "https://maven.fabricmc.net/"}},
         {{"name", "net.fabricmc:fabric-loader:0.18.2"}, {"url", "https://maven.fabricmc.net/"}}});
    hosts.putJson(fabricProfileUrl("1.21.11", "0.18.2"),
                  fabricProfile("1.21.11", "0.18.2", fabricLibs).dump());
    hosts.putJson(fabricListUrl("25w45a"), "[]");
    hosts.putJson(fabricListUrl("b1.7.3"), fabricLoaderList({"0.1"}));
    Json noMain = fabricProfile("b1.7.3", "0.1", Json::array());
    noMain.erase("mainClass");
    hosts.putJson(fabricProfileUrl("b1.7.3", "0.1"), noMain.dump());
    // The server must be started before routing() is used, because the fake upstream only exists
    // after start().
    hosts.start();
    metadata = std::make_unique<net::Client>(net::ClientOptions{.routing = hosts.routing()});
  }

  // The note callback appends every progress line to `notes`, so tests can assert on the exact
  // messages.
  base::Result<install::GameVersion> read(const std::string& version, const std::string& loader) {
    return install::readGameVersion(*metadata, {}, version, loader,
                                    [this](const std::string& line) { notes.push_back(line); });
  }
};

// The manifest type (release, snapshot or old_beta) has no effect on vanilla reads. Every field
// comes from the version document, and a vanilla read emits no notes.
TEST_F(ReadVersionTest, VanillaResolvesAnyListedVersionWhateverItsType) {
  for (std::string id : {"1.21.11", "25w45a", "b1.7.3"}) {
    auto v = read(id, "vanilla");
    ASSERT_TRUE(v) << v.error().text();
    EXPECT_EQ(v->id, id);
    EXPECT_EQ(v->mainClass, "net.minecraft.client.main.Main");
    EXPECT_EQ(v->assets, "29");
    EXPECT_EQ(v->assetIndex.url, index.url);
    EXPECT_EQ(v->assetIndex.sha1, index.sha1);
    EXPECT_EQ(v->downloads.at("client").url, client.url);
    EXPECT_EQ(v->downloads.at("client").size, 10);
    EXPECT_EQ(v->javaVersion.majorVersion, 21);
    EXPECT_EQ(v->libraries.size(), 3u);
    EXPECT_EQ(v->arguments.game.size(), 25u);
    EXPECT_EQ(v->arguments.jvm.size(), 10u);
  }
  EXPECT_TRUE(notes.empty());
}

// Libraries are merged in a fixed way. Vanilla entries keep their order. The profile's asm 9.6,
// having the same coordinate, replaces the vanilla entry in place and brings its Maven url.
// Brigadier 1.3.11 differs by version, so it is appended beside 1.3.10 along with the other
// profile-only entries. Vanilla fields such as the asset index and client download survive, and
// inheritsFrom ends empty.
TEST_F(ReadVersionTest, FabricMergesTheLoaderProfileOverVanilla) {
  auto v = read("1.21.11", "fabric");
  ASSERT_TRUE(v) << v.error().text();
  EXPECT_EQ(notes, std::vector<std::string>{"Selected Fabric loader 0.18.2"});
  EXPECT_EQ(v->id, "1.21.11");
  EXPECT_EQ(v->mainClass, "net.fabricmc.loader.impl.launch.knot.KnotClient");
  EXPECT_EQ(v->assetIndex.url, index.url);
  EXPECT_EQ(v->downloads.at("client").url, client.url);
  EXPECT_EQ(v->inheritsFrom, "");
  std::vector<std::pair<std::string, std::string>> libs;
  for (const auto& l : v->libraries) libs.emplace_back(l.name, l.url);
  EXPECT_EQ(libs, (std::vector<std::pair<std::string, std::string>>{
                      {"org.ow2.asm:asm:9.6", "https://maven.fabricmc.net/"},
                      {"com.mojang:brigadier:1.3.10", ""},
                      {"org.lwjgl:lwjgl:3.3.3", ""},
                      {"org.ow2.asm:asm-tree:9.9", "https://maven.fabricmc.net/"},
                      {"com.mojang:brigadier:1.3.11", "https://maven.fabricmc.net/"},
                      {"net.fabricmc:fabric-loader:0.18.2", "https://maven.fabricmc.net/"}}));
  // The profile adds one JVM argument after the 10 vanilla ones, while the 25 game arguments are
  // unchanged.
  ASSERT_EQ(v->arguments.jvm.size(), 11u);
  EXPECT_EQ(v->arguments.jvm.back(), "-DFabricMcEmu= net.minecraft.client.main.Main ");
  EXPECT_EQ(v->arguments.game.size(), 25u);
  // Exactly four metadata fetches in this order: manifest, version document, loader list, profile.
  EXPECT_EQ(hosts.requestedUrls(),
            (std::vector<std::string>{kManifestUrl, versionUrl("1.21.11"), fabricListUrl("1.21.11"),
                                      fabricProfileUrl("1.21.11", "0.18.2")}));
}

// The request count shows which step failed. Version lookup is exact and case-sensitive, so a
// wrong id stops after the manifest alone. An untrusted document host is refused before it is
// fetched. An id mismatch is found only after the document arrives (2). The loader name is checked
// after the version is read, and case matters there too. An empty loader list stops after 3
// requests, and a profile without mainClass after 4.
TEST_F(ReadVersionTest, FailuresCarryTheirMessages) {
  struct Case {
    std::string version, loader, error;
    std::size_t requests;
  } cases[] = {
      {"1.21.12", "vanilla", "Minecraft 1.21.12 not found in official release manifest", 1},
      {"1.21.11-PRE1", "vanilla", "Minecraft 1.21.11-PRE1 not found in official release manifest",
       1},
      {"B1.7.3", "vanilla", "Minecraft B1.7.3 not found in official release manifest", 1},
      {"2.0", "vanilla", "unexpected Minecraft metadata domain", 1},
      {"1.0", "vanilla", "version metadata ID mismatch", 2},
      {"1.21.11", "Fabric",
       "native engine currently supports Fabric and vanilla; Fabric is not installed by Tarvelo "
       "1.8",
       2},
      {"1.21.11", "forge",
       "native engine currently supports Fabric and vanilla; forge is not installed by Tarvelo 1.8",
       2},
      {"25w45a", "fabric", "Fabric loader not available for Minecraft 25w45a", 3},
      {"b1.7.3", "fabric", "Fabric profile missing mainClass", 4},
  };
  for (const auto& c : cases) {
    // The fake's request log accumulates across cases, so each case is measured as a difference.
    std::size_t before = hosts.requestCount();
    auto v = read(c.version, c.loader);
    ASSERT_FALSE(v) << c.version;
    EXPECT_EQ(v.error().text(), c.error);
    EXPECT_EQ(hosts.requestCount() - before, c.requests) << c.error;
  }
}

// A 503 from the loader metadata host reaches the caller with the status and the exact URL, after
// the manifest and version document have already been read.
TEST_F(ReadVersionTest, MetadataErrorsPassThroughUnchanged) {
  hosts.fault = [](const FakeRequest& r) -> std::optional<FakeReply> {
    if (r.host == "meta.fabricmc.net") return FakeReply::empty(503);
    return std::nullopt;
  };
  auto v = read("1.21.11", "fabric");
  ASSERT_FALSE(v);
  EXPECT_EQ(v.error().text(),
            "download metadata returned HTTP 503 from " + fabricListUrl("1.21.11"));
}

}  // namespace
