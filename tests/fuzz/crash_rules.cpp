// The crash-analysis rules over a run's output, crash report and fatal error
// log, long logs included.
#include "crash/crash_rules.hpp"

#include "crash/evidence.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::bytes(data, size);
  // The input is "report\n%%\nlog", or all of it the log.
  auto [first, second] = fuzz::split(text, "\n%%\n");
  crash::Evidence evidence;
  if (second.empty()) {
    evidence.log = std::string(first);
  } else {
    evidence.report = std::string(first);
    evidence.reportName = "crash-reports/crash-2026-01-01_00.00.00-client.txt";
    evidence.log = std::string(second);
  }
  for (auto subject : {crash::Subject::game, crash::Subject::server}) {
    (void)crash::matchingRule(text, subject);
    crash::RunFacts facts{.subject = subject, .ramMiB = 2048, .minecraft = "1.20.1", .port = 25565};
    if (auto found = crash::diagnose(evidence, facts)) {
      FUZZ_CHECK(!found->cause.empty());
      // No placeholder is left for the user to see.
      FUZZ_CHECK(found->cause.find("{subject}") == std::string::npos);
      FUZZ_CHECK(found->advice.find("{ram}") == std::string::npos);
    }
  }
  auto named = crash::namedReport(text);
  FUZZ_CHECK(named.size() <= text.size());
  return 0;
}
