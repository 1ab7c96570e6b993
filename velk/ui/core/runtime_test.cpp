/*
 * Tests drive an engine through a uitest::Window: a view is attached, Frame runs the engine's
 * frame handling, and Peek exposes the engine's internal counters and state to the checks. They
 * cover the three-pass limit of a full frame, the single pass when nothing is consumed, click
 * results delivered one pass late, paint-only frames against full ones, holding while the window
 * is hidden, closing from inside a build, aging of the SVG cache, recycling of unbuilt states,
 * steady frames without allocation, captures at scale two, and the caching of the dark flag behind
 * the default theme.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// Calling consume in every pass keeps consumed_ set, so runFrame's pass loop never breaks early;
// it stops after passes 0, 1 and 2 and then clamps pass_ back to 2. Layout and present still run
// once after the loop.
TEST(FrameCycle, PassesStopAtThree) {
  uitest::Window w;
  int passes = 0;
  w.Attach([&](Context& c) {
    ++passes;
    detail::engineOf(c)->consume();
  });
  w.Frame();
  EXPECT_EQ(passes, 3);
  EXPECT_EQ(w.Peek().passes(), 3);
  EXPECT_EQ(w.Surface().DamagePresents + w.Surface().FullPresents, 1) << "the frame is still presented";
}

// With nothing consumed, consumed_ stays false after the first pass and the loop breaks at once.
TEST(FrameCycle, OnePassWithoutInput) {
  uitest::Window w;
  int passes = 0;
  w.Attach([&](Context&) { ++passes; });
  w.Frame();
  EXPECT_EQ(passes, 1);
}

TEST(FrameCycle, ClickLaterCountsOnceInNextPass) {
  uitest::Window w;
  std::uint64_t id = 0;
  std::vector<std::int64_t> seen;
  w.Attach([&](Context& c) {
    auto b = Box(c);
    id = b.ID();
    seen.push_back(w.Peek().state(id)->clicks);
  });
  w.Frame();
  // The id is read only in endPass, after the next frame's view has already pushed its value;
  // endPass then increments clicks and notes the state as having input. The frame after that sees
  // 1, and its own endPass clears it.
  w.Peek().clickLater().push_back(id);
  for (int i = 0; i < 3; ++i) {
    w.Invalidate();
    w.Frame();
  }
  // Added at the end of the pass after it was put there, seen by the next
  // pass only, and cleared at that pass's end.
  EXPECT_EQ(seen, (std::vector<std::int64_t>{0, 0, 1, 0}));
}

// setRepainting during the build makes next() set redraw_ and request a frame. surfaceFrame then
// takes repaintFrame because the size, scale and text generation still match painted_ and gen_, so
// the view is not called and frame_ stays at 1.
TEST(FrameCycle, PaintOnlyVersusFull) {
  uitest::Window w;
  int builds = 0;
  bool repaint = true;
  w.Attach([&](Context& c) {
    ++builds;
    if (repaint) detail::engineOf(c)->setRepainting();
  });
  w.Frame();
  EXPECT_TRUE(w.Peek().redraw());
  EXPECT_TRUE(w.FrameWanted());
  w.Frame();  // served by a paint-only frame
  EXPECT_EQ(builds, 1);
  EXPECT_EQ(w.Peek().frame(), 1u);
  // A new size no longer matches painted_, so surfaceFrame falls through to runFrame.
  w.Surface().SetSize(400, 200, 1);  // a new size turns it into a full frame
  w.Frame();
  EXPECT_EQ(builds, 2);
}

// With an animation pending on an occluded host, next() sets held_ instead of requesting a frame,
// and holdFrame swallows later ticks while no input is pending.
TEST(FrameCycle, HeldWhileOccludedCaptureRunsAFrame) {
  uitest::Window w;
  int builds = 0;
  w.Attach([&](Context& c) {
    ++builds;
    c.AnimationFrame();
  });
  w.Frame();
  w.Surface().SetOccluded(true);
  w.Frame();  // animating on a hidden window: built, then held
  EXPECT_TRUE(w.Peek().held());
  int before = builds;
  w.Frame();
  EXPECT_EQ(builds, before) << "the tick is swallowed";
  (void)w.Capture();
  EXPECT_EQ(builds, before + 1) << "a capture of a held window runs a frame first";
}

// When Detach reaches Engine::close during the build, inFrame_ is still set, so close only marks
// closing_. runFrame returns right after the view, and endFrame then finishes the close, which
// sets closed_; after that, runFrame and event return at once.
TEST(FrameCycle, CloseInsideAFrame) {
  uitest::Window w;
  int builds = 0;
  w.Attach([&](Context&) {
    ++builds;
    w.Detach();
  });
  w.Frame();
  EXPECT_TRUE(w.Peek().closed());
  EXPECT_EQ(w.Surface().DamagePresents + w.Surface().FullPresents, 0) << "nothing is laid out or presented";
  w.Invalidate();
  w.Frame();
  EXPECT_EQ(builds, 1) << "a closed engine ignores frames";
}

// An entry is erased once frame_ minus its last-used frame exceeds 30, so an entry exactly 30
// frames old survives.
TEST(FrameCycle, SVGCacheKeepsThirty) {
  uitest::Window w;
  w.Attach([](Context&) {});
  for (int i = 0; i < 40; ++i) {
    w.Invalidate();
    w.Frame();
  }
  auto& svgs = w.Peek().svgs();
  std::uint64_t f = w.Peek().frame();
  svgs[{1, 0}] = {nullptr, f - 29};  // 30 frames behind after the next frame
  svgs[{2, 0}] = {nullptr, f - 30};  // 31 behind
  w.Invalidate();
  w.Frame();
  EXPECT_EQ(svgs.count({1, 0}), 1u);
  EXPECT_EQ(svgs.count({2, 0}), 0u);
}

// The first count includes the root state with id 1, which reset gives every pass, plus the five
// boxes. The three boxes no longer built are pruned onto the free list.
TEST(FrameCycle, PruneRecyclesUnbuiltStates) {
  uitest::Window w;
  int n = 5;
  w.Attach([&](Context& c) {
    for (int i = 0; i < n; ++i) Box(c);
  });
  w.Frame();
  EXPECT_EQ(w.Peek().states().Size(), 6u);
  n = 2;
  w.Invalidate();
  w.Frame();
  EXPECT_EQ(w.Peek().states().Size(), 3u);
  EXPECT_EQ(w.Peek().freeStates(), 3u);
}

// Three warm-up frames let the arena, maps and caches reach their steady size; later frames reuse
// them through arena_.Reset in reset(). Copying the captured shared_ptr only touches its reference
// count.
TEST(FrameCycle, SteadyFramesAllocateNothing) {
  uitest::Window w;
  auto shared = std::make_shared<int>(0);  // stored callbacks copy it
  w.Attach([&](Context& c) {
    Column(c).Padding(16).Gap(8).Children([&] {
      Text(c, "title").FontSize(20).Bold();
      for (int i = 0; i < 100; ++i) {
        c.Key(i);
        Row(c).Padding(4, 8).Radius(6).Background(RGBA(200, 220, 240)).Children([&] { Text(c, "name"); })
            .DrawOver([i, shared](Painter&, Rect) { (void)i; });
      }
    });
  });
  for (int i = 0; i < 3; ++i) {
    w.Invalidate();
    w.Frame();
  }
  std::uint64_t before = uitest::Allocations();
  for (int i = 0; i < 5; ++i) {
    w.Invalidate();
    w.Frame();
  }
  EXPECT_EQ(uitest::Allocations() - before, 0u);
}

// A 100×60-point window at scale 2 yields a 200×120 image with 4 bytes per pixel in row-major
// order, so pixel (x, y) is point (x/2, y/2).
TEST(Capture, BoxesAtScaleTwoAndDamageEqualsWhole) {
  uitest::Window w({100, 60, 2});
  int variant = 0;
  w.Attach([&](Context& c) {
    Column(c).Padding(10).Gap(5).Children([&] {
      Box(c).Size(40, 10).Background(RGBA(220, 40, 40)).Radius(3);
      Box(c).Size(variant ? 60 : 30, 10).Background(RGBA(40, 160, 60));
      Row(c).Gap(4).Children([&] {
        Box(c).Size(10, 10).Background(RGBA(40, 60, 220));
        Box(c).Size(10, 10).Background(RGBA(40, 60, 220));
      });
    });
  });
  w.Frame();
  variant = 1;
  w.Invalidate();
  w.Frame();
  EXPECT_GE(w.Surface().DamagePresents, 2);
  raster::Image img = w.Capture();
  ASSERT_EQ(img.W, 200);
  ASSERT_EQ(img.H, 120);
  std::vector<std::uint8_t> whole(img.Pix.begin(), img.Pix.end());
  EXPECT_EQ(w.Surface().Pixels(), whole) << "damage-only presents add up to the whole frame";
  auto px = [&](int x, int y) { return &img.Pix[static_cast<std::size_t>((y * img.W + x) * 4)]; };
  // Pixel (30, 25) is point (15, 12.5), inside the first box: padding 10 puts it at x 10 to 50 and
  // y 10 to 20.
  EXPECT_EQ(px(30, 25)[2], 220) << "red box at (10,10)-(50,20) points";
  // The second box starts at y 10 + 10 + 5 = 25. Pixel (120, 60) is point (60, 30), which lies
  // only inside the widened box, spanning x 10 to 70.
  EXPECT_EQ(px(120, 60)[1], 160) << "green box grew to 60 points";
  EXPECT_EQ(px(5, 5)[0], 255) << "white background";
  std::string dir = std::getenv("VELK_RASTER_PNG") ? std::getenv("VELK_RASTER_PNG") : testing::TempDir();
  // WritePNG's result is asserted false before the file's existence is checked, so false is its
  // success result.
  ASSERT_FALSE(w.WritePNG(dir + "/ui_capture_boxes.png"));
  EXPECT_TRUE(std::filesystem::exists(dir + "/ui_capture_boxes.png"));
}

}  // namespace
}  // namespace velk::ui

namespace velk::ui {
namespace {

TEST(FrameCycle, ThemeFollowsDarkAndPreferences) {
  uitest::Window w;
  bool dark = false;
  w.Conn().IsDark = [&] { return dark; };
  w.Conn().Preferences = [] {
    platform::Preferences p;
    p.Accent = {1, 2, 3, 255};
    p.TextScale = 1.5;
    return p;
  };
  Color bg, accent;
  float size = 0;
  w.Attach([&](Context& c) {
    bg = c.Theme()->Background, accent = c.Theme()->Accent, size = c.Theme()->FontSize;
  });
  w.Frame();
  EXPECT_EQ(bg, LightTheme()->Background);
  EXPECT_EQ(accent, RGBA(1, 2, 3));
  // The preference's text scale times the light theme's 13: 13 × 1.5 = 19.5.
  EXPECT_EQ(size, 19.5f);
  dark = true;
  w.Invalidate();
  w.Frame();
  EXPECT_EQ(bg, LightTheme()->Background) << "the dark flag is cached until the theme changes";
  w.Conn().ThemeChanged();
  w.Frame();
  EXPECT_EQ(bg, DarkTheme()->Background);
}

}  // namespace
}  // namespace velk::ui
