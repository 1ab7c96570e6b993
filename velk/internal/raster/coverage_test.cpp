/*
 * Tests the rounded-rectangle coverage functions and the clip code built on them, mostly through
 * tables of cases with hand-worked expected values. Point coverage, the continuous corner's fitted
 * parameters and its inset are checked first. Continuous coverage is then compared bit for bit
 * against a one-distance-at-a-time reference over random shapes. Solid spans are checked against
 * exact rows and against coverage, and the windowed span against the whole-row span. Further cases
 * cover Contains, the renderer's clip stack and its row cache, ClipMask's reuse of an image, and
 * coverage under a rotation.
 */
#include "velk/internal/raster/coverage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>

#include "velk/internal/raster/draw.h"
#include "velk/internal/raster/raster.h"

namespace velk::raster {
namespace {

using scene::Float4;
using scene::Rect;

// The cases built with all-zero radii expect pixel-area results, such as 0.3 for a 0.3 px wide
// strip.
shape square(Rect r) { return newShape(r, {0, 0, 0, 0}); }

TEST(Coverage, Points) {
  struct Case {
    const char* name;
    shape s;
    float x, y;
    float want;
  };
  const shape rounded = newShape({0, 0, 40, 40}, {10, 10, 10, 10});
  const shape cont = newShape({0, 0, 100, 100}, {-10, -10, -10, -10});
  // Worked values: the pixel at (10, 5) spans x 9.5..10.5, so half of it lies in the 10 px square,
  // giving 0.5. The strip 4.35..4.65 lies wholly inside pixel 4..5, giving area 0.3 × 1. On a
  // rounded edge the one-pixel ramp gives 0 and 1 half a pixel out and in.
  const Case cases[] = {
      {"centre on a straight edge", square({0, 0, 10, 10}), 10, 5, 0.5f},
      {"centre on a rounded rectangle's edge", rounded, 20, 40, 0.5f},
      {"inside", square({0, 0, 10, 10}), 5.5f, 5.5f, 1},
      {"0.3 px wide square fill: pixel area", square({4.35f, 0, 0.3f, 10}), 4.5f, 5.5f, 0.3f},
      {"half a pixel outside a rounded edge", rounded, 20, 40.5f, 0},
      {"half a pixel inside a rounded edge", rounded, 20, 39.5f, 1},
      {"rounded corner's cut-off", rounded, 0.5f, 0.5f, 0},
      {"continuous corner's cut-off", cont, 0.5f, 0.5f, 0},
      {"continuous inside", cont, 50, 50, 1},
      {"continuous on a straight edge", cont, 50, 100, 0.5f},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(coverage(c.s, c.x, c.y), c.want, 1e-5f);
  }
}

TEST(Coverage, ContinuousCorners) {
  const shape s = newShape({0, 0, 100, 100}, {-10, -10, -10, -10});
  ASSERT_TRUE(s.continuous);
  for (const contCorner& c : s.corners) {
    // With radius 10, e = K·10 = 15.28665; the 100 px box leaves room for the full curve, so
    // nothing blends and eff equals e.
    EXPECT_NEAR(c.e, 15.28665f, 1e-4f);
    EXPECT_EQ(c.cx, 0);
    EXPECT_EQ(c.cy, 0);
    EXPECT_NEAR(c.eff, 15.28665f, 1e-4f);
  }
  // The limits of the blend toward a circle.
  struct Case {
    const char* name;
    float w, h;
    float cx, cy, eff;
  };
  // 30.5733 is 2·K·10, exactly room for two full curves along a side. A side of 20 equals the two
  // radii and blends fully toward a circle, so eff falls to the radius, 10.
  const Case cases[] = {
      {"sides at K times the radii: the full curve", 30.5733f, 30.5733f, 0, 0, 15.28665f},
      {"width no longer than the radii: a circle along it", 20, 100, 1, 0, 10},
      {"height no longer than the radii", 100, 20, 0, 1, 10},
      {"both short", 15, 15, 1, 1, 10},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const contCorner k = newContCorner(10, 10, 10, c.w, c.h);
    EXPECT_NEAR(k.cx, c.cx, 1e-4f);
    EXPECT_NEAR(k.cy, c.cy, 1e-4f);
    EXPECT_NEAR(k.eff, c.eff, 1e-3f);
  }
  // The inset is on or inside the curve.
  const contCorner& k = s.corners[0];
  // Depths up to 14 stay within the extent of about 15.29, where the curve still insets.
  for (float v : {0.5f, 2.0f, 5.0f, 9.0f, 14.0f}) {
    SCOPED_TRACE(v);
    // The estimate must lie within 0.05 of the curve, and the safe value on or inside it (dist ≤
    // 0).
    const auto [estimate, safe] = k.inset(v);
    EXPECT_LE(k.dist(safe, v), 0);
    EXPECT_NEAR(k.dist(estimate, v), 0, 0.05f);
  }
  // At depth 20, past the extent, there is nothing to inset.
  EXPECT_EQ(k.inset(20).second, 0);
}

// Continuous coverage evaluates its three distances side by side: bit for
// bit what the distance at one point at a time gives, for curves with and
// without a blend toward a circle and points across every corner.
TEST(Coverage, ContinuousCoverageMatchesPointByPoint) {
  // The reference takes pixel area where no curve reaches and 0 outside the box. Beyond 2 px it
  // gives a hard 1 or 0. Otherwise it gives 0.5 − d / |∇d|₁, with the gradient taken from forward
  // differences of step 1/16. Example: d = 0.25 with a unit gradient along x gives differences
  // summing to 1/16, so the result is 0.5 − 0.25 = 0.25.
  auto reference = [](const shape& s, float x, float y) {
    const auto [d, curved] = s.contDist(x, y);
    if (!curved) return pixelArea(s.r, x, y);
    if (pixelArea(s.r, x, y) <= 0) return 0.0f;
    if (std::fabs(d) > 2) return d < 0 ? 1.0f : 0.0f;
    constexpr float h = 1.0f / 16;
    const float dx = s.contDist(x + h, y).first;
    const float dy = s.contDist(x, y + h).first;
    return std::clamp(0.5f - d * h / std::max(std::fabs(dx - d) + std::fabs(dy - d), 0.000001f), 0.0f, 1.0f);
  };
  // A fixed seed makes a failing shape and point reproducible from the printed indices.
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> pos(-3, 3), size(4, 120), rad(0, 40), frac(0, 1);
  for (int n = 0; n < 300; n++) {
    const scene::Rect r{pos(rng), pos(rng), size(rng), size(rng)};
    const float k = rad(rng);
    // Uneven radii make some corners blend toward a circle.
    scene::Float4 radii = n % 3 == 0 ? scene::Float4{k, rad(rng), 0, rad(rng)} : scene::Float4{k, k, k, k};
    // Radii are fitted first and then negated, because negative radii mark continuous corners and
    // newShape expects fitted values.
    radii = scene::FitRadii(r, radii);
    for (float& v : radii) v = -v;
    const shape s = newShape(r, radii);
    for (int i = 0; i < 200; i++) {
      // Points reach 2 px beyond each side, so exterior, ramp and interior pixels are all drawn.
      const float x = r.X - 2 + (r.W + 4) * frac(rng), y = r.Y - 2 + (r.H + 4) * frac(rng);
      const float got = contCoverage(s, x, y), want = reference(s, x, y);
      // Comparing bit patterns fails on any last-bit difference that a tolerance would hide.
      ASSERT_EQ(std::bit_cast<std::uint32_t>(got), std::bit_cast<std::uint32_t>(want))
          << "shape " << n << " at " << x << ", " << y;
    }
  }
}

TEST(Coverage, SolidSpans) {
  struct Case {
    const char* name;
    shape s;
    float y0, y1;
    int64_t x0, x1;
  };
  // Plain rectangle 2.5..7.5 gives ceil 3 and floor 7, so the span is [3, 7). A row that starts
  // above the top at 0.5 is empty. On the rounded top row the curve of radius 10 insets 10 px on
  // each side, so the span is [10, 30). On the second row 10 − √19 ≈ 5.64 rounds up to 6.
  const Case cases[] = {
      {"plain rectangle", square({2.5f, 0, 5, 10}), 3, 4, 3, 7},
      {"row across the top edge", square({2.5f, 0.5f, 5, 10}), 0, 1, 0, 0},
      {"row across the bottom edge", square({2.5f, 0, 5, 9.5f}), 9, 10, 0, 0},
      {"rounded, middle row", newShape({0, 0, 40, 40}, {10, 10, 10, 10}), 20, 21, 0, 40},
      {"rounded, top row", newShape({0, 0, 40, 40}, {10, 10, 10, 10}), 0, 1, 10, 30},
      {"rounded, second row", newShape({0, 0, 40, 40}, {10, 10, 10, 10}), 1, 2, 6, 34},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const span sp = solidSpan(c.s, c.y0, c.y1);
    // An expected empty span accepts any x1 ≤ x0, not particular values.
    if (c.x1 <= c.x0) {
      EXPECT_LE(sp.x1, sp.x0);
    } else {
      EXPECT_EQ(sp.x0, c.x0);
      EXPECT_EQ(sp.x1, c.x1);
    }
  }
  // Every pixel of a solid span is fully covered.
  for (const shape& s : {newShape({3.2f, 1.7f, 60.5f, 41.3f}, {12, 4, 0, 20}),
                         newShape({3.2f, 1.7f, 60.5f, 41.3f}, {-12, -4, -9, -20})}) {
    // Rows 0..44 cover the whole height 1.7..43 plus a margin.
    for (int y = 0; y < 45; y++) {
      const span sp = solidSpan(s, static_cast<float>(y), static_cast<float>(y + 1));
      for (int64_t x = sp.x0; x < sp.x1; x++) {
        ASSERT_GE(coverage(s, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f), 0.999f)
            << "x " << x << " y " << y;
      }
    }
  }
}

// Where only some columns matter, the span agrees with the whole row's
// within them: for every window of columns, circular and continuous
// corners, and rows across the corners, the body and the edges.
TEST(Coverage, SolidSpansWithinColumns) {
  // The third shape's extents, 14·K ≈ 21.4 at each end, exceed its height of 30, so its corners
  // blend.
  for (const shape& s : {newShape({3.2f, 1.7f, 60.5f, 41.3f}, {12, 4, 0, 20}),
                         newShape({3.2f, 1.7f, 60.5f, 41.3f}, {-12, -4, -9, -20}),
                         newShape({0, 0, 48, 30}, {-14, -14, -14, -14})}) {
    // Starting at row −1 includes a row wholly above the shape.
    for (int y = -1; y < 45; y++) {
      const auto fy = static_cast<float>(y);
      const span whole = solidSpan(s, fy, fy + 1);
      for (int64_t lo = 0; lo < 66; lo += 3) {
        for (int64_t hi = lo + 1; hi <= 66; hi += 4) {
          const span got = solidSpanWithin(s, fy, fy + 1, lo, hi);
          // Both spans are clipped to the window, with an inverted span taken as empty. A result
          // that differs only outside [lo, hi) still passes.
          const int64_t w0 = std::clamp(whole.x0, lo, hi), w1 = std::clamp(std::max(whole.x1, whole.x0), lo, hi);
          const int64_t g0 = std::clamp(got.x0, lo, hi), g1 = std::clamp(std::max(got.x1, got.x0), lo, hi);
          // Emptiness inside the window must agree first; exact bounds are compared only when the
          // whole-row span is non-empty.
          ASSERT_EQ(std::max(w1 - w0, int64_t{0}) == 0, std::max(g1 - g0, int64_t{0}) == 0)
              << "y " << y << " columns " << lo << ".." << hi;
          if (w1 > w0) {
            ASSERT_EQ(std::pair(g0, g1), std::pair(w0, w1)) << "y " << y << " columns " << lo << ".." << hi;
          }
        }
      }
    }
  }
}

TEST(Coverage, Contains) {
  const Rect r{10, 10, 40, 20};
  const Float4 radii{8, 8, 8, 8};
  struct Case {
    const char* name;
    bool continuous;
    float x, y;
    bool want;
  };
  // Left and top edges count as inside, and right and bottom edges as outside.
  const Case cases[] = {
      {"left edge", false, 10, 20, true},        {"top edge", false, 30, 10, true},
      {"right edge", false, 50, 20, false},      {"bottom edge", false, 30, 30, false},
      {"inside", false, 30, 20, true},           {"corner cut-off", false, 10.5f, 10.5f, false},
      {"continuous corner cut-off", true, 11, 11, false}, {"continuous inside", true, 30, 20, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Contains(r, radii, c.continuous, c.x, c.y), c.want);
  }
}

// A band renderer over a small image with the given clips pushed.
struct clipFixture {
  Image img = NewImage(40, 20);
  scene::Scene s;
  renderer r;

  void push(const scene::Op& op) { s.Ops.push_back(op); }
  void start() {
    r.dst = &img;
    r.s = &s;
    r.area = {0, 0, 40, 20};
    r.updateBounds();
    for (const auto& op : s.Ops) r.pushClip(op);
  }
};

scene::Op clipOp(Rect r, Float4 radii = {}, bool continuous = false) {
  scene::Op op;
  op.Kind = scene::Kind::PushClip;
  op.Rect = r;
  op.Radii = radii;
  op.Continuous = continuous;
  return op;
}

TEST(ClipStack, Coverage) {
  struct Case {
    const char* name;
    std::vector<scene::Op> clips;
    int64_t x, y;
    float want;
  };
  scene::Op singular = clipOp({0, 0, 40, 20});
  singular.Transform = {0, 0, 0, 0, 0, 0, 0, 0, true};
  // The 0.3 px clip uses the distance ramp, not area: pixel 4's centre 4.5 lies 0.15 inside, so
  // 0.5 + 0.15 = 0.65. Two edges through the pixel centres each give 0.5, and multiplied they give
  // 0.25.
  const Case cases[] = {
      {"empty stack", {}, 3, 3, 1},
      {"0.3 px square clip: distance ramp", {clipOp({4.35f, 0, 0.3f, 20})}, 4, 5, 0.65f},
      {"two clips multiply", {clipOp({0, 0, 10.5f, 20}), clipOp({0, 0, 40, 5.5f})}, 10, 5, 0.25f},
      {"rounded clip's corner", {clipOp({0, 0, 20, 20}, {8, 8, 8, 8})}, 0, 0, 0},
      {"singular transform covers nothing", {singular}, 10, 10, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    clipFixture f;
    for (const auto& op : c.clips) f.push(op);
    f.start();
    EXPECT_NEAR(f.r.clipCoverage(c.x, c.y), c.want, 1e-5f);
  }
  // The singular clip also empties the bounds.
  clipFixture f;
  f.push(singular);
  f.start();
  EXPECT_EQ(f.r.x1, f.r.x0);
  EXPECT_EQ(f.r.y1, f.r.y0);
}

TEST(ClipStack, SolidRunsAndCachedContinuousRows) {
  clipFixture f;
  f.push(clipOp({2.5f, 0, 30, 20}));
  f.push(clipOp({0, 0, 40, 20}, {6, 6, 6, 6}, true));
  f.start();
  // The clip 2.5..32.5 widens to whole pixels, so the bounds become [2, 33) and the solid middle
  // row [3, 32).
  EXPECT_EQ(f.r.x0, 2);
  EXPECT_EQ(f.r.x1, 33);
  const span mid = f.r.clipSolid(10);
  EXPECT_EQ(mid.x0, 3);
  EXPECT_EQ(mid.x1, 32);
  // The continuous clip's row is cached and read back the same.
  ASSERT_EQ(f.r.clips.back().spans, 0);
  EXPECT_NE(f.r.spanBuf[2 * 10], kSpanUnknown);
  EXPECT_EQ(f.r.spanBuf[2 * 0], kSpanUnknown);
  const span top1 = f.r.clipSolid(0);
  const span top2 = f.r.clipSolid(0);
  EXPECT_EQ(top1.x0, top2.x0);
  EXPECT_EQ(top1.x1, top2.x1);
  EXPECT_GT(top1.x0, 3);  // the corner narrows the first row
  // Popping the cached clip discards the row cache.
  f.r.popClip();
  EXPECT_TRUE(f.r.spanBuf.empty());
}

TEST(ClipMask, RowsAndVersions) {
  const scene::ClipShape clips[] = {{{10, 10, 20, 20}, {4, 4, 4, 4}, {}, false}};
  auto img = ClipMask(nullptr, clips, {0, 0, 40, 40});
  ASSERT_EQ(img->W, 40);
  ASSERT_EQ(img->H, 40);
  const uint64_t v = img->Version();
  // Reads byte 3 of each 4-byte pixel: the mask is held in alpha.
  auto at = [&](int x, int y) { return img->Pix[static_cast<size_t>((y * 40 + x) * 4 + 3)]; };
  for (int x = 0; x < 40; x++) {
    EXPECT_EQ(at(x, 2), 0);  // a row outside every clip's box
    EXPECT_EQ(at(x, 38), 0);
  }
  EXPECT_EQ(at(20, 20), 255);
  EXPECT_EQ(at(10, 10), 0);  // the rounded corner
  // The colour channel stays 0 even where alpha is 255.
  EXPECT_EQ(img->Pix[static_cast<size_t>((20 * 40 + 20) * 4)], 0);
  // Passing the previous image back reuses it in place and raises its version by exactly one.
  auto again = ClipMask(img, clips, {0, 0, 40, 40});
  EXPECT_EQ(again.get(), img.get());
  EXPECT_EQ(again->Version(), v + 1);
}

TEST(TransformedCoverage, Rotated) {
  // A 20 px square centred on the origin is rotated 45° and moved to (20, 20).
  const shape s = square({-10, -10, 20, 20});
  const scene::Affine rot = scene::Rotation(45);
  scene::Affine m = scene::Affine::Translate(20, 20).Mul(rot);
  const auto inv = m.Inverse();
  ASSERT_TRUE(inv);
  EXPECT_EQ(transformedCoverage(s, m, *inv, 20.5f, 20.5f), 1);
  EXPECT_EQ(transformedCoverage(s, m, *inv, 0.5f, 0.5f), 0);
  // The pixel at (27.5, 27.5) maps 7.5·√2 ≈ 10.61 along a local axis, about 0.61 past the edge at
  // 10. Its rotated footprint reaches about 0.71, so it is partly covered.
  const float edge = transformedCoverage(s, m, *inv, 27.5f, 27.5f);
  EXPECT_EQ(edge * 16, std::floor(edge * 16));  // multiples of 1/16
  // No inverse: plain coverage.
  EXPECT_EQ(transformedCoverage(s, {}, {}, 0.5f, 0.5f), 1);
}

}  // namespace
}  // namespace velk::raster
