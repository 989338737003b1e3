// The bodies of console API requests: the first byte picks the record, the
// rest is the body, decoded as the API decodes it.
#include <type_traits>

#include "app/api.hpp"
#include "records.hpp"
#include "store/model.hpp"
#include "store/validate.hpp"

namespace {

// What a check lets through passes it again unchanged.
template <class T, class Check>
void checkSettled(const T& rec, Check check) {
  if (auto safe = check(rec)) {
    auto again = check(*safe);
    FUZZ_CHECK(again.has_value());
    FUZZ_CHECK(base::json::toJson(*again) == base::json::toJson(*safe));
  }
}

template <class T>
void decodeBody(std::string_view body, std::string_view name) {
  http::Request req;
  req.method = "POST";
  req.body = std::string(body);
  auto rec = app::parseJSON<T>(req, name);
  if (!rec) FUZZ_CHECK(!rec.error().text().empty());
  fuzz::decodesAndRoundTrips<T>(body);
  if (!rec) return;
  if constexpr (std::is_same_v<T, store::Profile>) {
    checkSettled(*rec, store::safeProfile);
  } else if constexpr (std::is_same_v<T, store::GameServer>) {
    checkSettled(*rec, store::safeServer);
  } else if constexpr (std::is_same_v<T, store::FileRequest>) {
    // A name the check accepts stays strictly inside its folder.
    const std::filesystem::path folder = "/data/profiles/p";
    if (auto child = store::safeChild(folder, rec->name)) {
      auto rel = child->lexically_normal().lexically_relative(folder).string();
      FUZZ_CHECK(!rel.empty() && rel != "." && rel.rfind("..", 0) != 0);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  auto body = fuzz::bytes(data + 1, size - 1);
  switch (data[0] % 6) {
    case 0:
      decodeBody<store::Profile>(body, "Profile");
      break;
    case 1:
      decodeBody<store::GameServer>(body, "GameServer");
      break;
    case 2:
      decodeBody<store::Settings>(body, "Settings");
      break;
    case 3:
      decodeBody<store::IdRequest>(body, "IdRequest");
      break;
    case 4:
      decodeBody<store::CommandRequest>(body, "CommandRequest");
      break;
    default:
      decodeBody<store::FileRequest>(body, "FileRequest");
      break;
  }
  return 0;
}
