/*
 * Tests importMRPack, which reads a Modrinth .mrpack archive and checks its name, index format,
 * game version and loader, paths, sizes and download hosts. It then downloads the listed files
 * with SHA-512 checks, copies overrides into the profile and records the pack name on the profile.
 * ModpackImport provides a store with one fabric 1.21.1 profile, a fake of three hosts answering
 * from a map that serve fills under a mutex, and a content client routed to that fake. Helpers
 * fold results into one comparable string and list every file written, so refusals can be shown to
 * write and fetch nothing.
 */
#include "mods/modpack.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <mutex>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "mods/remote.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;
using testing_support::ZipBuilder;

constexpr std::int64_t kMiB = 1 << 20;
const std::string kCdn = "https://cdn.modrinth.com/data/";
// Every success message ends with this text, right after the number of verified downloads.
const std::string kMessageTail =
    " verified downloads). Required game loader must be installed in Minecraft Launcher.";

// Uppercases byte by byte, passing each char through unsigned char so that std::toupper never
// receives a negative value.
std::string upperCase(std::string s) {
  for (char& c : s) c = char(std::toupper(static_cast<unsigned char>(c)));
  return s;
}

// Every entry carries the same fixed sha1. sha512 is added only when given, and env only when
// client is non-empty, with server always set to required.
Json packFile(const std::string& path, std::vector<std::string> downloads, std::int64_t size = 10,
              const std::string& sha512 = "", const std::string& client = "required") {
  Json hashes = {{"sha1", "da39a3ee5e6b4b0d3255bfef95601890afd80709"}};
  if (!sha512.empty()) hashes["sha512"] = sha512;
  Json f = {{"path", path}, {"hashes", hashes}, {"downloads", downloads}, {"fileSize", size}};
  if (!client.empty()) f["env"] = {{"client", client}, {"server", "required"}};
  return f;
}

// By default the pack declares minecraft 1.21.1 with fabric-loader, which matches the fixture's
// profile.
Json index(Json files, Json dependencies = {{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.9"}}) {
  return {{"formatVersion", 1},
          {"game", "minecraft"},
          {"versionId", "1.0.0"},
          {"name", "Fancy Pack"},
          {"summary", "A pack for tests"},
          {"files", std::move(files)},
          {"dependencies", std::move(dependencies)}};
}

// The index is always the archive's first entry; more can append entries after it.
std::string pack(const Json& idx, const std::function<void(ZipBuilder&)>& more = {}) {
  ZipBuilder zip;
  zip.add("modrinth.index.json", idx.dump(2));
  if (more) more(zip);
  return zip.finish();
}

// A data folder with one fabric 1.21.1 profile, a TLS fake of the content
// hosts serving `served`, and the content client pointed at it.
class ModpackImport : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = tmp_.path();
    auto s = store::Store::open(root_);
    ASSERT_TRUE(s) << s.error().text();
    store_ = std::move(*s);
    ASSERT_TRUE(store_->change([](store::Model& m) -> base::Status {
      m.profiles.at(0).minecraft = "1.21.1";
      m.profiles.at(0).loader = "fabric";
      return {};
    }));
    profile_ = store_->snapshot().profiles.at(0);
    dir_ = store_->profileDir(profile_.id);
    // The handler is guarded by the mutex because requests may be answered concurrently. Any host
    // and path not registered through serve gets a 404.
    fake_ = std::make_unique<FakeUpstream>(
        std::vector<std::string>{"cdn.modrinth.com", "github.com", "evil.example"},
        [this](const FakeRequest& r) {
          std::lock_guard lock(mu_);
          auto it = served_.find(r.host + r.path);
          return it == served_.end() ? FakeReply::empty(404) : it->second;
        });
    client_ = std::make_unique<net::Client>(mods::contentClientOptions(fake_->routing()));
  }

  void serve(const std::string& hostAndPath, FakeReply reply) {
    std::lock_guard lock(mu_);
    served_[hostAndPath] = std::move(reply);
  }

  base::Result<std::string> import(const std::string& bytes,
                                   const std::string& name = "pack.mrpack") {
    return mods::importMRPack(*store_, *client_, name, bytes, profile_);
  }
  // Folds success into the same string as errors, prefixed with "success: ", so a single EXPECT_EQ
  // covers both outcomes.
  std::string errorOf(const std::string& bytes, const std::string& name = "pack.mrpack") {
    auto r = import(bytes, name);
    return r ? "success: " + *r : r.error().text();
  }
  // A missing file reads as "<missing>" instead of failing the test.
  std::string contentOf(const fs::path& file) { return base::readFile(file).value_or("<missing>"); }

  // Every regular file under the data folder except the state file.
  std::vector<std::string> writtenFiles() {
    // Lists paths relative to the data folder, sorted, skipping directories and state.json.
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(root_))
      if (!e.is_directory() && e.path().filename() != "state.json")
        out.push_back(fs::relative(e.path(), root_).string());
    std::sort(out.begin(), out.end());
    return out;
  }
  // Reads the live store, so it sees whatever the import recorded.
  std::string recordedPack() { return store_->getProfile(profile_.id)->pack; }

  support::TempDir tmp_;
  fs::path root_, dir_;
  std::unique_ptr<store::Store> store_;
  store::Profile profile_;
  std::mutex mu_;
  std::map<std::string, FakeReply> served_;
  std::unique_ptr<FakeUpstream> fake_;
  std::unique_ptr<net::Client> client_;
};

TEST_F(ModpackImport, DownloadsListedFilesCopiesOverridesAndRecordsThePack) {
  std::string sodium = "sodium jar bytes", lithium = "lithium jar bytes", plain = "no digest";
  serve("cdn.modrinth.com/data/AANobbMI/sodium.jar", FakeReply::bytes(sodium));
  serve("cdn.modrinth.com/data/gvQqBUqZ/lithium.jar", FakeReply::bytes(lithium));
  serve("github.com/x/plain.jar", FakeReply::bytes(plain));
  // This file is served but must never be requested, because its entry is client-unsupported.
  serve("cdn.modrinth.com/data/server-only.jar", FakeReply::bytes("server"));
  Json files = Json::array({
      packFile("mods/sodium.jar", {kCdn + "AANobbMI/sodium.jar"}, 17, base::sha512Hex(sodium)),
      // Digests compare without regard to letter case.
      packFile("mods/lithium.jar", {kCdn + "gvQqBUqZ/lithium.jar"}, 17,
               upperCase(base::sha512Hex(lithium))),
      packFile("mods/plain.jar", {"https://github.com/x/plain.jar"}, 9, "", "optional"),
      packFile("mods/server-only.jar", {kCdn + "server-only.jar"}, 6, "", "unsupported"),
  });
  // client-overrides are applied after overrides, so its options.txt wins.
  // overrides/mods/plain.jar replaces the downloaded plain.jar. server-overrides and unrelated
  // folders are ignored.
  std::string bytes = pack(index(files), [](ZipBuilder& z) {
    z.addFolder("overrides/")
        .addFolder("overrides/config/")
        .add("overrides/config/sodium.json", "{\"a\":1}")
        .add("overrides/options.txt", "fov:0.5")
        .add("client-overrides/options.txt", "fov:0.9")
        .add("overrides/mods/plain.jar", "override wins")
        .add("server-overrides/server.properties", "motd=x")
        .add("notes/readme.txt", "ignored");
  });

  // An upper-case extension is accepted.
  auto r = import(bytes, "Fancy.MRPACK");
  ASSERT_TRUE(r) << r.error().text();
  // The count is three, sodium, lithium and plain; the server-only file is skipped.
  EXPECT_EQ(*r, "Imported Fancy Pack (3" + kMessageTail);
  EXPECT_EQ(contentOf(dir_ / "mods/sodium.jar"), sodium);
  EXPECT_EQ(contentOf(dir_ / "mods/lithium.jar"), lithium);
  EXPECT_EQ(contentOf(dir_ / "mods/plain.jar"), "override wins");
  EXPECT_EQ(contentOf(dir_ / "config/sodium.json"), "{\"a\":1}");
  EXPECT_EQ(contentOf(dir_ / "options.txt"), "fov:0.9");
  std::string profileDir = fs::relative(dir_, root_).string();
  EXPECT_EQ(writtenFiles(), (std::vector<std::string>{
                                profileDir + "/config/sodium.json",
                                profileDir + "/mods/lithium.jar",
                                profileDir + "/mods/plain.jar",
                                profileDir + "/mods/sodium.jar",
                                profileDir + "/options.txt",
                            }));
  struct stat st {};
  ASSERT_EQ(::stat((dir_ / "mods/sodium.jar").c_str(), &st), 0);
  // Downloaded files are written with mode 0644.
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  EXPECT_EQ(recordedPack(), "Fancy Pack");
  // Reopening the store shows the pack name was saved, not only held in memory.
  auto saved = store::Store::open(root_);
  ASSERT_TRUE(saved);
  EXPECT_EQ((*saved)->getProfile(profile_.id)->pack, "Fancy Pack");

  for (const auto& req : fake_->requests()) {
    EXPECT_NE(req.path, "/data/server-only.jar");
    EXPECT_EQ(req.header("User-Agent"), "TarveloOstrel/1.0 (launcher)");
  }
  // Three requests were made, so plain.jar was fetched even though an override replaced it
  // afterwards.
  EXPECT_EQ(fake_->requestCount(), 3u);
}

TEST_F(ModpackImport, FallsBackToLaterAddresses) {
  std::string good = "the right bytes";
  serve("cdn.modrinth.com/data/bad.jar", FakeReply::bytes("tampered bytes"));
  serve("github.com/good.jar", FakeReply::bytes(good));
  // Addresses are tried in order. The unlisted host is skipped without any request, the missing
  // file returns 404, bad.jar fails its digest, and the last address succeeds.
  Json files = Json::array({packFile("mods/a.jar",
                                     {"https://evil.example/a.jar", kCdn + "missing.jar",
                                      kCdn + "bad.jar", "https://github.com/good.jar"},
                                     15, base::sha512Hex(good))});
  auto r = import(pack(index(files)));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Imported Fancy Pack (1" + kMessageTail);
  EXPECT_EQ(contentOf(dir_ / "mods/a.jar"), good);
  // The unlisted host was never asked.
  for (const auto& req : fake_->requests()) EXPECT_NE(req.host, "evil.example");
}

TEST_F(ModpackImport, NamesTheFileAndTheLastFailureWhenNoAddressWorks) {
  serve("cdn.modrinth.com/data/bad.jar", FakeReply::bytes("tampered"));
  serve("cdn.modrinth.com/data/gone.jar", FakeReply::empty(410));
  serve("cdn.modrinth.com/data/away.jar", FakeReply::redirect("https://evil.example/x.jar"));
  struct Case {
    std::vector<std::string> downloads;
    std::string want;
  };
  // Only the last address's failure is reported, so swapping the same two addresses changes the
  // message.
  const Case cases[] = {
      {{kCdn + "gone.jar", kCdn + "bad.jar"},
       "Downloading mods/a.jar: SHA-512 verification failed"},
      {{kCdn + "bad.jar", kCdn + "gone.jar"}, "Downloading mods/a.jar: Download HTTP 410"},
      {{kCdn + "bad.jar", "https://evil.example/a.jar"},
       "Downloading mods/a.jar: Unsupported download host (only verified mod providers)"},
  };
  for (const auto& c : cases) {
    Json files = Json::array({packFile("mods/a.jar", c.downloads, 5, base::sha512Hex("right"))});
    EXPECT_EQ(errorOf(pack(index(files))), c.want);
  }
  // A redirect to a host outside the allowed set is refused.
  Json redirected = Json::array({packFile("mods/a.jar", {kCdn + "away.jar"})});
  std::string err = errorOf(pack(index(redirected)));
  EXPECT_TRUE(err.starts_with("Downloading mods/a.jar: ")) << err;
  EXPECT_NE(err.find("Download redirected to an unsupported domain"), std::string::npos) << err;
  // None of these failures left a file behind or recorded a pack.
  EXPECT_TRUE(writtenFiles().empty());
  EXPECT_EQ(recordedPack(), "");
}

TEST_F(ModpackImport, ChecksTheFileNameAndTheArchive) {
  std::string good = pack(index(Json::array()));
  struct Case {
    std::string name, bytes, want;
  };
  // The .mrpack extension is matched without regard to case and must end the name.
  const Case cases[] = {
      {"pack.zip", good, "Choose a .mrpack file"},
      {"pack", good, "Choose a .mrpack file"},
      {"pack.mrpack.txt", good, "Choose a .mrpack file"},
      {"PACK.MrPack", good, "success: Imported Fancy Pack (0" + kMessageTail},
      {"pack.mrpack", "not a zip at all, just text", "zip: Not a zip archive"},
  };
  for (const auto& c : cases) EXPECT_EQ(errorOf(c.bytes, c.name), c.want) << c.name;
}

TEST_F(ModpackImport, ReadsAtMost2500Entries) {
  // total counts the index too: total minus one note entries plus modrinth.index.json, so 2500 is
  // accepted and 2501 refused.
  auto withEntries = [](int total) {
    return pack(index(Json::array()), [total](ZipBuilder& z) {
      for (int i = 1; i < total; ++i) z.add("notes/" + std::to_string(i) + ".txt", "x");
    });
  };
  EXPECT_EQ(errorOf(withEntries(2500)), "success: Imported Fancy Pack (0" + kMessageTail);
  EXPECT_EQ(errorOf(withEntries(2501)), "Too many archive entries");
}

TEST_F(ModpackImport, RefusesIndexesOfAnotherFormat) {
  Json v2 = index(Json::array());
  v2["formatVersion"] = 2;
  Json other = index(Json::array());
  other["game"] = "Minecraft";
  // All are refused with the same message: format 2, a game name differing only in case, the index
  // in a subfolder, the index name in another case, and no index at all.
  const std::string cases[] = {
      pack(v2),
      pack(other),
      ZipBuilder().add("pack/modrinth.index.json", index(Json::array()).dump()).finish(),
      ZipBuilder().add("Modrinth.Index.json", index(Json::array()).dump()).finish(),
      ZipBuilder().add("overrides/options.txt", "x").finish(),
  };
  for (const auto& bytes : cases) EXPECT_EQ(errorOf(bytes), "Invalid Modrinth pack format");
  // A files member of the wrong type instead fails in decoding, with a different message.
  Json wrongType = index(Json::array());
  wrongType["files"] = "none";
  std::string err = errorOf(pack(wrongType));
  EXPECT_TRUE(err.starts_with("json: cannot unmarshal string")) << err;
}

TEST_F(ModpackImport, ReadsOnlyTheFirst4MiBOfTheIndex) {
  // Pads the index with spaces just before its closing brace until the text is exactly total
  // bytes.
  auto padded = [](std::size_t total) {
    std::string text = index(Json::array()).dump();
    text.insert(text.size() - 1, total - text.size(), ' ');
    return ZipBuilder().add("modrinth.index.json", text).finish();
  };
  EXPECT_EQ(errorOf(padded(4 * kMiB)), "success: Imported Fancy Pack (0" + kMessageTail);
  std::string err = errorOf(padded(4 * kMiB + 1));
  EXPECT_FALSE(err.starts_with("success")) << err;
  // The failed second import did not change what the first one recorded.
  EXPECT_EQ(recordedPack(), "Fancy Pack");  // from the first import only
}

TEST_F(ModpackImport, ChecksGameVersionAndLoader) {
  struct Case {
    Json dependencies;
    std::string profileLoader, want;
  };
  const std::string ok = "success: Imported Fancy Pack (0" + kMessageTail;
  // Rows trace the rules. A different minecraft version fails, and fabric-loader against a quilt
  // profile fails. No loader key means vanilla. An absent or empty minecraft version is not
  // checked. An empty forge value is skipped so neoforge decides, while a non-empty forge is
  // required over neoforge.
  const Case cases[] = {
      {{{"minecraft", "1.21.4"}, {"fabric-loader", "0.16.9"}},
       "fabric",
       "Pack requires Minecraft 1.21.4 but profile uses 1.21.1"},
      {{{"minecraft", "1.21.1"}, {"fabric-loader", "0.16.9"}},
       "quilt",
       "Pack requires fabric but profile uses quilt"},
      {{{"minecraft", "1.21.1"}}, "fabric", "Pack requires vanilla but profile uses fabric"},
      {{{"minecraft", "1.21.1"}}, "vanilla", ok},
      {{{"fabric-loader", "0.16.9"}}, "fabric", ok},
      {{{"minecraft", ""}, {"quilt-loader", "0.27"}}, "quilt", ok},
      {{{"forge", ""}, {"neoforge", "21.1.1"}}, "neoforge", ok},
      {{{"forge", "52.0.1"}, {"neoforge", "21.1.1"}},
       "neoforge",
       "Pack requires forge but profile uses neoforge"},
  };
  for (const auto& c : cases) {
    // Only the local copy passed to import changes; the stored profile stays fabric.
    profile_.loader = c.profileLoader;
    EXPECT_EQ(errorOf(pack(index(Json::array(), c.dependencies))), c.want) << c.dependencies.dump();
  }
}

TEST_F(ModpackImport, RefusedPacksWriteNothingAndFetchNothing) {
  serve("cdn.modrinth.com/data/a.jar", FakeReply::bytes("aaaaaaaaaa"));
  const std::string a = kCdn + "a.jar";
  // Each case pairs a valid file with a bad one. Since nothing is ever fetched, the whole index
  // and archive are checked before any download starts.
  auto good = [&] { return packFile("mods/a.jar", {a}); };
  auto override = [](std::string name) { return [name](ZipBuilder& z) { z.add(name, "evil"); }; };
  struct Case {
    std::string label, bytes, want;
  };
  // mods/.. resolves to the profile folder itself and counts as unsafe. The size cap is 160 MiB
  // per file, and a negative size trips it as well.
  const Case cases[] = {
      {"climbing path", pack(index({good(), packFile("../../escape.jar", {a})})), "unsafe path"},
      {"absolute path", pack(index({good(), packFile("/tmp/escape.jar", {a})})), "unsafe path"},
      {"backslashes", pack(index({good(), packFile("mods\\..\\..\\escape.jar", {a})})),
       "unsafe path"},
      {"drive letter", pack(index({good(), packFile("C:/escape.jar", {a})})), "unsafe path"},
      {"profile folder itself", pack(index({good(), packFile("mods/..", {a})})), "unsafe path"},
      {"oversized", pack(index({good(), packFile("mods/big.jar", {a}, 160 * kMiB + 1)})),
       "Pack contains oversized file"},
      {"negative size", pack(index({good(), packFile("mods/neg.jar", {a}, -1)})),
       "Pack contains oversized file"},
      {"no address", pack(index({good(), packFile("mods/none.jar", {})})),
       "No download for mods/none.jar"},
      {"override climbing", pack(index({good()}), override("overrides/../../escape.txt")),
       "unsafe path"},
      {"override absolute", pack(index({good()}), override("overrides//tmp/escape.txt")),
       "unsafe path"},
      {"override backslashes", pack(index({good()}), override("client-overrides/..\\escape.txt")),
       "unsafe path"},
      {"symlink",
       pack(index({good()}),
            [](ZipBuilder& z) {
              z.add("overrides/options.txt", "fine")
                  .addSymlink("overrides/mods/link.jar", "/etc/passwd");
            }),
       "Archive contains a symlink"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(errorOf(c.bytes), c.want) << c.label;
    EXPECT_TRUE(writtenFiles().empty()) << c.label;
  }
  EXPECT_EQ(fake_->requestCount(), 0u);
  EXPECT_EQ(recordedPack(), "");
  // The climbing path left nothing beside the data folder.
  EXPECT_FALSE(fs::exists(root_.parent_path() / "escape.jar"));
}

TEST_F(ModpackImport, LimitsTheDeclaredDownloadTotal) {
  serve("cdn.modrinth.com/data/part.jar", FakeReply::bytes("small in truth"));
  auto declaredTotal = [&](std::int64_t extra) {
    Json files = Json::array();
    // 7 files of 160 MiB and one of 80 MiB: 1,200 MiB exactly, plus `extra`.
    for (int i = 0; i < 8; ++i)
      files.push_back(packFile("mods/part" + std::to_string(i) + ".jar", {kCdn + "part.jar"},
                               (i < 7 ? 160 * kMiB : 80 * kMiB) + (i == 7 ? extra : 0)));
    // This unsupported file's 160 MiB does not count toward the limit.
    files.push_back(
        packFile("mods/skipped.jar", {kCdn + "part.jar"}, 160 * kMiB, "", "unsupported"));
    return pack(index(files));
  };
  // One byte over the limit is refused before any request is made.
  EXPECT_EQ(errorOf(declaredTotal(1)), "Modpack exceeds 1.2 GB download limit");
  EXPECT_EQ(fake_->requestCount(), 0u);
  EXPECT_EQ(errorOf(declaredTotal(0)), "success: Imported Fancy Pack (8" + kMessageTail);
  // Declared sizes serve only the limit check: the served bytes are far smaller and are still
  // accepted.
  EXPECT_EQ(contentOf(dir_ / "mods/part7.jar"), "small in truth");
}

TEST_F(ModpackImport, LimitsDeclaredOverrideSizes) {
  // setDeclaredSize rewrites the sizes recorded in the archive for entries whose data is only four
  // bytes.
  auto withOverrides = [&](std::vector<std::uint32_t> sizes) {
    std::string bytes = pack(index(Json::array()), [&](ZipBuilder& z) {
      for (std::size_t i = 0; i < sizes.size(); ++i)
        z.add("overrides/big" + std::to_string(i) + ".bin", "tiny");
    });
    for (std::size_t i = 0; i < sizes.size(); ++i)
      testing_support::setDeclaredSize(bytes, "overrides/big" + std::to_string(i) + ".bin",
                                       sizes[i]);
    return bytes;
  };
  const std::uint32_t max = 160 * kMiB;
  // The cap is 160 MiB per entry. Across all overrides it is 160 + 160 + 130 = 450 MiB, so one
  // byte more is refused.
  EXPECT_EQ(errorOf(withOverrides({max + 1})), "Pack override too large");
  EXPECT_EQ(errorOf(withOverrides({max, max, 130 * kMiB + 1})), "Pack overrides exceed size limit");
  // Within both limits the entries are read, and their data disagree with what
  // they declare: the ZIP reader refuses them.
  std::string err = errorOf(withOverrides({max, max, 130 * kMiB}));
  EXPECT_TRUE(err.starts_with("zip: ")) << err;
  EXPECT_TRUE(writtenFiles().empty());
}

TEST_F(ModpackImport, LeavesThePackUnrecordedWhenTheProfileIsGone) {
  ASSERT_TRUE(store_->change([&](store::Model& m) -> base::Status {
    // The profile is erased from the store while the fixture's copy of it is still passed to
    // import.
    m.profiles.erase(m.profiles.begin());
    return {};
  }));
  auto r = import(pack(index(Json::array()), [](ZipBuilder& z) { z.add("overrides/a.txt", "a"); }));
  ASSERT_TRUE(r) << r.error().text();
  // The import still succeeds, and no profile left in the store gets the pack name.
  for (const auto& p : store_->snapshot().profiles) EXPECT_EQ(p.pack, "");
}

}  // namespace

TEST_F(ModpackImport, ParallelDownloadsReportTheEarliestFailingFileAndPlaceOnlyThoseBeforeIt) {
  // The second file fails last in time, the fourth at once; the result is
  // that of fetching them one after another.
  FakeReply slowGone = FakeReply::empty(410);
  slowGone.delay = std::chrono::milliseconds(300);
  serve("cdn.modrinth.com/data/slow-gone.jar", slowGone);
  serve("cdn.modrinth.com/data/gone.jar", FakeReply::empty(404));
  const std::string names[] = {"a", "b", "c", "d", "e", "f"};
  Json files = Json::array();
  for (const auto& n : names) {
    std::string bytes = "bytes of " + n;
    serve("cdn.modrinth.com/data/" + n + ".jar", FakeReply::bytes(bytes));
    std::string address = n == "b"   ? kCdn + "slow-gone.jar"
                          : n == "d" ? kCdn + "gone.jar"
                                     : kCdn + n + ".jar";
    files.push_back(packFile("mods/" + n + ".jar", {address}, std::int64_t(bytes.size()),
                             base::sha512Hex(bytes)));
  }
  // b is reported because it comes earlier in the list, although d's failure arrived first.
  EXPECT_EQ(errorOf(pack(index(files))), "Downloading mods/b.jar: Download HTTP 410");
  EXPECT_EQ(contentOf(dir_ / "mods/a.jar"), "bytes of a");
  auto profileFile = [&](const std::string& n) {
    return fs::relative(dir_ / ("mods/" + n + ".jar"), root_).string();
  };
  // Only a, which precedes b, is placed. c, e and f are not placed, even if their downloads
  // finished.
  EXPECT_EQ(writtenFiles(), std::vector<std::string>{profileFile("a")});
  EXPECT_EQ(recordedPack(), "");

  // With every address working, all arrive, in parallel, and the pack is recorded.
  serve("cdn.modrinth.com/data/slow-gone.jar", FakeReply::bytes("bytes of b"));
  serve("cdn.modrinth.com/data/gone.jar", FakeReply::bytes("bytes of d"));
  // The same index now succeeds with all six downloads.
  auto r = import(pack(index(files)));
  ASSERT_TRUE(r) << r.error().text();
  EXPECT_EQ(*r, "Imported Fancy Pack (6" + kMessageTail);
  for (const auto& n : names) EXPECT_EQ(contentOf(dir_ / ("mods/" + n + ".jar")), "bytes of " + n);
  EXPECT_EQ(recordedPack(), "Fancy Pack");
}
