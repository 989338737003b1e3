#pragma once
// A request as the front door hands it on, for tests that drive the
// application's dispatcher in process.
#include <string>
#include <utility>

#include "http/message.hpp"

namespace support {

inline http::Request apiRequest(std::string method, const std::string& target,
                                std::string body = "", const std::string& contentType = "") {
  http::Request req;
  req.method = std::move(method);
  req.target = target;
  std::size_t q = target.find('?');
  req.path = target.substr(0, q);
  req.rawQuery = q == std::string::npos ? "" : target.substr(q + 1);
  if (!contentType.empty()) req.headers.set("Content-Type", contentType);
  req.body = std::move(body);
  return req;
}

}  // namespace support
