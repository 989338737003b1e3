/*
 * Implements the header list, query lookup, plain-text replies and the percent-encoding helpers
 * the handlers use. Headers keep a flat vector scanned linearly with case-insensitive names.
 * Request::query reparses rawQuery through parseQuery on every call, and parseQuery decodes each
 * key and value with percentDecode.
 */
#include "http/message.hpp"

#include "base/text.hpp"

namespace http {

std::string Headers::get(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (base::text::equalFold(k, name)) return v;
  return {};
}

bool Headers::has(std::string_view name) const {
  for (const auto& [k, v] : fields_)
    if (base::text::equalFold(k, name)) return true;
  return false;
}

void Headers::set(std::string_view name, std::string value) {
  // Every earlier field with this name in any case is removed and the new one is appended, so set
  // moves the field after those added later.
  std::erase_if(fields_, [&](const auto& f) { return base::text::equalFold(f.first, name); });
  fields_.emplace_back(std::string(name), std::move(value));
}

void Headers::add(std::string name, std::string value) {
  // Duplicates are kept; get returns only the first of them.
  fields_.emplace_back(std::move(name), std::move(value));
}

std::string Request::query(std::string_view name) const {
  for (auto& [k, v] : parseQuery(rawQuery))
    if (k == name) return v;
  return {};
}

Response textResponse(int status, std::string_view message) {
  Response r;
  r.status = status;
  r.headers.set("Content-Type", "text/plain; charset=utf-8");
  r.headers.set("X-Content-Type-Options", "nosniff");
  r.body = std::string(message) + "\n";
  return r;
}

std::optional<std::string> percentDecode(std::string_view s, bool plusIsSpace) {
  auto hexValue = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      // A "%" needs two more characters: for "%4" (size 2, i 0) the test 0+2>=2 rejects the input.
      if (i + 2 >= s.size()) return std::nullopt;
      int hi = hexValue(s[i + 1]), lo = hexValue(s[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      // Example: "%2F" gives hi 2 and lo 15, so byte 47, a "/"; an escaped "+" stays a plus even
      // when plusIsSpace is set.
      out += char(hi * 16 + lo);
      i += 2;
    } else if (c == '+' && plusIsSpace) {
      out += ' ';
    } else {
      out += c;
    }
  }
  return out;
}

std::string percentEncodePath(std::string_view s, std::string_view alsoKeep) {
  static constexpr std::string_view kept = "-._~!$&'()*+,;=:@/";
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Bytes are taken as unsigned so that high bytes split into two hex digits: 0xC3 becomes "%C3".
  for (unsigned char c : s) {
    bool alnum = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
    if (alnum || kept.find(char(c)) != std::string_view::npos ||
        alsoKeep.find(char(c)) != std::string_view::npos) {
      out += char(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

std::vector<std::pair<std::string, std::string>> parseQuery(std::string_view query) {
  std::vector<std::pair<std::string, std::string>> out;
  while (!query.empty()) {
    std::size_t amp = query.find('&');
    std::string_view part = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    // Empty pieces from "a=1&&b=2" or a trailing "&" are skipped; a part without "=" gets an empty
    // value, and repeated keys are all kept in order.
    if (part.empty()) continue;
    std::size_t eq = part.find('=');
    auto key = percentDecode(part.substr(0, eq), true);
    auto value = percentDecode(eq == std::string_view::npos ? "" : part.substr(eq + 1), true);
    if (!key || !value) continue;  // a malformed pair is skipped, the rest still count
    out.emplace_back(std::move(*key), std::move(*value));
  }
  return out;
}

}  // namespace http
