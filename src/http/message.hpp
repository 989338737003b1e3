#pragma once
// Requests and replies as the handlers see them, free of any HTTP library.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace http {

// Header fields in arrival order; names compare without regard to case.
class Headers {
 public:
  // The first value of the field, empty when absent.
  std::string get(std::string_view name) const;
  bool has(std::string_view name) const;
  void set(std::string_view name, std::string value);  // replaces every earlier value
  void add(std::string name, std::string value);
  const std::vector<std::pair<std::string, std::string>>& all() const { return fields_; }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct Request {
  std::string method;  // "GET", "POST", ...
  std::string target;  // as sent: path and query
  std::string path;    // target before "?", not decoded
  std::string rawQuery;
  Headers headers;
  std::string body;
  // The body was longer than the limit chosen for this request; `body` then
  // holds nothing useful and the connection is closed after the reply.
  bool bodyTooLarge = false;

  std::string header(std::string_view name) const { return headers.get(name); }
  // First value of a query parameter, decoded; empty when absent.
  std::string query(std::string_view name) const;
};

struct Response {
  int status = 200;
  Headers headers;
  std::string body;
};

// A plain-text reply: the message and a line feed.
Response textResponse(int status, std::string_view message);

// Splits "a=1&b=x%20y" into decoded pairs ("+" is a space).
std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query);
// Percent-decoding; nothing when an escape is malformed.
std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace);
// Escapes every byte that may not stand in a URL path as it is, so that the
// result is safe in a header; `alsoKeep` names further characters to leave.
std::string percentEncodePath(std::string_view s, std::string_view alsoKeep = "");

}  // namespace http
