/*
 * Table tests for the flyout helpers and the hit tests. They cover Gravities for each side and
 * alignment with a gap of 6, and Place against a 1000 by 800 screen or smaller work areas.
 * WorkAreaFor is tested across two side-by-side displays whose work areas begin 25 below the top,
 * and the half-open containment of RectF and WebViewPlacement is checked too.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/internal/platform/helpers.h"
#include "velk/internal/platform/window.h"

namespace velk::platform {
namespace {

TEST(FlyoutTest, Gravities) {
  struct Row {
    std::string name;
    Side side;
    Align align;
    FlyoutGravities want;
  };
  // Each want lists the anchor gravity, the flyout gravity, OffsetX and OffsetY. For "right
  // start", the anchor's right edge (1) meets the flyout's left (-1), both tops (-1) line up, and
  // the gap pushes it right.
  const std::vector<Row> rows = {
      {"below start", kSideBelow, kAlignStart, {{-1, 1}, {-1, -1}, 0, 6}},
      {"below centre", kSideBelow, kAlignCenter, {{0, 1}, {0, -1}, 0, 6}},
      {"above end", kSideAbove, kAlignEnd, {{1, -1}, {1, 1}, 0, -6}},
      {"right start", kSideRight, kAlignStart, {{1, -1}, {-1, -1}, 6, 0}},
      {"left centre", kSideLeft, kAlignCenter, {{-1, 0}, {1, 0}, -6, 0}},
      {"unknown side is below", 9, kAlignEnd, {{1, 1}, {1, -1}, 0, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Flyout f{.Side = r.side, .Align = r.align, .Gap = 6};
    EXPECT_EQ(f.Gravities(), r.want);
  }
}

TEST(FlyoutTest, Place) {
  const Rect screen{0, 0, 1000, 800};
  struct Row {
    std::string name;
    Side side;
    Align align;
    std::int64_t gap;
    Rect anchor;
    Size size;
    Rect work;
    FlyoutPlacement want;
  };
  // Worked cases. "fits neither side": p = 120 ends at 370, past 300, and q = -150 starts too
  // early, so there is no flip and the end is clamped to 300, giving y 50. "end alignment": p = 10
  // + 50 - 200 = -140, and the mirror q = 10 fits. "work area away from the origin": p = 1990
  // overflows 2000, and q = 1990 + 10 - 100 = 1900 fits. "left near the left edge": p = -5 + 50 -
  // 80 = -35, and q = 50 + 50 + 5 = 105.
  const std::vector<Row> rows = {
      {"below, fits", kSideBelow, kAlignStart, 4, {100, 100, 50, 20}, {200, 100}, screen,
       {{100, 124, 200, 100}, false, false}},
      {"below near the bottom flips above", kSideBelow, kAlignStart, 4, {100, 700, 50, 20}, {200, 100}, screen,
       {{100, 596, 200, 100}, false, true}},
      {"fits neither side: stays below, bottom edge on the work area's", kSideBelow, kAlignStart, 0,
       {100, 100, 50, 20}, {200, 250}, {0, 0, 1000, 300}, {{100, 50, 200, 250}, false, false}},
      {"larger than the work area: at its start, cut to its size", kSideBelow, kAlignStart, 0, {10, 10, 20, 20},
       {500, 400}, {0, 0, 300, 200}, {{0, 0, 300, 200}, false, false}},
      {"centred below", kSideBelow, kAlignCenter, 2, {100, 100, 50, 20}, {100, 40}, screen,
       {{75, 122, 100, 40}, false, false}},
      {"end alignment past the left edge flips to start alignment", kSideBelow, kAlignEnd, 0, {10, 100, 50, 20},
       {200, 40}, screen, {{10, 120, 200, 40}, true, false}},
      {"right of the anchor", kSideRight, kAlignStart, 5, {100, 100, 50, 20}, {80, 60}, screen,
       {{155, 100, 80, 60}, false, false}},
      {"left near the left edge flips right", kSideLeft, kAlignStart, 5, {50, 100, 50, 20}, {80, 60}, screen,
       {{105, 100, 80, 60}, true, false}},
      {"above", kSideAbove, kAlignStart, 4, {100, 100, 50, 20}, {80, 60}, screen,
       {{100, 36, 80, 60}, false, false}},
      {"an empty size becomes one point", kSideBelow, kAlignStart, 4, {100, 100, 50, 20}, {0, 0}, screen,
       {{100, 124, 1, 1}, false, false}},
      {"work area away from the origin", kSideBelow, kAlignStart, 0, {1990, 40, 10, 10}, {100, 30},
       {1000, 25, 1000, 775}, {{1900, 50, 100, 30}, true, false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Flyout f{.Anchor = r.anchor, .Side = r.side, .Align = r.align, .Gap = r.gap};
    EXPECT_EQ(f.Place(r.anchor, r.size, r.work), r.want);
  }
}

TEST(FlyoutTest, WorkAreaFor) {
  const std::vector<Display> displays = {
      {.ID = 1, .Bounds = {0, 0, 1000, 800}, .WorkArea = {0, 25, 1000, 775}, .Primary = true},
      {.ID = 2, .Bounds = {1000, 0, 800, 600}, .WorkArea = {1000, 25, 800, 575}},
  };
  struct Row {
    std::string name;
    Rect anchor;
    Rect want;
  };
  // "equal parts" overlaps each work area by 10 by 20, and the strict comparison keeps the first.
  // In the menu-bar row, the anchor at y 0..10 misses the work area starting at 25, so the nearest
  // bounds decide. Its centre at (15, 5) lies inside the first display, at distance 0. The empty
  // anchor overlaps nothing, but its centre is inside the second display's bounds.
  const std::vector<Row> rows = {
      {"inside the first", {10, 100, 50, 20}, displays[0].WorkArea},
      {"larger part on the second", {980, 100, 50, 20}, displays[1].WorkArea},
      {"equal parts: the earlier display", {990, 100, 20, 20}, displays[0].WorkArea},
      {"on no display: the nearest by its centre", {2000, 100, 10, 10}, displays[1].WorkArea},
      {"above and left of everything", {-50, -50, 10, 10}, displays[0].WorkArea},
      {"in the menu bar: no work area overlaps, nearest bounds", {10, 0, 10, 10}, displays[0].WorkArea},
      {"an empty anchor inside the second", {1500, 300, 0, 0}, displays[1].WorkArea},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(WorkAreaFor(r.anchor, displays), r.want);
  }
  // With no displays the result is the zero rectangle.
  EXPECT_EQ(WorkAreaFor({10, 10, 10, 10}, {}), Rect{});
}

TEST(HitTest, RectContainsIsHalfOpen) {
  // Covers x 10..40 and y 20..60: the left and top edges are inside, the right and bottom edges
  // outside.
  const RectF r{10, 20, 30, 40};
  struct Row {
    std::string name;
    double x, y;
    bool want;
  };
  const std::vector<Row> rows = {
      {"top left corner", 10, 20, true},
      {"inside", 25, 40, true},
      {"just inside the right edge", 39.999, 59.999, true},
      {"right edge", 40, 30, false},
      {"bottom edge", 20, 60, false},
      {"left of it", 9.999, 30, false},
      {"above it", 20, 19.999, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(r.Contains(row.x, row.y), row.want);
  }
  EXPECT_FALSE((RectF{0, 0, 0, 10}).Contains(0, 5)) << "an empty rectangle holds nothing";
}

TEST(HitTest, WebViewPlacementAt) {
  const WebViewPlacement p{
      .Frame = {0, 0, 200, 200}, .Clip = {0, 50, 200, 100}, .Covers = {{150, 50, 50, 50}, {0, 140, 10, 10}}};
  struct Row {
    std::string name;
    double x, y;
    bool want;
  };
  const std::vector<Row> rows = {
      {"visible part", 10, 60, true},
      {"in the frame but clipped away", 10, 10, false},
      {"under the first cover", 160, 60, false},
      {"under the second cover", 5, 145, false},
      {"beside a cover", 149, 60, true},
      {"bottom edge of the clip", 10, 150, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(p.At(r.x, r.y), r.want);
  }
}

}  // namespace
}  // namespace velk::platform
