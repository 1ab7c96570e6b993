/*
 * Tests the window host against a fake GPU renderer driven by a script, and against the test
 * window's clock, surface, connection and clipboard. GPUFixture installs a global renderer
 * factory. The factory counts every attempt to make a renderer and gives each FakeGPU pointers
 * into the fixture's own script, counter, readiness flag and wake slot. A test therefore steers
 * every renderer, including ones made later, by editing fixture fields between frames. The factory
 * is process-wide, so the destructor clears it before those fields are freed. The rest of the
 * tests cover the frame-statistics setting and log line, with no renderer involved.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

// A GPU renderer whose Render errors are scripted.
struct FakeGPU final : detail::GPURenderer {
  // Errors for successive Render calls, taken from the front; an empty script means every later
  // render succeeds.
  std::vector<base::Error>* script;
  int* renders;
  // When *ready is false, Ready keeps the wake callback in *wake and reports the renderer busy;
  // the test calls that callback later to signal readiness.
  bool* ready = nullptr;
  std::function<void()>* wake = nullptr;
  // Copied by value when the renderer is made, so changing the fixture's waits affects only
  // renderers made afterwards.
  bool waits = false;
  void Release() override {}
  // Counts every call, failing ones included, before consulting the script.
  base::Error Render(const scene::Scene&) override {
    ++*renders;
    if (script->empty()) return {};
    base::Error e = script->front();
    script->erase(script->begin());
    return e;
  }
  bool HasReady() override { return waits; }
  bool Ready(std::function<void()> w) override {
    if (*ready) return true;
    *wake = std::move(w);
    return false;
  }
};

struct GPUFixture {
  // Each make consumes one entry; an entry that tests false is consumed and the make goes on.
  std::vector<base::Error> script;
  std::vector<base::Error> makeErrors;
  // made counts attempts, failed ones included, because the factory increments it before checking
  // makeErrors.
  int renders = 0, made = 0;
  bool waits = false, ready = true;
  std::function<void()> wake;
  base::Time lastNow;
  uitest::Window w;
  GPUFixture() {
    // The lambda captures this, so the fixture must outlive every renderer and every make; the
    // destructor's reset keeps later tests from reaching freed fields.
    detail::setNewGPURenderer([this](std::uintptr_t) -> base::Result<std::unique_ptr<detail::GPURenderer>> {
      ++made;
      if (!makeErrors.empty()) {
        base::Error e = makeErrors.front();
        makeErrors.erase(makeErrors.begin());
        if (e) return std::unexpected(e);
      }
      auto g = std::make_unique<FakeGPU>();
      g->script = &script, g->renders = &renders, g->waits = waits, g->ready = &ready, g->wake = &wake;
      return g;
    });
    w.Surface().SetNative({.Layer = 1});
    w.Attach([this](Context& c) {
      // Records the tick time each build sees, so a test can tell which tick a frame was built
      // for.
      lastNow = c.Now();
      Box(c).Size(10, 10).Background(RGBA(1, 2, 3));
    });
  }
  // Clears the global factory so later tests fall back to whatever the host makes by default.
  ~GPUFixture() { detail::setNewGPURenderer(nullptr); }
  void frame() {
    // Invalidating first gives every call work to build and draw, so each frame reaches the
    // renderer.
    w.Invalidate();
    w.Frame();
  }
};

base::Error boom() { return base::Error::New("boom"); }

TEST(Host, SoftwareWithoutGPU) {
  // Set before the fixture and its first frame so no renderer is made; unset afterwards so later
  // tests use the GPU path.
  setenv("VELK_GPU", "0", 1);
  GPUFixture f;
  f.frame();
  unsetenv("VELK_GPU");
  EXPECT_EQ(f.made, 0);
  EXPECT_EQ(f.w.Surface().DamagePresents, 1);
  EXPECT_EQ(f.w.Readies(), 0);
  f.w.RunPosted();
  // Readiness is not reported during the frame itself but by posted work that runs afterwards.
  EXPECT_EQ(f.w.Readies(), 1) << "Ready is posted after the first drawn frame";
}

// The first renderer fails once, so a second is made and renders in the same frame: two makes, two
// renders, no software present, and a pair of log lines in that order.
TEST(Host, RenderFailureReplacedInSameFrame) {
  GPUFixture f;
  f.script = {boom()};
  testing::internal::CaptureStderr();
  f.frame();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.made, 2);
  EXPECT_EQ(f.renders, 2);
  EXPECT_EQ(f.w.Surface().DamagePresents, 0) << "drawn on the GPU";
  auto fail = log.find("velk: drawing without the GPU: boom");
  ASSERT_NE(fail, std::string::npos) << log;
  EXPECT_NE(log.find("velk: drawing with the GPU again", fail), std::string::npos) << log;
}

// After a frame where both the renderer and its replacement fail, make attempts are spaced 1, 2,
// 4, 8 and 16 s apart, then held at 30 s, which is less than the next doubling of 32 s.
TEST(Host, RetriesBackOff) {
  GPUFixture f;
  f.frame();  // working renderer
  std::vector<long> gaps;
  base::Time last = f.w.Clock().Now();
  // Each failure: render fails twice (the renderer and its immediate
  // replacement), then retries fail to make a renderer.
  f.script = {boom(), boom()};
  testing::internal::CaptureStderr();
  f.frame();
  int made = f.made;
  for (int i = 0; i < 7; ++i) {
    // Arms one make failure so that this attempt fails too and the next wait doubles.
    f.makeErrors = {boom()};
    // Present every 500 ms until a renderer is made again.
    while (f.made == made) {
      f.w.Clock().Advance(500ms);
      f.frame();
    }
    made = f.made;
    base::Time now = f.w.Clock().Now();
    gaps.push_back(static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(now.Sub(last)).count()));
    last = now;
  }
  testing::internal::GetCapturedStderr();
  EXPECT_EQ(gaps, (std::vector<long>{1000, 2000, 4000, 8000, 16000, 30000, 30000}));
}

TEST(Host, PaintersAskWhetherDrawingIsAcceleratedAndBuildAgainWhenItChanges) {
  std::vector<base::Error> script;
  int renders = 0, made = 0;
  bool ready = true;
  std::function<void()> wake;
  // A local factory is used because the window must be destroyed before the factory is cleared;
  // the lambda captures locals by reference.
  detail::setNewGPURenderer([&](std::uintptr_t) -> base::Result<std::unique_ptr<detail::GPURenderer>> {
    ++made;
    auto g = std::make_unique<FakeGPU>();
    g->script = &script, g->renders = &renders, g->ready = &ready, g->wake = &wake;
    return g;
  });
  std::vector<bool> answers;
  {
    uitest::Window w;
    w.Surface().SetNative({.Layer = 1});
    w.Attach([&](Context& c) {
      Box(c).Size(10, 10).Draw([&](Painter& p, Rect) { answers.push_back(p.Accelerated()); });
    });
    w.Invalidate();
    w.Frame();
    EXPECT_EQ(made, 1) << "asking during the first frame makes the renderer";
    // Baseline count; the explicit Invalidate below adds exactly one, so anything beyond before +
    // 1 is a rebuild the host asked for.
    const int before = w.Invalidations();
    // The renderer and its replacement both fail: the frame ends in software.
    script = {boom(), boom()};
    testing::internal::CaptureStderr();
    w.Invalidate();
    w.Frame();
    testing::internal::GetCapturedStderr();
    EXPECT_GT(w.Invalidations(), before + 1) << "the answer changed: the painters build again";
    w.Invalidate();
    w.Frame();
    const int steady = w.Invalidations();
    w.Invalidate();
    w.Frame();
    // Once drawing stays in software, the explicit Invalidate is the only invalidation per frame.
    EXPECT_EQ(w.Invalidations(), steady + 1) << "an unchanged answer asks for nothing";
  }
  detail::setNewGPURenderer(nullptr);
  // Three answers at least: the first frame's, the build of the frame whose present failed (still
  // accelerated), and a later software build.
  ASSERT_GE(answers.size(), 3u);
  EXPECT_TRUE(answers[0]);
  EXPECT_TRUE(answers[1]) << "told before the failing present";
  EXPECT_FALSE(answers.back()) << "drawn in software since";
}

TEST(Host, ResetMakesRendererWithoutAgainLine) {
  GPUFixture f;
  f.frame();
  platform::SurfaceEvent reset;
  // A device reset makes the next frame build a new renderer, with no "again" log line, since no
  // failure came before it.
  reset.Kind = platform::kEventDeviceReset;
  f.w.Conn().Event(reset);
  testing::internal::CaptureStderr();
  f.frame();
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_EQ(f.made, 2);
  EXPECT_EQ(log.find("again"), std::string::npos) << log;
}

// A paced tick arriving while the renderer is busy is held, and a second tick is dropped. The
// renderer's wake, even from another thread, reaches the window as posted work and asks for one
// frame. That frame is built with the held tick's time.
TEST(Host, PacedTickHeldThenReplayed) {
  GPUFixture f;
  // Set before the first frame so that every renderer made from here on has HasReady true.
  f.waits = true;
  f.frame();  // makes the renderer (ready)
  f.ready = false;
  f.made = 0;
  // A new renderer that is busy: reset and make it again.
  platform::SurfaceEvent reset;
  reset.Kind = platform::kEventDeviceReset;
  f.w.Conn().Event(reset);
  f.frame();  // the new renderer draws this frame (unpaced)
  std::uint64_t frame = f.w.Peek().frame();
  base::Time first = f.w.Clock().Now();
  f.w.Invalidate();
  f.w.Frame(true);  // held
  f.w.Clock().Advance(5ms);
  f.w.Frame(true);  // dropped
  EXPECT_EQ(f.w.Peek().frame(), frame);
  // Calling wake on another thread checks that the effect travels through posted work, delivered
  // here by RunPosted.
  std::thread([&] { f.wake(); }).join();  // the renderer wakes from its own thread
  f.w.Clock().Advance(5ms);
  f.w.RunPosted();
  EXPECT_EQ(f.w.Surface().FrameNows, 1);
  ASSERT_TRUE(f.w.FrameWanted());
  f.ready = true;
  f.w.Frame();  // the frame FrameNow delivers
  EXPECT_EQ(f.w.Peek().frame(), frame + 1) << "one frame for the two ticks";
  EXPECT_EQ(f.lastNow, first) << "built with the first tick's time";
}

// After a frame, idle freeing fires once somewhere between 1 s and 2.5 s of quiet, and not again
// during a further 10 s with nothing new.
TEST(Host, IdleFreesOnce) {
  uitest::Window w;
  w.Attach([](Context& c) { Box(c).Size(5, 5).Background(RGBA(9, 9, 9)); });
  w.Frame();
  w.Clock().Advance(1s);
  w.RunPosted();
  EXPECT_EQ(w.Surface().Idles, 0);
  w.Clock().Advance(1500ms);
  w.RunPosted();
  EXPECT_EQ(w.Surface().Idles, 1);
  w.Clock().Advance(10s);
  w.RunPosted();
  EXPECT_EQ(w.Surface().Idles, 1);
}

TEST(Host, ClipboardFaults) {
  uitest::Window w;
  Services s;
  w.Attach([&](Context& c) { s = c.Services(); });
  w.Frame();
  // An empty data pointer; failing reads and writes are set on top of it.
  w.Clipboard().Data = std::shared_ptr<const transfer::Data>();
  w.Clipboard().FailReads = base::Error::New("pasteboard gone");
  w.Clipboard().FailWrites = base::Error::New("pasteboard locked");
  testing::internal::CaptureStderr();
  // A failed read yields nullptr and a log line carrying the clipboard's error text.
  EXPECT_EQ(s.ReadClipboardData({"text/plain"}), nullptr);
  s.WriteClipboardData(nullptr);
  std::string log = testing::internal::GetCapturedStderr();
  EXPECT_NE(log.find("velk: reading the clipboard: pasteboard gone"), std::string::npos) << log;
  EXPECT_NE(log.find("velk: writing the clipboard: pasteboard locked"), std::string::npos) << log;
}

// The element acting as the maximize button reaches the window when its box
// changes, once per change; a frame without one clears the area.
TEST(Host, MaximizeButtonReachesTheWindow) {
  uitest::Window w;
  std::vector<platform::RectF> sent;
  w.Conn().SetMaximizeButton = [&sent](const platform::RectF& r) { sent.push_back(r); };
  float width = 30;
  bool shown = true;
  w.Attach([&](Context& c) {
    Row(c).Padding(4).Children([&] {
      if (shown) Box(c).Size(width, 20).MaximizeButton();
    });
  });
  struct Step {
    const char* name;
    float width;
    bool shown;
    std::vector<platform::RectF> want;  // what this frame sends
  };
  // Row padding 4 puts the box at (4, 4). An unchanged box sends nothing, a width change sends the
  // new rect, and removing the element sends an all-zero rect once.
  const Step steps[] = {
      {"first", 30, true, {{4, 4, 30, 20}}},
      {"unchanged", 30, true, {}},
      {"wider", 40, true, {{4, 4, 40, 20}}},
      {"gone", 40, false, {{0, 0, 0, 0}}},
  };
  for (const Step& k : steps) {
    SCOPED_TRACE(k.name);
    width = k.width, shown = k.shown;
    sent.clear();
    w.Invalidate();
    w.Frame();
    ASSERT_EQ(sent.size(), k.want.size());
    for (std::size_t i = 0; i < sent.size(); ++i) {
      EXPECT_EQ(sent[i].X, k.want[i].X);
      EXPECT_EQ(sent[i].Y, k.want[i].Y);
      EXPECT_EQ(sent[i].W, k.want[i].W);
      EXPECT_EQ(sent[i].H, k.want[i].H);
    }
  }
}

// A change of the system's look passes the interface font to the text
// system again, as attaching did.
TEST(Host, ThemeChangePassesTheUIFontAgain) {
  uitest::Window w;
  int asked = 0;
  // The family is the text system's default, so other tests are unaffected.
  w.Conn().UIFont = [&asked] {
    ++asked;
    return std::string();
  };
  w.Attach([](Context& c) { Box(c).Size(5, 5); });
  w.Frame();
  EXPECT_EQ(asked, 1);
  w.Conn().ThemeChanged();
  EXPECT_EQ(asked, 2);
}

// Services copied out of a context keep working from other threads. After Detach, reads return
// empty and writes are dropped, and Invalidate does not fail once the window is gone. A
// default-constructed Services reads empty.
TEST(Services, AfterCloseAndFromThreads) {
  Services s;
  {
    uitest::Window w;
    w.Attach([&](Context& c) { s = c.Services(); });
    w.Frame();
    w.Clipboard().Text = "hello";
    std::string got;
    std::thread([&] { got = s.ReadClipboard(); }).join();
    EXPECT_EQ(got, "hello");
    w.Detach();
    EXPECT_EQ(s.ReadClipboard(), "");
    s.WriteClipboard("x");
    EXPECT_EQ(w.Clipboard().Text, "hello");
    s.Invalidate();  // still reaches the closed window, which ignores it
  }
  s.Invalidate();  // the window is gone
  EXPECT_EQ(s.ReadClipboard(), "");
  EXPECT_EQ(Services{}.ReadClipboard(), "");
}

TEST(FrameStats, Setting) {
  struct Case {
    const char* in;
    bool on;
    double ms;
    bool warn;
  };
  // Surrounding spaces are trimmed; "all" means on with no threshold; "On" defaults to 8 ms; "0"
  // turns stats off, yet "0.0" is on with a 0 ms threshold; negative or non-numeric input warns
  // and falls back to on at 8 ms; empty is off.
  const Case cases[] = {{" all ", true, 0, false}, {"On", true, 8, false}, {"0", false, 0, false},
                        {"0.0", true, 0, false},   {"2.5", true, 2.5, false}, {"-1", true, 8, true},
                        {"fast", true, 8, true},   {"", false, 0, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.in);
    bool warn = false;
    auto s = detail::frameStatsSetting(c.in, &warn);
    EXPECT_EQ(s.on, c.on);
    if (c.on) {
      // Milliseconds go to nanoseconds, so 2.5 becomes a Duration of 2500000.
      EXPECT_EQ(s.threshold, base::Duration(static_cast<std::int64_t>(c.ms * 1e6)));
    }
    EXPECT_EQ(warn, c.warn);
  }
}

TEST(FrameStats, Line) {
  uitest::VirtualClock clock;
  detail::FrameStats st(base::Duration{0}, clock);
  st.Begin(10);
  clock.Advance(2ms);
  st.SetPasses(2);
  st.Lap(0);
  clock.Advance(1ms);
  st.Lap(1);
  clock.Advance(3ms);
  st.Lap(2);
  clock.Advance(500us);
  st.Lap(3);
  clock.Advance(100us);
  std::string line = st.End(7, 12, "");
  // Laps split the 6.6 ms as 2.0 + 1.0 + 3.0 + 0.5, with the remaining 0.1 after the last lap
  // reported as other.
  std::string want_prefix =
      "velk: frame 7 took 6.6 ms: build 2.0 (2 passes), layout 1.0, paint 3.0, present 0.5 (not shown), other 0.1; "
      "meanwhile the process made about ";
  EXPECT_EQ(line.substr(0, want_prefix.size()), want_prefix);
  EXPECT_NE(line.find(" KB, 2 text layouts; no GC"), std::string::npos) << line;
}

}  // namespace
}  // namespace velk::ui
