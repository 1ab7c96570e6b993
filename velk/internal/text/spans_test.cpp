/*
 * Checks span packing against exact bytes, random round trips, and truncated or malformed input,
 * and checks Style defaulting and Span style merging. Random spans come from a fixed seed, so a
 * failure repeats. Their floats are multiples of 1/8 in a small range, so they survive the float32
 * round trip exactly and compare equal.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

#include "velk/internal/text/style.h"

namespace velk::text {
namespace {

std::string bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

TEST(SpansTest, PackedBytes) {
  // End 5, Size 16, all else zero: 22 bytes.
  const std::string want = bytes({0x05, 0x00, 0x00, 0x00, 0x80, 0x41, 0x00, 0x00, 0x00, 0x00, 0x00,
                                  0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00});
  // The 22 bytes are End 1, Family length 1, Size 4, Weight 1, Italic 1, LetterSpacing 4, Features
  // length 1, ObjectWidth 4, ObjectHeight 4 and Lang length 1.
  EXPECT_EQ(EncodeSpans({Span{.End = 5, .Size = 16}}), want);
  EXPECT_EQ(DecodeSpans(want), (std::vector<Span>{Span{.End = 5, .Size = 16}}));
  EXPECT_EQ(EncodeSpans({}), "");
  EXPECT_TRUE(DecodeSpans("").empty());
  // Varints of several bytes, strings as they are.
  const std::string packed = EncodeSpans({Span{.End = 300, .Family = "Ünï", .Weight = 700, .Italic = true}});
  // 300 packs as 0xAC 0x02, followed by the family's byte length, which is 5 in UTF-8.
  EXPECT_EQ(packed.substr(0, 3), bytes({0xAC, 0x02, 0x05}));
  // Offset 12 is 2 bytes of End, 6 of Family and 4 of Size; after that, 700 packs as 0xBC 0x05 and
  // Italic as 1.
  EXPECT_EQ(packed.substr(12, 3), bytes({0xBC, 0x05, 0x01}));  // after End, Family, Size
}

std::vector<Span> randomSpans(std::mt19937& rng) {
  const char* words[] = {"", "Helvetica", "ui-monospace", "liga=0, kern", "zh-Hans", "\xff\xfe"};
  auto word = [&] { return std::string(words[rng() % 6]); };
  auto real = [&] { return static_cast<float>(static_cast<int>(rng() % 4000) - 1000) / 8; };
  // Makes zero to five spans. End mostly grows, but about one span in seven gets a negative End to
  // exercise the clamping to 0.
  std::vector<Span> spans(rng() % 6);
  int64_t end = 0;
  for (Span& s : spans) {
    end += static_cast<int64_t>(rng() % 300);
    s.End = rng() % 7 == 0 ? -static_cast<int64_t>(rng() % 5) - 1 : end;
    s.Family = word();
    s.Size = real();
    s.Weight = static_cast<int64_t>(rng() % 1200) - 100;
    s.Italic = rng() % 2 == 0;
    s.LetterSpacing = real();
    s.Features = word();
    s.ObjectWidth = rng() % 3 == 0 ? real() : 0;
    s.ObjectHeight = real();
    s.Lang = word();
  }
  return spans;
}

TEST(SpansTest, RoundTrips) {
  std::mt19937 rng(5);
  for (int round = 0; round < 500; round++) {
    SCOPED_TRACE(round);
    const std::vector<Span> spans = randomSpans(rng);
    std::vector<Span> want = spans;
    for (Span& s : want) {
      // Mirrors the encoder, which writes negative End and Weight as 0.
      s.End = std::max<int64_t>(s.End, 0);
      s.Weight = std::max<int64_t>(s.Weight, 0);
    }
    const std::string packed = EncodeSpans(spans);
    ASSERT_EQ(DecodeSpans(packed), want);
    // A stray 0 byte starts a span that cannot be completed.
    ASSERT_EQ(DecodeSpans(packed + std::string(1, '\0')), want);
    if (want.empty()) continue;
    // Cut anywhere inside the last span: the spans before it.
    const std::string before = EncodeSpans(std::vector<Span>(want.begin(), want.end() - 1));
    const std::vector<Span> kept(want.begin(), want.end() - 1);
    for (size_t cut = before.size(); cut < packed.size(); cut++) {
      ASSERT_EQ(DecodeSpans(std::string_view(packed).substr(0, cut)), kept) << "cut at " << cut;
    }
  }
}

TEST(SpansTest, BadInput) {
  const std::string first = EncodeSpans({Span{.End = 3, .Family = "A"}});
  std::string long_string = bytes({0x04, 0x09}) + "abc";  // a family of 9 bytes, 3 there
  // The tenth byte is 0x80, which is more than 1, so the read fails without looking at the
  // eleventh byte.
  std::string eleven = std::string(10, '\x80') + bytes({0x01});
  std::string tenth_too_big = std::string(9, '\xFF') + bytes({0x02});
  std::string ten_ok = std::string(9, '\xFF') + bytes({0x01});  // 2^64 - 1
  EXPECT_EQ(DecodeSpans(first + long_string), DecodeSpans(first));
  // first.substr(1) drops first's one-byte End, so valid fields follow the bad varint, but they
  // are never reached.
  EXPECT_EQ(DecodeSpans(first + eleven + first.substr(1)), DecodeSpans(first));
  EXPECT_EQ(DecodeSpans(first + tenth_too_big + first.substr(1)), DecodeSpans(first));
  // Nine 0xFF bytes and a final 0x01 set all 64 bits, the largest value the reader accepts.
  const auto big = DecodeSpans(ten_ok + first.substr(1));
  ASSERT_EQ(big.size(), 1u);
  EXPECT_EQ(big[0].End, -1);  // as the 64-bit value reads when signed
  EXPECT_EQ(big[0].Family, "A");
}

TEST(SpansTest, FontSizeAndStyle) {
  EXPECT_EQ(Style{.Size = 0}.FontSize(), 14);
  EXPECT_EQ(Style{.Size = -1}.FontSize(), 14);
  EXPECT_EQ(Style{.Size = std::numeric_limits<float>::quiet_NaN()}.FontSize(), 14);
  EXPECT_EQ(Style{.Size = 9.5f}.FontSize(), 9.5f);

  const Style base{.Family = "Base", .Size = 12, .Weight = 400, .LineHeight = 1.5f, .LetterSpacing = 1,
                   .Features = "kern", .Lang = "en"};
  EXPECT_EQ(Span{}.style(base), base);
  const Style s = Span{.Family = "F", .Size = 20, .Weight = 700, .Italic = true, .LetterSpacing = -1,
                       .Features = "liga", .Lang = "de"}.style(base);
  EXPECT_EQ(s, (Style{.Family = "F", .Size = 20, .Weight = 700, .Italic = true, .LineHeight = 1.5f,
                      .LetterSpacing = -1, .Features = "liga", .Lang = "de"}));
  EXPECT_EQ((Span{.Size = -3, .Weight = -2}.style(base)), base);
}

}  // namespace
}  // namespace velk::text
