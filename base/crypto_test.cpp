/*
 * Checks the one-shot digest against fixed expected values, checks that feeding data in pieces
 * gives the same digest as hashing it whole, and checks that two random draws differ.
 */
#include "base/crypto.h"

#include <gtest/gtest.h>

namespace base {
namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST(Sha256Hasher, PartsGiveTheWholeDigest) {
  std::string data(100000, '\0');
  // The byte pattern mixes i*7 with i/300, so the data does not simply repeat.
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<char>(i * 7 + i / 300);
  Sha256Hasher h;
  // Chunks of 4093 bytes do not line up with the 64-byte block; 100000 is 24 x 4093 plus 1768, and
  // substr clamps the last, shorter chunk.
  for (size_t at = 0; at < data.size(); at += 4093) h.Update(std::string_view(data).substr(at, 4093));
  EXPECT_EQ(h.Final(), Sha256(data));
  // A finished hasher starts afresh.
  h.Update("abc");
  EXPECT_EQ(h.Final(), Sha256("abc"));
}

TEST(RandomBytes, FillsAndDiffers) {
  unsigned char a[16]{}, b[16]{};
  RandomBytes(a, sizeof a);
  RandomBytes(b, sizeof b);
  // Two 16-byte draws from a working source are expected to differ.
  EXPECT_NE(std::string_view(reinterpret_cast<char*>(a), 16), std::string_view(reinterpret_cast<char*>(b), 16));
}

}  // namespace
}  // namespace base
