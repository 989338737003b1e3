// A profile's content files, modpack uploads and folder opening, driven over
// real sockets against the running launcher.
#include <gtest/gtest.h>

#include <regex>
#include <thread>

#include "support/launcher_process.hpp"
#include "support/raw_http.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

using namespace support;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;

// Both ids match the records in kState, and the profile id also names its folder under
// data/profiles.
const std::string kProfile = "aaaaaaaaaaaaaaaa";
const std::string kServer = "bbbbbbbbbbbbbbbb";
// The boundary must not occur in any uploaded bytes, because multipart places those bytes
// unaltered between boundary lines.
const std::string kBoundary = "----tarveloTestBoundary7MA4YWxkTrZu0gW";

// One profile and one server, written before the launcher starts.
const char* kState = R"({
  "profiles": [{"id": "aaaaaaaaaaaaaaaa", "name": "Main", "minecraft": "1.21.1",
                "loader": "fabric", "java": "", "ram": 4096, "fov": 70,
                "sensitivity": 50, "requiredMod": false}],
  "servers": [{"id": "bbbbbbbbbbbbbbbb", "name": "Survival", "kind": "vanilla",
               "minecraft": "1.21.1", "java": "", "ram": 2048, "port": 25565,
               "jar": "", "publicAddress": "", "eula": false}],
  "settings": {"launcherExe": "", "playitExe": "", "accent": ""}
})";

// Builds a single-part form body with CRLF line ends; fileName goes into the filename parameter as
// given, with no quoting or escaping.
std::string multipart(const std::string& fileName, const std::string& bytes,
                      const std::string& field = "file") {
  return "--" + kBoundary + "\r\nContent-Disposition: form-data; name=\"" + field +
         "\"; filename=\"" + fileName + "\"\r\nContent-Type: application/octet-stream\r\n\r\n" +
         bytes + "\r\n--" + kBoundary + "--\r\n";
}

// One launcher serves the whole suite, so files one test writes stay on disk for the next; each
// test writes the files it relies on itself.
class FilesApi : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    tmp = new TempDir();
    fs::create_directories(tmp->path() / "runtime");
    fs::create_directories(tmp->path() / "stubs");
    fs::create_directories(tmp->path() / "data");
    // Written before the launcher starts, so it loads the profile and the server from this file.
    writeText(tmp->path() / "data" / "state.json", kState);
    // The stub stands in for xdg-open and records into opened.txt, which the folder-opening test
    // reads.
    writeRecordingStub(tmp->path() / "stubs" / "xdg-open", tmp->path() / "opened.txt");
    LauncherOptions o;
    o.dataDir = tmp->path() / "data";
    o.runtimeDir = tmp->path() / "runtime";
    o.stubDir = tmp->path() / "stubs";
    launcher = new RunningLauncher(o);
    // Every change request below sends this token in X-Vorn-Token.
    token = consoleToken(launcher->port());
  }
  static void TearDownTestSuite() {
    // The launcher is deleted before the temporary folder it runs in.
    delete launcher;
    delete tmp;
  }

  // Uses the same layout as Store::profileDir: the data folder, then "profiles", then the id.
  static fs::path profileDir() { return tmp->path() / "data" / "profiles" / kProfile; }

  static HttpReply get(const std::string& target) {
    return request(launcher->port(), "GET", target);
  }
  static HttpReply post(const std::string& action, const std::string& body) {
    return request(launcher->port(), "POST", "/api/" + action,
                   {{"X-Vorn-Token", token}, {"Content-Type", "application/json"}}, body);
  }
  static HttpReply upload(const std::string& query, const std::string& fileName,
                          const std::string& bytes) {
    // The query picks the profile and the content kind; the file travels in the "file" field.
    return request(
        launcher->port(), "POST", "/api/file/import?" + query,
        {{"X-Vorn-Token", token}, {"Content-Type", "multipart/form-data; boundary=" + kBoundary}},
        multipart(fileName, bytes));
  }
  // The text is placed into the JSON unescaped, so it must contain no quote or backslash of its
  // own.
  static std::string error(const std::string& text) { return "{\"error\":\"" + text + "\"}\n"; }

  static inline TempDir* tmp = nullptr;
  static inline RunningLauncher* launcher = nullptr;
  static inline std::string token;
};

TEST_F(FilesApi, ListsContentFoldersAndImportsIntoThem) {
  auto fresh = get("/api/files?id=" + kProfile);
  EXPECT_EQ(fresh.status, 200);
  EXPECT_EQ(fresh.header("Content-Type"), "application/json; charset=utf-8");
  // A fresh profile lists all three content folders, each empty.
  EXPECT_EQ(fresh.body, "{\"mods\":[],\"resourcepacks\":[],\"shaderpacks\":[]}\n");

  // The full Windows path is cut to its last element, and the upper-case .JAR still passes the
  // mods check. Bytes holding CRLF and "--" arrive unchanged.
  auto mod = upload("id=" + kProfile + "&kind=mods", "C:\\Users\\me\\Downloads\\Sodium.JAR",
                    "jar bytes\r\n--not a boundary");
  EXPECT_EQ(mod.status, 200);
  EXPECT_EQ(mod.body, "{\"message\":\"Sodium.JAR imported\",\"ok\":true}\n");
  EXPECT_EQ(readText(profileDir() / "mods" / "Sodium.JAR"), "jar bytes\r\n--not a boundary");

  auto shader = upload("id=" + kProfile + "&kind=shaderpacks", "bsl.zip", "zip bytes");
  EXPECT_EQ(shader.body, "{\"message\":\"bsl.zip imported\",\"ok\":true}\n");
  // Importing a name that already exists replaces the file rather than failing.
  auto again = upload("id=" + kProfile + "&kind=shaderpacks", "bsl.zip", "newer zip bytes");
  EXPECT_EQ(again.status, 200);
  EXPECT_EQ(readText(profileDir() / "shaderpacks" / "bsl.zip"), "newer zip bytes");

  auto listed = get("/api/files?id=" + kProfile);
  EXPECT_EQ(listed.body,
            "{\"mods\":[\"Sodium.JAR\"],\"resourcepacks\":[],\"shaderpacks\":[\"bsl.zip\"]}\n");
}

TEST_F(FilesApi, RefusesBadImports) {
  struct Case {
    std::string query, fileName, body;
  };
  // Each kind has its own extension rule, and a modpack must be .mrpack. A missing id counts as an
  // unknown profile.
  const Case cases[] = {
      {"id=" + kProfile + "&kind=config", "x.jar", error("Invalid import type")},
      {"id=" + kProfile + "&kind=mods", "x.zip", error("Mods must be .jar files")},
      {"id=" + kProfile + "&kind=shaderpacks", "x.jar", error("Shaders must be .zip files")},
      {"id=" + kProfile + "&kind=resourcepacks", "x.rar", error("Resources must be .zip files")},
      {"id=" + kProfile + "&kind=modpack", "x.zip", error("Choose a .mrpack file")},
      {"id=0000000000000000&kind=mods", "x.jar", error("Unknown profile")},
      {"kind=mods", "x.jar", error("Unknown profile")},
  };
  for (const auto& c : cases) {
    auto r = upload(c.query, c.fileName, "bytes");
    EXPECT_EQ(r.status, 400) << c.query;
    EXPECT_EQ(r.body, c.body) << c.query;
  }
  // Refused uploads leave no folder or file behind.
  EXPECT_FALSE(fs::exists(profileDir() / "config"));
  EXPECT_FALSE(fs::exists(profileDir() / "mods" / "x.zip"));
  EXPECT_FALSE(fs::exists(tmp->path() / "data" / "profiles" / "0000000000000000"));

  // The profile is checked before the body is looked at.
  auto notMultipart = request(launcher->port(), "POST", "/api/file/import?id=nobody&kind=mods",
                              {{"X-Vorn-Token", token}, {"Content-Type", "text/plain"}}, "x");
  EXPECT_EQ(notMultipart.body, error("Unknown profile"));
}

TEST_F(FilesApi, DeletesContentFiles) {
  writeText(profileDir() / "mods" / "old.jar", "old");
  // kept.jar sits beside the mods folder, as the file the "../kept.jar" case tries to reach.
  writeText(profileDir() / "kept.jar", "kept");
  // The member is sent as "ID"; member names in other letter cases are accepted.
  auto ok = post("file/delete", R"({"ID":")" + kProfile + R"(","kind":"mods","name":"old.jar"})");
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"ok\":true}\n");
  EXPECT_FALSE(fs::exists(profileDir() / "mods" / "old.jar"));

  struct Case {
    std::string body, reply;
  };
  // Names with a separator get "Invalid file name", while ".." gets "unsafe path", the same text
  // safeChild returns. The last case repeats the first delete, so the file is already gone and the
  // operating system's error comes back with the full path.
  const Case cases[] = {
      {R"({"id":")" + kProfile + R"(","kind":"config","name":"old.jar"})",
       error("Invalid file kind")},
      {R"({"id":"nobody","kind":"mods","name":"old.jar"})", error("Unknown profile")},
      {R"({"id":")" + kProfile + R"(","kind":"mods","name":"../kept.jar"})",
       error("Invalid file name")},
      {R"({"id":")" + kProfile + R"(","kind":"mods","name":"..\\kept.jar"})",
       error("Invalid file name")},
      {R"({"id":")" + kProfile + R"(","kind":"mods","name":".."})", error("unsafe path")},
      {R"({"id":")" + kProfile + R"(","kind":"mods","name":"old.jar"})",
       error("remove " + (profileDir() / "mods" / "old.jar").string() +
             ": No such file or directory")},
  };
  for (const auto& c : cases) {
    auto r = post("file/delete", c.body);
    EXPECT_EQ(r.status, 400) << c.body;
    EXPECT_EQ(r.body, c.reply) << c.body;
  }
  // None of the refused names reached the file outside the mods folder.
  EXPECT_EQ(readText(profileDir() / "kept.jar"), "kept");
}

TEST_F(FilesApi, OpensProfileAndServerFoldersInTheFileManager) {
  fs::path record = tmp->path() / "opened.txt";
  // The record is cleared first, so only this test's two calls are counted.
  fs::remove(record);
  EXPECT_EQ(post("profile/folder", "{\"id\":\"" + kProfile + "\"}").body, "{\"ok\":true}\n");
  EXPECT_EQ(post("server/folder", "{\"id\":\"" + kServer + "\"}").body, "{\"ok\":true}\n");
  // Each id is looked up only in its own list, so a server id is not found as a profile, and a
  // profile id is not found as a server.
  EXPECT_EQ(post("profile/folder", "{\"id\":\"" + kServer + "\"}").body,
            error("Profile not found"));
  EXPECT_EQ(post("server/folder", "{\"id\":\"" + kProfile + "\"}").body, error("Server not found"));
  // The server folder exists after the call, although the test never created it.
  EXPECT_TRUE(fs::is_directory(tmp->path() / "data" / "servers" / kServer));

  // The file manager runs detached; wait until both calls have been recorded.
  auto calls = [](const std::string& text) {
    std::size_t n = 0;
    // Each record ends with a "\n--\n" line, so counting separators counts calls; "at += 4" steps
    // past each one found.
    for (std::size_t at = 0; (at = text.find("\n--\n", at)) != std::string::npos; at += 4) ++n;
    return n;
  };
  std::string opened;
  // Polls up to 200 times at 25 ms, five seconds in all.
  for (int i = 0; i < 200 && calls(opened) < 2; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(25));
    opened = readText(record);
  }
  std::string profileLine = profileDir().string() + "\n--\n";
  std::string serverLine = (tmp->path() / "data" / "servers" / kServer).string() + "\n--\n";
  // The two opens run detached, so either order is accepted.
  EXPECT_TRUE(opened == profileLine + serverLine || opened == serverLine + profileLine) << opened;
}

TEST_F(FilesApi, ImportsModpackUploads) {
  std::string index = R"({"formatVersion": 1, "game": "minecraft", "name": "Cozy <&> Pack",
    "files": [], "dependencies": {"minecraft": "1.21.1", "fabric-loader": "0.16.9"}})";
  testing_support::ZipBuilder good;
  good.add("modrinth.index.json", index)
      .add("overrides/config/cozy.json", "{}")
      .add("server-overrides/server.properties", "motd=x");
  auto r = upload("id=" + kProfile + "&kind=modpack", "Cozy.mrpack", good.finish());
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(r.body,
            "{\"message\":\"Imported Cozy \\u003c\\u0026\\u003e Pack (0 verified downloads). "
            "Required game loader must be installed in Minecraft Launcher.\",\"ok\":true}\n");
  // Entries under overrides/ land in the profile folder with the prefix removed, and
  // server-overrides/ entries are not copied there.
  EXPECT_EQ(readText(profileDir() / "config" / "cozy.json"), "{}");
  EXPECT_FALSE(fs::exists(profileDir() / "server.properties"));
  // After the import, the profile records the pack name.
  EXPECT_NE(get("/api/state").body.find("\"pack\":\"Cozy \\u003c\\u0026\\u003e Pack\""),
            std::string::npos);

  testing_support::ZipBuilder hostile;
  // A symlink entry pointing several levels up sits beside an ordinary file.
  hostile.add("modrinth.index.json", index)
      .add("overrides/options.txt", "fov:1")
      .addSymlink("overrides/escape", "../../../../etc");
  auto refused = upload("id=" + kProfile + "&kind=modpack", "evil.mrpack", hostile.finish());
  EXPECT_EQ(refused.body, error("Archive contains a symlink"));
  // The whole archive is refused, so not even the ordinary options.txt is written.
  EXPECT_FALSE(fs::exists(profileDir() / "options.txt"));
  EXPECT_FALSE(fs::exists(profileDir() / "escape"));
}

}  // namespace
