#pragma once
// multipart/form-data bodies as browsers send them.
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace http {

struct FormPart {
  std::string name;      // the form field
  std::string fileName;  // as the client sent it; empty for plain fields
  bool isFile = false;   // a filename parameter was present
  std::size_t offset = 0;  // where the part's bytes lie in the body
  std::size_t size = 0;
};

// The boundary of a "multipart/form-data; boundary=..." content type.
base::Result<std::string> multipartBoundary(std::string_view contentType);

// Splits a body into its parts; the part bytes stay in the body.
base::Result<std::vector<FormPart>> parseMultipart(std::string_view body, std::string_view boundary);

// Parameters of a header value such as `form-data; name="file"; filename="a.jar"`:
// the value before the first ";" and the parameters with names in lower case.
struct HeaderValue {
  std::string value;
  std::vector<std::pair<std::string, std::string>> params;
  std::string param(std::string_view name) const;
  bool hasParam(std::string_view name) const;
};
HeaderValue parseHeaderValue(std::string_view text);

}  // namespace http
