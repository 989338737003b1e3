// "state.json" as the store reads it at start: the record decoder, then the
// store itself opening a data folder that holds the file.
#include "records.hpp"
#include "store/model.hpp"
#include "store/store.hpp"

namespace {
fuzz::Scratch scratch;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto text = fuzz::bytes(data, size);
  fuzz::decodesAndRoundTrips<store::Model>(text);

  // The store opens whatever the file holds, or says why it cannot; what it
  // then saves must read back as the workspace it holds.
  auto root = scratch.sandbox();
  {
    std::ofstream out(root / "state.json", std::ios::binary);
    out.write(text.data(), std::streamsize(text.size()));
  }
  auto opened = store::Store::open(root);
  if (!opened) return 0;
  auto& st = **opened;
  auto before = st.snapshot();
  if (!st.change([](store::Model&) { return base::Status{}; })) return 0;
  std::ifstream in(root / "state.json", std::ios::binary);
  std::string saved((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  auto reread = base::json::decode<store::Model>(saved, "Model");
  FUZZ_CHECK(reread.has_value());
  FUZZ_CHECK(*reread == before);
  scratch.checkContained();
  return 0;
}
