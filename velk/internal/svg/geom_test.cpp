/*
 * Tests the scanner's number syntax and failure behaviour, transform lists including malformed
 * ones that fall back to the identity, matrix operations, box union and transform, and the
 * saturating conversions. The tests are table-driven, with SCOPED_TRACE naming the failing row.
 */
#include "velk/internal/svg/geom.h"

#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::svg {
namespace {

// A 1e-12 tolerance absorbs rounding from the trigonometry in rotate and skew.
void expectNear(const Matrix& got, const Matrix& want) {
  EXPECT_NEAR(got.A, want.A, 1e-12);
  EXPECT_NEAR(got.B, want.B, 1e-12);
  EXPECT_NEAR(got.C, want.C, 1e-12);
  EXPECT_NEAR(got.D, want.D, 1e-12);
  EXPECT_NEAR(got.E, want.E, 1e-12);
  EXPECT_NEAR(got.F, want.F, 1e-12);
}

TEST(Scanner, Numbers) {
  struct row {
    const char* text;
    std::vector<double> want;  // what Numbers reads
  };
  // A second point or a sign starts a new number, so "0.5.5" and "1-2" each read as two numbers.
  const row rows[] = {
      {"1-2", {1, -2}},
      {"0.5.5", {0.5, 0.5}},
      {".5.5", {0.5, 0.5}},
      {"1e5", {100000}},
      {"1e", {1}},           // the e is left
      {"1e+", {1}},
      {"1E-2", {0.01}},
      {"1e400", {}},         // overflow fails
      {"-1e400", {}},
      {"1e-400", {0}},       // underflow is zero
      {"0.0000001e-320", {0}},
      {"1e-320", {1e-320}},  // subnormal, kept
      {"+3", {3}},
      {"-.5", {-0.5}},
      {"5.", {5}},
      {".", {}},
      {"-", {}},
      {"+-1", {}},
      {"10,20 30 , 40,,50", {10, 20, 30, 40}},
      {" \t\n\f\r7", {7}},
      {"1 x 2", {1}},
      {"1e99999999999999999999", {}},
      {"1e-99999999999999999999", {0}},
      {"00012", {12}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(Numbers(r.text), r.want);
  }
}

TEST(Scanner, NumberConsumesNothingOnFailure) {
  // The overflow fails, and the position stays at 0.
  Scanner s("1e400x");
  EXPECT_EQ(s.Number(), std::nullopt);
  EXPECT_EQ(s.Pos(), 0u);
  Scanner t("1e");
  EXPECT_EQ(t.Number(), 1.0);
  EXPECT_EQ(t.Peek(), 'e');
  // Bytes at or above 0x80 count as part of the name, and Eat consumes '(' only once.
  Scanner u("ab-c_d\xc3\xa9(x");
  EXPECT_EQ(u.Ident(), "ab-c_d\xc3\xa9");
  EXPECT_TRUE(u.Eat('('));
  EXPECT_FALSE(u.Eat('('));
  EXPECT_EQ(u.Rest(), "x");
}

TEST(Transform, Lists) {
  // Rotation's cosine of 90° is not exactly zero, so the expected value is computed the same way.
  const double r90 = std::cos(std::acos(-1.0) / 2);  // rounding of cos 90°
  struct row {
    const char* text;
    Matrix want;
  };
  // Names are case-sensitive and argument counts must match, so "Scale(2)" and "rotate(1 2)" give
  // the identity. A single bad item anywhere voids the whole list.
  const row rows[] = {
      {"translate(10)", {1, 0, 0, 1, 10, 0}},
      {"translate(10,)", {1, 0, 0, 1, 10, 0}},
      {"translate(10 20)", {1, 0, 0, 1, 10, 20}},
      {"scale(2)", {2, 0, 0, 2, 0, 0}},
      {"scale(2, 3)", {2, 0, 0, 3, 0, 0}},
      {"matrix(1 2 3 4 5 6)", {1, 2, 3, 4, 5, 6}},
      {"matrix(1,2,3,4,5,6)", {1, 2, 3, 4, 5, 6}},
      {"rotate(90)", {r90, 1, -1, r90, 0, 0}},
      {"translate(10 0) scale(2)", {2, 0, 0, 2, 10, 0}},
      {"translate(10 0),scale(2)", {2, 0, 0, 2, 10, 0}},
      {"  scale (2)  ", {2, 0, 0, 2, 0, 0}},
      {"", {}},
      {"scale()", {}},
      {"rotate(1 2)", {}},
      {"skew(10)", {}},
      {"Scale(2)", {}},
      {"translate 10", {}},
      {"translate(1,,2)", {}},
      {"matrix(1 2 3 4 5 6 7)", {}},
      {"scale(2) translate(1,,2)", {}},
      {"scale(2) foo", {}},
      {"scale(1e400)", {}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.text);
    expectNear(ParseTransform(r.text), r.want);
  }
}

TEST(Transform, Geometry) {
  Point p = ParseTransform("rotate(90)").Apply({1, 0});
  EXPECT_NEAR(p.X, 0, 1e-15);
  EXPECT_NEAR(p.Y, 1, 1e-15);
  // Rotating about (10, 10) leaves that point fixed.
  p = ParseTransform("rotate(90 10 10)").Apply({10, 10});
  EXPECT_NEAR(p.X, 10, 1e-12);
  EXPECT_NEAR(p.Y, 10, 1e-12);
  EXPECT_EQ(ParseTransform("translate(10 0) scale(2)").Apply({1, 1}), (Point{12, 2}));
  Matrix skew = ParseTransform("skewX(45)");
  EXPECT_NEAR(skew.C, 1, 1e-15);
  skew = ParseTransform("skewY(45)");
  EXPECT_NEAR(skew.B, 1, 1e-15);
  // Overflowing products give infinities, never a failure.
  Matrix big = ParseTransform("scale(1e200) scale(1e200)");
  EXPECT_TRUE(std::isinf(big.A));
  // Infinite diagonal entries give an infinite determinant, which Invert rejects.
  EXPECT_EQ(big.Invert(), std::nullopt);
}

TEST(Matrix, Operations) {
  Matrix m{2, 0, 0, 4, 6, 8};
  ASSERT_TRUE(m.Invert().has_value());
  // -B/det with B = 0 gives −0.0, which compares equal to 0 anyway.
  EXPECT_EQ(*m.Invert(), (Matrix{0.5, -0.0, -0.0, 0.25, -3, -2}));
  // The determinant is 1·4 − 2·2 = 0.
  EXPECT_EQ((Matrix{1, 2, 2, 4, 0, 0}).Invert(), std::nullopt);
  const double nan = std::numeric_limits<double>::quiet_NaN();
  EXPECT_EQ((Matrix{nan, 0, 0, 1, 0, 0}).Invert(), std::nullopt);

  EXPECT_DOUBLE_EQ((Matrix{3, 0, 0, 4, 0, 0}).Stretch(), 4);
  for (double deg : {0.0, 17.0, 90.0, 200.0}) EXPECT_NEAR(Rotation(deg).Stretch(), 1, 1e-15);
  // For the shear s = 3, d = −1 and e = 1, giving sqrt((3 + √5)/2), the golden ratio.
  EXPECT_NEAR((Matrix{1, 0, 1, 1, 0, 0}).Stretch(), 1.6180339887498949, 1e-12);

  // Mul applies its argument first.
  Matrix t = Translate(10, 0).Mul(Scale(2, 2));
  EXPECT_EQ(t.Apply({1, 1}), (Point{12, 2}));
  Matrix id;
  EXPECT_EQ(id.Mul(m), m);
  EXPECT_EQ(m.Mul(id), m);
}

TEST(Box, UnionAndTransform) {
  EXPECT_EQ((Box{0, 0, 0, 0}).Union({10, 10, 5, 5}), (Box{0, 0, 15, 15}));
  EXPECT_EQ((Box{-5, 2, 1, 1}).Union({0, 0, 1, 1}), (Box{-5, 0, 6, 3}));
  // A 90° rotation maps (x, y) to (−y, x); the corner (10, 20) goes to (−20, 10).
  Box r = (Box{0, 0, 10, 20}).Transform(Rotation(90));
  EXPECT_NEAR(r.X, -20, 1e-12);
  EXPECT_NEAR(r.Y, 0, 1e-12);
  EXPECT_NEAR(r.W, 20, 1e-12);
  EXPECT_NEAR(r.H, 10, 1e-12);
  EXPECT_EQ((Box{1, 1, 2, 2}).Transform(Translate(1, 2)), (Box{2, 3, 2, 2}));
}

TEST(Saturating, Conversions) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // NaN and −inf go to lo, +inf and huge values go to hi, and finite values in range round up.
  EXPECT_EQ(SaturatingCeil(nan, 1, 1000), 1);
  EXPECT_EQ(SaturatingCeil(inf, 1, 1000), 1000);
  EXPECT_EQ(SaturatingCeil(-inf, 1, 1000), 1);
  EXPECT_EQ(SaturatingCeil(2.1, 1, 1000), 3);
  EXPECT_EQ(SaturatingCeil(1e300, 1, 1000), 1000);
  EXPECT_EQ(SaturatingFloor(2.9, 0, 10), 2);
  EXPECT_EQ(SaturatingFloor(nan, -3, 10), -3);
  EXPECT_EQ(SaturatingFloor(-1e300, -3, 10), -3);
}

}  // namespace
}  // namespace velk::svg
