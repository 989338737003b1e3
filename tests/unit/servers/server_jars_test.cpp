// Server JAR downloads against local TLS fakes of every publisher.
#include "servers/server_jars.hpp"

#include <gtest/gtest.h>

#include <map>
#include <mutex>

#include "base/hash.hpp"
#include "support/fake_upstream.hpp"
#include "support/server_publishers.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace servers {
namespace {

using support::readText;
using support::TempDir;
using support::writeText;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;

const std::string& kMeta = testing_support::kMojangMeta;
const std::string& kData = testing_support::kMojangData;
const std::string& kFabric = testing_support::kFabricMeta;
const std::string& kFill = testing_support::kPaperFill;
const std::string& kFillData = testing_support::kPaperFillData;
const std::string& kPurpur = testing_support::kPurpurApi;
constexpr auto jar = testing_support::serverSoftwareJar;

// Every publisher on one fake, answering from a table of addresses.
struct Publishers {
  // The fake's handler reads the table under this lock while tests write to it through serve, so
  // the two sides can run at the same time.
  std::mutex mu;
  std::map<std::string, FakeReply> replies;
  // The fake answers for exactly these six hosts, and any address missing from the table gets an
  // empty 404, which is how a step the test left unserved fails.
  FakeUpstream fake{{"piston-meta.mojang.com", "piston-data.mojang.com", "meta.fabricmc.net",
                     "fill.papermc.io", "fill-data.papermc.io", "api.purpurmc.org"},
                    [this](const FakeRequest& r) {
                      std::lock_guard lock(mu);
                      auto it = replies.find("https://" + r.host + r.target);
                      return it == replies.end() ? FakeReply::empty(404) : it->second;
                    }};
  // Both clients route through the fake. Only the download client takes the installer's download
  // options, so the JAR transfers run with the options the installer builds while metadata uses
  // the defaults.
  net::Client metadata{net::ClientOptions{.routing = fake.routing()}};
  net::Client download{install::downloadClientOptions(fake.routing())};

  // Replacing an existing entry lets a case re-serve an address with a bad digest or an error
  // status after SetUp has served the good one.
  void serve(const std::string& address, FakeReply reply) {
    std::lock_guard lock(mu);
    replies[address] = std::move(reply);
  }
};

class ServerJarTest : public ::testing::Test {
 protected:
  // Serves a correct vanilla chain and writes a marker into server.jar, so a test can tell whether
  // a fetch replaced the file. RefusesAndKeepsTheOldJar calls this again for each case to reset
  // both.
  void SetUp() override {
    vanilla = jar("net.minecraft.server.Main");
    serveVanilla(vanilla, base::sha1Hex(vanilla));
    writeText(tmp / "server.jar", "the old jar");
  }

  // Three hops: the manifest points at the version document, which gives the server JAR's SHA1,
  // size and object URL. Passing a wrong sha1 makes the served bytes fail verification at the last
  // hop.
  void serveVanilla(const std::string& bytes, const std::string& sha1) {
    up.serve(kMeta + "/mc/game/version_manifest_v2.json",
             FakeReply::json(R"({"versions":[{"id":"1.20.4","type":"release","url":")" + kMeta +
                             R"(/v1/packages/aa/1.20.4.json"}]})"));
    up.serve(kMeta + "/v1/packages/aa/1.20.4.json",
             FakeReply::json(R"({"id":"1.20.4","downloads":{"server":{"sha1":")" + sha1 +
                             R"(","size":)" + std::to_string(bytes.size()) + R"(,"url":")" + kData +
                             R"(/v1/objects/bb/server.jar"}}})"));
    up.serve(kData + "/v1/objects/bb/server.jar", FakeReply::bytes(bytes));
  }

  // Only the jar for loader 0.16.9 with installer 1.0.1 is served. A fetch therefore succeeds only
  // if it picks the first stable entry of each list, skipping the unstable 0.17.0-beta and 1.1.0.
  void serveFabric(const std::string& launcher) {
    up.serve(kFabric + "/v2/versions/loader/1.20.4",
             FakeReply::json(R"([{"loader":{"version":"0.17.0-beta","stable":false}},
                                 {"loader":{"version":"0.16.9","stable":true}},
                                 {"loader":{"version":"0.16.8","stable":true}}])"));
    up.serve(kFabric + "/v2/versions/installer",
             FakeReply::json(R"([{"version":"1.1.0","stable":false},
                                 {"version":"1.0.1","stable":true}])"));
    up.serve(kFabric + "/v2/versions/loader/1.20.4/0.16.9/1.0.1/server/jar",
             FakeReply::bytes(launcher));
  }

  // Build 500 is ALPHA and has no downloads, so the fetch must pass over it to STABLE build 499.
  // That build's default server download carries the SHA-256, the size and the URL. 1.20.3 is
  // missing from the project's version list, which the "paper version" case relies on.
  void servePaper(const std::string& bytes, const std::string& sha256) {
    up.serve(kFill + "/v3/projects/paper",
             FakeReply::json(R"({"versions":{"1.20":["1.20.4","1.20.2"]}})"));
    up.serve(kFill + "/v3/projects/paper/versions/1.20.4/builds",
             FakeReply::json(R"([{"id":500,"channel":"ALPHA","downloads":{}},
               {"id":499,"channel":"STABLE","downloads":{"server:default":{"name":"paper.jar",
               "checksums":{"sha256":")" +
                             sha256 + R"("},"size":)" + std::to_string(bytes.size()) +
                             R"(,"url":")" + kFillData + R"(/v1/objects/cc/paper.jar"}}}])"));
    up.serve(kFillData + "/v1/objects/cc/paper.jar", FakeReply::bytes(bytes));
  }

  // The latest-build reply gives build 2176 and an MD5, and the download address is formed from
  // that build number.
  void servePurpur(const std::string& bytes, const std::string& md5) {
    up.serve(kPurpur + "/v2/purpur", FakeReply::json(R"({"versions":["1.20.2","1.20.4"]})"));
    up.serve(kPurpur + "/v2/purpur/1.20.4/latest",
             FakeReply::json(R"({"build":"2176","md5":")" + md5 + R"("})"));
    up.serve(kPurpur + "/v2/purpur/1.20.4/2176/download", FakeReply::bytes(bytes));
  }

  // Every progress line the fetch reports is collected in notes. The default version 1.20.4 is the
  // only one any publisher serves.
  base::Status fetch(const std::string& kind, const std::string& minecraft = "1.20.4") {
    install::Clients clients{.metadata = up.metadata, .download = up.download};
    return fetchServerJar(clients, net::Context{}, tmp.path(), kind, minecraft,
                          [this](const std::string& line) { notes.push_back(line); });
  }

  // A refused download keeps the old JAR and leaves no temporary behind.
  void expectUntouched() {
    EXPECT_EQ(readText(tmp / "server.jar"), "the old jar");
    // Looks for leftover in-progress downloads by the name marker they carry.
    EXPECT_TRUE(support::filesNamedWith(tmp.path(), ".vorn-partial-").empty());
  }

  TempDir tmp;
  Publishers up;
  std::string vanilla;
  std::vector<std::string> notes;
};

// Vanilla comes from SetUp. The other three kinds are served with correct digests in each
// publisher's own hash.
TEST_F(ServerJarTest, EachKindStoresItsCheckedJar) {
  std::string paper = jar("io.papermc.paperclip.Main");
  std::string purpur = jar("org.purpurmc.Main");
  std::string launcher = jar("net.fabricmc.installer.ServerLauncher");
  servePaper(paper, base::sha256Hex(paper));
  servePurpur(purpur, base::hexDigest(base::DigestKind::md5, purpur));
  serveFabric(launcher);
  struct Case {
    const char* kind;
    std::string expected;
  } cases[] = {{"vanilla", vanilla}, {"paper", paper}, {"purpur", purpur}, {"fabric", launcher}};
  for (const auto& c : cases) {
    // The marker is rewritten before each kind, so a pass cannot come from a JAR left by the
    // previous case.
    writeText(tmp / "server.jar", "the old jar");
    // fetch runs a second time only to build the failure text when the assertion fails.
    ASSERT_TRUE(fetch(c.kind)) << c.kind << ": " << fetch(c.kind).error().text();
    EXPECT_EQ(readText(tmp / "server.jar"), c.expected) << c.kind;
  }
  // Fabric's launcher finds the official server where it looks for it, so
  // its first start downloads nothing.
  EXPECT_EQ(readText(tmp.path() / fabricVanillaJarPath("1.20.4")), vanilla);
  // The selection notes show which loader, installer and Paper build were chosen.
  EXPECT_NE(
      std::find(notes.begin(), notes.end(), "Selected Fabric loader 0.16.9 and installer 1.0.1"),
      notes.end());
  EXPECT_NE(std::find(notes.begin(), notes.end(), "Selected Paper build 499"), notes.end());
}

// Each case starts from a fresh fixture, adds its own serving, and must fail with the exact
// message while leaving the old JAR in place. This covers a version such as "../x" and a launcher
// one byte over kFabricLauncherLimit.
TEST_F(ServerJarTest, RefusesAndKeepsTheOldJar) {
  std::string paper = jar("io.papermc.paperclip.Main");
  std::string purpur = jar("org.purpurmc.Main");
  struct Case {
    std::string name;
    std::function<void()> arrange;
    std::string kind, minecraft, message;
  } cases[] = {
      {"custom", [] {}, "custom", "1.20.4",
       "Custom servers need their own JAR: import it with Import server.jar"},
      {"unknown version", [] {}, "vanilla", "1.99",
       "Minecraft version 1.99 is not in the release list"},
      {"unknown version for fabric", [] {}, "fabric", "1.99",
       "Minecraft version 1.99 is not in the release list"},
      {"version naming a folder", [] {}, "fabric", "../x",
       "Minecraft version ../x is not in the release list"},
      {"vanilla digest", [&] { serveVanilla(vanilla, std::string(40, '0')); }, "vanilla", "1.20.4",
       "Could not download the Minecraft 1.20.4 server: SHA1 mismatch downloading " + kData +
           "/v1/objects/bb/server.jar"},
      {"release list down",
       [&] { up.serve(kMeta + "/mc/game/version_manifest_v2.json", FakeReply::empty(503)); },
       "vanilla", "1.20.4",
       "Could not read the Minecraft release list: download metadata returned HTTP 503 from " +
           kMeta + "/mc/game/version_manifest_v2.json"},
      {"paper digest", [&] { servePaper(paper, std::string(64, 'a')); }, "paper", "1.20.4",
       "Could not download Paper 1.20.4: Checksum mismatch downloading " + kFillData +
           "/v1/objects/cc/paper.jar"},
      {"paper version", [&] { servePaper(paper, base::sha256Hex(paper)); }, "paper", "1.20.3",
       "Paper has no build for Minecraft 1.20.3"},
      {"purpur digest", [&] { servePurpur(purpur, std::string(32, 'b')); }, "purpur", "1.20.4",
       "Could not download Purpur 1.20.4: Checksum mismatch downloading " + kPurpur +
           "/v2/purpur/1.20.4/2176/download"},
      {"purpur version",
       [&] { servePurpur(purpur, base::hexDigest(base::DigestKind::md5, purpur)); }, "purpur",
       "1.21", "Purpur has no build for Minecraft 1.21"},
      {"fabric launcher not a jar", [&] { serveFabric("plain text, no archive"); }, "fabric",
       "1.20.4", "Fabric's server launcher download is not a runnable JAR"},
      {"fabric launcher without a main class",
       [&] {
         // A valid archive whose manifest names no main class. It gets past the archive check but
         // must still be refused as not runnable.
         testing_support::ZipBuilder zip;
         zip.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n");
         serveFabric(zip.finish());
       },
       "fabric", "1.20.4", "Fabric's server launcher download is not a runnable JAR"},
      {"fabric launcher too large",
       [&] { serveFabric(std::string(kFabricLauncherLimit + 1, 'x')); }, "fabric", "1.20.4",
       "Could not download Fabric's server launcher: Fabric's server launcher is larger than 16 "
       "MiB"},
  };
  for (const auto& c : cases) {
    // Replies from earlier cases stay in the table because serve only adds or replaces. SetUp
    // re-serves correct vanilla files and resets server.jar, undoing the previous case's changes
    // to both.
    SetUp();
    c.arrange();
    auto fetched = fetch(c.kind, c.minecraft);
    ASSERT_FALSE(fetched) << c.name;
    EXPECT_EQ(fetched.error().text(), c.message) << c.name;
    expectUntouched();
  }
}

}  // namespace
}  // namespace servers
