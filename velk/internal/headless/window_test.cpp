/*
 * Tests the in-memory headless window by recording every window callback into one shared log, so
 * each check compares the exact order of notifications. The fixture starts the backend with a
 * quiet app handler and one primary 1000×800 display whose work area starts 20 pixels down. It
 * creates windows through backend->NewWindow and casts them to MemoryWindow. One test walks a
 * table of frame and state changes, clearing the log before each. The other checks that focus and
 * close requests injected into the backend are only delivered when Step runs.
 */
#include "velk/internal/headless/window.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "velk/internal/headless/headless.h"

namespace velk::headless {
namespace {

using Calls = std::vector<std::string>;

// Records the window-level calls as "<name> <call>" in a shared log.
struct Recorder final : platform::WindowHandler {
  // The name prefixes every log entry, so two recorders can share one log and still tell their
  // windows apart.
  Recorder(std::string n, Calls& l) : name(std::move(n)), log(l) {}
  std::string name;
  // Held by reference: the recorder must not outlive the fixture's log vector it writes into.
  Calls& log;
  // The answer ShouldClose gives; a test sets it false to veto a close request and later true
  // again.
  bool allow_close = true;
  void note(const char* call) { log.push_back(name + " " + call); }
  void Blurred() override { note("blurred"); }
  void Focused() override { note("focused"); }
  void Closed() override { note("closed"); }
  void ClosedByPage() override {}
  std::string DownloadStarted(const std::string&, const std::string&) override { return {}; }
  void DownloadFinished(const std::string&, const std::string&, base::Error) override {}
  void EnteredFullScreen() override { note("entered full screen"); }
  void LeftFullScreen() override { note("left full screen"); }
  void Maximized() override { note("maximized"); }
  void Unmaximized() override { note("unmaximized"); }
  void Minimized() override { note("minimized"); }
  void Restored() override { note("restored"); }
  void LoadFailed(const std::string&, std::int64_t, const std::string&) override {}
  void LoadFinished() override {}
  void MenuItemClicked(std::int64_t) override {}
  void Message(const std::string&) override {}
  void Moved() override { note("moved"); }
  void Resized() override { note("resized"); }
  void NavigationStarted(const std::string&) override {}
  void NavigationCommitted(const std::string&) override {}
  platform::Window* NewWindow(const platform::NewWindowRequest&) override { return nullptr; }
  bool PermissionRequested(const std::vector<std::string>&, const std::string&) override { return false; }
  void RenderProcessGone(const std::string&) override {}
  void SchemeDownload(const std::string&) override {}
  void SchemeRequest(platform::SchemeRequest) override {}
  // The request is logged before it is answered, so a vetoed close still shows up in the log.
  bool ShouldClose() override {
    note("should close");
    return allow_close;
  }
  bool SurfaceEvent(const platform::SurfaceEvent&) override { return false; }
  void TitleBarChanged() override {}
  void TitleChanged(const std::string&) override {}
  bool WillNavigate(const platform::Navigation&) override { return true; }
};

struct MemoryWindowTest : ::testing::Test {
  void SetUp() override {
    // Init must report nothing (false) here; ASSERT ends SetUp at once instead of running the
    // display setup on a backend that did not start.
    ASSERT_FALSE(backend->Init(app, {}));
    platform::Display d;
    d.Bounds = {0, 0, 1000, 800};
    // The work area is what maximising fills and what centring uses; the bounds are what full
    // screen fills.
    d.WorkArea = {0, 20, 1000, 780};
    d.Primary = true;
    backend->SetDisplays({d});
  }
  // Takes the window out of NewWindow's result and rewraps it as a MemoryWindow, so tests can
  // reach members such as Memory().
  std::unique_ptr<MemoryWindow> make(Recorder& r, platform::WindowOptions o) {
    auto made = backend->NewWindow(o, r);
    EXPECT_TRUE(made.has_value());
    return std::unique_ptr<MemoryWindow>(static_cast<MemoryWindow*>(made->release()));
  }
  // Built when the fixture is constructed, before SetUp runs Init on it.
  std::unique_ptr<Backend> backend = New();
  QuietHandler app;
  Calls log;
};

TEST_F(MemoryWindowTest, FrameAndStateChangesReportAsNativeOnes) {
  Recorder r("a", log);
  platform::WindowOptions o;
  o.Width = 200, o.Height = 100, o.Center = true;
  auto w = make(r, o);
  // Centring in the work area: x = (1000 − 200) / 2 = 400, y = 20 + (780 − 100) / 2 = 360.
  EXPECT_EQ(w->Bounds(), (platform::Rect{400, 360, 200, 100})) << "centred in the work area";
  EXPECT_EQ(w->Memory(), nullptr) << "no surface without WindowOptions::Surface";

  // One row of the table: an action, the exact callbacks it must cause, and the bounds afterwards.
  // Leaving full screen goes back to the maximised work area, and unmaximising restores the frame
  // saved before maximising (10, 30, 300, 100).
  struct Step {
    const char* what;
    std::function<void()> act;
    Calls want;
    platform::Rect bounds;
  } steps[] = {
      {"move only", [&] { w->SetBounds({10, 30, 200, 100}); }, {"a moved"}, {10, 30, 200, 100}},
      {"resize only", [&] { w->SetBounds({10, 30, 300, 100}); }, {"a resized"}, {10, 30, 300, 100}},
      {"same frame", [&] { w->SetBounds({10, 30, 300, 100}); }, {}, {10, 30, 300, 100}},
      {"maximise", [&] { w->Maximize(); }, {"a moved", "a resized", "a maximized"}, {0, 20, 1000, 780}},
      {"full screen", [&] { w->SetFullScreen(true); }, {"a moved", "a resized", "a entered full screen"},
       {0, 0, 1000, 800}},
      {"leave full screen", [&] { w->SetFullScreen(false); }, {"a moved", "a resized", "a left full screen"},
       {0, 20, 1000, 780}},
      {"unmaximise", [&] { w->Unmaximize(); }, {"a moved", "a resized", "a unmaximized"}, {10, 30, 300, 100}},
      {"minimise", [&] { w->Minimize(); }, {"a minimized"}, {10, 30, 300, 100}},
      {"restore", [&] { w->Restore(); }, {"a restored"}, {10, 30, 300, 100}},
  };
  for (Step& s : steps) {
    // Tags any failure inside the loop with the row's name.
    SCOPED_TRACE(s.what);
    // Cleared per row, so each row is compared only with the calls its own action made.
    log.clear();
    s.act();
    EXPECT_EQ(log, s.want);
    EXPECT_EQ(w->Bounds(), s.bounds);
  }
  // The table ends after unmaximise and restore, so neither state may remain set.
  EXPECT_FALSE(w->IsMaximized());
  EXPECT_FALSE(w->IsMinimized());
}

TEST_F(MemoryWindowTest, FocusMovesBetweenWindowsAndCloseReportsOnce) {
  Recorder ra("a", log), rb("b", log);
  platform::WindowOptions o;
  o.Width = 100, o.Height = 100;
  auto a = make(ra, o);
  auto b = make(rb, o);
  // Show focuses the window immediately, which logs "a focused" without a Step.
  a->Show();
  EXPECT_TRUE(a->IsVisible() && a->IsFocused());
  backend->InjectFocus(*b);
  EXPECT_EQ(log, (Calls{"a focused"})) << "injected events wait for the loop";
  backend->Step();
  EXPECT_EQ(log, (Calls{"a focused", "a blurred", "b focused"}));
  EXPECT_FALSE(a->IsFocused());

  log.clear();
  rb.allow_close = false;
  // With the veto in place, the request reaches ShouldClose but must leave the window open.
  backend->InjectClose(*b);
  backend->Step();
  EXPECT_EQ(log, (Calls{"b should close"}));
  EXPECT_FALSE(b->Closed());
  rb.allow_close = true;
  backend->InjectClose(*b);
  backend->Step();
  // After the allowed close request, this direct Close must not add a second "b closed" to the
  // log.
  b->Close();
  EXPECT_EQ(log, (Calls{"b should close", "b should close", "b closed"})) << "Closed comes once";
  backend->InjectFocus(*b);
  backend->Step();
  EXPECT_EQ(log.back(), "b closed") << "a closed window takes no focus";
}

}  // namespace
}  // namespace velk::headless
