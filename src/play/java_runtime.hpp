#pragma once
// Java runtimes that the user installed: finding them, reading their major
// version, and refusing one that is too old for a game version.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace play {

namespace fs = std::filesystem;

struct JavaRuntime {
  std::string path;     // as the search produced it
  std::string version;  // first line of the "-version" banner, trimmed

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("path", s.path);
    v("version", s.version);
  }
  bool operator==(const JavaRuntime&) const = default;
};

// Where detection looks, in this order.
struct JavaSearchPlaces {
  std::string javaHome;               // $JAVA_HOME
  bool searchPath = true;             // `java` on the system path
  std::vector<fs::path> vendorRoots;  // Windows: ProgramFiles vendor folders
  std::vector<fs::path> jvmFolders;   // Linux: folders holding */bin/java
};

JavaSearchPlaces defaultJavaSearchPlaces();
// Candidate executables in search order, before probing.
std::vector<std::string> javaCandidates(const JavaSearchPlaces& places);
// Probes each candidate (2 seconds each), skipping repeats and failures; at
// most 30 runtimes.
std::vector<JavaRuntime> detectJava(const JavaSearchPlaces& places);
std::vector<JavaRuntime> detectJava();

// Lowest Java major version a game version needs; 0 when none applies.
int minimumJavaVersion(std::string_view gameVersion);
// The major version from a "-version" banner.
base::Result<int> javaMajorFromOutput(std::string_view banner);
// The Java a profile or server names, as it is to be run: "java" (looked up
// on the path) when none is set, and a relative path made absolute from our
// own folder, since games and servers run in folders of their own.
std::string javaToRun(std::string_view configured);
// Runs the Java once and refuses it when it cannot run or is too old.
base::Status checkJavaForServer(const std::string& java, std::string_view gameVersion);

}  // namespace play
