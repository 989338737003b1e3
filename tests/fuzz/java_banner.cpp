// The banner "java -version" prints, as the Java check reads it.
#include "fuzz.hpp"
#include "play/java_runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto major = play::javaMajorFromOutput(fuzz::bytes(data, size));
  if (major)
    FUZZ_CHECK(*major > 0);
  else
    FUZZ_CHECK(!major.error().text().empty());
  (void)play::minimumJavaVersion(fuzz::bytes(data, size));
  return 0;
}
