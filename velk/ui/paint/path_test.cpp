/*
 * Tests how Path builds, flattens and trims, against flatPath's layout. A table of cases checks,
 * for each case, the number of subpaths, the points in each subpath, the closed flags, that every
 * point is finite, the trimmed flag and the kept length. Further tests check exact trimmed
 * coordinates, clamping and bounds, the commands of a circle, the process stopping on non-finite
 * trims, curveSteps and the reuse of flatPath storage across calls.
 */
#include "velk/ui/paint/path.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

namespace velk::ui {
namespace {

using detail::flatPath;

// One subpath copied out of a flatPath, so whole shapes can be compared.
struct Sub {
  std::vector<Point> pts;
  bool closed = false;
};

std::vector<Sub> subsOf(const flatPath& f) {
  std::vector<Sub> out;
  for (std::size_t i = 0; i < f.subpaths(); ++i) {
    Sub s;
    for (std::size_t j = static_cast<std::size_t>(f.starts[i]); j < f.end(i); ++j) s.pts.push_back(f.pts[j]);
    s.closed = f.closed[i] != 0;
    out.push_back(s);
  }
  return out;
}

void expectNear(Point a, Point b) {
  EXPECT_NEAR(a.X, b.X, 1e-4f);
  EXPECT_NEAR(a.Y, b.Y, 1e-4f);
}

constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

TEST(Path, FlattenAndTrim) {
  struct Case {
    std::string name;
    Path path;
    float scale = 1;
    std::vector<std::size_t> sizes;  // points per subpath
    std::vector<bool> closed;
    float kept = -1;  // checked when trimmed
  };
  std::vector<Case> cases;
  // A single point never makes a subpath, whether the path ends there or a Close follows.
  cases.push_back({"lone move", Path().MoveTo(1, 1), 1, {}, {}});
  cases.push_back({"move then close", Path().MoveTo(1, 1).Close(), 1, {}, {}});
  // The first move's lone point is dropped when the second move finishes it.
  cases.push_back({"two moves keep the second", Path().MoveTo(1, 1).MoveTo(2, 2).LineTo(3, 3), 1, {2}, {false}});
  // The closing leg is a flag, not a repeated point, so the triangle has three points.
  cases.push_back({"triangle", Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).Close(), 1, {3}, {true}});
  // The control polygon is 50 + 50 + 0 = 100, which gives 2·√100 = 20 segments. Scale 2 doubles
  // the length to 200, which gives 28.
  cases.push_back({"quad at scale 1: 20 steps", Path().MoveTo(0, 0).QuadTo(50, 0, 100, 0), 1, {21}, {false}});
  cases.push_back({"quad at scale 2: 28 steps", Path().MoveTo(0, 0).QuadTo(50, 0, 100, 0), 2, {29}, {false}});
  cases.push_back({"tiny cubic: 2 steps", Path().MoveTo(0, 0).CubeTo(0.1f, 0, 0.2f, 0, 0.3f, 0), 1, {3}, {false}});
  cases.push_back({"huge cubic: 64 steps", Path().MoveTo(0, 0).CubeTo(1e4f, 0, 2e4f, 0, 3e4f, 0), 1, {65}, {false}});
  cases.push_back({"line trimmed to the middle", Path().MoveTo(0, 0).LineTo(100, 0).Trim(0.25f, 0.75f), 1, {2}, {false}, 50});
  cases.push_back({"reversed range keeps nothing", Path().MoveTo(0, 0).LineTo(100, 0).Trim(0.8f, 0.2f), 1, {}, {}, 0});
  cases.push_back({"square trimmed 0..1 opens", Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).LineTo(0, 10).Close().Trim(0, 1), 1, {5}, {false}, 40});
  cases.push_back({"range across two subpaths", Path().MoveTo(0, 0).LineTo(10, 0).MoveTo(0, 5).LineTo(10, 5).Trim(0.25f, 0.75f), 1, {2, 2}, {false, false}, 10});
  // (0,0) and (5,0) end at the NaN point, and (6,6) and (7,7) start a new subpath.
  cases.push_back({"NaN point ends the subpath", Path().MoveTo(0, 0).LineTo(5, 0).LineTo(kNaN, 1).LineTo(6, 6).LineTo(7, 7), 1, {2, 2}, {false, false}});
  cases.push_back({"infinite points drop", Path().MoveTo(kInf, 0).LineTo(1, 1).LineTo(-kInf, 2), 1, {}, {}});
  // curveSteps falls back to 2 segments. The midpoint is infinite and the end point holds 0·∞,
  // which is NaN, so (0,0) is left alone and dropped.
  cases.push_back({"infinite control leaves no finite point", Path().MoveTo(0, 0).QuadTo(kInf, 0, 10, 0), 1, {}, {}});
  // Reused across cases, since flatten clears it each time.
  flatPath f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.path.flatten(f, c.scale);
    const auto subs = subsOf(f);
    ASSERT_EQ(subs.size(), c.sizes.size());
    for (std::size_t i = 0; i < subs.size(); ++i) {
      EXPECT_EQ(subs[i].pts.size(), c.sizes[i]);
      EXPECT_EQ(subs[i].closed, c.closed[i]);
      for (const Point& p : subs[i].pts) EXPECT_TRUE(std::isfinite(p.X) && std::isfinite(p.Y));
    }
    EXPECT_EQ(f.trimmed, c.path.Trimmed());
    if (c.kept >= 0) {
      EXPECT_NEAR(f.kept, c.kept, 1e-3f);
    }
  }
}

TEST(Path, TrimmedPoints) {
  flatPath f;
  Path().MoveTo(0, 0).LineTo(100, 0).Trim(0.25f, 0.75f).flatten(f, 1);
  expectNear(f.pts[0], {25, 0});
  expectNear(f.pts[1], {75, 0});

  Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).Close().Trim(0, 1).flatten(f, 1);
  // Trimming 0..1 keeps the whole perimeter, closing leg included: 10 + 10 + √200.
  EXPECT_NEAR(f.kept, 10 + 10 + 14.142136f, 1e-4f);

  Path().MoveTo(0, 0).LineTo(10, 0).LineTo(10, 10).LineTo(0, 10).Close().Trim(0, 1).flatten(f, 1);
  expectNear(f.pts.front(), {0, 0});
  expectNear(f.pts.back(), {0, 0});

  // Each line is 10 long, so the range 0.25..0.75 of 20 is 5..15: the second half of the first
  // line and the first half of the second.
  Path().MoveTo(0, 0).LineTo(10, 0).MoveTo(0, 5).LineTo(10, 5).Trim(0.25f, 0.75f).flatten(f, 1);
  expectNear(f.pts[0], {5, 0});
  expectNear(f.pts[1], {10, 0});
  expectNear(f.pts[2], {0, 5});
  expectNear(f.pts[3], {5, 5});

  // A trimmed arc stays one run: segment ends whose parameter rounds just
  // below 1 must not break it into pieces.
  for (int i = 0; i < 50; ++i) {
    SCOPED_TRACE(i);
    for (float scale : {1.0f, 2.0f}) {
      Path().Circle(20, 20, 2 + static_cast<float>(i) / 4).Trim(0, 0.9f).flatten(f, scale);
      EXPECT_EQ(f.subpaths(), 1u);
    }
  }
}

TEST(Path, BuildersAndBounds) {
  Path p;
  // Each end is clamped on its own to 0..1.
  p.Trim(-1, 2);
  EXPECT_EQ(p.TrimRange()[0], 0);
  EXPECT_EQ(p.TrimRange()[1], 1);
  p.Reset();
  EXPECT_FALSE(p.Trimmed());
  EXPECT_EQ(p.Bounds(), (Rect{}));
  p.MoveTo(0, 0).CubeTo(0, -50, 100, -50, 100, 0);
  // The curve itself only reaches y = -37.5, at t = 0.5; the bound follows the control points at
  // -50.
  EXPECT_EQ(p.Bounds(), (Rect{0, -50, 100, 50})) << "control points count";

  Path c;
  c.Circle(10, 20, 5);
  // A move, four cubics and a Close.
  ASSERT_EQ(c.Cmds().size(), 6u);
  const float k = 0.5522847498f * 5;
  // Compared exactly, because k comes from the same float operations as in Circle.
  EXPECT_EQ(c.Cmds()[1].pts[0].Y, 20 + k);
  EXPECT_EQ(c.Cmds()[1].pts[2].Y, 25) << "clockwise on the screen: down first";
  EXPECT_EQ(c.Cmds()[5].op, 4);
}

TEST(PathDeathTest, TrimMustBeFinite) {
  EXPECT_DEATH(Path().Trim(kNaN, 1), "ui: trim values must be finite");
  EXPECT_DEATH(Path().Trim(0, kInf), "ui: trim values must be finite");
}

TEST(Path, CurveSteps) {
  // A quadratic polygon with its end repeated: 50 + 50 + 0 = 100, so 20 steps.
  EXPECT_EQ(detail::curveSteps({0, 0}, {50, 0}, {100, 0}, {100, 0}), 20);
  EXPECT_EQ(detail::curveSteps({0, 0}, {kNaN, 0}, {100, 0}, {100, 0}), 2);
}

TEST(Path, ReflattenAllocatesNothing) {
  Path p;
  p.MoveTo(0, 0).LineTo(100, 0).LineTo(100, 100).Close().Trim(0.1f, 0.9f);
  flatPath f;
  // Two calls come first because each flatten swaps pts with keptPts. After two calls both buffers
  // have held the untrimmed and the trimmed points, and after two more each one is back in the
  // same role.
  p.flatten(f, 1);
  p.flatten(f, 1);
  const Point* a = f.pts.data();
  const Point* b = f.keptPts.data();
  p.flatten(f, 1);
  p.flatten(f, 1);
  EXPECT_EQ(f.pts.data(), a);
  EXPECT_EQ(f.keptPts.data(), b) << "trimming swaps with the spare arrays";
}

}  // namespace
}  // namespace velk::ui
