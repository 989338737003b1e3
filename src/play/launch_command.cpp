/*
 * Builds the game's Java argument list from a version document. nativeJavaArgs joins the class
 * path, fills the placeholder table and flattens the JVM and game lists through argumentValues.
 * When the game list comes out empty it falls back to the older single argument string, then fills
 * in placeholders with substitutions. Memory and encoding options go first; the library path and
 * class path are added only when the JVM list lacks them. The output order is launcher options,
 * document JVM options, main class, then game arguments.
 */
#include "play/launch_command.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace play {

namespace {

using base::json::Json;

// Splits on runs of whitespace, so leading, trailing and repeated spaces produce no empty parts.
std::vector<std::string> splitWhiteSpace(std::string_view text) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    std::size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) out.emplace_back(text.substr(start, i - start));
  }
  return out;
}

// The separator goes only between entries; an empty list gives "".
std::string joinClassPath(const std::vector<fs::path>& entries, char separator) {
  std::string out;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (i) out += separator;
    out += entries[i].string();
  }
  return out;
}

// The values are inserted verbatim and never scanned again for placeholders. assets_index_name
// falls back to the version id when the document names no asset index.
Placeholders placeholderTable(const LaunchInputs& in, const std::string& classPath,
                              const platform::HostOs& host) {
  return {
      {"auth_player_name", in.session.name},
      {"version_name", in.profile.minecraft},
      {"game_directory", in.gameDir.string()},
      {"assets_root", (in.gameRoot / "assets").string()},
      {"assets_index_name", in.version.assets.empty() ? in.version.id : in.version.assets},
      {"auth_uuid", in.session.uuid},
      {"auth_access_token", in.session.token},
      {"clientid", ""},
      {"auth_xuid", ""},
      {"user_type", "msa"},
      {"version_type", "Tarvelo"},
      {"launcher_name", "Tarvelo"},
      {"launcher_version", "1.8.0"},
      {"classpath_separator", std::string(1, host.classPathSeparator)},
      {"natives_directory", in.nativesDir.string()},
      {"classpath", classPath},
      {"library_directory", (in.gameRoot / "libraries").string()},
  };
}

}  // namespace

base::Result<std::vector<std::string>> argumentValues(const std::vector<Json>& raw,
                                                      const platform::HostOs& host) {
  std::vector<std::string> out;
  for (const auto& item : raw) {
    // Plain strings are kept without condition; only object entries carry rules.
    if (item.is_string()) {
      out.push_back(item.get<std::string>());
      continue;
    }
    install::LauncherArg arg;
    if (auto s = base::json::fromJson(item, arg, "launcher argument"); !s)
      return std::unexpected(s.error());
    // An argument whose rules reject this host is skipped rather than treated as an error.
    if (!install::launchArgRules(arg.rules, host)) continue;
    if (arg.value.is_string()) {
      out.push_back(arg.value.get<std::string>());
      continue;
    }
    std::vector<std::string> values;
    // The Reader is built over an empty object, and the value to read is passed to read directly.
    static const Json none = Json::object();
    base::json::Reader reader(none, "launcher argument");
    if (auto s = reader.read(arg.value, values, "value"); !s) return std::unexpected(s.error());
    out.insert(out.end(), values.begin(), values.end());
  }
  return out;
}

std::vector<std::string> substitutions(std::vector<std::string> args, const Placeholders& table) {
  for (auto& arg : args) {
    // One pass over the argument, so a value is never read as a placeholder.
    std::string out;
    std::size_t i = 0;
    while (i < arg.size()) {
      bool replaced = false;
      // Worked: with a=x, "${a}-${b}" gives "x-${b}" when b is unknown. An unknown name, or "${"
      // with no "}", is copied one character at a time and so stays in place.
      if (arg.compare(i, 2, "${") == 0) {
        std::size_t close = arg.find('}', i + 2);
        if (close != std::string::npos) {
          std::string_view name(arg.data() + i + 2, close - i - 2);
          for (const auto& [key, value] : table)
            if (key == name) {
              out += value;
              i = close + 1;
              replaced = true;
              break;
            }
        }
      }
      if (!replaced) out += arg[i++];
    }
    arg = std::move(out);
  }
  return args;
}

base::Result<std::vector<std::string>> nativeJavaArgs(const LaunchInputs& in,
                                                      const platform::HostOs& host) {
  std::string classPath = joinClassPath(in.classPath, host.classPathSeparator);
  Placeholders table = placeholderTable(in, classPath, host);
  auto jvm = argumentValues(in.version.arguments.jvm, host);
  if (!jvm) return std::unexpected(jvm.error());
  auto game = argumentValues(in.version.arguments.game, host);
  if (!game) return std::unexpected(game.error());
  // The whitespace-separated string is used only when the list form yields nothing after the rules
  // are applied.
  if (game->empty() && !in.version.minecraftArguments.empty())
    *game = splitWhiteSpace(in.version.minecraftArguments);
  if (game->empty()) return base::fail("Minecraft game manifest has no launch arguments");
  *jvm = substitutions(std::move(*jvm), table);
  *game = substitutions(std::move(*game), table);

  // Detection looks at the substituted values and matches only exact "-cp" or "-classpath" tokens.
  bool hasClassPath = false, hasLibraryPath = false;
  for (const auto& a : *jvm) {
    if (a == "-cp" || a == "-classpath") hasClassPath = true;
    if (a.starts_with("-Djava.library.path=")) hasLibraryPath = true;
  }
  // Worked: ram 4096 gives -Xmx4096M. The initial heap is always 512M.
  std::vector<std::string> args = {fmt::format("-Xmx{}M", in.profile.ram), "-Xms512M",
                                   "-Dfile.encoding=UTF-8"};
  if (!hasLibraryPath) args.push_back("-Djava.library.path=" + in.nativesDir.string());
  if (!hasClassPath) {
    args.push_back("-cp");
    args.push_back(classPath);
  }
  args.insert(args.end(), jvm->begin(), jvm->end());
  args.push_back(in.version.mainClass);
  args.insert(args.end(), game->begin(), game->end());
  return args;
}

}  // namespace play
