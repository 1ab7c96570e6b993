// Frames: drawing, partial redraws over rotating drawables, presenting,
// instance buffers and the sticky error.
#include <algorithm>
#include <cstdlib>

#include "velk/internal/gpu/metal/fixture_test.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/png.h"

namespace velk::metal {
namespace {

// The largest per-channel difference between two images of one size.
int worst(const raster::Image& a, const raster::Image& b) {
  // Compares bytes only up to the shorter buffer; for example bytes 10 and 12 give 2.
  int w = 0;
  for (std::size_t i = 0; i < a.Pix.size() && i < b.Pix.size(); i++) w = std::max(w, std::abs(int{a.Pix[i]} - int{b.Pix[i]}));
  // Images of different sizes score 256, above any single byte difference, so every tolerance
  // check on them fails.
  return a.Pix.size() == b.Pix.size() ? w : 256;
}

// The reference picture: the same scene drawn by the CPU rasteriser.
raster::Image cpu(const scene::Scene& s) {
  raster::Image img = raster::NewImage(s.Width, s.Height);
  raster::Render(img, s);
  return img;
}

// A zero-width scene is not an error, yet nothing is drawn or presented and the drawable is never
// sized.
TEST_F(MetalTest, EmptySceneDrawsNothing) {
  auto r = NewRenderer();
  scene::Scene s = Cards();
  s.Width = 0;
  EXPECT_FALSE(r->Render(s));
  EXPECT_TRUE(fake->Draws().empty());
  EXPECT_TRUE(fake->Presented().empty());
  EXPECT_EQ(fake->DrawableSize().W, 0);
}

// A scale of 0 is taken as 1 and still draws without error.
TEST_F(MetalTest, ScaleZeroIsOne) {
  auto r = NewRenderer();
  scene::Scene s = Cards();
  s.Scale = 0;
  EXPECT_FALSE(r->Render(s));
  EXPECT_EQ(r->state().scale, 1.0);
}

// One frame must present once, match the CPU rendering within one level per channel and size the
// drawable to the scene.
TEST_F(MetalTest, FrameMatchesTheCPURenderer) {
  auto r = NewRenderer();
  const scene::Scene s = Cards();
  ASSERT_FALSE(r->Render(s));
  ASSERT_EQ(fake->Presented().size(), 1u);
  const raster::Image got = fake->Screen(), want = cpu(s);
  raster::rastertest::Save(got, "metal-cards");
  EXPECT_LE(worst(got, want), 1);
  EXPECT_EQ(fake->DrawableSize().W, kW);
  EXPECT_EQ(fake->DrawableSize().H, kH);
}

// The third frame repeats the second, so it must add no draw and no present: two presents remain,
// and the info line says "unchanged".
TEST_F(MetalTest, UnchangedSceneDrawsNothing) {
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards()));
  ASSERT_FALSE(r->Render(Cards(4)));
  const auto draws = fake->Draws().size();
  ASSERT_FALSE(r->Render(Cards(4)));
  EXPECT_EQ(r->state().redrew, redrawn::unchanged);
  EXPECT_EQ(fake->Presented().size(), 2u);
  EXPECT_EQ(fake->Draws().size(), draws);
  EXPECT_TRUE(r->FrameInfo().starts_with("unchanged")) << r->FrameInfo();
}

// Each frame moves to a different card count (i * 3 % 17 gives 0, 3, 6, 9, 12, 15, 1, 4, 7), so
// every frame has damage to redraw.
TEST_F(MetalTest, PartialRedrawsOverRotatingDrawables) {
  auto r = NewRenderer();
  // The specialised pipelines first, so that no pipeline changes while
  // the frames are checked (a change redraws what it draws).
  ASSERT_FALSE(r->Render(Cards(1)));
  WaitBuilt(r->state(), 20);
  ASSERT_FALSE(r->Render(Cards(2)));
  WaitIdle(r->state());
  // Frames that move one card: each drawable of the three misses the
  // frames drawn into the other two.
  for (int i = 0; i < 9; i++) {
    SCOPED_TRACE(i);
    const scene::Scene s = Cards(i * 3 % 17);
    ASSERT_FALSE(r->Render(s));
    const raster::Image got = fake->Screen(), want = cpu(s);
    EXPECT_LE(worst(got, want), 1);
    // Part redraws are required only from the fifth frame on; the earlier ones may still redraw
    // whole.
    if (i >= 4) {
      EXPECT_EQ(r->state().redrew, redrawn::part);
    }
    if (i == 8) raster::rastertest::Save(got, "metal-partial");
  }
  EXPECT_TRUE(r->FrameInfo().starts_with("redrew ")) << r->FrameInfo();
}

// With partial redraw switched off, every frame must redraw whole and still end on the right
// picture.
TEST_F(MetalTest, PartialSwitchedOffRedrawsWhole) {
  SetPartialOff(true);
  auto r = NewRenderer();
  for (int i = 0; i < 5; i++) {
    ASSERT_FALSE(r->Render(Cards(i)));
    EXPECT_EQ(r->state().redrew, redrawn::whole);
  }
  for (const auto& d : fake->Draws()) EXPECT_NE(d.Function, "down");  // no part cleared
  EXPECT_LE(worst(fake->Screen(), cpu(Cards(4))), 1);
}

// Presents are logged with their Sync flag: the first frame, the hole frame and the frame after it
// are synchronous, the others are not.
TEST_F(MetalTest, HolesPresentSynchronouslyTwice) {
  auto r = NewRenderer();
  scene::Scene holes = Cards(2);
  scene::Op hole;
  hole.Kind = scene::Kind::Hole;
  hole.Rect = {30, 30, 10, 10};
  holes.Ops.push_back(hole);
  ASSERT_FALSE(r->Render(Cards()));  // the first frame sets the layer up: synchronous
  ASSERT_FALSE(r->Render(Cards(1)));
  ASSERT_FALSE(r->Render(holes));
  ASSERT_FALSE(r->Render(Cards(3)));
  ASSERT_FALSE(r->Render(Cards(4)));
  std::vector<bool> sync;
  for (const auto& p : fake->Presented()) sync.push_back(p.Sync);
  EXPECT_EQ(sync, (std::vector<bool>{true, false, true, true, false}));
  // Synchronous presenting goes through the drawable, never through the layer's transaction mode.
  EXPECT_FALSE(fake->PresentsWithTransaction());
}

TEST_F(MetalTest, InstanceBuffersGrow) {
  auto r = NewRenderer();
  // Builds n small fills at fractional sizes, spread over a 60 by 40 area, with a colour that
  // varies by index, so each fill becomes its own instance.
  auto many = [](int n) {
    scene::Scene s;
    s.Reset(kW, kH, {255, 255, 255, 255});
    for (int i = 0; i < n; i++) {
      s.Ops.push_back(gpu::gputest::Fill({static_cast<float>(i % 60), static_cast<float>(i % 40), 3.5f, 2.5f},
                                         {static_cast<std::uint8_t>(i), 20, 30, 128}));
    }
    return s;
  };
  ASSERT_FALSE(r->Render(many(600)));
  const auto n1 = static_cast<std::int64_t>(r->state().ds.b.Instances.size());
  ASSERT_FALSE(r->Render(many(2000)));
  const auto n2 = static_cast<std::int64_t>(r->state().ds.b.Instances.size());
  // The first frame's instances must fit the 1024 minimum even after growing by half, and the
  // second's must exceed it.
  ASSERT_LE(n1 * 3 / 2, 1024);
  ASSERT_GT(n2, 1024);
  // Each slot's buffer holds its capacity times 224 bytes: 1024 for the first frame, and one and a
  // half times the instance count for the second; 2000 instances, for example, would give 3000,
  // that is 672000 bytes.
  const std::vector<std::int64_t> want = {1024 * 224, n2 * 3 / 2 * 224};
  EXPECT_EQ(fake->BufferLengths(), want);
  EXPECT_EQ(r->state().ds.instCaps, (std::array<std::int64_t, 2>{1024, n2 * 3 / 2}));
}

TEST_F(MetalTest, FailedCommandBufferIsSticky) {
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards(0)));
  // The next command buffer committed is marked failed with this text.
  fake->FailNextCommandBuffer("GPU hang");
  ASSERT_FALSE(r->Render(Cards(1)));  // slot 1 fails when it completes
  ASSERT_FALSE(r->Render(Cards(2)));  // slot 0
  // Three calls in a row return the same text, so the error is kept rather than reported once.
  for (int i = 3; i < 6; i++) {
    auto err = r->Render(Cards(i));  // slot 1's failure is found, and kept
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), "metal: a frame failed: GPU hang");
  }
}

}  // namespace
}  // namespace velk::metal
