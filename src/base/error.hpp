#pragma once
// Errors are values: an operation returns Result<T> and a failure carries the
// sentence the user sees, plus the error it wraps, if any.
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>

namespace base {

class Error {
 public:
  explicit Error(std::string text, std::error_code code = {});

  // "Downloading %s: %w" style wrapping: the text is prefix + cause's text,
  // and the cause stays reachable for inspection.
  static Error wrap(std::string_view prefix, Error cause);
  // An OS error with the platform's text, e.g. "open /x/state.json: Permission denied".
  static Error fromErrno(std::string_view operation, int err);

  const std::string& text() const { return text_; }
  // The OS error code of this error or the first cause that has one.
  std::error_code code() const;
  const Error* cause() const { return cause_.get(); }
  bool isNotFound() const { return code() == std::errc::no_such_file_or_directory; }

 private:
  std::string text_;
  std::error_code code_;
  std::shared_ptr<const Error> cause_;
};

template <class T>
using Result = std::expected<T, Error>;
using Status = std::expected<void, Error>;

inline std::unexpected<Error> fail(std::string text) { return std::unexpected(Error(std::move(text))); }
inline std::unexpected<Error> fail(Error e) { return std::unexpected(std::move(e)); }

}  // namespace base
