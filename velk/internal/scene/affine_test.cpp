/*
 * Checks the transform arithmetic against hand-worked points. It covers composition order and
 * cancellation to the unset value, the collapsed result, divisor clamping, vectors, inverses,
 * bounds, pixel rescaling and rotations. Table tests run each row under SCOPED_TRACE so a failure
 * names its row. Approximate points are compared through expectNear, and exact coefficients
 * through EXPECT_EQ on the defaulted operator==.
 */
#include "velk/internal/scene/affine.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velk::scene {
namespace {

// The default value, which every operation treats as the identity.
constexpr Affine kUnset{};

// Built directly rather than through settle, so scale(1, 1) would be a set identity.
Affine scale(float sx, float sy) { return {sx, 0, 0, sy, 0, 0, 0, 0, true}; }
// Identity linear part plus the two projective terms, so w = g·x + h·y + 1.
Affine perspective(float g, float h) { return {1, 0, 0, 1, 0, 0, g, h, true}; }

// The default tolerance of 1e-4 absorbs float rounding in mapped points.
void expectNear(Vec got, Vec want, float tol = 1e-4f) {
  EXPECT_NEAR(got.X, want.X, tol);
  EXPECT_NEAR(got.Y, want.Y, tol);
}

TEST(AffineTest, MulOrderAndCancelling) {
  struct Row {
    std::string name;
    Affine a, b;
    Vec at, want;
  };
  // In the first row, the move takes (0, 0) to (10, 0) and the quarter turn sends that to (0, 10).
  // In the projective rows at x = 10, w = 0.01·10 + 1 = 1.1, hence 10 / 1.1.
  const std::vector<Row> rows = {
      {"rotation after translation", Rotation(90), Affine::Translate(10, 0), {0, 0}, {0, 10}},
      {"translation after rotation", Affine::Translate(10, 0), Rotation(90), {0, 0}, {10, 0}},
      {"unset left", kUnset, scale(2, 3), {1, 1}, {2, 3}},
      {"unset right", scale(2, 3), kUnset, {1, 1}, {2, 3}},
      {"scale after translation", scale(2, 2), Affine::Translate(1, 1), {0, 0}, {2, 2}},
      {"projective after translation", perspective(0.01f, 0), Affine::Translate(10, 0), {0, 0},
       {10 / 1.1f, 0}},
      {"translation after projective", Affine::Translate(10, 0), perspective(0.01f, 0), {10, 0},
       {10 / 1.1f + 10, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Affine m = r.a.Mul(r.b);
    expectNear(m.Point(r.at.X, r.at.Y), r.want);
    // Each product is also checked against applying b first and then a.
    const Vec inner = r.b.Point(r.at.X, r.at.Y);
    expectNear(m.Point(r.at.X, r.at.Y), r.a.Point(inner.X, inner.Y));
  }

  // These products are exactly the identity: two moves through Translate, two scales through
  // settle, and two quarter turns whose entries are exact.
  EXPECT_FALSE(Affine::Translate(3, 4).Mul(Affine::Translate(-3, -4)).Set);
  EXPECT_FALSE(scale(2, 4).Mul(scale(0.5f, 0.25f)).Set);
  EXPECT_FALSE(Rotation(90).Mul(Rotation(-90)).Set) << "a product that is exactly the identity is unset";
  EXPECT_EQ(Affine::Translate(0, 0), kUnset);
}

TEST(AffineTest, CollapsedWhenNormalisingFails) {
  // The product's last entry G·X + H·Y + 1 is 0: nothing can be drawn.
  const Affine c = perspective(1, 0).Mul(Affine::Translate(-1, 0));
  EXPECT_EQ(c, (Affine{0, 0, 0, 0, 0, 0, 0, 0, true}));
  // Every coefficient is 0 and G = H = 0, so Point takes the undivided path and returns the
  // origin.
  expectNear(c.Point(5, 7), {0, 0});
  // A coefficient beyond the float range fails the same way.
  const Affine huge = Affine{3e38f, 0, 0, 1, 0, 0, 0, 1, true}.Mul(Affine{3e38f, 0, 0, 1, 0, 0, 0, 0, true});
  EXPECT_EQ(huge, (Affine{0, 0, 0, 0, 0, 0, 0, 0, true}));
}

TEST(AffineTest, PointDivisorClamp) {
  const Affine t = perspective(-1, 0);
  EXPECT_FLOAT_EQ(t.W(2, 0), -1);
  // At x = 2 the divisor is −1: the point is mapped as if just in front of the eye.
  const Vec p = t.Point(2, 0);
  EXPECT_FLOAT_EQ(p.X, 2 / 1e-6f);
  EXPECT_FLOAT_EQ(kUnset.W(5, 5), 1);
  expectNear(kUnset.Point(3, 4), {3, 4});
}

TEST(AffineTest, VectorAt) {
  expectNear(kUnset.VectorAt(1, 1, 2, 3), {2, 3});
  // Rotation is affine, so the mapped vector does not depend on where it sits.
  expectNear(Rotation(90).VectorAt(100, 100, 1, 0), {0, 1});
  const Affine p = perspective(0.1f, 0);
  const Vec a = p.Point(1, 0), b = p.Point(3, 1);
  // With perspective the expected value is the difference of the mapped endpoints (1, 0) and (1 +
  // 2, 0 + 1).
  expectNear(p.VectorAt(1, 0, 2, 1), {b.X - a.X, b.Y - a.Y});
}

TEST(AffineTest, Inverse) {
  struct Row {
    std::string name;
    Affine t;
    bool ok;
  };
  const float nan = std::numeric_limits<float>::quiet_NaN();
  // Why the failing rows fail: a zero scale has determinant 0, and NaN makes the determinant not
  // finite. A scale of 1e-39 has a finite determinant but an inverse of 1e39, beyond float. The
  // singular projective matrix (1, 2, 0), (2, 4, 0), (0.5, 1, 1) has determinant 1·4 − 2·2 = 0.
  const std::vector<Row> rows = {
      {"unset", kUnset, true},
      {"translation", Affine::Translate(3, -4), true},
      {"rotation and scale", Rotation(30).Mul(scale(2, 3)).Mul(Affine::Translate(5, 6)), true},
      {"projective", Affine{1.2f, 0.1f, -0.2f, 0.9f, 4, 5, 0.001f, 0.002f, true}, true},
      {"singular scale", scale(0, 2), false},
      {"not a number", Affine{nan, 0, 0, 1, 0, 0, 0, 0, true}, false},
      {"inverse beyond floats", scale(1e-39f, 1e-39f), false},
      {"singular projective", Affine{1, 2, 2, 4, 0, 0, 0.5f, 1, true}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto inv = r.t.Inverse();
    ASSERT_EQ(inv.has_value(), r.ok);
    if (!r.ok) continue;
    // Round trip through t and then its inverse, with a looser 1e-3 tolerance than the default.
    for (const Vec p : {Vec{0, 0}, Vec{10, -7}, Vec{3.5f, 12}}) {
      const Vec q = r.t.Point(p.X, p.Y);
      expectNear(inv->Point(q.X, q.Y), p, 1e-3f);
    }
  }
  // The inverse move (−3, −4) composed with (3, 4) cancels to unset.
  EXPECT_FALSE(Affine::Translate(3, 4).Inverse()->Mul(Affine::Translate(3, 4)).Set);
  EXPECT_EQ(*kUnset.Inverse(), kUnset);
}

TEST(AffineTest, Bounds) {
  const Rect r{10, 20, 30, 40};
  EXPECT_EQ(kUnset.Bounds(r), r);
  // Scale and translation, mirrored: the corners are ordered.
  EXPECT_EQ((Affine{-2, 0, 0, 1, 100, 0, 0, 0, true}).Bounds(r), (Rect{20, 20, 60, 40}));
  // A quarter turn maps (x, y) to (−y, x). So y 20..60 becomes x −60..−20, and x 10..40 becomes y
  // 10..40.
  const Rect rot = Rotation(90).Bounds(r);
  EXPECT_NEAR(rot.X, -60, 1e-4);
  EXPECT_NEAR(rot.Y, 10, 1e-4);
  EXPECT_NEAR(rot.W, 40, 1e-4);
  EXPECT_NEAR(rot.H, 30, 1e-4);
  // A corner at or behind the eye plane: the whole plane.
  EXPECT_EQ(perspective(-0.025f, 0).Bounds(r), kWholePlane);
  // The right corners have w = 2, so (100, 0) and (100, 100) map to (50, 0) and (50, 50). The left
  // edge stays put, giving bounds 50 by 100.
  const Rect p = perspective(0.01f, 0).Bounds({0, 0, 100, 100});
  EXPECT_NEAR(p.W, 50, 1e-3);
  EXPECT_NEAR(p.H, 100, 1e-3);
}

TEST(AffineTest, PixelsAndTranslation) {
  EXPECT_FALSE(kUnset.Pixels(2).Set);
  // At two pixels per point the moves double and the projective terms halve; the linear block
  // stays.
  EXPECT_EQ((Affine{1, 0, 0, 1, 3, 4, 0.5f, 1, true}).Pixels(2), (Affine{1, 0, 0, 1, 6, 8, 0.25f, 0.5f, true}));
  EXPECT_FALSE(kUnset.Translation().has_value());
  EXPECT_EQ(Affine::Translate(3, 4).Translation(), (Vec{3, 4}));
  EXPECT_FALSE(Rotation(90).Translation().has_value());
  EXPECT_FALSE(perspective(0.1f, 0).Translation().has_value());
}

TEST(AffineTest, Rotation) {
  // Both angles reduce to 90 before reaching the exact quarter-turn cases.
  EXPECT_EQ(Rotation(450), Rotation(90));
  EXPECT_EQ(Rotation(-270), Rotation(90));
  EXPECT_EQ(Rotation(90), (Affine{0, 1, -1, 0, 0, 0, 0, 0, true}));
  EXPECT_EQ(Rotation(-90), (Affine{0, -1, 1, 0, 0, 0, 0, 0, true}));
  EXPECT_EQ(Rotation(180), (Affine{-1, 0, 0, -1, 0, 0, 0, 0, true}));
  // 540 reduces to −180, which shares the 180 case.
  EXPECT_EQ(Rotation(540), Rotation(180));
  EXPECT_FALSE(Rotation(360).Set);
  EXPECT_FALSE(Rotation(0).Set);
  // Clockwise on screen: the x axis turns towards +y.
  const Affine r = Rotation(30);
  // sin 30° = 0.5 lands in B, so (1, 0) maps to a point with positive y.
  EXPECT_FLOAT_EQ(r.B, 0.5f);
  EXPECT_FLOAT_EQ(r.C, -0.5f);
  EXPECT_FLOAT_EQ(r.A, static_cast<float>(std::cos(3.141592653589793 / 6)));
}

}  // namespace
}  // namespace velk::scene
