// Uploads and modpacks through the real dispatcher, in process: half a
// gigabyte over a socket takes too long here, and the content client needs the
// fakes' routing.
#include <gtest/gtest.h>

#include "app/api.hpp"
#include "base/hash.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "support/upstream_replies.hpp"
#include "support/zip_builder.hpp"

namespace {

// Both the oversized import requests and the modpack upload in the next test use this boundary.
const std::string kBoundary = "xYzBoundary";

// Builds a multipart body with a single "file" part named big.zip, holding `fileSize` bytes of
// 'r'. The query goes both into rawQuery and after "?" in the target.
http::Request importRequest(const std::string& query, std::size_t fileSize) {
  http::Request req;
  req.method = "POST";
  req.path = "/api/file/import";
  req.rawQuery = query;
  req.target = req.path + "?" + query;
  req.headers.set("Content-Type", "multipart/form-data; boundary=" + kBoundary);
  std::string head =
      "--" + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.zip\"\r\n\r\n";
  std::string tail = "\r\n--" + kBoundary + "--\r\n";
  // Room for the whole body is reserved first, because the body can reach half a gigabyte.
  req.body.reserve(head.size() + fileSize + tail.size());
  req.body = head;
  req.body.append(fileSize, 'r');
  req.body += tail;
  return req;
}

TEST(FileImportLimit, AcceptsExactly512MiBAndRefusesOneByteMore) {
  // 512 << 20 is 536870912 bytes.
  const std::size_t limit = std::size_t(512) << 20;
  // The body limit for this route is 1 MiB above the file limit: 536870912 + 1048576 = 537919488
  // bytes.
  EXPECT_EQ(app::apiBodyLimit("POST", "file/import"), limit + (1 << 20));

  support::TempDir tmp;
  auto store = store::Store::open(tmp.path());
  ASSERT_TRUE(store) << store.error().text();
  // A freshly opened store already has at least one profile, whose ID the imports target.
  std::string id = (*store)->snapshot().profiles.at(0).id;
  servers::ServerHost host(**store);
  servers::RequestsHost requests(**store, host);
  app::Application application(**store, host, requests, std::string(64, 'a'), false);

  // The kind is judged only after the whole upload is in, so an unknown kind
  // shows that the upload itself passed, without half a gigabyte going to disk.
  auto exact = importRequest("id=" + id + "&kind=config", limit);
  // Goes through api() rather than route().
  auto passed = application.api(exact);
  EXPECT_EQ(passed.status, 400);
  EXPECT_EQ(passed.body, "{\"error\":\"Invalid import type\"}\n");

  // One byte over the limit is refused as too large before the unknown kind would be reported.
  auto over = importRequest("id=" + id + "&kind=config", limit + 1);
  auto refused = application.api(over);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "{\"error\":\"File too large\"}\n");
}

}  // namespace

namespace {

using testing_support::FakeReply;
using testing_support::FakeRequest;

// A pack that downloads one mod from the CDN fake and carries one override.
std::string cozyPack(const std::string& mod) {
  // The index lists one file: its sha512 and size are those of `mod`, and it downloads from the
  // CDN host the fake serves.
  nlohmann::ordered_json index = {
      {"formatVersion", 1},
      {"game", "minecraft"},
      {"name", "Cozy"},
      {"files",
       {{{"path", "mods/cozy.jar"},
         {"hashes", {{"sha512", base::sha512Hex(mod)}}},
         {"downloads", {"https://cdn.modrinth.com/data/cozy/cozy.jar"}},
         {"fileSize", mod.size()}}}},
      {"dependencies", {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.9"}}}};
  testing_support::ZipBuilder zip;
  // add() returns the builder, so entries can be chained.
  zip.add("modrinth.index.json", index.dump()).add("overrides/options.txt", "fov:0.5");
  return zip.finish();
}

// Both ways a pack reaches a profile: uploaded, or installed from Modrinth.
TEST(ModpackEndpoints, UploadAndModrinthInstallUnpackIntoTheProfile) {
  const std::string mod = "cozy mod bytes";
  const std::string pack = cozyPack(mod);
  // The fake serves the mod jar, the pack and the project's version list; any other path gets 404.
  testing_support::FakeUpstream fake(
      {"api.modrinth.com", "cdn.modrinth.com"}, [&](const FakeRequest& r) {
        if (r.path == "/data/cozy/cozy.jar") return FakeReply::bytes(mod);
        if (r.path == "/data/cozy/cozy-1.0.mrpack") return FakeReply::bytes(pack);
        // The version list has one entry, whose file is the pack, with the pack's sha512 and size.
        if (r.path == "/v2/project/cozy/version")
          return FakeReply::json(
              nlohmann::ordered_json::array(
                  {testing_support::modrinthVersion(
                      "cozy", "1.0",
                      {{"https://cdn.modrinth.com/data/cozy/cozy-1.0.mrpack", "cozy-1.0.mrpack",
                        true, base::sha512Hex(pack), long(pack.size())}})})
                  .dump());
        return FakeReply::empty(404);
      });
  support::TempDir tmp;
  auto store = store::Store::open(tmp.path());
  ASSERT_TRUE(store) << store.error().text();
  // The profile is set to the pack's Minecraft version and a fabric loader before either import.
  ASSERT_TRUE((*store)->change([](store::Model& m) -> base::Status {
    m.profiles.at(0).minecraft = "1.21.1";
    m.profiles.at(0).loader = "fabric";
    return {};
  }));
  std::string id = (*store)->snapshot().profiles.at(0).id;
  servers::ServerHost host(**store);
  servers::RequestsHost requests(**store, host);
  app::Application application(**store, host, requests, std::string(64, 'a'), false,
                               fake.routing());
  const auto dir = (*store)->profileDir(id);
  // "1 verified downloads" counts the single file entry of the index.
  const std::string message =
      "Imported Cozy (1 verified downloads). Required game loader must be installed in "
      "Minecraft Launcher.";

  // The helper supplies the path, query and multipart header; the body is then replaced with the
  // real pack under the name Cozy.mrpack.
  http::Request upload = importRequest("id=" + id + "&kind=modpack", 0);
  upload.body =
      "--" + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Cozy.mrpack\"\r\n\r\n" + pack +
      "\r\n--" + kBoundary + "--\r\n";
  auto uploaded = application.api(upload);
  EXPECT_EQ(uploaded.body, "{\"message\":\"" + message + "\",\"ok\":true}\n");
  EXPECT_EQ(support::readText(dir / "mods" / "cozy.jar"), mod);
  EXPECT_EQ(support::readText(dir / "options.txt"), "fov:0.5");
  EXPECT_EQ((*store)->getProfile(id)->pack, "Cozy");

  // The profile folder is removed and the pack name cleared, so the install path cannot pass on
  // what the upload left behind.
  std::filesystem::remove_all(dir);
  ASSERT_TRUE((*store)->change([](store::Model& m) -> base::Status {
    m.profiles.at(0).pack.clear();
    return {};
  }));
  http::Request install;
  install.method = "POST";
  install.path = install.target = "/api/modrinth/install";
  // The install names the profile, the "cozy" project and the modpack type; the fake answers its
  // version list with the pack.
  install.body = R"({"id":")" + id + R"(","project":"cozy","type":"modpack"})";
  auto installed = application.api(install);
  EXPECT_EQ(installed.body, "{\"message\":\"" + message + "\",\"ok\":true}\n");
  EXPECT_EQ(support::readText(dir / "mods" / "cozy.jar"), mod);
  EXPECT_EQ(support::readText(dir / "options.txt"), "fov:0.5");
  EXPECT_EQ((*store)->getProfile(id)->pack, "Cozy");
}

}  // namespace
