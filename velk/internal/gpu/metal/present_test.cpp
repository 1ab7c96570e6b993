// Presentation: the presenter thread, wide colour, trimming, frame
// statistics.
#include <algorithm>

#include "velk/internal/gpu/metal/fixture_test.h"
#include "velk/internal/raster/raster.h"

namespace velk::metal {
namespace {

// The first frame sets the layer up and draws synchronously on the calling thread; the second
// frame is drawn asynchronously and starts the presenter thread, which fetches the next drawable
// ahead.
TEST_F(MetalTest, PresenterStartsAfterAnAsynchronousPresent) {
  auto r = NewRenderer();
  rendererState& st = r->state();
  ASSERT_FALSE(r->Render(Cards(0)));  // synchronous: the layer was set up
  EXPECT_FALSE(st.pre.started);
  // Every nextDrawable call so far came from the test thread, because the presenter has not
  // started yet.
  for (const auto& id : fake->NextDrawableThreads()) EXPECT_EQ(id, std::this_thread::get_id());
  ASSERT_FALSE(r->Render(Cards(1)));
  EXPECT_TRUE(st.pre.started);
  st.pre.wait();
  const auto threads = fake->NextDrawableThreads();
  // There are three fetches: one for each of the two frames, made on this thread, and one the
  // presenter made ahead on its own thread.
  ASSERT_EQ(threads.size(), 3u);
  EXPECT_NE(threads.back(), std::this_thread::get_id());
  EXPECT_EQ(fake->QosSet(), std::vector<unsigned>{0x21});
  // The next frame takes the prefetched drawable instead of asking.
  ASSERT_FALSE(r->Render(Cards(2)));
  st.pre.wait();
  const auto after = fake->NextDrawableThreads();
  // The count of fetches made on this thread stays at two. Frame 2 took the prefetched drawable,
  // and the only new fetch came from the presenter.
  EXPECT_EQ(std::count(after.begin(), after.end(), std::this_thread::get_id()), 2);
  r->Release();
  // Release stops the presenter thread and clears `started`.
  EXPECT_FALSE(st.pre.started);
}

// When the bounds change, a drawable that was prefetched at the old size is let go. The frame then
// fetches one of the new size itself and presents it synchronously.
TEST_F(MetalTest, PrefetchedDrawableOfTheOldSizeIsReleased) {
  auto r = NewRenderer();
  rendererState& st = r->state();
  ASSERT_FALSE(r->Render(Cards(0)));
  ASSERT_FALSE(r->Render(Cards(1)));
  st.pre.wait();
  Handle prefetched;
  {
    // The presenter thread writes `drawable`, so it is read under the presenter's mutex.
    std::lock_guard l(st.pre.mu);
    prefetched = st.pre.drawable;
  }
  ASSERT_NE(prefetched, 0u);
  fake->SetBounds({0, 0, 80, 60});
  const std::size_t before = fake->NextDrawableThreads().size();
  ASSERT_FALSE(r->Render(Cards(1, 80, 60)));
  // Zero retains means the renderer kept no reference to the stale drawable.
  EXPECT_EQ(fake->Runtime.Retains(prefetched), 0);
  const auto threads = fake->NextDrawableThreads();
  // Exactly one more fetch happened, on this thread, and the presented texture has the new width
  // of 80.
  ASSERT_EQ(threads.size(), before + 1);
  EXPECT_EQ(threads.back(), std::this_thread::get_id());
  EXPECT_EQ(fake->Texture(fake->Presented().back().Texture)->W, 80);
  EXPECT_TRUE(fake->Presented().back().Sync);
}

// Each row either offers the extended sRGB space or does not. SetWide reports whether wide colour
// took effect, and the renderer logs a warning when it cannot.
TEST_F(MetalTest, WideColour) {
  struct row {
    std::string name;
    bool space;
    bool want;
  };
  for (const row& rw : std::vector<row>{{"no extended space", false, false}, {"extended space", true, true}}) {
    SCOPED_TRACE(rw.name);
    NewFake();
    fake->NoExtendedSRGB = !rw.space;
    auto r = NewRenderer();
    const std::size_t logs = Logs().size();
    ASSERT_FALSE(r->Render(Cards(0)));
    EXPECT_EQ(r->SetWide(true), rw.want);
    // A second SetWide(true) gives the same answer. The log check below compares against exactly
    // one line, so the warning is not repeated.
    EXPECT_EQ(r->SetWide(true), rw.want);
    const auto all = Logs();
    // Only the lines logged since this renderer was made are compared.
    const auto lines = std::vector<std::string>(all.begin() + static_cast<std::ptrdiff_t>(logs), all.end());
    if (rw.want) {
      EXPECT_TRUE(lines.empty());
    } else {
      EXPECT_EQ(lines, std::vector<std::string>{"metal: no extended sRGB color space: drawing the nearest sRGB colors"});
    }
    ASSERT_FALSE(r->Render(Cards(1)));
    // 115 is kRGBA16F and 80 is kBGRA8. The layer's format follows whether wide colour took
    // effect.
    EXPECT_EQ(fake->LayerFormat(), rw.want ? 115u : 80u);
    EXPECT_EQ(fake->LayerColorspace(), rw.want ? metaltest::FakeMetal::kExtendedSRGB : metaltest::FakeMetal::kSRGB);
    if (rw.want) {
      // The first frame after the layer's format changes is presented synchronously, into a
      // kRGBA16F texture.
      EXPECT_TRUE(fake->Presented().back().Sync);  // the layer changed
      EXPECT_EQ(fake->Texture(fake->Presented().back().Texture)->Format, 115u);
    }
    // SetWide(false) returns false in both rows, and the next frame puts the layer back to kBGRA8
    // with sRGB.
    EXPECT_FALSE(r->SetWide(false));
    ASSERT_FALSE(r->Render(Cards(2)));
    EXPECT_EQ(fake->LayerFormat(), 80u);
    EXPECT_EQ(fake->LayerColorspace(), metaltest::FakeMetal::kSRGB);
    r->Release();
  }
}

// Every kRGBA16F pipeline build fails, so wide colour is refused and the renderer stays sRGB. Two
// attempts still produce a single log line.
TEST_F(MetalTest, WidePipelinesThatFailStaySRGB) {
  fake->FailPipeline = [](const metaltest::FakePipeline& p) { return p.Format == 115; };
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards(0)));
  EXPECT_FALSE(r->SetWide(true));
  EXPECT_FALSE(r->SetWide(true));
  const auto logs = Logs();
  ASSERT_EQ(logs.size(), 1u);
  EXPECT_EQ(logs[0], "metal: cannot create the ps pipeline: pipeline failed: drawing the nearest sRGB colors");
  // formats[1] is the kRGBA16F state, and its pipeline stays 0 after the failure.
  EXPECT_EQ(r->state().formats[1].pipeline, 0u);
}

TEST_F(MetalTest, IdleWindowIsTrimmedOnce) {
  auto r = NewRenderer();
  rendererState& st = r->state();
  fake->SetNow(1000);
  ASSERT_FALSE(r->Render(Cards(0)));
  // The frame at time 1000 arms the trim timer to fire 2 s later, at 1002.
  EXPECT_EQ(fake->NextFire(), 1002);
  // A frame every second keeps the window whole.
  for (int i = 1; i <= 4; i++) {
    fake->SetNow(1000 + i);
    ASSERT_FALSE(r->Render(Cards(i)));
    fake->FireTimers();
    EXPECT_FALSE(st.trimmed);
  }
  // Before trimming, at least one of the mask texture and the two instance buffers exists.
  EXPECT_NE(st.mask.tex + st.ds.instBufs[0] + st.ds.instBufs[1], 0u);
  // The last frame was at 1004: the timer, re-armed by each firing while
  // frames came, waits until 2 s after it.
  EXPECT_EQ(fake->NextFire(), 1006);
  fake->SetNow(1005.5);
  // At 1005.5 the timer is not due, so nothing fires.
  EXPECT_EQ(fake->FireTimers(), 0);
  EXPECT_FALSE(st.trimmed);
  fake->SetNow(1006);
  EXPECT_EQ(fake->FireTimers(), 1);
  EXPECT_TRUE(st.trimmed);
  // Trimming shrinks the drawable to 1×1 and frees both instance buffers.
  EXPECT_EQ(fake->DrawableSize().W, 1);
  EXPECT_EQ(fake->DrawableSize().H, 1);
  EXPECT_EQ(st.ds.instBufs[0] + st.ds.instBufs[1], 0u);
  // After trimming the timer no longer fires, even much later, until another frame is drawn.
  EXPECT_EQ(fake->FireTimers(), 0);  // parked
  fake->SetNow(1100);
  EXPECT_EQ(fake->FireTimers(), 0);
  // The next frame draws whole and synchronously at full size.
  ASSERT_FALSE(r->Render(Cards(4)));
  EXPECT_FALSE(st.trimmed);
  // A frame after trimming is redrawn whole, presented synchronously and drawn at full width.
  EXPECT_EQ(st.redrew, redrawn::whole);
  EXPECT_TRUE(fake->Presented().back().Sync);
  EXPECT_EQ(fake->DrawableSize().W, kW);
  r->Release();
  // Release leaves no timer behind.
  EXPECT_EQ(fake->Timers(), 0);
}

TEST_F(MetalTest, NoTimerNoTrimming) {
  fake->NoTimers = true;
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards(0)));
  ASSERT_FALSE(r->Render(Cards(1)));
  EXPECT_EQ(fake->Timers(), 0);
  // Without timers, trimming is never armed.
  EXPECT_FALSE(r->state().trimArmed);
}

TEST_F(MetalTest, FrameInfo) {
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards(0)));
  const std::string whole = r->FrameInfo();
  // FrameInfo begins with the builder's summary. Only the text before the first comma is compared.
  EXPECT_EQ(whole.substr(0, whole.find(',')), r->state().ds.b.Summary().substr(0, whole.find(',')));
  ASSERT_FALSE(r->Render(Cards(0)));
  // An identical second frame is reported as "unchanged".
  EXPECT_TRUE(r->FrameInfo().starts_with("unchanged"));
}

}  // namespace
}  // namespace velk::metal

namespace velk::metal {
namespace {

// Frames here are presented through the post function. Tasks are collected in a list and run by
// hand, instead of being run at once.
TEST_F(MetalTest, PostedFrameWaitsForItsDrawable) {
  auto r = NewRenderer();
  rendererState& st = r->state();
  std::mutex mu;
  std::vector<std::function<void()>> tasks;
  r->SetPost([&](std::function<void()> task) {
    std::lock_guard l(mu);
    tasks.push_back(std::move(task));
  });
  ASSERT_FALSE(r->Render(Cards(0)));  // synchronous
  ASSERT_FALSE(r->Render(Cards(1)));  // asynchronous: the presenter fetches ahead
  st.pre.wait();
  // From here on, drawable fetches block until ReleaseDrawables.
  fake->HoldDrawables();
  ASSERT_FALSE(r->Render(Cards(4)));  // takes the fetched drawable; the next fetch waits
  // No drawable is free, so Cards(2) is encoded into `pending.cb` and not presented. The presented
  // count stays at 3.
  ASSERT_FALSE(r->Render(Cards(2)));  // encoded ahead, kept
  EXPECT_NE(st.pending.cb, 0u);
  EXPECT_EQ(fake->Presented().size(), 3u);
  int woken = 0;
  // While a frame is pending, Ready returns false and keeps `wake`, to be called once the frame is
  // presented.
  EXPECT_FALSE(r->Ready([&] { woken++; }));
  fake->ReleaseDrawables();
  // Spin until the presenter, now unblocked, posts its task.
  for (;;) {
    {
      std::lock_guard l(mu);
      if (!tasks.empty()) break;
    }
    std::this_thread::yield();
  }
  std::function<void()> task;
  {
    std::lock_guard l(mu);
    task = std::move(tasks.front());
  }
  // Running the task presents the pending frame, clears `pending.cb` and calls the stored wake
  // exactly once.
  task();  // on the main thread, as the post function promises
  EXPECT_EQ(st.pending.cb, 0u);
  EXPECT_EQ(woken, 1);
  EXPECT_TRUE(r->Ready([] {}));
  ASSERT_EQ(fake->Presented().size(), 4u);
  raster::Image want = raster::NewImage(kW, kH);
  raster::Render(want, Cards(2));
  const raster::Image got = fake->Screen();
  int worst = 0;
  // The screen must match the reference raster of Cards(2) to within 1 in every component.
  for (std::size_t i = 0; i < got.Pix.size(); i++) worst = std::max(worst, std::abs(int{got.Pix[i]} - int{want.Pix[i]}));
  EXPECT_LE(worst, 1);
  st.pre.wait();
  ASSERT_FALSE(r->Render(Cards(3)));
  EXPECT_EQ(fake->Presented().size(), 5u);
  // A task posted for a renderer that is gone by the time it runs.
  st.pre.wait();
  fake->HoldDrawables();
  ASSERT_FALSE(r->Render(Cards(5)));
  ASSERT_FALSE(r->Render(Cards(6)));
  EXPECT_NE(st.pending.cb, 0u);
  fake->ReleaseDrawables();
  st.pre.wait();
  r.reset();
  std::lock_guard l(mu);
  ASSERT_EQ(tasks.size(), 2u);
  tasks.back()();
}

}  // namespace
}  // namespace velk::metal
