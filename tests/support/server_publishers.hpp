#pragma once
// The addresses of the server software publishers as the tests' fakes serve
// them, and a JAR that names its main class as the real ones do.
#include <string>

#include "support/zip_builder.hpp"

namespace testing_support {

inline const std::string kMojangMeta = "https://piston-meta.mojang.com";
inline const std::string kMojangData = "https://piston-data.mojang.com";
inline const std::string kFabricMeta = "https://meta.fabricmc.net";
inline const std::string kPaperFill = "https://fill.papermc.io";
inline const std::string kPaperFillData = "https://fill-data.papermc.io";
inline const std::string kPurpurApi = "https://api.purpurmc.org";

inline std::string serverSoftwareJar(const std::string& mainClass) {
  ZipBuilder zip;
  zip.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\nMain-Class: " + mainClass + "\r\n");
  zip.add(mainClass + ".class", "not really bytecode");
  return zip.finish();
}

}  // namespace testing_support
