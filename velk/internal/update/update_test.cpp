/*
 * Unit tests for version ordering, signature checks, public key parsing and manifest decoding. The
 * Compare tests check edge rows in both orders and, over a fixed set of 40 versions, check that
 * the order is antisymmetric and transitive. The signature tests sign the SHA-256 digest of a file
 * with a fresh key, then change one input per row and expect ErrNotSigned with its exact text.
 * Reference Ed25519 vectors come from a file under testdata.
 */
#include "velk/internal/update/update.h"

#include <algorithm>
#include <random>

#include <gtest/gtest.h>

#include "base/base64.h"
#include "base/crypto.h"
#include "base/file.h"
#include "velk/internal/update/updatetest/updatetest.h"

namespace velk::update {
namespace {

// Rows of note: an uppercase "V" is not dropped, so "V1" is a text field and newer than the number
// 1; a field that overflows int64 compares as text, above the number 3 but below "a" because '9'
// is below 'a'.
TEST(Compare, Edges) {
  struct Row {
    std::string_view a, b;
    int want;
  } rows[] = {
      {"v1.2.3", "1.2.3", 0},
      {"V1.2.3", "1.2.3", 1},
      {"1.10", "1.9", 1},
      {"1.01", "1.1", 0},
      {"2", "1.99.99", 1},
      {"1.0", "1.0.0", -1},
      {"1.0.", "1.0", 0},
      {"1.0-rc.1", "1.0", -1},
      {"1.0-rc.2", "1.0-rc.10", -1},
      {"1.0-1", "1.0-alpha", -1},
      {"1.0-alpha", "1.0-beta", -1},
      {"1.0-", "1.0", 0},
      {"1.0+5", "1.0+6", 0},
      {"1.0-rc+5", "1.0", -1},
      {"1.99999999999999999999", "1.3", 1},
      {"1.99999999999999999999", "1.a", -1},
      {"1.9223372036854775807", "1.9223372036854775806", 1},
      {"1.+1", "1.1", -1},  // "+" starts the build metadata
      {"1.-1", "1.0", -1},
      {"1.a", "1.ab", -1},
      {"1.\xc3\xa9", "1.z", 1},  // bytes compare unsigned
      {"", "", 0},
      {"", "0", -1},
      {"vv1", "v1", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " vs " + std::string(r.b));
    EXPECT_EQ(Compare(r.a, r.b), r.want);
    // The reverse order must give the negated result, so each row checks both directions.
    EXPECT_EQ(Compare(r.b, r.a), -r.want);
  }
}

TEST(Compare, IsAnOrderOverManyVersions) {
  // The set mixes numbers, text, leading zeros, empty fields, overflowing fields, pre-releases and
  // build metadata, so the order is checked across every branch of compareFields.
  std::vector<std::string> versions = {"0", "0.1", "1", "1.0", "1.0.0", "v1.0.1", "1.0.1-rc.1", "1.0.1-rc.2",
                                       "1.0.1-rc.10", "1.0.1-alpha", "1.0.1-1", "1.0.1-beta.2", "1.2", "1.10",
                                       "1.9", "1.01", "2.0-", "2.0+build", "2.a", "2.b.1", "2.99999999999999999999",
                                       "3..1", "3.0.0.0", "10", "10-x", "10-x.1", "10-x.a", "a", "B", "1.0-rc+9",
                                       "v2", "V2", "1.-5", "1.+5", "1.5", "", ".", "1..", "9.9.9", "0.0.0-0"};
  // The count keeps the set at 40, which makes the triple loop 64,000 comparisons.
  ASSERT_EQ(versions.size(), 40u);
  for (const auto& a : versions) {
    for (const auto& b : versions) {
      ASSERT_EQ(Compare(a, b), -Compare(b, a)) << a << " " << b;
      for (const auto& c : versions) {
        // Transitivity of "not newer": if a is at most b and b at most c, a must be at most c.
        if (Compare(a, b) <= 0 && Compare(b, c) <= 0) {
          ASSERT_LE(Compare(a, c), 0) << a << " " << b << " " << c;
        }
      }
    }
  }
}

// Views the 32 key or digest bytes as a string, as Verify and SignRaw take them.
std::string_view raw(const std::array<uint8_t, 32>& a) { return {reinterpret_cast<const char*>(a.data()), a.size()}; }

TEST(Signature, VerifiesWhatTheKeySigned) {
  auto key = updatetest::NewKeyPair();
  std::string file(10000, 'x');
  auto digest = base::Sha256(file);
  // SignFile signs the SHA-256 digest of the data, so the message Verify must accept is the
  // digest, not the file.
  std::string sig = updatetest::SignFile(key, file);
  auto pub = ParsePublicKey(key.PublicText);
  ASSERT_TRUE(pub);
  EXPECT_EQ(*pub, key.Public);
  // Verify returns an empty error on success, which tests false.
  EXPECT_FALSE(Verify(*pub, raw(digest), sig));

  // A raw signature lets rows cut, extend or alter bytes before encoding them again.
  std::string raw_sig = updatetest::SignRaw(key, raw(digest));
  auto flip = [](std::string s, size_t bit) {
    // Bit 100 flips bit 4 of byte 12.
    s[bit / 8] = static_cast<char>(s[bit / 8] ^ (1 << (bit % 8)));
    return s;
  };
  auto other = updatetest::NewKeyPair();
  std::array<uint8_t, 32> flipped_key = key.Public;
  // One flipped bit makes a different public key, under which the signature must fail.
  flipped_key[5] ^= 0x10;
  struct Row {
    const char* label;
    std::array<uint8_t, 32> key;
    std::string message, signature;
  } rows[] = {
      {"not base64", key.Public, std::string(raw(digest)), "!!" + sig.substr(2)},
      {"no padding", key.Public, std::string(raw(digest)), sig.substr(0, sig.find('='))},
      {"63 bytes", key.Public, std::string(raw(digest)), base::Base64Encode(raw_sig.substr(0, 63))},
      {"65 bytes", key.Public, std::string(raw(digest)), base::Base64Encode(raw_sig + "x")},
      {"signature bit", key.Public, std::string(raw(digest)), base::Base64Encode(flip(raw_sig, 100))},
      {"digest bit", key.Public, flip(std::string(raw(digest)), 3), sig},
      {"key bit", flipped_key, std::string(raw(digest)), sig},
      {"another key", other.Public, std::string(raw(digest)), sig},
      {"the file, not its digest", key.Public, file, sig},
      {"empty", key.Public, std::string(raw(digest)), ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    base::Error err = Verify(r.key, r.message, r.signature);
    // Bad base64, missing padding, wrong lengths and real mismatches must all come back as the
    // same error and text.
    EXPECT_TRUE(base::Is(err, ErrNotSigned));
    EXPECT_EQ(err.Text(), "the update is not signed with the app's key");
  }
}

// Vectors of RFC 8032's test suite as Go's crypto/ed25519 ships them
// (testdata/sign.input.gz): secret seed and public key, public key,
// message, signature and message, all in hex, one line each.
TEST(Signature, VerifiesReferenceVectors) {
  auto text = base::ReadFile("testdata/ed25519_vectors.txt");
  ASSERT_TRUE(text) << text.error().Text();
  auto unhex = [](std::string_view h) {
    std::string out;
    // Takes two hex digits at a time; a lone trailing digit is dropped.
    for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
    return out;
  };
  int lines = 0;
  size_t at = 0;
  while (at < text->size()) {
    size_t nl = text->find('\n', at);
    // When no line break remains, nl - at is very large and substr takes the rest of the text.
    std::string_view line = std::string_view(*text).substr(at, nl - at);
    at = nl == std::string::npos ? text->size() : nl + 1;
    std::vector<std::string_view> f;
    // The bound p <= size keeps a trailing empty field: "a:b:" splits into "a", "b" and "".
    for (size_t p = 0; p <= line.size();) {
      size_t colon = line.find(':', p);
      if (colon == std::string_view::npos) colon = line.size();
      f.push_back(line.substr(p, colon - p));
      p = colon + 1;
    }
    // Blank or short lines are skipped and not counted.
    if (f.size() < 4) continue;
    // The fourth field holds the signature followed by the message, so its first 64 bytes are the
    // signature.
    std::string pub = unhex(f[1]), msg = unhex(f[2]), sig = unhex(f[3]).substr(0, 64);
    std::array<uint8_t, 32> key{};
    std::copy(pub.begin(), pub.end(), reinterpret_cast<char*>(key.data()));
    EXPECT_FALSE(Verify(key, msg, base::Base64Encode(sig))) << "line " << lines;
    // Changing one message byte must make the same signature fail; vectors with an empty message
    // only check acceptance.
    if (!msg.empty()) {
      msg[0] = static_cast<char>(msg[0] ^ 1);
      EXPECT_TRUE(Verify(key, msg, base::Base64Encode(sig))) << "line " << lines;
    }
    ++lines;
  }
  // At least 16 vectors must be read, so an empty or cut file fails the test.
  EXPECT_GE(lines, 16);
}

TEST(ParsePublicKey, Texts) {
  // 32 bytes encode to 44 characters ending in one '='.
  std::string k32 = base::Base64Encode(std::string(32, '\x07'));
  struct Row {
    const char* label;
    std::string text;
    bool ok;
  } rows[] = {
      {"44 characters", k32, true},
      {"surrounding spaces", "  " + k32 + " \t", true},
      {"final line break", k32 + "\n", true},
      {"43 characters", k32.substr(0, 43), false},
      {"31 bytes", base::Base64Encode(std::string(31, 'a')), false},
      {"33 bytes", base::Base64Encode(std::string(33, 'a')), false},
      {"not base64", std::string(43, '*') + "=", false},
      {"empty", "", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto key = ParsePublicKey(r.text);
    // Surrounding white space is trimmed first, but 43 characters lack the padding and fail to
    // decode.
    EXPECT_EQ(key.has_value(), r.ok);
    if (!key) {
      EXPECT_EQ(key.error().Text(), "invalid update public key");
    }
  }
}

TEST(Manifest, DecodesExactly) {
  // The "extra" member is unknown and ignored, and two deltas share the From "1.2.0".
  auto m = DecodeManifest(R"({"version":"1.4.0","notes":"# Hi","date":"2024-05-01T10:00:00Z",
    "url":"https://x/app.tar.gz","size":1234,"signature":"c2ln","extra":{"a":[1]},
    "deltas":[{"from":"v1.2.0","url":"d1","size":5,"signature":"s1"},
              {"from":"1.2.0","url":"d2","size":6,"signature":"s2"},
              {"from":"1.2.0","url":"d3","size":7,"signature":"s3"}],
    "previous":[{"version":"1.3.0","url":"p","size":9,"signature":"s"}]})");
  ASSERT_TRUE(m) << m.error().Text();
  EXPECT_EQ(m->Version, "1.4.0");
  EXPECT_EQ(m->Notes, "# Hi");
  EXPECT_EQ(m->Size, 1234);
  ASSERT_EQ(m->Previous.size(), 1u);
  EXPECT_EQ(m->Previous[0].Version, "1.3.0");
  const Delta* d = m->Delta("1.2.0");
  ASSERT_NE(d, nullptr);
  // The first matching delta wins, so d2 is returned, not d3.
  EXPECT_EQ(d->URL, "d2");
  // Matching is byte for byte with no version rules, so "1.2" finds nothing and "v1.2.0" finds its
  // own delta.
  EXPECT_EQ(m->Delta("1.2"), nullptr);
  ASSERT_NE(m->Delta("v1.2.0"), nullptr);
  EXPECT_EQ(m->Delta("v1.2.0")->URL, "d1");

  struct Row {
    const char* label;
    std::string text;
  } bad[] = {
      {"duplicated member", R"({"version":"1","version":"2","url":"u","signature":"s"})"},
      {"duplicated inside a delta", R"({"version":"1","deltas":[{"from":"a","from":"b"}]})"},
      {"invalid UTF-8", "{\"version\":\"1\xff\",\"url\":\"u\",\"signature\":\"s\"}"},
      {"fractional size", R"({"version":"1","size":1.0})"},
      {"exponent size", R"({"version":"1","size":1e3})"},
      {"not an object", R"(["version"])"},
      {"string size", R"({"size":"5"})"},
  };
  for (const Row& r : bad) {
    SCOPED_TRACE(r.label);
    // Each row must fail: duplicated members at any depth, invalid UTF-8, sizes that are not
    // integers, a non-object root and a string where a number is wanted.
    EXPECT_FALSE(DecodeManifest(r.text));
  }
  // Member names are case-sensitive, so "Version" and "URL" are unknown members, Version comes
  // from "version" and URL stays empty.
  auto folded = DecodeManifest(R"({"Version":"2","version":"1","URL":"u"})");
  ASSERT_TRUE(folded);
  EXPECT_EQ(folded->Version, "1");
  EXPECT_EQ(folded->URL, "");
}

}  // namespace
}  // namespace velk::update
