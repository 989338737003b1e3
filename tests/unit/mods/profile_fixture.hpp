/*
 * Each mod management test starts with a fresh store in a temporary folder holding only the "fab"
 * profile, and a net::Client whose routing sends Modrinth hosts to an upstream that passes every
 * request to FakeModrinth. Members are built in declaration order, so modrinth exists before
 * fake's handler can call it, and fake exists before client reads its routing. The helpers read
 * back the profile, its folders, the file names in its mods folder and the requests the upstream
 * received.
 */
#pragma once
// A store with one Fabric 1.21.11 profile ("fab") and a fake Modrinth over
// real TLS, for the mod management tests.
#include <gtest/gtest.h>

#include <algorithm>

#include "base/files.hpp"
#include "mods/modrinth_api.hpp"
#include "mods/remote.hpp"
#include "store/store.hpp"
#include "support/fake_modrinth.hpp"
#include "support/temp_dir.hpp"

namespace testing_support {

struct ProfileWithModrinth : ::testing::Test {
  support::TempDir dir;
  std::unique_ptr<store::Store> store;
  FakeModrinth modrinth;
  FakeUpstream fake{FakeModrinth::hosts(),
                    [this](const FakeRequest& r) { return modrinth.serve(r); }};
  net::Client client{mods::contentClientOptions(fake.routing())};

  void SetUp() override {
    // Reset before the store opens, so each test starts without rate-limit state left by an
    // earlier test.
    mods::resetModrinthRateLimit();
    auto opened = store::Store::open(dir.path());
    ASSERT_TRUE(opened) << opened.error().text();
    store = std::move(*opened);
    // Assigns the whole profile list, so "fab" is the only profile a test starts with.
    ASSERT_TRUE(store->change([](store::Model& m) -> base::Status {
      m.profiles = {fabricProfile("fab", "Fabric pack")};
      return {};
    }));
  }

  static store::Profile fabricProfile(std::string id, std::string name) {
    store::Profile p;
    p.id = std::move(id);
    p.name = std::move(name);
    p.minecraft = "1.21.11";
    p.loader = "fabric";
    return p;
  }

  store::Profile profile(const std::string& id = "fab") const { return *store->getProfile(id); }
  std::filesystem::path profileDir(const std::string& id = "fab") const {
    return store->profileDir(id);
  }
  std::filesystem::path mods(const std::string& id = "fab") const {
    return profileDir(id) / "mods";
  }

  void put(const std::filesystem::path& file, std::string_view bytes) const {
    ASSERT_TRUE(base::createFolders(file.parent_path()));
    ASSERT_TRUE(base::writeFileAtomic(file, bytes, 0644));
  }

  // The error_code overloads make a missing mods folder give an empty list instead of throwing;
  // names are sorted because directory iteration order is unspecified.
  std::vector<std::string> modFiles(const std::string& id = "fab") const {
    std::vector<std::string> names;
    std::error_code ec;
    for (std::filesystem::directory_iterator it(mods(id), ec), end; !ec && it != end;
         it.increment(ec))
      names.push_back(it->path().filename().string());
    std::ranges::sort(names);
    return names;
  }

  std::vector<FakeRequest> requestsTo(std::string_view path) const {
    std::vector<FakeRequest> out;
    for (auto& r : fake.requests())
      if (r.path == path) out.push_back(r);
    return out;
  }
};

}  // namespace testing_support
