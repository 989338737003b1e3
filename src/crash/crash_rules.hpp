#pragma once
// Why a game or server crashed, in plain words, and what fixes it: one table
// of rules, each a text that marks a known cause and what it means.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "crash/evidence.hpp"

namespace crash {

// What the user is told about a crash.
struct Crash {
  std::string cause;       // "The game ran out of memory"
  std::string advice;      // the fix, as a sentence
  std::string report;      // the crash report (or fatal error log), relative to the run's folder
  std::string missingMod;  // the mod ID a missing dependency names, for an install offer

  bool empty() const { return cause.empty(); }

  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("cause", s.cause);
    v("advice", s.advice);
    v("report", s.report, base::json::Omit::whenEmpty);
    v("missingMod", s.missingMod, base::json::Omit::whenEmpty);
  }
};

enum class Subject { game, server };

// What the advice may name about the run.
struct RunFacts {
  Subject subject = Subject::game;
  std::int64_t ramMiB = 0;
  std::string minecraft;
  std::int64_t port = 0;  // servers
};

// How a rule turns the text around its mark into the details its words name.
enum class Reader {
  none,
  missingMod,       // Fabric: "Mod 'A' (a) requires … 'B' (b), which is missing!"
  requiredModOld,   // older Fabric: "Could not find required mod: a requires {b @ [*]}"
  incompatibleMod,  // "Mod 'A' (a) … is incompatible with … mod 'B'"
  duplicateMod,     // the mod files listed after the mark
  classFile,        // "(class file version 65.0)" → Java 21
  majorVersion,     // "Unsupported class file major version 65" → Java 21
  mixinMod,         // "Mixin apply for mod a failed" or "… from mod a"
  restOfLine,       // the message after the mark
  fileAfter,        // "digest error for some/File.class"
};

enum class Applies { any, server };

struct Rule {
  std::string_view name;  // for tests and logs
  Applies applies;
  std::vector<std::string_view> marks;  // any of these texts, as written
  Reader reader;
  // Words with {placeholders}: {subject} "The game"/"The server", {where}
  // "profile"/"server", {ram}, {moreRam}, {minecraft}, {port}, and the
  // reader's {mod}, {other}, {files}, {java}, {detail}, {file}.
  std::string_view cause;
  std::string_view advice;
};

// The rules, first match wins.
const std::vector<Rule>& crashRules();

// The cause of a crash from its evidence: the crash report is read first,
// then the fatal error log, then the output. A crash no rule knows is told
// by the report's description and its first exception; nothing when the
// evidence holds nothing to say.
std::optional<Crash> diagnose(const Evidence& evidence, const RunFacts& facts);

// The name of the rule that explains `text`, empty when none does (for tests).
std::string_view matchingRule(std::string_view text, Subject subject);

}  // namespace crash
