// Java runtimes from the game's runtime catalogue, installed from the TLS
// fakes of the game hosts: real ".lzma" files, folders, links, executables.
#include "runtimes/runtime_install.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <thread>

#include "platform/process.hpp"
#include "play/java_runtime.hpp"
#include "runtimes/catalogue.hpp"
#include "support/runtime_tree.hpp"
#include "support/temp_dir.hpp"
#include "unit/install/game_hosts.hpp"

namespace {

namespace fs = std::filesystem;
using install_test::GameHosts;
using testing_support::FakeReply;
using testing_support::RuntimeTree;

// lstat reads a link's own mode, not its target's. The low nine permission bits are returned,
// which treeOf prints in decimal: 0755 is 493 and 0644 is 420.
unsigned modeOf(const fs::path& p) {
  struct stat st {};
  ::lstat(p.c_str(), &st);
  return st.st_mode & 0777;
}

// Everything under a folder, as "path" for folders, "path -> target" for
// links and "path mode bytes" for files.
std::vector<std::string> treeOf(const fs::path& root) {
  std::vector<std::string> out;
  for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator();
       ++it) {
    // Paths relative to the root with forward slashes, so expectations read the same on every
    // system.
    std::string rel = it->path().lexically_relative(root).generic_string();
    // The link test comes first, so a link to a folder is listed as a link and not descended into.
    if (it->is_symlink())
      out.push_back(rel + " -> " + fs::read_symlink(it->path()).string());
    else if (it->is_directory())
      out.push_back(rel + "/");
    else
      out.push_back(rel + " " + std::to_string(modeOf(it->path()) & 0777) + " " +
                    std::to_string(fs::file_size(it->path())));
  }
  // Sorted, so the list does not depend on the directory iterator's order.
  std::sort(out.begin(), out.end());
  return out;
}

// Each test gets its own temporary folder, fake game hosts and sample runtime tree, with runtimes
// installed under root(). serve fills the replies from the tree, and start starts the hosts and
// builds the metadata and download clients. install dereferences both clients, so start must run
// first; replies may still change afterwards.
struct RuntimeInstall : ::testing::Test {
  support::TempDir dir;
  GameHosts hosts;
  RuntimeTree tree = RuntimeTree::sample();
  // The URLs and bytes from the last serve(): the manifest text and the raw and lzma URL of each
  // file.
  RuntimeTree::Served served;
  std::unique_ptr<net::Client> metadata, download;
  std::vector<std::string> notes;
  fs::path root() const { return dir.path() / "runtimes"; }

  void serve() {
    served = tree.serve();
    for (const auto& [url, bytes] : served.bytes) hosts.replies[url] = FakeReply::bytes(bytes);
  }
  // Serves another manifest, named by the catalogue with its own digest.
  void replaceManifest(const std::string& bytes) {
    // The catalogue is rebuilt to name the new manifest's digest, so a changed manifest is read
    // instead of failing its digest check.
    hosts.replies[tree.manifestUrl()] = FakeReply::bytes(bytes);
    hosts.replies[RuntimeTree::catalogueUrl()] = FakeReply::bytes(tree.catalogue(bytes).dump());
  }
  // Serves other packed bytes for a file, under the digest they really have.
  void servePacked(const std::string& path, const std::string& packed) {
    // Edits the last served manifest, so serve() must have run.
    auto m = nlohmann::ordered_json::parse(served.manifest);
    auto& lzma = m["files"][path]["downloads"]["lzma"];
    // The digest and size are those of the new packed bytes, and the URL stays the same, so only
    // the unpacked content differs.
    lzma = {{"sha1", base::sha1Hex(packed)}, {"size", packed.size()}, {"url", lzma["url"]}};
    hosts.replies[lzma["url"]] = FakeReply::bytes(packed);
    replaceManifest(m.dump());
  }
  void start() {
    hosts.start();
    metadata = std::make_unique<net::Client>(net::ClientOptions{.routing = hosts.routing()});
    download = std::make_unique<net::Client>(install::downloadClientOptions(hosts.routing()));
  }
  // Installs for the linux host into root() and records each progress note. An empty optional
  // means the catalogue has no build for that component and platform.
  base::Result<std::optional<runtimes::InstalledRuntime>> install(
      const std::string& component = "java-runtime-delta") {
    return runtimes::provisionRuntime({*metadata, *download}, {}, root(), component,
                                      platform::HostOs::linuxHost(),
                                      [this](const std::string& l) { notes.push_back(l); });
  }
  std::size_t requestsTo(const std::string& url) const {
    auto urls = hosts.requestedUrls();
    return std::size_t(std::count(urls.begin(), urls.end(), url));
  }
  // No runtime under its final name, and nothing half-built left beside it.
  void expectNothingLeft() {
    EXPECT_FALSE(fs::exists(root() / tree.component));
    std::vector<std::string> left;
    std::error_code ec;
    // With an error_code, a root that was never created makes the loop run zero times, giving an
    // empty list.
    for (fs::directory_iterator it(root(), ec), end; !ec && it != end; it.increment(ec))
      left.push_back(it->path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{});
  }
};

TEST_F(RuntimeInstall, InstallsVerifiesRepairsAndRunsTheRuntime) {
  serve();
  start();
  auto got = install();
  ASSERT_TRUE(got) << got.error().text();
  ASSERT_TRUE(got->has_value());
  const fs::path folder = root() / "java-runtime-delta";
  EXPECT_EQ((*got)->component, "java-runtime-delta");
  EXPECT_EQ((*got)->version, "21.0.7");
  EXPECT_EQ((*got)->platform, "linux");
  EXPECT_EQ((*got)->path, (folder / "bin/java").string());
  // A first install gives exactly two notes, one before and one after.
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "Installing Java 21 (java-runtime-delta 21.0.7): 6 files, 0 MB",
                       "Java 21 (java-runtime-delta 21.0.7) installed"}));

  // The tree, its modes and its links; the bytes are those of the raw forms.
  EXPECT_EQ(treeOf(folder),
            (std::vector<std::string>{
                ".tarvelo-runtime.json 420 " +
                    std::to_string(fs::file_size(folder / ".tarvelo-runtime.json")),
                "bin/", "bin/java 493 " + std::to_string(tree.files[0].bytes.size()),
                "bin/keytool 493 " + std::to_string(tree.files[1].bytes.size()), "legal/",
                "legal/java.base/", "legal/java.base/LICENSE 420 3000",
                "legal/java.desktop -> java.base", "lib/", "lib/jvm.cfg 420 14",
                "lib/modules 420 " + std::to_string(tree.files[2].bytes.size()),
                "lib/server-cfg -> jvm.cfg",
                "release 420 " + std::to_string(tree.files[5].bytes.size())}));
  for (const auto& f : tree.files) EXPECT_EQ(support::readText(folder / f.path), f.bytes) << f.path;
  // The packed form was fetched where offered, the raw one otherwise, each once.
  for (const auto& f : tree.files) {
    // A file offered packed is fetched only in lzma form, once. A file offered only raw is fetched
    // raw, once.
    EXPECT_EQ(requestsTo(served.raw.at(f.path)), f.packed ? 0u : 1u) << f.path;
    if (f.packed) {
      EXPECT_EQ(requestsTo(served.lzma.at(f.path)), 1u) << f.path;
    }
  }
  // No partial downloads with that prefix are left anywhere under root().
  EXPECT_TRUE(support::filesNamedWith(root(), ".vorn-partial-").empty());
  // The runtime really runs, and reports the catalogue's version.
  auto banner = platform::runAndCapture({(*got)->path, "-version"}, std::chrono::seconds(20));
  ASSERT_TRUE(banner);
  EXPECT_NE(banner->output.find("version \"21.0.7\""), std::string::npos) << banner->output;

  // A complete runtime: the two metadata requests and nothing else.
  std::size_t before = hosts.requestCount();
  notes.clear();
  ASSERT_TRUE(install());
  EXPECT_EQ(hosts.requestCount(), before + 2);
  EXPECT_EQ(notes, std::vector<std::string>{});

  // A damaged file, a missing one, a wrong mode and a missing link are mended
  // in place, a file the manifest does not list goes; only the two files are
  // fetched again.
  support::writeText(folder / "lib/modules", "damaged");
  fs::remove(folder / "bin/keytool");
  fs::permissions(folder / "bin/java", fs::perms(0644));
  fs::remove(folder / "lib/server-cfg");
  support::writeText(folder / "lib/stale.so", "left by an older version");
  before = hosts.requestCount();
  ASSERT_TRUE(install());
  // Four requests: the two metadata ones plus the two refetched files. The mode and the link are
  // mended without a download, and the unlisted file is removed.
  EXPECT_EQ(hosts.requestCount(), before + 4);
  EXPECT_EQ(requestsTo(served.lzma.at("lib/modules")), 2u);
  EXPECT_EQ(requestsTo(served.raw.at("bin/keytool")), 2u);
  EXPECT_EQ(support::readText(folder / "lib/modules"), tree.files[2].bytes);
  EXPECT_EQ(support::readText(folder / "bin/keytool"), tree.files[1].bytes);
  EXPECT_EQ(modeOf(folder / "bin/java"), 0755u);
  EXPECT_EQ(fs::read_symlink(folder / "lib/server-cfg"), "jvm.cfg");
  EXPECT_FALSE(fs::exists(folder / "lib/stale.so"));

  // The listing reads what was installed.
  auto listed = runtimes::installedRuntimes(root());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0].runtime, **got);
  EXPECT_GT(listed[0].bytes, tree.files[2].bytes.size());
}

// A component or platform with no build is a success with no runtime. The sample has none for
// jre-legacy or java-runtime-epsilon on linux, nor for delta on windows. A component name that
// climbs out of root() is an error, and nothing is written for any of them.
TEST_F(RuntimeInstall, APlatformOrComponentWithoutABuildIsNoRuntime) {
  serve();
  start();
  for (const std::string component : {"jre-legacy", "java-runtime-epsilon"}) {
    auto got = install(component);
    ASSERT_TRUE(got) << got.error().text();
    EXPECT_FALSE(got->has_value()) << component;
  }
  auto windows =
      runtimes::provisionRuntime({*metadata, *download}, {}, root(), "java-runtime-delta",
                                 platform::HostOs::windowsHost(), [](const std::string&) {});
  ASSERT_TRUE(windows);
  EXPECT_FALSE(windows->has_value());
  auto hostile = install("../elsewhere");
  ASSERT_FALSE(hostile);
  EXPECT_EQ(hostile.error().text(), "invalid Java runtime component: ../elsewhere");
  expectNothingLeft();
}

// Each bad day is a clear error and leaves no runtime under the final name.
TEST_F(RuntimeInstall, BadDaysFailCleanly) {
  // arrange changes the reset fixture for one case, and error must appear somewhere in the
  // resulting text.
  struct Case {
    std::string name;
    std::function<void(RuntimeInstall&)> arrange;
    std::string error;  // a part of the error text
  };
  const std::vector<Case> cases = {
      {"catalogue not JSON",
       [](RuntimeInstall& t) {
         t.hosts.replies[RuntimeTree::catalogueUrl()] = FakeReply::bytes("<html>");
       },
       "Java runtime catalogue: "},
      {"manifest not JSON", [](RuntimeInstall& t) { t.replaceManifest("not json"); },
       "Java runtime manifest: "},
      {"manifest not the one the catalogue names",
       [](RuntimeInstall& t) {
         // One byte longer than the size the catalogue states for the manifest.
         t.hosts.replies[t.tree.manifestUrl()] = FakeReply::bytes(t.served.manifest + " ");
       },
       "Java runtime manifest: download length mismatch"},
      {"link escaping the folder",
       [](RuntimeInstall& t) {
         t.tree.links.push_back({"lib/escape", "../../outside"});
         t.serve();
       },
       "Java runtime link lib/escape points outside its folder"},
      {"absolute link",
       [](RuntimeInstall& t) {
         t.tree.links.push_back({"lib/escape", "/etc/passwd"});
         t.serve();
       },
       "Java runtime link lib/escape points outside its folder"},
      {"file named ../x",
       [](RuntimeInstall& t) {
         // Relative with "..", absolute, drive-relative and ".." after a folder: every form is
         // refused before anything lands under the final name.
         t.tree.files.push_back({"../x", "escape", false, false});
         t.serve();
       },
       "Java runtime manifest names a path outside its folder: ../x"},
      {"file named /x",
       [](RuntimeInstall& t) {
         t.tree.files.push_back({"/x", "escape", false, false});
         t.serve();
       },
       "names a path outside its folder: /x"},
      {"file named C:x",
       [](RuntimeInstall& t) {
         t.tree.files.push_back({"C:x", "escape", false, false});
         t.serve();
       },
       "names a path outside its folder: C:x"},
      {"file named lib/../../x",
       [](RuntimeInstall& t) {
         t.tree.files.push_back({"lib/../../x", "escape", false, false});
         t.serve();
       },
       "names a path outside its folder: lib/../../x"},
      {"unknown entry type",
       [](RuntimeInstall& t) {
         auto m = nlohmann::ordered_json::parse(t.served.manifest);
         m["files"]["bin/pipe"] = {{"type", "fifo"}};
         t.replaceManifest(m.dump());
       },
       "Java runtime entry bin/pipe has an unknown type: fifo"},
      {"lzma unpacking to more than the raw size",
       [](RuntimeInstall& t) {
         // servePacked keeps the digest right, so only the unpacked size is wrong; the error names
         // the file by its last component.
         t.servePacked("lib/modules", testing_support::lzmaAlone(t.tree.files[2].bytes + "more"));
       },
       "Java runtime file modules unpacks to more than its stated size"},
      {"lzma asking for a 1 GiB dictionary",
       [](RuntimeInstall& t) {
         // An lzma-alone header keeps the dictionary size in bytes 1 to 4.
         std::string packed = testing_support::lzmaAlone(t.tree.files[2].bytes);
         packed.replace(1, 4, std::string("\x00\x00\x00\x40", 4));  // little-endian 2^30
         t.servePacked("lib/modules", packed);
       },
       "lzma stream needs more than 128 MB of memory to unpack"},
      {"file longer than stated",
       [](RuntimeInstall& t) {
         // The raw file gets extra bytes, and the length check fails before any digest is taken.
         t.hosts.replies[t.served.raw.at("lib/jvm.cfg")] =
             FakeReply::bytes(t.tree.files[3].bytes + "extra");
       },
       "download length mismatch for " + std::string("https://piston-data.mojang.com/")},
      {"file cut short",
       [](RuntimeInstall& t) {
         FakeReply cut = FakeReply::bytes(t.served.bytes.at(t.served.lzma.at("lib/modules")));
         // The reply stops after 100 bytes, and the error carries the install note as its prefix.
         cut.cutAfter = 100;
         t.hosts.replies[t.served.lzma.at("lib/modules")] = cut;
       },
       "Installing Java 21 (java-runtime-delta 21.0.7): "},
      {"digest mismatch",
       [](RuntimeInstall& t) {
         std::string other = t.tree.files[3].bytes;
         // Same length, one byte changed, so only the SHA1 check can catch it.
         other[0] = '+';
         t.hosts.replies[t.served.raw.at("lib/jvm.cfg")] = FakeReply::bytes(other);
       },
       "SHA1 mismatch downloading https://piston-data.mojang.com/"},
      {"file stalled past the time-out",
       [](RuntimeInstall& t) {
         FakeReply stalled = FakeReply::bytes(t.served.bytes.at(t.served.lzma.at("lib/modules")));
         // A 6-second delay against a 2-second client time-out. The loop builds a fresh download
         // client before the next case.
         stalled.delay = std::chrono::seconds(6);
         t.hosts.replies[t.served.lzma.at("lib/modules")] = stalled;
         net::ClientOptions impatient = install::downloadClientOptions(t.hosts.routing());
         impatient.timeout = std::chrono::seconds(2);
         t.download = std::make_unique<net::Client>(impatient);
       },
       "request timed out after 2000 ms"},
  };
  serve();
  start();
  // Replies and tree are saved after the first serve, so every case starts from the same state.
  const auto pristine = hosts.replies;
  const RuntimeTree sample = tree;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hosts.replies = pristine;
    tree = sample;
    // served is recomputed from the restored tree, so arrange reads URLs that match it.
    served = tree.serve();
    download = std::make_unique<net::Client>(install::downloadClientOptions(hosts.routing()));
    c.arrange(*this);
    auto got = install();
    ASSERT_FALSE(got) << c.name;
    EXPECT_NE(got.error().text().find(c.error), std::string::npos) << got.error().text();
    // A failure at any stage leaves neither the final folder nor anything beside it.
    expectNothingLeft();
  }
}

// Offline, a runtime installed earlier still plays; one never installed, or
// installed for another platform, does not.
TEST_F(RuntimeInstall, AnInstalledRuntimeServesWhileTheCatalogueIsOutOfReach) {
  serve();
  start();
  // The catalogue answers 503, notes are cleared, and an install is tried.
  auto down = [this] {
    hosts.replies[RuntimeTree::catalogueUrl()] = FakeReply::empty(503);
    notes.clear();
    return install();
  };
  auto never = down();
  ASSERT_FALSE(never);
  EXPECT_NE(never.error().text().find("Java runtime catalogue: "), std::string::npos);
  expectNothingLeft();

  serve();
  auto online = install();
  ASSERT_TRUE(online && online->has_value());
  auto offline = down();
  ASSERT_TRUE(offline) << offline.error().text();
  ASSERT_TRUE(offline->has_value());
  // The earlier runtime is returned unchanged, with one note that gives the catalogue error and
  // names the runtime used.
  EXPECT_EQ(**offline, **online);
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_TRUE(notes[0].starts_with("Java runtime catalogue: "));
  EXPECT_TRUE(notes[0].ends_with("; using the installed java-runtime-delta 21.0.7")) << notes[0];

  // The manifest out of reach is the same; a runtime of another platform is no fallback.
  serve();
  // The catalogue works but the manifest answers 500, and the installed runtime still serves.
  hosts.replies[tree.manifestUrl()] = FakeReply::empty(500);
  auto noManifest = install();
  ASSERT_TRUE(noManifest && noManifest->has_value());
  auto record = base::readFile(root() / tree.component / runtimes::kRuntimeRecord);
  ASSERT_TRUE(record);
  auto json = nlohmann::json::parse(*record);
  // Marking the record for another platform keeps it from matching the linux host, so the offline
  // install fails.
  json["platform"] = "windows-x64";
  support::writeText(root() / tree.component / runtimes::kRuntimeRecord, json.dump());
  EXPECT_FALSE(down());
}

TEST_F(RuntimeInstall, TwoInstallsAtOnceNeverWriteTogether) {
  serve();
  // Each packed file arrives in four pieces 20 ms apart, so the two installs overlap in time.
  for (const auto& [path, url] : served.lzma) {
    hosts.replies[url].pieces = 4;
    hosts.replies[url].pause = std::chrono::milliseconds(20);
  }
  start();
  std::vector<base::Result<std::optional<runtimes::InstalledRuntime>>> results(2);
  {
    // The jthreads join when the block ends, before results are read.
    std::jthread a([&] { results[0] = install(); });
    std::jthread b([&] { results[1] = install(); });
  }
  for (const auto& r : results) {
    ASSERT_TRUE(r) << r.error().text();
    ASSERT_TRUE(r->has_value());
  }
  // Every file was fetched once: the second install found the first's runtime.
  for (const auto& [path, url] : served.lzma) EXPECT_EQ(requestsTo(url), 1u) << path;
  for (const auto& f : tree.files)
    EXPECT_EQ(support::readText(root() / tree.component / f.path), f.bytes);
}

// A component named by the document wins. Without one, a document major of 17 picks
// java-runtime-gamma even for 1.16.5. Otherwise the game's minimum picks it: 25 gives epsilon, 21
// delta, 17 gamma, 16 alpha and 0 jre-legacy.
TEST(RuntimeCatalogue, ComponentsAndVersionNames) {
  struct Row {
    std::string documentComponent;
    int documentMajor;
    std::string minecraft;
    std::string component;
  };
  for (const auto& row : std::vector<Row>{
           {"java-runtime-delta", 21, "1.21.11", "java-runtime-delta"},
           {"", 0, "26.1", "java-runtime-epsilon"},
           {"", 0, "1.21.11", "java-runtime-delta"},
           {"", 0, "1.20.4", "java-runtime-gamma"},
           {"", 0, "1.17.1", "java-runtime-alpha"},
           {"", 0, "1.16.5", "jre-legacy"},
           {"", 17, "1.16.5", "java-runtime-gamma"},
       }) {
    install::JavaVersion java{.component = row.documentComponent,
                              .majorVersion = row.documentMajor};
    EXPECT_EQ(runtimes::componentFor(java, play::minimumJavaVersion(row.minecraft)), row.component)
        << row.minecraft;
  }
  // "1.8.0_51" and "8u51" both give 8; an empty or non-numeric name gives 0.
  for (const auto& [name, major] : std::vector<std::pair<std::string, int>>{
           {"21.0.7", 21}, {"1.8.0_51", 8}, {"8u51", 8}, {"17", 17}, {"", 0}, {"x", 0}})
    EXPECT_EQ(runtimes::majorOfVersionName(name), major) << name;
  EXPECT_EQ(runtimes::platformKey(platform::HostOs::linuxHost()), "linux");
  EXPECT_EQ(runtimes::platformKey(platform::HostOs::windowsHost()), "windows-x64");
}

}  // namespace
