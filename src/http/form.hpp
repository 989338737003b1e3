#pragma once
#include <string>
#include <string_view>

#include "http/message.hpp"

namespace http {

// A form value: from an "application/x-www-form-urlencoded" body first, then
// from the query; empty when absent.
std::string formValue(const Request& req, std::string_view name);

}  // namespace http
