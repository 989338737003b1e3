/*
 * Serialises and parses nlohmann ordered JSON and reads it into record fields. Both writers dump
 * with non-ASCII kept as UTF-8 and invalid UTF-8 replaced, then run escapeForHtml.
 * Reader::operator() in the header finds a member through member() and dispatches to a read
 * overload here. Each overload checks the JSON type and reports failures through mismatch(), and
 * the int overload builds on the int64 one.
 */
#include "base/json.hpp"

#include <algorithm>
#include <limits>
#include <spanstream>

#include "base/text.hpp"

namespace base::json {

namespace {

// Escapes that keep JSON safe to embed in HTML; these characters never occur
// outside strings in JSON text, so replacing them everywhere is exact.
std::string escapeForHtml(const std::string& s) {
  std::string out;
  out.reserve(s.size() + 16);
  for (std::size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') {
      out += "\\u003c";
    } else if (c == '>') {
      out += "\\u003e";
    } else if (c == '&') {
      out += "\\u0026";
    } else if (c == '\xe2' && i + 2 < s.size() && s[i + 1] == '\x80' &&
               (s[i + 2] == '\xa8' || s[i + 2] == '\xa9')) {
      out += s[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

std::string writeCompact(const Json& value) {
  return escapeForHtml(value.dump(-1, ' ', false, Json::error_handler_t::replace));
}

std::string writeIndented(const Json& value) {
  return escapeForHtml(value.dump(2, ' ', false, Json::error_handler_t::replace));
}

Result<Json> parse(std::string_view text) {
  // Empty or whitespace-only text gets its own message before the stream parser sees it.
  if (text.find_first_not_of(" \t\r\n") == std::string_view::npos)
    return fail("unexpected end of JSON input");
  std::ispanstream in(std::span<const char>(text.data(), text.size()));
  Json j;
  try {
    in >> j;
  } catch (const Json::exception& e) {
    std::string msg = e.what();
    // Drops the exception's bracketed id, keeping what follows the first "] ".
    if (auto pos = msg.find("] "); pos != std::string::npos) msg = msg.substr(pos + 2);
    return fail("invalid JSON: " + msg);
  }
  return j;
}

const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it != object.end()) return &*it;
  // The fallback scans in member order, and the first case-insensitive match wins; e.g. key "ID"
  // finds "id" when there is no exact "ID".
  for (auto m = object.begin(); m != object.end(); ++m)
    if (text::equalFold(m.key(), key)) return &m.value();
  return nullptr;
}

Json table(std::vector<std::pair<std::string, Json>> members) {
  // The stable sort keeps equal names in input order, so assigning them in turn leaves the last
  // one's value.
  std::stable_sort(members.begin(), members.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  Json out = Json::object();
  for (auto& [k, v] : members) out[k] = std::move(v);
  return out;
}

std::string typeName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "object";
    case Json::value_t::array: return "array";
    case Json::value_t::string: return "string";
    case Json::value_t::boolean: return "bool";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "number";
    case Json::value_t::binary: return "binary";
    case Json::value_t::discarded: return "value";
  }
  return "value";
}

Status Reader::mismatch(const Json& j, std::string_view key, std::string_view want) const {
  std::string got = typeName(j);
  // A number shows its value, e.g. "cannot unmarshal number 3.5 into field Profile.id of type
  // int".
  if (j.is_number()) got = "number " + j.dump();
  return fail("json: cannot unmarshal " + got + " into field " + std::string(record_) + "." +
              std::string(key) + " of type " + std::string(want));
}

Status Reader::read(const Json& j, std::string& out, std::string_view key) {
  if (!j.is_string()) return mismatch(j, key, "string");
  out = j.get<std::string>();
  return {};
}

Status Reader::read(const Json& j, bool& out, std::string_view key) {
  if (!j.is_boolean()) return mismatch(j, key, "bool");
  out = j.get<bool>();
  return {};
}

Status Reader::read(const Json& j, std::int64_t& out, std::string_view key) {
  // nlohmann stores non-negative parsed integers as unsigned, so those take the second branch,
  // where only values up to INT64_MAX pass. Floats such as 1.0 fail both branches.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<std::int64_t>();
    return {};
  }
  if (j.is_number_unsigned() &&
      j.get<std::uint64_t>() <= std::uint64_t(std::numeric_limits<std::int64_t>::max())) {
    out = std::int64_t(j.get<std::uint64_t>());
    return {};
  }
  return mismatch(j, key, "int");
}

Status Reader::read(const Json& j, int& out, std::string_view key) {
  std::int64_t v = 0;
  if (auto s = read(j, v, key); !s) return s;
  // A value that fits int64 but not int, such as 3000000000, gives the same mismatch.
  if (v < std::numeric_limits<int>::min() || v > std::numeric_limits<int>::max())
    return mismatch(j, key, "int");
  out = int(v);
  return {};
}

// Accepts every JSON type, so it never fails; the key is unused.
Status Reader::read(const Json& j, Json& out, std::string_view) {
  out = j;
  return {};
}

}  // namespace base::json
