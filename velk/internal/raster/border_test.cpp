// Bordered fills drawn by runs (dash pieces, straight columns, body rows
// worked out once) against a pixel-by-pixel drawing of the same op: the
// bytes must be the same.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "velk/internal/raster/draw.h"
#include "velk/internal/raster/testing_test.h"

namespace velk::raster {
namespace {

using scene::Color;
using scene::Op;

// A bordered fill with a plain inside and a flat border, one pixel at a
// time: the run of pixels inside the inner shape, then every other pixel
// with its outer and inner coverage and its own dash mask.
void referenceFill(Image& img, const Op& op) {
  const float opacity = opacityOf(op);
  scene::Float4 radii = scene::FitRadii(op.Rect, op.Radii);
  // Negative radii mark a continuous shape: newShape makes the shape continuous when any radius is
  // negative, and uses the radii's magnitudes.
  if (op.Continuous) {
    for (float& v : radii) v = -v;
  }
  const shape outer = newShape(op.Rect, radii);
  // The inner shape is the outer one shrunk by the four border widths. With borders wider than the
  // box its rectangle is empty, and every covered pixel is border.
  const auto [inner_rect, inner_radii] = scene::InnerRadii(op.Rect, radii, op.Border);
  const shape inner = newShape(inner_rect, inner_radii);
  const bool inner_exists = !inner_rect.Empty();
  // Colours are premultiplied at full strength; opacity is applied at each blend.
  const rgba fill = premul(op.Color, 1);
  const rgba border = premul(op.BorderColor, 1);
  const bool visible = fill.a > 0;
  // Pixel bounds of the op's rectangle, widened to whole pixels and clipped to the image.
  const std::int64_t left = std::max<std::int64_t>(floorInt(op.Rect.X), 0);
  const std::int64_t top = std::max<std::int64_t>(floorInt(op.Rect.Y), 0);
  const std::int64_t right = std::min<std::int64_t>(ceilInt(op.Rect.X + op.Rect.W), img.W);
  const std::int64_t bottom = std::min<std::int64_t>(ceilInt(op.Rect.Y + op.Rect.H), img.H);
  for (std::int64_t y = top; y < bottom; y++) {
    const float fy = static_cast<float>(y), py = fy + 0.5f;
    std::uint8_t* line = img.Pix.data() + y * img.Stride;
    // Columns lying wholly inside the outer shape and the inner shape on this row.
    const span o = solidSpan(outer, fy, fy + 1);
    const span in = inner_exists ? solidSpan(inner, fy, fy + 1) : span{};
    // The inner run, cut to the op's bounds, gets the plain fill in one blendSpan; the loop below
    // skips those columns.
    const std::int64_t r0 = std::max(in.x0, left), r1 = std::min(in.x1, right);
    if (r1 > r0 && visible) blendSpan(line, r0, r1, fill, opacity);
    for (std::int64_t x = left; x < right; x++) {
      if (x >= r0 && x < r1) continue;
      const float px = static_cast<float>(x) + 0.5f;
      // Outer coverage is 1 on the outer solid run; anywhere else it is sampled at the pixel
      // centre.
      const float ov = (x >= o.x0 && x < o.x1) ? 1.0f : coverage(outer, px, py);
      if (ov == 0) continue;
      const rgba inside = visible ? fill : rgba{};
      // The border's share is outer minus inner coverage. A pixel with outer coverage 1 and inner
      // coverage 0.25 gets 0.75 border, which the dash mask then scales.
      float b = ov - (inner_exists ? coverage(inner, px, py) : 0.0f);
      if (b > 0 && op.Dashed) b *= dash(op.Rect, op.Border, px, py);
      // With no border share, the inside colour is just scaled by the outer coverage.
      const rgba out = b > 0 ? composeBorder(inside, ov, border, b)
                             : rgba{inside.r * ov, inside.g * ov, inside.b * ov, inside.a * ov};
      blend(line + x * 4, out, opacity);
    }
  }
}

// A background that changes along both axes, so that no pixel's old bytes
// repeat its neighbours'.
Op backdrop(std::int64_t w, std::int64_t h) {
  Op op = testing::fillOp({0, 0, static_cast<float>(w), static_cast<float>(h)}, {200, 40, 90, 255});
  op.Paint = scene::Paint::Linear;
  op.Color2 = {30, 220, 160, 160};
  // The gradient runs from (0, 0) to (w, 0.7 h), toward a colour of alpha 160.
  op.Gradient = {0, 0, static_cast<float>(w), static_cast<float>(h) * 0.7f};
  return op;
}

// Each case draws the backdrop and the op through the drawer. Separately it draws the backdrop
// alone and then referenceFill. Both use white 200 × 160 images and must match byte for byte.
TEST(Border, RunsDrawWhatEachPixelWould) {
  const Color ink{20, 60, 200, 255}, paper{250, 240, 220, 255}, none{0, 0, 0, 0};
  struct Case {
    std::string name;
    scene::Rect rect;
    scene::Float4 radii;
    bool continuous;
    scene::Float4 widths;
    bool dashed;
    Color inside, border;
    float opacity;
  };
  const std::vector<Case> cases = {
      {"dashed square, whole pixels", {10, 12, 150, 90}, {}, false, {2, 2, 2, 2}, true, none, ink, 0},
      {"dashed square, fractions", {10.3f, 12.7f, 149.4f, 91.2f}, {}, false, {2, 2, 2, 2}, true, none, ink, 0},
      {"dashed, uneven widths", {7.6f, 9.2f, 170.1f, 120.8f}, {}, false, {1, 3.5f, 2.25f, 0}, true, paper, ink, 0},
      {"dashed, thin, translucent", {5.5f, 5.5f, 181, 131}, {}, false, {1, 1, 1, 1}, true, paper, {0, 0, 0, 100}, 0.7f},
      {"dashed, wide", {20.2f, 15.9f, 120.3f, 100.6f}, {}, false, {6, 6, 6, 6}, true, none, ink, 0},
      {"dashed, tall and narrow", {60.4f, 2.3f, 30.2f, 150.1f}, {}, false, {2, 2, 2, 2}, true, paper, ink, 0},
      {"dashed, rounded", {10.4f, 10.6f, 160.2f, 110.9f}, {14, 14, 14, 14}, false, {2, 2, 2, 2}, true, none, ink, 0},
      {"dashed, rounded, unequal", {10.4f, 10.6f, 160.2f, 110.9f}, {4, 20, 9, 30}, false, {3, 2, 3, 2}, true, paper, ink, 0},
      {"dashed, continuous", {12.1f, 8.8f, 150.5f, 120.3f}, {16, 16, 16, 16}, true, {2, 2, 2, 2}, true, none, ink, 0},
      {"dashed, continuous, inside", {12.1f, 8.8f, 150.5f, 120.3f}, {6, 22, 12, 3}, true, {2.5f, 2.5f, 2.5f, 2.5f}, true, paper, ink, 0.8f},
      {"solid, continuous", {12.6f, 8.2f, 150.5f, 120.3f}, {16, 16, 16, 16}, true, {2, 2, 2, 2}, false, paper, ink, 0},
      {"solid, continuous, no inside", {3.3f, 4.4f, 180.5f, 140.3f}, {30, 10, 20, 5}, true, {3, 1, 2, 4}, false, none, ink, 0},
      {"solid, square, translucent", {10.3f, 12.7f, 149.4f, 91.2f}, {}, false, {2, 3, 2, 3}, false, {90, 90, 200, 120}, ink, 0.6f},
      {"solid, rounded", {10.3f, 12.7f, 149.4f, 91.2f}, {12, 12, 12, 12}, false, {2, 2, 2, 2}, false, paper, ink, 0},
      {"border wider than the box", {30.5f, 30.5f, 20, 20}, {}, false, {12, 12, 12, 12}, true, paper, ink, 0},
  };
  constexpr std::int64_t w = 200, h = 160;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op op = testing::fillOp(c.rect, c.inside, c.radii);
    op.Continuous = c.continuous;
    op.Border = c.widths;
    op.BorderColor = c.border;
    op.Dashed = c.dashed;
    op.Opacity = c.opacity;
    const Image got = testing::draw(testing::sceneOf(w, h, {255, 255, 255, 255}, {backdrop(w, h), op}));
    Image want = testing::draw(testing::sceneOf(w, h, {255, 255, 255, 255}, {backdrop(w, h)}));
    referenceFill(want, op);
    // maxDiff is printed to show how far the bytes drift when they differ.
    ASSERT_EQ(testing::bytes(got), testing::bytes(want)) << "largest difference " << testing::maxDiff(got, want);
  }
}

// For each rectangle and each row, from one row above the rectangle to the row at its rounded-up
// bottom, dasher::row splits the columns from two beyond each side into pieces. The pieces must
// touch end to end, and each piece's mask m must equal dasher::at at every pixel centre.
TEST(Border, DashPiecesHoldEachPixelsMask) {
  const std::vector<std::pair<scene::Rect, scene::Float4>> cases = {
      {{10.3f, 12.7f, 149.4f, 91.2f}, {2, 2, 2, 2}},
      {{0, 0, 100, 100}, {2, 2, 2, 2}},
      {{-20.25f, 3.5f, 300, 7}, {1, 0, 3, 2}},
      {{5.5f, 5.5f, 60, 200}, {4, 1, 0, 0}},
  };
  std::vector<dashPiece> pieces;
  for (const auto& [r, widths] : cases) {
    const dasher d = newDasher(r, widths);
    for (std::int64_t y = floorInt(r.Y) - 1; y <= ceilInt(r.Y + r.H); y++) {
      SCOPED_TRACE(::testing::Message() << "rect at " << r.X << ", " << r.Y << ", row " << y);
      const float py = static_cast<float>(y) + 0.5f;
      const std::int64_t x0 = floorInt(r.X) - 2, x1 = ceilInt(r.X + r.W) + 2;
      // Cleared every row so the checks see only this row's pieces.
      pieces.clear();
      d.row(py, x0, x1, pieces);
      ASSERT_FALSE(pieces.empty());
      EXPECT_EQ(pieces.front().x0, x0);
      EXPECT_EQ(pieces.back().x1, x1);
      for (std::size_t i = 0; i < pieces.size(); i++) {
        if (i > 0) {
          ASSERT_EQ(pieces[i].x0, pieces[i - 1].x1);
        }
        for (std::int64_t x = pieces[i].x0; x < pieces[i].x1; x++) {
          ASSERT_EQ(pieces[i].m, d.at(static_cast<float>(x) + 0.5f, py)) << "pixel " << x;
        }
      }
    }
  }
}

// straightColumns must return columns that all share the first column's coverage, compared
// exactly, and at least one row must have such columns.
TEST(Border, StraightColumnsShareOneCoverage) {
  struct Case {
    const char* name;
    scene::Rect rect;
    scene::Float4 radii;  // negative: continuous
  };
  // In "circular, unequal" the top corners 12 and 4 differ, so top-half rows get no columns; the
  // bottom corners, both 20, share a radius and do get them.
  const Case cases[] = {
      {"square", {10.3f, 12.7f, 149.4f, 91.2f}, {}},
      {"circular", {10.3f, 12.7f, 149.4f, 91.2f}, {12, 12, 20, 20}},
      {"circular, unequal", {10.3f, 12.7f, 149.4f, 91.2f}, {12, 4, 20, 20}},
      {"continuous", {10.3f, 12.7f, 149.4f, 91.2f}, {-12, -12, -20, -5}},
      {"continuous, blended toward circles", {4.5f, 4.5f, 40, 100}, {-15, -15, -15, -15}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Radii are fitted as magnitudes, then negated again for continuous cases, the sign newShape
    // reads.
    const bool continuous = c.radii[0] < 0;
    scene::Float4 radii = c.radii;
    for (float& v : radii) v = std::fabs(v);
    radii = scene::FitRadii(c.rect, radii);
    if (continuous) {
      for (float& v : radii) v = -v;
    }
    const shape sh = newShape(c.rect, radii);
    int rows_with_columns = 0;
    for (std::int64_t y = floorInt(c.rect.Y) - 1; y <= ceilInt(c.rect.Y + c.rect.H); y++) {
      SCOPED_TRACE(::testing::Message() << "row " << y);
      const float py = static_cast<float>(y) + 0.5f;
      const span st = straightColumns(sh, py);
      // Rows where no whole column is straight are skipped.
      if (st.x1 <= st.x0) continue;
      rows_with_columns++;
      const float first = coverage(sh, static_cast<float>(st.x0) + 0.5f, py);
      for (std::int64_t x = st.x0; x < st.x1; x++) {
        ASSERT_EQ(coverage(sh, static_cast<float>(x) + 0.5f, py), first) << "column " << x;
      }
    }
    EXPECT_GT(rows_with_columns, 0);
  }
}

}  // namespace
}  // namespace velk::raster
