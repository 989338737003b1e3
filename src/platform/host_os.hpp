#pragma once
// The values that game rules, native libraries and class paths are judged by.
// Rule and command-line code take a HostOs so that tests cover every host.
#include <string>

namespace platform {

struct HostOs {
  std::string ruleOs;      // "os.name" in version rules: "windows" / "linux"
  std::string ruleArch;    // "os.arch" in version rules: "amd64"
  std::string nativesKey;  // key of a library's "natives" map
  char classPathSeparator;

  static HostOs windowsHost();
  static HostOs linuxHost();
  static HostOs current();
};

}  // namespace platform
