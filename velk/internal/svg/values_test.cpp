/*
 * Table-driven gtest checks of the value parsers in values.h: colour forms, named colours against
 * a vector file, colour argument splitting, numbers, opacities, lengths, dash lists, viewBox,
 * preserveAspectRatio and the view box matrix. Each row pairs an input with its expected result,
 * or nullopt where the parser must reject it. SCOPED_TRACE tags every failure with the row's text.
 * Colours are compared channel by channel within a tolerance, because hex and percentage channels
 * come from divisions that are not exact in binary.
 */
#include "velk/internal/svg/values.h"

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::svg {
namespace {

// Opaque red, the expected result of many different colour spellings below.
constexpr Rgba kRed{1, 0, 0, 1};

// Presence must match first; ASSERT returns from the helper on mismatch, so an empty optional is
// never dereferenced. The 1e-12 tolerance absorbs values such as 170/255.
void expectColor(std::optional<Rgba> got, std::optional<Rgba> want) {
  ASSERT_EQ(got.has_value(), want.has_value());
  if (!want) return;
  EXPECT_NEAR(got->R, want->R, 1e-12);
  EXPECT_NEAR(got->G, want->G, 1e-12);
  EXPECT_NEAR(got->B, want->B, 1e-12);
  EXPECT_NEAR(got->A, want->A, 1e-12);
}

TEST(Color, Forms) {
  struct row {
    const char* text;
    std::optional<Rgba> want;
  };
  // One step of a short hex digit: "#F0A" repeats each digit, so A (10) becomes AA = 10*17 = 170,
  // i.e. 170/255.
  const double k = 17.0 / 255;
  // Rows also pin clamping (rgb 300 and -5 give 1 and 0), mixed percent and number channels, and
  // hue wrapping: -240 and 480 both land on 120 (green), while 0.5turn, 200grad and pi rad all
  // mean 180 (cyan).
  const row rows[] = {
      {"#F0A", Rgba{1, 0, 10 * k, 1}},
      {"#ff00aa", Rgba{1, 0, 170.0 / 255, 1}},
      {"#f0a8", Rgba{1, 0, 10 * k, 8 * k}},
      {"#ff00aa80", Rgba{1, 0, 170.0 / 255, 128.0 / 255}},
      {"#", std::nullopt},
      {"#f", std::nullopt},
      {"#ff", std::nullopt},
      {"#ff00a", std::nullopt},
      {"#ff00aa8", std::nullopt},
      {"#ff00aa80f", std::nullopt},
      {"#ggg", std::nullopt},
      {"  #f00  ", kRed},
      {"RGB(255, 0, 0)", kRed},
      {"rgb(255,0,0)", kRed},
      {"rgba(255, 0, 0, 1)", kRed},
      {"rgb(100%, 0%, 0%, 50%)", Rgba{1, 0, 0, 0.5}},
      {"rgb(255 0 0 / 0.5)", Rgba{1, 0, 0, 0.5}},
      {"rgb(255 0 0/50%)", Rgba{1, 0, 0, 0.5}},
      {"rgb(255 / 0 0)", std::nullopt},
      {"rgb(255 0 0 0.5 /)", std::nullopt},
      {"rgb(300, -5, 0)", kRed},
      {"rgb(50%, 255, 0)", Rgba{0.5, 1, 0, 1}},
      {"rgb(1, 2)", std::nullopt},
      {"rgb(1, 2, 3, 4, 5)", std::nullopt},
      {"rgb(a, 0, 0)", std::nullopt},
      {"rgb (255, 0, 0)", std::nullopt},
      {"rgb(1e400, 0, 0)", std::nullopt},
      {"hsl(120, 100%, 50%)", Rgba{0, 1, 0, 1}},
      {"hsla(120deg, 100%, 50%, 0.25)", Rgba{0, 1, 0, 0.25}},
      {"hsl(0.5turn, 100%, 50%)", Rgba{0, 1, 1, 1}},
      {"hsl(200grad, 100%, 50%)", Rgba{0, 1, 1, 1}},
      {"hsl(3.141592653589793rad, 100%, 50%)", Rgba{0, 1, 1, 1}},
      {"hsl(-240, 100%, 50%)", Rgba{0, 1, 0, 1}},
      {"hsl(480, 100%, 50%)", Rgba{0, 1, 0, 1}},
      {"hsl(0, 0%, 50%)", Rgba{0.5, 0.5, 0.5, 1}},
      {"hsl(120 100% 50% / 50%)", Rgba{0, 1, 0, 0.5}},
      {"hsl(120, 100, 50)", std::nullopt},
      {"hsl(120, 100%)", std::nullopt},
      {"hsl(1e308turn, 100%, 50%)", Rgba{1, 0, 0, 1}},  // an angle past the doubles reads as 0
      {"hwb(0, 0%, 0%)", std::nullopt},
      {"red", kRed},
      {"RED", kRed},
      {"transparent", Rgba{0, 0, 0, 0}},
      {"rebeccapurple", Rgba{0x66 / 255.0, 0x33 / 255.0, 0x99 / 255.0, 1}},
      {"red icc-color(myprofile, 0.1, 0.2)", kRed},
      {"#f00 icc-color(p, 1)", kRed},
      {"icc-color(myprofile, 0.1)", std::nullopt},
      {"currentColor", std::nullopt},
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"redd", std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    expectColor(ParseColor(r.text), r.want);
  }
  // The two spellings must give the same result, whatever it is.
  expectColor(ParseColor("grey"), ParseColor("gray"));
}

// testdata/color_names.txt comes from the npm package color-name; regenerate
// with (cd tools/colorname && npm ci && node generate.js ../../velk/internal/svg/testdata/color_names.txt).
TEST(Color, NamedColoursMatchVectors) {
  // A relative path, opened from the working directory of the test run.
  std::ifstream in("testdata/color_names.txt");
  ASSERT_TRUE(in.good());
  std::string line;
  int n = 0;
  while (std::getline(in, line)) {
    // Blank lines and lines starting with '#' carry no colour.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string name, hex;
    // Each line is a name and its hex value, separated by white space.
    fields >> name >> hex;
    SCOPED_TRACE(name);
    uint32_t rgb = static_cast<uint32_t>(std::stoul(hex, nullptr, 16));
    EXPECT_EQ(NamedColor(name), rgb);
    std::string upper;
    // Upper-cases by letter arithmetic, which holds only for all-lowercase names; it checks that
    // ParseColor lowers its input before the table lookup.
    for (char c : name) upper += static_cast<char>(c - 'a' + 'A');
    // Splits 0xRRGGBB into channels: 0x663399 gives 0x66/255, 0x33/255, 0x99/255.
    expectColor(ParseColor(upper), Rgba{(rgb >> 16) / 255.0, ((rgb >> 8) & 0xff) / 255.0, (rgb & 0xff) / 255.0, 1});
    ++n;
  }
  // The file must hold exactly the 148 names the parser documents.
  EXPECT_EQ(n, 148);
  EXPECT_EQ(NamedColor("Red"), std::nullopt);  // the table is lower case; ParseColor lowers
}

TEST(Color, Args) {
  using V = std::vector<std::string_view>;
  EXPECT_EQ(ColorArgs("1, 2,3"), (V{"1", "2", "3"}));
  EXPECT_EQ(ColorArgs("1 2 3/4"), (V{"1", "2", "3", "4"}));
  EXPECT_EQ(ColorArgs(" 1\t2\n3 \r/ 4 "), (V{"1", "2", "3", "4"}));
  // A "/" is allowed only before the fourth argument.
  EXPECT_EQ(ColorArgs("1 / 2 3"), std::nullopt);
  // Empty text is an empty list, not a failure.
  EXPECT_EQ(ColorArgs(""), V{});
}

TEST(Values, NumbersOpacitiesLengths) {
  EXPECT_EQ(ParseNumber(" 1.5 "), 1.5);
  EXPECT_EQ(ParseNumber("1-2"), std::nullopt);
  EXPECT_EQ(ParseNumber("0.5.5"), std::nullopt);
  EXPECT_EQ(ParseNumber("1e"), std::nullopt);
  // Overflow rejects the number; underflow (next row) reads as 0.
  EXPECT_EQ(ParseNumber("1e400"), std::nullopt);
  EXPECT_EQ(ParseNumber("1e-400"), 0.0);
  EXPECT_EQ(ParseNumber("1px"), std::nullopt);
  EXPECT_EQ(ParseNumber(""), std::nullopt);

  EXPECT_EQ(ParseOpacity("50%", 1), 0.5);
  EXPECT_EQ(ParseOpacity("2", 1), 1);
  EXPECT_EQ(ParseOpacity("-1", 1), 0);
  EXPECT_EQ(ParseOpacity("abc", 0.3), 0.3);
  // A bare "%" is no number, so the default comes back.
  EXPECT_EQ(ParseOpacity("%", 0.3), 0.3);

  struct row {
    const char* text;
    double ref;
    std::optional<double> want;
  };
  // Rows fix 96 user units per inch (2.54cm, 25.4mm and 101.6q are each one inch; 3pt is 3*96/72 =
  // 4), 16 per em and rem, 8 per ex, and percentages of ref (10% of 200 is 20).
  const row rows[] = {
      {"10", 0, 10},          {"10px", 0, 10},      {"10PX", 0, 10},       {"1in", 0, 96},
      {"2.54cm", 0, 96},      {"25.4mm", 0, 96},    {"101.6q", 0, 96},     {"3pt", 0, 4},
      {"1pc", 0, 16},         {"2em", 0, 32},       {"2rem", 0, 32},       {"2ex", 0, 16},
      {"10%", 200, 20},       {"1e2", 0, 100},      {" 5 ", 0, 5},         {"10 px", 0, std::nullopt},
      {"5km", 0, std::nullopt}, {"px", 0, std::nullopt}, {"", 0, std::nullopt}, {"1e400", 0, std::nullopt},
      // A unit or an infinite reference taking the value past the doubles.
      {"1e308in", 0, std::nullopt}, {"1e308", 0, 1e308}, {"0%", 1e308 * 10, std::nullopt},
      {"50%", 1e308 * 10, std::nullopt},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    std::optional<double> got = ParseLength(r.text, r.ref);
    ASSERT_EQ(got.has_value(), r.want.has_value());
    if (r.want) {
      // The tolerance is relative to the expected value, so 96 and 1e308 are held to the same
      // precision.
      EXPECT_NEAR(*got, *r.want, 1e-12 * std::abs(*r.want));
    }
  }
}

TEST(Values, Dashes) {
  using V = std::vector<double>;
  // An odd count is repeated once to make it even: 5 3 2 becomes 5 3 2 5 3 2.
  EXPECT_EQ(ParseDashes("5, 3 2", 0), (V{5, 3, 2, 5, 3, 2}));
  EXPECT_EQ(ParseDashes("5,3", 0), (V{5, 3}));
  // The single value 10% of 200 = 20 is doubled to make an even list.
  EXPECT_EQ(ParseDashes("10%", 200), (V{20, 20}));
  EXPECT_EQ(ParseDashes("5 -1", 0), V{});
  EXPECT_EQ(ParseDashes("0 0", 0), V{});
  EXPECT_EQ(ParseDashes("5,x", 0), V{});
  EXPECT_EQ(ParseDashes("none", 0), V{});
  EXPECT_EQ(ParseDashes("", 0), V{});
  EXPECT_EQ(ParseDashes("1e308 1e308", 0), V{});  // a sum past the doubles
}

TEST(Values, ViewBoxAndAspect) {
  EXPECT_EQ(ParseViewBox("0,0,100,50"), (Box{0, 0, 100, 50}));
  // Text after the four numbers is ignored, yet a fifth number (row below it) rejects the box.
  EXPECT_EQ(ParseViewBox(" -1 -2 3 4 junk"), (Box{-1, -2, 3, 4}));
  EXPECT_EQ(ParseViewBox("0 0 100"), std::nullopt);
  EXPECT_EQ(ParseViewBox("0 0 100 0"), std::nullopt);
  EXPECT_EQ(ParseViewBox("0 0 -1 10"), std::nullopt);
  EXPECT_EQ(ParseViewBox("0 0 1 1 1"), std::nullopt);
  EXPECT_EQ(ParseViewBox("0 0 1e-300 1e-300"), (Box{0, 0, 1e-300, 1e-300}));

  struct row {
    const char* text;
    Aspect want;
  };
  // Keywords are case-sensitive: "xminymax" and "Slice" fall back to the default. "defer" is
  // skipped. "none" ignores meet or slice.
  const row rows[] = {
      {"", {}},
      {"xMinYMax slice", {false, 0, 1, true}},
      {"xMaxYMin meet", {false, 1, 0, false}},
      {"xminymax", {}},
      {"defer xMaxYMid", {false, 1, 0.5, false}},
      {"defer", {}},
      {"none", {true, 0.5, 0.5, false}},
      {"none slice", {true, 0.5, 0.5, false}},
      {"xMidYMid Slice", {}},
      {"xMidYMidd slice", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(ParseAspect(r.text), r.want);
  }
}

TEST(Values, ViewBoxTransform) {
  Box vb{0, 0, 100, 50};
  // 100x50 into 200x200, meet: scale min(2,4) = 2 gives 200x100 content, and mid alignment shifts
  // y by (200-100)*0.5 = 50.
  EXPECT_EQ(ViewBoxTransform(vb, {}, 200, 200), (Matrix{2, 0, 0, 2, 0, 50}));
  // Slice: scale max(2,4) = 4 gives 400x200 content, centred by (200-400)*0.5 = -100 in x.
  EXPECT_EQ(ViewBoxTransform(vb, {false, 0.5, 0.5, true}, 200, 200), (Matrix{4, 0, 0, 4, -100, 0}));
  // none: x and y scale independently (2 and 4), and the translation is negative zero from -0
  // times the scale.
  EXPECT_EQ(ViewBoxTransform(vb, {true, 0.5, 0.5, false}, 200, 200), (Matrix{2, 0, 0, 4, -0.0, -0.0}));
  // Scale 1 with min alignment only moves the box origin 10,20 to 0,0.
  EXPECT_EQ(ViewBoxTransform({10, 20, 100, 50}, {false, 0, 0, false}, 100, 100), (Matrix{1, 0, 0, 1, -10, -20}));
  // A zero-width view box yields a default-constructed Matrix.
  EXPECT_EQ(ViewBoxTransform({0, 0, 0, 50}, {}, 100, 100), Matrix{});
}

}  // namespace
}  // namespace velk::svg
