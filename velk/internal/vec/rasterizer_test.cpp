/*
 * Tests for Rasterizer that check its masks against exact hand-worked values, both winding rules,
 * implicit closing, curve flattening, repeated masks, reuse across mask sizes, hostile
 * coordinates, short destinations and FreeType's gray rasteriser. The helpers polygon, mask and
 * show build closed paths, take a packed mask and print it as a grid, so a failed EXPECT_EQ shows
 * the two masks row by row.
 */
#include "velk/internal/vec/rasterizer.h"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <limits>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace velk::vec {
namespace {

using Point = std::pair<float, float>;

// Adds one closed subpath: MoveTo the first point, LineTo each later one, then ClosePath. pts must
// not be empty, since pts[0] is read unchecked.
void polygon(Rasterizer& r, const std::vector<Point>& pts) {
  r.MoveTo(pts[0].first, pts[0].second);
  for (size_t i = 1; i < pts.size(); i++) r.LineTo(pts[i].first, pts[i].second);
  r.ClosePath();
}

std::vector<uint8_t> mask(Rasterizer& r, bool even_odd = false) {
  // Pre-filled with 0xAB so a pixel that Mask fails to write shows up as 171 instead of passing as
  // 0. With stride equal to the width the rows are packed, and w*h bytes is exactly the
  // (h-1)*stride + w that Mask requires.
  std::vector<uint8_t> out(static_cast<size_t>(r.Width() * r.Height()), 0xAB);
  if (even_odd) {
    r.MaskEvenOdd(out, r.Width());
  } else {
    r.Mask(out, r.Width());
  }
  return out;
}

// Prints m as decimal values separated by spaces, with a newline after every w values; for example
// {0, 255, 128, 0} with w 2 gives "0 255\n128 0\n".
std::string show(const std::vector<uint8_t>& m, int64_t w) {
  std::string s;
  for (size_t i = 0; i < m.size(); i++) {
    s += std::to_string(m[i]);
    s += (static_cast<int64_t>(i + 1) % w == 0) ? "\n" : " ";
  }
  return s;
}

TEST(Rasterizer, ExactShapes) {
  struct Case {
    const char* name;
    std::vector<Point> pts;
    std::vector<uint8_t> want;
  };
  // Coverage is area times 255. In the half-pixel square, corner pixel (0, 0) is covered over
  // [0.5, 1) × [0.5, 1), a quarter, so 63.75 becomes 64; edge pixel (1, 0) is half covered, so
  // 127.5 becomes 128. The triangle's diagonal cuts each pixel it crosses in half. The
  // counter-clockwise square expects the same mask as the clockwise one because non-zero coverage
  // ignores direction.
  const std::vector<Case> cases = {
      {"whole-pixel square", {{1, 1}, {3, 1}, {3, 3}, {1, 3}},
       {0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0}},
      {"half-pixel square", {{0.5f, 0.5f}, {2.5f, 0.5f}, {2.5f, 2.5f}, {0.5f, 2.5f}},
       {64, 128, 64, 0, 128, 255, 128, 0, 64, 128, 64, 0, 0, 0, 0, 0}},
      {"triangle", {{0, 0}, {4, 4}, {0, 4}},
       {128, 0, 0, 0, 255, 128, 0, 0, 255, 255, 128, 0, 255, 255, 255, 128}},
      {"counter-clockwise square", {{1, 1}, {1, 3}, {3, 3}, {3, 1}},
       {0, 0, 0, 0, 0, 255, 255, 0, 0, 255, 255, 0, 0, 0, 0, 0}},
      {"past the left and right edges", {{-5, 1}, {9, 1}, {9, 2}, {-5, 2}},
       {0, 0, 0, 0, 255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0}},
      {"starts above, ends below", {{1, -10}, {2, -10}, {2, 10}, {1, 10}},
       {0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0}},
      {"wholly above, below and beside", {{0, -3}, {4, -3}, {4, -1}, {0, -1}},
       std::vector<uint8_t>(16, 0)},
  };
  Rasterizer r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // One rasterizer serves every case, so each case also checks that Reset cleared the previous
    // path from all 16 cells.
    r.Reset(4, 4);
    polygon(r, c.pts);
    EXPECT_EQ(show(mask(r), 4), show(c.want, 4));
  }
}

// Index 5 is pixel (1, 1) of the 4-wide mask, inside both squares. The same direction twice winds
// 2 there: full under non-zero, empty under even-odd. Opposite directions wind 0, empty under both
// rules.
TEST(Rasterizer, WindingRules) {
  const std::vector<Point> cw = {{1, 1}, {3, 1}, {3, 3}, {1, 3}};
  const std::vector<Point> ccw = {{1, 1}, {1, 3}, {3, 3}, {3, 1}};
  struct Case {
    const char* name;
    std::vector<Point> second;
    uint8_t nonzero, evenodd;
  };
  const Case cases[] = {
      {"same direction twice", cw, 255, 0},
      {"opposite directions", ccw, 0, 0},
  };
  Rasterizer r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.Reset(4, 4);
    polygon(r, cw);
    polygon(r, c.second);
    // Mask is called several times on one path, which relies on masking leaving the buffer as it
    // was.
    EXPECT_EQ(mask(r)[5], c.nonzero);
    EXPECT_EQ(mask(r, true)[5], c.evenodd);
    EXPECT_EQ(mask(r)[0], 0);
  }
  // One square inside another: even-odd leaves a hole, non-zero does not.
  r.Reset(6, 6);
  // Both squares run in the same direction, so pixel (2, 2) winds 2: 255 under non-zero and 0
  // under even-odd. Pixel (1, 1) lies only in the outer square, winds 1 and stays 255 under both
  // rules.
  polygon(r, {{0, 0}, {6, 0}, {6, 6}, {0, 6}});
  polygon(r, {{2, 2}, {4, 2}, {4, 4}, {2, 4}});
  EXPECT_EQ(mask(r)[2 * 6 + 2], 255);
  EXPECT_EQ(mask(r, true)[2 * 6 + 2], 0);
  EXPECT_EQ(mask(r, true)[1 * 6 + 1], 255);
}

TEST(Rasterizer, OpenSubpathsAreClosed) {
  Rasterizer r;
  r.Reset(4, 4);
  r.MoveTo(0, 0);
  r.LineTo(4, 4);
  r.LineTo(0, 4);  // left open; the next MoveTo closes it
  // Starts a subpath far outside the mask with no segments; only the closing edge of the open
  // triangle should reach the mask.
  r.MoveTo(10, 10);
  std::vector<uint8_t> open = mask(r);
  r.Reset(4, 4);
  polygon(r, {{0, 0}, {4, 4}, {0, 4}});
  EXPECT_EQ(open, mask(r));
  // Left open at the mask call.
  r.Reset(4, 4);
  r.MoveTo(0, 0);
  r.LineTo(4, 4);
  r.LineTo(0, 4);
  EXPECT_EQ(open, mask(r));
}

TEST(Rasterizer, Curves) {
  Rasterizer r;
  // Control points on the chord: one line, the same as the straight edge.
  r.Reset(8, 8);
  r.MoveTo(0, 0);
  r.QuadTo(4, 4, 8, 8);
  r.LineTo(0, 8);
  std::vector<uint8_t> quad = mask(r);
  r.Reset(8, 8);
  r.MoveTo(0, 0);
  r.CubeTo(2, 2, 6, 6, 8, 8);
  r.LineTo(0, 8);
  std::vector<uint8_t> cube = mask(r);
  r.Reset(8, 8);
  polygon(r, {{0, 0}, {8, 8}, {0, 8}});
  EXPECT_EQ(quad, mask(r));
  EXPECT_EQ(cube, mask(r));

  // A very large curve is cut into exactly 100 lines.
  auto big = [](float t) {
    float u = 1 - t;
    return Point{u * u * -4000 + 2 * u * t * 32 + t * t * 4000, u * u * 0 + 2 * u * t * 9000 + t * t * 0};
  };
  r.Reset(64, 64);
  r.MoveTo(-4000, 0);
  r.QuadTo(32, 9000, 4000, 0);
  std::vector<uint8_t> curve = mask(r);
  r.Reset(64, 64);
  r.MoveTo(-4000, 0);
  // The masks are compared exactly, so they agree only if QuadTo cuts this curve at the same 100
  // evenly spaced parameters t = i/100.
  for (int i = 1; i <= 100; i++) {
    Point p = big(static_cast<float>(i) / 100);
    r.LineTo(p.first, p.second);
  }
  EXPECT_EQ(curve, mask(r));
}

TEST(Rasterizer, SecondMaskIsTheSame) {
  Rasterizer r;
  r.Reset(16, 16);
  r.MoveTo(1.3f, 2.7f);
  // The control points reach past the mask on the right, top and left, so parts of the path fall
  // outside it.
  r.CubeTo(20, -3, -4, 19, 14.2f, 13.9f);
  std::vector<uint8_t> first = mask(r);
  EXPECT_EQ(first, mask(r));
  EXPECT_EQ(mask(r, true), mask(r, true));
}

// The rasteriser clears only the cells the last path wrote (past 4,096 cells)
// or the whole mask (below): one reused across paths of every size, large and
// small in turn, reaching past the mask on all sides, must draw what a fresh
// one draws.
TEST(Rasterizer, ReusedAcrossSizesDrawsAsFresh) {
  // The sizes alternate around the 4,096-cell threshold: 200×40 = 8,000, 120×48 = 5,760 and 1100×6
  // = 6,600 take the per-row column path, while 9×40, 12×12, 33×1 and 7×7 are cleared whole. Each
  // shape is drawn by both a reused and a new rasterizer.
  struct Case {
    const char* name;
    int64_t w, h;
    std::vector<Point> pts;
  };
  const std::vector<Case> cases = {
      {"wide thin stroke", 200, 40, {{0.5f, 3.2f}, {199.5f, 32.7f}, {199.5f, 34.2f}, {0.5f, 4.7f}}},
      {"narrower, taller", 9, 40, {{-5, -5}, {7.5f, 20}, {2.25f, 45}}},
      {"past the right edge", 12, 12, {{3.5f, 1}, {40, 6}, {3.5f, 11}}},
      {"left of the mask", 120, 48, {{-30, 0.5f}, {76.7f, 24}, {-30, 47.5f}}},
      {"same box again, small", 200, 40, {{30.2f, 7.1f}, {33.9f, 7.1f}, {32, 9.8f}}},
      {"empty path", 200, 40, {}},
      {"one row", 33, 1, {{1.1f, 0.2f}, {31.6f, 0.4f}, {16, 0.9f}}},
      {"wider than 512 columns", 1100, 6, {{-3, 0.5f}, {1090.3f, 2.2f}, {700.6f, 5.9f}, {3.3f, 4}}},
      {"narrow after wide", 7, 7, {{0.5f, 0.5f}, {6.5f, 3.5f}, {0.5f, 6.5f}}},
  };
  Rasterizer reused;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Rasterizer fresh;
    // Both rasterizers receive exactly the same calls, so any difference between their masks can
    // only come from state left behind by an earlier case.
    for (Rasterizer* r : {&reused, &fresh}) {
      r->Reset(c.w, c.h);
      // polygon reads pts[0], so the empty case stops after Reset and both masks must come out all
      // zero.
      if (!c.pts.empty()) polygon(*r, c.pts);
    }
    EXPECT_EQ(show(mask(reused), c.w), show(mask(fresh), c.w));
    EXPECT_EQ(show(mask(reused, true), c.w), show(mask(fresh, true), c.w));
  }
}

// Rows between and after the mask hold canary bytes that must survive.
TEST(Rasterizer, HostileCoordinatesFinishWithCanariesIntact) {
  const float inf = std::numeric_limits<float>::infinity();
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Case {
    const char* name;
    std::vector<Point> pts;
  };
  const std::vector<Case> cases = {
      {"NaN", {{1, 1}, {nan, 3}, {3, 3}, {1, 3}}},
      {"+inf", {{1, 1}, {inf, 3}, {3, inf}, {1, 3}}},
      {"-inf", {{-inf, 1}, {3, -inf}, {3, 3}, {1, 3}}},
      {"1e30 wide", {{-1e30f, 1}, {1e30f, 2}, {3, 3}}},
      {"1e30 tall", {{1, -1e30f}, {2, 1e30f}, {3, 3}}},
      {"1e30 everywhere", {{-1e30f, -1e30f}, {1e30f, -1e30f}, {1e30f, 1e30f}, {-1e30f, 1e30f}}},
      {"nearly flat", {{-3e38f, 5}, {3e38f, 5.0001f}, {0, 7}}},
      {"largest floats", {{-3.4e38f, -3.4e38f}, {3.4e38f, 3.4e38f}, {-3.4e38f, 3.4e38f}}},
  };
  constexpr int64_t kW = 40, kH = 30, kStride = 48;
  Rasterizer r;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    r.Reset(kW, kH);
    polygon(r, c.pts);
    // Appends a subpath whose curve control points are NaN, infinite or 1e30, so the non-finite
    // handling of QuadTo and CubeTo runs on every case too.
    r.MoveTo(0, 0);
    r.QuadTo(nan, 1e30f, 5, 5);
    r.CubeTo(-inf, 1e30f, 1e30f, -1e30f, 9, 1);
    // The minimum Mask needs, (30-1)*48 + 40 bytes, plus 16 spare bytes, all set to the canary
    // 0xC5.
    std::vector<uint8_t> dst(static_cast<size_t>((kH - 1) * kStride + kW + 16), 0xC5);
    r.Mask(dst, kStride);
    r.MaskEvenOdd(dst, kStride);
    for (int64_t y = 0; y < kH; y++) {
      // Checks columns 40..47 between rows; the size check keeps the index inside dst on the last
      // row, whose padding ends 16 bytes past column 40.
      for (int64_t x = kW; x < kStride && y * kStride + x < static_cast<int64_t>(dst.size()); x++) {
        ASSERT_EQ(dst[static_cast<size_t>(y * kStride + x)], 0xC5) << "x " << x << " y " << y;
      }
    }
    // Everything past the last row's 40 mask bytes must still be canary.
    for (size_t i = static_cast<size_t>((kH - 1) * kStride + kW); i < dst.size(); i++) ASSERT_EQ(dst[i], 0xC5);
  }
  // A wide shape whose left edge lies far left still covers from column 0.
  r.Reset(8, 2);
  // The rectangle spans from x = -1e30 to 4 over both rows, so columns 0..3 must be fully covered
  // and columns 4..7 empty.
  polygon(r, {{-1e30f, 0}, {4, 0}, {4, 2}, {-1e30f, 2}});
  EXPECT_EQ(show(mask(r), 8), "255 255 255 255 0 0 0 0\n255 255 255 255 0 0 0 0\n");
}

TEST(RasterizerDeathTest, ShortDestinationStopsTheProcess) {
  Rasterizer r;
  r.Reset(8, 4);
  polygon(r, {{0, 0}, {8, 0}, {8, 4}});
  // Mask with stride 10 needs (4-1)*10 + 8 = 38 bytes; 37 is one short and the process must stop
  // with a message naming the count.
  std::vector<uint8_t> dst(3 * 10 + 7);
  EXPECT_DEATH(r.Mask(dst, 10), "Rasterizer.Mask got 37 bytes");
  // With stride 8 the need is 3*8 + 8 = 32, so 31 bytes must also stop the process.
  EXPECT_DEATH(r.MaskEvenOdd(std::span<uint8_t>(dst).first(31), 8), "MaskEvenOdd");
  dst.resize(3 * 10 + 8);
  r.Mask(dst, 10);  // exactly enough
}

// FreeType's gray rasteriser, on the same polygon (y flipped into its y-up space).
std::vector<uint8_t> freetype(FT_Library lib, int w, int h, const std::vector<long>& pts, bool even_odd) {
  // pts holds x, y pairs in 64ths of a pixel, FreeType's 26.6 fixed point. y is flipped by
  // subtracting it from h*64, so that y-down mask rows line up with FreeType's y-up space.
  std::vector<FT_Vector> points;
  std::vector<unsigned char> tags;
  for (size_t i = 0; i + 1 < pts.size(); i += 2) {
    points.push_back(FT_Vector{pts[i], h * 64L - pts[i + 1]});
    tags.push_back(FT_CURVE_TAG_ON);
  }
  // Index of the contour's last point; a single contour covers every point.
  short last = static_cast<short>(points.size() - 1);
  FT_Outline outline{};
  outline.n_contours = 1;
  outline.n_points = static_cast<short>(points.size());
  outline.points = points.data();
  outline.tags = reinterpret_cast<char*>(tags.data());
  outline.contours = &last;
  outline.flags = even_odd ? FT_OUTLINE_EVEN_ODD_FILL : 0;
  std::vector<uint8_t> out(static_cast<size_t>(w * h), 0);
  FT_Bitmap bm{};
  bm.rows = static_cast<unsigned>(h);
  bm.width = static_cast<unsigned>(w);
  // A positive pitch places the top row first in the buffer, which after the y flip is mask row 0.
  bm.pitch = w;
  bm.buffer = out.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Raster_Params params{};
  params.target = &bm;
  params.flags = FT_RASTER_FLAG_AA;
  EXPECT_EQ(FT_Outline_Render(lib, &outline, &params), 0);
  return out;
}

// FreeType's result serves as the reference, allowing a difference of up to two of the 256 gray
// levels per pixel.
TEST(Rasterizer, MatchesFreeTypeWithinTwoLevels) {
  FT_Library lib;
  ASSERT_EQ(FT_Init_FreeType(&lib), 0);
  // Made by testdata/make_polygons.py.
  std::ifstream in("testdata/polygons.txt");
  ASSERT_TRUE(in) << "run from the package folder";
  std::string line;
  int count = 0;
  Rasterizer r;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    int w, h, n;
    // Each data line holds the width, the height, the point count n and then n x, y pairs in
    // 64ths; blank lines and lines starting with '#' are skipped.
    fields >> w >> h >> n;
    std::vector<long> pts(static_cast<size_t>(2 * n));
    for (auto& p : pts) fields >> p;
    for (bool even_odd : {false, true}) {
      SCOPED_TRACE("polygon " + std::to_string(count) + (even_odd ? " even-odd" : " non-zero"));
      r.Reset(w, h);
      // Divides by 64 to turn 26.6 fixed point into pixels.
      r.MoveTo(static_cast<float>(pts[0]) / 64, static_cast<float>(pts[1]) / 64);
      for (size_t i = 2; i < pts.size(); i += 2) {
        r.LineTo(static_cast<float>(pts[i]) / 64, static_cast<float>(pts[i + 1]) / 64);
      }
      std::vector<uint8_t> ours = mask(r, even_odd);
      std::vector<uint8_t> theirs = freetype(lib, w, h, pts, even_odd);
      int worst = 0;
      // The uint8_t values are promoted to int before subtraction, so the difference can be
      // negative and std::abs works on it.
      for (size_t i = 0; i < ours.size(); i++) worst = std::max(worst, std::abs(ours[i] - theirs[i]));
      EXPECT_LE(worst, 2);
    }
    count++;
  }
  // Catches a data file that was truncated or only partly parsed.
  EXPECT_EQ(count, 60);
  FT_Done_FreeType(lib);
}

}  // namespace
}  // namespace velk::vec
