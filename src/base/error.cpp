/*
 * Builds errors that carry the text the user sees, an optional OS code and a shared chain of
 * causes.
 */
#include "base/error.hpp"

#include <cstring>

namespace base {

Error::Error(std::string text, std::error_code code) : text_(std::move(text)), code_(code) {}

// The prefix goes in front of the cause's text, so "Xbox login: " and "timeout" give "Xbox login:
// timeout".
Error Error::wrap(std::string_view prefix, Error cause) {
  Error e(std::string(prefix) + cause.text());
  e.cause_ = std::make_shared<const Error>(std::move(cause));
  return e;
}

Error Error::fromErrno(std::string_view operation, int err) {
  return Error(std::string(operation) + ": " + std::strerror(err),
               std::error_code(err, std::generic_category()));
}

// The first nonzero code along the chain wins. With none, an empty code is returned.
std::error_code Error::code() const {
  for (const Error* e = this; e; e = e->cause_.get())
    if (e->code_) return e->code_;
  return {};
}

}  // namespace base
