/*
 * Tests the HTTP parsing helpers: path cleaning, query decoding, form values that merge body and
 * query, and multipart boundary extraction and splitting. Multipart parts come back as an offset
 * and a size into the original body instead of copies, and part() slices them out for comparison.
 */
#include <gtest/gtest.h>

#include <vector>

#include "http/form.hpp"
#include "http/message.hpp"
#include "http/multipart.hpp"
#include "http/paths.hpp"

namespace {

TEST(CleanPath, CollapsesDotsAndEmptySegments) {
  struct Case {
    std::string in, out;
  };
  // ".." never climbs above the root ("/../../x" becomes "/x"), and a trailing slash survives
  // cleaning ("/a/b/../" becomes "/a/").
  for (const auto& c : std::vector<Case>{{"/", "/"},
                                         {"/api/state", "/api/state"},
                                         {"/api/", "/api/"},
                                         {"//api//state", "/api/state"},
                                         {"/api/./state", "/api/state"},
                                         {"/a/../b", "/b"},
                                         {"/../../x", "/x"},
                                         {"/a/b/..", "/a"},
                                         {"/a/b/../", "/a/"}})
    EXPECT_EQ(http::cleanPath(c.in), c.out) << c.in;
}

TEST(Query, DecodesFirstValues) {
  http::Request req;
  // For a repeated key the first value wins. '+' decodes to a space and %21 to '!', and a bad
  // escape such as %zz yields "", the same as a missing key.
  req.rawQuery = "id=abc&kind=mods&kind=other&q=a+b%21&bad=%zz";
  EXPECT_EQ(req.query("id"), "abc");
  EXPECT_EQ(req.query("kind"), "mods");
  EXPECT_EQ(req.query("q"), "a b!");
  EXPECT_EQ(req.query("bad"), "");
  EXPECT_EQ(req.query("missing"), "");
}

TEST(Form, BodyValuesComeBeforeQueryValues) {
  http::Request req;
  req.headers.set("Content-Type", "application/x-www-form-urlencoded; charset=UTF-8");
  req.body = "name=Steve+X&server=s1";
  req.rawQuery = "name=fromquery&other=q";
  // A key present in the body takes the body's value; the query is used only for keys the body
  // lacks.
  EXPECT_EQ(http::formValue(req, "name"), "Steve X");
  EXPECT_EQ(http::formValue(req, "other"), "q");
}

std::string part(std::string_view body, const http::FormPart& p) {
  // Slices the body at the part's offset and size, so the result is only valid against the same
  // body string.
  return std::string(body.substr(p.offset, p.size));
}

TEST(Multipart, SplitsPartsAsBrowsersSendThem) {
  // A quoted boundary is unquoted, and its inner space is kept.
  auto boundary = http::multipartBoundary("multipart/form-data; boundary=\"----Web Kit\"");
  ASSERT_TRUE(boundary.has_value());
  EXPECT_EQ(*boundary, "----Web Kit");
  std::string body =
      "preamble\r\n"
      "------Web Kit\r\n"
      "Content-Disposition: form-data; name=\"note\"\r\n\r\n"
      "hello\r\n"
      "------Web Kit\r\n"
      "Content-Disposition: form-data; name=\"file\"; filename=\"C:\\\\dir\\\\a \\\"b\\\".jar\"\r\n"
      "Content-Type: application/java-archive\r\n\r\n"
      "PK\x03\x04\r\n--not-a-boundary\r\n"
      "------Web Kit--\r\n";
  auto parts = http::parseMultipart(body, *boundary);
  ASSERT_TRUE(parts.has_value()) << parts.error().text();
  ASSERT_EQ(parts->size(), 2u);
  EXPECT_EQ((*parts)[0].name, "note");
  EXPECT_FALSE((*parts)[0].isFile);
  EXPECT_EQ(part(body, (*parts)[0]), "hello");
  EXPECT_EQ((*parts)[1].name, "file");
  EXPECT_TRUE((*parts)[1].isFile);
  EXPECT_EQ((*parts)[1].fileName, "C:\\dir\\a \"b\".jar");
  EXPECT_EQ(part(body, (*parts)[1]), "PK\x03\x04\r\n--not-a-boundary");
}

TEST(Multipart, RejectsMalformedBodies) {
  EXPECT_FALSE(http::multipartBoundary("application/json").has_value());
  EXPECT_FALSE(http::multipartBoundary("multipart/form-data").has_value());
  // A body with no closing delimiter is rejected, not returned with its last part cut short.
  EXPECT_FALSE(http::parseMultipart("--b\r\nContent-Disposition: form-data; name=\"f\"\r\n\r\nabc", "b")
                   .has_value());  // never closed
  EXPECT_FALSE(http::parseMultipart("no boundary here", "b").has_value());
}

}  // namespace
