/*
 * Tests building the Java command line that starts the game from a parsed version document. build
 * fixes the class path, folders, profile and session, so each test varies only the document and
 * the host. The expected order is the heap sizes and encoding, then the document's JVM arguments
 * whose rules pass, with placeholders filled, then the main class and the game arguments. A
 * document whose JVM list has no class path, including the older single-string form, gets a
 * library path and class path added before its own arguments.
 */
#include "play/launch_command.hpp"

#include <gtest/gtest.h>

namespace {

using Json = base::json::Json;
using Args = std::vector<std::string>;

// Throwing instead of returning lets a broken fixture end the test as an uncaught exception, which
// gtest reports.
install::GameVersion parseVersion(const std::string& text) {
  auto v = base::json::decode<install::GameVersion>(text, "version");
  if (!v) throw std::runtime_error(v.error().text());
  return *v;
}

// ram 6144 becomes -Xmx6144M; the name fills ${auth_player_name}, the uuid ${auth_uuid} and the
// token ${auth_access_token}.
const store::Profile kProfile{
    .id = "0123456789abcdef", .name = "P", .minecraft = "1.21.11", .loader = "fabric", .ram = 6144};
const auth::McSession kSession{
    .name = "Steve", .uuid = "069a79f444e94726a5befca90e38aaf5", .token = "mc-token"};

// The host decides which os rules pass and which separator joins the class path.
base::Result<Args> build(const install::GameVersion& v, const platform::HostOs& host) {
  return play::nativeJavaArgs(
      {.classPath = {"/g/libraries/a.jar", "/g/versions/1.21.11/1.21.11.jar"},
       .nativesDir = "/g/natives/1.21.11",
       .gameRoot = "/g",
       .gameDir = "/d/profiles/0123456789abcdef",
       .version = v,
       .profile = kProfile,
       .session = kSession},
      host);
}

// The JVM list has rules for osx, windows, windows with a version pattern, the x86 arch and linux,
// then placeholder arguments. The two feature-gated game arguments are expected absent in every
// test. ${quickPlayPath} has no value and comes through as written.
const char* kModern = R"({
  "id": "1.21.11", "assets": "29", "mainClass": "net.minecraft.client.main.Main",
  "arguments": {
    "game": ["--username", "${auth_player_name}", "--version", "${version_name}",
             "--gameDir", "${game_directory}", "--assetsDir", "${assets_root}",
             "--assetIndex", "${assets_index_name}", "--uuid", "${auth_uuid}",
             "--accessToken", "${auth_access_token}", "--clientId", "${clientid}",
             "--xuid", "${auth_xuid}", "--userType", "${user_type}", "--versionType", "${version_type}",
             {"rules": [{"action": "allow", "features": {"is_demo_user": true}}], "value": "--demo"},
             {"rules": [{"action": "allow", "features": {"has_custom_resolution": true}}],
              "value": ["--width", "${resolution_width}"]},
             "--quickPlay", "${quickPlayPath}"],
    "jvm": [{"rules": [{"action": "allow", "os": {"name": "osx"}}], "value": ["-XstartOnFirstThread"]},
            {"rules": [{"action": "allow", "os": {"name": "windows"}}],
             "value": "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump"},
            {"rules": [{"action": "allow", "os": {"name": "windows", "version": "^10\\."}}],
             "value": ["-Dos.name=Windows 10", "-Dos.version=10.0"]},
            {"rules": [{"action": "allow", "os": {"arch": "x86"}}], "value": "-Xss1M"},
            {"rules": [{"action": "allow", "os": {"name": "linux"}}], "value": "-Dlinux.only=yes"},
            "-Djava.library.path=${natives_directory}", "-Djna.tmpdir=${natives_directory}",
            "-Dminecraft.launcher.brand=${launcher_name}", "-Dminecraft.launcher.version=${launcher_version}",
            "-Dsep=${classpath_separator}", "-Dlibs=${library_directory}",
            "-cp", "${classpath}"]
  }
})";

// Folders under the game root are joined with this system's separator.
std::string underRoot(const char* name) {
  // std::filesystem joins with the separator of the machine running the test. The class path
  // separator instead follows the simulated host.
  return (std::filesystem::path("/g") / name).string();
}

// On the windows host only the heap-dump value passes among the rule entries; the version-gated
// pair and -Xss1M do not. Empty placeholders stay as empty arguments (--clientId, --xuid), the
// assets index is the document's "assets" (29), and the class path is joined with ';'.
TEST(LaunchCommand, ModernDocumentOnWindows) {
  auto args = build(parseVersion(kModern), platform::HostOs::windowsHost());
  ASSERT_TRUE(args) << args.error().text();
  Args want = {
      "-Xmx6144M",
      "-Xms512M",
      "-Dfile.encoding=UTF-8",
      "-XX:HeapDumpPath=MojangTricksIntelDriversForPerformance_javaw.exe_minecraft.exe.heapdump",
      "-Djava.library.path=/g/natives/1.21.11",
      "-Djna.tmpdir=/g/natives/1.21.11",
      "-Dminecraft.launcher.brand=Tarvelo",
      "-Dminecraft.launcher.version=1.8.0",
      "-Dsep=;",
      "-Dlibs=" + underRoot("libraries"),
      "-cp",
      "/g/libraries/a.jar;/g/versions/1.21.11/1.21.11.jar",
      "net.minecraft.client.main.Main",
      "--username",
      "Steve",
      "--version",
      "1.21.11",
      "--gameDir",
      "/d/profiles/0123456789abcdef",
      "--assetsDir",
      underRoot("assets"),
      "--assetIndex",
      "29",
      "--uuid",
      "069a79f444e94726a5befca90e38aaf5",
      "--accessToken",
      "mc-token",
      "--clientId",
      "",
      "--xuid",
      "",
      "--userType",
      "msa",
      "--versionType",
      "Tarvelo",
      "--quickPlay",
      "${quickPlayPath}"};
  EXPECT_EQ(*args, want);
}

// Index 3 is the first argument after the three fixed ones, so the linux rule value comes first.
// The class path is joined with ':', and a single "-cp" shows that none is added when the document
// has its own.
TEST(LaunchCommand, ModernDocumentOnLinuxUsesItsRuleValuesAndSeparator) {
  auto args = build(parseVersion(kModern), platform::HostOs::linuxHost());
  ASSERT_TRUE(args) << args.error().text();
  EXPECT_EQ(args->at(3), "-Dlinux.only=yes");
  EXPECT_NE(
      std::find(args->begin(), args->end(), "/g/libraries/a.jar:/g/versions/1.21.11/1.21.11.jar"),
      args->end());
  EXPECT_NE(std::find(args->begin(), args->end(), "-Dsep=:"), args->end());
  EXPECT_EQ(std::count(args->begin(), args->end(), "-cp"), 1);
}

// The older string is split on runs of spaces and tabs, and its leading and trailing whitespace is
// dropped. With no "assets" field the index falls back to the id, 1.12.2. "{}" passes through as
// plain text.
TEST(LaunchCommand, OlderDocumentGetsLibraryPathAndClassPath) {
  auto v = parseVersion(R"({"id": "1.12.2", "mainClass": "net.minecraft.client.main.Main",
      "minecraftArguments": "  --username ${auth_player_name}\t--session ${auth_access_token}  --assetIndex ${assets_index_name} --userProperties {}  "})");
  auto args = build(v, platform::HostOs::windowsHost());
  ASSERT_TRUE(args) << args.error().text();
  Args want = {"-Xmx6144M",
               "-Xms512M",
               "-Dfile.encoding=UTF-8",
               "-Djava.library.path=/g/natives/1.21.11",
               "-cp",
               "/g/libraries/a.jar;/g/versions/1.21.11/1.21.11.jar",
               "net.minecraft.client.main.Main",
               "--username",
               "Steve",
               "--session",
               "mc-token",
               "--assetIndex",
               "1.12.2",
               "--userProperties",
               "{}"};
  EXPECT_EQ(*args, want);
}

// These JVM arguments have no class path, so the library path and class path are added ahead of
// them. A value with inner and edge spaces stays one argument, untouched.
TEST(LaunchCommand, FabricArgumentsFollowVanillaOnes) {
  auto v = parseVersion(
      R"({"id": "1.21.11", "mainClass": "net.fabricmc.loader.impl.launch.knot.KnotClient",
      "arguments": {"game": ["--username", "${auth_player_name}", "--fabricGame"],
                    "jvm": ["-Dvanilla=1", "-DFabricMcEmu= net.minecraft.client.main.Main "]}})");
  auto args = build(v, platform::HostOs::linuxHost());
  ASSERT_TRUE(args);
  Args want = {"-Xmx6144M",
               "-Xms512M",
               "-Dfile.encoding=UTF-8",
               "-Djava.library.path=/g/natives/1.21.11",
               "-cp",
               "/g/libraries/a.jar:/g/versions/1.21.11/1.21.11.jar",
               "-Dvanilla=1",
               "-DFabricMcEmu= net.minecraft.client.main.Main ",
               "net.fabricmc.loader.impl.launch.knot.KnotClient",
               "--username",
               "Steve",
               "--fabricGame"};
  EXPECT_EQ(*args, want);
}

// No arguments at all, or empty game arguments with a whitespace-only string, count as no launch
// arguments even when JVM arguments exist. A number as a game entry or as a rule value, alone or
// inside a list, fails with a json unmarshal error. An empty expected error means only that prefix
// is checked.
TEST(LaunchCommand, Failures) {
  struct Case {
    std::string doc, error;
  } cases[] = {
      {R"({"id":"x","mainClass":"M"})", "Minecraft game manifest has no launch arguments"},
      {R"({"id":"x","mainClass":"M","arguments":{"game":[],"jvm":["-a"]},"minecraftArguments":"   "})",
       "Minecraft game manifest has no launch arguments"},
      {R"({"id":"x","mainClass":"M","arguments":{"game":[7]}})",
       "json: cannot unmarshal number into launcher argument"},
      {R"({"id":"x","mainClass":"M","arguments":{"game":["a",{"rules":[],"value":5}]}})", ""},
      {R"({"id":"x","mainClass":"M","arguments":{"game":["a",{"rules":[],"value":["b",1]}]}})", ""},
  };
  for (const auto& c : cases) {
    auto args = build(parseVersion(c.doc), platform::HostOs::linuxHost());
    ASSERT_FALSE(args) << c.doc;
    if (!c.error.empty())
      EXPECT_TRUE(args.error().text().starts_with(c.error)) << args.error().text();
    else
      EXPECT_TRUE(args.error().text().starts_with("json: cannot unmarshal")) << args.error().text();
  }
}

// Each ${name} is replaced in one pass: a value is not expanded again ("${a}" gives "${b}"), and
// unknown names and the unclosed "${a" stay. In "$${b}}" only the inner ${b} is replaced. The
// output has one entry per input, in order, empty strings included.
TEST(LaunchCommand, SubstitutionsKeepLengthOrderAndUnknownNames) {
  play::Placeholders table = {{"a", "${b}"}, {"b", "B"}, {"empty", ""}};
  auto out =
      play::substitutions({"${a}${b}", "x${empty}y", "${unknown}", "${a", "$${b}}", ""}, table);
  EXPECT_EQ(out, (Args{"${b}B", "xy", "${unknown}", "${a", "$B}", ""}));
}

}  // namespace
