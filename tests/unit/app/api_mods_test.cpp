// The catalogue endpoints through the API dispatcher, against fake upstreams.
#include <gtest/gtest.h>

#include <thread>

#include "app/application.hpp"
#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "base/zip.hpp"
#include "support/api_request.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "support/upstream_replies.hpp"
#include "support/zip_builder.hpp"

namespace {

using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;

// The hosts the fake upstream answers for: the version manifest, the Modrinth API and its CDN.
const std::vector<std::string> kHosts = {"piston-meta.mojang.com", "api.modrinth.com",
                                         "cdn.modrinth.com"};

// Like the sign-in test's launcher but with default sign-in options. Its call() builds the request
// with apiRequest and sends it through route().
struct Launcher {
  explicit Launcher(net::Routing routing) {
    auto opened = store::Store::open(dir.path());
    if (!opened) throw std::runtime_error(opened.error().text());
    store = std::move(*opened);
    host = std::make_unique<servers::ServerHost>(*store);
    requests = std::make_unique<servers::RequestsHost>(*store, *host);
    app = std::make_unique<app::Application>(*store, *host, *requests, "token", false,
                                             std::move(routing));
  }

  http::Response call(std::string method, std::string target, std::string body = "") {
    http::Request req = support::apiRequest(std::move(method), target, std::move(body));
    return app->route(req);
  }

  support::TempDir dir;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<servers::ServerHost> host;
  std::unique_ptr<servers::RequestsHost> requests;
  std::unique_ptr<app::Application> app;
};

TEST(VersionsEndpoint, AnswersWithTheManifestsReleases) {
  FakeUpstream fake(kHosts, [](const FakeRequest&) {
    // The manifest mixes snapshots and releases; only the releases come back, in manifest order.
    return FakeReply::json(testing_support::versionManifest({{"26.1-snapshot-2", "snapshot"},
                                                             {"1.21.11", "release"},
                                                             {"1.21.11-rc1", "snapshot"},
                                                             {"1.21.10", "release"}}));
  });
  Launcher l(fake.routing());
  auto res = l.call("GET", "/api/versions");
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
  EXPECT_EQ(res.body, "{\"versions\":[\"1.21.11\",\"1.21.10\"]}\n");
}

TEST(VersionsEndpoint, FallsBackWhenTheManifestCannotBeFetched) {
  const std::string fallback = R"(["26.3","1.21.11","1.21.10","1.21.8","1.21.1","1.20.1"])";
  {
    // An HTTP 503 still answers 200, with the built-in fallback list and a warning that names the
    // status.
    FakeUpstream fake(kHosts, [](const FakeRequest&) { return FakeReply::text("down", 503); });
    Launcher l(fake.routing());
    auto res = l.call("GET", "/api/versions");
    EXPECT_EQ(res.status, 200);
    EXPECT_EQ(res.body, "{\"versions\":" + fallback + ",\"warning\":\"Download HTTP 503\"}\n");
  }
  // Nobody listens on the address the manifest host is sent to.
  net::Routing nowhere;
  {
    // This fake lives only inside the block; its routing is copied out first and then points at an
    // address nobody serves.
    FakeUpstream gone(kHosts, [](const FakeRequest&) { return FakeReply::text("x"); });
    nowhere = gone.routing();
  }
  Launcher l(nowhere);
  auto res = l.call("GET", "/api/versions");
  EXPECT_EQ(res.status, 200);
  auto json = base::json::parse(res.body);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["versions"].dump(), fallback);
  // Only the start of the warning is checked: the request and URL. The text after it is the
  // connection error.
  std::string warning = (*json)["warning"];
  EXPECT_TRUE(warning.starts_with(
      "GET \"https://piston-meta.mojang.com/mc/game/version_manifest_v2.json\": "))
      << warning;
}

TEST(SearchEndpoint, RelaysModrinthsBodyAsJson) {
  // One search hit, relayed unchanged.
  const std::string body = testing_support::modrinthSearch(
      {testing_support::modrinthHit("P7dR8mSH", "fabric-api", "Fabric API", "mod", 120000000)});
  FakeUpstream fake(kHosts, [&](const FakeRequest&) { return FakeReply::json(body); });
  Launcher l(fake.routing());
  // The query text goes upstream as written, with limit=24, and the type becomes a percent-encoded
  // facets parameter.
  auto res = l.call("GET", "/api/search?type=modpack&q=fabric+api%26co");
  EXPECT_EQ(res.status, 200);
  // The relayed body carries plain "application/json", without the charset the error replies use.
  EXPECT_EQ(res.headers.get("Content-Type"), "application/json");
  EXPECT_EQ(res.body, body);
  EXPECT_EQ(
      fake.requests().at(0).target,
      "/v2/search?limit=24&query=fabric+api%26co&facets=%5B%5B%22project_type%3Amodpack%22%5D%5D");
}

// Every failure answers 400 with a JSON error, including an upstream 404 that is reported as
// "Download HTTP 404".
TEST(SearchEndpoint, FailuresAreErrorReplies) {
  FakeUpstream fake(kHosts, [](const FakeRequest&) { return FakeReply::text("no", 404); });
  Launcher l(fake.routing());
  // An unknown type, a missing type and 101 characters of text are refused before any request. 100
  // characters is allowed through, so only the last case reaches the fake.
  struct Case {
    std::string target, error;
  } cases[] = {
      {"/api/search?type=resourcepack&q=x", "Search type must be mod, shader, modpack"},
      {"/api/search?q=x", "Search type must be mod, shader, modpack"},
      {"/api/search?type=mod&q=" + std::string(101, 'q'), "Search text too long"},
      {"/api/search?type=mod&q=" + std::string(100, 'q'), "Download HTTP 404"},
  };
  for (const auto& c : cases) {
    auto res = l.call("GET", c.target);
    EXPECT_EQ(res.status, 400) << c.target;
    EXPECT_EQ(res.headers.get("Content-Type"), "application/json; charset=utf-8");
    EXPECT_EQ(res.body, "{\"error\":\"" + c.error + "\"}\n") << c.target;
  }
  // The count of 1 shows that the first three cases never reached the fake.
  EXPECT_EQ(fake.requestCount(), 1u);
}

TEST(InstallEndpoint, InstallsIntoTheProfileAndReplies) {
  const std::string jar = "fabric api jar";
  // The CDN host returns the jar bytes; any other request gets a version list whose one file has
  // the jar's sha512.
  FakeUpstream fake(kHosts, [&](const FakeRequest& r) {
    if (r.host == "cdn.modrinth.com") return FakeReply::bytes(jar);
    return FakeReply::json(
        nlohmann::ordered_json::array(
            {testing_support::modrinthVersion(
                "P7dR8mSH", "0.140.0",
                {{"https://cdn.modrinth.com/data/P7dR8mSH/fabric-api.jar",
                  "fabric-api-0.140.0+1.21.11.jar", true, base::sha512Hex(jar)}})})
            .dump());
  });
  Launcher l(fake.routing());
  std::string id = l.store->snapshot().profiles.at(0).id;
  ASSERT_TRUE(l.store->change([&](store::Model& m) -> base::Status {
    m.profiles.at(0).loader = "fabric";
    return {};
  }));
  // The body spells the key "ID" and carries an unknown "extra" field, and the install still
  // succeeds, so neither is refused.
  auto res = l.call("POST", "/api/modrinth/install",
                    R"({"ID":")" + id + R"(","project":"fabric-api","type":"mod","extra":1})");
  EXPECT_EQ(res.status, 200);
  // The reply names every file placed; with no dependencies, that is the one.
  EXPECT_EQ(res.body,
            "{\"installed\":[\"fabric-api-0.140.0+1.21.11.jar\"],"
            "\"message\":\"Installed fabric-api-0.140.0+1.21.11.jar\",\"ok\":true}\n");
  // The jar is placed under the profile's mods folder with the file name from the version entry.
  EXPECT_EQ(
      support::readText(l.dir.path() / "profiles" / id / "mods" / "fabric-api-0.140.0+1.21.11.jar"),
      jar);

  // An unknown profile ID is refused with "Unknown profile"; an empty body is refused as well.
  auto unknown =
      l.call("POST", "/api/modrinth/install", R"({"id":"nope","project":"x","type":"mod"})");
  EXPECT_EQ(unknown.status, 400);
  EXPECT_EQ(unknown.body, "{\"error\":\"Unknown profile\"}\n");
  auto empty = l.call("POST", "/api/modrinth/install", "");
  EXPECT_EQ(empty.status, 400);
}

TEST(InstallEndpoint, ModpacksAreDownloadedCheckedAndImported) {
  namespace ts = testing_support;
  const std::string sodium = "sodium jar from the pack";
  // Only the sha512 of the single entry matches the file; the sha1 value does not, and the import
  // below still succeeds.
  nlohmann::ordered_json index = {
      {"formatVersion", 1},
      {"game", "minecraft"},
      {"versionId", "6.4.0"},
      {"name", "Fabulously Optimized"},
      {"files",
       {{{"path", "mods/sodium.jar"},
         {"hashes", {{"sha1", "x"}, {"sha512", base::sha512Hex(sodium)}}},
         {"env", {{"client", "required"}, {"server", "optional"}}},
         {"downloads", {"https://cdn.modrinth.com/data/AANobbMI/sodium.jar"}},
         {"fileSize", sodium.size()}}}},
      {"dependencies", {{"minecraft", "1.21.11"}, {"fabric-loader", "0.16.14"}}}};
  ts::ZipBuilder zip;
  zip.add("modrinth.index.json", index.dump());
  zip.add("overrides/config/sodium-options.json", "{\"quality\":{}}");
  const std::string pack = zip.finish();
  // The pack and the jar come from the CDN by path; everything else gets a version list pointing
  // at the pack.
  FakeUpstream fake(kHosts, [&](const FakeRequest& r) {
    if (r.path == "/data/1KVo5zza/fo.mrpack") return FakeReply::bytes(pack);
    if (r.path == "/data/AANobbMI/sodium.jar") return FakeReply::bytes(sodium);
    return FakeReply::json(
        nlohmann::ordered_json::array(
            {ts::modrinthVersion(
                "1KVo5zza", "6.4.0",
                {{"https://cdn.modrinth.com/data/1KVo5zza/fo.mrpack",
                  "Fabulously Optimized 6.4.0.mrpack", true, base::sha512Hex(pack)}})})
            .dump());
  });
  Launcher l(fake.routing());
  std::string id = l.store->snapshot().profiles.at(0).id;
  // The profile gets the loader and Minecraft version the pack's dependencies ask for.
  ASSERT_TRUE(l.store->change([&](store::Model& m) -> base::Status {
    m.profiles.at(0).loader = "fabric";
    m.profiles.at(0).minecraft = "1.21.11";
    return {};
  }));
  auto res = l.call("POST", "/api/modrinth/install",
                    R"({"id":")" + id + R"(","project":"fabulously-optimized","type":"modpack"})");
  EXPECT_EQ(res.status, 200) << res.body;
  EXPECT_EQ(
      res.body,
      "{\"message\":\"Imported Fabulously Optimized (1 verified downloads). Required game loader "
      "must be installed in Minecraft Launcher.\",\"ok\":true}\n");
  const auto profile = l.dir.path() / "profiles" / id;
  EXPECT_EQ(support::readText(profile / "mods" / "sodium.jar"), sodium);
  EXPECT_EQ(support::readText(profile / "config" / "sodium-options.json"), "{\"quality\":{}}");
  // The downloaded .mrpack itself is not left in the profile's mods folder.
  EXPECT_FALSE(std::filesystem::exists(profile / "mods" / "Fabulously Optimized 6.4.0.mrpack"));
  EXPECT_EQ(l.store->getProfile(id)->pack, "Fabulously Optimized");
  // The first upstream request asks for the project's versions filtered by the profile's Minecraft
  // version and loader, each as a percent-encoded JSON array.
  EXPECT_EQ(fake.requests().at(0).target,
            "/v2/project/fabulously-optimized/version?game_versions=%5B%221.21.11%22%5D"
            "&loaders=%5B%22fabric%22%5D");
}

TEST(InstallEndpoint, APacksDownloadsShowOnTheBoardWhileTheRequestRuns) {
  namespace ts = testing_support;
  using namespace std::chrono_literals;
  // Three files; the last one is slow to come, so the board shows two of three.
  const std::vector<std::string> jars = {"first jar", "second jar!", "third and slow jar"};
  // The files become mods/m0.jar to m2.jar, downloaded from /data/m/0 to /data/m/2, each with its
  // own sha512 and size.
  nlohmann::ordered_json files = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < jars.size(); ++i)
    files.push_back({{"path", "mods/m" + std::to_string(i) + ".jar"},
                     {"hashes", {{"sha512", base::sha512Hex(jars[i])}}},
                     {"downloads", {"https://cdn.modrinth.com/data/m/" + std::to_string(i)}},
                     {"fileSize", jars[i].size()}});
  nlohmann::ordered_json index = {{"formatVersion", 1},
                                  {"game", "minecraft"},
                                  {"name", "Slow Pack"},
                                  {"files", files},
                                  {"dependencies", {{"minecraft", "1.21.11"}}}};
  ts::ZipBuilder zip;
  zip.add("modrinth.index.json", index.dump());
  const std::string pack = zip.finish();
  FakeUpstream fake(kHosts, [&](const FakeRequest& r) {
    if (r.path == "/data/p/slow.mrpack") return FakeReply::bytes(pack);
    if (r.path.starts_with("/data/m/")) {
      // substr(8) drops the 8 characters of "/data/m/", leaving the index: "/data/m/2" gives 2.
      FakeReply reply = FakeReply::bytes(jars.at(std::stoul(r.path.substr(8))));
      if (r.path == "/data/m/2") reply.delay = 1500ms;
      return reply;
    }
    return FakeReply::json(
        nlohmann::ordered_json::array(
            {ts::modrinthVersion("p", "1.0",
                                 {{"https://cdn.modrinth.com/data/p/slow.mrpack", "slow.mrpack",
                                   true, base::sha512Hex(pack)}})})
            .dump());
  });
  Launcher l(fake.routing());
  std::string id = l.store->snapshot().profiles.at(0).id;
  const std::string progress = "/api/download/progress?id=" + id;

  http::Response installed;
  // call() blocks until the install ends, so it runs on its own thread while this thread reads the
  // progress board.
  std::thread request([&] {
    installed = l.call("POST", "/api/modrinth/install",
                       R"({"id":")" + id + R"(","project":"slow","type":"modpack"})");
  });
  nlohmann::json seen;
  // Reads progress every 20 ms for up to 10 seconds until two files are done; `seen` keeps the
  // last reading even on timeout.
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    seen = nlohmann::json::parse(l.call("GET", progress).body);
    if (seen["filesDone"] == 2) break;
  }
  // `installed` is written by the thread, so it is read only after join.
  request.join();
  EXPECT_EQ(installed.status, 200) << installed.body;
  // The sizes are 9, 11 and 18 bytes: 38 in all, and 9 + 11 = 20 done while the third is delayed.
  std::size_t bytes = jars[0].size() + jars[1].size() + jars[2].size();
  EXPECT_EQ(seen, nlohmann::json({{"files", 3},
                                  {"filesDone", 2},
                                  {"bytes", bytes},
                                  {"bytesDone", jars[0].size() + jars[1].size()}}));
  // Once the request has answered, nothing runs for the profile.
  EXPECT_EQ(nlohmann::json::parse(l.call("GET", progress).body)["files"], 0);
}

}  // namespace

namespace {

// A vanilla profile of the default workspace, with a mod file in "mods".
std::string vanillaProfileWithAFile(Launcher& l) {
  // The name holds a non-ASCII letter and quotes, which the export's Content-Disposition has to
  // encode.
  std::string id = l.store->snapshot().profiles.at(0).id;
  EXPECT_TRUE(l.store->change([&](store::Model& m) -> base::Status {
    m.profiles[0].loader = "vanilla";
    m.profiles[0].name = "Tüv \"pack\"";
    return {};
  }));
  auto mods = l.store->profileDir(id) / "mods";
  std::filesystem::create_directories(mods);
  // The mod file is written directly into the profile's mods folder.
  EXPECT_TRUE(base::writeFileAtomic(mods / "local.jar", "jar", 0644));
  return id;
}

TEST(ModsEndpoints, ToggleListAndExport) {
  // The fake answers "/v2/version_files" with an empty object; every other path gets 404.
  FakeUpstream fake(kHosts, [](const FakeRequest& r) {
    if (r.path == "/v2/version_files") return FakeReply::json("{}");
    return FakeReply::empty(404);
  });
  Launcher l(fake.routing());
  std::string id = vanillaProfileWithAFile(l);

  // Toggling off renames local.jar to local.jar.disabled; the listing then shows that name as
  // disabled.
  auto off = l.call("POST", "/api/file/toggle",
                    R"({"id":")" + id + R"(","folder":"mods","name":"local.jar"})");
  EXPECT_EQ(off.status, 200) << off.body;
  EXPECT_EQ(off.body, "{\"enabled\":false,\"name\":\"local.jar.disabled\",\"ok\":true}\n");
  auto listed = l.call("GET", "/api/mods?id=" + id);
  ASSERT_EQ(listed.status, 200) << listed.body;
  auto json = base::json::parse(listed.body);
  ASSERT_TRUE(json);
  EXPECT_EQ((*json)["files"][0]["name"], "local.jar.disabled");
  EXPECT_EQ((*json)["files"][0]["enabled"], false);

  // The export gives a fallback filename "modpack.mrpack" plus a filename* form of the profile
  // name as percent-encoded UTF-8 (ü becomes %C3%BC, space %20, quote %22).
  auto pack = l.call("GET", "/api/modpack/export?id=" + id);
  ASSERT_EQ(pack.status, 200) << pack.body;
  EXPECT_EQ(pack.headers.get("Content-Type"), "application/x-modrinth-modpack+zip");
  EXPECT_EQ(
      pack.headers.get("Content-Disposition"),
      "attachment; filename=\"modpack.mrpack\"; filename*=UTF-8''T%C3%BCv%20%22pack%22.mrpack");
  // The disabled file is packed under overrides with its .disabled name.
  auto zip = base::ZipReader::openBytes(pack.body);
  ASSERT_TRUE(zip) << zip.error().text();
  EXPECT_TRUE(zip->find("modrinth.index.json"));
  EXPECT_TRUE(zip->find("overrides/mods/local.jar.disabled"));
  // The scratch archive is gone.
  for (const auto& e : std::filesystem::directory_iterator(l.dir.path()))
    EXPECT_FALSE(e.path().filename().string().starts_with("modpack-export-")) << e.path();
}

}  // namespace
