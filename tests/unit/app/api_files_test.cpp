// The upload limit of "file/import", through the real dispatcher and upload
// reader; in process, since half a gigabyte over a socket takes too long here.
#include <gtest/gtest.h>

#include "app/api.hpp"
#include "support/temp_dir.hpp"

namespace {

const std::string kBoundary = "xYzBoundary";

http::Request importRequest(const std::string& query, std::size_t fileSize) {
  http::Request req;
  req.method = "POST";
  req.path = "/api/file/import";
  req.rawQuery = query;
  req.target = req.path + "?" + query;
  req.headers.set("Content-Type", "multipart/form-data; boundary=" + kBoundary);
  std::string head =
      "--" + kBoundary +
      "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.zip\"\r\n\r\n";
  std::string tail = "\r\n--" + kBoundary + "--\r\n";
  req.body.reserve(head.size() + fileSize + tail.size());
  req.body = head;
  req.body.append(fileSize, 'r');
  req.body += tail;
  return req;
}

TEST(FileImportLimit, AcceptsExactly512MiBAndRefusesOneByteMore) {
  const std::size_t limit = std::size_t(512) << 20;
  EXPECT_EQ(app::apiBodyLimit("POST", "file/import"), limit + (1 << 20));

  support::TempDir tmp;
  auto store = store::Store::open(tmp.path());
  ASSERT_TRUE(store) << store.error().text();
  std::string id = (*store)->snapshot().profiles.at(0).id;
  app::Application application(**store, std::string(64, 'a'), false);

  // The kind is judged only after the whole upload is in, so an unknown kind
  // shows that the upload itself passed, without half a gigabyte going to disk.
  auto exact = importRequest("id=" + id + "&kind=config", limit);
  auto passed = application.api(exact);
  EXPECT_EQ(passed.status, 400);
  EXPECT_EQ(passed.body, "{\"error\":\"Invalid import type\"}\n");

  auto over = importRequest("id=" + id + "&kind=config", limit + 1);
  auto refused = application.api(over);
  EXPECT_EQ(refused.status, 400);
  EXPECT_EQ(refused.body, "{\"error\":\"File too large\"}\n");
}

}  // namespace
