/*
 * Finds installed Java runtimes and judges their versions. Candidate paths come from JAVA_HOME,
 * then the system path, then one folder level under vendor or JVM folders. detectJava resolves
 * each candidate, drops repeats by resolved file, runs it with -version and keeps those that exit
 * with 0. The major version is read from the -version banner by a hand-written scanner, and
 * minimumJavaVersion maps a game version to the lowest major it needs. checkJavaForServer runs one
 * Java and compares these two numbers.
 */
#include "play/java_runtime.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <optional>
#include <set>

#include "base/text.hpp"
#include "base/unicode.hpp"
#include "platform/paths.hpp"
#include "platform/process.hpp"

namespace play {

namespace {

using namespace std::chrono_literals;

// The first constant caps how many runtimes detectJava returns. The two time limits bound each
// -version run: a short one while detecting many candidates, and a longer one for a single check.
constexpr std::size_t kMaxRuntimes = 30;
constexpr auto kDetectProbeLimit = 2s;
constexpr auto kCheckProbeLimit = 5s;

// The digits of the major version in a banner's first `version "..."`
// (the form /version\s+"(?:1\.)?(\d+)(?:[.\-+][^" ]*)?"/ describes), or
// nothing. Scanned by hand: std::regex recurses once per character matched
// and overflows the stack on a long banner from a broken or hostile java.
std::optional<std::string_view> bannerMajor(std::string_view banner) {
  // Whitespace here means space plus the control characters tab through carriage return.
  auto isSpace = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  auto isDigit = [](char c) { return c >= '0' && c <= '9'; };
  // The version in `rest` (after the opening quote) when it closes properly.
  auto versionAt = [&](std::string_view rest) -> std::optional<std::string_view> {
    std::size_t n = 0;
    while (n < rest.size() && isDigit(rest[n])) ++n;
    // A match fails when there are no digits, or when the digits run to the end with no closing
    // quote.
    if (n == 0 || n == rest.size()) return std::nullopt;
    char next = rest[n];
    if (next == '"') return rest.substr(0, n);
    // After a separator the version runs to the next quote or space and must end at a quote, so
    // "17.0.2 x" fails. Only the leading digits are returned: "17.0.2" gives 17.
    if (next != '.' && next != '-' && next != '+') return std::nullopt;
    std::size_t end = rest.find_first_of("\" ", n + 1);
    if (end == std::string_view::npos || rest[end] != '"') return std::nullopt;
    return rest.substr(0, n);
  };
  constexpr std::string_view kWord = "version";
  // Each occurrence of "version" is tried in turn, so an earlier one that does not fit does not
  // end the search.
  for (std::size_t at = banner.find(kWord); at != std::string_view::npos;
       at = banner.find(kWord, at + 1)) {
    std::size_t i = at + kWord.size();
    std::size_t spaces = i;
    while (i < banner.size() && isSpace(banner[i])) ++i;
    // At least one whitespace character must follow the word, and the first non-space after it
    // must be a quote.
    if (i == spaces || i == banner.size() || banner[i] != '"') continue;
    std::string_view rest = banner.substr(i + 1);
    // Legacy form: for "1.8.0_292" the "1." is skipped and the result is 8. If the rest does not
    // parse, the whole text is tried, and then the result is 1.
    if (rest.starts_with("1."))
      if (auto v = versionAt(rest.substr(2))) return v;
    if (auto v = versionAt(rest)) return v;
  }
  return std::nullopt;
}

// A whole decimal number, or 0 when the text is not one.
int wholeNumber(std::string_view s) {
  int v = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  // Empty text, trailing non-digits such as "5a", and values out of int range all give 0.
  if (ec != std::errc() || end != s.data() + s.size() || s.empty()) return 0;
  return v;
}

// Always yields at least one part. Examples: "1.20" gives {"1","20"}, "" gives {""}, and "a."
// gives {"a",""}.
std::vector<std::string_view> splitDots(std::string_view s) {
  std::vector<std::string_view> parts;
  for (;;) {
    auto dot = s.find('.');
    parts.push_back(s.substr(0, dot));
    if (dot == std::string_view::npos) return parts;
    s.remove_prefix(dot + 1);
  }
}

// Every <folder>/<one level>/bin/<exe>, sorted by name.
std::vector<std::string> oneLevelMatches(const fs::path& folder, const char* exe) {
  std::vector<std::string> found;
  std::error_code ec;
  // An error opening or advancing the folder ends the walk without a message, so a missing folder
  // yields nothing. Sorting gives a fixed order whatever order the directory lists in.
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    fs::path candidate = it->path() / "bin" / exe;
    std::error_code statError;
    if (fs::exists(candidate, statError)) found.push_back(base::pathToUtf8(candidate));
  }
  std::sort(found.begin(), found.end());
  return found;
}

// Output with no newline is used whole.
std::string firstLine(std::string_view output) {
  return base::text::trimSpace(output.substr(0, output.find('\n')));
}

base::Error exitFailure(int code) {
  return base::Error(code < 0 ? "process ended by a signal"
                              : "exit status " + std::to_string(code));
}

}  // namespace

// JAVA_HOME is read on every platform. On Windows there are three vendor roots under each
// ProgramFiles variable that is set; elsewhere only /usr/lib/jvm is searched.
JavaSearchPlaces defaultJavaSearchPlaces() {
  JavaSearchPlaces places;
  places.javaHome = platform::env("JAVA_HOME");
#ifdef _WIN32
  for (const char* var : {"ProgramFiles", "ProgramFiles(x86)"}) {
    std::string root = platform::env(var);
    if (root.empty()) continue;
    for (const char* vendor : {"Eclipse Adoptium", "Java", "Microsoft"})
      places.vendorRoots.push_back(base::pathFromUtf8(root) / vendor);
  }
#else
  places.jvmFolders.push_back("/usr/lib/jvm");
#endif
  return places;
}

std::vector<std::string> javaCandidates(const JavaSearchPlaces& places) {
  std::vector<std::string> out;
  if (!places.javaHome.empty()) {
    // Both java.exe and java are listed on every platform; detectJava skips any candidate that
    // does not resolve.
    out.push_back(base::pathToUtf8(base::pathFromUtf8(places.javaHome) / "bin" / "java.exe"));
    out.push_back(base::pathToUtf8(base::pathFromUtf8(places.javaHome) / "bin" / "java"));
  }
  if (places.searchPath)
    if (auto onPath = platform::findExecutable("java")) out.push_back(base::pathToUtf8(*onPath));
  for (const auto& vendor : places.vendorRoots)
    for (const char* exe : {"java.exe", "javaw.exe"})
      for (auto& match : oneLevelMatches(vendor, exe)) out.push_back(std::move(match));
  for (const auto& folder : places.jvmFolders)
    for (auto& match : oneLevelMatches(folder, "java")) out.push_back(std::move(match));
  return out;
}

std::vector<JavaRuntime> detectJava(const JavaSearchPlaces& places) {
  std::vector<JavaRuntime> found;
  std::set<std::string> seen;
  for (const auto& candidate : javaCandidates(places)) {
    // Repeats are judged by the file that would run: on Windows "bin\java"
    // runs "bin\java.exe".
    auto resolved = platform::findExecutable(candidate);
    if (!resolved) continue;
    // Paths are compared lower-cased, so paths that differ only in ASCII case count as one
    // runtime. The first candidate wins.
    if (!seen.insert(base::text::toLowerAscii(base::pathToUtf8(*resolved))).second) continue;
    // The candidate as listed, not the resolved file, is both run and stored.
    auto run = platform::runAndCapture({candidate, "-version"}, kDetectProbeLimit);
    // A candidate that cannot be run, or exits with a non-zero status, is left out without a
    // message.
    if (!run || run->exitCode != 0) continue;
    found.push_back({candidate, firstLine(run->output)});
    if (found.size() == kMaxRuntimes) break;
  }
  return found;
}

std::vector<JavaRuntime> detectJava() {
  return detectJava(defaultJavaSearchPlaces());
}

// Worked: "1.20.4" gives 17, "1.20.5" gives 21, "1.21" gives 21, "1.18.2" gives 17, "1.17.1" gives
// 16 and "1.16.5" gives 0. Any "26." version gives 25, and a name not of the form "1.x" gives 0.
int minimumJavaVersion(std::string_view gameVersion) {
  if (gameVersion.starts_with("26.")) return 25;
  auto parts = splitDots(gameVersion);
  if (parts.size() < 2 || parts[0] != "1") return 0;
  // A minor or patch that is not a whole number reads as 0, so "1.x" needs nothing.
  int minor = wholeNumber(parts[1]);
  int patch = parts.size() > 2 ? wholeNumber(parts[2]) : 0;
  if (minor >= 21) return 21;
  if (minor == 20 && patch >= 5) return 21;
  if (minor >= 18) return 17;
  if (minor == 17) return 16;
  return 0;
}

base::Result<int> javaMajorFromOutput(std::string_view banner) {
  auto found = bannerMajor(banner);
  if (!found)
    return base::fail("Could not determine Java version from: " + base::text::trimSpace(banner));
  std::string digits(*found);
  int major = 0;
  // A digit run beyond int range fails here and becomes an error instead of a wrong number.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), major);
  if (ec != std::errc() || end != digits.data() + digits.size())
    return base::fail("strconv.Atoi: parsing " + base::text::quote(digits) +
                      ": value out of range");
  return major;
}

// Worked: "" or all spaces gives "java"; "java17" is returned as it is, for a path lookup;
// "jdk/bin/java" is made absolute against the current working directory. If making it absolute
// fails, the trimmed text is returned.
std::string javaToRun(std::string_view configured) {
  std::string java = base::text::trimSpace(configured);
  if (java.empty()) return "java";
  bool hasSeparator = java.find('/') != std::string::npos;
#ifdef _WIN32
  hasSeparator = hasSeparator || java.find('\\') != std::string::npos;
#endif
  if (!hasSeparator) return java;
  std::error_code ec;
  auto absolute = fs::absolute(base::pathFromUtf8(java), ec);
  return ec ? java : base::pathToUtf8(absolute);
}

base::Status checkJavaForServer(const std::string& java, std::string_view gameVersion) {
  int minimum = minimumJavaVersion(gameVersion);
  auto run = platform::runAndCapture({java, "-version"}, kCheckProbeLimit);
  std::optional<base::Error> runError;
  if (!run)
    runError = run.error();
  else if (run->exitCode != 0)
    runError = exitFailure(run->exitCode);
  // The longer message keeps the run error's own code.
  if (runError)
    return base::fail(base::Error("Cannot run Java (" + java + "): " + runError->text() +
                                      ". Install Java or select java.exe in server settings",
                                  runError->code()));
  auto major = javaMajorFromOutput(run->output);
  if (!major) return std::unexpected(major.error());
  // A minimum of 0 means no requirement, so any version that can be read passes.
  if (minimum > 0 && *major < minimum) {
    std::string need = std::to_string(minimum);
    return base::fail("Minecraft " + std::string(gameVersion) + " needs at least Java " + need +
                      "; selected Java is " + std::to_string(*major) + ". Install Java " + need +
                      " and set the server Java path");
  }
  return {};
}

}  // namespace play
