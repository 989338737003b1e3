#pragma once
// JSON as this system writes and reads it.
//
// Writing: "<", ">" and "&" inside texts become \u003c, \u003e, \u0026; files are
// indented by two spaces; replies are compact.
// Reading into records: unknown members are ignored, missing or null members
// leave the field as it is, and member names match exact first, then without
// regard to letter case. A record lists its members once:
//
//   template <class Self, class V> static void members(Self& self, V& v) {
//     v("id", self.id);
//     v("pack", self.pack, json::Omit::whenEmpty);
//   }
#include <cstdint>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.hpp"

namespace base::json {

using Json = nlohmann::ordered_json;

enum class Omit { never, whenEmpty };

std::string writeCompact(const Json& value);
std::string writeIndented(const Json& value);

// Decodes the first JSON value of the text; anything after it is not read.
Result<Json> parse(std::string_view text);

// The object member for key: an exact match first, else the first match
// without regard to ASCII letter case. Null when there is none.
const Json* member(const Json& object, std::string_view key);

// An object whose members are sorted by name, for replies assembled as tables.
Json table(std::vector<std::pair<std::string, Json>> members);

class Writer;
class Reader;

template <class T>
Json toJson(const T& rec);
template <class T>
Status fromJson(const Json& j, T& rec, std::string_view name = "value");

// ---- implementation of the record templates ----

std::string typeName(const Json& j);

class Writer {
 public:
  explicit Writer(Json& out) : out_(out) {}

  template <class F>
  void operator()(const char* key, const F& field, Omit omit = Omit::never) {
    if constexpr (requires { field.empty(); }) {
      if (omit == Omit::whenEmpty && field.empty()) return;
    } else if constexpr (std::is_arithmetic_v<F>) {
      if (omit == Omit::whenEmpty && field == F{}) return;  // false or zero
    }
    out_[key] = value(field);
  }

  template <class F>
  static Json value(const F& field) {
    // A member held undecoded is written as it is; Json also looks like a
    // container, and iterating a text or number yields itself again.
    if constexpr (std::is_same_v<F, Json>) {
      return field;
    } else if constexpr (requires(const F& f, Writer& w) { F::members(f, w); }) {
      return toJson(field);
    } else if constexpr (requires { typename F::mapped_type; }) {
      Json obj = Json::object();
      for (const auto& [k, item] : field) obj[k] = value(item);
      return obj;
    } else if constexpr (requires {
                           field.begin();
                           typename F::value_type;
                         } &&
                         !std::is_same_v<F, std::string>) {
      Json arr = Json::array();
      for (const auto& item : field) arr.push_back(value(item));
      return arr;
    } else {
      return Json(field);
    }
  }

 private:
  Json& out_;
};

class Reader {
 public:
  Reader(const Json& object, std::string_view record) : object_(object), record_(record) {}

  template <class F>
  void operator()(const char* key, F& field, Omit = Omit::never) {
    if (!status_) return;
    const Json* m = member(object_, key);
    if (!m || m->is_null()) return;
    status_ = read(*m, field, key);
  }

  Status status() const { return status_; }

  Status read(const Json& j, std::string& out, std::string_view key);
  Status read(const Json& j, bool& out, std::string_view key);
  Status read(const Json& j, std::int64_t& out, std::string_view key);
  Status read(const Json& j, int& out, std::string_view key);
  Status read(const Json& j, Json& out, std::string_view key);

  template <class T>
  Status read(const Json& j, std::vector<T>& out, std::string_view key) {
    if (!j.is_array()) return mismatch(j, key, "list");
    std::vector<T> items;
    items.reserve(j.size());
    for (const auto& e : j) {
      T item{};
      if (!e.is_null())
        if (auto s = read(e, item, key); !s) return s;
      items.push_back(std::move(item));
    }
    out = std::move(items);
    return {};
  }

  // A JSON object as a map from member name to value (names matched exactly).
  template <class T>
  Status read(const Json& j, std::map<std::string, T>& out, std::string_view key) {
    if (!j.is_object()) return mismatch(j, key, "map");
    std::map<std::string, T> items;
    for (const auto& [name, e] : j.items()) {
      T item{};
      if (!e.is_null())
        if (auto s = read(e, item, key); !s) return s;
      items.insert_or_assign(name, std::move(item));
    }
    out = std::move(items);
    return {};
  }

  template <class T>
  requires requires(T& t, Reader& r) { T::members(t, r); }
  Status read(const Json& j, T& out, std::string_view key) { return fromJson(j, out, key); }

 private:
  Status mismatch(const Json& j, std::string_view key, std::string_view want) const;

  const Json& object_;
  std::string_view record_;
  Status status_;
};

template <class T>
Json toJson(const T& rec) {
  Json out = Json::object();
  Writer w(out);
  T::members(rec, w);
  return out;
}

template <class T>
Status fromJson(const Json& j, T& rec, std::string_view name) {
  if (j.is_null()) return {};
  if (!j.is_object())
    return fail("json: cannot unmarshal " + typeName(j) + " into " + std::string(name));
  Reader r(j, name);
  T::members(rec, r);
  return r.status();
}

// Parses text and reads the first value into a fresh record.
template <class T>
Result<T> decode(std::string_view text, std::string_view name = "value") {
  auto j = parse(text);
  if (!j) return std::unexpected(j.error());
  T rec{};
  if (auto s = fromJson(*j, rec, name); !s) return std::unexpected(s.error());
  return rec;
}

}  // namespace base::json
