// The companion-mod registry and the official launcher's profile through the
// API dispatcher, in process.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "app/api.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "platform/paths.hpp"
#include "support/api_request.hpp"
#include "support/companion_jar.hpp"
#include "support/launcher_process.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using testing_support::companionDescriptor;
using testing_support::companionJar;
using namespace std::chrono_literals;

// Both the upload and the register-local route answer with exactly this reply.
const std::string kRegistered =
    R"({"message":"Registered TarveloSettings JAR for Fabric 1.21.11. File integrity verified; in-game compatibility still needs testing","ok":true})"
    "\n";

// Uses the application's default routing and sends requests through api(); `id` is the first
// profile, the one edit() changes.
struct Launcher {
  Launcher() {
    auto opened = store::Store::open(dir.path());
    if (!opened) throw std::runtime_error(opened.error().text());
    store = std::move(*opened);
    host = std::make_unique<servers::ServerHost>(*store);
    requests = std::make_unique<servers::RequestsHost>(*store, *host);
    app = std::make_unique<app::Application>(*store, *host, *requests, "token", false);
    id = store->snapshot().profiles.at(0).id;
  }

  // Applies `f` to the profile with this launcher's ID inside a single store change.
  void edit(const std::function<void(store::Profile&)>& f) {
    ASSERT_TRUE(store->change([&](store::Model& m) -> base::Status {
      for (auto& p : m.profiles)
        if (p.id == id) f(p);
      return {};
    }));
  }

  http::Response call(std::string method, std::string target, std::string body = "",
                      std::string contentType = "") {
    http::Request req =
        support::apiRequest(std::move(method), target, std::move(body), contentType);
    return app->api(req);
  }

  // Posts one multipart part named "file", typed as a Java archive, to the required-mod route with
  // the given query.
  http::Response upload(const std::string& query, const std::string& fileName,
                        const std::string& bytes) {
    std::string body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" +
                       fileName + "\"\r\nContent-Type: application/java-archive\r\n\r\n" + bytes +
                       "\r\n--XyZ--\r\n";
    return call("POST", "/api/profile/requiredmod?" + query, body,
                "multipart/form-data; boundary=XyZ");
  }

  support::TempDir dir;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<servers::ServerHost> host;
  std::unique_ptr<servers::RequestsHost> requests;
  std::unique_ptr<app::Application> app;
  std::string id;
};

// Builds the compact JSON error body the API replies with, newline included.
std::string errorReply(const std::string& text) {
  return base::json::writeCompact(base::json::Json::object({{"error", text}})) + "\n";
}

TEST(RequiredModEndpoint, RegistersAnUploadAndReportsItsStatus) {
  Launcher l;
  l.edit([](store::Profile& p) {
    p.loader = "fabric";
    p.minecraft = "1.21.11";
  });
  std::string jar = companionJar(companionDescriptor("1.21.11"));
  // The Minecraft value arrives as " 1.21.11 " with encoded spaces; the stored file name shows
  // plain 1.21.11.
  auto res = l.upload("minecraft=%201.21.11%20&loader=fabric", "TarveloSettings.jar", jar);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, kRegistered);
  EXPECT_EQ(support::readText(l.dir / "runtime" / "tarvelosettings-1.21.11-fabric.jar"), jar);

  auto status = l.call("GET", "/api/vorn/status?profile=" + l.id);
  EXPECT_EQ(status.status, 200);
  EXPECT_EQ(
      status.body,
      R"x({"integrity":true,"loader":"fabric","message":"JAR registered for fabric 1.21.11 (file checksum OK; game compatibility untested)","minecraft":"1.21.11","registered":true})x"
      "\n");

  // The stored JAR changed by one byte.
  std::string changed = jar;
  // Flips one bit in the byte 30 from the end; the file stays registered but no longer passes the
  // integrity check.
  changed[jar.size() - 30] ^= 0x04;
  support::writeText(l.dir / "runtime" / "tarvelosettings-1.21.11-fabric.jar", changed);
  status = l.call("GET", "/api/vorn/status?profile=" + l.id);
  EXPECT_EQ(
      status.body,
      R"({"integrity":false,"loader":"fabric","message":"Registered JAR failed integrity verification. Register again.","minecraft":"1.21.11","registered":true})"
      "\n");
  EXPECT_EQ(l.call("GET", "/api/vorn/status?profile=nope").body, errorReply("Profile not found"));
}

TEST(RequiredModEndpoint, RefusalsComeAsErrorReplies) {
  Launcher l;
  std::string jar = companionJar(companionDescriptor("1.21.11"));
  // 31457280 bytes is 30 MiB; the body limit adds 1 MiB, giving 32505856.
  EXPECT_EQ(app::apiBodyLimit("POST", "profile/requiredmod"), 31'457'280u + (1 << 20));
  struct Case {
    std::string query, fileName, bytes, error;
  } cases[] = {
      {"minecraft=1.21.11&loader=Fabric", "a.jar", jar,
       "Bundled TarveloSettings source currently targets Fabric; upload only a compatible Fabric "
       "client JAR"},
      {"minecraft=..%2F1&loader=fabric", "a.jar", jar,
       "Bundled TarveloSettings source currently targets Fabric; upload only a compatible Fabric "
       "client JAR"},
      {"minecraft=1.21.11&loader=fabric", "a.txt", jar, "Select a compiled .jar"},
      {"minecraft=1.21.10&loader=fabric", "a.jar", jar,
       "The JAR targets Minecraft 1.21.11, but your selected profile uses 1.21.10. Select a "
       "matching JAR"},
      {"minecraft=1.21.11&loader=fabric", "a.jar", std::string(31'457'281, 'j'), "File too large"},
  };
  for (const auto& c : cases) {
    auto res = l.upload(c.query, c.fileName, c.bytes);
    EXPECT_EQ(res.status, 400) << c.query;
    EXPECT_EQ(res.body, errorReply(c.error)) << c.query;
  }
  // None of the refusals leaves a registry file behind.
  EXPECT_FALSE(fs::exists(l.dir / "runtime" / "vorn-builds.json"));
}

TEST(RegisterLocalEndpoint, RegistersTheBuiltJarBesideTheExecutable) {
  Launcher l;
  std::string body = R"({"id":")" + l.id + R"("})";
  EXPECT_EQ(l.call("POST", "/api/vorn/register-local", R"({"id":"ffff"})").body,
            errorReply("Selected profile not found"));
  l.edit([](store::Profile& p) {
    p.loader = "fabric";
    p.minecraft = "1.21.10";
  });
  EXPECT_EQ(l.call("POST", "/api/vorn/register-local", body).body,
            errorReply("Select a Fabric 1.21.11 profile before registering the built mod"));
  l.edit([](store::Profile& p) { p.minecraft = "1.21.11"; });

  // The route looks for the built JAR next to the running executable; it is removed first so the
  // missing-file reply is checked.
  fs::path built = *platform::executableFolder() / "TarveloSettings-Fabric-1.21.11.jar";
  fs::remove(built);
  // The reply includes the path that could not be opened and the system's error text.
  EXPECT_EQ(l.call("POST", "/api/vorn/register-local", body).body,
            errorReply("Built mod not found next to Tarvelo EXE. First extract the complete ZIP "
                       "and run Build-TarveloSettings.bat: open " +
                       built.string() + ": No such file or directory"));

  std::string jar = companionJar(companionDescriptor("1.21.11"), "local build");
  support::writeText(built, jar);
  auto res = l.call("POST", "/api/vorn/register-local", body);
  // The built JAR is removed right after the call, before any check can fail.
  fs::remove(built);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body, kRegistered);
  EXPECT_EQ(support::readText(l.dir / "runtime" / "tarvelosettings-1.21.11-fabric.jar"), jar);
  auto status = base::json::parse(l.call("GET", "/api/vorn/status?profile=" + l.id).body);
  EXPECT_EQ((*status)["integrity"], true);
}

TEST(OfficialPlayEndpoint, WritesTheEntryAndStartsTheLauncher) {
  // HOME points at an empty folder, APPDATA is unset, and PATH holds only the stub folder, so the
  // launcher that gets started is the recording stub.
  support::TempDir home, stubs;
  std::string oldPath = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("HOME", home.path().c_str(), 1);
  ::unsetenv("APPDATA");
  ::setenv("PATH", stubs.path().c_str(), 1);
  support::writeRecordingStub(stubs / "minecraft-launcher", stubs / "started");

  Launcher l;
  l.edit([](store::Profile& p) {
    p.loader = "vanilla";
    p.name = "Weekend";
  });
  fs::path db = home / ".minecraft" / "launcher_profiles.json";
  // The existing file has a custom "keep" profile and version 3, which must survive next to the
  // new entry.
  support::writeText(db, R"({"profiles":{"keep":{"name":"x","type":"custom"}},"version":3})");
  auto res = l.call("POST", "/api/profile/play", R"({"id":")" + l.id + R"("})");
  ::setenv("PATH", oldPath.c_str(), 1);
  EXPECT_EQ(res.status, 200);
  EXPECT_EQ(res.body,
            "{\"message\":\"Official Minecraft Launcher opened. Choose JAVA EDITION on the left, "
            "then Installations → 'Tarvelo · Weekend' → Play. Tarvelo does not launch "
            "Bedrock.\",\"ok\":true}\n");
  bool started = false;
  // The stub runs on its own, so this waits up to 400 × 10 ms = 4 s for its record file to read
  // "--\n".
  for (int i = 0; i < 400 && !started; ++i) {
    started = support::readText(stubs / "started") == "--\n";
    std::this_thread::sleep_for(10ms);
  }
  EXPECT_TRUE(started);
  auto after = base::json::parse(support::readText(db));
  EXPECT_EQ((*after)["profiles"]["keep"], base::json::Json({{"name", "x"}, {"type", "custom"}}));
  EXPECT_EQ((*after)["version"], 3);
  // The new entry is keyed "tarvelo-" plus the profile ID and named after the profile.
  EXPECT_EQ((*after)["profiles"]["tarvelo-" + l.id]["name"], "Tarvelo · Weekend");
  EXPECT_EQ(l.call("POST", "/api/profile/play", R"({"id":"nope"})").body,
            errorReply("Profile not found"));
}

}  // namespace
