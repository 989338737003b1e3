/*
 * Checks the base::text helpers: trimming that also knows Unicode spaces, quoting with escapes for
 * unprintable and invalid bytes, and ASCII case and replacement helpers.
 */
#include "base/text.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace {

using namespace base::text;

TEST(Text, TrimSpaceRemovesUnicodeSpaceToo) {
  struct Case {
    std::string in, out;
  };
  // No-break, ideographic and em spaces are trimmed as well. Trimming stops at the invalid \xff
  // bytes, so the spaces inside them stay. The trailing space after é goes while é's bytes remain.
  for (const auto& c : std::vector<Case>{{"  a b \t\n", "a b"},
                                         {"\u00a0\u3000x\u2003", "x"},
                                         {"   ", ""},
                                         {"", ""},
                                         {"\xff a \xff", "\xff a \xff"},
                                         {"é ", "é"}})
    EXPECT_EQ(trimSpace(c.in), c.out) << c.in;
}

TEST(Text, QuoteEscapesLikeFormatQ) {
  struct Case {
    std::string in, out;
  };
  for (const auto& c : std::vector<Case>{
           {"state", "\"state\""},
           {"a\"b\\c", "\"a\\\"b\\\\c\""},
           {"tab\there\n", "\"tab\\there\\n\""},
           {std::string("nul\0x", 5), "\"nul\\x00x\""},
           {"\x7f", "\"\\x7f\""},
           {"\xff", "\"\\xff\""},
           {"héllo", "\"héllo\""},
           {"\u00a0", "\"\\u00a0\""},
       })
    EXPECT_EQ(quote(c.in), c.out);
}

TEST(Text, CaseHelpers) {
  EXPECT_EQ(toLowerAscii("FaBrIc-1"), "fabric-1");
  EXPECT_TRUE(equalFold("Content-Type", "content-type"));
  EXPECT_FALSE(equalFold("abc", "abd"));
  // Every non-overlapping occurrence is replaced: two here.
  EXPECT_EQ(replaceAll("a__X__b__X__", "__X__", "tok"), "atokbtok");
}

}  // namespace
