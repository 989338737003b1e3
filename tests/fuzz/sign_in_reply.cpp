// The sign-in's replies from Microsoft, Xbox Live and Minecraft services:
// the first byte picks the reply, the rest is its body.
#include "auth/replies.hpp"
#include "auth/token_exchange.hpp"
#include "records.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto body = fuzz::bytes(data + 1, size - 1);
  switch (data[0] % 5) {
    case 0:
      fuzz::decodesAndRoundTrips<auth::DeviceCodeReply>(body);
      break;
    case 1:
      fuzz::decodesAndRoundTrips<auth::TokenReply>(body);
      break;
    case 2:
      fuzz::decodesAndRoundTrips<auth::XboxReply>(body);
      break;
    case 3:
      fuzz::decodesAndRoundTrips<auth::LoginReply>(body);
      break;
    default:
      fuzz::decodesAndRoundTrips<auth::ProfileReply>(body);
      break;
  }
  // An error body is shown to the user, cut short.
  auto shown = auth::sanitizeAuthError(body);
  FUZZ_CHECK(shown.size() <= 150 || shown.starts_with("Invalid app registration"));
  return 0;
}
