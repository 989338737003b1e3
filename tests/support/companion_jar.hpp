#pragma once
// Companion-mod JARs as the user's build produces them: a real archive with a
// "fabric.mod.json" and a class file.
#include <string>

#include "support/zip_builder.hpp"

namespace testing_support {

// A descriptor with id "tarvelosettings"; `minecraft` goes to depends →
// minecraft when not empty.
inline std::string companionDescriptor(const std::string& minecraft,
                                       const std::string& id = "tarvelosettings") {
  std::string depends =
      minecraft.empty()
          ? std::string()
          : R"(,"depends":{"fabricloader":">=0.16.0","minecraft":")" + minecraft + "\"}";
  return R"({"schemaVersion":1,"id":")" + id +
         R"(","version":"1.0.0","name":"TarveloSettings",)"
         R"("environment":"client","entrypoints":{"client":["tarvelo.Settings"]})" +
         depends + "}";
}

inline std::string companionJar(const std::string& descriptor, const std::string& salt = "") {
  ZipBuilder zip;
  zip.add("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\r\n\r\n");
  zip.add("fabric.mod.json", descriptor);
  zip.add("tarvelo/Settings.class", "\xca\xfe\xba\xbe class bytes " + salt);
  return zip.finish();
}

}  // namespace testing_support
