// Non-ASCII user folders ("José", "Зоя") through the environment, the data
// folder, file writes, renames, digests and ZIP reading.
#include <gtest/gtest.h>
#include <windows.h>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/random.hpp"
#include "base/unicode.hpp"
#include "base/zip.hpp"
#include "platform/paths.hpp"
#include "store/store.hpp"
#include "store/validate.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_builder.hpp"

namespace {

namespace fs = std::filesystem;

TEST(WindowsPaths, Utf8AndUtf16RoundTrip) {
  // Each text must survive UTF-8 to UTF-16 and back, both as a string and as a path.
  for (std::string text : {"José", "Зоя", "Zoë", "日本語", "plain"}) {
    EXPECT_EQ(base::narrow(base::widen(text)), text);
    EXPECT_EQ(base::pathToUtf8(base::pathFromUtf8(text)), text);
    EXPECT_EQ(base::pathFromUtf8(text).wstring(), base::widen(text));
  }
  // The UTF-8 literal must widen to the same letters as the wide literal.
  EXPECT_EQ(base::widen("Зоя"), L"Зоя");
}

TEST(WindowsPaths, DataFolderUnderANonAsciiAppData) {
  for (const wchar_t* user : {L"José", L"Зоя"}) {
    std::wstring appData = std::wstring(L"C:\\users\\") + user + L"\\AppData\\Roaming";
    SetEnvironmentVariableW(L"AppData", appData.c_str());
    // The override variable is cleared so the data folder comes from AppData.
    SetEnvironmentVariableW(L"TARVELO_DATA_DIR", nullptr);
    // The environment value comes back as UTF-8 text, not as ANSI.
    EXPECT_EQ(platform::env("AppData"), base::narrow(appData));
    ASSERT_TRUE(platform::userDataFolder().has_value());
    EXPECT_EQ(platform::userDataFolder()->wstring(), appData);
    // The app root is the TarveloOstrel folder under that AppData.
    EXPECT_EQ(store::appRoot().wstring(), appData + L"\\TarveloOstrel");
  }
}

TEST(WindowsPaths, FilesUnderNonAsciiFolders) {
  support::TempDir tmp;
  for (std::string user : {"José", "Зоя"}) {
    fs::path dir = tmp.path() / base::pathFromUtf8(user) / "TarveloOstrel";
    ASSERT_TRUE(base::createFolders(dir).has_value());
    fs::path file = dir / base::pathFromUtf8("état.json");
    // The first write creates the file; the second one, below, must replace it.
    ASSERT_TRUE(base::writeFileAtomic(file, "first", 0600).has_value());
    // Replacing an existing file: a plain rename refuses that on Windows.
    auto replaced = base::writeFileAtomic(file, "second", 0600);
    ASSERT_TRUE(replaced.has_value()) << replaced.error().text();
    EXPECT_EQ(*base::readFile(file), "second");
    // This is the expected SHA-1 of the replaced content "second", read through the non-ASCII
    // path.
    EXPECT_EQ(*base::hashFile(base::DigestKind::sha1, file),
              "352f7829a2384b001cc12b0c2613c756454a1f6a");

    fs::path archive = dir / base::pathFromUtf8("Зоя.zip");
    testing_support::ZipBuilder builder;
    builder.add("a.txt", "zip body");
    // The archive is written through FileWriter, so both the write and the ZIP open go through
    // non-ASCII paths.
    auto writer = base::FileWriter::create(archive, 0644);
    ASSERT_TRUE(writer.has_value());
    ASSERT_TRUE(writer->write(builder.finish()).has_value());
    ASSERT_TRUE(writer->close().has_value());
    auto zip = base::ZipReader::openFile(archive);
    ASSERT_TRUE(zip.has_value()) << zip.error().text();
    auto index = zip->find("a.txt");
    ASSERT_TRUE(index.has_value());
    // The read is capped at 1 << 20, that is 1048576 bytes, far above the 8-byte entry.
    EXPECT_EQ(*zip->read(*index, 1 << 20), "zip body");
  }
}

// Names that come as UTF-8 text (content files, library paths) become wide
// path parts, never ANSI ones.
TEST(WindowsPaths, ChildNamesKeepTheirLetters) {
  // The forward slash inside the UTF-8 relative name is kept as it is in the joined wide path.
  auto child = store::safeChild(base::pathFromUtf8("C:\\José"), "shaderpacks/Зоя.zip");
  ASSERT_TRUE(child.has_value()) << child.error().text();
  EXPECT_EQ(child->wstring(), L"C:\\José\\shaderpacks/Зоя.zip");
}

TEST(WindowsPaths, DigestsAndRandomFromTheSystem) {
  // These are the standard digests of "abc"; only the first 16 hex characters of SHA-512 are
  // compared.
  EXPECT_EQ(base::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(base::sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  EXPECT_EQ(base::sha512Hex("abc").substr(0, 16), "ddaf35a193617aba");
  // The token has 64 characters, and two calls must differ.
  EXPECT_EQ(base::sessionToken().size(), 64u);
  EXPECT_NE(base::sessionToken(), base::sessionToken());
}

}  // namespace
