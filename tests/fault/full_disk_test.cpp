// A full disk, as a writer meets it (a file-size limit: writes past it fail
// with EFBIG): every save and import fails with a clear message, what was
// there before stays as it was, and no temporary file is left behind.
#include <gtest/gtest.h>
#include <sys/resource.h>

#include "app/application.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "support/api_request.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "support/upstream_replies.hpp"

namespace {

namespace fs = std::filesystem;

// A temporary workspace with the store, server host, requests host and application wired up
// together. Members are destroyed in reverse order of declaration, so the application goes first
// and the temporary folder is removed last.
struct Workspace {
  support::TempDir tmp;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<servers::ServerHost> host;
  std::unique_ptr<servers::RequestsHost> requests;
  std::unique_ptr<app::Application> application;
  std::string profileId;

  // The routing defaults to empty; a test that talks to a fake upstream passes the fake's routing
  // here.
  explicit Workspace(net::Routing routing = {}) {
    store = std::move(*store::Store::open(tmp.path()));
    profileId = store->snapshot().profiles.at(0).id;
    host = std::make_unique<servers::ServerHost>(*store);
    requests = std::make_unique<servers::RequestsHost>(*store, *host);
    application =
        std::make_unique<app::Application>(*store, *host, *requests, std::string(64, 'a'), false,
                                           std::move(routing));
  }

  // Posts the bytes as a multipart upload named `name` to the import endpoint of the first
  // profile, with `kind` choosing where the file goes.
  http::Response upload(const std::string& kind, const std::string& name,
                        const std::string& bytes) {
    std::string body = "--B\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
                       "\"\r\n\r\n" + bytes + "\r\n--B--\r\n";
    auto req = support::apiRequest("POST", "/api/file/import?id=" + profileId + "&kind=" + kind,
                                   body, "multipart/form-data; boundary=B");
    return application->api(req);
  }

  // Only whether this list is empty is checked, so a file found under more than one marker does no
  // harm.
  std::vector<fs::path> temporaries() const {
    std::vector<fs::path> out;
    for (auto part : {"tmp", "part", "partial"})
      for (auto& f : support::filesNamedWith(tmp.path(), part)) out.push_back(f);
    return out;
  }
};

// Yields an empty string when the body is not JSON or has no "error", so a check for a non-empty
// error fails in both cases.
std::string errorOf(const http::Response& res) {
  auto j = base::json::parse(res.body);
  return j && j->contains("error") ? (*j)["error"].get<std::string>() : "";
}

TEST(FullDisk, SavingSettingsFailsClearlyAndKeepsTheOldWorkspace) {
  Workspace w;
  auto before = support::readText(w.tmp.path() / "state.json");
  ASSERT_FALSE(before.empty());
  http::Response res;
  {
    // A 64-byte file-size limit, scoped by the braces so that it ends before the checks read files
    // back.
    support::ResourceLimit full(RLIMIT_FSIZE, 64);
    auto req = support::apiRequest("POST", "/api/settings",
                                   R"({"launcherExe":"","playitExe":"","accent":"#ff0000"})",
                                   "application/json");
    res = w.application->api(req);
  }
  EXPECT_EQ(res.status, 400);
  EXPECT_FALSE(errorOf(res).empty()) << res.body;
  // The state file must match its earlier contents byte for byte.
  EXPECT_EQ(support::readText(w.tmp.path() / "state.json"), before);
  EXPECT_TRUE(w.temporaries().empty());
}

TEST(FullDisk, ImportingAFileFailsClearlyAndKeepsTheOldFile) {
  Workspace w;
  ASSERT_EQ(w.upload("mods", "fancy.jar", "old mod").status, 200);
  auto mod = w.store->profileDir(w.profileId) / "mods" / "fancy.jar";
  ASSERT_EQ(support::readText(mod), "old mod");

  // One case overwrites the file that already exists and the other writes a new name.
  struct Case {
    std::string kind, name;
  } cases[] = {{"mods", "fancy.jar"}, {"mods", "other.jar"}};
  for (const auto& c : cases) {
    http::Response res;
    {
      support::ResourceLimit full(RLIMIT_FSIZE, 1024);
      // The limit is 1,024 bytes and the upload is 64 << 10 = 65,536 bytes, far past it.
      res = w.upload(c.kind, c.name, std::string(64 << 10, 'x'));
    }
    EXPECT_EQ(res.status, 400) << c.name << ": " << res.body;
    EXPECT_FALSE(errorOf(res).empty()) << c.name << ": " << res.body;
    EXPECT_EQ(support::readText(mod), "old mod") << c.name;
    EXPECT_FALSE(fs::exists(w.store->profileDir(w.profileId) / "mods" / "other.jar")) << c.name;
    EXPECT_TRUE(w.temporaries().empty()) << c.name;
  }
}

TEST(FullDisk, InstallingAModFailsClearlyAndKeepsTheModsFolder) {
  // The jar is 256 << 10 = 262,144 bytes, four times the 64 << 10 = 65,536-byte limit set below.
  const std::string jar(256 << 10, 'j');
  testing_support::FakeUpstream fake(
      {"api.modrinth.com", "cdn.modrinth.com"}, [&](const testing_support::FakeRequest& r) {
        if (r.host == "cdn.modrinth.com") return testing_support::FakeReply::bytes(jar);
        // Every API request gets a one-version list whose single file points at the CDN and
        // carries the SHA-512 of the jar.
        return testing_support::FakeReply::json(
            nlohmann::ordered_json::array(
                {testing_support::modrinthVersion(
                    "P7dR8mSH", "0.140.0",
                    {{"https://cdn.modrinth.com/data/P7dR8mSH/fabric-api.jar", "fabric-api.jar",
                      true, base::sha512Hex(jar)}})})
                .dump());
      });
  Workspace w(fake.routing());
  ASSERT_TRUE(w.store->change([](store::Model& m) -> base::Status {
    m.profiles.at(0).loader = "fabric";
    return {};
  }));
  // A mod already in the folder, which the failed install must leave untouched.
  ASSERT_EQ(w.upload("mods", "kept.jar", "kept").status, 200);
  auto mods = w.store->profileDir(w.profileId) / "mods";
  http::Response res;
  {
    support::ResourceLimit full(RLIMIT_FSIZE, 64 << 10);
    auto req = support::apiRequest(
        "POST", "/api/modrinth/install",
        R"({"id":")" + w.profileId + R"(","project":"fabric-api","type":"mod"})",
        "application/json");
    res = w.application->api(req);
  }
  EXPECT_EQ(res.status, 400) << res.body;
  // "File too large" is the system's text for EFBIG, so the error reaches the user with its cause.
  EXPECT_NE(errorOf(res).find("File too large"), std::string::npos) << res.body;
  EXPECT_FALSE(fs::exists(mods / "fabric-api.jar"));
  EXPECT_EQ(support::readText(mods / "kept.jar"), "kept");
  EXPECT_TRUE(w.temporaries().empty());
}

}  // namespace
