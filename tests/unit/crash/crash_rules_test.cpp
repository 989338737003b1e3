// The rule table, case by case, on excerpts shaped like the logs, crash
// reports and fatal error logs that Minecraft, Fabric and the JVM write.
#include "crash/crash_rules.hpp"

#include <gtest/gtest.h>

#include <cctype>
#include <set>

namespace {

using crash::Subject;

// Chooses which Evidence text receives a case's excerpt.
enum class Where { report, fatalLog, log };

// One row of the rule table: the rule name matchingRule must return, the subject, the excerpt and
// its slot, and the exact cause and advice diagnose must produce. missingMod defaults to "" for
// rules that name no mod.
struct Case {
  const char* rule;
  Subject subject;
  Where where;
  const char* excerpt;
  const char* cause;
  const char* advice;
  const char* missingMod = "";
};

// The run facts are filled into advice. RAM 2048 appears as "from 2048 MB to 4096 MB", the
// server's 6144 as "to 8192 MB", and the version 1.20.4 in the mixin and Java advice.
const crash::RunFacts kGame{.subject = Subject::game, .ramMiB = 2048, .minecraft = "1.20.4"};
const crash::RunFacts kServer{
    .subject = Subject::server, .ramMiB = 6144, .minecraft = "1.21.11", .port = 25570};

// The display name 'Mod Menu' comes from "Mod '...'", and the id after "requires any version of"
// becomes both the named mod and missingMod.
const Case kCases[] = {
    {"missing mod", Subject::game, Where::log,
     "[12:00:01] [main/ERROR]: Incompatible mods found!\n"
     "net.fabricmc.loader.impl.FormattedException: Some of your mods are incompatible with the "
     "game or each other!\n"
     "A potential solution has been determined, this may resolve your problem:\n"
     "\t - Install fabric-api, any version.\n"
     "More details:\n"
     "\t - Mod 'Mod Menu' (modmenu) 9.0.0 requires any version of fabric-api, which is missing!\n"
     "\tat net.fabricmc.loader.impl.FormattedException.ofLocalized(FormattedException.java:51)\n",
     "Mod Menu needs the mod fabric-api, which is not installed",
     "Install fabric-api into the profile's mods folder, or remove Mod Menu.", "fabric-api"},
    {"missing mod", Subject::server, Where::log,
     "[main/ERROR]: Incompatible mods found!\n"
     "\t - Mod 'Sodium Extra' (sodium-extra) 0.5.4+mc1.20.4 requires version 0.5.0 or later of "
     "mod 'Sodium' (sodium), which is missing!\n",
     "Sodium Extra needs the mod Sodium, which is not installed",
     "Install Sodium into the server's mods folder, or remove Sodium Extra.", "sodium"},
    {"missing mod (older Fabric)", Subject::game, Where::log,
     "[main/ERROR]: Failed to resolve mods\n"
     "net.fabricmc.loader.discovery.ModResolutionException: Could not find required mod: "
     "roughlyenoughitems requires {cloth-config2 @ [>=4.8.1]}\n",
     "roughlyenoughitems needs the mod cloth-config2, which is not installed",
     "Install cloth-config2 into the profile's mods folder, or remove roughlyenoughitems.",
     "cloth-config2"},
    {"duplicate mod", Subject::game, Where::log,
     "net.fabricmc.loader.impl.FormattedException: "
     "net.fabricmc.loader.impl.discovery.ModResolutionException: Duplicate mandatory mods found "
     "for 'sodium':\n"
     "\tmods/sodium-fabric-0.5.8+mc1.20.4.jar\n"
     "\tmods/sodium-fabric-0.5.3+mc1.20.1.jar\n"
     "\tat net.fabricmc.loader.impl.discovery.ModResolver.resolve(ModResolver.java:80)\n",
     "The same mod is installed more than once (sodium-fabric-0.5.8+mc1.20.4.jar, "
     "sodium-fabric-0.5.3+mc1.20.1.jar)",
     "Keep only the newest of sodium-fabric-0.5.8+mc1.20.4.jar, sodium-fabric-0.5.3+mc1.20.1.jar "
     "in the profile's mods folder and delete the others."},
    {"incompatible mod", Subject::game, Where::log,
     "[main/ERROR]: Incompatible mods found!\n"
     "More details:\n"
     "\t - Mod 'Sodium' (sodium) 0.5.8+mc1.20.4 is incompatible with any version of mod "
     "'OptiFabric' (optifabric), but a matching version is present: 1.14.3!\n",
     "Sodium cannot run together with OptiFabric",
     "Remove Sodium or OptiFabric from the profile's mods folder."},
    {"wrong Java", Subject::game, Where::log,
     "Error: LinkageError occurred while loading main class net.minecraft.client.main.Main\n"
     "\tjava.lang.UnsupportedClassVersionError: net/minecraft/client/main/Main has been compiled "
     "by a more recent version of the Java Runtime (class file version 65.0), this version of the "
     "Java Runtime only recognizes class file versions up to 61.0\n",
     "The game needs Java 21 or newer, but was started with an older Java",
     "Choose Java 21 or newer as the profile's Java path."},
    {"wrong Java", Subject::server, Where::log,
     "Exception in thread \"main\" java.lang.UnsupportedClassVersionError: "
     "net/minecraft/bundler/Main has been compiled by a more recent version of the Java Runtime "
     "(class file version 61.0), this version of the Java Runtime only recognizes class file "
     "versions up to 52.0\n",
     "The server needs Java 17 or newer, but was started with an older Java",
     "Choose Java 17 or newer as the server's Java path."},
    {"Java too new for the loader", Subject::game, Where::report,
     "---- Minecraft Crash Report ----\n"
     "Description: Initializing game\n\n"
     "java.lang.IllegalArgumentException: Unsupported class file major version 66\n"
     "\tat org.objectweb.asm.ClassReader.<init>(ClassReader.java:199)\n",
     "Part of the game cannot read code built for Java 22",
     "Choose the Java version Minecraft 1.20.4 asks for as the profile's Java path, and update "
     "the mod loader and the mods."},
    {"mixin failure", Subject::game, Where::log,
     "[12:00:05] [Render thread/ERROR]: Mixin apply for mod betterf3 failed "
     "betterf3.mixins.json:DebugMixin from mod betterf3 -> net.minecraft.class_340: "
     "org.spongepowered.asm.mixin.injection.throwables.InvalidInjectionException Critical "
     "injection failure: @Inject annotation on onRender could not find any targets\n",
     "The mod betterf3 failed to patch the game (a mixin failure)",
     "Update betterf3 to a release made for Minecraft 1.20.4, or remove it from the profile's "
     "mods folder."},
    {"out of memory", Subject::game, Where::report,
     "---- Minecraft Crash Report ----\n"
     "// Uh... Did I do that?\n\n"
     "Time: 2026-12-15 11:02:41\n"
     "Description: Unexpected error\n\n"
     "java.lang.OutOfMemoryError: Java heap space\n"
     "\tat java.base/java.util.Arrays.copyOf(Arrays.java:3537)\n",
     "The game ran out of memory",
     "Raise the profile's RAM from 2048 MB to 4096 MB, and close other programs."},
    {"out of memory", Subject::server, Where::log,
     "[Server thread/ERROR]: Encountered an unexpected exception\n"
     "java.lang.OutOfMemoryError: Java heap space\n",
     "The server ran out of memory",
     "Raise the server's RAM from 6144 MB to 8192 MB, and close other programs."},
    {"heap too large", Subject::game, Where::log,
     "Error occurred during initialization of VM\n"
     "Could not reserve enough space for 2097152KB object heap\n",
     "Java could not reserve the 2048 MB of memory the profile asks for",
     "Lower the profile's RAM below 2048 MB, or use a 64-bit Java."},
    {"machine out of memory", Subject::game, Where::fatalLog,
     "#\n"
     "# There is insufficient memory for the Java Runtime Environment to continue.\n"
     "# Native memory allocation (mmap) failed to map 2147483648 bytes for committing reserved "
     "memory.\n",
     "The computer ran out of memory for Java",
     "Close other programs, or lower the profile's RAM from 2048 MB."},
    {"graphics driver", Subject::game, Where::log,
     "[Render thread/ERROR]: ########## GL ERROR ##########\n"
     "[Render thread/ERROR]: @ Pre startup\n"
     "[Render thread/ERROR]: 65542: WGL: The driver does not appear to support OpenGL.\n",
     "The graphics driver failed (OpenGL)",
     "Update the graphics card driver from NVIDIA, AMD or Intel, and let Java run on the "
     "dedicated graphics card."},
    {"graphics driver", Subject::game, Where::fatalLog,
     "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
     "#  EXCEPTION_ACCESS_VIOLATION (0xc0000005) at pc=0x00007ffb1c2b0c0f, pid=8120, tid=9344\n"
     "# Problematic frame:\n# C  [atio6axx.dll+0x1b2c0f]\n",
     "The graphics driver failed (OpenGL)",
     "Update the graphics card driver from NVIDIA, AMD or Intel, and let Java run on the "
     "dedicated graphics card."},
    {"missing native library", Subject::game, Where::log,
     "[Render thread/ERROR]: Failed to start the game\n"
     "java.lang.UnsatisfiedLinkError: Failed to locate library: liblwjgl.so\n",
     "A native library could not be loaded: Failed to locate library: liblwjgl.so",
     "Play again so the game's native libraries are unpacked anew; if it repeats, use a 64-bit "
     "Java."},
    {"corrupted file", Subject::game, Where::log,
     "Exception in thread \"main\" java.lang.SecurityException: SHA-256 digest error for "
     "net/minecraft/client/main/Main.class\n",
     "A game file is damaged: net/minecraft/client/main/Main.class",
     "Delete the damaged file (or the mod that holds it) and play again, so it is downloaded and "
     "checked anew."},
    {"damaged archive", Subject::game, Where::log,
     "[main/ERROR]: Failed to read mods/sodium-fabric-0.5.8+mc1.20.4.jar\n"
     "java.util.zip.ZipException: zip END header not found\n",
     "A game or mod archive is damaged",
     "Remove mods you added recently and play again, so the game files are downloaded and "
     "checked anew."},
    {"port in use", Subject::server, Where::log,
     "[Server thread/INFO]: Starting Minecraft server on *:25570\n"
     "[Server thread/WARN]: **** FAILED TO BIND TO PORT!\n"
     "[Server thread/WARN]: The exception was: java.net.BindException: Address already in use\n",
     "The server could not open port 25570, another program already uses it",
     "Stop the other program (or a second copy of this server), or choose another port for this "
     "server."},
    {"EULA not accepted", Subject::server, Where::log,
     "[main/INFO]: Loaded 7 recipes\n"
     "[main/INFO]: You need to agree to the EULA in order to run the server. Go to eula.txt for "
     "more info.\n",
     "The server's EULA is not accepted",
     "Tick \"I accept the Minecraft EULA\" in the server settings, save and start again."},
};

// gtest prints a failing parameter through this, so failures show the rule name instead of the
// whole struct.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.rule;
}

class CrashRuleTest : public testing::TestWithParam<Case> {};

TEST_P(CrashRuleTest, TellsTheCauseAndTheFix) {
  const Case& c = GetParam();
  crash::Evidence e;
  // Only the slot chosen by where gets the excerpt; the other two stay empty.
  std::string* slot = c.where == Where::report     ? &e.report
                      : c.where == Where::fatalLog ? &e.fatalLog
                                                   : &e.log;
  *slot = c.excerpt;
  // File names are set only for slots that hold content, so the check at 516 expects the report's
  // name, else the fatal log's name, else "" for log cases.
  if (c.where == Where::report) e.reportName = "crash-reports/crash-2026-12-15_11.02.41-client.txt";
  if (c.where == Where::fatalLog) e.fatalLogName = "hs_err_pid8120.log";
  // matchingRule sees only the raw excerpt, while diagnose sees the full Evidence and the run
  // facts.
  EXPECT_EQ(crash::matchingRule(c.excerpt, c.subject), c.rule);
  auto found = crash::diagnose(e, c.subject == Subject::game ? kGame : kServer);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->cause, c.cause);
  EXPECT_EQ(found->advice, c.advice);
  EXPECT_EQ(found->missingMod, c.missingMod);
  EXPECT_EQ(found->report, e.reportName.empty() ? e.fatalLogName : e.reportName);
}

// Cases are named after their rule: "out_of_memory_9".
INSTANTIATE_TEST_SUITE_P(Rules, CrashRuleTest, testing::ValuesIn(kCases),
                         [](const testing::TestParamInfo<Case>& info) {
                           // Each non-alphanumeric character becomes '_' and the index is appended
                           // to keep repeated rules unique. "missing mod (older Fabric)" at index
                           // 2 becomes "missing_mod__older_Fabric__2".
                           std::string name;
                           for (char c : std::string_view(info.param.rule))
                             name += std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return name + "_" + std::to_string(info.index);
                         });

TEST(CrashRules, EveryRuleHasACase) {
  std::set<std::string_view> tested;
  for (const Case& c : kCases) tested.insert(c.rule);
  // Each rule in crashRules must appear among the cases by name. Case names that are not real
  // rules fail at 510 instead.
  for (const auto& rule : crash::crashRules()) EXPECT_TRUE(tested.contains(rule.name)) << rule.name;
}

TEST(CrashRules, ServerCausesAreNotTheGames) {
  // The port rule belongs to servers, so the same text under the game subject matches nothing.
  EXPECT_EQ(
      crash::matchingRule("[Server thread/WARN]: **** FAILED TO BIND TO PORT!\n", Subject::game),
      "");
}

// The crash report names the cause; an earlier harmless error in the output
// (the narrator's missing library) does not.
TEST(CrashRules, TheReportOutranksTheOutput) {
  // On its own, the log's UnsatisfiedLinkError would match the native library rule. The report's
  // out-of-memory error must win.
  crash::Evidence e{.report =
                        "---- Minecraft Crash Report ----\nDescription: Unexpected error\n\n"
                        "java.lang.OutOfMemoryError: Java heap space\n",
                    .reportName = "crash-reports/crash-1.txt",
                    .log =
                        "[Render thread/ERROR]: Error while loading the narrator\n"
                        "java.lang.UnsatisfiedLinkError: Unable to load library 'flite'\n"};
  auto found = crash::diagnose(e, kGame);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->cause, "The game ran out of memory");
}

TEST(CrashRules, AnUnknownCrashShowsTheDescriptionAndTheFirstException) {
  crash::Evidence e{
      .report =
          "---- Minecraft Crash Report ----\n"
          "// Why did you do that?\n\n"
          "Time: 2026-12-15 11:20:03\n"
          "Description: Rendering overlay\n\n"
          "java.lang.IllegalStateException: Not building!\n"
          "\tat com.mojang.blaze3d.vertex.BufferBuilder.end(BufferBuilder.java:211)\n"
          "Caused by: java.lang.NullPointerException: Cannot invoke \"Object.hashCode()\"\n",
      .reportName = "crash-reports/crash-2026-12-15_11.20.03-client.txt"};
  auto found = crash::diagnose(e, kGame);
  ASSERT_TRUE(found);
  // When no rule matches, the cause comes from the report's Description line. The advice quotes
  // the first exception line, not the "Caused by" one.
  EXPECT_EQ(found->cause, "The game crashed: Rendering overlay");
  EXPECT_EQ(found->advice,
            "Open the crash report for the details (first error: "
            "java.lang.IllegalStateException: Not building!); if you added mods recently, remove "
            "them and try again.");
  EXPECT_EQ(found->report, "crash-reports/crash-2026-12-15_11.20.03-client.txt");
  EXPECT_EQ(found->missingMod, "");
}

TEST(CrashRules, OutputAloneGivesItsFirstExceptionAndSilenceGivesNothing) {
  // The INFO line and the stack frame line are not exceptions, so the first exception taken is the
  // IllegalArgumentException line.
  crash::Evidence e{.log =
                        "[12:00:00] [Render thread/INFO]: Setting user: Steve\n"
                        "\tat net.minecraft.client.main.Main.main(Main.java:10)\n"
                        "[12:00:01] [Render thread/ERROR]: Unreported exception thrown!\n"
                        "java.lang.IllegalArgumentException: Invalid block state\n"};
  auto found = crash::diagnose(e, kServer);
  ASSERT_TRUE(found);
  // The server subject words the fallback as "The server stopped after an error".
  EXPECT_EQ(found->cause,
            "The server stopped after an error: java.lang.IllegalArgumentException: Invalid "
            "block state");
  // Nothing here names a file, so report stays empty.
  EXPECT_EQ(found->report, "");

  // Output with no exception and no rule mark gives no diagnosis.
  EXPECT_FALSE(crash::diagnose(crash::Evidence{.log = "fake game: exiting with 3\n"}, kGame));
}

// A mark at the very end of the text, or on a line cut short, is read no
// further than the text goes; a rule that needs no details always answers,
// and whatever answers has every placeholder filled.
TEST(CrashRules, EveryMarkAloneOrCutShortIsSafe) {
  // Any of these left in the text means a detail was not filled in.
  const char* placeholders[] = {"{mod}", "{other}", "{files}", "{java}",    "{detail}", "{file}",
                                "{ram}", "{where}", "{port}",  "{subject}", "{moreRam}"};
  // Each mark is tried alone, before a dangling quote, before a newline and "(", and before "
  // requires {". Each form cuts off any details a reader would look for after the mark.
  for (const auto& rule : crash::crashRules())
    for (std::string_view mark : rule.marks)
      for (std::string text :
           {std::string(mark), "x " + std::string(mark) + " '", "Mod '" + std::string(mark) + "\n(",
            std::string(mark) + " requires {"}) {
        auto found = crash::diagnose(crash::Evidence{.log = text}, kServer);
        // A rule whose reader is none needs no details, so its mark alone must give an answer.
        if (rule.reader == crash::Reader::none) {
          EXPECT_TRUE(found) << text;
        }
        // Rules that read details may decline cut-short text; only the answers given are checked.
        if (!found) continue;
        for (const char* p : placeholders) {
          EXPECT_EQ(found->cause.find(p), std::string::npos) << text;
          EXPECT_EQ(found->advice.find(p), std::string::npos) << text;
        }
      }
}

// Outside text reaches the user as one short printable line.
TEST(CrashRules, OutsideTextIsShortAndPrintable) {
  // The 400-byte library name and the \x01 control byte check that copied detail is cut to under
  // 240 bytes and stripped of control characters.
  std::string library(400, 'x');
  crash::Evidence e{.log = "java.lang.UnsatisfiedLinkError: lib\x01" + library + "\n"};
  auto found = crash::diagnose(e, kGame);
  ASSERT_TRUE(found);
  EXPECT_EQ(found->cause.find('\x01'), std::string::npos);
  EXPECT_LT(found->cause.size(), 240u);
}

}  // namespace
