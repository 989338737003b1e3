// A network that drops or stalls a bulk download mid-transfer: the download
// fails with a clear message, nothing half written is left, and the next
// attempt completes from what the first one verified.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>

#include "app/application.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "install/trusted_downloads.hpp"
#include "support/api_request.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace {

using testing_support::FakeReply;
using testing_support::FakeRequest;

// A pack of two mods from the CDN.
std::string twoModPack(const std::string& a, const std::string& b) {
  auto file = [](const std::string& name, const std::string& bytes) {
    return nlohmann::ordered_json{{"path", "mods/" + name},
                                  {"hashes", {{"sha512", base::sha512Hex(bytes)}}},
                                  {"downloads", {"https://cdn.modrinth.com/data/pack/" + name}},
                                  {"fileSize", bytes.size()}};
  };
  nlohmann::ordered_json index = {{"formatVersion", 1},
                                  {"game", "minecraft"},
                                  {"name", "Flaky"},
                                  {"files", {file("a.jar", a), file("b.jar", b)}},
                                  {"dependencies", {{"minecraft", "1.21.1"}}}};
  testing_support::ZipBuilder zip;
  zip.add("modrinth.index.json", index.dump());
  return zip.finish();
}

TEST(FlakyNetwork, ADroppedModpackDownloadLeavesNothingHalfPlacedAndTheNextImportCompletes) {
  // The sizes are chosen so that the cut at 150,000 bytes below falls exactly halfway through the
  // 300,000 bytes of b.jar, while a.jar (200,000 bytes) always arrives whole.
  const std::string a(200'000, 'a'), b(300'000, 'b');
  const std::string pack = twoModPack(a, b);
  // The handler may run on another thread than the test body, so the drop switch is atomic and the
  // per-path request counts are guarded by mu.
  std::atomic<bool> drop{true};
  std::mutex mu;
  std::map<std::string, int> requests;
  testing_support::FakeUpstream fake({"cdn.modrinth.com"}, [&](const FakeRequest& r) {
    {
      std::lock_guard lock(mu);
      // Each path is counted on every request, so the end of the test can tell which files the
      // second import fetched again.
      ++requests[r.path];
    }
    // a.jar is always served whole; it is the file the second import is expected to keep rather
    // than download again.
    if (r.path == "/data/pack/a.jar") return FakeReply::bytes(a);
    if (r.path == "/data/pack/b.jar") {
      auto reply = FakeReply::bytes(b);
      // Only while drop is set does b.jar stop after 150,000 of its 300,000 bytes.
      if (drop) reply.cutAfter = 150'000;  // the connection drops halfway
      return reply;
    }
    // Any path the pack does not list gets a 404.
    return FakeReply::empty(404);
  });

  support::TempDir tmp;
  auto store = store::Store::open(tmp.path());
  ASSERT_TRUE(store) << store.error().text();
  // The profile's game version is set to 1.21.1, the same as the pack's minecraft dependency.
  ASSERT_TRUE((*store)->change([](store::Model& m) -> base::Status {
    m.profiles.at(0).minecraft = "1.21.1";
    return {};
  }));
  std::string id = (*store)->snapshot().profiles.at(0).id;
  servers::ServerHost host(**store);
  servers::RequestsHost requestsHost(**store, host);
  // The fake's routing is passed in, so requests to cdn.modrinth.com reach the handler above.
  app::Application application(**store, host, requestsHost, std::string(64, 'a'), false,
                               fake.routing());
  // Each call posts the same pack as a multipart upload with boundary B, so the two imports differ
  // only in what the network does.
  auto import = [&] {
    std::string body =
        "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"Flaky.mrpack\"\r\n\r\n" +
        pack + "\r\n--B--\r\n";
    auto req = support::apiRequest("POST", "/api/file/import?id=" + id + "&kind=modpack", body,
                                   "multipart/form-data; boundary=B");
    return application.api(req);
  };
  const auto mods = (*store)->profileDir(id) / "mods";

  // The first import runs with the drop on and must fail with a 400 and a non-empty error text.
  auto failed = import();
  EXPECT_EQ(failed.status, 400) << failed.body;
  auto error = base::json::parse(failed.body);
  ASSERT_TRUE(error && error->contains("error")) << failed.body;
  EXPECT_FALSE((*error)["error"].get<std::string>().empty());
  // Nothing half written: no part of b.jar, no temporary file, no pack name.
  EXPECT_FALSE(std::filesystem::exists(mods / "b.jar"));
  for (auto part : {"tmp", "part"})
    EXPECT_TRUE(support::filesNamedWith(tmp.path(), part).empty()) << part;
  // An empty pack name shows the profile was not marked as installed from the pack.
  EXPECT_EQ((*store)->getProfile(id)->pack, "");

  // With the drop off, the same upload is sent again.
  drop = false;
  auto done = import();
  EXPECT_EQ(done.status, 200) << done.body;
  EXPECT_EQ(support::readText(mods / "a.jar"), a);
  EXPECT_EQ(support::readText(mods / "b.jar"), b);
  EXPECT_EQ((*store)->getProfile(id)->pack, "Flaky");
  // The next attempt resumed: a.jar, verified the first time, was kept.
  std::lock_guard lock(mu);
  // Across both imports a.jar was requested once and b.jar twice: one cut-off transfer and one
  // whole one.
  EXPECT_EQ(requests["/data/pack/a.jar"], 1);
  EXPECT_EQ(requests["/data/pack/b.jar"], 2);
}

// Game files (asset objects, libraries, runtime files) all arrive through the
// same verified engine run; one file of twenty drops halfway or stalls.
TEST(FlakyNetwork, ADroppedOrStalledGameFileFailsClearlyAndTheNextRunFetchesOnlyWhatIsMissing) {
  using namespace std::chrono_literals;
  struct Case {
    const char* name;
    bool stall;
  };
  // Both cases run the same scenario; SCOPED_TRACE labels any failure with "drop" or "stall".
  for (const Case c : {Case{"drop", false}, Case{"stall", true}}) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> bodies;
    // Body i holds 50,000 + i copies of one letter: body 7 is 50,007 bytes, and every body differs
    // from the others in both size and hash.
    for (int i = 0; i < 20; ++i) bodies.push_back(std::string(50'000 + i, char('a' + i)));
    std::atomic<bool> flaky{true};
    std::mutex mu;
    std::map<std::string, int> requests;
    testing_support::FakeUpstream fake({"resources.download.minecraft.net"},
                                       [&](const FakeRequest& r) {
                                         {
                                           std::lock_guard lock(mu);
                                           ++requests[r.path];
                                         }
                                         // The path "/7" yields index 7, the file that misbehaves.
                                         int i = std::stoi(r.path.substr(1));
                                         auto reply = FakeReply::bytes(bodies.at(std::size_t(i)));
                                         if (i == 7 && flaky) {
                                           if (c.stall)
                                             reply.delay = 8s;  // longer than the client waits
                                           else
                                             reply.cutAfter = 20'000;
                                         }
                                         return reply;
                                       });
    net::ClientOptions options = install::downloadClientOptions(fake.routing());
    options.timeout = 2s;
    net::Client client(options);
    support::TempDir tmp;
    std::vector<install::FileDownload> files;
    for (int i = 0; i < 20; ++i) {
      install::FileDownload f;
      f.d.url = "https://resources.download.minecraft.net/" + std::to_string(i);
      f.d.sha1 = base::sha1Hex(bodies[std::size_t(i)]);
      f.d.size = std::int64_t(bodies[std::size_t(i)].size());
      // Each file's expected SHA-1 and size come from its body, so a short or stalled transfer
      // cannot pass verification.
      f.destination = tmp.path() / "objects" / std::to_string(i);
      files.push_back(f);
    }

    auto failed = install::downloadAllVerified(client, net::Context{}, files);
    ASSERT_FALSE(failed);
    // The error text must name the URL of file 7.
    EXPECT_NE(failed.error().text().find(files[7].d.url), std::string::npos)
        << failed.error().text();
    EXPECT_FALSE(std::filesystem::exists(files[7].destination));
    // No destination for file 7 and no file carrying the partial prefix is left anywhere under the
    // folder.
    EXPECT_TRUE(support::filesNamedWith(tmp.path(), install::kPartialPrefix).empty());
    // Files 0 to 6 must already be complete and correct after the failed run.
    for (int i = 0; i < 7; ++i)
      EXPECT_EQ(support::readText(files[std::size_t(i)].destination), bodies[std::size_t(i)]);

    flaky = false;
    ASSERT_TRUE(install::downloadAllVerified(client, net::Context{}, files));
    for (int i = 0; i < 20; ++i)
      EXPECT_EQ(support::readText(files[std::size_t(i)].destination), bodies[std::size_t(i)]);
    // The files verified the first time were not fetched again.
    std::lock_guard lock(mu);
    // Files 0 to 6 were requested once in total and file 7 twice; files 8 to 19 are not counted
    // here.
    for (int i = 0; i < 7; ++i) EXPECT_EQ(requests["/" + std::to_string(i)], 1) << i;
    EXPECT_EQ(requests["/7"], 2);
  }
}

}  // namespace
