/*
 * Turns the text a crashed run left behind into a cause in plain words and a fix. crashRules is an
 * ordered table of rules. firstMatch tries each rule's marks against one text, and readDetails
 * runs that rule's Reader on the text around the first hit to pull out mod IDs, file names or Java
 * versions. A failed read sends the search on to the next mark or rule. diagnose tries the crash
 * report, then the fatal error log, then the output. It fills the matched rule's cause and advice
 * with the reader's details and the run facts from factsOf, and falls back to unknownCrash when
 * nothing matches.
 */
#include "crash/crash_rules.hpp"

#include <algorithm>
#include <charconv>
#include <utility>

#include "base/text.hpp"

namespace crash {

namespace {

using Details = std::vector<std::pair<std::string, std::string>>;

// Outside text shown to the user: one line, printable, not too long.
constexpr std::size_t kDetailLimit = 160;

}  // namespace

const std::vector<Rule>& crashRules() {
  // The table is built once, on the first call, and lives for the whole program, so Rule pointers
  // kept in a Match stay valid. Its order is the priority: the first rule whose mark is found and
  // whose reader succeeds wins. A log holding both a missing mod and an out-of-memory error is
  // therefore told as the missing mod.
  static const std::vector<Rule> rules = {
      {"missing mod",
       Applies::any,
       {"which is missing"},
       Reader::missingMod,
       "{mod} needs the mod {other}, which is not installed",
       "Install {other} into the {where}'s mods folder, or remove {mod}."},
      {"missing mod (older Fabric)",
       Applies::any,
       {"Could not find required mod:"},
       Reader::requiredModOld,
       "{mod} needs the mod {other}, which is not installed",
       "Install {other} into the {where}'s mods folder, or remove {mod}."},
      {"duplicate mod",
       Applies::any,
       {"Duplicate mandatory mods found", "Found duplicate mods", "Duplicate mods found",
        "DuplicateModsFoundException"},
       Reader::duplicateMod,
       "The same mod is installed more than once ({files})",
       "Keep only the newest of {files} in the {where}'s mods folder and delete the others."},
      {"incompatible mod",
       Applies::any,
       {"is incompatible with"},
       Reader::incompatibleMod,
       "{mod} cannot run together with {other}",
       "Remove {mod} or {other} from the {where}'s mods folder."},
      {"wrong Java",
       Applies::any,
       {"UnsupportedClassVersionError"},
       Reader::classFile,
       "{subject} needs Java {java} or newer, but was started with an older Java",
       "Choose Java {java} or newer as the {where}'s Java path."},
      {"Java too new for the loader",
       Applies::any,
       {"Unsupported class file major version"},
       Reader::majorVersion,
       "Part of {lowerSubject} cannot read code built for Java {java}",
       "Choose the Java version Minecraft {minecraft} asks for as the {where}'s Java path, and "
       "update the mod loader and the mods."},
      {"mixin failure",
       Applies::any,
       {"Mixin apply for mod", "MixinApplyError", "MixinTransformerError",
        "InvalidInjectionException", "InvalidMixinException"},
       Reader::mixinMod,
       "The mod {mod} failed to patch the game (a mixin failure)",
       "Update {mod} to a release made for Minecraft {minecraft}, or remove it from the "
       "{where}'s mods folder."},
      {"out of memory",
       Applies::any,
       {"java.lang.OutOfMemoryError"},
       Reader::none,
       "{subject} ran out of memory",
       "Raise the {where}'s RAM from {ram} MB to {moreRam} MB, and close other programs."},
      {"heap too large",
       Applies::any,
       {"Could not reserve enough space for", "Invalid maximum heap size"},
       Reader::none,
       "Java could not reserve the {ram} MB of memory the {where} asks for",
       "Lower the {where}'s RAM below {ram} MB, or use a 64-bit Java."},
      {"machine out of memory",
       Applies::any,
       {"There is insufficient memory for the Java Runtime Environment to continue"},
       Reader::none,
       "The computer ran out of memory for Java",
       "Close other programs, or lower the {where}'s RAM from {ram} MB."},
      {"graphics driver",
       Applies::any,
       {"GLFW error 65542", "GLFW error 65543", "Pixel format not accelerated",
        "The driver does not appear to support OpenGL", "No OpenGL context found",
        "GLX: Failed to create context", "nvoglv64.dll", "atio6axx.dll", "ig9icd64.dll",
        "ig75icd64.dll", "libnvidia-glcore.so"},
       Reader::none,
       "The graphics driver failed (OpenGL)",
       "Update the graphics card driver from NVIDIA, AMD or Intel, and let Java run on the "
       "dedicated graphics card."},
      {"missing native library",
       Applies::any,
       {"java.lang.UnsatisfiedLinkError"},
       Reader::restOfLine,
       "A native library could not be loaded: {detail}",
       "Play again so the game's native libraries are unpacked anew; if it repeats, use a 64-bit "
       "Java."},
      {"corrupted file",
       Applies::any,
       {"digest error for"},
       Reader::fileAfter,
       "A game file is damaged: {file}",
       "Delete the damaged file (or the mod that holds it) and play again, so it is downloaded "
       "and checked anew."},
      {"damaged archive",
       Applies::any,
       {"zip END header not found", "ZipException: invalid"},
       Reader::none,
       "A game or mod archive is damaged",
       "Remove mods you added recently and play again, so the game files are downloaded and "
       "checked anew."},
      {"port in use",
       Applies::server,
       {"FAILED TO BIND TO PORT"},
       Reader::none,
       "The server could not open port {port}, another program already uses it",
       "Stop the other program (or a second copy of this server), or choose another port for "
       "this server."},
      {"EULA not accepted",
       Applies::server,
       {"You need to agree to the EULA in order to run the server"},
       Reader::none,
       "The server's EULA is not accepted",
       "Tick \"I accept the Minecraft EULA\" in the server settings, save and start again."},
  };
  return rules;
}

namespace {

// Returns the whole line holding position `at`, without its newline. With no newline before `at`
// the line starts at 0, and with none after it the line runs to the end of the text.
std::string_view lineAround(std::string_view text, std::size_t at) {
  std::size_t start = text.rfind('\n', at);
  start = start == std::string_view::npos ? 0 : start + 1;
  std::size_t end = text.find('\n', at);
  return text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
}

// Strips only spaces, tabs and carriage returns from both ends; all-blank input gives an empty
// view.
std::string_view trim(std::string_view s) {
  std::size_t a = s.find_first_not_of(" \t\r");
  if (a == std::string_view::npos) return {};
  std::size_t b = s.find_last_not_of(" \t\r");
  return s.substr(a, b - a + 1);
}

// One line of outside text, safe and short enough to show.
std::string shown(std::string_view s) {
  // Control characters and DEL become spaces, so the result stays on one line. The limit counts
  // bytes: "…" is added only when more than 160 bytes remain after trimming, so a 160-byte input
  // comes back whole.
  std::string out;
  for (char c : trim(s)) {
    if (out.size() >= kDetailLimit) {
      out += "…";
      break;
    }
    out += (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) ? ' ' : c;
  }
  return out;
}

// The text between the first pair of `open` and `close` at or after `from`.
std::optional<std::string_view> between(std::string_view s, char open, char close,
                                        std::size_t from = 0) {
  // The close is searched for only after the open, so quotes work as both: with a single quote as
  // open and close, "Mod 'A' (a)" gives A.
  std::size_t a = s.find(open, from);
  if (a == std::string_view::npos) return std::nullopt;
  std::size_t b = s.find(close, a + 1);
  if (b == std::string_view::npos) return std::nullopt;
  return s.substr(a + 1, b - a - 1);
}

// A '.' counts as part of a word, so versions and file names such as foo-1.2.jar stay whole.
bool isWordChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.';
}

// The word (mod ID, file, number) that starts at `at`, after any spaces.
std::string_view wordAt(std::string_view s, std::size_t at, bool path = false) {
  while (at < s.size() && (s[at] == ' ' || s[at] == '\'' || s[at] == '"')) ++at;
  // Leading spaces and quotes are skipped first. In path mode, slashes, '$' and ':' are also kept,
  // so "some/File$1.class" is read whole.
  std::size_t end = at;
  while (end < s.size() && (isWordChar(s[end]) || (path && (s[end] == '/' || s[end] == '\\' ||
                                                            s[end] == '$' || s[end] == ':'))))
    ++end;
  // Trailing dots and colons are cut off as punctuation: "a." gives a, and "b:" gives b.
  std::string_view w = s.substr(at, end - at);
  while (!w.empty() && (w.back() == '.' || w.back() == ':')) w.remove_suffix(1);
  return w;
}

std::optional<int> numberAfter(std::string_view s, std::string_view mark) {
  // An empty mark is found at 0, so the number at the very start is read. from_chars stops at the
  // first non-digit, so "65.0" gives 65, and text without leading digits gives nothing.
  std::size_t at = s.find(mark);
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = trim(s.substr(at + mark.size()));
  int n = 0;
  auto [end, ec] = std::from_chars(rest.data(), rest.data() + rest.size(), n);
  if (ec != std::errc() || end == rest.data()) return std::nullopt;
  return n;
}

// Class file versions count from Java 1.0's 44.
std::optional<std::string> javaOfClassFile(std::optional<int> version) {
  // Java 1.0 is 44, so the Java version is the class file version minus 44, and 65 gives 21.
  // Values of 44 and below, or above 200, give nothing.
  if (!version || *version <= 44 || *version > 200) return std::nullopt;
  return std::to_string(*version - 44);
}

// A Fabric mod as its messages name it: "Mod 'Name' (id)" gives the name,
// a bare "id" itself.
struct ModName {
  std::string name, id;
};

// "Mod 'Fabric API' (fabric-api)" gives the name Fabric API and the id fabric-api. A parenthesised
// id that is empty or holds a space is dropped, and the id stays the name. Without quotes, the
// last space-separated word is both the name and the id.
ModName modIn(std::string_view s) {
  s = trim(s);
  if (auto quoted = between(s, '\'', '\'')) {
    ModName m{std::string(*quoted), std::string(*quoted)};
    // The search starts after the closing quote, so a '(' inside the quoted name is not taken for
    // the id.
    std::size_t after = s.find('\'', s.find('\'') + 1);
    if (auto id = between(s, '(', ')', after);
        id && !id->empty() && id->find(' ') == std::string_view::npos)
      m.id = *id;
    return m;
  }
  std::size_t last = s.find_last_of(' ');
  std::string_view w = wordAt(s, last == std::string_view::npos ? 0 : last + 1);
  return {std::string(w), std::string(w)};
}

// Reads "Mod 'A' (a) requires any version of mod 'B' (b), which is missing!". The text before "
// requires " names the mod, and the text between it and "which is missing" names the dependency,
// whose id goes back through missingId for the install offer.
std::optional<Details> readMissingMod(std::string_view line, std::string& missingId) {
  std::size_t requires_ = line.find(" requires ");
  std::size_t missing = line.find("which is missing");
  // " requires " must come before the mark, or the line is some other message.
  if (requires_ == std::string_view::npos || missing < requires_) return std::nullopt;
  std::string_view who = line.substr(0, requires_);
  // Starting at "Mod '" drops any log prefix before the mod; without it, a list bullet "- " is
  // dropped instead.
  if (std::size_t m = who.find("Mod '"); m != std::string_view::npos)
    who = who.substr(m);
  else
    who = trim(who).starts_with("- ") ? trim(who).substr(2) : who;
  ModName mod = modIn(who);
  // 10 is the length of " requires ". The ", " left before "which is missing" is cut next, so "any
  // version of mod 'B' (b)" remains.
  std::string_view what = line.substr(requires_ + 10, missing - requires_ - 10);
  while (!what.empty() && (what.back() == ' ' || what.back() == ',')) what.remove_suffix(1);
  ModName other = modIn(what);
  // Without a dependency id the read fails, and firstMatch tries the next mark or rule.
  if (other.id.empty()) return std::nullopt;
  missingId = other.id;
  // A mod with no readable name is told as "A mod".
  return Details{{"mod", mod.name.empty() ? "A mod" : mod.name}, {"other", other.name}};
}

std::optional<Details> readRequiredModOld(std::string_view line, std::string& missingId) {
  constexpr std::string_view mark = "Could not find required mod:";
  std::size_t at = line.find(mark);
  // The mod id follows the mark, and the missing one follows "requires {" (10 chars). wordAt stops
  // at the space, so "requires {b @ [*]}" gives b.
  std::string_view mod = wordAt(line, at + mark.size());
  std::size_t brace = line.find("requires {", at);
  if (mod.empty() || brace == std::string_view::npos) return std::nullopt;
  std::string_view other = wordAt(line, brace + 10);
  if (other.empty()) return std::nullopt;
  missingId = std::string(other);
  return Details{{"mod", std::string(mod)}, {"other", std::string(other)}};
}

std::optional<Details> readIncompatibleMod(std::string_view line) {
  std::size_t at = line.find("is incompatible with");
  std::string_view who = line.substr(0, at);
  if (std::size_t m = who.find("Mod '"); m != std::string_view::npos) who = who.substr(m);
  ModName mod = modIn(who);
  // 20 is the length of "is incompatible with". The partner is the first quoted name after it, or
  // else the word after "mod ". Without a mod named on the left, nothing is read.
  std::string_view rest = line.substr(at + 20);
  std::optional<std::string_view> other = between(rest, '\'', '\'');
  if (!other) {
    std::size_t of = rest.find("mod ");
    if (of != std::string_view::npos) other = wordAt(rest, of + 4);
  }
  if (mod.name.empty() || !other || other->empty()) return std::nullopt;
  return Details{{"mod", mod.name}, {"other", std::string(*other)}};
}

// The ".jar" files named on the lines after the mark, without their folders.
std::optional<Details> readDuplicateMod(std::string_view text, std::size_t at) {
  std::vector<std::string> files;
  std::size_t pos = at;
  // Reads the mark's own line and up to 11 lines after it, where the files are listed.
  for (int lines = 0; lines < 12 && pos < text.size(); ++lines) {
    std::string_view line = lineAround(text, pos);
    for (std::size_t j = line.find(".jar"); j != std::string_view::npos;
         j = line.find(".jar", j + 4)) {
      std::size_t start = j;
      // Walks back from ".jar" to a space, tab, quote, comma, bracket or path separator. So
      // "mods/foo-1.2.jar" gives foo-1.2.jar, and folders drop out.
      while (start > 0 && line[start - 1] != ' ' && line[start - 1] != '\t' &&
             line[start - 1] != '\'' && line[start - 1] != '"' && line[start - 1] != ',' &&
             line[start - 1] != '(' && line[start - 1] != '/' && line[start - 1] != '\\')
        --start;
      std::string file(line.substr(start, j + 4 - start));
      // A bare ".jar" and names already listed are skipped.
      if (file.size() > 4 && std::find(files.begin(), files.end(), file) == files.end())
        files.push_back(shown(file));
    }
    std::size_t next = text.find('\n', pos);
    if (next == std::string_view::npos) break;
    pos = next + 1;
  }
  // One file is no duplicate, so fewer than two names fail the read.
  if (files.size() < 2) return std::nullopt;
  std::string list;
  for (const auto& f : files) list += (list.empty() ? "" : ", ") + f;
  return Details{{"files", list}};
}

std::optional<Details> readMixinMod(std::string_view text) {
  // Searches the whole text, not just the mark's line. A hit on "Mixin apply for mod " is used
  // before any "from mod ".
  for (std::string_view mark : {"Mixin apply for mod ", "from mod "}) {
    std::size_t at = text.find(mark);
    if (at == std::string_view::npos) continue;
    std::string_view mod = wordAt(text, at + mark.size());
    if (!mod.empty()) return Details{{"mod", std::string(mod)}};
  }
  return std::nullopt;
}

// The details a rule's reader takes from the text where `mark` was found at `at`.
std::optional<Details> readDetails(Reader reader, std::string_view text, std::size_t at,
                                   std::string_view mark, std::string& missingId) {
  // `line` is the whole line holding the mark, and `rest` is only what follows the mark on that
  // line. A nullopt result makes firstMatch move on, while Reader::none always succeeds with no
  // details.
  std::string_view line = lineAround(text, at);
  std::string_view rest = text.substr(at + mark.size());
  rest = rest.substr(0, rest.find('\n'));  // the line after the mark
  switch (reader) {
    case Reader::none:
      return Details{};
    case Reader::missingMod:
      return readMissingMod(line, missingId);
    case Reader::requiredModOld:
      return readRequiredModOld(line, missingId);
    case Reader::incompatibleMod:
      return readIncompatibleMod(line);
    case Reader::duplicateMod:
      return readDuplicateMod(text, at);
    case Reader::classFile: {
      // The message may name either "class file version 65.0" or "major.minor version 52.0"; both
      // forms are tried.
      auto java = javaOfClassFile(numberAfter(line, "class file version"));
      if (!java) java = javaOfClassFile(numberAfter(line, "major.minor version"));
      if (!java) return std::nullopt;
      return Details{{"java", *java}};
    }
    case Reader::majorVersion: {
      // The number follows the mark directly: "major version 65" gives Java 21.
      auto java = javaOfClassFile(numberAfter(rest, ""));
      if (!java) return std::nullopt;
      return Details{{"java", *java}};
    }
    case Reader::mixinMod:
      return readMixinMod(text);
    case Reader::restOfLine: {
      while (!rest.empty() && (rest.front() == ':' || rest.front() == ' ')) rest.remove_prefix(1);
      if (trim(rest).empty()) return std::nullopt;
      return Details{{"detail", shown(rest)}};
    }
    case Reader::fileAfter: {
      // Path mode keeps the whole file path after the mark, folders included.
      std::string_view file = wordAt(rest, 0, true);
      if (file.empty()) return std::nullopt;
      return Details{{"file", shown(file)}};
    }
  }
  // Reached only for a Reader value the switch does not list.
  return std::nullopt;
}

// Replaces each {key} in the order of `details`; a placeholder with no entry stays as written.
std::string fill(std::string_view words, const Details& details) {
  std::string out(words);
  for (const auto& [key, value] : details)
    out = base::text::replaceAll(out, "{" + key + "}", value);
  return out;
}

Details factsOf(const RunFacts& facts) {
  bool game = facts.subject == Subject::game;
  // Suggests 2048 MB more than now, but at least 4096: 1024 gives 4096, and 4096 gives 6144.
  std::int64_t more = std::max<std::int64_t>(facts.ramMiB + 2048, 4096);
  return {{"subject", game ? "The game" : "The server"},
          {"lowerSubject", game ? "the game" : "the server"},
          {"where", game ? "profile" : "server"},
          {"ram", std::to_string(facts.ramMiB)},
          {"moreRam", std::to_string(more)},
          {"minecraft", facts.minecraft},
          {"port", std::to_string(facts.port)}};
}

// The matched rule, pointing into the static table, with its reader's details and the missing mod
// id, which stays empty unless a missing-mod reader set it.
struct Match {
  const Rule* rule;
  Details details;
  std::string missingId;
};

// Only the first position of each mark is read. A failed read tries the rule's next mark, then the
// next rule. Server-only rules are skipped for a game, and empty text matches nothing.
std::optional<Match> firstMatch(std::string_view text, Subject subject) {
  if (text.empty()) return std::nullopt;
  for (const Rule& rule : crashRules()) {
    if (rule.applies == Applies::server && subject != Subject::server) continue;
    for (std::string_view mark : rule.marks) {
      std::size_t at = text.find(mark);
      if (at == std::string_view::npos) continue;
      std::string missingId;
      if (auto details = readDetails(rule.reader, text, at, mark, missingId))
        return Match{&rule, std::move(*details), std::move(missingId)};
    }
  }
  return std::nullopt;
}

bool isClassNameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_' || c == '$';
}

// The first line that names a Java exception ("java.lang.Foo: text" or a
// log line that ends in one), from the exception's name on.
std::string firstException(std::string_view text) {
  // Lines that trim to "at " are stack frames and are skipped. A hit must end the line or be
  // followed by ':', a space or CR, and its class name must hold a dot that is not its first char.
  // So "Caused by: java.lang.IllegalStateException: boom" gives "java.lang.IllegalStateException:
  // boom", while a bare "Error: x" is passed over. Within a line, "Exception" is looked for before
  // "Error".
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    std::string_view line =
        text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
    pos = end == std::string_view::npos ? text.size() : end + 1;
    if (trim(line).starts_with("at ")) continue;
    for (std::string_view kind : {"Exception", "Error"}) {
      for (std::size_t k = line.find(kind); k != std::string_view::npos;
           k = line.find(kind, k + 1)) {
        std::size_t tail = k + kind.size();
        if (tail < line.size() && line[tail] != ':' && line[tail] != ' ' && line[tail] != '\r')
          continue;
        std::size_t start = k;
        while (start > 0 && isClassNameChar(line[start - 1])) --start;
        std::string_view name = line.substr(start, tail - start);
        if (name.find('.') == std::string_view::npos || name.front() == '.') continue;
        return shown(line.substr(start));
      }
    }
  }
  return "";
}

std::string reportDescription(std::string_view report) {
  // Takes the text after the first colon on the line holding "Description:", made short and
  // printable; without that line it gives empty.
  std::size_t at = report.find("Description:");
  if (at == std::string_view::npos) return "";
  return shown(lineAround(report, at).substr(lineAround(report, at).find(':') + 1));
}

// What we can say about a crash no rule explains.
std::optional<Crash> unknownCrash(const Evidence& e, const RunFacts& facts) {
  // A crash report always gives an answer, even with no description or exception. Next comes the
  // fatal error log, and last the output, which gives nothing unless it names an exception.
  Details d = factsOf(facts);
  if (!e.report.empty()) {
    std::string description = reportDescription(e.report);
    std::string exception = firstException(e.report);
    std::string cause = fill("{subject} crashed", d);
    if (!description.empty()) cause += ": " + description;
    std::string advice = "Open the crash report for the details";
    if (!exception.empty()) advice += " (first error: " + exception + ")";
    advice += "; if you added mods recently, remove them and try again.";
    return Crash{cause, advice, e.reportName, ""};
  }
  if (!e.fatalLog.empty())
    return Crash{"Java itself crashed (a fatal error in the Java runtime)",
                 "Update Java, or choose another Java for the " + fill("{where}", d) +
                     ", and update the graphics driver. The fatal error log has the details.",
                 e.fatalLogName, ""};
  std::string exception = firstException(e.log);
  if (exception.empty()) return std::nullopt;
  return Crash{fill("{subject} stopped after an error: ", d) + exception,
               "If you added mods recently, remove them and try again; the log has the details.",
               "", ""};
}

}  // namespace

// Runs the same search diagnose uses, on one text.
std::string_view matchingRule(std::string_view text, Subject subject) {
  auto m = firstMatch(text, subject);
  return m ? m->rule->name : std::string_view{};
}

std::optional<Crash> diagnose(const Evidence& evidence, const RunFacts& facts) {
  // The crash report names the cause; the output may also hold harmless
  // errors from earlier, so it is read last.
  for (std::string_view text :
       {std::string_view(evidence.report), std::string_view(evidence.fatalLog),
        std::string_view(evidence.log)}) {
    // The first of the three texts with a match decides. The reader's details are placed ahead of
    // the run facts, so fill replaces them first.
    auto m = firstMatch(text, facts.subject);
    if (!m) continue;
    Details details = factsOf(facts);
    details.insert(details.begin(), m->details.begin(), m->details.end());
    // The crash report is named, or the fatal error log when there is no report, whichever text
    // matched.
    std::string report = evidence.reportName.empty() ? evidence.fatalLogName : evidence.reportName;
    return Crash{fill(m->rule->cause, details), fill(m->rule->advice, details), report,
                 m->missingId};
  }
  // No text matched a rule.
  return unknownCrash(evidence, facts);
}

}  // namespace crash
