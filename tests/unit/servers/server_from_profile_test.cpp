// Hosting a profile as a server, against a fake Modrinth and fake server
// software publishers over real TLS, with real mod files.
#include "servers/server_from_profile.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>
#include <set>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "install/trusted_downloads.hpp"
#include "mods/modrinth_api.hpp"
#include "mods/remote.hpp"
#include "mods/required_mod.hpp"
#include "servers/server_jars.hpp"
#include "support/fake_modrinth.hpp"
#include "support/server_publishers.hpp"
#include "support/temp_dir.hpp"

namespace servers {
namespace {

using testing_support::FakeModrinth;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;

using testing_support::kFabricMeta;
using testing_support::kMojangData;
using testing_support::kMojangMeta;
using testing_support::serverSoftwareJar;

std::set<std::string> fileNames(const fs::path& folder) {
  std::set<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(folder, ec))
    names.insert(e.path().filename().string());
  return names;
}

class ServerFromProfileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Reset the shared Modrinth rate limit so requests made by an earlier test neither delay nor
    // refuse this test's lookups.
    mods::resetModrinthRateLimit();
    auto opened = store::Store::open(tmp / "data");
    ASSERT_TRUE(opened) << opened.error().text();
    store = std::move(*opened);
    host = std::make_unique<ServerHost>(*store);
    // Both publishers are served before any test body runs. A test can still override one address,
    // because serve() replaces the entry in a map.
    servePublishers();
  }

  // The official 1.20.4 server and Fabric's launcher for it.
  void servePublishers() {
    // The manifest points at the package JSON. That JSON gives the vanilla jar's sha1 and size,
    // computed from the same bytes served at its url, so the download's checks match.
    serve(kMojangMeta + "/mc/game/version_manifest_v2.json",
          FakeReply::json(R"({"versions":[{"id":"1.20.4","type":"release","url":")" + kMojangMeta +
                          R"(/v1/packages/aa/1.20.4.json"}]})"));
    serve(kMojangMeta + "/v1/packages/aa/1.20.4.json",
          FakeReply::json(R"({"id":"1.20.4","downloads":{"server":{"sha1":")" +
                          base::sha1Hex(vanilla) + R"(","size":)" + std::to_string(vanilla.size()) +
                          R"(,"url":")" + kMojangData + R"(/v1/objects/bb/server.jar"}}})"));
    serve(kMojangData + "/v1/objects/bb/server.jar", FakeReply::bytes(vanilla));
    // The loader 0.16.9 and installer 1.0.1 listed here are the two version segments in the
    // launcher jar address served below.
    serve(kFabricMeta + "/v2/versions/loader/1.20.4",
          FakeReply::json(R"([{"loader":{"version":"0.16.9","stable":true}}])"));
    serve(kFabricMeta + "/v2/versions/installer",
          FakeReply::json(R"([{"version":"1.0.1","stable":true}])"));
    serve(kFabricMeta + "/v2/versions/loader/1.20.4/0.16.9/1.0.1/server/jar",
          FakeReply::bytes(launcher));
  }

  // A later call for the same address replaces the earlier reply. The lock matters because
  // answer() reads the same map under the same mutex.
  void serve(const std::string& address, FakeReply reply) {
    std::lock_guard lock(mu);
    replies[address] = std::move(reply);
  }

  // Modrinth traffic goes to FakeModrinth. Every other address is looked up in the replies map,
  // and an address nobody served gets an empty 404, which is how a test makes a download fail.
  FakeReply answer(const FakeRequest& r) {
    if (r.host == "api.modrinth.com" || r.host == "cdn.modrinth.com") return modrinth.serve(r);
    std::lock_guard lock(mu);
    auto it = replies.find("https://" + r.host + r.target);
    return it == replies.end() ? FakeReply::empty(404) : it->second;
  }

  // Every profile targets 1.20.4, the only version the fake publishers know.
  void addProfile(const std::string& id, const std::string& name, const std::string& loader) {
    store::Profile p{.id = id, .name = name, .minecraft = "1.20.4", .loader = loader};
    ASSERT_TRUE(store->change([&](store::Model& m) -> base::Status {
      m.profiles.push_back(p);
      return {};
    }));
  }

  // Creates a real server record that holds the port, so port selection must step past it.
  void addServerOnPort(std::int64_t port) {
    store::GameServer s{
        .name = "Existing", .kind = "vanilla", .minecraft = "1.20.4", .ram = 1024, .port = port};
    ASSERT_TRUE(createServer(*store, s));
  }

  // Writes into the profile's mods folder, creating the folder first, atomically and with mode
  // 0644.
  void putMod(const std::string& profile, const std::string& name, const std::string& bytes) {
    fs::path file = store->profileDir(profile) / "mods" / name;
    ASSERT_TRUE(base::createFolders(file.parent_path()));
    ASSERT_TRUE(base::writeFileAtomic(file, bytes, 0644));
  }

  // By default the port check calls every port free. The fetcher downloads the jar through the
  // fake upstream with the metadata and download clients and ignores progress text.
  Result<HostedProfile> hostIt(
      const std::string& profile, PortCheck free = [](std::int64_t) { return true; }) {
    JarFetcher fetch = [this](const fs::path& folder, const store::GameServer& server) {
      install::Clients clients{.metadata = metadata, .download = download};
      return fetchServerJar(clients, net::Context{}, folder, server.kind, server.minecraft,
                            [](const std::string&) {});
    };
    return hostProfile(*store, *host, profile, content, fetch, free);
  }

  support::TempDir tmp;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<ServerHost> host;
  std::string vanilla = serverSoftwareJar("net.minecraft.server.Main");
  std::string launcher = serverSoftwareJar("net.fabricmc.installer.ServerLauncher");
  std::mutex mu;
  std::map<std::string, FakeReply> replies;
  FakeModrinth modrinth;
  // Only these hosts are routed to answer(); each of the three clients below uses this routing,
  // each with its own options.
  FakeUpstream fake{{"api.modrinth.com", "cdn.modrinth.com", "piston-meta.mojang.com",
                     "piston-data.mojang.com", "meta.fabricmc.net"},
                    [this](const FakeRequest& r) { return answer(r); }};
  net::Client content{mods::contentClientOptions(fake.routing())};
  net::Client metadata{net::ClientOptions{.routing = fake.routing()}};
  net::Client download{install::downloadClientOptions(fake.routing())};
};

// Optional and required projects are copied. Unsupported ones, disabled files and the required mod
// file are skipped, and a jar Modrinth doesn't know is listed as unknown.
TEST_F(ServerFromProfileTest, CopiesServerModsAndSortsTheRest) {
  modrinth.addProject("lithium", "Lithium", "optional");
  modrinth.addProject("ferrite", "FerriteCore", "required");
  modrinth.addProject("sodium", "Sodium", "unsupported");
  const auto& lithium = modrinth.addVersion("lithium", "l1", "0.12.0");
  const auto& ferrite = modrinth.addVersion("ferrite", "f1", "6.0.0");
  const auto& sodium = modrinth.addVersion("sodium", "s1", "0.5.8");
  addProfile("p1", "Fabric world", "fabric");
  putMod("p1", "lithium.jar", lithium.bytes);
  putMod("p1", "ferrite.jar", ferrite.bytes);
  putMod("p1", "sodium.jar", sodium.bytes);
  putMod("p1", "homemade.jar", testing_support::fabricModJar("homemade", "1.0"));
  putMod("p1", mods::kRequiredModFile, testing_support::fabricModJar("tarvelosettings", "1.0"));
  putMod("p1", "lithium-old.jar.disabled", lithium.bytes);
  // The first port is another server's, the next one is taken on the machine.
  addServerOnPort(25565);
  // Collects every port the check was asked about, in order.
  std::vector<std::int64_t> probed;

  auto hosted = hostIt("p1", [&](std::int64_t port) {
    probed.push_back(port);
    return port != 25566;
  });

  ASSERT_TRUE(hosted) << hosted.error().text();
  // Each result list comes back sorted by file name.
  EXPECT_EQ(hosted->copied, (std::vector<std::string>{"ferrite.jar", "lithium.jar"}));
  EXPECT_EQ(hosted->skipped, (std::vector<std::string>{"lithium-old.jar.disabled", "sodium.jar",
                                                       mods::kRequiredModFile}));
  EXPECT_EQ(hosted->unknown, (std::vector<std::string>{"homemade.jar"}));
  const store::GameServer& s = hosted->server;
  EXPECT_EQ(s.name, "Fabric world server");
  EXPECT_EQ(s.kind, "fabric");
  EXPECT_EQ(s.minecraft, "1.20.4");
  // The new server gets 2048 MB, although no profile field sets it.
  EXPECT_EQ(s.ram, 2048);
  EXPECT_EQ(s.port, 25567);
  // 25565 is never probed because a record already holds it. 25566 is probed and refused, and
  // 25567 is accepted.
  EXPECT_EQ(probed, (std::vector<std::int64_t>{25566, 25567}));
  // The EULA is left unaccepted, so no eula.txt is written for the new server.
  EXPECT_FALSE(s.eula);
  EXPECT_EQ(s.jar, kServerJarName);
  ASSERT_TRUE(store->getServer(s.id));
  fs::path folder = store->serverDir(s.id);
  EXPECT_EQ(fileNames(folder / "mods"), (std::set<std::string>{"ferrite.jar", "lithium.jar"}));
  EXPECT_EQ(support::readText(folder / "mods" / "lithium.jar"), lithium.bytes);
  // A Fabric server's server.jar is the Fabric launcher, not the vanilla jar.
  EXPECT_EQ(support::readText(folder / "server.jar"), launcher);
  EXPECT_NE(support::readText(folder / "server.properties").find("server-port=25567"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(folder / "eula.txt"));
}

// One table covers a hosted vanilla profile, a refused loader, and a Fabric server whose launcher
// download fails.
TEST_F(ServerFromProfileTest, KindsRefusalsAndAFailedJar) {
  struct Case {
    const char* loader;
    bool jarServed;
    std::string kind;   // empty: no server is made
    std::string error;  // empty: success
  } cases[] = {
      {"vanilla", true, "vanilla", ""},
      {"forge", true, "", "Only vanilla and Fabric profiles can be hosted as a server"},
      {"fabric", false, "fabric",
       "Server \"Case fabric server\" created, but downloading its server JAR failed: "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.loader);
    // Only the Fabric case sets this 404. It is the last case, so the earlier cases still get the
    // launcher reply.
    if (!c.jarServed)
      serve(kFabricMeta + "/v2/versions/loader/1.20.4/0.16.9/1.0.1/server/jar",
            FakeReply::empty(404));
    std::string id = std::string("case-") + c.loader;
    addProfile(id, std::string("Case ") + c.loader, c.loader);
    // Server count before hosting, used to check whether a record was added.
    auto before = store->snapshot().servers.size();

    auto hosted = hostIt(id);

    auto servers = store->snapshot().servers;
    if (c.error.empty()) {
      ASSERT_TRUE(hosted) << hosted.error().text();
      EXPECT_EQ(hosted->server.kind, c.kind);
      // Only the vanilla case succeeds, so the jar expected here is the vanilla one.
      EXPECT_EQ(support::readText(store->serverDir(hosted->server.id) / "server.jar"), vanilla);
    } else {
      ASSERT_FALSE(hosted);
      EXPECT_TRUE(hosted.error().text().starts_with(c.error)) << hosted.error().text();
    }
    // A failed download keeps the server, so it can be retried from its page.
    ASSERT_EQ(servers.size(), before + (c.kind.empty() ? 0 : 1));
    if (!c.kind.empty()) {
      EXPECT_EQ(servers.back().kind, c.kind);
      EXPECT_EQ(servers.back().name, std::string("Case ") + c.loader + " server");
    }
  }
}

// firstFreePort starts at 25565 and skips ports held by records or refused by the check. In the
// last case, record 30000 is irrelevant, 25565 is taken, so 25566 is returned.
TEST(FirstFreePort, SkipsRecordsAndTakenPorts) {
  struct Case {
    std::vector<std::int64_t> records;
    std::set<std::int64_t> taken;
    std::int64_t expected;
  } cases[] = {
      {{}, {}, 25565},
      {{25565, 25566}, {}, 25567},
      {{25566}, {25565}, 25567},
      {{30000}, {25565, 25567}, 25566},
  };
  for (const auto& c : cases) {
    store::Model model;
    // Only the port is set on these records; the other fields stay default.
    for (auto port : c.records) model.servers.push_back({.port = port});
    auto port = firstFreePort(model, [&](std::int64_t p) { return !c.taken.contains(p); });
    ASSERT_TRUE(port);
    EXPECT_EQ(*port, c.expected);
  }
}

}  // namespace
}  // namespace servers
