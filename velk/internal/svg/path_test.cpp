#include "velk/internal/svg/path.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::svg {
namespace {

std::string opsOf(const Path& p) {
  std::string s;
  for (PathOp op : p.Ops) s += "MLCZ"[static_cast<int>(op)];
  return s;
}

void expectNear(Point got, Point want, double tol = 1e-9) {
  EXPECT_NEAR(got.X, want.X, tol);
  EXPECT_NEAR(got.Y, want.Y, tol);
}

TEST(ParsePath, Commands) {
  struct row {
    const char* d;
    const char* ops;
    std::vector<Point> pts;  // empty: not checked
  };
  const row rows[] = {
      {"L 10 10", "", {}},
      {"", "", {}},
      {"M 10 10 20 20 30 30", "MLL", {{10, 10}, {20, 20}, {30, 30}}},
      {"m 10 10 20 20", "ML", {{10, 10}, {30, 30}}},
      {"M 10 10 L 20 20 Z L 30 30", "MLZML", {{10, 10}, {20, 20}, {10, 10}, {30, 30}}},
      {"M 0 0 L 10 10 L", "ML", {{0, 0}, {10, 10}}},
      {"M 0 0 L 10", "M", {{0, 0}}},
      {"M 0 0 Z 5 5", "MZ", {{0, 0}}},
      {"M0 0 z m 5 5", "MZM", {{0, 0}, {5, 5}}},
      {"M10-5", "M", {{10, -5}}},
      {"M.5.5", "M", {{0.5, 0.5}}},
      {"M 1,2,3,4", "ML", {{1, 2}, {3, 4}}},
      {"M 1 2 H 5 V 7 h 1 v 1", "MLLLL", {{1, 2}, {5, 2}, {5, 7}, {6, 7}, {6, 8}}},
      {"M 1 2 # 3", "M", {{1, 2}}},
      {"M 0 0 A 10 10 0 1 0 0 0", "M", {{0, 0}}},
      {"M 0 0 A 0 5 0 0 1 10 0", "ML", {{0, 0}, {10, 0}}},
      {"M 0 0 A 5 5 0 2 1 10 0", "M", {{0, 0}}},
      {"M 0 0 L 10 0 S 20 10 30 0", "MLC", {{0, 0}, {10, 0}, {10, 0}, {20, 10}, {30, 0}}},
      {"M 0 0 C 0 10 10 10 10 0 S 20 -10 20 0", "MCC",
       {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {10, -10}, {20, -10}, {20, 0}}},
      {"M 0 0 C 0 10 10 10 10 0 s 10 -10 10 0", "MCC",
       {{0, 0}, {0, 10}, {10, 10}, {10, 0}, {10, -10}, {20, -10}, {20, 0}}},
      {"M 0 0 Q 3 3 6 0", "MC", {{0, 0}, {2, 2}, {4, 2}, {6, 0}}},
      {"M 0 0 Q 3 3 6 0 T 12 0", "MCC", {{0, 0}, {2, 2}, {4, 2}, {6, 0}, {8, -2}, {10, -2}, {12, 0}}},
      {"M 0 0 L 6 0 T 12 0", "MLC", {{0, 0}, {6, 0}, {6, 0}, {8, 0}, {12, 0}}},
      {"M 0 0 C 1 1 2 2", "M", {{0, 0}}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.d);
    Path p = ParsePath(r.d);
    EXPECT_EQ(opsOf(p), r.ops);
    if (!r.pts.empty()) {
      ASSERT_EQ(p.Pts.size(), r.pts.size());
      for (size_t i = 0; i < r.pts.size(); ++i) expectNear(p.Pts[i], r.pts[i]);
    }
  }
}

TEST(ParsePath, Arcs) {
  // A half circle of radius 5 is two quarter-turn cubics.
  Path half = ParsePath("M 0 0 a 5 5 0 0 1 10 0");
  EXPECT_EQ(opsOf(half), "MCC");
  expectNear(half.Pts[3], {5, -5});  // sweep 1 runs through negative y here
  EXPECT_EQ(half.Pts.back(), (Point{10, 0}));
  // Radii too small to reach the end point are enlarged to the same arc.
  Path small = ParsePath("M 0 0 A 1 1 0 0 1 10 0");
  ASSERT_EQ(small.Pts.size(), half.Pts.size());
  for (size_t i = 0; i < half.Pts.size(); ++i) expectNear(small.Pts[i], half.Pts[i]);
  // Flags without separators: large 1, sweep 1, end (10, 10) relative.
  Path flags = ParsePath("M 5 5 a10 10 0 1110 10");
  ASSERT_FALSE(flags.Pts.empty());
  EXPECT_EQ(flags.Pts.back(), (Point{15, 15}));
  EXPECT_EQ(opsOf(flags), "MCCC");  // the large arc is three quarters of a turn
  // An exact half turn gains no segment through rounding.
  EXPECT_EQ(opsOf(ParsePath("M 0 0 A 5 5 0 1 0 10 0")), "MCC");
  // Rotated radii.
  Path rot = ParsePath("M 0 0 A 10 5 90 0 1 0 20");
  EXPECT_EQ(opsOf(rot), "MCC");
  EXPECT_EQ(rot.Pts.back(), (Point{0, 20}));
}

TEST(ParsePath, NonFiniteCoordinates) {
  // Relative coordinates overflow to infinity; arcs through them produce NaN
  // angles. The segment count saturates instead of converting NaN to int.
  Path p = ParsePath("m1e308 0 1e308 0 a 1e308 1e308 0 1 1 1e308 1e308 A 1 1 0 0 1 5 5 a 1e308 1 0 0 0 -1e308 -1e308");
  EXPECT_LE(p.Ops.size(), 16u);
  EXPECT_TRUE(std::isinf(p.Pts[1].X));
}

TEST(Path, Builders) {
  Path p;
  p.LineTo({1, 1});  // opens a subpath at the origin first
  EXPECT_EQ(opsOf(p), "ML");
  EXPECT_EQ(p.Pts[0], (Point{0, 0}));
  p.Close();
  p.Close();  // nothing open: nothing added
  EXPECT_EQ(opsOf(p), "MLZ");
  EXPECT_EQ(p.Cur, (Point{0, 0}));
  EXPECT_FALSE(p.Open);

  Path sq;
  sq.Rect(0, 0, 10, 20, 5, 0);
  EXPECT_EQ(opsOf(sq), "MLLLZ");
  Path rr;
  rr.Rect(0, 0, 10, 20, 5, 10);
  EXPECT_EQ(opsOf(rr), "MLCLCLCLCZ");
  EXPECT_EQ(rr.Pts[0], (Point{5, 0}));
  EXPECT_EQ(rr.Pts[1], (Point{5, 0}));  // a zero-length side is still added

  Path e;
  e.Ellipse(10, 20, 4, 2);
  EXPECT_EQ(opsOf(e), "MCCCCZ");
  EXPECT_EQ(e.Pts[0], (Point{14, 20}));
  EXPECT_EQ(e.Pts[3], (Point{10, 22}));  // towards +y first
  EXPECT_EQ(e.Pts[12], (Point{14, 20}));
}

}  // namespace
}  // namespace velk::svg
