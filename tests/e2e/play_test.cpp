// Play endpoints of the running launcher over real sockets: the job state,
// a refused native play, the companion-mod registration, and the official
// launcher's profile entry with a stub launcher on the path.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "base/json.hpp"
#include "support/companion_jar.hpp"
#include "support/launcher_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"

using namespace support;

namespace {

// Drives one launcher through four play endpoints in order, against a workspace written before
// start-up. It reads the idle native job state, sees a direct play refused without a game sign-in,
// uploads the companion jar as a multipart form for the profile, and runs an official-launcher
// play. That last play must start the recording stub and merge a profile entry into the home
// folder's launcher_profiles.json. kProfile is the id used in kState and in every request body,
// and kBoundary frames the upload.
const std::string kProfile = "aaaaaaaaaaaaaaaa";
const std::string kBoundary = "----tarveloPlayBoundary";

// One fabric profile whose id is kProfile and whose game version matches the loader versions
// folder created below.
const char* kState = R"({
  "profiles": [{"id": "aaaaaaaaaaaaaaaa", "name": "Main", "minecraft": "1.21.11",
                "loader": "fabric", "java": "", "ram": 4096, "fov": 70,
                "sensitivity": 50, "requiredMod": true}],
  "servers": [],
  "settings": {"launcherExe": "", "playitExe": "", "accent": ""}
})";

TEST(PlayApi, JobStateRegistrationAndTheOfficialLauncher) {
  TempDir tmp;
  // The versions folder named for the fabric loader build is what the merged profile entry must
  // name as lastVersionId at the end.
  for (const char* d :
       {"runtime", "stubs", "data", "home/.minecraft/versions/fabric-loader-0.18.1-1.21.11"})
    fs::create_directories(tmp.path() / d);
  writeText(tmp / "data/state.json", kState);
  // The existing settings.keep entry lets the end of the test show that the launcher merges into
  // this file rather than replacing it.
  writeText(tmp / "home/.minecraft/launcher_profiles.json",
            R"({"profiles":{},"settings":{"keep":true}})");
  writeRecordingStub(tmp / "stubs/minecraft-launcher", tmp / "started.txt");
  LauncherOptions o;
  o.dataDir = tmp / "data";
  o.runtimeDir = tmp / "runtime";
  o.stubDir = tmp / "stubs";
  // HOME points the launcher at tmp/home, where the .minecraft folder was prepared, and APPDATA is
  // cleared.
  o.extraEnv = {{"HOME", (tmp / "home").string()}, {"APPDATA", ""}};
  RunningLauncher launcher(o);
  // Every POST below carries the console token in X-Vorn-Token. The GETs are sent without it.
  std::string token = consoleToken(launcher.port());
  auto post = [&](const std::string& target, const std::string& body, const std::string& type) {
    return request(launcher.port(), "POST", target,
                   {{"X-Vorn-Token", token}, {"Content-Type", type}}, body);
  };

  auto job = request(launcher.port(), "GET", "/api/native/job");
  EXPECT_EQ(job.status, 200);
  // Compared byte for byte, including the trailing newline: nothing has run, so every field is
  // empty or false.
  EXPECT_EQ(job.body,
            "{\"running\":false,\"phase\":\"\",\"lines\":[],\"error\":\"\",\"started\":\"\"}\n");

  // The fresh data folder holds no sign-in, so direct play answers 400; only the start of the
  // message is checked.
  auto play = post("/api/profile/direct-play", R"({"id":"aaaaaaaaaaaaaaaa"})", "application/json");
  EXPECT_EQ(play.status, 400);
  EXPECT_TRUE(play.body.starts_with("{\"error\":\"Not signed into Minecraft Java.")) << play.body;

  // The jar is built for the profile's game version, and the query names the same version and
  // loader.
  std::string jar = testing_support::companionJar(testing_support::companionDescriptor("1.21.11"));
  // A single form part named "file", opened with "--" plus the boundary and closed with the
  // boundary followed by "--".
  auto registered = post("/api/profile/requiredmod?minecraft=1.21.11&loader=fabric",
                         "--" + kBoundary +
                             "\r\nContent-Disposition: form-data; name=\"file\"; "
                             "filename=\"TarveloSettings.jar\"\r\n\r\n" +
                             jar + "\r\n--" + kBoundary + "--\r\n",
                         "multipart/form-data; boundary=" + kBoundary);
  EXPECT_EQ(registered.status, 200) << registered.body;
  auto status = request(launcher.port(), "GET", "/api/vorn/status?profile=" + kProfile);
  // After registration the profile's status reports integrity true.
  EXPECT_NE(status.body.find("\"integrity\":true"), std::string::npos) << status.body;

  auto official = post("/api/profile/play", R"({"id":"aaaaaaaaaaaaaaaa"})", "application/json");
  EXPECT_EQ(official.status, 200) << official.body;
  EXPECT_NE(official.body.find("Official Minecraft Launcher opened."), std::string::npos);
  bool started = false;
  // Polls up to 500 times at 10 ms, about 5 seconds. A record of "--\n" alone means the stub was
  // started with no arguments.
  for (int i = 0; i < 500 && !started; ++i) {
    started = readText(tmp / "started.txt") == "--\n";
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(started);
  auto db = base::json::parse(readText(tmp / "home/.minecraft/launcher_profiles.json"));
  ASSERT_TRUE(db);
  EXPECT_EQ((*db)["settings"]["keep"], true);
  // The entry key is "tarvelo-" followed by the profile id.
  EXPECT_EQ((*db)["profiles"]["tarvelo-" + kProfile]["lastVersionId"],
            "fabric-loader-0.18.1-1.21.11");
  // The registered jar is copied byte for byte into the profile's mods folder under a fixed name.
  EXPECT_EQ(readText(tmp / "data/profiles" / kProfile / "mods/tarvelosettings-required.jar"), jar);
}

}  // namespace
