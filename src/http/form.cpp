/*
 * Only the first matching pair counts, and a body whose media type (lower-cased, parameters
 * dropped) is not urlencoded is never parsed.
 */
#include "http/form.hpp"

#include "http/multipart.hpp"

namespace http {

std::string formValue(const Request& req, std::string_view name) {
  if (parseHeaderValue(req.header("Content-Type")).value == "application/x-www-form-urlencoded")
    for (auto& [k, v] : parseQuery(req.body))
      if (k == name) return v;
  return req.query(name);
}

}  // namespace http
