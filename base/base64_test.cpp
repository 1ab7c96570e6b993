/*
 * Checks the encoder and decoder against the RFC 4648 vectors in both directions, checks that
 * malformed input fails with the shared error prefix, and round-trips strings of every length from
 * 0 to 69.
 */
#include "base/base64.h"

#include <gtest/gtest.h>

namespace base {
namespace {

// The last row uses bytes with the high bit set, so bytes must be read as unsigned to reach the
// top symbols such as "/".
TEST(Base64, EncodesAndDecodesRFC4648Vectors) {
  struct Row {
    std::string_view plain, encoded;
  } rows[] = {{"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},         {"foo", "Zm9v"},
              {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\xfd", "//79"}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.plain);
    EXPECT_EQ(Base64Encode(r.plain), r.encoded);
    auto d = Base64Decode(r.encoded);
    ASSERT_TRUE(d) << d.error().Text();
    EXPECT_EQ(*d, r.plain);
  }
}

// In the NUL row, "=" after two symbols needs a second "=", but the next byte is NUL, so decoding
// fails at index 3.
TEST(Base64, DecodingIsStrictButSkipsLineBreaks) {
  struct Row {
    std::string_view label, text;
    bool ok;
    std::string_view want;
  } rows[] = {
      {"line breaks anywhere", "Zm\r\n9v\nYg=\r\n=\n", true, "foob"},
      {"missing padding", "Zm9vYg", false, ""},
      {"one symbol", "Z", false, ""},
      {"space inside", "Zm9v Yg==", false, ""},
      {"trailing space", "Zm9v ", false, ""},
      {"url alphabet", "-_-_", false, ""},
      {"padding too early", "Z===", false, ""},
      {"data after padding", "Zg==Zg==", false, ""},
      {"single = after two", "Zg=", false, ""},
      {"NUL", std::string_view("Zg=\0", 4), false, ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.label);
    auto d = Base64Decode(r.text);
    EXPECT_EQ(d.has_value(), r.ok);
    // Only rows expected to succeed have a decoded value to compare.
    if (d && r.ok) {
      EXPECT_EQ(*d, r.want);
    }
    if (!d) {
      EXPECT_TRUE(d.error().Text().starts_with("illegal base64 data at input byte ")) << d.error().Text();
    }
  }
}

TEST(Base64, RoundTripsEveryLength) {
  std::string s;
  for (int n = 0; n < 70; ++n) {
    auto d = Base64Decode(Base64Encode(s));
    ASSERT_TRUE(d);
    EXPECT_EQ(*d, s);
    // The character values wrap to varied bytes, some above 127, and the growing length covers
    // every remainder modulo 3.
    s += static_cast<char>(n * 37 + 11);
  }
}

}  // namespace
}  // namespace base
