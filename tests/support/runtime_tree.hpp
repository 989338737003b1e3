#pragma once
// A Java runtime as the game's runtime catalogue describes one: the catalogue,
// the component's manifest and every file, real ".lzma" forms included, served
// by address from the fakes of the game hosts.
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

namespace testing_support {

// The legacy "LZMA alone" form of bytes, as the runtime hosts serve them.
std::string lzmaAlone(const std::string& raw, int preset = 6);

// A stand-in `bin/java`: it reports `version` for "-version" and otherwise
// runs the machine's own Java with the same arguments and the system property
// "tarvelo.runtime" set to `version`.
std::string standInJava(const std::string& version);

struct RuntimeTree {
  struct File {
    std::string path;
    std::string bytes;
    bool executable = false;
    bool packed = false;  // also offered as ".lzma"
  };
  std::string platform = "linux";
  std::string component = "java-runtime-delta";
  std::string version = "21.0.7";
  std::vector<std::string> folders;
  std::vector<File> files;
  std::vector<std::pair<std::string, std::string>> links;  // path, target
  int preset = 6;                                          // of the ".lzma" forms

  // A small runtime: bin/java (the stand-in), a library, packed and plain
  // files, folders and a link.
  static RuntimeTree sample(const std::string& component = "java-runtime-delta",
                            const std::string& version = "21.0.7");

  static std::string catalogueUrl();
  std::string manifestUrl() const;
  static std::string fileUrl(const std::string& bytes, const std::string& name);

  struct Served {
    std::map<std::string, std::string> bytes;  // address -> body
    std::map<std::string, std::string> raw;    // file path -> address of its raw form
    std::map<std::string, std::string> lzma;   // file path -> address of its ".lzma" form
    std::string manifest;
    std::string catalogue;
  };
  // Everything the hosts serve: the catalogue, the manifest and the files.
  Served serve() const;
  // The catalogue with this runtime's build, given the manifest's bytes.
  nlohmann::ordered_json catalogue(const std::string& manifestBytes) const;
};

}  // namespace testing_support
