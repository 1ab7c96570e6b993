/*
 * Tests surface windows end to end on a real display. Each test opens a window with a surface,
 * shows it, and waits until it is managed at the requested content size; frames are then presented
 * and compared byte for byte with a screenshot. Further tests cover a scale of 2 in a child
 * process, frame pacing (no ticks while idle, coalesced and deferred requests), occlusion, resize
 * and focus events, the background before the first frame, and a hidden title bar. Each test
 * closes its window at the end.
 */
#include <gtk/gtk.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/testenv_test.h"
#include "velk/transfer/transfer.h"

namespace velk::gtk {
namespace {

using gtktest::RecordingWindow;
using gtktest::Until;

// handler is declared before window, so it is destroyed after it, and the window never outlives
// its handler.
struct OpenSurface {
  RecordingWindow handler;
  std::unique_ptr<platform::Window> window;
  platform::Surface& surface() { return *window->Surface(); }
  SurfaceProbe probe() { return Probe(surface()); }
};

// Flushes requests to the display server, then handles every queued GTK event without blocking, so
// a following screenshot sees the latest state.
void settle() {
  gdk_display_sync(gdk_display_get_default());
  while (gtk_events_pending()) gtk_main_iteration_do(FALSE);
}

// Lets the loop turn for a while (the frame clock ticks only with time).
void idle(platform::Backend& b) { Until(b, [] { return false; }, std::chrono::milliseconds(300)); }

// UseContentSize makes width and height the content size, which open then waits for the surface to
// report.
platform::WindowOptions surfaceOptions(std::int64_t width = 240, std::int64_t height = 160) {
  platform::WindowOptions o;
  o.Title = "surface";
  o.X = 300;
  o.Y = 200;
  o.Width = width;
  o.Height = height;
  o.UseContentSize = true;
  o.Resizable = o.Closable = o.Minimizable = o.Maximizable = true;
  o.Surface = true;
  return o;
}

// Returns null, after recording a test failure, when the backend refuses the window. Otherwise it
// waits until the window is managed and the surface reports the requested size in points.
std::unique_ptr<OpenSurface> open(const platform::WindowOptions& options) {
  TestApp& app = testApp();
  auto s = std::make_unique<OpenSurface>();
  auto made = app.backend->NewWindow(options, s->handler);
  EXPECT_TRUE(made.has_value());
  if (!made) return nullptr;
  s->window = std::move(*made);
  EXPECT_NE(s->window->Surface(), nullptr);
  s->window->Show();
  EXPECT_TRUE(Until(*app.backend, [&] {
    platform::SurfaceSize size = s->surface().Size();
    return gtktest::Managed(*s->window) && size.Width == static_cast<double>(options.Width) &&
           size.Height == static_cast<double>(options.Height);
  }));
  settle();
  return s;
}

// An opaque test frame of `width` × `height` pixels: gradients that differ
// with `seed`, blue, green, red, alpha.
std::vector<std::uint8_t> gradient(std::int64_t width, std::int64_t height, int seed) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(width * height * 4));
  for (std::int64_t y = 0; y < height; ++y) {
    for (std::int64_t x = 0; x < width; ++x) {
      std::uint8_t* p = px.data() + (y * width + x) * 4;
      // Blue runs from 0 to 255 across the width; the max with 1 avoids dividing by zero when the
      // width is 1. For example, with width 240, x 239 and seed 1, the value is 255 + 40 = 295,
      // which is masked to 39.
      p[0] = static_cast<std::uint8_t>((x * 255 / std::max<std::int64_t>(width - 1, 1) + seed * 40) & 0xff);
      p[1] = static_cast<std::uint8_t>((y * 255 / std::max<std::int64_t>(height - 1, 1) + seed * 90) & 0xff);
      p[2] = static_cast<std::uint8_t>(((x + y) * 3 + seed * 17) & 0xff);
      // Alpha 255 keeps the frame opaque, so a screenshot can equal it byte for byte.
      p[3] = 255;
    }
  }
  return px;
}

// Presents through `present` and waits until the drawing area painted it.
template <class F>
void presentAndWait(OpenSurface& s, F present) {
  // The count is taken before presenting, so only a paint that comes later ends the wait.
  std::int64_t paints = s.probe().Paints;
  present();
  EXPECT_TRUE(Until(*testApp().backend, [&] { return s.probe().Paints > paints; }));
  settle();
}

// Compares the window's screenshot with `want` (rows of width·4 bytes).
void expectScreen(OpenSurface& s, const std::vector<std::uint8_t>& want, std::int64_t width, std::int64_t height,
                  const std::string& png = "") {
  auto shot = gtktest::Screenshot(*s.window);
  ASSERT_TRUE(shot.has_value()) << shot.error().Text();
  // When a file name is given, the shot is saved before the size checks so it can be inspected
  // even if they fail.
  if (!png.empty()) {
    ASSERT_FALSE(gtktest::SavePNG(*shot, png));
  }
  ASSERT_EQ(shot->Width, width);
  ASSERT_EQ(shot->Height, height);
  std::size_t differ = 0;
  // Compares over want's length only; when want covers width·height·4 bytes, the size asserts
  // above make the two buffers match in length.
  for (std::size_t i = 0; i < want.size(); ++i) differ += shot->Pixels[i] != want[i];
  EXPECT_EQ(differ, 0u) << "bytes that differ from the presented frame";
}

TEST(SurfaceTest, APresentedFrameIsWhatTheScreenShows) {
  auto s = open(surfaceOptions());
  ASSERT_TRUE(s);
  platform::SurfaceSize size = s->surface().Size();
  // Frame size in device pixels: points multiplied by the scale.
  auto w = static_cast<std::int64_t>(size.Width * size.Scale), h = static_cast<std::int64_t>(size.Height * size.Scale);
  // Frames it cannot take change nothing.
  std::vector<std::uint8_t> small(16);
  // Sixteen bytes are too few for a full w×h frame, and the next call is empty.
  s->surface().PresentPixels(small, w * 4, w, h);
  s->surface().PresentPixels(small, 0, 0, 0);
  s->surface().PresentPixels(small, 4, 2, 2);  // stride shorter than a row
  // No image is kept from the rejected frames.
  EXPECT_FALSE(s->probe().HasImage);

  std::vector<std::uint8_t> first = gradient(w, h, 1);
  presentAndWait(*s, [&] { s->surface().PresentPixels(first, w * 4, w, h); });
  expectScreen(*s, first, w, h);

  // A damaged frame copies only its rectangles: outside them the screen keeps
  // the first frame although the new buffer differs everywhere.
  std::vector<std::uint8_t> second = gradient(w, h, 2);
  // On a 240 by 160 frame, the second rectangle spans x 150 to 240 and y 100 to 160, reaching the
  // right and bottom edges.
  std::vector<platform::Rect> damage{{10, 20, 60, 40}, {150, 100, 90, 60}};
  std::vector<std::uint8_t> want = first;
  // Builds the expected picture by copying each damaged row from second into first, at byte offset
  // (y·w + x)·4.
  for (const platform::Rect& r : damage) {
    for (std::int64_t y = r.Y; y < r.Y + r.Height; ++y) {
      std::copy_n(second.begin() + (y * w + r.X) * 4, r.Width * 4, want.begin() + (y * w + r.X) * 4);
    }
  }
  ASSERT_NE(s->surface().AsDamageSurface(), nullptr);
  presentAndWait(*s, [&] { s->surface().AsDamageSurface()->PresentDamage(second, w * 4, w, h, damage); });
  expectScreen(*s, want, w, h);

  EXPECT_EQ(s->surface().Native().Widget, 0u);
  EXPECT_GE(s->surface().RefreshRate(), 0);
  s->window->Close();
}

// The same at two device pixels per point, in a child process started with
// GDK_SCALE=2 (GDK reads it once, at start).
TEST(SurfaceTest, AScaledFrameIsWhatTheScreenShows) {
  if (std::getenv("VELK_GTK_SCALED_CHILD")) {
    auto s = open(surfaceOptions(120, 80));
    ASSERT_TRUE(s);
    platform::SurfaceSize size = s->surface().Size();
    ASSERT_EQ(size.Scale, 2);
    // 120×80 points at scale 2 are 240×160 device pixels.
    std::int64_t w = 240, h = 160;
    std::vector<std::uint8_t> frame = gradient(w, h, 3);
    presentAndWait(*s, [&] { s->surface().PresentPixels(frame, w * 4, w, h); });
    expectScreen(*s, frame, w, h);
    s->window->Close();
    return;
  }
  // Reruns just this test in a new process of the same binary, with the scale and marker set. The
  // parent passes when the child was spawned and succeeded.
  const gtktest::ChildRun run = gtktest::RunSelf("SurfaceTest.AScaledFrameIsWhatTheScreenShows",
                                                 {{"GDK_SCALE", "2"}, {"VELK_GTK_SCALED_CHILD", "1"}});
  ASSERT_TRUE(run.spawned) << run.error;
  EXPECT_TRUE(run.ok) << run.output;
}

TEST(SurfaceTest, AnIdleWindowTakesNoTicks) {
  TestApp& app = testApp();
  auto s = open(surfaceOptions());
  ASSERT_TRUE(s);
  // Waits until the ticking after the first frames has stopped before counting.
  EXPECT_TRUE(Until(*app.backend, [&] { return !s->probe().Ticking; }));
  s->handler.Calls.clear();
  // Two requests before a tick must coalesce into one paced frame.
  s->surface().RequestFrame();
  s->surface().RequestFrame();
  EXPECT_TRUE(s->probe().Ticking);
  EXPECT_TRUE(Until(*app.backend, [&] { return !s->probe().Ticking; }));
  EXPECT_EQ(s->handler.Count("surface 0 paced"), 1) << "two requests, one frame";
  std::int64_t ticks = s->probe().Ticks;
  // After the loop has turned for 300 ms the tick count must be unchanged.
  idle(*app.backend);
  EXPECT_EQ(s->probe().Ticks, ticks);
  EXPECT_FALSE(s->probe().Ticking);
  s->window->Close();
}

TEST(SurfaceTest, ADeferredPacedFrameComesAgainUntilFrameNow) {
  TestApp& app = testApp();
  auto s = open(surfaceOptions());
  ASSERT_TRUE(s);
  ASSERT_NE(s->surface().AsPacedSurface(), nullptr);
  s->handler.Calls.clear();
  // While frames are deferred, the handler keeps being asked; the wait is for at least three paced
  // calls.
  s->handler.DeferFrames = true;
  s->surface().RequestFrame();
  EXPECT_TRUE(Until(*app.backend, [&] { return s->handler.Count("surface 0 paced") >= 3; }));
  s->handler.DeferFrames = false;
  // FrameNow delivers an unpaced call at once, so it is already the last call recorded.
  s->surface().AsPacedSurface()->FrameNow();
  EXPECT_EQ(s->handler.Calls.back(), "surface 0");
  EXPECT_TRUE(Until(*app.backend, [&] { return !s->probe().Ticking; }));
  int paced = s->handler.Count("surface 0 paced");
  idle(*app.backend);
  // No paced frame may arrive after FrameNow.
  EXPECT_EQ(s->handler.Count("surface 0 paced"), paced);
  s->window->Close();
}

TEST(SurfaceTest, OcclusionResizeAndFocusEvents) {
  TestApp& app = testApp();
  auto s = open(surfaceOptions());
  ASSERT_TRUE(s);
  platform::Window& win = *s->window;
  platform::OccludableSurface* occ = s->surface().AsOccludableSurface();
  ASSERT_NE(occ, nullptr);
  EXPECT_TRUE(Until(*app.backend, [&] { return s->handler.Count("surface 12") >= 1; })) << "focus";
  EXPECT_FALSE(occ->Occluded());
  // Minimizing must occlude the surface; restoring must clear it again.
  win.Minimize();
  EXPECT_TRUE(Until(*app.backend, [&] { return occ->Occluded(); }));
  s->handler.Calls.clear();
  win.Restore();
  EXPECT_TRUE(Until(*app.backend, [&] { return s->handler.Count("surface 20") == 1; }));
  EXPECT_FALSE(occ->Occluded());

  s->handler.Calls.clear();
  platform::Rect c = win.ContentBounds();
  // Keeps the content origin and changes only the size.
  win.SetContentBounds({c.X, c.Y, 300, 200});
  EXPECT_TRUE(Until(*app.backend, [&] { return s->handler.Count("surface 1") >= 1; }));
  EXPECT_EQ(s->surface().Size().Width, 300);
  EXPECT_EQ(s->surface().Size().Height, 200);
  // A resize asks the content for a frame.
  EXPECT_TRUE(Until(*app.backend, [&] { return s->handler.Count("surface 0 paced") >= 1; }));

  base::Error drag_err;
  platform::DragRequest drag;
  // Done is expected to run before StartDataDrag returns, since the error is checked straight
  // afterwards.
  drag.Done = [&](const transfer::Result& r) { drag_err = r.Err; };
  s->surface().StartDataDrag(std::move(drag));
  EXPECT_EQ(drag_err.Text(), "velk: native drag needs a pointer gesture") << "no press in progress";
  win.Close();
  // The handler must get no call after the window has closed.
  EXPECT_FALSE(s->handler.CalledAfterClosed);
}

TEST(SurfaceTest, TheBackgroundShowsUntilTheFirstFrame) {
  platform::WindowOptions o = surfaceOptions(100, 60);
  // The background is RGBA 200,30,60,255, and screenshots come in blue, green, red, alpha order,
  // so each expected pixel is 60,30,200,255.
  o.BackgroundColor = platform::Color{200, 30, 60, 255};
  auto s = open(o);
  ASSERT_TRUE(s);
  settle();
  std::vector<std::uint8_t> red(100 * 60 * 4);
  for (std::size_t i = 0; i < red.size(); i += 4) red[i] = 60, red[i + 1] = 30, red[i + 2] = 200, red[i + 3] = 255;
  // Polls screenshots for up to five seconds until the background has been painted.
  EXPECT_TRUE(Until(*testApp().backend, [&] {
    auto shot = gtktest::Screenshot(*s->window);
    return shot && shot->Pixels == red;
  }, std::chrono::seconds(5)));
  expectScreen(*s, red, 100, 60);
  std::vector<std::uint8_t> frame = gradient(100, 60, 5);
  presentAndWait(*s, [&] { s->surface().PresentPixels(frame, 100 * 4, 100, 60); });
  expectScreen(*s, frame, 100, 60);
  s->window->Close();
}

TEST(SurfaceTest, PictureOfAFrameInAHiddenTitleBarWindow) {
  platform::WindowOptions o = surfaceOptions(320, 200);
  // With a hidden title bar the frame extends to the top edge, so the shot is at least the frame's
  // size.
  o.TitleBarStyle = "hidden";
  auto s = open(o);
  ASSERT_TRUE(s);
  std::vector<std::uint8_t> frame = gradient(320, 200, 0);
  presentAndWait(*s, [&] { s->surface().PresentPixels(frame, 320 * 4, 320, 200); });
  auto shot = gtktest::Screenshot(*s->window);
  ASSERT_TRUE(shot.has_value()) << shot.error().Text();
  ASSERT_FALSE(gtktest::SavePNG(*shot, "gtk-surface.png"));
  // The frame reaches the top edge; the window buttons lie over its corner.
  EXPECT_GE(shot->Width, 320);
  EXPECT_GE(shot->Height, 200);
  s->window->Close();
}

}  // namespace
}  // namespace velk::gtk
