/*
 * Tests mods::installProject against a scripted Modrinth: the Modrinth functor answers
 * version-list requests from versionLists and CDN downloads from files. InstallTest wires that
 * functor into a FakeUpstream and net::Client the first time install runs. Each test fills the
 * maps, calls install with a profile id, project and type, then checks the returned message, the
 * files written under the profile, the API request targets and what the pack-import callback
 * received. Where a clean request log is needed per case, the test resets fake so the next install
 * builds a new one.
 */
#include "mods/project_install.hpp"

#include <gtest/gtest.h>

#include <map>

#include "base/hash.hpp"
#include "base/text.hpp"
#include "mods/remote.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "support/upstream_replies.hpp"

namespace {

using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;
using testing_support::ModrinthFile;
using testing_support::modrinthVersion;
namespace fs = std::filesystem;

const std::string kCdn = "https://cdn.modrinth.com/data/";

// A Modrinth fake: each project answers with its version list; files come
// from the CDN by path.
struct Modrinth {
  std::map<std::string, std::string> versionLists;  // project -> JSON body
  std::map<std::string, std::string> files;         // CDN path -> bytes

  FakeReply operator()(const FakeRequest& r) const {
    if (r.host == "api.modrinth.com" && r.path.starts_with("/v2/project/") &&
        r.path.ends_with("/version")) {
      // Strips the 12-character "/v2/project/" prefix and 8-character "/version" suffix:
      // "/v2/project/sodium/version" has size 26, so substr(12, 6) gives "sodium".
      std::string project = r.path.substr(12, r.path.size() - 12 - 8);
      auto it = versionLists.find(project);
      // Projects with no scripted list get a 404, which the installer reports as "Download HTTP
      // 404" (the padded case below).
      if (it == versionLists.end()) return FakeReply::json(R"({"error":"not_found"})", 404);
      return FakeReply::json(it->second);
    }
    if (r.host == "cdn.modrinth.com")
      if (auto it = files.find(r.path); it != files.end()) return FakeReply::bytes(it->second);
    return FakeReply::empty(404);
  }
};

std::string versions(std::initializer_list<nlohmann::ordered_json> list) {
  return nlohmann::ordered_json(list).dump();
}

struct InstallTest : ::testing::Test {
  support::TempDir dir;
  std::unique_ptr<store::Store> store;
  Modrinth modrinth;
  // Held by pointer so a test can reset it and get a fresh upstream with an empty request log on
  // the next install.
  std::unique_ptr<FakeUpstream> fake;
  std::unique_ptr<net::Client> client;
  struct Handed {
    std::string fileName, bytes, profileId;
  };
  std::vector<Handed> handed;

  void SetUp() override {
    auto opened = store::Store::open(dir.path());
    ASSERT_TRUE(opened) << opened.error().text();
    store = std::move(*opened);
    ASSERT_TRUE(store->change([](store::Model& m) -> base::Status {
      // The three loaders cover a mod-capable profile, a vanilla profile that refuses mods, and
      // another mod loader.
      m.profiles = {profile("fab", "fabric"), profile("van", "vanilla"), profile("qui", "quilt")};
      return {};
    }));
  }

  static store::Profile profile(std::string id, std::string loader) {
    store::Profile p;
    p.id = std::move(id);
    p.name = "Profile " + p.id;
    p.minecraft = "1.21.11";
    p.loader = std::move(loader);
    return p;
  }

  void serve() {
    fake = std::make_unique<FakeUpstream>(
        std::vector<std::string>{"api.modrinth.com", "cdn.modrinth.com"},
        [this](const FakeRequest& r) { return modrinth(r); });
    client = std::make_unique<net::Client>(mods::contentClientOptions(fake->routing()));
  }

  base::Result<std::string> install(std::string id, std::string project, std::string type) {
    if (!fake) serve();
    // Records what the installer hands over and returns a fixed text, so a test can tell the
    // importer's message from the installer's own "Installed ..." message.
    mods::PackImport importPack = [this](std::string_view name, std::string_view bytes,
                                         const store::Profile& p) -> base::Result<std::string> {
      handed.push_back({std::string(name), std::string(bytes), p.id});
      return std::string("Imported by the pack importer");
    };
    auto outcome = mods::installProject(
        *store, *client, {std::move(id), std::move(project), std::move(type)}, importPack);
    if (!outcome) return std::unexpected(outcome.error());
    return outcome->message;
  }

  // Builds the path by hand rather than asking the store, so tests also check where files land on
  // disk.
  fs::path profileDir(const std::string& id) const { return dir.path() / "profiles" / id; }

  std::vector<std::string> apiTargets() const {
    std::vector<std::string> out;
    for (const auto& r : fake->requests())
      if (r.host == "api.modrinth.com") out.push_back(r.target);
    return out;
  }
};

TEST_F(InstallTest, InstallsTheNewestVersionsPrimaryFileIntoMods) {
  const std::string jar = "PK\x03\x04 sodium bytes";
  modrinth.files["/data/AANobbMI/versions/new/sodium-fabric-0.6.5+mc1.21.11.jar"] = jar;
  modrinth.files["/data/AANobbMI/versions/new/sodium-sources.jar"] = "sources";
  // The primary jar is listed after a non-primary sources jar, and its hash has 'a' turned into
  // 'A', so the install passes only if the primary file is chosen and the hex comparison ignores
  // case; the older 0.6.4 entry is never fetched.
  modrinth.versionLists["sodium"] = versions({
      modrinthVersion("AANobbMI", "0.6.5",
                      {{kCdn + "AANobbMI/versions/new/sodium-sources.jar", "sodium-sources.jar",
                        false, base::sha512Hex("sources")},
                       {kCdn + "AANobbMI/versions/new/sodium-fabric-0.6.5+mc1.21.11.jar",
                        "sodium-fabric-0.6.5+mc1.21.11.jar", true,
                        base::text::replaceAll(base::sha512Hex(jar), "a", "A")}}),
      modrinthVersion("AANobbMI", "0.6.4", {{kCdn + "old.jar", "old.jar", true, ""}}),
  });
  auto message = install("fab", "sodium", "mod");
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(*message, "Installed sodium-fabric-0.6.5+mc1.21.11.jar");
  EXPECT_EQ(support::readText(profileDir("fab") / "mods" / "sodium-fabric-0.6.5+mc1.21.11.jar"),
            jar);
  // The filters are JSON arrays, URL-encoded: game_versions=["1.21.11"] and loaders=["fabric"].
  EXPECT_EQ(apiTargets(),
            std::vector<std::string>{"/v2/project/sodium/version?game_versions=%5B%221.21.11%22%5D"
                                     "&loaders=%5B%22fabric%22%5D"});
  EXPECT_EQ(fake->requests().back().header("User-Agent"), "TarveloOstrel/1.0 (launcher)");
  // Installing again replaces the file; a newer file name lands beside it.
  modrinth.files["/data/AANobbMI/versions/new/sodium-fabric-0.6.5+mc1.21.11.jar"] = "changed";
  // An empty hash skips verification, so the changed bytes are accepted and overwrite the same
  // file name.
  modrinth.versionLists["sodium"] =
      versions({modrinthVersion("AANobbMI", "0.6.5",
                                {{kCdn + "AANobbMI/versions/new/sodium-fabric-0.6.5+mc1.21.11.jar",
                                  "sodium-fabric-0.6.5+mc1.21.11.jar", true, ""}})});
  ASSERT_TRUE(install("fab", "sodium", "mod"));
  EXPECT_EQ(support::readText(profileDir("fab") / "mods" / "sodium-fabric-0.6.5+mc1.21.11.jar"),
            "changed");
  modrinth.files["/data/AANobbMI/next.jar"] = "next";
  modrinth.versionLists["sodium"] = versions({modrinthVersion(
      "AANobbMI", "0.6.6", {{kCdn + "AANobbMI/next.jar", "sodium-0.6.6.jar", true, ""}})});
  ASSERT_TRUE(install("fab", "sodium", "mod"));
  // A new file name is written beside the old one, which stays in mods.
  EXPECT_TRUE(fs::exists(profileDir("fab") / "mods" / "sodium-fabric-0.6.5+mc1.21.11.jar"));
  EXPECT_EQ(support::readText(profileDir("fab") / "mods" / "sodium-0.6.6.jar"), "next");
}

TEST_F(InstallTest, ChoosesTheFileAsModrinthMarksIt) {
  modrinth.files["/data/a.jar"] = "first";
  modrinth.files["/data/b.jar"] = "second";
  struct Case {
    std::vector<ModrinthFile> files;
    std::string stored;  // file name expected in mods
  } cases[] = {
      {{{kCdn + "a.jar", "a.jar"}, {kCdn + "b.jar", "b.jar"}}, "a.jar"},        // no primary: first
      {{{kCdn + "a.jar", "a.jar"}, {kCdn + "b.jar", "b.jar", true}}, "b.jar"},  // second is primary
      {{{"", "none.jar"}, {kCdn + "b.jar", "b.jar"}}, "b.jar"},  // first has no address
      {{{kCdn + "a.jar", "a.jar", true}, {kCdn + "b.jar", "b.jar", true}},
       "a.jar"},  // first primary wins
  };
  int n = 0;
  for (const auto& c : cases) {
    std::string project = "p" + std::to_string(n++);
    modrinth.versionLists[project] = versions({modrinthVersion(project, "1", c.files)});
    // A new upstream per case, since install builds one when fake is empty.
    fake.reset();
    auto message = install("fab", project, "mod");
    ASSERT_TRUE(message) << project << ": " << message.error().text();
    EXPECT_EQ(*message, "Installed " + c.stored) << project;
    // Cleared so each case starts from an empty mods folder.
    fs::remove_all(profileDir("fab") / "mods");
  }
}

TEST_F(InstallTest, ShadersIgnoreTheLoaderAndGoToShaderpacks) {
  modrinth.files["/data/shader.zip"] = "shader zip";
  modrinth.versionLists["complementary"] = versions({modrinthVersion(
      "HVnmMxH1", "r5", {{kCdn + "shader.zip", "ComplementaryReimagined_r5.ZIP", true, ""}})});
  for (const char* profile : {"fab", "van"}) {
    auto message = install(profile, "complementary", "shader");
    ASSERT_TRUE(message) << message.error().text();
    EXPECT_EQ(*message, "Installed ComplementaryReimagined_r5.ZIP");
    EXPECT_EQ(
        support::readText(profileDir(profile) / "shaderpacks" / "ComplementaryReimagined_r5.ZIP"),
        "shader zip");
  }
  // Shader lookups send only game_versions, with no loaders filter, for both the Fabric and the
  // vanilla profile.
  for (const auto& target : apiTargets())
    EXPECT_EQ(target, "/v2/project/complementary/version?game_versions=%5B%221.21.11%22%5D");
}

TEST_F(InstallTest, ModpacksGoToThePackImporterWithTheLoaderFilter) {
  const std::string pack = "PK mrpack bytes";
  modrinth.files["/data/pack.mrpack"] = pack;
  // The upper-case ".ZIP" above is accepted for shaders; here a modpack's hash matches its bytes.
  modrinth.versionLists["fabulously-optimized"] = versions({modrinthVersion(
      "1KVo5zza", "6.4.0",
      {{kCdn + "pack.mrpack", "Fabulously Optimized 6.4.0.mrpack", true, base::sha512Hex(pack)}})});
  auto message = install("van", "fabulously-optimized", "modpack");
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(*message, "Imported by the pack importer");
  ASSERT_EQ(handed.size(), 1u);
  EXPECT_EQ(handed[0].fileName, "Fabulously Optimized 6.4.0.mrpack");
  EXPECT_EQ(handed[0].bytes, pack);
  EXPECT_EQ(handed[0].profileId, "van");
  // Modpacks keep the profile's loader in the filter, even "vanilla".
  EXPECT_EQ(apiTargets().at(0),
            "/v2/project/fabulously-optimized/version?game_versions=%5B%221.21.11%22%5D"
            "&loaders=%5B%22vanilla%22%5D");
  // The pack bytes go only to the importer, never into mods.
  EXPECT_FALSE(fs::exists(profileDir("van") / "mods"));
}

TEST_F(InstallTest, RefusalsBeforeAnythingIsFetched) {
  struct Case {
    std::string id, project, type, error;
  } cases[] = {
      {"nope", "sodium", "mod", "Unknown profile"},
      {"fab", std::string(101, 'a'), "mod", "Invalid project"},
      {"fab", "so dium", "mod", "Invalid project"},
      {"fab", "a/b", "mod", "Invalid project"},
      {"fab", "a\\b", "mod", "Invalid project"},
      {"van", "sodium", "mod", "Mods require a Fabric/Forge/NeoForge/Quilt profile"},
  };
  serve();
  for (const auto& c : cases) {
    auto message = install(c.id, c.project, c.type);
    ASSERT_FALSE(message) << c.project;
    EXPECT_EQ(message.error().text(), c.error) << c.project;
  }
  // No request at all shows each refusal happens before any network use.
  EXPECT_EQ(fake->requestCount(), 0u);
  EXPECT_FALSE(fs::exists(profileDir("fab") / "mods"));
}

TEST_F(InstallTest, FailuresAfterFetchingWriteNothing) {
  modrinth.files["/data/x.jar"] = "jar bytes";
  modrinth.files["/data/x.zip"] = "zip bytes";
  auto one = [](std::vector<ModrinthFile> files) {
    return versions({modrinthVersion("X", "1", files)});
  };
  modrinth.versionLists["empty"] = "[]";
  modrinth.versionLists["object"] = R"({"hits":[]})";
  modrinth.versionLists["nofiles"] = one({});
  modrinth.versionLists["badhash"] =
      one({{kCdn + "x.jar", "x.jar", true, base::sha512Hex("other")}});
  modrinth.versionLists["zipmod"] = one({{kCdn + "x.zip", "x.zip", true, ""}});
  modrinth.versionLists["jarshader"] = one({{kCdn + "x.jar", "x.jar", true, ""}});
  // A URL outside the CDN is refused like a version with no files.
  modrinth.versionLists["offsite"] = one({{"https://evil.example/x.jar", "x.jar", true, ""}});
  modrinth.versionLists["gone"] = one({{kCdn + "missing.jar", "x.jar", true, ""}});
  // The name's last part is "readme", so the extension check fails before any write.
  modrinth.versionLists["dotted"] = one({{kCdn + "x.jar", "x.jar/readme", true, ""}});
  modrinth.versionLists["colon"] = one({{kCdn + "x.jar", "C:x.jar", true, ""}});
  std::string padded(100, 'p');
  struct Case {
    std::string project, type, error;
  } cases[] = {
      {"empty", "mod", "No compatible release found for this Minecraft version and loader"},
      {padded, "mod", "Download HTTP 404"},
      {"nofiles", "mod", "Unsupported download host (only verified mod providers)"},
      {"badhash", "mod", "Downloaded file hash mismatch"},
      {"zipmod", "mod", "Unexpected download type"},
      {"jarshader", "shader", "Unexpected download type"},
      {"offsite", "mod", "Unsupported download host (only verified mod providers)"},
      {"gone", "mod", "Download HTTP 404"},
      {"dotted", "mod", "Unexpected download type"},
      {"colon", "mod", "unsafe path"},
      {"object", "mod", "json: cannot unmarshal object into version list"},
  };
  for (const auto& c : cases) {
    auto message = install("qui", c.project, c.type);
    ASSERT_FALSE(message) << c.project;
    EXPECT_EQ(message.error().text(), c.error) << c.project;
  }
  // No case leaves a mods or shaderpacks folder or reaches the importer, even when the download
  // succeeded first.
  EXPECT_FALSE(fs::exists(profileDir("qui") / "mods"));
  EXPECT_FALSE(fs::exists(profileDir("qui") / "shaderpacks"));
  EXPECT_TRUE(handed.empty());
}

TEST_F(InstallTest, AcceptsUpperCaseExtensionsAndUnverifiedFiles) {
  modrinth.files["/data/lithium.JAR"] = "lithium";
  modrinth.versionLists["lithium"] = versions(
      {modrinthVersion("gvQqBUqZ", "0.15", {{kCdn + "lithium.JAR", "Lithium.JAR", true, ""}})});
  // An unknown type is handled as a mod: it uses the loader filter and installs into mods.
  auto message = install("qui", "lithium", "anything-else");
  ASSERT_TRUE(message) << message.error().text();
  EXPECT_EQ(*message, "Installed Lithium.JAR");
  EXPECT_EQ(support::readText(profileDir("qui") / "mods" / "Lithium.JAR"), "lithium");
  // The quilt profile passes its own loader name in the filter.
  EXPECT_EQ(
      apiTargets().at(0),
      "/v2/project/lithium/version?game_versions=%5B%221.21.11%22%5D&loaders=%5B%22quilt%22%5D");
}

}  // namespace
