/*
 * Tests exportModpack, which turns a profile into a Modrinth .mrpack. Files known to Modrinth go
 * into the index with hashes, downloads and env, other shared files go in as overrides, and
 * private state stays out. The first test then imports the exported bytes into a new profile with
 * importMRPack and compares the shared folders, so export and import are checked against each
 * other.
 */
#include "mods/modpack_export.hpp"

#include <gtest/gtest.h>

#include "base/zip.hpp"
#include "mods/modpack.hpp"
#include "unit/mods/profile_fixture.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;

struct ExportTest : testing_support::ProfileWithModrinth {
  // Every file below the profile's shared folders, relative path -> bytes.
  std::map<std::string, std::string> shared(const std::string& id) const {
    // An iteration error, such as a shared folder that does not exist, quietly ends that folder's
    // walk instead of failing.
    std::map<std::string, std::string> out;
    for (const char* folder : mods::kSharedFolders) {
      std::error_code ec;
      for (fs::recursive_directory_iterator it(profileDir(id) / folder, ec), end; !ec && it != end;
           it.increment(ec))
        if (it->is_regular_file())
          out[fs::relative(it->path(), profileDir(id)).generic_string()] =
              *base::readFile(it->path());
    }
    return out;
  }
};

TEST_F(ExportTest, ExportedPackImportsIntoANewProfileWithIdenticalFiles) {
  // alpha is declared server-unsupported, and this must reach the index entry's env.
  modrinth.addProject("alpha", "Alpha", "unsupported");
  modrinth.addProject("beta", "Beta");
  put(mods() / "alpha-1.0.jar", modrinth.addVersion("alpha", "a1", "1.0").bytes);
  // The disabled jar has Modrinth bytes but still goes in as an override.
  put(mods() / "beta-1.0.jar.disabled", modrinth.addVersion("beta", "b1", "1.0").bytes);
  put(mods() / "local.jar", testing_support::fabricModJar("local", "0.1"));
  // The companion jar, saves, options.txt and logs must all stay out of the pack.
  put(mods() / "tarvelosettings-required.jar", "companion");
  put(profileDir() / "config" / "alpha.json", R"({"fast":true})");
  put(profileDir() / "config" / "sub" / "x.txt", "x");
  put(profileDir() / "shaderpacks" / "mine.zip", "shader");
  put(profileDir() / "saves" / "world" / "level.dat", "world");
  put(profileDir() / "options.txt", "fov:90");
  put(profileDir() / "logs" / "latest.log", "log");

  auto pack =
      mods::exportModpack(client, profileDir(), profile(), "0.16.10", dir.path() / "export.tmp");
  ASSERT_TRUE(pack) << pack.error().text();
  EXPECT_EQ(pack->fileName, "Fabric pack.mrpack");
  // One listed file, alpha, and five overrides: the disabled beta jar, local.jar, the two config
  // files and the shaderpack.
  EXPECT_EQ(pack->listed, 1);
  EXPECT_EQ(pack->overrides, 5);

  auto zip = base::ZipReader::openBytes(pack->bytes);
  ASSERT_TRUE(zip) << zip.error().text();
  // The index entry is read with a 1 MiB cap.
  auto index = Json::parse(*zip->read(*zip->find("modrinth.index.json"), 1 << 20));
  EXPECT_EQ(index["formatVersion"], 1);
  EXPECT_EQ(index["game"], "minecraft");
  EXPECT_EQ(index["name"], "Fabric pack");
  EXPECT_EQ(index["dependencies"],
            Json::parse(R"({"minecraft":"1.21.11","fabric-loader":"0.16.10"})"));
  ASSERT_EQ(index["files"].size(), 1u);
  const auto& alpha = index["files"][0];
  const auto& a1 = modrinth.version("a1");
  EXPECT_EQ(alpha["path"], "mods/alpha-1.0.jar");
  EXPECT_EQ(alpha["hashes"]["sha1"], base::sha1Hex(a1.bytes));
  EXPECT_EQ(alpha["hashes"]["sha512"], base::sha512Hex(a1.bytes));
  EXPECT_EQ(alpha["env"], Json::parse(R"({"client":"required","server":"unsupported"})"));
  EXPECT_EQ(alpha["downloads"], Json::array({"https://cdn.modrinth.com" + a1.cdnPath()}));
  EXPECT_EQ(alpha["fileSize"], a1.bytes.size());
  // No archive entry name may contain any of the excluded pieces.
  for (std::uint64_t i = 0; i < zip->entryCount(); ++i) {
    std::string name = zip->entry(i)->name;
    for (const char* left : {"saves/", "options.txt", "logs/", "tarvelosettings"})
      EXPECT_EQ(name.find(left), std::string::npos) << name;
  }

  ASSERT_TRUE(store->change([](store::Model& m) -> base::Status {
    m.profiles.push_back(fabricProfile("copy", "Copy"));
    return {};
  }));
  // Importing into the new profile must reproduce the source's shared files, apart from the
  // companion jar.
  auto imported = mods::importMRPack(*store, client, pack->fileName, pack->bytes, profile("copy"));
  ASSERT_TRUE(imported) << imported.error().text();
  auto original = shared("fab");
  original.erase("mods/tarvelosettings-required.jar");
  EXPECT_EQ(shared("copy"), original);
}

TEST_F(ExportTest, VanillaProfileNamesNoLoader) {
  ASSERT_TRUE(store->change([](store::Model& m) -> base::Status {
    m.profiles[0].loader = "vanilla";
    return {};
  }));
  // The loader version is empty. The index names only minecraft, and with no files in the profile
  // the fake sees no request.
  auto pack = mods::exportModpack(client, profileDir(), profile(), "", dir.path() / "export.tmp");
  ASSERT_TRUE(pack) << pack.error().text();
  auto zip = base::ZipReader::openBytes(pack->bytes);
  auto index = Json::parse(*zip->read(*zip->find("modrinth.index.json"), 1 << 20));
  EXPECT_EQ(index["dependencies"], Json::parse(R"({"minecraft":"1.21.11"})"));
  EXPECT_EQ(fake.requestCount(), 0u);
}

}  // namespace
