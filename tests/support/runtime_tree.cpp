/*
 * Describes a small Java runtime the way the runtime catalogue hosts do and turns it into the
 * exact bytes served at each address. serve walks folders, files and links into a manifest, adding
 * an LZMA-alone copy of each file marked packed; file addresses embed the SHA-1 of their bytes.
 * The dumped manifest then feeds catalogue, which records its hash and size under the chosen
 * platform, so the manifest text must be final before the catalogue is built.
 */
#include "support/runtime_tree.hpp"

#include <lzma.h>

#include <filesystem>
#include <stdexcept>

#include "base/hash.hpp"
#include "platform/process.hpp"

namespace testing_support {

namespace {

using Json = nlohmann::ordered_json;

// Each entry's sha1 and size describe exactly the bytes stored at its url.
Json download(const std::string& url, const std::string& bytes) {
  return {{"sha1", base::sha1Hex(bytes)}, {"size", bytes.size()}, {"url", url}};
}

// canonical resolves links, so the script execs the real binary rather than a link to it.
std::string realJava() {
  auto found = platform::findExecutable("java");
  if (!found) throw std::runtime_error("no java on the path");
  return std::filesystem::canonical(*found).string();
}

}  // namespace

// One lzma_code call with LZMA_FINISH must finish into a buffer of 1.5 times the input plus 4096
// bytes, e.g. 8596 for 3000, or it throws.
std::string lzmaAlone(const std::string& raw, int preset) {
  lzma_options_lzma options;
  if (lzma_lzma_preset(&options, std::uint32_t(preset))) throw std::runtime_error("lzma preset");
  lzma_stream stream = LZMA_STREAM_INIT;
  if (lzma_alone_encoder(&stream, &options) != LZMA_OK) throw std::runtime_error("lzma encoder");
  std::string out(raw.size() + raw.size() / 2 + 4096, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(raw.data());
  stream.avail_in = raw.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  lzma_ret ret = lzma_code(&stream, LZMA_FINISH);
  std::size_t made = out.size() - stream.avail_out;
  lzma_end(&stream);
  if (ret != LZMA_STREAM_END) throw std::runtime_error("lzma encode");
  out.resize(made);
  return out;
}

std::string standInJava(const std::string& version) {
  std::string script = "#!/bin/sh\n";
  script += "for a in \"$@\"; do\n";
  script += "  if [ \"$a\" = -version ]; then\n";
  script += "    echo 'openjdk version \"" + version + "\" 2025-04-15' >&2\n";
  script += "    echo 'OpenJDK Runtime Environment (stand-in)' >&2\n";
  script += "    exit 0\n";
  script += "  fi\n";
  script += "done\n";
  script += "exec '" + realJava() + "' -Dtarvelo.runtime=" + version + " \"$@\"\n";
  return script;
}

RuntimeTree RuntimeTree::sample(const std::string& component, const std::string& version) {
  RuntimeTree t;
  t.component = component;
  t.version = version;
  t.folders = {"bin", "lib", "legal", "legal/java.base"};
  std::string library;
  // 4000 lines cycling through i*7919 mod 1000 make a large, repetitive library that compresses
  // well.
  for (int i = 0; i < 4000; ++i)
    library += "module bytes " + std::to_string(i * 7919 % 1000) + "\n";
  t.files = {
      {"bin/java", standInJava(version), true, true},
      {"bin/keytool", "#!/bin/sh\necho keytool\n", true, false},
      {"lib/modules", library, false, true},
      {"lib/jvm.cfg", "-server KNOWN\n", false, false},
      {"legal/java.base/LICENSE", std::string(3000, 'L'), false, true},
      {"release", "JAVA_VERSION=\"" + version + "\"\n", false, false},
  };
  t.links = {{"legal/java.desktop", "java.base"}, {"lib/server-cfg", "jvm.cfg"}};
  return t;
}

std::string RuntimeTree::catalogueUrl() {
  return "https://piston-meta.mojang.com/v1/products/java-runtime/"
         "2ec0cc96c44e5a76b9c8b7c39df7210883d12871/all.json";
}

std::string RuntimeTree::manifestUrl() const {
  return "https://piston-meta.mojang.com/v1/packages/" + component + "/" + version +
         "/manifest.json";
}

std::string RuntimeTree::fileUrl(const std::string& bytes, const std::string& name) {
  return "https://piston-data.mojang.com/v1/objects/" + base::sha1Hex(bytes) + "/" + name;
}

RuntimeTree::Served RuntimeTree::serve() const {
  Served out;
  Json entries = Json::object();
  for (const auto& d : folders) entries[d] = {{"type", "directory"}};
  for (const auto& f : files) {
    std::string name = std::filesystem::path(f.path).filename().string();
    Json downloads = {{"raw", download(fileUrl(f.bytes, name), f.bytes)}};
    // Files with the same bytes and name share one address, so later ones overwrite the same
    // entry.
    out.raw[f.path] = fileUrl(f.bytes, name);
    out.bytes[fileUrl(f.bytes, name)] = f.bytes;
    if (f.packed) {
      std::string packed = lzmaAlone(f.bytes, preset);
      downloads["lzma"] = download(fileUrl(packed, name + ".lzma"), packed);
      out.lzma[f.path] = fileUrl(packed, name + ".lzma");
      out.bytes[fileUrl(packed, name + ".lzma")] = packed;
    }
    entries[f.path] = {{"downloads", downloads}, {"executable", f.executable}, {"type", "file"}};
  }
  for (const auto& [path, target] : links) entries[path] = {{"target", target}, {"type", "link"}};
  out.manifest = Json{{"files", entries}}.dump();
  out.bytes[manifestUrl()] = out.manifest;
  // The catalogue hashes the final manifest text, so it must come after the dump above.
  out.catalogue = catalogue(out.manifest).dump();
  out.bytes[catalogueUrl()] = out.catalogue;
  return out;
}

Json RuntimeTree::catalogue(const std::string& manifestBytes) const {
  Json build = {{"availability", {{"group", 1}, {"progress", 100}}},
                {"manifest", download(manifestUrl(), manifestBytes)},
                {"version", {{"name", version}, {"released", "2025-04-15T00:00:00+00:00"}}}};
  Json all = Json::object();
  // All five platform keys exist but only `platform` gets the component and an empty jre-legacy
  // list; a platform outside the five is added as a sixth key.
  for (const char* key : {"gamecore", "linux", "linux-i386", "mac-os", "windows-x64"})
    all[key] = Json::object();
  all[platform][component] = Json::array({build});
  all[platform]["jre-legacy"] = Json::array();
  return all;
}

}  // namespace testing_support
