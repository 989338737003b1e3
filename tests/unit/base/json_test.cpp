/*
 * Exercises the JSON layer, in which a type lists its fields through a static members template
 * that passes each field's name and reference to a visitor. toJson and decode both walk that list.
 * writeCompact and writeIndented render a Json value, and decode returns either the filled object
 * or an error whose text the tests compare. The tests pin escaping, member order, name matching,
 * null and missing handling, and the wording of error messages.
 */
#include "base/json.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace {

using base::json::Json;
using base::json::Omit;

// Element type of Sample::items, so decoding is also checked inside list elements.
struct Inner {
  std::string label;
  // Self is a template parameter, so the same member list can be visited with a const or a
  // non-const object.
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("label", s.label);
  }
};

struct Sample {
  std::string name;
  std::int64_t count = 0;
  bool flag = false;
  std::string note;
  std::vector<Inner> items;
  template <class Self, class V>
  static void members(Self& s, V& v) {
    v("name", s.name);
    v("count", s.count);
    v("flag", s.flag);
    // With Omit::whenEmpty an empty note produces no key at all, as the expected output at 39
    // shows.
    v("note", s.note, Omit::whenEmpty);
    v("items", s.items);
  }
};

TEST(JsonWriter, EscapesHtmlCharactersAndKeepsMemberOrder) {
  Sample s{"<b>&co</b>", 3, true, "", {{"x"}}};
  EXPECT_EQ(base::json::writeCompact(base::json::toJson(s)),
            R"({"name":"\u003cb\u003e\u0026co\u003c/b\u003e","count":3,"flag":true,)"
            R"("items":[{"label":"x"}]})");
  // U+2028 must also come out escaped. Only that member is searched for, because the rest of the
  // output is already checked above.
  s.note = "line\u2028sep";
  EXPECT_NE(base::json::writeCompact(base::json::toJson(s)).find("\"note\":\"line\\u2028sep\""),
            std::string::npos);
}

TEST(JsonWriter, FilesAreIndentedByTwoSpaces) {
  Json j = Json::object({{"a", Json::array({1})}});
  EXPECT_EQ(base::json::writeIndented(j), "{\n  \"a\": [\n    1\n  ]\n}");
}

TEST(JsonReader, MatchesNamesExactFirstThenWithoutCase) {
  // Both "NAME" and "name" appear, and the exact spelling wins even though it comes second.
  // "Count", "FLAG", "Items" and "LABEL" match only without case. The unknown "extra" object is
  // skipped without error.
  auto s = base::json::decode<Sample>(
      R"({"NAME":"upper","name":"exact","Count":7,"FLAG":true,"extra":{"x":1},"Items":[{"LABEL":"l"}]})");
  ASSERT_TRUE(s.has_value()) << s.error().text();
  EXPECT_EQ(s->name, "exact");
  EXPECT_EQ(s->count, 7);
  EXPECT_TRUE(s->flag);
  ASSERT_EQ(s->items.size(), 1u);
  EXPECT_EQ(s->items[0].label, "l");
}

TEST(JsonReader, MissingAndNullMembersKeepTheirValue) {
  // A null value leaves name at its default "", and the absent count stays 0.
  auto s = base::json::decode<Sample>(R"({"name":null})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->name, "");
  EXPECT_EQ(s->count, 0);
}

TEST(JsonReader, ReadsOnlyTheFirstValue) {
  // Text after the first complete value is ignored, so the second object never overwrites "a".
  auto s = base::json::decode<Sample>(R"({"name":"a"} trailing {"name":"b"})");
  ASSERT_TRUE(s.has_value());
  EXPECT_EQ(s->name, "a");
}

TEST(JsonReader, ReportsSyntaxTypeAndEndOfInputErrors) {
  struct Case {
    std::string text;
    std::string error;
  };
  // Only prefixes are compared, so syntax errors may carry any detail after "invalid JSON: ".
  // Blank or whitespace-only input is an end-of-input error instead. Type errors name the field as
  // Sample.count, with int64 shown as int and vector as list.
  for (const auto& c : std::vector<Case>{
           {"", "unexpected end of JSON input"},
           {"  \n", "unexpected end of JSON input"},
           {"{\"name\":", "invalid JSON: "},
           {"{name:1}", "invalid JSON: "},
           {R"({"count":"7"})", "json: cannot unmarshal string into field Sample.count of type int"},
           {R"({"count":1.5})", "json: cannot unmarshal number 1.5 into field Sample.count of type int"},
           {R"({"flag":1})", "json: cannot unmarshal number 1 into field Sample.flag of type bool"},
           {R"({"items":{}})", "json: cannot unmarshal object into field Sample.items of type list"},
           {"[1]", "json: cannot unmarshal array into Sample"},
       }) {
    // The second argument supplies the type name "Sample" used in the messages.
    auto s = base::json::decode<Sample>(c.text, "Sample");
    ASSERT_FALSE(s.has_value()) << c.text;
    EXPECT_EQ(s.error().text().substr(0, c.error.size()), c.error) << c.text;
  }
}

TEST(JsonReader, TableSortsMembersByName) {
  // table emits its members sorted by key, so "message" comes before "ok" even though it is given
  // second.
  EXPECT_EQ(base::json::writeCompact(base::json::table({{"ok", true}, {"message", "m"}})),
            R"({"message":"m","ok":true})");
}

}  // namespace
