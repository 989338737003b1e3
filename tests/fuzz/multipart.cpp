// multipart/form-data uploads: the content type's boundary, the body's
// parts, the part headers, and the upload reader the API uses.
#include "http/multipart.hpp"

#include "app/api.hpp"
#include "fuzz.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first line is the Content-Type header's value, the rest the body.
  auto [contentType, body] = fuzz::split(fuzz::bytes(data, size), "\n");

  auto header = http::parseHeaderValue(contentType);
  for (const auto& [name, value] : header.params)
    for (char c : name) FUZZ_CHECK(!(c >= 'A' && c <= 'Z'));

  if (auto boundary = http::multipartBoundary(contentType)) {
    FUZZ_CHECK(!boundary->empty());
    if (auto parts = http::parseMultipart(body, *boundary)) {
      for (const auto& part : *parts) {
        // A part's bytes lie inside the body.
        FUZZ_CHECK(part.offset <= body.size());
        FUZZ_CHECK(part.size <= body.size() - part.offset);
        FUZZ_CHECK(part.isFile || part.fileName.empty());
      }
    }
  }

  http::Request req;
  req.method = "POST";
  req.headers.set("Content-Type", std::string(contentType));
  req.body = std::string(body);
  std::size_t bodySize = body.size();
  if (auto up = app::readUpload(req, "file", 1 << 20)) {
    FUZZ_CHECK(up->bytes.size() <= bodySize);
    // Only the last element of the client's name is kept.
    FUZZ_CHECK(up->fileName.find('/') == std::string::npos);
    FUZZ_CHECK(up->fileName.find('\\') == std::string::npos);
  }
  return 0;
}
