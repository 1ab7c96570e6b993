/*
 * Checks hexadecimal parsing against accepted forms and rejected inputs, that Hex stops the
 * program on a bad string, and the Alpha, Mix and Over arithmetic, each as a table of labelled
 * cases.
 */
#include <gtest/gtest.h>

#include "velk/ui/ui.h"

namespace velk::ui {
namespace {

TEST(Color, ParseHex) {
  struct Case {
    const char* label;
    std::string_view in;
    Color want;
  };
  const Case cases[] = {
      {"three digits", "abc", RGBA(170, 187, 204)},
      {"three with #", "#abc", RGBA(170, 187, 204)},
      {"spaces and capitals", "  #ABC ", RGBA(170, 187, 204)},
      {"four digits", "1234", RGBA(17, 34, 51, 68)},
      {"eight digits", "#11223344", RGBA(17, 34, 51, 68)},
      {"six digits", "112233", RGBA(17, 34, 51)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    auto got = parseHex(c.in);
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, c.want);
  }
}

TEST(Color, ParseHexErrors) {
  // Rejected: five and nine digits, a non-hex digit, '#' with nothing after it, the empty string
  // and two digits.
  for (std::string_view in : {"12345", "123456789", "12g", "#", "", " #12 "}) {
    SCOPED_TRACE(in);
    auto got = parseHex(in);
    ASSERT_FALSE(got.has_value());
    // The message quotes the input as given, spaces included, not the trimmed digits.
    EXPECT_EQ(fmt::format("{}", got.error()), fmt::format("ui: invalid color \"{}\"", in));
  }
}

TEST(ColorDeathTest, HexStops) { EXPECT_DEATH(Hex("nope"), "ui: invalid color \"nope\""); }

TEST(Color, Arithmetic) {
  struct Case {
    const char* label;
    Color got, want;
  };
  // In the over case, red at alpha 128 over opaque blue mixes with t = 1 − 128/255. That gives 128
  // red and 127 blue at blue's alpha, 255.
  const Case cases[] = {
      {"alpha half of 255", RGBA(1, 2, 3, 255).Alpha(0.5f), RGBA(1, 2, 3, 128)},
      {"alpha half of 100", RGBA(1, 2, 3, 100).Alpha(0.5f), RGBA(1, 2, 3, 50)},
      {"alpha 2 saturates", RGBA(1, 2, 3, 200).Alpha(2), RGBA(1, 2, 3, 255)},
      {"alpha -1 clears", RGBA(1, 2, 3, 200).Alpha(-1), RGBA(1, 2, 3, 0)},
      {"mix half", RGBA(0, 0, 0).Mix(RGBA(255, 255, 255), 0.5f), RGBA(128, 128, 128)},
      {"mix 1.5 is 1", RGBA(0, 0, 0).Mix(RGBA(10, 20, 30), 1.5f), RGBA(10, 20, 30)},
      {"mix 0", RGBA(5, 6, 7).Mix(RGBA(10, 20, 30), 0), RGBA(5, 6, 7)},
      {"over", RGBA(255, 0, 0, 128).Over(RGBA(0, 0, 255)), RGBA(128, 0, 127)},
      {"opaque over", RGBA(9, 8, 7).Over(RGBA(0, 0, 255, 10)), RGBA(9, 8, 7, 10)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_EQ(c.got, c.want);
  }
}

}  // namespace
}  // namespace velk::ui
