/*
 * Checks the API helpers at their edges. Replies become compact JSON with a trailing line feed and
 * a JSON content type. Request bodies are parsed with the JSON reader's own error texts passed
 * through. Uploads are read from multipart bodies with an exact byte cap.
 */
#include "app/api.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "store/model.hpp"

namespace {

using namespace app;

// Builds a multipart POST with a single part named file. The boundary in the Content-Type header
// must match the XyZ markers in the body, or the reader finds no parts at all.
http::Request uploadRequest(const std::string& fileName, const std::string& content) {
  http::Request req;
  req.method = "POST";
  req.headers.set("Content-Type", "multipart/form-data; boundary=XyZ");
  req.body = "--XyZ\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName +
             "\"\r\n\r\n" + content + "\r\n--XyZ--\r\n";
  return req;
}

TEST(Api, RepliesAreCompactJsonWithALineFeed) {
  auto ok = respond(okReply({{"message", "Done <now>"}}));
  EXPECT_EQ(ok.status, 200);
  EXPECT_EQ(ok.body, "{\"message\":\"Done \\u003cnow\\u003e\",\"ok\":true}\n");
  EXPECT_EQ(ok.headers.get("Content-Type"), "application/json; charset=utf-8");
  auto bad = failReply(base::Error("Profile not found"));
  EXPECT_EQ(bad.status, 400);
  EXPECT_EQ(bad.body, "{\"error\":\"Profile not found\"}\n");
  EXPECT_EQ(bad.headers.get("Content-Type"), "application/json; charset=utf-8");
}

TEST(Api, ParseJsonReportsTheReadersErrors) {
  http::Request req;
  req.body = R"({"ID": "abc", "extra": [1]})";
  // Keys match without regard to case and unknown keys are skipped: ID fills id, and the extra
  // array is ignored.
  auto id = parseJSON<store::IdRequest>(req, "IdRequest");
  ASSERT_TRUE(id.has_value());
  EXPECT_EQ(id->id, "abc");

  req.body = "";
  EXPECT_EQ(parseJSON<store::IdRequest>(req, "IdRequest").error().text(),
            "unexpected end of JSON input");
  req.body = "{\"id\": 5}";
  EXPECT_THAT(parseJSON<store::IdRequest>(req, "IdRequest").error().text(),
              ::testing::StartsWith("json: cannot unmarshal number"));
  req.body = "{}";
  // The too-large flag decides the result even when the body is valid JSON, so {} still reports
  // the size error.
  req.bodyTooLarge = true;
  EXPECT_EQ(parseJSON<store::IdRequest>(req, "IdRequest").error().text(),
            "http: request body too large");
}

TEST(Api, UploadLimitsAreExact) {
  // Only the last path part of the sent name is kept, split at slash and backslash alike, and its
  // case is left as sent. Ten bytes against a limit of ten are accepted; eleven are not.
  auto atLimit = uploadRequest("mods/sub\\Fancy.JAR", std::string(10, 'x'));
  auto up = readUpload(atLimit, "file", 10);
  ASSERT_TRUE(up.has_value()) << up.error().text();
  EXPECT_EQ(up->fileName, "Fancy.JAR");
  EXPECT_EQ(up->bytes, std::string(10, 'x'));

  auto over = uploadRequest("a.jar", std::string(11, 'x'));
  EXPECT_EQ(readUpload(over, "file", 10).error().text(), "File too large");

  auto wrongField = uploadRequest("a.jar", "x");
  // The part is named file, so asking for other finds nothing, even though a part exists.
  EXPECT_EQ(readUpload(wrongField, "other", 10).error().text(), "http: no such file");

  http::Request notMultipart;
  notMultipart.headers.set("Content-Type", "application/json");
  EXPECT_FALSE(readUpload(notMultipart, "file", 10).has_value());
}

}  // namespace
