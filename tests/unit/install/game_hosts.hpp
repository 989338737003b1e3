#pragma once
// A fake of every trusted game host on one local TLS server, serving files by
// address, plus the shared checks of what a failed download may leave behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/hash.hpp"
#include "install/trusted_downloads.hpp"
#include "net/url.hpp"
#include "support/fake_upstream.hpp"
#include "support/temp_dir.hpp"

namespace install_test {

namespace fs = std::filesystem;
using testing_support::FakeReply;
using testing_support::FakeRequest;
using testing_support::FakeUpstream;

inline const std::vector<std::string> kGameHosts = {
    "resources.download.minecraft.net", "libraries.minecraft.net", "piston-data.mojang.com",
    "piston-meta.mojang.com", "launcher.mojang.com", "maven.fabricmc.net", "meta.fabricmc.net",
    "launchermeta.mojang.com", "cdn.modrinth.com", "api.modrinth.com",
    // Not trusted: where a hostile redirect points.
    "downloads.example.com"};

class GameHosts {
 public:
  // Replies by full address ("https://host/path"); anything else is a 404.
  std::map<std::string, FakeReply> replies;
  // Consulted before `replies`: a fault for some requests.
  std::function<std::optional<FakeReply>(const FakeRequest&)> fault;

  // Serves bytes at an address and returns the descriptor that names them.
  install::GameDownload put(const std::string& url, const std::string& bytes) {
    replies[url] = FakeReply::bytes(bytes);
    return {
        .url = url, .sha1 = base::sha1Hex(bytes), .size = std::int64_t(bytes.size()), .path = ""};
  }
  void putJson(const std::string& url, const std::string& body) {
    replies[url] = FakeReply::json(body);
  }

  void start() {
    fake_ = std::make_unique<FakeUpstream>(kGameHosts, [this](const FakeRequest& r) {
      if (fault)
        if (auto f = fault(r)) return *f;
      auto it = replies.find("https://" + r.host + r.path);
      return it == replies.end() ? FakeReply::empty(404) : it->second;
    });
  }
  void stop() { fake_.reset(); }

  net::Routing routing() const { return fake_->routing(); }
  std::vector<FakeRequest> requests() const { return fake_->requests(); }
  std::size_t requestCount() const { return fake_->requestCount(); }
  std::vector<std::string> requestedUrls() const {
    std::vector<std::string> out;
    for (const auto& r : fake_->requests()) out.push_back("https://" + r.host + r.path);
    return out;
  }

 private:
  std::unique_ptr<FakeUpstream> fake_;
};

// Files under `root` whose names begin ".vorn-partial-".
inline std::vector<fs::path> partialFiles(const fs::path& root) {
  return support::filesNamedWith(root, ".vorn-partial-");
}

// Every stored asset object is named by its own digest.
inline void expectObjectsVerified(const fs::path& objects) {
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(objects, ec);
       !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
    if (!it->is_regular_file()) continue;
    auto digest = base::hashFile(base::DigestKind::sha1, it->path());
    ASSERT_TRUE(digest);
    EXPECT_EQ(*digest, it->path().filename().string()) << it->path();
  }
}

}  // namespace install_test
