#pragma once
// The invariant every JSON record decoder shares: a record read from outside
// text writes out and reads back to the same value.
#include <string_view>

#include "base/json.hpp"
#include "fuzz.hpp"

namespace fuzz {

// Decodes `text` as T; when it decodes, checks the round trip and returns true.
template <class T>
bool decodesAndRoundTrips(std::string_view text) {
  auto rec = base::json::decode<T>(text, "value");
  if (!rec) {
    FUZZ_CHECK(!rec.error().text().empty());
    return false;
  }
  auto first = base::json::toJson(*rec);
  std::string written = base::json::writeIndented(first);
  auto again = base::json::decode<T>(written, "value");
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(base::json::writeIndented(base::json::toJson(*again)) == written);
  return true;
}

}  // namespace fuzz
