/*
 * Drives one surface window of the headless backend from start to end. The test presents a full
 * frame, then a damaged one, and checks that only the damaged pixel changed. It then switches the
 * damage capability off and checks that a queued surface event reaches the handler only after a
 * loop step. Finally it writes the frame as a PNG.
 */
#include "velk/internal/headless/surface.h"
#include "velk/internal/headless/window.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "velk/internal/headless/headless.h"

namespace velk::headless {
namespace {

// A window handler that records the surface events it gets.
struct Handler final : platform::WindowHandler {
  // Every surface event kind delivered, in order; all other handler calls are ignored.
  std::vector<platform::SurfaceEventKind> kinds;
  void Blurred() override {}
  void Focused() override {}
  void Closed() override {}
  void ClosedByPage() override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return {}; }
  void DownloadFinished(const std::string&, const std::string&, base::Error) override {}
  void EnteredFullScreen() override {}
  void LeftFullScreen() override {}
  void Maximized() override {}
  void Unmaximized() override {}
  void Minimized() override {}
  void Restored() override {}
  void LoadFailed(const std::string&, std::int64_t, const std::string&) override {}
  void LoadFinished() override {}
  void MenuItemClicked(std::int64_t) override {}
  void Message(const std::string&) override {}
  void Moved() override {}
  void Resized() override {}
  void NavigationStarted(const std::string&) override {}
  void NavigationCommitted(const std::string&) override {}
  platform::Window* NewWindow(const platform::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest) override {}
  bool ShouldClose() override { return true; }
  bool SurfaceEvent(const platform::SurfaceEvent& e) override {
    kinds.push_back(e.Kind);
    // Reports every event as handled.
    return true;
  }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  bool WillNavigate(const platform::Navigation&) override { return true; }
};

TEST(MemoryWindow, DrawsInMemoryAndTakesEvents) {
  auto backend = New();
  QuietHandler app;
  // Init returns an error value that tests false on success.
  ASSERT_FALSE(backend->Init(app, {}));
  Handler handler;
  platform::WindowOptions o;
  o.Surface = true, o.Width = 4, o.Height = 2;
  auto made = backend->NewWindow(o, handler);
  ASSERT_TRUE(made.has_value());
  auto* w = static_cast<MemoryWindow*>(made->get());
  // WindowOptions::Surface makes the window carry a MemorySurface, not a page.
  ASSERT_NE(w->Memory(), nullptr);
  MemorySurface& s = *w->Memory();
  EXPECT_EQ(s.Size().Width, 4);
  EXPECT_EQ(w->Surface(), &s);

  // A 4×2 frame of four bytes per pixel, so a row is 16 bytes: the stride passed below.
  std::vector<std::uint8_t> frame(4 * 2 * 4, 0);
  for (std::size_t i = 0; i < frame.size(); i += 4) frame[i + 3] = 255;
  s.PresentPixels(frame, 16, 4, 2);
  // Byte (1·4+2)·4+2 = 26 is byte 2 of pixel (2, 1), which is red in the blue, green, red, alpha
  // order.
  frame[(1 * 4 + 2) * 4 + 2] = 255;  // red at (2, 1)
  frame[0] = 255;                     // blue at (0, 0): outside the damage
  // The damage {2, 1, 1, 1} covers only pixel (2, 1), so the change to byte 0 must not be copied.
  s.PresentDamage(frame, 16, 4, 2, {{2, 1, 1, 1}});
  EXPECT_EQ(s.Pixels()[(1 * 4 + 2) * 4 + 2], 255);
  EXPECT_EQ(s.Pixels()[0], 0) << "only damaged rectangles are copied";
  // Capabilities are read on each call, so switching one off takes effect at once.
  s.Caps.Damage = false;
  EXPECT_EQ(s.AsDamageSurface(), nullptr);

  platform::SurfaceEvent e;
  e.Kind = platform::kEventPointerDown;
  backend->InjectSurfaceEvent(*w, e);
  // The event is queued by the backend and delivered only by Step.
  EXPECT_TRUE(handler.kinds.empty()) << "delivered by the loop, not at once";
  backend->Step();
  EXPECT_EQ(handler.kinds, (std::vector<platform::SurfaceEventKind>{platform::kEventPointerDown}));

  std::string path = testing::TempDir() + "/headless_surface.png";
  // Succeeds only because a frame was presented above; an empty surface returns an error.
  ASSERT_FALSE(WritePNG(s, path));
  EXPECT_GT(std::filesystem::file_size(path), 0u);
}

}  // namespace
}  // namespace velk::headless
