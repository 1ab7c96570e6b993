// The main view in a test window: ViewHarness hosts Window::view in a
// headless window of 1440 × 900 with a 52-point title bar and the pinned
// test fonts, on a virtual clock the App reads too. Motion is reduced unless
// a test turns it off; the appearance follows velk::Theme's source.
//
// Terminals fail to start unless the options ask for the emulator stand-in.
//
//   app::apptest::ViewHarness h(app::newApp(team, ""));
//   h.settle();
//   EXPECT_TRUE(h.GoldenText("main-preview").ok());
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "base/error.h"
#include "velk/ui/uitest/uitest.h"

namespace app::apptest {

// Whether the terminal emulation library is there for a test. The library
// is looked for once per process and the outcome kept, so a test that left
// it to chance would pass or fail by which test ran first: every harness
// says which it wants.
enum class Library {
  // Every terminal the shown state starts fails as it does in a process
  // without the library (ErrNoLibrary), whatever an earlier test loaded.
  Absent,
  // The project's emulator stand-in, loaded (UseStandin).
  Standin,
};

inline const base::Error ErrNoLibrary = base::Error::New("apptest: no terminal library in this test");

// Points VELK_GHOSTTY_VT at the emulator stand-in and loads the terminal
// library; an error outside CTest (no stand-in: skip) or when the process
// looked for the library before without it.
base::Error UseStandin();

class ViewHarness {
 public:
  struct Options {
    double Width = 1440, Height = 900;
    double TitleBar = 52;
    Library Terminals = Library::Absent;
  };
  explicit ViewHarness(std::shared_ptr<App> a);
  ViewHarness(std::shared_ptr<App> a, Options o);
  ~ViewHarness();
  ViewHarness(const ViewHarness&) = delete;
  ViewHarness& operator=(const ViewHarness&) = delete;

  App& app() { return *win_->a; }
  app::Window& window() { return *win_; }
  velk::ui::uitest::Window& ui() { return *vw_.w; }
  velk::ui::uitest::VirtualClock& clock() { return vw_.w->Clock(); }

  // Reduced motion, read by the next frame.
  void reduceMotion(bool on);
  // Starts the shown state as the program's window does: App::begin with
  // the window's Invalidate and the harness's main-thread queue, which
  // starts its live link (its first read runs at once). Settling waits for
  // the state's threads: a link read on them never lets it end, so a
  // started link is given threads of its own (newLive).
  void start();
  // Background threads to idle, queues drained, frames until none is asked
  // for (at most `limit`); the clock moves 16 ms between two frames. The
  // first frame is drawn whether asked for or not: for what the test itself
  // changed in the state.
  void settle(int limit = 50);
  // As settle, but every frame is one the state asked for: the main-thread
  // queue runs what it was handed (a started state's drains) and nothing
  // is drawn unless that asked the window for a frame. Tests of results
  // that background work hands over settle so.
  void settleAsked(int limit = 50);
  // The committed element tree, one element per line, indented by depth:
  // role, accessible label, text and bounds to half a point. Elements with
  // none of the first three are left out, their children kept.
  std::string Dump();
  // Clicks the centre of the first element of the dump labelled `label`,
  // then settles; false when no element carries it.
  bool ClickLabel(std::string_view label);
  // Dump against testdata/golden/<name>.txt (VELK_UPDATE_GOLDENS=1 rewrites it).
  base::Error GoldenText(std::string_view name);
  // The window's pixels against testdata/golden/<name>.png (±2 per channel).
  base::Error Golden(std::string_view name);

 private:
  // The main-thread queue of a started state.
  TestLoop loop_;
  velk::ui::uitest::ViewWindow vw_;
  std::unique_ptr<app::Window> win_;
  void settleFrames(int limit, bool forced);
  // Gives the shown state the terminals the options ask for.
  void terminals();

  bool reduce_ = true;
  Library lib_ = Library::Absent;
  base::Error loaded_;  // why the stand-in did not load
  std::string source_;  // the theme source the window last saw
};

}  // namespace app::apptest
