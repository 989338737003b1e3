// Native play from POST "profile/direct-play" to a real JVM: the dispatcher in
// process, the sign-in, game, Fabric and Modrinth hosts as TLS fakes, and a
// recording stand-in for the game client compiled at build time. The Java
// runtimes the launcher provisions for games and hosted servers come from the
// same fakes.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <map>
#include <regex>
#include <thread>

#include "app/api.hpp"
#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/json.hpp"
#include "platform/port_probe.hpp"
#include "platform/process.hpp"
#include "support/api_request.hpp"
#include "support/companion_jar.hpp"
#include "support/fake_auth_services.hpp"
#include "support/runtime_tree.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::FakeAuthServices;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;
using testing_support::kMinecraftToken;
using testing_support::RuntimeTree;
using namespace std::chrono_literals;

const std::string kVersion = "1.20.1";  // needs Java 17, which the machine has
// The exact body a direct-play request gets once the job is queued. Every play in this file
// compares against it, so any change to the wording breaks all of them.
const std::string kQueued =
    "{\"message\":\"Tarvelo native game installation and launch queued. Watch the progress "
    "panel (no Prism or official launcher needed).\",\"ok\":true}\n";

// Reads a whole file, or throws with the reader's error text. A missing file then fails the test
// at once, rather than being compared as empty text.
std::string fileBytes(const fs::path& p) {
  auto b = base::readFile(p);
  if (!b) throw std::runtime_error(b.error().text());
  return *b;
}

// Polls every 10 ms until done() holds or the limit passes, then asks once more, so a condition
// that turns true right at the end still counts. The 60 s default leaves room for a full install
// and game run.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds limit = 60s) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < end) {
    if (done()) return true;
    std::this_thread::sleep_for(10ms);
  }
  return done();
}

// A zip with one entry. It serves wherever the launcher only needs a well-formed archive, such as
// the library jar and the natives archive it unpacks.
std::string zipWith(const std::string& name, const std::string& content) {
  testing_support::ZipBuilder zip;
  zip.add(name, content);
  return zip.finish();
}

// A download entry in the version document's form: url, SHA-1 of the bytes and their size. The
// launcher's verification then passes only on exactly these bytes.
Json download(const std::string& url, const std::string& bytes) {
  return {{"url", url}, {"sha1", base::sha1Hex(bytes)}, {"size", bytes.size()}};
}

// The official, Fabric and Modrinth hosts, serving one game version whose
// client and loader are the recording stand-in.
struct GameHosts {
  // The client and loader jars are read from the folder built with the tests. The fake upstream is
  // the last member built, and its handler reads the byte strings declared before it.
  GameHosts()
      : client(fileBytes(fs::path(FAKE_GAME_DIR) / "client.jar")),
        loader(fileBytes(fs::path(FAKE_GAME_DIR) / "loader.jar")),
        lwjgl(zipWith("org/lwjgl/Version.class", "lwjgl classes")),
        lwjglNatives(zipWith("liblwjgl.so", "native library bytes")),
        asset("icon bytes"),
        fabricApi(zipWith("fabric.mod.json", R"({"id":"fabric-api"})")),
        fake({"piston-meta.mojang.com", "piston-data.mojang.com", "libraries.minecraft.net",
              "resources.download.minecraft.net", "meta.fabricmc.net", "maven.fabricmc.net",
              "api.modrinth.com", "cdn.modrinth.com"},
             [this](const FakeRequest& r) { return answer(r); }) {
    // The index lists one object under its SHA-1 and size. The launcher then asks the resources
    // host for /<first two hex digits>/<full hash>, which answer() matches.
    assetIndex =
        Json{{"objects",
              {{"icons/icon.png", {{"hash", base::sha1Hex(asset)}, {"size", asset.size()}}}}}}
            .dump();
  }

  // The version document: modern argument lists, or the older single line.
  Json versionDocument() const {
    // mainClass and legacy are read on every request for this document. A test may therefore
    // change them after construction, as long as it does so before the first play.
    Json doc = {
        {"id", kVersion},
        {"type", "release"},
        {"mainClass", mainClass},
        {"assets", "5"},
        {"javaVersion", {{"component", "java-runtime-gamma"}, {"majorVersion", 17}}},
        {"assetIndex",
         download("https://piston-meta.mojang.com/v1/packages/aa/5.json", assetIndex)},
        {"downloads",
         {{"client", download("https://piston-data.mojang.com/v1/objects/bb/client.jar", client)}}},
        {"libraries",
         Json::array(
             {{{"name", "org.lwjgl:lwjgl:3.3.1"},
               {"downloads",
                {{"artifact",
                  download("https://libraries.minecraft.net/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar",
                           lwjgl)},
                 {"classifiers",
                  {{"natives-linux", download("https://libraries.minecraft.net/org/lwjgl/lwjgl/"
                                              "3.3.1/lwjgl-3.3.1-natives-linux.jar",
                                              lwjglNatives)}}}}},
               {"natives", {{"linux", "natives-linux"}}}},
              {{"name", "ca.weblite:java-objc-bridge:1.1"},
               {"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})},
               {"downloads",
                {{"artifact",
                  download("https://libraries.minecraft.net/ca/weblite/objc.jar", "never")}}}}})}};
    // Every library artifact gets an empty path first, and the real paths are filled in below. The
    // second library's only rule allows it on osx, so on this machine it is left out of the class
    // path.
    for (auto& lib : doc["libraries"])
      for (auto* d : {&lib["downloads"]["artifact"]}) (*d)["path"] = "";
    doc["libraries"][0]["downloads"]["artifact"]["path"] = "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar";
    doc["libraries"][0]["downloads"]["classifiers"]["natives-linux"]["path"] =
        "org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar";
    doc["libraries"][1]["downloads"]["artifact"]["path"] = "ca/weblite/objc.jar";
    // The older form has one space-separated minecraftArguments string and no jvm list. The second
    // test checks that the launcher then adds the library path and class path itself.
    if (legacy) {
      doc["minecraftArguments"] =
          "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} "
          "--assetsDir ${assets_root} --assetIndex ${assets_index_name} --uuid ${auth_uuid} "
          "--accessToken ${auth_access_token} --userType ${user_type} --versionType "
          "${version_type}";
      return doc;
    }
    // Plain strings are mixed with rule objects. The demo and custom-resolution entries need
    // features the launcher does not enable, so they are dropped. ${quickPlayPath} has no value
    // and reaches the game exactly as written, as the first test expects.
    doc["arguments"] = {
        {"game",
         Json::array({"--username",
                      "${auth_player_name}",
                      "--version",
                      "${version_name}",
                      "--gameDir",
                      "${game_directory}",
                      "--assetsDir",
                      "${assets_root}",
                      "--assetIndex",
                      "${assets_index_name}",
                      "--uuid",
                      "${auth_uuid}",
                      "--accessToken",
                      "${auth_access_token}",
                      "--clientId",
                      "${clientid}",
                      "--xuid",
                      "${auth_xuid}",
                      "--userType",
                      "${user_type}",
                      "--versionType",
                      "${version_type}",
                      {{"rules", Json::array({{{"action", "allow"},
                                               {"features", {{"is_demo_user", true}}}}})},
                       {"value", "--demo"}},
                      {{"rules", Json::array({{{"action", "allow"},
                                               {"features", {{"has_custom_resolution", true}}}}})},
                       {"value", Json::array({"--width", "${resolution_width}"})}},
                      "--quickPlayPath",
                      "${quickPlayPath}"})},
        {"jvm",
         Json::array({{{"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "osx"}}}}})},
                       {"value", Json::array({"-XstartOnFirstThread"})}},
                      {{"rules", Json::array({{{"action", "allow"}, {"os", {{"arch", "x86"}}}}})},
                       {"value", "-Xss1M"}},
                      {{"rules", Json::array({{{"action", "allow"}, {"os", {{"name", "linux"}}}}})},
                       {"value", "-Dos.rule=linux"}},
                      "-Djava.library.path=${natives_directory}",
                      "-Dminecraft.launcher.brand=${launcher_name}",
                      "-Dminecraft.launcher.version=${launcher_version}",
                      "-cp",
                      "${classpath}"})}};
    return doc;
  }

  // Serves every fake host from one function. Runtime files are matched first by full https URL,
  // then fixed paths for the manifest, version document, game files, loader and mod. Anything else
  // is a 404. Several checks go by path alone, because those paths occur on one host only.
  FakeReply answer(const FakeRequest& r) {
    if (auto it = runtimeFiles.bytes.find("https://" + r.host + r.path);
        it != runtimeFiles.bytes.end()) {
      FakeReply reply = FakeReply::bytes(it->second);
      // Holding the slowAddress file back 1.5 s gives the progress test time to see every other
      // runtime file finish first.
      if (it->first == slowAddress) reply.delay = std::chrono::milliseconds(1500);
      return reply;
    }
    if (r.host == "piston-meta.mojang.com" && r.path == "/mc/game/version_manifest_v2.json")
      return FakeReply::json(
          Json{{"latest", {{"release", kVersion}}},
               {"versions", Json::array({{{"id", kVersion},
                                          {"type", "release"},
                                          {"url", "https://piston-meta.mojang.com/v1/packages/cc/" +
                                                      kVersion + ".json"},
                                          {"sha1", "cc"}}})}}
              .dump());
    // The version document is rebuilt for each request, so changes to legacy or mainClass made
    // after construction take effect.
    if (r.path == "/v1/packages/cc/" + kVersion + ".json")
      return FakeReply::json(versionDocument().dump());
    if (r.path == "/v1/packages/aa/5.json") return FakeReply::json(assetIndex);
    if (r.path == "/v1/objects/bb/client.jar") return FakeReply::bytes(client);
    if (r.path == "/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar") return FakeReply::bytes(lwjgl);
    if (r.path == "/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1-natives-linux.jar")
      return FakeReply::bytes(lwjglNatives);
    if (r.host == "resources.download.minecraft.net" &&
        r.path == "/" + base::sha1Hex(asset).substr(0, 2) + "/" + base::sha1Hex(asset))
      return FakeReply::bytes(asset);
    // Two loaders are listed and only 0.16.9 is marked stable. The first test expects that one to
    // be selected.
    if (r.path == "/v2/versions/loader/" + kVersion)
      return FakeReply::json(
          R"([{"loader":{"version":"0.16.9","stable":true}},{"loader":{"version":"0.16.8"}}])");
    // The loader profile inherits the game version and replaces the main class with FakeKnot. Its
    // single library resolves under the maven URL to the jar served just below. Its jvm argument
    // yields the fabric.emulation=yes property checked in the first test.
    if (r.path == "/v2/versions/loader/" + kVersion + "/0.16.9/profile/json")
      return FakeReply::json(
          Json{{"id", "fabric-loader-0.16.9-" + kVersion},
               {"inheritsFrom", kVersion},
               {"mainClass", "FakeKnot"},
               {"arguments",
                {{"game", Json::array()}, {"jvm", Json::array({"-Dfabric.emulation=yes"})}}},
               {"libraries", Json::array({{{"name", "net.fabricmc:fabric-loader:0.16.9"},
                                           {"url", "https://maven.fabricmc.net/"}}})}}
              .dump());
    if (r.path == "/net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar")
      return FakeReply::bytes(loader);
    // The mod search. r.path excludes the query string, so the search parameters are not checked
    // here; the first test checks the full target instead.
    if (r.host == "api.modrinth.com" && r.path == "/v2/project/P7dR8mSH/version")
      return FakeReply::json(
          Json::array(
              {{{"files",
                 Json::array(
                     {{{"url",
                        "https://cdn.modrinth.com/data/P7dR8mSH/fabric-api-0.92.2+1.20.1.jar"},
                       {"filename", "fabric-api-0.92.2+1.20.1.jar"},
                       {"primary", true},
                       {"hashes",
                        {{"sha1", base::sha1Hex(fabricApi)},
                         {"sha512", base::sha512Hex(fabricApi)}}},
                       {"size", fabricApi.size()}}})}}})
              .dump());
    if (r.path == "/data/P7dR8mSH/fabric-api-0.92.2+1.20.1.jar") return FakeReply::bytes(fabricApi);
    return FakeReply::empty(404);
  }

  // Counts recorded requests with this exact path. This lets a test prove a file was downloaded
  // only once across two plays.
  std::size_t requestsTo(const std::string& path) const {
    std::size_t n = 0;
    for (const auto& r : fake.requests()) n += r.path == path;
    return n;
  }

  std::string client, loader, lwjgl, lwjglNatives, asset, assetIndex, fabricApi;
  // When true, versionDocument() uses the single-line argument form.
  bool legacy = false;
  // Set empty to make the version document lack a main class, which the launcher must reject
  // before starting any process.
  std::string mainClass = "FakeGame";
  // The Java runtime the version's document names, with a stand-in bin/java.
  RuntimeTree runtime = RuntimeTree::sample("java-runtime-gamma", "17.0.15");
  // The lookup table answer() uses. A test that changes runtime.platform must call serve() again
  // to refresh it.
  RuntimeTree::Served runtimeFiles = runtime.serve();
  std::string slowAddress;  // a file that comes late
  FakeUpstream fake;  // last: its threads call answer()
};

// One routing for two fakes with their own CAs.
net::Routing joined(const net::Routing& a, const net::Routing& b, const fs::path& bundle) {
  // Writes both CA certificates into one bundle, so the launcher trusts the game hosts and the
  // sign-in hosts through a single caFile. The host lists are joined, a's hosts first.
  net::Routing r;
  r.caFile = bundle.string();
  std::ofstream out(bundle);
  out << fileBytes(a.caFile) << fileBytes(b.caFile);
  r.hosts = a.hosts;
  r.hosts.insert(r.hosts.end(), b.hosts.begin(), b.hosts.end());
  return r;
}

// A launcher over a fresh temporary store, wired to the fake hosts. The GameHosts and
// FakeAuthServices passed in must outlive it, since the application reaches them over the network
// while jobs run.
struct Launcher {
  Launcher(GameHosts& hosts, FakeAuthServices& auth) {
    // The store creates a profile when opened. id and gameDir take the first one, whose folder is
    // profiles/<id> under the data folder.
    auto opened = store::Store::open(dir.path());
    if (!opened) throw std::runtime_error(opened.error().text());
    store = std::move(*opened);
    host = std::make_unique<servers::ServerHost>(*store);
    requests = std::make_unique<servers::RequestsHost>(*store, *host);
    // The sign-in wait returns at once and only reports whether the context is still live. Polling
    // for the token therefore needs no real delay.
    auth::SignInOptions options{
        .sleep = [](const net::Context& ctx, std::chrono::seconds) { return !ctx.ended(); }};
    app = std::make_unique<app::Application>(
        *store, *host, *requests, "token", false,
        joined(hosts.fake.routing(), auth.routing(), tmp / "bundle.pem"), std::move(options));
    id = store->snapshot().profiles.at(0).id;
    gameDir = dir.path() / "profiles" / id;
  }

  // Passes the request straight to the application's API handler, with no socket. Every reply body
  // is kept, so tests can later check that no reply ever held the token.
  http::Response call(std::string method, std::string target, std::string body = "",
                      std::string contentType = "") {
    http::Request req =
        support::apiRequest(std::move(method), target, std::move(body), contentType);
    auto res = app->api(req);
    replies += res.body;
    return res;
  }

  // A client id must be set before auth/start is accepted. The sign-in then completes in the
  // background against the fake auth services, so this waits for the session to appear.
  void signIn() {
    ASSERT_TRUE(store->change([](store::Model& m) -> base::Status {
      m.settings.microsoftClientId = "00000000-1111-2222-3333-444444444444";
      return {};
    }));
    ASSERT_EQ(call("POST", "/api/native/auth/start").status, 200);
    ASSERT_TRUE(eventually([&] { return app->signIn().authSession().has_value(); }));
  }

  // Changes the test's profile inside a store transaction. If no profile has this id, nothing
  // changes and no error is raised.
  void edit(const std::function<void(store::Profile&)>& f) {
    ASSERT_TRUE(store->change([&](store::Model& m) -> base::Status {
      for (auto& p : m.profiles)
        if (p.id == id) f(p);
      return {};
    }));
  }

  // The playable version, without a loader.
  void useVanilla() {
    edit([](store::Profile& p) {
      p.minecraft = kVersion;
      p.loader = "vanilla";
    });
  }

  // Registers the companion jar for the loader and kVersion through the upload endpoint. The
  // multipart layout and boundary are the same ones the API tests use.
  void registerCompanion(const std::string& jar) {
    std::string body =
        "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"ts.jar\"\r\n\r\n" +
        jar + "\r\n--XyZ--\r\n";
    auto res = call("POST", "/api/profile/requiredmod?minecraft=" + kVersion + "&loader=fabric",
                    body, "multipart/form-data; boundary=XyZ");
    ASSERT_EQ(res.status, 200) << res.body;
  }

  std::string play() {
    return call("POST", "/api/profile/direct-play", R"({"id":")" + id + R"("})").body;
  }

  // The job tracker's state as JSON. Tests compare it whole, so every field counts.
  Json job() { return Json::parse(call("GET", "/api/native/job").body); }

  // The job once it is no longer running.
  Json finishedJob() {
    // Polls until running is false and returns that final state. On timeout, the failure message
    // prints the last state seen.
    Json state;
    EXPECT_TRUE(eventually([&] {
      state = job();
      return !state["running"].get<bool>();
    })) << state.dump(2);
    return state;
  }

  support::TempDir dir, tmp;
  std::unique_ptr<store::Store> store;
  std::unique_ptr<servers::ServerHost> host;
  std::unique_ptr<servers::RequestsHost> requests;
  std::unique_ptr<app::Application> app;
  std::string id;
  fs::path gameDir;
  std::string replies;  // every reply body so far
};

// Progress texts without their time stamps.
std::vector<std::string> texts(const Json& state) {
  // Each progress line is expected as HH:MM:SS, two spaces, then the text. Lines without that
  // stamp keep an UNSTAMPED prefix, so tests can show that error lines carry no time.
  std::vector<std::string> out;
  std::regex stamped(R"((\d\d):(\d\d):(\d\d)  (.*))");
  for (const auto& line : state["lines"]) {
    std::string s = line;
    std::smatch m;
    if (std::regex_match(s, m, stamped))
      out.push_back(m[4]);
    else
      out.push_back("UNSTAMPED " + s);
  }
  return out;
}

// What the recording game client wrote about its own run: main class, working folder, process id,
// system properties, and arguments in order.
struct GameRecord {
  std::string main, cwd, pid;
  std::map<std::string, std::string> props;
  std::vector<std::string> args;
};

GameRecord readRecord(const fs::path& gameDir) {
  // A missing record file yields an empty record rather than an error.
  GameRecord rec;
  std::ifstream in(gameDir / "fake-game-record.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with("main="))
      rec.main = line.substr(5);
    else if (line.starts_with("cwd="))
      rec.cwd = line.substr(4);
    else if (line.starts_with("pid="))
      rec.pid = line.substr(4);
    else if (line.starts_with("arg="))
      rec.args.push_back(line.substr(4));
    else if (line.starts_with("prop:")) {
      auto eq = line.find('=');
      // The key runs from after prop: up to the first =, and the value is the rest. For example,
      // prop:a=b=c gives key a and value b=c.
      rec.props[line.substr(5, eq - 5)] = line.substr(eq + 1);
    }
  }
  return rec;
}

// Files under `root` that hold `secret`, apart from those named in `except`.
std::vector<std::string> filesHolding(const fs::path& root, const std::string& secret,
                                      const std::vector<fs::path>& except) {
  // Compares each path exactly as the iterator yields it, so entries in except must be spelled the
  // same way, with root as given.
  std::vector<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    if (std::find(except.begin(), except.end(), e.path()) != except.end()) continue;
    if (fileBytes(e.path()).find(secret) != std::string::npos) out.push_back(e.path().string());
  }
  return out;
}

unsigned modeOf(const fs::path& p) {
  // Returns the permission bits only. If stat fails, the zeroed struct gives 0.
  struct stat st {};
  ::stat(p.c_str(), &st);
  return st.st_mode & 0777;
}

TEST(NativePlay, FabricProfileWithCompanionModRunsTheGameToTheEnd) {
  // The full path for a signed-in profile with the loader and companion mod, custom RAM, FOV and
  // sensitivity, and a blank Java path, so the launcher must provision a runtime.
  GameHosts hosts;
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  // Before any play, the tracker reports an idle, empty job.
  EXPECT_EQ(l.job().dump(), R"({"running":false,"phase":"","lines":[],"error":"","started":""})");
  l.signIn();
  std::string companion =
      testing_support::companionJar(testing_support::companionDescriptor(kVersion));
  l.registerCompanion(companion);
  l.edit([](store::Profile& p) {
    p.minecraft = kVersion;
    p.loader = "fabric";
    p.requiredMod = true;
    p.ram = 3072;
    p.fov = 90;
    p.sensitivity = 40;
    // Whitespace only, which the launcher treats as no Java set. It then installs the runtime the
    // version document names, as the tarvelo.runtime property later shows.
    p.java = "  ";
  });
  fs::create_directories(l.gameDir);
  // An existing options file that the job must merge into. lang stays, fov 90 is written as
  // 0.5000, and sensitivity 40 is added as 0.4000.
  support::writeText(l.gameDir / "options.txt", "lang:en_us\nfov:0.0\n");

  EXPECT_EQ(l.play(), kQueued);
  Json state = l.finishedJob();
  EXPECT_EQ(state["phase"], "Finished") << state.dump(2);
  EXPECT_EQ(state["error"], "");
  // started must be an RFC 3339 time with seconds and either Z or a numeric offset.
  std::regex rfc3339(R"(\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d(Z|[+-]\d\d:\d\d))");
  EXPECT_TRUE(std::regex_match(state["started"].get<std::string>(), rfc3339)) << state["started"];
  // The exact order of progress lines. The install line reports 6 files and 0 MB for the sample
  // runtime tree.
  EXPECT_EQ(texts(state), (std::vector<std::string>{
                              "Checking required TarveloSettings JAR...",
                              "Downloading Fabric API mod for 1.20.1...",
                              "Loading official Minecraft and Fabric manifests...",
                              "Selected Fabric loader 0.16.9",
                              "Downloading/verifying Minecraft game JAR...",
                              "Downloading/verifying libraries...",
                              "Downloading/verifying game assets (this may take a while)...",
                              "Verified 1 Minecraft assets",
                              "Installing Java 17 (java-runtime-gamma 17.0.15): 6 files, 0 MB",
                              "Java 17 (java-runtime-gamma 17.0.15) installed",
                              "Launching Minecraft Java 1.20.1 fabric as Steve...",
                              "Minecraft process started. Press Right Shift in game if the "
                              "TarveloSettings JAR was installed.",
                              "Minecraft exited normally",
                          }));

  // The command line the game received.
  GameRecord rec = readRecord(l.gameDir);
  // Installed game files live under native-game in the data folder, shared by all profiles. The
  // game's working folder is the profile's own folder.
  const fs::path root = l.dir.path() / "native-game";
  const std::string natives = (root / "natives" / kVersion).string();
  // Class path order: the version's libraries first, then the loader's library, with the client
  // jar last.
  const std::string classPath =
      (root / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar").string() + ":" +
      (root / "libraries/net/fabricmc/fabric-loader/0.16.9/fabric-loader-0.16.9.jar").string() +
      ":" + (root / "versions" / kVersion / (kVersion + ".jar")).string();
  EXPECT_EQ(rec.main, "FakeKnot");
  EXPECT_EQ(fs::path(rec.cwd), fs::canonical(l.gameDir));
  EXPECT_EQ(rec.props["java.library.path"], natives);
  EXPECT_EQ(rec.props["java.class.path"], classPath);
  EXPECT_EQ(rec.props["file.encoding"], "UTF-8");
  EXPECT_EQ(rec.props["os.rule"], "linux");
  EXPECT_EQ(rec.props["minecraft.launcher.brand"], "Tarvelo");
  EXPECT_EQ(rec.props["fabric.emulation"], "yes");
  // The game ran on the provisioned runtime, and only on it.
  EXPECT_EQ(rec.props["tarvelo.runtime"], "17.0.15");
  // The provisioned bin/java is byte for byte the first file of the served runtime tree.
  EXPECT_EQ(fileBytes(l.dir.path() / "runtimes/java-runtime-gamma/bin/java"),
            hosts.runtime.files[0].bytes);
  // Placeholders are filled from the sign-in and the paths above. clientid and xuid become empty
  // strings, and versionType carries the launcher's name. The rule-guarded demo and resolution
  // entries are absent.
  EXPECT_EQ(rec.args,
            (std::vector<std::string>{"--username",      "Steve",
                                      "--version",       kVersion,
                                      "--gameDir",       l.gameDir.string(),
                                      "--assetsDir",     (root / "assets").string(),
                                      "--assetIndex",    "5",
                                      "--uuid",          "069a79f444e94726a5befca90e38aaf5",
                                      "--accessToken",   kMinecraftToken,
                                      "--clientId",      "",
                                      "--xuid",          "",
                                      "--userType",      "msa",
                                      "--versionType",   "Tarvelo",
                                      "--quickPlayPath", "${quickPlayPath}"}));
  // The entry in the natives archive was unpacked into the version's natives folder.
  EXPECT_EQ(fileBytes(fs::path(natives) / "liblwjgl.so"), "native library bytes");

  // What the job put into the profile.
  EXPECT_EQ(fileBytes(l.gameDir / "options.txt"),
            "lang:en_us\nfov:0.5000\nmouseSensitivity:0.4000\n");
  // The registered companion jar is copied into mods under a fixed name, unchanged.
  EXPECT_EQ(fileBytes(l.gameDir / "mods" / "tarvelosettings-required.jar"), companion);
  EXPECT_EQ(fileBytes(l.gameDir / "mods" / "fabric-api-0.92.2+1.20.1.jar"), hosts.fabricApi);
  // The mod search is the first request the fake hosts see. Loader and game version are sent as
  // URL-encoded JSON arrays.
  EXPECT_EQ(
      hosts.fake.requests().at(0).target,
      "/v2/project/P7dR8mSH/version?loaders=%5B%22fabric%22%5D&game_versions=%5B%221.20.1%22%5D");

  // The game's own output, and only that run's.
  fs::path log = l.gameDir / "tarvelo-game.log";
  // The log holds both standard output and standard error, and only the owner can read or write
  // it.
  std::string logText = fileBytes(log);
  EXPECT_NE(logText.find("fake game: started FakeKnot\n"), std::string::npos) << logText;
  EXPECT_NE(logText.find("fake game: a warning on standard error\n"), std::string::npos);
  EXPECT_NE(logText.find("fake game: exiting with 0\n"), std::string::npos);
  EXPECT_EQ(modeOf(log), 0600u);

  // The token went only into the game's argument list.
  EXPECT_EQ(l.replies.find(kMinecraftToken), std::string::npos);
  EXPECT_EQ(filesHolding(l.dir.path(), kMinecraftToken, {l.gameDir / "fake-game-record.txt"}),
            std::vector<std::string>{});
}

TEST(NativePlay, AFailingGameFailsTheJobAndTheNextPlayReusesTheFiles) {
  // Older argument form, vanilla, a Java found on PATH, a game told to exit with 3, and a log left
  // over from an earlier run.
  GameHosts hosts;
  hosts.legacy = true;
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  l.signIn();
  l.edit([](store::Profile& p) {
    p.minecraft = kVersion;
    p.loader = "vanilla";
    p.requiredMod = false;
    p.ram = 2048;
    // The spaces are trimmed, and a bare java is looked up on PATH. No runtime is provisioned, as
    // the missing runtimes folder shows below.
    p.java = " java ";
  });
  fs::create_directories(l.gameDir);
  // The recording client reads this file and exits with the number in it.
  support::writeText(l.gameDir / "fake-game-exit", "3");
  // The run must replace this log, not append to it; the older text must be gone afterwards.
  support::writeText(l.gameDir / "tarvelo-game.log", "output of an older run\n");

  EXPECT_EQ(l.play(), kQueued);
  Json state = l.finishedJob();
  const std::string error =
      "Minecraft exited with error: exit status 3. See tarvelo-game.log in the profile folder";
  EXPECT_EQ(state["phase"], "Failed");
  EXPECT_EQ(state["error"], error);
  // The last line is the error itself, without a time stamp.
  EXPECT_EQ(state["lines"].back(), "ERROR: " + error);
  auto t = texts(state);
  ASSERT_GE(t.size(), 3u);
  // Vanilla without the companion mod skips both mod steps, so loading the manifests is the first
  // line.
  EXPECT_EQ(t[0], "Loading official Minecraft and Fabric manifests...");
  // The started message is second to last; only the error line follows it.
  EXPECT_EQ(t[t.size() - 2],
            "Minecraft process started. Press Right Shift in game if the TarveloSettings JAR was "
            "installed.");
  EXPECT_FALSE(fs::exists(l.gameDir / "mods"));  // no companion mod, no Fabric API

  // The older document form: library path and class path added before the main class.
  GameRecord rec = readRecord(l.gameDir);
  const fs::path root = l.dir.path() / "native-game";
  EXPECT_EQ(rec.main, "FakeGame");
  EXPECT_EQ(rec.props["java.library.path"], (root / "natives" / kVersion).string());
  EXPECT_EQ(rec.props.count("tarvelo.runtime"), 0u);  // the Java the profile names
  EXPECT_FALSE(fs::exists(l.dir.path() / "runtimes"));
  EXPECT_EQ(rec.props["java.class.path"],
            (root / "libraries/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar").string() + ":" +
                (root / "versions" / kVersion / (kVersion + ".jar")).string());
  // In the legacy list, msa is third from the end, followed by --versionType and its value.
  EXPECT_EQ(rec.args.at(rec.args.size() - 3), "msa");
  EXPECT_EQ(std::count(rec.args.begin(), rec.args.end(), kMinecraftToken), 1);
  std::string logText = fileBytes(l.gameDir / "tarvelo-game.log");
  EXPECT_EQ(logText.find("older run"), std::string::npos);
  EXPECT_NE(logText.find("fake game: exiting with 3"), std::string::npos);

  // Installed files stay and are reused: no second download of the game.
  // A relative Java path names the runtime relative to the launcher's own
  // folder, not the profile's.
  fs::remove(l.gameDir / "fake-game-exit");
  // The path is made relative to the test's current folder. The check below ensures it did not end
  // up absolute, which would make it pass regardless of how the launcher resolves it.
  auto java = platform::findExecutable("java");
  ASSERT_TRUE(java);
  std::string relativeJava = fs::relative(fs::canonical(*java), fs::current_path()).string();
  ASSERT_FALSE(relativeJava.starts_with("/"));
  l.edit([&](store::Profile& p) { p.java = relativeJava; });
  // One download of the client so far. After the second play it is still one, because installed
  // files that verify are reused.
  EXPECT_EQ(hosts.requestsTo("/v1/objects/bb/client.jar"), 1u);
  EXPECT_EQ(l.play(), kQueued);
  state = l.finishedJob();
  EXPECT_EQ(state["phase"], "Finished") << state.dump(2);
  EXPECT_EQ(state["error"], "");
  EXPECT_EQ(hosts.requestsTo("/v1/objects/bb/client.jar"), 1u);
  EXPECT_EQ(hosts.requestsTo("/org/lwjgl/lwjgl/3.3.1/lwjgl-3.3.1.jar"), 1u);
  EXPECT_EQ(l.replies.find(kMinecraftToken), std::string::npos);
}

// While it lives, the only Java on the path is Java 11, too old for any game here.
struct OldJavaOnPath {
  // Saves PATH, then writes a java script that prints version 11 on standard error. Its folder is
  // placed ahead of only /usr/bin and /bin. The destructor restores the saved PATH.
  explicit OldJavaOnPath(const fs::path& folder) : saved(std::getenv("PATH")) {
    support::writeScript(folder / "java",
                         "#!/bin/sh\necho 'openjdk version \"11.0.2\" 2019-01-15' >&2\n");
    std::string path = folder.string() + ":/usr/bin:/bin";
    ::setenv("PATH", path.c_str(), 1);
  }
  ~OldJavaOnPath() { ::setenv("PATH", saved.c_str(), 1); }
  std::string saved;
};

TEST(NativePlay, WithoutARuntimeForThisPlatformTheSystemJavaMustDo) {
  // The catalogue offers the version's runtime for mac-os only. On this machine the launcher must
  // fall back to PATH, where only Java 11 is found.
  GameHosts hosts;
  hosts.runtime.platform = "mac-os";
  // serve() is called again because runtimeFiles was filled when GameHosts was built, before the
  // platform changed.
  hosts.runtimeFiles = hosts.runtime.serve();
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  l.signIn();
  l.edit([](store::Profile& p) {
    p.minecraft = kVersion;
    p.loader = "vanilla";
    p.java = "";
  });
  OldJavaOnPath oldJava(l.tmp / "bin");
  EXPECT_EQ(l.play(), kQueued);
  Json state = l.finishedJob();
  EXPECT_EQ(state["error"],
            "Minecraft 1.20.1 needs Java 17, and no Java runtime is offered for this platform: "
            "Minecraft 1.20.1 needs at least Java 17; selected Java is 11. Install Java 17 and "
            "set the server Java path");
  // The job failed before installing anything or starting any process.
  EXPECT_FALSE(fs::exists(l.dir.path() / "runtimes/java-runtime-gamma"));
  EXPECT_FALSE(fs::exists(l.gameDir / "fake-game-record.txt"));
}

TEST(NativePlay, ASecondPlayWhileTheGameRunsIsRefused) {
  // The hold file keeps the recording client running until the release file appears, so the job
  // stays in its started phase.
  GameHosts hosts;
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  l.signIn();
  l.useVanilla();
  fs::create_directories(l.gameDir);
  support::writeText(l.gameDir / "fake-game-hold", "");
  EXPECT_EQ(l.play(), kQueued);
  Json running;
  ASSERT_TRUE(eventually([&] {
    running = l.job();
    return running["phase"] ==
           "Minecraft process started. Press Right Shift in game if the TarveloSettings JAR was "
           "installed.";
  })) << running.dump(2);
  EXPECT_TRUE(running["running"]);

  // A second play is refused with 400 and leaves the job state exactly as it was.
  auto again = l.call("POST", "/api/profile/direct-play", R"({"id":")" + l.id + R"("})");
  EXPECT_EQ(again.status, 400);
  EXPECT_EQ(again.body,
            "{\"error\":\"Minecraft installation or launch already in progress. Check the Native "
            "Play status\"}\n");
  EXPECT_EQ(l.job(), running);

  // The game leads a session of its own, so it outlives the launcher and our
  // signals do not reach it.
  GameRecord rec;
  ASSERT_TRUE(eventually([&] {
    rec = readRecord(l.gameDir);
    return !rec.pid.empty();
  }));
  pid_t pid = std::stoi(rec.pid);
  // getsid(pid) equal to pid means the game leads its own session. A value different from
  // getsid(0) shows it is outside the test's session.
  EXPECT_EQ(::getsid(pid), pid);
  EXPECT_NE(::getsid(pid), ::getsid(0));

  // Releasing the hold lets the game exit with 0. The job then finishes and keeps the start time
  // of that same run.
  support::writeText(l.gameDir / "fake-game-release", "");
  Json state = l.finishedJob();
  EXPECT_EQ(state["phase"], "Finished");
  EXPECT_EQ(state["started"], running["started"]);
}

TEST(NativePlay, RefusalsBeforeAJobAndFailuresInIt) {
  // The refusals happen in order: the profile must exist, its loader must be supported, then the
  // user must be signed in. None of them creates a job, so the tracker stays idle.
  GameHosts hosts;
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  const std::string notSignedIn =
      "Not signed into Minecraft Java. Open Tarvelo → Launcher settings → Microsoft sign-in first "
      "(an approved Minecraft Services app registration is required)";
  auto errorOf = [&](const std::string& id) {
    auto res = l.call("POST", "/api/profile/direct-play", R"({"id":")" + id + R"("})");
    EXPECT_EQ(res.status, 400);
    return Json::parse(res.body)["error"].get<std::string>();
  };
  // An id that no profile has.
  EXPECT_EQ(errorOf("ffffffffffffffff"), "Tarvelo profile not found");
  l.edit([](store::Profile& p) { p.loader = "forge"; });
  EXPECT_EQ(
      errorOf(l.id),
      "Native v1.8 supports Fabric and vanilla only; forge will be supported in a future release");
  l.edit([](store::Profile& p) { p.loader = "vanilla"; });
  EXPECT_EQ(errorOf(l.id), notSignedIn);
  EXPECT_EQ(l.job().dump(), R"({"running":false,"phase":"","lines":[],"error":"","started":""})");

  // A vanilla profile that requires the companion mod is accepted, then fails.
  l.signIn();
  // The companion check runs inside the job, so the play is accepted and then fails at its first
  // step.
  l.edit([](store::Profile& p) { p.requiredMod = true; });
  EXPECT_EQ(l.play(), kQueued);
  Json state = l.finishedJob();
  const std::string fabricOnly =
      "The required in-game mod needs Fabric. Choose Fabric or turn off Require TarveloSettings";
  EXPECT_EQ(state["phase"], "Failed");
  EXPECT_EQ(state["error"], fabricOnly);
  // Only the check line and the unstamped error appear.
  EXPECT_EQ(texts(state), (std::vector<std::string>{"Checking required TarveloSettings JAR...",
                                                    "UNSTAMPED ERROR: " + fabricOnly}));

  // Signed out: refused at once, and the tracker still shows the last job.
  ASSERT_EQ(l.call("POST", "/api/native/auth/logout").status, 200);
  EXPECT_EQ(errorOf(l.id), notSignedIn);
  // Logging out does not clear the tracker.
  EXPECT_EQ(l.job(), state);

  // A Fabric profile whose companion mod is not registered fails in the job.
  l.signIn();
  l.edit([](store::Profile& p) {
    p.loader = "fabric";
    p.minecraft = kVersion;
  });
  EXPECT_EQ(l.play(), kQueued);
  state = l.finishedJob();
  EXPECT_TRUE(state["error"].get<std::string>().starts_with(
      "TarveloSettings is not registered for fabric 1.20.1."))
      << state["error"];
  // Each failure here ended before any request reached the game, loader or mod hosts.
  EXPECT_EQ(hosts.fake.requestCount(), 0u);
}

TEST(NativePlay, AVersionWithoutMainClassFailsBeforeAnyProcess) {
  GameHosts hosts;
  // An empty main class in the version document.
  hosts.mainClass = "";
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  l.signIn();
  l.useVanilla();
  EXPECT_EQ(l.play(), kQueued);
  Json state = l.finishedJob();
  EXPECT_EQ(state["phase"], "Failed");
  EXPECT_EQ(state["error"], "Minecraft manifest missing main class");
  EXPECT_EQ(state["lines"].back(), "ERROR: Minecraft manifest missing main class");
  // Neither the log nor a record exists: the check ran before the process and its log were
  // created.
  EXPECT_FALSE(fs::exists(l.gameDir / "tarvelo-game.log"));
  EXPECT_FALSE(fs::exists(l.gameDir / "fake-game-record.txt"));
  // The options were written before installation.
  EXPECT_TRUE(fs::exists(l.gameDir / "options.txt"));
}

TEST(NativePlay, TheJobsDeadlineDoesNotEndTheGame) {
  // Calls nativePlay directly with a 4 s deadline. If reaching the started phase took more than 3
  // s, the test releases the game and skips. Otherwise it waits until 5 s after acceptance and
  // checks the job still waits on the game.
  GameHosts hosts;
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  l.signIn();
  l.useVanilla();
  fs::create_directories(l.gameDir);
  support::writeText(l.gameDir / "fake-game-hold", "");
  play::NativeDeps deps = l.app->nativeDeps();
  deps.deadline = 4s;
  auto accepted = std::chrono::steady_clock::now();
  // Returns once the job is accepted; the job then runs on its own thread.
  ASSERT_TRUE(play::nativePlay(deps, l.id));
  const std::string started =
      "Minecraft process started. Press Right Shift in game if the TarveloSettings JAR was "
      "installed.";
  ASSERT_TRUE(
      eventually([&] { return l.job()["phase"] == started || !l.job()["running"].get<bool>(); }));
  if (std::chrono::steady_clock::now() - accepted > 3s) {
    support::writeText(l.gameDir / "fake-game-release", "");
    l.finishedJob();
    GTEST_SKIP() << "installation took most of the deadline on this machine";
  }
  // Well past the deadline, the game still runs and the job still waits for it.
  std::this_thread::sleep_until(accepted + 5s);
  EXPECT_TRUE(l.job()["running"]);
  support::writeText(l.gameDir / "fake-game-release", "");
  Json state = l.finishedJob();
  EXPECT_EQ(state["phase"], "Finished") << state.dump(2);
  EXPECT_NE(fileBytes(l.gameDir / "tarvelo-game.log").find("fake game: exiting with 0"),
            std::string::npos);
}

// Gone, or a zombie no one has collected yet.
bool processGone(pid_t pid) {
  // An empty read of /proc/<pid>/stat means there is no such process. The state letter is two
  // characters after the last ), because the name in parentheses may itself hold spaces or
  // parentheses. For example, '42 (java) Z 1' has Z at close+2.
  std::string stat = support::readText("/proc/" + std::to_string(pid) + "/stat");
  if (stat.empty()) return true;
  std::size_t close = stat.rfind(')');
  return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
}

// A crashed game ends the job with its old message, and the job says why:
// each way of crashing, one after another, so each run also has the earlier
// runs' crash files (and an older report of another cause) beside it.
TEST(NativePlay, ACrashedGameSaysWhyAndHowToFixIt) {
  // Each case writes a crash order, plays, and expects its own cause, advice, report and missing
  // mod, along with the last three progress lines.
  GameHosts hosts;
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  l.signIn();
  l.useVanilla();
  // 3072 MB gives the memory advice a figure to raise from; it suggests 5120 MB.
  l.edit([](store::Profile& p) { p.ram = 3072; });
  fs::create_directories(l.gameDir / "crash-reports");
  fs::path old = l.gameDir / "crash-reports/crash-2026-11-02_20.11.09-client.txt";
  support::writeText(old,
                     "---- Minecraft Crash Report ----\nDescription: Initializing game\n\n"
                     "java.lang.UnsatisfiedLinkError: Failed to locate library: lwjgl.dll\n");
  // This report is dated a day back, before any run here, and names a cause none of the cases
  // expects. It must not be chosen as a run's report.
  fs::last_write_time(old, fs::file_time_type::clock::now() - 24h);

  struct Case {
    // order is the text the recording client reads from fake-game-crash; its first line names the
    // kind of crash. reportPrefix is where the report must lie, or empty when none is expected.
    // missingMod is the mod the log names, if any.
    std::string order, cause, advice, reportPrefix, missingMod;
  };
  const Case cases[] = {
      {"report\n---- Minecraft Crash Report ----\n// Uh... Did I do that?\n\n"
       "Time: 2026-12-15 11:02:41\nDescription: Unexpected error\n\n"
       "java.lang.OutOfMemoryError: Java heap space\n"
       "\tat java.base/java.util.Arrays.copyOf(Arrays.java:3537)\n",
       "The game ran out of memory",
       "Raise the profile's RAM from 3072 MB to 5120 MB, and close other programs.",
       "crash-reports/crash-", ""},
      {"fatal\n#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
       "#  EXCEPTION_ACCESS_VIOLATION (0xc0000005) at pc=0x00007ffb1c2b0c0f\n"
       "# Problematic frame:\n# C  [atio6axx.dll+0x1b2c0f]\n",
       "The graphics driver failed (OpenGL)",
       "Update the graphics card driver from NVIDIA, AMD or Intel, and let Java run on the "
       "dedicated graphics card.",
       "hs_err_pid", ""},
      {"log\n[12:00:01] [main/ERROR]: Incompatible mods found!\n"
       "\t - Mod 'Mod Menu' (modmenu) 9.0.0 requires any version of fabric-api, which is "
       "missing!\n",
       "Mod Menu needs the mod fabric-api, which is not installed",
       "Install fabric-api into the profile's mods folder, or remove Mod Menu.", "", "fabric-api"},
  };
  // Every crash case makes the game exit with 255.
  const std::string error =
      "Minecraft exited with error: exit status 255. See tarvelo-game.log in the profile folder";
  for (const Case& c : cases) {
    support::writeText(l.gameDir / "fake-game-crash", c.order);
    EXPECT_EQ(l.play(), kQueued);
    Json state = l.finishedJob();
    EXPECT_EQ(state["phase"], "Failed");
    EXPECT_EQ(state["error"], error);
    EXPECT_EQ(state["crash"]["cause"], c.cause) << state.dump(2);
    EXPECT_EQ(state["crash"]["advice"], c.advice);
    // report is a path relative to the game folder, and the file it names must exist there.
    std::string report = state["crash"].value("report", "");
    EXPECT_TRUE(c.reportPrefix.empty() ? report.empty() : report.starts_with(c.reportPrefix))
        << report;
    if (!report.empty()) {
      EXPECT_TRUE(fs::is_regular_file(l.gameDir / report));
    }
    EXPECT_EQ(state["crash"].value("missingMod", ""), c.missingMod);
    auto t = texts(state);
    ASSERT_GE(t.size(), 3u);
    // The last three lines are the cause, the fix, and the unstamped error.
    EXPECT_EQ(t[t.size() - 3], "Crash: " + c.cause);
    EXPECT_EQ(t[t.size() - 2], "Fix: " + c.advice);
    EXPECT_EQ(state["lines"].back(), "ERROR: " + error);
  }
  // A job that has not crashed has nothing to open.
  fs::remove(l.gameDir / "fake-game-crash");
  EXPECT_EQ(l.play(), kQueued);
  Json state = l.finishedJob();
  EXPECT_EQ(state["phase"], "Finished");
  EXPECT_FALSE(state.contains("crash"));
  // With no crash from the last job, a request to open a report is refused.
  auto open = l.call("POST", "/api/native/crash-report", "{}");
  EXPECT_EQ(open.status, 400);
  EXPECT_EQ(open.body, "{\"error\":\"There is no crash report to open\"}\n");
}

// Stop ends a game that hangs, and everything it started.
TEST(NativePlay, StopEndsAHungGameAndItsChildren) {
  // The child file makes the game start a child process that writes its pid. Stop must end both
  // the game and the child.
  GameHosts hosts;
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  const std::string refused = "{\"error\":\"No Minecraft game is running\"}\n";
  // Stop with no game running gets this body, both before the game and after it has ended.
  EXPECT_EQ(l.call("POST", "/api/native/stop", "{}").body, refused);
  l.signIn();
  l.useVanilla();
  fs::create_directories(l.gameDir);
  support::writeText(l.gameDir / "fake-game-hold", "");
  support::writeText(l.gameDir / "fake-game-child", "");
  EXPECT_EQ(l.play(), kQueued);
  Json running;
  ASSERT_TRUE(eventually([&] {
    running = l.job();
    // gameRunning appears only while the process lives. Waiting for the child's pid file as well
    // ensures the child exists before stop is sent.
    return running.value("gameRunning", false) &&
           !support::readText(l.gameDir / "fake-game-child.pid").empty();
  })) << running.dump(2);
  pid_t child = std::stoi(support::readText(l.gameDir / "fake-game-child.pid"));
  pid_t game = std::stoi(readRecord(l.gameDir).pid);

  auto stop = l.call("POST", "/api/native/stop", "{}");
  EXPECT_EQ(stop.body, "{\"message\":\"Stopping Minecraft\",\"ok\":true}\n");
  Json state = l.finishedJob();
  // A stopped game counts as failed, with no crash analysis, and the gameRunning field is gone.
  EXPECT_EQ(state["phase"], "Failed");
  EXPECT_EQ(state["error"], "Minecraft was stopped");
  EXPECT_EQ(state["lines"].back(), "ERROR: Minecraft was stopped");
  EXPECT_FALSE(state.contains("crash"));
  EXPECT_FALSE(state.contains("gameRunning"));
  // The processes may linger as zombies until reaped, and processGone accepts that.
  EXPECT_TRUE(eventually([&] { return processGone(game) && processGone(child); }))
      << game << " " << child;
  EXPECT_EQ(l.call("POST", "/api/native/stop", "{}").body, refused);
}

}  // namespace

namespace {

// A hosted server whose Java is not set, on a machine whose only Java is too
// old; then the same runtime asked for ahead of time, and listed.
TEST(JavaRuntimes, AServerGetsItsRuntimeAndTheListShowsIt) {
  // A hosted server with no Java set, while only Java 11 is on PATH. Starting it must install the
  // runtime first.
  GameHosts hosts;
  FakeAuthServices auth;
  Launcher l(hosts, auth);
  OldJavaOnPath oldJava(l.tmp / "bin");

  // Takes the first free port from 25700 through 25799. If none is free, the loop ends at 25800
  // without probing it.
  int port = 25700;
  while (port < 25800 && !platform::probeListenPort(std::uint16_t(port))) ++port;
  std::string id;
  // The server is added to the store directly, not through the API.
  ASSERT_TRUE(l.store->change([&](store::Model& m) -> base::Status {
    m.servers.push_back({.id = "aaaaaaaaaaaaaaab",
                         .name = "Survival",
                         .kind = "vanilla",
                         .minecraft = kVersion,
                         .java = "",
                         .ram = 512,
                         .port = port,
                         .jar = "server.jar",
                         .eula = true});
    id = m.servers.back().id;
    return {};
  }));
  fs::create_directories(l.store->serverDir(id));
  fs::copy_file(FAKE_SERVER_JAR, l.store->serverDir(id) / "server.jar");

  auto start = l.call("POST", "/api/server/start", R"({"id":")" + id + R"("})");
  ASSERT_EQ(start.status, 200) << start.body;
  std::string log;
  // Waits for Done ( in the server log, which the server jar writes once it is up.
  EXPECT_TRUE(eventually([&] {
    log = Json::parse(l.call("GET", "/api/log?id=" + id).body)["log"];
    return log.find("Done (") != std::string::npos;
  })) << log;
  // The launcher's own lines show the runtime install before the Java launch.
  EXPECT_NE(log.find("[Tarvelo] Preparing Minecraft server...\n"
                     "[Tarvelo] Installing Java 17 (java-runtime-gamma 17.0.15): 6 files, 0 MB\n"
                     "[Tarvelo] Java 17 (java-runtime-gamma 17.0.15) installed\n"
                     "[Tarvelo] Launching Java"),
            std::string::npos)
      << log;
  ASSERT_EQ(l.call("POST", "/api/server/stop", R"({"id":")" + id + R"("})").status, 200);
  EXPECT_TRUE(eventually([&] { return !l.host->isRunning(id); }));

  // Ahead of time: the runtime is there already, and only checked.
  const fs::path folder = l.dir.path() / "runtimes/java-runtime-gamma";
  // The install call makes exactly four requests and downloads no runtime files, because the
  // installed runtime only needs checking.
  std::size_t fileRequests = hosts.fake.requestCount();
  auto installed = l.call("POST", "/api/java/install", R"({"minecraft":"1.20.1"})");
  ASSERT_EQ(installed.status, 200) << installed.body;
  Json reply = Json::parse(installed.body);
  EXPECT_EQ(reply["ok"], true);
  EXPECT_EQ(reply["runtime"]["component"], "java-runtime-gamma");
  EXPECT_EQ(reply["runtime"]["version"], "17.0.15");
  EXPECT_EQ(reply["runtime"]["path"], (folder / "bin/java").string());
  EXPECT_GT(reply["runtime"]["size"].get<std::uint64_t>(), 10000u);
  // The release list, the version document, the catalogue and the manifest.
  EXPECT_EQ(hosts.fake.requestCount(), fileRequests + 4);

  Json listed = Json::parse(l.call("GET", "/api/java").body);
  ASSERT_GE(listed["runtimes"].size(), 1u);
  // The first listed runtime equals the runtime in the install reply.
  EXPECT_EQ(listed["runtimes"][0], reply["runtime"]);

  // A version outside the release list goes by the lowest Java it needs, and
  // this catalogue has no Java 21 runtime.
  auto missing = l.call("POST", "/api/java/install", R"({"minecraft":"1.21.11"})");
  EXPECT_EQ(missing.status, 400);
  EXPECT_EQ(Json::parse(missing.body)["error"],
            "No Java runtime for Minecraft 1.21.11 is offered for this platform; install Java 21 "
            "yourself");
  EXPECT_FALSE(fs::exists(l.dir.path() / "runtimes/java-runtime-delta"));
}

// Installing a runtime ahead of time shows its downloads on the board under
// "java:" and the version while the request runs, and nothing once it ended.
TEST(JavaRuntimes, AnInstallShowsItsDownloadsWhileItRuns) {
  using namespace std::chrono_literals;
  FakeAuthServices auth;
  GameHosts hosts;
  // The address that lib/modules is served from in compressed form; that file is delayed 1.5 s.
  hosts.slowAddress = hosts.runtimeFiles.lzma.at("lib/modules");
  Launcher l(hosts, auth);
  const std::string progress = "/api/download/progress?id=java:1.20.1";

  http::Response installed;
  // call() blocks until the install ends, so the install runs on another thread while this one
  // polls progress under the java:1.20.1 id.
  std::thread request(
      [&] { installed = l.call("POST", "/api/java/install", R"({"minecraft":"1.20.1"})"); });
  Json seen;
  for (auto until = std::chrono::steady_clock::now() + 10s;
       std::chrono::steady_clock::now() < until; std::this_thread::sleep_for(20ms)) {
    seen = Json::parse(l.call("GET", progress).body);
    // Stops once every file but one is done, which with the delay means only the slow file is
    // outstanding. After 10 s without that, the last state seen is checked as it is.
    if (seen["files"] > 0 && seen["filesDone"] == seen["files"].get<int>() - 1) break;
  }
  // Joined before checking installed, which the other thread writes.
  request.join();
  ASSERT_EQ(installed.status, 200) << installed.body;
  // Every file but the slow one; its bytes are the ones missing.
  EXPECT_EQ(seen["files"], hosts.runtime.files.size()) << seen;
  EXPECT_EQ(seen["filesDone"], hosts.runtime.files.size() - 1) << seen;
  const std::uint64_t slowBytes = hosts.runtimeFiles.bytes.at(hosts.slowAddress).size();
  // The bytes still outstanding equal the slow file's size.
  EXPECT_EQ(seen["bytes"].get<std::uint64_t>() - seen["bytesDone"].get<std::uint64_t>(), slowBytes)
      << seen;
  // Once the request has ended, the board holds no entry for this id, so files reads 0.
  EXPECT_EQ(Json::parse(l.call("GET", progress).body)["files"], 0);
}

}  // namespace
