/*
 * Tests flattening and bounds: circle segment counts at growing radii, how Steps scales and
 * saturates, and how moves and closes form polygons. It checks that device-space output equals
 * user-space output after Transform. It also covers the collapse past the point limit and the
 * results of Bounds and Extrema.
 */
#include "velk/internal/svg/flatten.h"

#include <cmath>
#include <limits>

#include <gtest/gtest.h>

namespace velk::svg {
namespace {

TEST(Flatten, CircleSegments) {
  struct row {
    double r;
    size_t per_quarter;
  };
  // Each cubic adds its Steps count n of points: n − 1 samples and its end. The expected size is
  // therefore the move's point plus per_quarter for each of four quarters.
  for (row r : {row{1, 3}, row{10, 7}, row{100, 22}, row{1000, 69}}) {
    SCOPED_TRACE(r.r);
    Path c;
    c.Ellipse(0, 0, r.r, r.r);
    Polys out;
    // The default matrix is the identity, so counts depend only on the radius.
    Flatten(c, true, {}, out);
    ASSERT_EQ(out.Len(), 1u);
    EXPECT_TRUE(out.Closed[0]);
    EXPECT_EQ(out.Poly(0).size(), 1 + 4 * r.per_quarter);
  }
}

TEST(Flatten, SegmentCounts) {
  // Control points evenly spaced on a line: one segment.
  EXPECT_EQ(Steps({0, 0}, {1, 1}, {2, 2}, {3, 3}), 1);
  // Scaling by 100 multiplies the count by about 10, up to 1000.
  Point a{0, 0}, b{0, 10}, c{10, 10}, d{10, 0};
  int n = Steps(a, b, c, d);
  Matrix m = Scale(100, 100);
  int n100 = Steps(m.Apply(a), m.Apply(b), m.Apply(c), m.Apply(d));
  // The unscaled curve gets 11 segments and the ×100 curve gets ceil(sqrt(7.5·1414.2)) = 103, a
  // ratio of about 9.4.
  EXPECT_NEAR(static_cast<double>(n100) / n, 10, 1);
  // d is about 1.4e9, so sqrt(7.5·d) is far above 1000 and saturates.
  EXPECT_EQ(Steps({0, 0}, {0, 1e9}, {1e9, 1e9}, {1e9, 0}), 1000);
  // Non-finite control points saturate rather than convert NaN or infinity.
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // The x second difference inf − 0 is infinite, so d and its square root are infinite, giving the
  // upper bound 1000.
  EXPECT_EQ(Steps({0, 0}, {inf, 0}, {0, 0}, {0, 0}), 1000);
  // std::max keeps its first argument when it is NaN, so d is NaN and the count falls to the lower
  // bound 1.
  EXPECT_EQ(Steps({0, 0}, {inf, 0}, {inf, 0}, {0, 0}), 1);  // inf - inf is NaN
  EXPECT_EQ(Steps({nan, 0}, {0, 0}, {0, 0}, {0, 0}), 1);
}

TEST(Flatten, Polygons) {
  struct row {
    const char* d;
    size_t polys;
    size_t points;
  };
  // A move that no line follows is dropped, both at the end ("M 20 0") and before another move ("M
  // 0 0 M 1 1").
  const row rows[] = {
      {"M 10 10 Z", 1, 2},
      {"M 10 10", 0, 0},
      {"M 0 0 L 10 0 M 20 0", 1, 2},
      {"M 0 0 L 10 0 Z M 5 5 L 6 6", 2, 4},
      {"M 0 0 M 1 1 L 2 2", 1, 2},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.d);
    Polys out;
    Flatten(ParsePath(r.d), false, {}, out);
    EXPECT_EQ(out.Len(), r.polys);
    EXPECT_EQ(out.Pts.size(), r.points);
    EXPECT_FALSE(out.Building);
  }
  Polys out;
  Flatten(ParsePath("M 10 10 Z"), false, {}, out);
  // Close duplicates the lone move point, so both points of the polygon are equal.
  EXPECT_EQ(out.Poly(0)[0], out.Poly(0)[1]);
  EXPECT_TRUE(out.Closed[0]);
}

TEST(Flatten, DeviceAndUserSpaceAgree) {
  Path p = ParsePath("M 0 0 C 0 10 10 10 10 0 L 20 5 Q 30 30 40 0 Z");
  Matrix m = ParseTransform("translate(5 5) rotate(30) scale(7)");
  Polys dev, user;
  Flatten(p, true, m, dev);
  // Without xf the points stay in user space, but segment counts are still measured under m.
  Flatten(p, false, m, user);
  ASSERT_EQ(dev.Len(), user.Len());
  ASSERT_EQ(dev.Pts.size(), user.Pts.size());
  user.Transform(m);
  for (size_t i = 0; i < dev.Pts.size(); ++i) {
    EXPECT_NEAR(dev.Pts[i].X, user.Pts[i].X, 1e-9);
    EXPECT_NEAR(dev.Pts[i].Y, user.Pts[i].Y, 1e-9);
  }
  // Reset keeps the storage.
  size_t cap = dev.Pts.capacity();
  dev.Reset();
  EXPECT_EQ(dev.Len(), 0u);
  // clear on a vector keeps its capacity, so reusing Polys avoids reallocating.
  EXPECT_EQ(dev.Pts.capacity(), cap);
}

TEST(Flatten, NonFiniteTransform) {
  // scale(1e200) twice overflows to infinity: the segment counts measured
  // under it saturate instead of converting infinity or NaN to int.
  Path c;
  c.Ellipse(0, 0, 10, 10);
  Polys out;
  Flatten(c, true, ParseTransform("scale(1e200) scale(1e200)"), out);
  ASSERT_EQ(out.Len(), 1u);
  EXPECT_LE(out.Pts.size(), 1u + 4 * 1000);
  out.Reset();
  // scale(0) times an infinite scale gives NaN entries, so every Steps call returns 1. The points,
  // left in user space, are the move plus four cubic ends.
  Flatten(c, false, ParseTransform("scale(1e200) scale(1e200) scale(0)"), out);  // inf·0 is NaN
  EXPECT_EQ(out.Pts.size(), 5u);
}

TEST(Flatten, CollapsesPastThePointLimit) {
  Polys out;
  out.Start({0, 0});
  // Exactly kMaxFlatPoints points are added, so the limit test in Flatten is met for every cubic
  // of the circle.
  for (size_t i = 1; i < kMaxFlatPoints; ++i) out.Add({0, 0});
  out.End(false);
  Path c;
  c.Ellipse(0, 0, 1000, 1000);
  Flatten(c, true, {}, out);
  ASSERT_EQ(out.Len(), 2u);
  EXPECT_EQ(out.Poly(1).size(), 5u);  // the move and each cubic's end point
}

TEST(Bounds, Curves) {
  std::optional<Box> b = Bounds(ParsePath("M 0 0 C 0 100 100 100 100 0"));
  ASSERT_TRUE(b.has_value());
  EXPECT_NEAR(b->X, 0, 1e-12);
  EXPECT_NEAR(b->Y, 0, 1e-12);
  EXPECT_NEAR(b->W, 100, 1e-12);
  EXPECT_NEAR(b->H, 75, 1e-12);
  EXPECT_EQ(Bounds(ParsePath("M 0 0 M 5 5")), std::nullopt);
  // A zero-length line still yields a zero-size box, because Line adds both cur and its end.
  EXPECT_EQ(Bounds(ParsePath("M 5 5 L 5 5")), (Box{5, 5, 0, 0}));
  // Z adds nothing; the box spans (-1, 2) and (3, -4).
  EXPECT_EQ(Bounds(ParsePath("M -1 2 L 3 -4 Z")), (Box{-1, -4, 4, 6}));

  Extremes none = Extrema(0, 1, 2, 3);
  EXPECT_EQ(none.N, 0);
  Extremes one = Extrema(0, 100, 100, 0);
  ASSERT_EQ(one.N, 1);
  EXPECT_NEAR(one.T[0], 0.5, 1e-12);
  // Here qa = 6, qb = −6 and qc = 1, so the roots are about 0.211 and 0.789, both inside (0, 1).
  Extremes two = Extrema(0, 1, -1, 0);
  EXPECT_EQ(two.N, 2);
}

}  // namespace
}  // namespace velk::svg
