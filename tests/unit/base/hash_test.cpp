/*
 * Checks the digest helpers against fixed expected values. It also checks that streaming, one-shot
 * and file hashing give the same digest and that digest comparison ignores letter case. Finally it
 * checks the format and freshness of random identifiers and the results of `constantTimeEquals`.
 */
#include <gtest/gtest.h>

#include <set>

#include "base/files.hpp"
#include "base/hash.hpp"
#include "base/random.hpp"
#include "support/temp_dir.hpp"

namespace {

TEST(Hash, KnownDigests) {
  EXPECT_EQ(base::sha1Hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(base::sha256Hex("abc"),
            "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // Only the first 32 hex characters of the digest are compared.
  EXPECT_EQ(base::sha512Hex("").substr(0, 32), "cf83e1357eefb8bdf1542850d66d8007");
}

TEST(Hash, StreamingAndFileDigestsAgree) {
  support::TempDir tmp;
  std::string data(300000, 'z');
  support::writeText(tmp / "f", data);
  base::Hasher h(base::DigestKind::sha1);
  // Two updates split at 1000 bytes must give the same digest as hashing the whole input at once.
  h.update(data.substr(0, 1000));
  h.update(data.substr(1000));
  EXPECT_EQ(h.hexDigest(), base::sha1Hex(data));
  EXPECT_EQ(*base::hashFile(base::DigestKind::sha1, tmp / "f"), base::sha1Hex(data));
  EXPECT_FALSE(base::hashFile(base::DigestKind::sha1, tmp / "missing").has_value());
  // An uppercase digest matches its lowercase form.
  EXPECT_TRUE(base::digestMatches("A9993E364706816ABA3E25717850C26C9CD0D89D", base::sha1Hex("abc")));
}

TEST(Random, IdentifiersAreLowerHexAndFresh) {
  std::set<std::string> seen;
  for (int i = 0; i < 100; ++i) {
    std::string id = base::uniqueID();
    EXPECT_EQ(id.size(), 16u);
    EXPECT_EQ(id.find_first_not_of("0123456789abcdef"), std::string::npos);
    seen.insert(id);
  }
  // Any repeat among the 100 identifiers shrinks the set.
  EXPECT_EQ(seen.size(), 100u);
  EXPECT_EQ(base::sessionToken().size(), 64u);
  EXPECT_TRUE(base::constantTimeEquals("abc", "abc"));
  EXPECT_FALSE(base::constantTimeEquals("abc", "abd"));
  // Strings of different lengths compare unequal.
  EXPECT_FALSE(base::constantTimeEquals("abc", "ab"));
}

}  // namespace
