#pragma once
// A game version as its version document describes it, read from the official
// manifest and, for Fabric, merged with the Fabric loader profile; the rules
// that decide which libraries and arguments apply to a host; and where a
// library comes from and is stored.
#include <cstdint>
#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "install/trusted_downloads.hpp"
#include "net/context.hpp"
#include "platform/host_os.hpp"

namespace install {

// The job's progress callback: one line of text per call.
using ProgressNote = std::function<void(const std::string& line)>;

struct OfficialVersion {
  std::string id;
  std::string url;
  std::string sha1;  // decoded, never compared

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("url", s.url);
    v("sha1", s.sha1);
  }
};

// The official version manifest.
struct ManifestResponse {
  std::vector<OfficialVersion> versions;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("versions", s.versions);
  }
};

struct RuleOs {
  std::string name;
  std::string arch;
  std::string version;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("name", s.name);
    v("arch", s.arch);
    v("version", s.version);
  }
};

// One allow or disallow rule of a library or a conditional argument.
struct GameRule {
  std::string action;
  RuleOs os;
  std::map<std::string, bool> features;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("action", s.action);
    v("os", s.os);
    v("features", s.features);
  }
};

// A conditional argument: `value` is a text or a list of texts.
struct LauncherArg {
  std::vector<GameRule> rules;
  base::json::Json value;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("rules", s.rules);
    v("value", s.value);
  }
};

// The modern argument lists, held undecoded: each item is a text or a
// LauncherArg object.
struct GameArgs {
  std::vector<base::json::Json> game;
  std::vector<base::json::Json> jvm;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("game", s.game);
    v("jvm", s.jvm);
  }
};

struct LibDownloads {
  GameDownload artifact;  // all empty when the library has none
  std::map<std::string, GameDownload> classifiers;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("artifact", s.artifact);
    v("classifiers", s.classifiers);
  }
};

struct LibExtract {
  std::vector<std::string> exclude;  // entry-name prefixes not to extract

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("exclude", s.exclude);
  }
};

struct GameLib {
  std::string name;  // group:artifact:version[:classifier]
  std::string url;   // Maven base; empty means the official library host
  std::vector<GameRule> rules;
  LibDownloads downloads;
  std::map<std::string, std::string> natives;  // system name -> classifier
  LibExtract extract;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("name", s.name);
    v("url", s.url);
    v("rules", s.rules);
    v("downloads", s.downloads);
    v("natives", s.natives);
    v("extract", s.extract);
  }
};

struct JavaVersion {
  std::string component;  // the runtime catalogue's name, "java-runtime-delta"
  int majorVersion = 0;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("component", s.component);
    v("majorVersion", s.majorVersion);
  }
};

// A version document: vanilla, a Fabric loader profile, or the two merged.
struct GameVersion {
  std::string id;
  std::string inheritsFrom;
  std::string mainClass;
  std::string type;
  std::vector<GameLib> libraries;
  std::map<std::string, GameDownload> downloads;  // "client" is the game JAR
  GameDownload assetIndex;
  std::string assets;  // asset index name
  GameArgs arguments;
  std::string minecraftArguments;  // the older single-line game arguments
  JavaVersion javaVersion;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("id", s.id);
    v("inheritsFrom", s.inheritsFrom);
    v("mainClass", s.mainClass);
    v("type", s.type);
    v("libraries", s.libraries);
    v("downloads", s.downloads);
    v("assetIndex", s.assetIndex);
    v("assets", s.assets);
    v("arguments", s.arguments);
    v("minecraftArguments", s.minecraftArguments);
    v("javaVersion", s.javaVersion);
  }
};

struct FabricLoaderVersion {
  std::string version;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("version", s.version);
  }
};

// One entry of the Fabric loader list.
struct FabricLoader {
  FabricLoaderVersion loader;

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("loader", s.loader);
  }
};

// The version document for `version` ("vanilla" or "fabric" loader), Fabric
// merged over vanilla. Reports the chosen Fabric loader through `note`.
base::Result<GameVersion> readGameVersion(net::Client& metadata, const net::Context& ctx,
                                          const std::string& version, const std::string& loader,
                                          const ProgressNote& note);

// Fabric's loader profile over the vanilla document: its main class, its
// libraries replacing same-named ones in place and appended otherwise, its
// arguments after the vanilla ones. Everything else stays vanilla.
void mergeFabric(GameVersion& vanilla, GameVersion profile);

// Whether the rules allow on this host: no rules allow; otherwise the last rule
// that applies decides, and a rule naming another system, another
// architecture, a system version or any feature never applies.
bool launchArgRules(const std::vector<GameRule>& rules, const platform::HostOs& host);
bool libAllowed(const GameLib& lib, const platform::HostOs& host);

// The Maven path of a coordinate: g.h:a:1:c gives g/h/a/1/a-1-c.jar.
base::Result<std::string> coordPath(std::string_view coordinate);

// Where a library comes from and its path under the libraries folder.
base::Result<std::pair<GameDownload, std::string>> libraryDownload(const GameLib& lib);

}  // namespace install
