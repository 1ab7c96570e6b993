#include "velk/internal/darwin/flyoutcore.h"

#include <gtest/gtest.h>

namespace velk::darwin {
namespace {

TEST(FlyoutCore, AnchorEdges) {
  const platform::Rect anchor{10, 20, 30, 40};
  struct Row {
    const char* name;
    NSPoint p;
    bool hit;
  };
  const Row rows[] = {
      {"top-left corner", {10, 20}, true},  {"inside", {25, 35}, true},     {"left of", {9.5, 30}, false},
      {"right edge", {40, 30}, false},      {"just inside right", {39.9, 30}, true},
      {"bottom edge", {20, 60}, false},     {"above", {20, 19.9}, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(anchorHit(anchor, row.p), row.hit);
  }
  // AppKit's rectangles hold their left and bottom edges instead.
  const NSRect mac{{10, 20}, {30, 40}};
  EXPECT_TRUE(macContains(mac, {10, 20}));
  EXPECT_FALSE(macContains(mac, {40, 30}));
  EXPECT_FALSE(macContains(mac, {20, 60}));
}

TEST(FlyoutCore, ContentPointTurnsTheWindowLocationTopDown) {
  // A window 800 x 628 at (100, 50) with a 28-point title bar: content
  // 800 x 600 from its bottom.
  const NSRect frame{{100, 50}, {800, 628}};
  const NSRect content{{100, 50}, {800, 600}};
  const NSPoint p = contentPoint(frame, content, {15, 590});
  EXPECT_DOUBLE_EQ(p.X, 15);
  EXPECT_DOUBLE_EQ(p.Y, 10);
}

struct node {
  node* parent = nullptr;
};

TEST(FlyoutCore, FocusInsideTheFlyoutsFamilyKeepsIt) {
  node parent, flyout{&parent}, opened{&flyout}, other;
  EXPECT_TRUE(inParentChain(&flyout, &flyout));
  EXPECT_TRUE(inParentChain(&opened, &flyout));  // a window opened from the flyout
  EXPECT_FALSE(inParentChain(&parent, &flyout));  // focus back on the parent
  EXPECT_FALSE(inParentChain(&other, &flyout));
  EXPECT_FALSE(inParentChain<node>(nullptr, &flyout));  // no key window of ours
}

TEST(FlyoutCore, AnAnchorPressSwallowsItsDragsAndRelease) {
  using V = releaseSwallower::verdict;
  releaseSwallower s;
  // A press elsewhere passes, and so do its drags and release.
  EXPECT_EQ(s.onEvent(kLeftMouseDown), V::FindAnchor);
  EXPECT_FALSE(s.pressed(kLeftMouseDown, false));
  EXPECT_EQ(s.onEvent(kLeftMouseDragged), V::Pass);
  EXPECT_EQ(s.onEvent(kLeftMouseUp), V::Pass);
  // A press on the anchor: swallowed with its drags and matching release,
  // whatever the handler answered about closing.
  EXPECT_EQ(s.onEvent(kRightMouseDown), V::FindAnchor);
  EXPECT_TRUE(s.pressed(kRightMouseDown, true));
  EXPECT_EQ(s.pending(), kRightMouseUp);
  EXPECT_EQ(s.onEvent(kRightMouseDragged), V::Swallow);
  EXPECT_EQ(s.onEvent(kLeftMouseUp), V::Pass);  // not its release
  EXPECT_EQ(s.onEvent(kRightMouseUp), V::Swallow);
  EXPECT_EQ(s.onEvent(kRightMouseUp), V::Pass);
  EXPECT_EQ(s.onEvent(kRightMouseDragged), V::Pass);
  // A new press forgets a release that never came.
  EXPECT_TRUE(s.pressed(kOtherMouseDown, true));
  EXPECT_EQ(s.onEvent(kLeftMouseDown), V::FindAnchor);
  EXPECT_EQ(s.pending(), 0u);
}

TEST(FlyoutCore, CentredInThePrimaryWorkArea) {
  platform::Display side, primary;
  side.WorkArea = {-1000, 0, 1000, 800};
  primary.WorkArea = {0, 25, 1440, 875};
  primary.Primary = true;
  EXPECT_EQ(primaryWorkArea({side, primary}), primary.WorkArea);
  EXPECT_EQ(primaryWorkArea({side}), side.WorkArea);
  EXPECT_EQ(primaryWorkArea({}), platform::Rect{});

  EXPECT_EQ(centredIn(primary.WorkArea, {301, 200}), (platform::Rect{569, 362, 301, 200}));
  EXPECT_EQ(centredIn(primary.WorkArea, {2000, 1000}), primary.WorkArea);  // clamped
  EXPECT_EQ(centredIn({}, {300, 200}), platform::Rect{});
}

TEST(FlyoutCore, PopoverAnchorAndEdge) {
  struct Row {
    platform::Side side;
    std::uint64_t edge;
  };
  const Row rows[] = {{0, 1}, {1, 3}, {2, 2}, {3, 0}, {7, 0}};
  for (const auto& row : rows) {
    SCOPED_TRACE(int{row.side});
    EXPECT_EQ(static_cast<std::uint64_t>(popoverEdge(row.side)), row.edge);
  }
  const NSRect r = popoverAnchorRect({40, 30, 20, 10}, 600);
  EXPECT_EQ(r.Origin.X, 40);
  EXPECT_EQ(r.Origin.Y, 560);
  EXPECT_EQ(r.Size.Width, 20);
  EXPECT_EQ(r.Size.Height, 10);
  // A zero-size anchor points at a 1 x 1 rectangle at its top-left corner.
  const NSRect z = popoverAnchorRect({40, 30, 0, 0}, 600);
  EXPECT_EQ(z.Origin.X, 40);
  EXPECT_EQ(z.Origin.Y, 569);
  EXPECT_EQ(z.Size.Width, 1);
  EXPECT_EQ(z.Size.Height, 1);
}

TEST(FlyoutCore, TrayImagesAreEighteenPointsHigh) {
  auto s = trayImageSize({36, 72});
  ASSERT_TRUE(s);
  EXPECT_EQ(s->Width, 9);
  EXPECT_EQ(s->Height, 18);
  EXPECT_FALSE(trayImageSize({36, 0}));
}

}  // namespace
}  // namespace velk::darwin
