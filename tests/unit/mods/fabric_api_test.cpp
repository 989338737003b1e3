/*
 * Tests installFabricAPI, which looks up the Fabric API mod's releases for one game version on
 * Modrinth and downloads the primary file of the first release into a mods folder. file builds one
 * entry of a release's files list. Provisioning wires a FakeUpstream for the API and CDN hosts
 * into the metadata and download clients and collects progress notes. The tests cover the exact
 * request sequence, skipping when a jar is already present, and each refusal leaving the folder
 * empty.
 */
#include "mods/fabric_api.hpp"

#include <gtest/gtest.h>

#include "base/hash.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;

const std::string kJar = "fabric api jar bytes";
const std::string kCdn = "https://cdn.modrinth.com/data/P7dR8mSH/versions/abc/";

// Every generated entry serves the same kJar bytes and carries their real SHA-512. sha1 can be
// left out, and an empty url is replaced by the default CDN address, so a test that needs an empty
// address must patch it afterwards.
Json file(const std::string& name, bool primary, bool withSha1 = true, std::string url = "") {
  if (url.empty()) url = kCdn + "fabric-api.jar";
  Json hashes = {{"sha512", base::sha512Hex(kJar)}};
  if (withSha1) hashes["sha1"] = base::sha1Hex(kJar);
  return {{"url", url},
          {"filename", name},
          {"primary", primary},
          {"hashes", hashes},
          {"size", kJar.size()}};
}

struct Provisioning {
  // The CDN host answers every path with kJar; the API host answers every request with the given
  // listing and status.
  explicit Provisioning(std::string listing, int status = 200)
      : fake({"api.modrinth.com", "cdn.modrinth.com"},
             [listing, status](const FakeRequest& r) {
               if (r.host == "cdn.modrinth.com") return FakeReply::bytes(kJar);
               return FakeReply::json(listing, status);
             }),
        metadata({.routing = fake.routing()}),
        download(install::downloadClientOptions(fake.routing())) {}

  // version defaults to 1.21.11, the version that the expected query strings name; each progress
  // line is appended to notes.
  base::Status run(const fs::path& modsDir, const std::string& version = "1.21.11") {
    return mods::installFabricAPI({.metadata = metadata, .download = download}, {}, modsDir,
                                  version,
                                  [this](const std::string& line) { notes.push_back(line); });
  }

  FakeUpstream fake;
  net::Client metadata;
  net::Client download;
  std::vector<std::string> notes;
};

TEST(FabricApi, DownloadsTheFirstReleasesPrimaryFileIntoAMissingFolder) {
  // The first release holds a non-primary sources jar and then the primary one. The older second
  // release must be ignored.
  Json listing =
      Json::array({{{"files", Json::array({file("fabric-api-sources.jar", false),
                                           file("fabric-api-0.140.0+1.21.11.jar", true)})}},
                   {{"files", Json::array({file("older.jar", true)})}}});
  Provisioning p(listing.dump());
  support::TempDir dir;
  // Neither the mods folder nor its parent exists yet; both get created.
  auto s = p.run(dir / "profile" / "mods");
  ASSERT_TRUE(s) << s.error().text();
  // The saved name is the entry's filename, not the last segment of its URL.
  EXPECT_EQ(support::readText(dir / "profile" / "mods" / "fabric-api-0.140.0+1.21.11.jar"), kJar);
  EXPECT_EQ(p.notes, std::vector<std::string>{"Downloading Fabric API mod for 1.21.11..."});
  auto requests = p.fake.requests();
  ASSERT_EQ(requests.size(), 2u);
  // The query carries the loader and the game version as URL-encoded JSON arrays.
  EXPECT_EQ(
      requests[0].target,
      "/v2/project/P7dR8mSH/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.21.11%22%5D");
  EXPECT_EQ(requests[1].path, "/data/P7dR8mSH/versions/abc/fabric-api.jar");
}

TEST(FabricApi, AnyFabricApiJarAlreadyThereSkipsTheLookup) {
  Provisioning p("[]");
  support::TempDir dir;
  // The name is in capitals with an old version, so the presence check ignores both case and
  // version.
  support::writeText(dir / "FABRIC-API-0.92.2+1.20.1.JAR", "old");
  // An empty listing would make a lookup fail, so success here proves that no lookup happened.
  ASSERT_TRUE(p.run(dir.path()));
  EXPECT_EQ(p.fake.requestCount(), 0u);
  EXPECT_TRUE(p.notes.empty());
  EXPECT_EQ(support::readText(dir / "FABRIC-API-0.92.2+1.20.1.JAR"), "old");
}

TEST(FabricApi, AFolderNamedLikeTheJarDoesNotCount) {
  Json listing = Json::array({{{"files", Json::array({file("fabric-api-1.jar", false)})}}});
  Provisioning p(listing.dump());
  support::TempDir dir;
  // A directory that matches the name pattern is not mistaken for an installed jar.
  fs::create_directories(dir / "fabric-api-0.1.jar");
  auto s = p.run(dir.path());
  ASSERT_TRUE(s) << s.error().text();
  EXPECT_EQ(support::readText(dir / "fabric-api-1.jar"), kJar);  // the only file, not primary
}

TEST(FabricApi, RefusalsAndTheirMessages) {
  // One shared message covers an entry lacking either a URL or a SHA-1. The rows show that only
  // the first release's chosen file counts: a primary without sha1 fails although a non-primary
  // has one, and a later release with a good file is not consulted.
  const std::string missing = "Fabric API download missing URL or SHA1 integrity check";
  struct Case {
    std::string name;
    Json listing;
    std::string error;
  } cases[] = {
      {"empty reply", Json::array(), "no Fabric API release found for 1.21.11"},
      {"primary without sha1",
       Json::array({{{"files", Json::array({file("a.jar", false),
                                            file("fabric-api-2.jar", true, false)})}}}),
       missing},
      {"first version without files",
       Json::array({{{"files", Json::array()}},
                    {{"files", Json::array({file("fabric-api-1.jar", true)})}}}),
       missing},
      {"no url anywhere", Json::array({{{"files", Json::array({file("x.jar", true, true, "")})}}}),
       ""},
      {"slash", Json::array({{{"files", Json::array({file("../fabric-api.jar", true)})}}}),
       "invalid Fabric API filename"},
      {"backslash", Json::array({{{"files", Json::array({file("a\\fabric-api.jar", true)})}}}),
       "invalid Fabric API filename"},
      {"drive", Json::array({{{"files", Json::array({file("C:fabric-api.jar", true)})}}}),
       "invalid Fabric API filename"},
      {"not a jar", Json::array({{{"files", Json::array({file("fabric-api.zip", true)})}}}),
       "invalid Fabric API filename"},
      {"untrusted host",
       Json::array({{{"files", Json::array({file("fabric-api-3.jar", true, true,
                                                 "https://evil.example/f.jar")})}}}),
       "download host not allowed: https://evil.example/f.jar"},
  };
  // A file whose address is empty.
  cases[3].listing[0]["files"][0]["url"] = "";
  // This case expects the same missing-URL message as a missing SHA-1.
  cases[3].error = missing;
  for (const auto& c : cases) {
    Provisioning p(c.listing.dump());
    support::TempDir dir;
    auto s = p.run(dir.path());
    ASSERT_FALSE(s) << c.name;
    EXPECT_EQ(s.error().text(), c.error) << c.name;
    // Every refusal leaves the target folder with nothing in it.
    EXPECT_TRUE(fs::is_empty(dir.path())) << c.name;
  }
}

TEST(FabricApi, LookupFailuresArePrefixed) {
  // The API answers 503 with a JSON body. The error gives the status and the full request address
  // behind the lookup prefix.
  Provisioning p("{\"error\":\"down\"}", 503);
  support::TempDir dir;
  auto s = p.run(dir.path(), "1.21.11");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text(),
            "Fabric API lookup: download metadata returned HTTP 503 from "
            "https://api.modrinth.com/v2/project/P7dR8mSH/version?loaders=%5B%22fabric%22%5D&game_"
            "versions=%5B%221.21.11%22%5D");
  // A JSON object where a list is expected is a decode error, and it carries the same prefix.
  Provisioning q("{\"not\":\"a list\"}");
  s = q.run(dir.path());
  ASSERT_FALSE(s);
  EXPECT_TRUE(s.error().text().starts_with("Fabric API lookup: json: cannot unmarshal"))
      << s.error().text();
}

}  // namespace
