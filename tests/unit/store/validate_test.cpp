/*
 * Tests that safeProfile and safeServer trim and lowercase some fields and check each rule in a
 * fixed order, and that safeChild keeps a joined path inside its folder. Each table test copies a
 * baseline that passes, changes one field, and compares the first error text. An empty expected
 * error means the value must be accepted.
 */
#include "store/validate.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace store;

// A baseline that passes safeProfile. Each case changes only what it tests, so any refusal comes
// from that change.
Profile goodProfile() {
  Profile p;
  p.name = "Main";
  p.minecraft = "1.21.11";
  p.loader = "fabric";
  p.ram = 4096;
  p.fov = 80;
  p.sensitivity = 50;
  return p;
}

// A baseline that passes safeServer, port and RAM inside their bounds.
GameServer goodServer() {
  GameServer s;
  s.name = "Survival";
  s.kind = "paper";
  s.port = 25565;
  s.ram = 2048;
  return s;
}

TEST(SafeProfile, NormalisesNameLoaderAndVersion) {
  Profile p = goodProfile();
  p.id = "keep";
  p.name = "  My Profile \t";
  p.loader = " Fabric ";
  p.minecraft = " 24w14a ";
  p.java = " /usr/bin/java ";
  // Name and version are trimmed of spaces and tabs, and the loader is also lowercased. The java
  // path keeps its spaces and the id passes through unchanged.
  auto r = safeProfile(p);
  ASSERT_TRUE(r.has_value());
  EXPECT_EQ(r->name, "My Profile");
  EXPECT_EQ(r->loader, "fabric");
  EXPECT_EQ(r->minecraft, "24w14a");
  EXPECT_EQ(r->java, " /usr/bin/java ");
  EXPECT_EQ(r->id, "keep");
}

TEST(SafeProfile, RulesAndBounds) {
  struct Case {
    std::string what;
    std::function<void(Profile&)> change;
    std::string error;  // empty: accepted
  };
  const std::string nameMsg = "Profile name must be 1–80 characters";
  std::vector<Case> cases = {
      {"80 ascii", [](Profile& p) { p.name = std::string(80, 'a'); }, ""},
      {"81 ascii", [&](Profile& p) { p.name = std::string(81, 'a'); }, nameMsg},
      {"41 two-byte chars",
       [](Profile& p) {
         p.name.clear();
         // Each é is two UTF-8 bytes, so 41 of them make 82 bytes and are refused, though they are
         // only 41 characters.
         for (int i = 0; i < 41; ++i) p.name += "é";
       },
       nameMsg},
      {"only spaces", [](Profile& p) { p.name = "   "; }, nameMsg},
      {"name before loader",
       [](Profile& p) {
         // Both the name and the loader are wrong here, and the name's error is expected, so the
         // name is checked first.
         p.name = "";
         p.loader = "rift";
       },
       nameMsg},
      {"unknown loader", [](Profile& p) { p.loader = "rift"; }, "Unknown mod loader"},
      {"neoforge", [](Profile& p) { p.loader = "NeoForge"; }, ""},
      {"one-char version", [](Profile& p) { p.minecraft = "1"; }, "Invalid Minecraft version"},
      {"35-byte version", [](Profile& p) { p.minecraft = std::string(35, '1'); }, ""},
      {"36-byte version", [](Profile& p) { p.minecraft = std::string(36, '1'); },
       "Invalid Minecraft version"},
      {"space in version", [](Profile& p) { p.minecraft = "1.21 .1"; },
       "Invalid Minecraft version"},
      {"slash in version", [](Profile& p) { p.minecraft = "../x"; }, "Invalid Minecraft version"},
      {"colon in version", [](Profile& p) { p.minecraft = "c:x"; }, "Invalid Minecraft version"},
      {"ram low", [](Profile& p) { p.ram = 1023; }, "RAM must be 1024–65536 MB"},
      {"ram bounds", [](Profile& p) { p.ram = 1024; }, ""},
      {"ram high bound", [](Profile& p) { p.ram = 65536; }, ""},
      {"ram high", [](Profile& p) { p.ram = 65537; }, "RAM must be 1024–65536 MB"},
      {"fov 30", [](Profile& p) { p.fov = 30; }, ""},
      {"fov 110", [](Profile& p) { p.fov = 110; }, ""},
      {"fov 29", [](Profile& p) { p.fov = 29; }, "FOV must be 30–110"},
      {"fov 111", [](Profile& p) { p.fov = 111; }, "FOV must be 30–110"},
      {"sensitivity 0", [](Profile& p) { p.sensitivity = 0; }, ""},
      {"sensitivity 100", [](Profile& p) { p.sensitivity = 100; }, ""},
      {"sensitivity -1", [](Profile& p) { p.sensitivity = -1; }, "Sensitivity must be 0–100"},
      {"sensitivity 101", [](Profile& p) { p.sensitivity = 101; }, "Sensitivity must be 0–100"},
  };
  // safeProfile reports only one error, so every case starts again from a fresh baseline.
  for (const auto& c : cases) {
    Profile p = goodProfile();
    c.change(p);
    auto r = safeProfile(p);
    // The streamed r.error() is evaluated only when the check fails, that is when r holds no
    // value.
    if (c.error.empty())
      EXPECT_TRUE(r.has_value()) << c.what << ": " << r.error().text();
    else
      EXPECT_EQ(r ? "" : r.error().text(), c.error) << c.what;
  }
}

TEST(SafeServer, RulesAndBounds) {
  struct Case {
    std::string what;
    std::function<void(GameServer&)> change;
    std::string error;
  };
  std::vector<Case> cases = {
      {"kind in capitals", [](GameServer& s) { s.kind = "Paper"; }, ""},
      {"kind with space", [](GameServer& s) { s.kind = " paper"; }, "Unknown server kind"},
      {"empty name", [](GameServer& s) { s.name = " "; }, "Invalid server name"},
      {"81-byte name", [](GameServer& s) { s.name = std::string(81, 'x'); }, "Invalid server name"},
      {"port 1024", [](GameServer& s) { s.port = 1024; }, ""},
      {"port 65535", [](GameServer& s) { s.port = 65535; }, ""},
      {"port 80", [](GameServer& s) { s.port = 80; }, "Port must be between 1024 and 65535"},
      {"port 65536", [](GameServer& s) { s.port = 65536; }, "Port must be between 1024 and 65535"},
      {"port before ram",
       [](GameServer& s) {
         // Both the port and the RAM are out of range, and the port's error must come first.
         s.port = 1;
         s.ram = 1;
       },
       "Port must be between 1024 and 65535"},
      {"ram", [](GameServer& s) { s.ram = 70000; }, "RAM must be 1024–65536 MB"},
  };
  for (const auto& c : cases) {
    GameServer s = goodServer();
    c.change(s);
    auto r = safeServer(s);
    if (c.error.empty())
      EXPECT_TRUE(r.has_value()) << c.what;
    else
      EXPECT_EQ(r ? "" : r.error().text(), c.error) << c.what;
  }
  // Apart from the table, a good result must carry the kind lowercased ("PURPUR" to "purpur") and
  // the name trimmed.
  GameServer s = goodServer();
  s.kind = "PURPUR";
  s.name = " Mine ";
  EXPECT_EQ(safeServer(s)->kind, "purpur");
  EXPECT_EQ(safeServer(s)->name, "Mine");
}

TEST(SafeChild, ConfinesNamesToTheFolder) {
  const std::filesystem::path folder = "/data/profiles/p1";
  struct Case {
    std::string name;
    std::string result;  // empty: refused
  };
  // Accepted names are normalised lexically, so "a/../b.jar" joins as b.jar. Names that end
  // outside the folder or at the folder itself ("x/.."), absolute names, backslashes, drive
  // letters and any colon are refused.
  for (const auto& c : std::vector<Case>{
           {"mods/a.jar", "/data/profiles/p1/mods/a.jar"},
           {"a/../b.jar", "/data/profiles/p1/b.jar"},
           {"./x//y.zip", "/data/profiles/p1/x/y.zip"},
           {"", ""},
           {".", ""},
           {"..", ""},
           {"../a", ""},
           {"a/../../b", ""},
           {"x/..", ""},
           {"/a", ""},
           {"a\\b", ""},
           {"..\\a", ""},
           {"C:/x", ""},
           {"file:stream", ""},
       }) {
    auto r = safeChild(folder, c.name);
    if (c.result.empty()) {
      ASSERT_FALSE(r.has_value()) << c.name;
      // Every refusal gives the same text, whatever the reason.
      EXPECT_EQ(r.error().text(), "unsafe path");
    } else {
      ASSERT_TRUE(r.has_value()) << c.name;
      EXPECT_EQ(r->generic_string(), c.result);
    }
  }
  // Relative folders are judged from the working folder; the joined path comes back.
  auto rel = safeChild("data/p", "mods/a.jar");
  // A relative folder is not made absolute. "data/p" plus "mods/a.jar" returns
  // "data/p/mods/a.jar".
  ASSERT_TRUE(rel.has_value());
  EXPECT_EQ(rel->generic_string(), "data/p/mods/a.jar");
}

}  // namespace
