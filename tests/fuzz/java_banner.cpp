// The banner "java -version" prints, as the Java check reads it.
#include "fuzz.hpp"
#include "play/java_runtime.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view banner = fuzz::bytes(data, size);
  auto major = play::javaMajorFromOutput(banner);
  // A number read from the banner's digits (a version "0.8" gives 0, which
  // every Java check then finds too old).
  if (major)
    FUZZ_CHECK(*major >= 0 && banner.find(std::to_string(*major)) != std::string::npos);
  else
    FUZZ_CHECK(!major.error().text().empty());
  (void)play::minimumJavaVersion(banner);
  return 0;
}
