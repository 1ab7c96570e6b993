/*
 * End-to-end tests of the native update window on a real display. Each test gives an updater hooks
 * whose release check is faked and starts a check the user began. It finds the update window by
 * comparing velk::Windows() with a list taken before the check. It then checks the window's size,
 * focus or position and saves a screenshot. Finally it closes the window by key or by call and
 * waits for the updater's session to end before joining.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velk/plugins/updater/native/e2e/e2e_test.h"
#include "velk/plugins/updater/native/native.h"
#include "velk/plugins/updater/plugin.h"
#include "velk/window.h"

namespace velk::updater::native::e2e {
namespace {

// The framework's hooks, with a check that finds no update, or offers
// `version` with its notes (never installed).
Hooks upToDateHooks(std::string version = "", std::string notes = "") {
  // Starting from defaultHooks keeps every hook not set below at its default.
  Hooks h = defaultHooks();
  h.Enabled = [] { return true; };
  h.Name = [] { return "Velk"; };
  h.Version = [] { return "1.2.0"; };
  h.Locale = [] { return "en-US"; };
  h.UserData = []() -> base::Result<std::string> { return UserData(); };
  h.Resources = []() -> base::Result<std::string> { return std::unexpected(base::Error::New("no bundle")); };
  h.CheckRelease = [version, notes](const base::Context&) -> base::Result<std::optional<release>> {
    // An empty version makes the check find no update: it returns an empty optional, not an error.
    if (version.empty()) return std::optional<release>();
    // With no install function, the offered release is only shown and never installed.
    return std::optional<release>(release{.version = version, .notes = notes, .install = nullptr});
  };
  return h;
}

// Returns the first window absent from before, or nullptr when none is new; the tests also use
// nullptr to see that the update window has closed.
std::shared_ptr<velk::Window> newWindow(const std::vector<std::shared_ptr<velk::Window>>& before) {
  for (const auto& w : velk::Windows())
    if (std::find(before.begin(), before.end(), w) == before.end()) return w;
  return nullptr;
}

// Saves what the screen shows of the window when VELK_RASTER_PNG names a folder.
void screenshot(velk::Window& win, const std::string& name) {
  // The condition never holds, so this only waits the full 300 ms.
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));  // let the frame reach the screen
  base::Result<gtk::gtktest::Image> img = gtk::gtktest::Screenshot(win.NativeHandle());
  ASSERT_TRUE(img.has_value()) << img.error().Text();
  const base::Error err = gtk::gtktest::SavePNG(*img, name);
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST(NativeUpdateWindow, UpToDateAnswersEscapeInARealWindow) {
  const auto before = velk::Windows();
  // begin(true) starts a check the user asked for, which the focus check below relies on.
  updater u(Options{}, Open, upToDateHooks());
  u.go([&u] { u.begin(true); });
  std::shared_ptr<velk::Window> win;
  ASSERT_TRUE(Until([&] { return (win = newWindow(before)) != nullptr; })) << "the update window opens";
  // The window fits itself to its content: the buttons' width is under the
  // smallest, so it keeps 480 points.
  ASSERT_TRUE(Until([&] {
    const auto [w, h] = win->ContentSize();
    return w == 480 && h >= 80 && h <= 600;
  })) << win->ContentSize().first << " × " << win->ContentSize().second;
  ASSERT_TRUE(Until([&] { return velk::FocusedWindow() == win; })) << "a check the user started takes the focus";
  screenshot(*win, "update-window-up-to-date.png");
  // The key goes to the focused window, which is why focus was awaited first.
  const base::Error err = gtk::gtktest::Xdo({"key", "Escape"});
  ASSERT_TRUE(err.ok()) << err.Text();
  EXPECT_TRUE(Until([&] { return newWindow(before) == nullptr; })) << "Escape answers the up-to-date view and closes it";
  EXPECT_TRUE(Until([&] { return u.current() == nullptr; }));
  Join(u);
}

TEST(NativeUpdateWindow, OpensSmallThenTakesTheReleaseSizeCentred) {
  const auto before = velk::Windows();
  // Holds the release check until the test has looked at the first window, so the checking view's
  // size is seen before the release view replaces it.
  auto checked = std::make_shared<std::atomic<bool>>(false);
  struct record {
    std::mutex mu;
    std::vector<velk::WindowOptions> options;
  };
  auto made = std::make_shared<record>();
  Hooks h = upToDateHooks("2.0.0", "## Fixes\n\n- Faster start\n- Fewer crashes\n\n1. First\n2. Second\n");
  // Wraps the framework's check and polls every 20 ms until the test lets it run or the context
  // ends.
  h.CheckRelease = [checked, check = h.CheckRelease](const base::Context& ctx) {
    while (!checked->load() && !ctx.Done()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    return check(ctx);
  };
  h.NewWindow = [made](velk::WindowOptions o) {
    {
      std::lock_guard lock(made->mu);  // the session makes its window off the main thread
      made->options.push_back(o);
    }
    return velk::NewWindow(std::move(o));
  };
  updater u(Options{}, Open, h);
  u.go([&u] { u.begin(true); });
  std::shared_ptr<velk::Window> win;
  ASSERT_TRUE(Until([&] { return (win = newWindow(before)) != nullptr && win->IsVisible(); }));
  {
    std::lock_guard lock(made->mu);
    ASSERT_EQ(made->options.size(), 1u);
    EXPECT_EQ(made->options.front().Width, 480);
    // The first and only window is made with the checking view's size, fixed to content and not
    // resizable.
    EXPECT_EQ(made->options.front().Height, 148);
    EXPECT_TRUE(made->options.front().UseContentSize);
    EXPECT_TRUE(made->options.front().DisableResize);
  }
  EXPECT_EQ(win->ContentSize().first, 480) << "the checking view opens at the small width";

  checked->store(true);
  // Once the check returns release 2.0.0, the window grows to the release view's 620 × 440.
  ASSERT_TRUE(Until([&] { return win->ContentSize() == std::pair<std::int64_t, std::int64_t>{620, 440}; }))
      << win->ContentSize().first << " × " << win->ContentSize().second;
  // Centred on the 1920 × 1200 screen of the test display; the window
  // manager's frame may shift it by its decorations.
  EXPECT_TRUE(Until([&] {
    const velk::Rectangle b = win->Bounds();
    // Checks the centre within 40 points. For example, a window 620 wide at X 650 has its centre
    // at 650 + 310 = 960.
    return std::abs(b.X + b.Width / 2 - 960) <= 40 && std::abs(b.Y + b.Height / 2 - 600) <= 40;
  })) << win->Bounds().X << "," << win->Bounds().Y << " " << win->Bounds().Width << " × " << win->Bounds().Height;
  screenshot(*win, "update-window-available.png");

  win->Close();
  EXPECT_TRUE(Until([&] { return u.current() == nullptr; })) << "closing answers \"close\" and ends the session";
  // Closing is not a skip, so no version is stored as skipped.
  EXPECT_TRUE(u.stored().SkippedVersion.empty());
  Join(u);
}

}  // namespace
}  // namespace velk::updater::native::e2e
