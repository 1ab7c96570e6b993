/*
 * Tests windows against the process's headless backend, with a memory state store and a virtual
 * clock installed by the fixture for each test. The tests build windows through NewWindow, then
 * drive them either through public operations or by calling the handler's callbacks directly, as
 * the backend would. They inspect the MemoryWindow and MemorySurface records, the store's writes
 * and the window table. Work posted to the main loop runs only when a test drains it, so the tests
 * control the order of closes, timer captures and drag starts. Table tests name each row with
 * SCOPED_TRACE.
 */
#include "velk/window.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/strings.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/headless/window.h"
#include "velk/internal/imagecodec/imagecodec.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/transfer/transfer.h"
#include "velk/modules.h"

namespace velk {
namespace {

using Lines = std::vector<std::string>;
using Pair = std::pair<std::int64_t, std::int64_t>;

// The dynamic_cast to a reference throws std::bad_cast if the process backend is not the headless
// one.
headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

// Dereferences native, so it is called only while a window still has its native window. Later
// checks keep a reference or pointer taken earlier.
headless::MemoryWindow& memory(const std::shared_ptr<Window>& w) {
  return dynamic_cast<headless::MemoryWindow&>(*w->native);
}

// A store in memory that counts its saves and can be made to fail.
class MemoryStore final : public WindowStateStore {
 public:
  // The table LoadWindowStates returns. It is also where a successful save lands, so tests can
  // read the saved values from it.
  WindowStates states;
  std::vector<std::string> writes;  // the bytes of each successful save
  // While set, SaveWindowStates fails without touching states or writes, which lets a test check
  // that the state book stays dirty.
  bool fail = false;
  base::Result<WindowStates> LoadWindowStates() override { return states; }
  base::Error SaveWindowStates(const WindowStates& s) override {
    if (fail) return base::Error::New("disk full");
    states = s;
    writes.push_back(marshalWindowStates(s));
    return {};
  }
};

// Delay timers on a virtual clock the test moves.
class VirtualClock {
 public:
  // Each timer registers with its clock on construction and removes itself on destruction, so
  // Advance never reaches a destroyed timer. Reset replaces any earlier deadline with now plus the
  // delay, and Stop clears it.
  class Timer final : public DelayTimer {
   public:
    Timer(VirtualClock& c, std::function<void()> fire) : c_(c), fire_(std::move(fire)) { c_.timers_.push_back(this); }
    ~Timer() override { std::erase(c_.timers_, this); }
    void Reset(base::Duration d) override { due_ = c_.now_ + d; }
    void Stop() override { due_.reset(); }

   private:
    friend class VirtualClock;
    VirtualClock& c_;
    std::function<void()> fire_;
    std::optional<base::Duration> due_;
  };

  DelayTimerFactory Factory() {
    return [this](std::function<void()> fire) { return std::make_unique<Timer>(*this, std::move(fire)); };
  }
  // Moves the clock; expired timers fire (they post to the main loop).
  void Advance(base::Duration d) {
    now_ += d;
    // The loop walks a copy because fire_ may create or destroy timers. The deadline is cleared
    // before firing, so one Reset fires at most once. The <= test fires a 300 ms timer reset at 0
    // when the clock reaches exactly 300, not at 299.
    for (Timer* t : std::vector<Timer*>(timers_)) {
      if (t->due_ && *t->due_ <= now_) {
        t->due_.reset();
        t->fire_();
      }
    }
  }

 private:
  base::Duration now_{};
  std::vector<Timer*> timers_;
};

// The display's bounds start 25 points above the work area and are 25 points taller. The fixture's
// work area {0, 25, 1920, 1055} thus sits in bounds {0, 0, 1920, 1080}.
platform::Display display(platform::Rect work_area, bool primary = true) {
  platform::Display d;
  d.Bounds = {work_area.X, work_area.Y - 25, work_area.Width, work_area.Height + 25};
  d.WorkArea = work_area;
  d.Primary = primary;
  return d;
}

// The process's headless backend, the application marked ready, a state
// store and a clock of the test's own; every window is destroyed after the
// test and the closed native windows let go.
class WindowTest : public ::testing::Test {
 protected:
  // Initialises the shared backend once per suite; ASSERT_FALSE expects an empty error. The
  // functions returned by markReady are then run to finish the ready sequence.
  static void SetUpTestSuite() {
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    for (auto& fn : App.markReady()) fn();
  }
  // Each test gets a fresh MemoryStore, and setWindowStateStore also empties the table and clears
  // the loaded and dirty flags. The raw pointer stays valid only until another store is set.
  // Display, theme and the all-closed counter are reset so tests start alike.
  void SetUp() override {
    auto s = std::make_unique<MemoryStore>();
    store = s.get();
    setWindowStateStore(std::move(s));
    setDelayTimerFactory(clock.Factory());
    headlessBackend().SetDisplays({display({0, 25, 1920, 1055})});
    headlessBackend().SetSystemDark(false);
    headlessBackend().Theme().SetSource("system");
    off_all_closed = App.OnWindowAllClosed([this] { ++all_closed; });
  }
  // All windows are destroyed and posted work drained before the listener is removed. The factory
  // is reset to nullptr, so later delay timers fall back to NewThreadDelayTimer. VELK_ENV is
  // removed after PlatformOptionsTable sets it.
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
    mainLoop().Drain();
    off_all_closed();
    setDelayTimerFactory(nullptr);
    unsetenv("VELK_ENV");
  }
  // Runs what the timers and the closes posted.
  void drain() { mainLoop().Drain(); }
  // Delivers the injected native events (and anything queued before them).
  void flushNative() {
    // Injects a marker after whatever is already queued and steps the backend until the marker
    // runs, so every earlier injected event has been delivered.
    bool done = false;
    headlessBackend().Inject([&](platform::AppHandler&) { done = true; });
    while (!done) headlessBackend().Step();
  }

  MemoryStore* store = nullptr;
  VirtualClock clock;
  int all_closed = 0;
  Remover off_all_closed;
};

// ---- Creation and options ---------------------------------------------------------

TEST_F(WindowTest, PlatformOptionsTable) {
  // Each row changes one option and checks platformOptions' translation. Opacity outside the open
  // range (0, 1] falls back to 1 here (0, -1 and 1.5 all give 1), unlike SetOpacity, which clamps.
  // A zoom factor of 0 gives 1, and the user-agent suffix is trimmed of surrounding whitespace.
  struct Row {
    const char* name;
    std::function<void(WindowOptions&)> set;
    std::function<void(const platform::WindowOptions&)> check;
  } rows[] = {
      {"defaults", [](WindowOptions&) {},
       [](const platform::WindowOptions& p) {
         EXPECT_EQ(p.Width, 800);
         EXPECT_EQ(p.Height, 600);
         EXPECT_TRUE(p.Center);
         EXPECT_EQ(p.Title, App.Name());
         EXPECT_TRUE(p.Resizable && p.Movable && p.Minimizable && p.Maximizable && p.Closable);
         EXPECT_TRUE(p.Fullscreenable && p.HasShadow && p.Focusable && p.TabFocusesLinks);
         EXPECT_EQ(p.Opacity, 1);
         EXPECT_EQ(p.Zoom, 1);
       }},
      {"centring only at 0, 0", [](WindowOptions& o) { o.X = 0, o.Y = 5; },
       [](const platform::WindowOptions& p) { EXPECT_FALSE(p.Center); }},
      {"negative title-bar height", [](WindowOptions& o) { o.TitleBarHeight = -4; },
       [](const platform::WindowOptions& p) { EXPECT_EQ(p.TitleBarHeight, 0); }},
      {"opacity 0", [](WindowOptions& o) { o.Opacity = 0; },
       [](const platform::WindowOptions& p) { EXPECT_EQ(p.Opacity, 1); }},
      {"opacity -1", [](WindowOptions& o) { o.Opacity = -1; },
       [](const platform::WindowOptions& p) { EXPECT_EQ(p.Opacity, 1); }},
      {"opacity 1.5", [](WindowOptions& o) { o.Opacity = 1.5; },
       [](const platform::WindowOptions& p) { EXPECT_EQ(p.Opacity, 1); }},
      {"opacity 0.5", [](WindowOptions& o) { o.Opacity = 0.5; },
       [](const platform::WindowOptions& p) { EXPECT_EQ(p.Opacity, 0.5); }},
      {"zoom 0", [](WindowOptions& o) { o.Page.ZoomFactor = 0; },
       [](const platform::WindowOptions& p) { EXPECT_EQ(p.Zoom, 1); }},
      {"panel overrides", [](WindowOptions& o) { o.Panel = true; },
       [](const platform::WindowOptions& p) {
         EXPECT_FALSE(p.Minimizable || p.Maximizable || p.Fullscreenable);
         EXPECT_TRUE(p.AlwaysOnTop && p.SkipTaskbar && p.Panel);
       }},
      {"disabled behaviours", [](WindowOptions& o) { o.DisableResize = o.DisableClose = o.DisableShadow = true; },
       [](const platform::WindowOptions& p) { EXPECT_FALSE(p.Resizable || p.Closable || p.HasShadow); }},
      {"page options", [](WindowOptions& o) { o.Page.UserAgentSuffix = "  tavro/1 \n", o.Page.SafariTabFocus = true; },
       [](const platform::WindowOptions& p) {
         EXPECT_EQ(p.UserAgentSuffix, "tavro/1");
         EXPECT_FALSE(p.TabFocusesLinks);
       }},
      {"devtools on", [](WindowOptions& o) { o.Page.DevTools = kDevToolsOn; },
       [](const platform::WindowOptions& p) { EXPECT_TRUE(p.DevTools); }},
      {"devtools any other value", [](WindowOptions& o) { o.Page.DevTools = 7; },
       [](const platform::WindowOptions& p) { EXPECT_FALSE(p.DevTools); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    WindowOptions o;
    r.set(o);
    // A Window with no native window is enough, because platformOptions only translates the option
    // struct.
    Window w(nullptr);
    r.check(w.platformOptions(o));
  }

  // Automatic developer tools follow the run.
  Window w(nullptr);
  // With VELK_ENV unset this run counts as development, and default options turn developer tools
  // on. Setting "production" turns the default off, while an explicit kDevToolsOn still turns them
  // on. TearDown unsets the variable afterwards.
  EXPECT_TRUE(IsDev());
  EXPECT_TRUE(w.platformOptions({}).DevTools) << "a development run";
  setenv("VELK_ENV", "production", 1);
  EXPECT_FALSE(IsDev());
  EXPECT_FALSE(w.platformOptions({}).DevTools) << "a production run";
  EXPECT_TRUE(w.platformOptions({.Page = {.DevTools = kDevToolsOn}}).DevTools);
}

// IDs are consecutive in creation order, and an empty title becomes the application's name in both
// the record and the native window. "hiddenInset" hides the title bar only on a framed window.
// Each window gets a 26-character secret of its own. The hidden child b does not take the focus,
// so a keeps it.
TEST_F(WindowTest, CreationFillsTheRecordAndShows) {
  auto a = NewWindow({.Title = "", .TitleBarStyle = "hiddenInset"});
  auto b = NewWindow({.Hidden = true, .Frameless = true, .TitleBarStyle = "hiddenInset", .Parent = a});
  EXPECT_EQ(b->ID(), a->ID() + 1);
  EXPECT_EQ(a->Title(), App.Name()) << "an empty title is the application's name";
  EXPECT_EQ(memory(a).Title(), App.Name());
  EXPECT_TRUE(a->hiddenTitleBar);
  EXPECT_FALSE(b->hiddenTitleBar) << "a frameless window has no title bar to hide";
  EXPECT_TRUE(a->IsVisible());
  EXPECT_FALSE(b->IsVisible()) << "Hidden";
  EXPECT_EQ(b->Parent(), a);
  EXPECT_EQ(a->secret.size(), 26u);
  EXPECT_NE(a->secret, b->secret);
  EXPECT_FALSE(a->IsFlyout());
  EXPECT_EQ(Windows(), (std::vector<std::shared_ptr<Window>>{a, b}));
  EXPECT_EQ(FocusedWindow(), a) << "a shown window takes the focus";
}

// With the system not dark, a light-dark pair resolves to its light colour. A transparent window
// starts with its colour but stores no background, so theme changes leave it alone. An invalid
// colour at creation stops the process with the parse message.
TEST_F(WindowTest, BackgroundOptionReachesTheNativeWindow) {
  auto w = NewWindow({.BackgroundColor = "light-dark(#fff, rgb(0, 0, 0))"});
  EXPECT_EQ(memory(w).Background, (platform::Color{255, 255, 255, 255}));
  auto t = NewWindow({.Transparent = true, .BackgroundColor = "#102030"});
  EXPECT_EQ(memory(t).Background, (platform::Color{16, 32, 48, 255})) << "the colour it starts with";
  EXPECT_FALSE(t->background) << "no colour re-applied on theme changes";
  EXPECT_DEATH(NewWindow({.BackgroundColor = "red"}), "velk: invalid color \"red\"");
}

// ---- Closing ---------------------------------------------------------------------------

TEST_F(WindowTest, PreventedCloseKeepsTheWindowAndWritesNoState) {
  // Both Close() and a close injected from the backend are refused while the listener is
  // registered, and nothing is saved. After veto() removes the listener, the injected close goes
  // through, and closeState records X 40 from SetPosition even though the state timer never fired.
  auto w = NewWindow({.StateKey = "main"});
  int closed = 0;
  Remover veto = w->OnClose([](CloseEvent& e) { e.PreventDefault(); });
  w->OnClosed([&] { ++closed; });
  w->SetPosition(40, 50);
  w->Close();
  headlessBackend().InjectClose(memory(w));
  flushNative();
  EXPECT_FALSE(w->IsDestroyed());
  EXPECT_EQ(closed, 0);
  EXPECT_TRUE(store->writes.empty()) << "no state saved for a refused close";
  veto();
  headlessBackend().InjectClose(memory(w));
  flushNative();
  EXPECT_TRUE(w->IsDestroyed());
  EXPECT_EQ(closed, 1);
  ASSERT_EQ(store->writes.size(), 1u) << "an accepted close saves the state";
  EXPECT_EQ(store->states["main"].X, 40);
}

// Children are closed in creation order before their parent, and child1's refusing close listener
// is never asked. Closing other first leaves windows open, so the all-closed reaction waits until
// the parent finishes and then runs exactly once.
TEST_F(WindowTest, ParentClosesChildrenFirstAndTheLastWindowReactionRunsOnce) {
  Lines order;
  auto parent = NewWindow({});
  auto child1 = NewWindow({.Parent = parent});
  auto child2 = NewWindow({.Parent = parent});
  auto other = NewWindow({});
  parent->OnClosed([&] { order.push_back("parent"); });
  child1->OnClosed([&] { order.push_back("child1"); });
  child2->OnClosed([&] { order.push_back("child2"); });
  child1->OnClose([](CloseEvent& e) { e.PreventDefault(); });  // not asked: children are destroyed
  other->Close();
  EXPECT_EQ(all_closed, 0);
  parent->Close();
  EXPECT_EQ(order, (Lines{"child1", "child2", "parent"}));
  EXPECT_EQ(all_closed, 1) << "once, after the parent's closed listeners";
  EXPECT_TRUE(Windows().empty());
  EXPECT_EQ(FocusedWindow(), nullptr);
}

// Destroy goes straight to the close sequence, so the refusing close listener never runs. The
// handler reference is taken before Destroy so that a repeated Closed can be delivered afterwards;
// it neither refires OnClosed nor the all-closed reaction.
TEST_F(WindowTest, DestroySkipsCloseListenersAndALateClosedDoesNothing) {
  auto w = NewWindow({});
  int asked = 0, closed = 0;
  w->OnClose([&](CloseEvent& e) {
    ++asked;
    e.PreventDefault();
  });
  w->OnClosed([&] { ++closed; });
  platform::WindowHandler& handler = *w->handler;
  w->Destroy();
  EXPECT_EQ(asked, 0);
  EXPECT_EQ(closed, 1);
  handler.Closed();  // the backend reports the close again
  EXPECT_EQ(closed, 1);
  EXPECT_EQ(all_closed, 1);
}

// b was created last and shown, so it starts focused. Its listener is registered after that, so
// its focus is not in seen. Blurred on b while a is focused does not clear a's focus. Closing a
// leaves no focused window even though b is still open.
TEST_F(WindowTest, FocusFollowsTheNativeWindows) {
  auto a = NewWindow({});
  auto b = NewWindow({});
  Lines seen;
  a->OnFocus([&] { seen.push_back("a focus"); });
  a->OnBlur([&] { seen.push_back("a blur"); });
  b->OnFocus([&] { seen.push_back("b focus"); });
  EXPECT_EQ(FocusedWindow(), b);
  headlessBackend().InjectFocus(memory(a));
  flushNative();
  EXPECT_EQ(FocusedWindow(), a);
  b->handler->Blurred();  // a blur of a window that is not the focused one
  EXPECT_EQ(FocusedWindow(), a);
  EXPECT_EQ(seen, (Lines{"a focus"}));
  a->Close();
  EXPECT_EQ(FocusedWindow(), nullptr) << "a closed window leaves the focus";
}

// escape ignores ordinary windows, and for panels the close is posted rather than run at once.
// This is why the panel survives until drain. The kept panel's close listener refuses it.
TEST_F(WindowTest, EscapeClosesPanelsOnly) {
  auto plain = NewWindow({});
  auto panel = NewWindow({.Panel = true});
  auto kept = NewWindow({.Panel = true});
  kept->OnClose([](CloseEvent& e) { e.PreventDefault(); });
  EXPECT_TRUE(panel->IsPanel());
  plain->escape();
  panel->escape();
  kept->escape();
  EXPECT_FALSE(panel->IsDestroyed()) << "closed later, from the queue";
  drain();
  EXPECT_FALSE(plain->IsDestroyed());
  EXPECT_TRUE(panel->IsDestroyed());
  EXPECT_FALSE(kept->IsDestroyed()) << "its close listener refused";
}

// ---- Operations ----------------------------------------------------------------------

TEST_F(WindowTest, ClosedWindowsAnswerZeroValues) {
  // Covers a window closed normally and a Window marked destroyed that never had a native window.
  // Both answer zero values, ignore commands, and report no error from SetIcon. The represented
  // file and edited flag are stored fields, so they are still readable after the close.
  auto w = NewWindow({.Title = "Notes", .Width = 300, .Height = 200});
  w->SetRepresentedFile("notes.txt");
  w->SetDocumentEdited(true);
  std::string path = (std::filesystem::current_path() / "notes.txt").string();
  EXPECT_EQ(w->RepresentedFile(), path);
  w->Close();
  Window refused(nullptr);  // as creation answers after the loop stopped
  refused.destroyed = true;
  for (Window* x : {w.get(), &refused}) {
    SCOPED_TRACE(x == w.get() ? "closed" : "destroyed at creation");
    EXPECT_TRUE(x->IsDestroyed());
    x->SetTitle("later");
    EXPECT_EQ(x->Title(), "");
    EXPECT_EQ(x->Bounds(), Rectangle{});
    EXPECT_FALSE(x->IsVisible());
    EXPECT_EQ(x->Opacity(), 0);
    EXPECT_EQ(x->NativeHandle(), 0u);
    EXPECT_FALSE(x->SetIcon({}));
    x->Show();
    x->SetSize(10, 10);
  }
  EXPECT_EQ(w->RepresentedFile(), path) << "the stored path outlives the window";
  EXPECT_TRUE(w->IsDocumentEdited());
}

// Traces SetSize and SetPosition, each keeping the other half of the bounds, and two maximise
// toggles that return to {10, 20, 500, 400}. Show and Hide fire only on real changes. The clamp
// tables follow SetOpacity and SetProgressBar. "#0008" is four-digit hex, so alpha 8 repeats to
// 0x88, which is 136.
TEST_F(WindowTest, GeometryAndDocumentOperations) {
  auto w = NewWindow({.Width = 300, .Height = 200, .X = 30, .Y = 40});
  w->SetSize(500, 400);
  EXPECT_EQ(w->Bounds(), (Rectangle{30, 40, 500, 400})) << "SetSize keeps the position";
  w->SetPosition(10, 20);
  EXPECT_EQ(w->Bounds(), (Rectangle{10, 20, 500, 400})) << "SetPosition keeps the size";
  EXPECT_EQ(w->Size(), (Pair{500, 400}));
  w->ToggleMaximize();
  EXPECT_TRUE(w->IsMaximized());
  w->ToggleMaximize();
  EXPECT_EQ(w->Bounds(), (Rectangle{10, 20, 500, 400})) << "two toggles return the window";

  w->SetDocumentEdited(true);
  w->SetDocumentEdited(true);
  EXPECT_EQ(memory(w).DocumentEditedCalls, 1);

  int shows = 0, hides = 0;
  w->OnShow([&] { ++shows; });
  w->OnHide([&] { ++hides; });
  w->Show();
  w->Hide();
  w->Hide();
  w->ShowInactive();
  EXPECT_EQ(shows, 1) << "showing a visible window fires nothing";
  EXPECT_EQ(hides, 1) << "hiding a hidden one does nothing";

  struct Opacity {
    double in, want;
  } opacities[] = {{1.5, 1}, {-1, 0}, {0.25, 0.25}};
  for (const Opacity& o : opacities) {
    w->SetOpacity(o.in);
    EXPECT_EQ(w->Opacity(), o.want) << o.in;
  }
  struct Progress {
    ProgressBar in;
    std::string state;
    double value;
  } bars[] = {{{"", 0.5}, "normal", 0.5}, {{"", 0}, "", 0}, {{"", 2}, "normal", 1}, {{"error", -1}, "error", 0}};
  for (const Progress& p : bars) {
    SCOPED_TRACE(p.state + " " + std::to_string(p.in.Value));
    w->SetProgressBar(p.in);
    EXPECT_EQ(memory(w).ProgressState, p.state);
    EXPECT_EQ(memory(w).Progress, p.value);
  }
  EXPECT_EQ(w->SetBackgroundColor("nope").Text(), "velk: invalid color \"nope\"");
  EXPECT_FALSE(w->SetBackgroundColor("#0008"));
  EXPECT_EQ(memory(w).Background, (platform::Color{0, 0, 0, 136}));
}

// ---- Flyouts ---------------------------------------------------------------------------

TEST_F(WindowTest, FlyoutsTakeTheirSizeAndFollowTheirParent) {
  // The flyout is built through the internal newWindow on the main thread with flyoutOptions; its
  // Panel option is dropped. SetSize(0, 0) on the flyout reaches the native flyout as {1, 1} and
  // places it once. The same call on an ordinary child sizes it to 0 by 0. Each SetAnchor, and
  // each move of the parent, places the flyout again; escape closes it through the queue.
  auto parent = NewWindow({});
  auto plain_child = NewWindow({.Parent = parent});
  std::shared_ptr<Window> fly;
  flyoutOptions fo{.flyout = {.Anchor = {1, 2, 3, 4}, .Focusable = true}};
  onMain([&] { fly = newWindow({.Width = 120, .Height = 90, .Parent = parent, .Panel = true}, {}, 0, &fo); });
  EXPECT_TRUE(fly->IsFlyout());
  EXPECT_FALSE(fly->IsPanel()) << "a flyout is no panel";
  EXPECT_EQ(fly->flyoutSize, (platform::Size{120, 90}));
  headless::MemoryWindow& n = memory(fly);

  fly->SetSize(0, 0);
  EXPECT_EQ(n.LastFlyoutSize, (platform::Size{1, 1}));
  EXPECT_EQ(n.FlyoutPlacements, 1);
  plain_child->SetSize(0, 0);
  EXPECT_EQ(plain_child->Size(), (Pair{0, 0})) << "an ordinary window takes it";

  fly->SetAnchor({5, 6, 7, 8});
  EXPECT_EQ(n.LastFlyout->Anchor, (platform::Rect{5, 6, 7, 8}));
  EXPECT_EQ(n.FlyoutPlacements, 2);
  parent->SetAnchor({9, 9, 9, 9});  // an ordinary window ignores it
  EXPECT_EQ(memory(parent).FlyoutPlacements, 0);

  parent->SetPosition(300, 300);
  EXPECT_EQ(n.FlyoutPlacements, 3) << "a move of the parent places its flyout again";
  EXPECT_EQ(memory(plain_child).FlyoutPlacements, 0);
  fly->escape();
  drain();
  EXPECT_TRUE(fly->IsDestroyed()) << "Escape closes a flyout";
}

// ---- Colours -------------------------------------------------------------------------------

TEST_F(WindowTest, ParseBackgroundTable) {
  using C = platform::Color;
  // Matching ignores case and surrounding spaces. A half alpha, whether given as 0.5 or as 50%,
  // becomes 128. A wrong argument count, a missing parenthesis, a named colour or a non-finite
  // number all fail. Their message quotes the text as received.
  struct Row {
    std::string text;
    std::optional<background> want;
  } rows[] = {
      {"#fff", background{C{255, 255, 255, 255}, C{255, 255, 255, 255}}},
      {"light-dark(#fff, rgb(0, 0, 0))", background{C{255, 255, 255, 255}, C{0, 0, 0, 255}}},
      {"  LIGHT-DARK(rgba(1, 2, 3, 0.5), rgb(4 5 6 / 50%))  ", background{C{1, 2, 3, 128}, C{4, 5, 6, 128}}},
      {"light-dark(#fff)", std::nullopt},
      {"light-dark(#fff, #000", std::nullopt},
      {"light-dark(red, #000)", std::nullopt},
      {"light-dark(nan, inf)", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    base::Result<background> got = parseBackground(r.text);
    if (!r.want) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), "velk: invalid color " + base::Quote(r.text)) << "the text as received";
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, *r.want);
  }
  // Unlike the rows above, this message quotes the trimmed, lower-cased text. An empty option is
  // no error, and it yields no background.
  EXPECT_EQ(parseBackground(" Red ").error().Text(), "velk: invalid color \"red\"");
  base::Result<std::optional<background>> none = backgroundOption("");
  ASSERT_TRUE(none);
  EXPECT_FALSE(*none);
}

// The single colour's native background is cleared first, so any later write would show up. After
// the system turns dark, updateBackgrounds reaches only the light-dark window, whose resolved
// colour differs between the themes.
TEST_F(WindowTest, ThemeChangeRecoloursPageWindowsWhoseColoursDiffer) {
  auto pair = NewWindow({.BackgroundColor = "light-dark(#fff, #000)"});
  auto single = NewWindow({.BackgroundColor = "#123"});
  memory(single).Background.reset();
  headlessBackend().SetSystemDark(true);
  EXPECT_EQ(pair->backgroundColor(), (platform::Color{0, 0, 0, 255}));
  updateBackgrounds();
  EXPECT_EQ(memory(pair).Background, (platform::Color{0, 0, 0, 255}));
  EXPECT_FALSE(memory(single).Background) << "equal colours are left alone";
}


// ---- State file ------------------------------------------------------------------------------

// Regenerate testdata/window-state.golden.json by writing marshalWindowStates
// of the table below (two-space indent, keys sorted, no final newline).
TEST_F(WindowTest, StateFileBytes) {
  // Fixes the exact bytes of the state file, then checks the file store against them. A missing
  // file reads as an empty table, and a save writes the golden bytes with mode 0644 and leaves no
  // ".tmp" file behind. The table reads back unchanged, and malformed JSON is a load error.
  WindowStates table{{"main", {-10, 20, 1440, 900, true, false}}, {"a", {1, 2, 300, 200, false, false}}};
  base::Result<std::string> golden = base::ReadFile("testdata/window-state.golden.json");
  ASSERT_TRUE(golden) << golden.error().Text();
  EXPECT_EQ(marshalWindowStates(table), *golden);

  std::string dir = ::testing::TempDir() + "velk-window-state";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  std::unique_ptr<WindowStateStore> file = NewFileWindowStateStore(dir + "/window-state.json");
  base::Result<WindowStates> none = file->LoadWindowStates();
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->empty()) << "a missing file is an empty table";
  ASSERT_FALSE(file->SaveWindowStates(table));
  EXPECT_EQ(*base::ReadFile(dir + "/window-state.json"), *golden);
  EXPECT_EQ(std::filesystem::status(dir + "/window-state.json").permissions() & std::filesystem::perms::all,
            std::filesystem::perms(0644));
  EXPECT_FALSE(std::filesystem::exists(dir + "/window-state.json.tmp"));
  EXPECT_EQ(*file->LoadWindowStates(), table);
  ASSERT_FALSE(base::WriteFile(dir + "/window-state.json", "{bad"));
  EXPECT_FALSE(file->LoadWindowStates());
}

// Against the work area {0, 25, 1920, 1055}, a saved frame is placed only if a display shows
// min(width, 100) of it across and min(height, 50) of it down. At X 1860 with width 800, 60 points
// overlap, which is under 100, so the window is centred. At X 1820 the overlap is exactly 100. At
// Y 1050 only 30 points of height show, which is under 50.
TEST_F(WindowTest, RestoreNeedsEnoughOfTheFrameOnADisplay) {
  struct Row {
    const char* name;
    WindowState saved;
    bool placed;  // else centred at the saved size
  } rows[] = {
      {"60 points inside the right edge", {1920 - 60, 100, 800, 600}, false},
      {"100 points inside the right edge", {1920 - 100, 100, 800, 600}, true},
      {"narrow window: its whole width", {1920 - 80, 100, 80, 600}, true},
      {"low window: its whole height", {100, 1080 - 40, 800, 40}, true},
      {"30 points of height", {100, 1080 - 30, 800, 600}, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto s = std::make_unique<MemoryStore>();
    s->states["k"] = r.saved;
    setWindowStateStore(std::move(s));
    platform::WindowOptions o;
    // The options are prefilled so the test can see which of them restoreWindowState overwrites. A
    // centred restore leaves X at 7, and UseContentSize and Maximized are always replaced.
    o.X = 7, o.Y = 8, o.Width = 10, o.Height = 10, o.UseContentSize = true, o.Maximized = true;
    restoreWindowState("k", o);
    EXPECT_FALSE(o.UseContentSize);
    EXPECT_FALSE(o.Maximized) << "the saved flag, also when false";
    EXPECT_EQ(o.Width, r.saved.Width);
    EXPECT_EQ(o.Height, r.saved.Height);
    EXPECT_EQ(o.Center, !r.placed);
    EXPECT_EQ(o.X, r.placed ? r.saved.X : 7);
  }
  auto s = std::make_unique<MemoryStore>();
  // A saved width of 0 makes the key count as absent, so Width keeps 10. The frame at 5000, 5000
  // overlaps no display, so it is centred and capped to 1920 by 1055.
  s->states["k"] = {5, 5, 0, 500};
  s->states["big"] = {5000, 5000, 4000, 3000};
  setWindowStateStore(std::move(s));
  platform::WindowOptions o;
  o.Width = 10;
  restoreWindowState("k", o);
  EXPECT_EQ(o.Width, 10) << "a saved width of 0 is ignored";
  restoreWindowState("big", o);
  EXPECT_EQ(o.Width, 1920) << "capped to the primary work area";
  EXPECT_EQ(o.Height, 1055);
}

// Without displays the primary work area is empty and no cap is applied, so the saved 900 by 700
// frame is kept.
TEST_F(WindowTest, WithoutDisplaysASavedWindowStaysVisible) {
  store->states["main"] = {100, 100, 900, 700};
  headlessBackend().SetDisplays({});
  auto w = NewWindow({.StateKey = "main"});
  EXPECT_EQ(w->Size(), (Pair{900, 700}));
  EXPECT_TRUE(w->IsVisible());
}

// Advancing the clock by kStateDelay captures the frame {70, 80, 700, 500}. Capturing a maximised
// window keeps the earlier frame and only sets the flag. The new store is a copy of the old one,
// and setWindowStateStore forces a reload from it. The reopened window is maximised, and
// unmaximising it returns the saved frame.
TEST_F(WindowTest, MaximisedWindowReopensMaximisedOverItsEarlierFrame) {
  auto w = NewWindow({.Width = 640, .Height = 480, .X = 50, .Y = 60, .StateKey = "main"});
  w->SetBounds({70, 80, 700, 500});
  clock.Advance(kStateDelay);
  drain();
  w->Maximize();
  w->Close();
  ASSERT_FALSE(store->writes.empty());
  EXPECT_EQ(store->states["main"], (WindowState{70, 80, 700, 500, true, false}));

  setWindowStateStore(std::make_unique<MemoryStore>(*store));
  auto again = NewWindow({.Width = 640, .Height = 480, .StateKey = "main"});
  EXPECT_TRUE(again->IsMaximized());
  again->Unmaximize();
  EXPECT_EQ(again->Bounds(), (Rectangle{70, 80, 700, 500}));
}

// With no saved state and Maximized set, initState records a frame centred on the primary work
// area: X = (1920 - 1000) / 2 = 460 and Y = 25 + (1055 - 500) / 2 = 25 + 277, using integer
// division.
TEST_F(WindowTest, MaximizedOptionWithoutStateStoresTheCentredFrame) {
  auto w = NewWindow({.Width = 1000, .Height = 500, .Maximized = true, .StateKey = "fresh"});
  EXPECT_EQ(windowStates()["fresh"], (WindowState{460, 25 + 277, 1000, 500, true, false}));
  EXPECT_TRUE(windowStatesDirty());
}

// A geometry change the backend reports once the close was accepted, or
// after the window closed, leaves no state timer running.
TEST_F(WindowTest, LateGeometryChangesStartNoStateTimer) {
  // Each row closes the window and then delivers a geometry report the backend could still send.
  // In the last row the report falls between an accepted ShouldClose and Closed. Each row must end
  // destroyed with no state timer, while the report still reaches the listeners once.
  struct Row {
    const char* name;
    std::function<void(Window&)> close;  // closes the window, with late reports
  };
  const Row rows[] = {
      {"a move after the window closed",
       [](Window& w) {
         w.Close();
         w.handler->Moved();
       }},
      {"a resize after the window closed",
       [](Window& w) {
         w.Destroy();
         w.handler->Resized();
       }},
      {"a state change after the window closed",
       [](Window& w) {
         w.Close();
         w.handler->Maximized();
       }},
      {"a resize between the accepted close and the close sequence",
       [](Window& w) {
         ASSERT_TRUE(w.handler->ShouldClose());
         w.handler->Resized();
         w.handler->Closed();
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto w = NewWindow({.Width = 400, .Height = 300, .StateKey = "main"});
    int moves = 0;
    w->OnMove([&] { ++moves; });
    w->OnResize([&] { ++moves; });
    w->OnMaximize([&] { ++moves; });
    r.close(*w);
    EXPECT_TRUE(w->IsDestroyed());
    EXPECT_EQ(w->stateTimer, nullptr);
    EXPECT_EQ(moves, 1) << "the listeners still hear of it";
  }
}

// Each move resets the delay, so moves 25 ms apart never let it expire. After the last move at X
// 19, the timer is 299 ms old after +25 and +274, and fires only at the next millisecond. The
// explicit save at 1375 clears the state creation recorded; saved counts that write.
TEST_F(WindowTest, CaptureWaitsForTheGeometryToRest) {
  auto w = NewWindow({.Width = 400, .Height = 300, .X = 1, .Y = 1, .StateKey = "main"});
  saveWindowStates();
  const size_t saved = store->writes.size();
  int captures = 0;
  for (int i = 0; i < 10; ++i) {
    w->SetPosition(10 + i, 10);
    clock.Advance(std::chrono::milliseconds(25));
    drain();
    if (windowStates()["main"].X != 1 && captures == 0) captures = i + 1;
  }
  EXPECT_EQ(captures, 0) << "nothing is captured while the window keeps moving";
  clock.Advance(std::chrono::milliseconds(274));  // 299 ms after the last move
  drain();
  EXPECT_EQ(windowStates()["main"].X, 1);
  clock.Advance(std::chrono::milliseconds(1));
  drain();
  EXPECT_EQ(windowStates()["main"], (WindowState{19, 10, 400, 300}));
  EXPECT_TRUE(windowStatesDirty());
  saveWindowStates();
  EXPECT_FALSE(windowStatesDirty());

  // Moving away and back before the delay expires captures an unchanged frame, so the table stays
  // clean and no further write happens.
  w->SetPosition(20, 10);
  w->SetPosition(19, 10);  // back where it was
  clock.Advance(kStateDelay);
  drain();
  EXPECT_FALSE(windowStatesDirty()) << "an unchanged capture leaves the table clean";
  EXPECT_EQ(store->writes.size(), saved + 1);

  // The failing store keeps the table dirty. The save inside Close succeeds once fail is cleared,
  // so the last capture with X 30 is written.
  store->fail = true;
  w->SetPosition(30, 10);
  clock.Advance(kStateDelay);
  drain();
  saveWindowStates();
  EXPECT_TRUE(windowStatesDirty()) << "a failed write stays dirty";
  store->fail = false;
  w->Close();
  EXPECT_FALSE(windowStatesDirty());
  EXPECT_EQ(store->states["main"].X, 30);
}

// ---- Toolkit content ---------------------------------------------------------------------------

// Content that records what reaches it and answers as told.
class RecordingContent final : public Content {
 public:
  // take decides whether the content consumes an event, and kinds and drags record what arrived.
  // With with_changed false, Changed stays unset, so Invalidate must fall back to a frame request.
  // Capture answers width, height and pixels as the test sets them.
  std::shared_ptr<surface::Conn> conn;
  std::function<bool(const platform::SurfaceEvent&)> take;
  std::vector<platform::SurfaceEventKind> kinds;
  std::vector<platform::DataDragEvent> drags;  // as each drag event arrived
  bool with_changed = true;
  std::atomic<int> changed{0};
  int detached = 0;
  std::int64_t width = 1, height = 1;
  std::vector<std::uint8_t> pixels{255, 0, 0, 255};
  void AttachContent(std::shared_ptr<surface::Conn> c) override {
    conn = c;
    c->Event = [this](const platform::SurfaceEvent& e) {
      kinds.push_back(e.Kind);
      if (e.Drag) drags.push_back(*e.Drag);
      return take ? take(e) : false;
    };
    if (with_changed) c->Changed = [this] { ++changed; };
    c->Capture = [this](std::int64_t& w, std::int64_t& h, std::vector<std::uint8_t>& rgba) {
      w = width, h = height, rgba = pixels;
    };
    c->Detach = [this] { ++detached; };
  }
};

// The content's half of the connection points at the window, its native surface and its
// developer-tools setting. Ready fires OnReadyToShow once however often it is called. Post runs
// work on the main loop. After the close detaches the content and clears conn, posted work is
// dropped.
TEST_F(WindowTest, ContentGetsTheWindowsHalfOfTheConnection) {
  auto content = std::make_shared<RecordingContent>();
  auto w = NewWindow({.TitleBarStyle = "hidden", .Content = content});
  ASSERT_TRUE(content->conn);
  surface::Conn& c = *content->conn;
  EXPECT_EQ(c.Window, w.get());
  EXPECT_EQ(c.Surface, w->native->Surface());
  EXPECT_EQ(c.DevTools, w->devTools);
  EXPECT_FALSE(c.IsDark());
  int ready = 0;
  w->OnReadyToShow([&] { ++ready; });
  c.Ready();
  c.Ready();
  EXPECT_EQ(ready, 1) << "ready to show fires once";
  int ran = 0;
  c.Post([&] { ++ran; });
  drain();
  EXPECT_EQ(ran, 1);
  w->Close();
  EXPECT_EQ(content->detached, 1) << "the close sequence detaches the content";
  EXPECT_FALSE(w->conn);
  c.Post([&] { ++ran; });
  drain();
  EXPECT_EQ(ran, 1) << "nothing runs once the native window is gone";
}

// Each row sends one surface event through the handler. drag.Operation starts at 3 so a change is
// visible: it becomes kCopy when the event is accepted and 0 otherwise. A data drag carrying files
// also reaches the content as the matching file event, but not when only kMove is offered. A drop
// reaches the listeners only when it has files and the content did not take the file event.
TEST_F(WindowTest, RoutingTable) {
  using transfer::kCopy;
  using transfer::kMove;
  struct Row {
    const char* name;
    platform::SurfaceEventKind kind;
    bool content_takes_all = false;
    bool content_takes_files = false;
    bool listener = false;
    bool drag = false;
    transfer::Operation offered = kCopy;
    std::vector<std::string> files;
    bool want;
    transfer::Operation want_op = 0;
    std::vector<platform::SurfaceEventKind> want_kinds;
    int want_drops = 0;
  } rows[] = {
      {"content takes it", platform::kEventPointerDown, true, false, false, false, kCopy, {}, true, 0,
       {platform::kEventPointerDown}},
      {"file drag with a listener", platform::kEventDataDragOver, false, false, true, true, kCopy, {}, true, kCopy,
       {platform::kEventDataDragOver, platform::kEventFileDragOver}},
      {"file drag without a listener", platform::kEventDataDragOver, false, false, false, true, kCopy, {}, false, 0,
       {platform::kEventDataDragOver, platform::kEventFileDragOver}},
      {"move only", platform::kEventDataDragOver, false, false, true, true, kMove, {}, false, 0,
       {platform::kEventDataDragOver}},
      {"drop without files", platform::kEventDataDrop, false, false, true, true, kCopy, {}, false, 0,
       {platform::kEventDataDrop}},
      {"drop the content takes", platform::kEventDataDrop, false, true, true, true, kCopy, {"/tmp/a"}, true, kCopy,
       {platform::kEventDataDrop, platform::kEventFileDrop}},
      {"drop to the listeners", platform::kEventDataDrop, false, false, true, true, kCopy, {"/tmp/a"}, true, kCopy,
       {platform::kEventDataDrop, platform::kEventFileDrop}, 1},
      {"drag leaves", platform::kEventDataDragLeave, false, false, true, true, kCopy, {}, false, 0,
       {platform::kEventDataDragLeave, platform::kEventFileDragLeave}},
      {"plain key", platform::kEventKeyDown, false, false, true, false, kCopy, {}, false, 0,
       {platform::kEventKeyDown}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto content = std::make_shared<RecordingContent>();
    content->take = [&](const platform::SurfaceEvent& e) {
      if (r.content_takes_all) return true;
      return r.content_takes_files && (e.Kind == platform::kEventFileDragOver || e.Kind == platform::kEventFileDrop);
    };
    auto w = NewWindow({.Content = content});
    int drops = 0;
    Remover off;
    if (r.listener) off = w->OnFileDrop([&](FileDropEvent&) { ++drops; });
    auto offer = std::make_shared<transfer::Offer>();
    offer->Operations = r.offered;
    offer->Suggested = kMove;
    platform::DataDragEvent drag;
    drag.Offer = offer;
    drag.HasFiles = true;
    drag.Operation = 3;
    platform::SurfaceEvent e;
    e.Kind = r.kind;
    e.X = 10.7;
    e.Y = 20.2;
    e.Files = r.files;
    if (r.drag) e.Drag = &drag;
    EXPECT_EQ(w->handler->SurfaceEvent(e), r.want);
    if (r.drag) {
      EXPECT_EQ(drag.Operation, r.want_op);
    }
    EXPECT_EQ(content->kinds, r.want_kinds);
    EXPECT_EQ(drops, r.want_drops);
    w->Destroy();
  }

  // The second part delivers a file drop directly. Its coordinates are truncated toward zero (10.9
  // becomes 10, -3.9 becomes -3). contentCommand sends an edit-command event and answers false
  // here because the content does not take it.
  auto content = std::make_shared<RecordingContent>();
  auto w = NewWindow({.Content = content});
  FileDropEvent got;
  w->OnFileDrop([&](FileDropEvent& d) { got = d; });
  platform::SurfaceEvent drop;
  drop.Kind = platform::kEventFileDrop;
  drop.X = 10.9;
  drop.Y = -3.9;
  drop.Files = {"/x"};
  EXPECT_TRUE(w->handler->SurfaceEvent(drop));
  EXPECT_EQ(got.Paths, (Lines{"/x"}));
  EXPECT_EQ(got.X, 10) << "truncated";
  EXPECT_EQ(got.Y, -3);
  EXPECT_TRUE(w->contentCommand("copy") == false);
  EXPECT_EQ(content->kinds.back(), platform::kEventEditCommand);
}

// The first drain lets any redraw from creation settle, so the count changes only because of
// SetVibrancy. On a closed window run skips both the vibrancy and the Invalidate.
TEST_F(WindowTest, VibrancyRedrawsTheContent) {
  auto content = std::make_shared<RecordingContent>();
  auto w = NewWindow({.Content = content});
  drain();
  const int before = content->changed;
  w->SetVibrancy("sidebar");
  drain();
  EXPECT_EQ(memory(w).Vibrancy, "sidebar");
  EXPECT_EQ(content->changed, before + 1) << "the content draws again over the new material";
  w->Close();
  drain();
  const int closed = content->changed;
  w->SetVibrancy("menu");
  drain();
  EXPECT_EQ(content->changed, closed) << "a closed window redraws nothing";
}

// Relative paths are joined to the working directory and cleaned, including "." and ".." segments,
// doubled slashes and a trailing slash. "/" stays "/", and an empty path stays empty, which skips
// the absolute step.
TEST_F(WindowTest, RepresentedFilesAreCleanAbsolutePaths) {
  const std::string wd = std::filesystem::current_path().string();
  struct Row {
    const char* path;
    std::string want;
  };
  const Row rows[] = {
      {"notes.txt", wd + "/notes.txt"},
      {"notes/", wd + "/notes"},
      {"./a//b/../notes.txt", wd + "/a/notes.txt"},
      {"/tmp/notes/", "/tmp/notes"},
      {"/tmp/x/../notes.txt", "/tmp/notes.txt"},
      {"/", "/"},
      {"", ""},
  };
  auto w = NewWindow({.Width = 300, .Height = 200});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    w->SetRepresentedFile(r.path);
    EXPECT_EQ(w->RepresentedFile(), r.want);
    EXPECT_EQ(memory(w).RepresentedFile, r.want);
  }
}

// Twenty invalidations from another thread reach the content as one Changed. Without Changed, the
// surface is asked for a frame instead. A page window has nothing to rebuild, but Update still
// runs its function. page() runs its function only on a page window.
TEST_F(WindowTest, InvalidateCoalescesAndFallsBackToAFrameRequest) {
  auto content = std::make_shared<RecordingContent>();
  auto w = NewWindow({.Content = content});
  std::thread([&] {
    for (int i = 0; i < 20; ++i) w->Invalidate();
  }).join();
  drain();
  EXPECT_EQ(content->changed, 1);

  auto bare = std::make_shared<RecordingContent>();
  bare->with_changed = false;
  auto v = NewWindow({.Content = bare});
  headless::MemorySurface& surface = *memory(v).Memory();
  const int before = surface.FrameRequests;
  v->Invalidate();
  drain();
  EXPECT_EQ(surface.FrameRequests, before + 1) << "without Changed the surface draws again";

  int updated = 0;
  auto page = NewWindow({});
  page->Invalidate();  // nothing to build
  page->Update([&] { ++updated; });
  drain();
  EXPECT_EQ(updated, 1) << "Update runs its function on a page window too";
  int paged = 0;
  w->page([&](platform::Window&) { ++paged; });
  page->page([&](platform::Window&) { ++paged; });
  EXPECT_EQ(paged, 1) << "page operations of a content window do nothing";
}

// contentMenu builds public items from a platform menu. A submenu without children has an empty
// Submenu, and a separator with the default Enabled and Visible flags becomes hidden and disabled.
// Clicking it still reports ID 8. The popup point 10.5, -2.5 arrives as 11, -3. A capture encodes
// a PNG that decodes, while a zero width and a closed window each give an error.
TEST_F(WindowTest, ContextMenusAndCaptures) {
  platform::Menu menu;
  platform::MenuItem sub;
  sub.ID = 7, sub.Type = platform::kMenuSubmenu, sub.Label = "More", sub.Enabled = true, sub.Visible = true;
  platform::MenuItem sep;
  sep.ID = 8, sep.Type = platform::kMenuSeparator;
  // A terminal's copy, its chord named as the keys are pressed.
  platform::MenuItem copy;
  copy.ID = 9, copy.Label = "Copy", copy.Accelerator = "Ctrl+Shift+c", copy.AcceleratorPressed = true;
  copy.Enabled = copy.Visible = true;
  menu.Items = {sub, sep, copy};
  std::vector<std::int64_t> clicks;
  std::vector<std::shared_ptr<MenuItem>> items = contentMenu(menu, [&](std::int64_t id) { clicks.push_back(id); });
  ASSERT_EQ(items.size(), 3u);
  EXPECT_TRUE(items[2]->AcceleratorPressed);
  EXPECT_EQ(items[0]->Type, "submenu");
  EXPECT_TRUE(items[0]->Submenu.empty());
  EXPECT_FALSE(items[0]->Disabled);
  EXPECT_TRUE(items[1]->Hidden && items[1]->Disabled);
  items[1]->Click(*items[1], nullptr);
  EXPECT_EQ(clicks, (std::vector<std::int64_t>{8})) << "a separator reports its ID";

  auto content = std::make_shared<RecordingContent>();
  auto w = NewWindow({.Content = content});
  content->conn->PopupMenu(menu, 10.5, -2.5, nullptr);
  drain();
  EXPECT_EQ(headlessBackend().LastPopupPoint(), (platform::Point{11, -3}));
  std::optional<platform::Menu> shown = headlessBackend().LastPopupMenu();
  ASSERT_TRUE(shown && shown->Items.size() == 3);
  EXPECT_EQ(shown->Items[2].Accelerator, "Ctrl+Shift+c");
  EXPECT_TRUE(shown->Items[2].AcceleratorPressed) << "the native menu shows the keys as pressed";

  base::Result<std::vector<std::uint8_t>> png = w->captureContent();
  ASSERT_TRUE(png) << png.error().Text();
  std::vector<std::byte> bytes(png->size());
  std::memcpy(bytes.data(), png->data(), png->size());
  base::Result<imagecodec::Decoded> back = imagecodec::Decode(bytes);
  ASSERT_TRUE(back) << back.error().Text();
  content->width = 0;
  EXPECT_EQ(w->captureContent().error().Text(), "velk: the window's content has no size");
  w->Close();
  EXPECT_EQ(w->captureContent().error().Text(), "velk: window has been destroyed");
}

// The shared pointer copied into the callback counts its live copies. The loop drains until only
// the test's copy remains, meaning the report has run or been dropped. Closing first means the
// callback is never invoked; otherwise the headless shell reports ErrUnsupported.
TEST_F(WindowTest, OpenURLReportsOnlyWhileTheWindowLives) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "closed first" : "open");
    auto content = std::make_shared<RecordingContent>();
    auto w = NewWindow({.Content = content});
    int called = 0;
    base::Error got;
    // The callback's copies live until the posted report ran or was dropped.
    auto alive = std::make_shared<int>(0);
    content->conn->OpenURL("https://example.com/", [&, alive](base::Error err) {
      ++called;
      got = err;
    });
    if (close) w->Close();
    while (alive.use_count() > 1) {
      drain();
      std::this_thread::yield();
    }
    drain();
    EXPECT_EQ(called, close ? 0 : 1);
    if (!close) {
      EXPECT_TRUE(base::Is(got, base::ErrUnsupported)) << "the headless shell opens nothing";
    }
  }
}

// ---- Data drags ------------------------------------------------------------------------

transfer::Data textAndPrivate() {
  // A single item with two representations, text/plain and a custom MIME type, in that order.
  return transfer::New({transfer::NewItem(
      {transfer::MakeBytes("text/plain", "hello"), transfer::MakeBytes("application/x-notes", "n1")})});
}

// A content window, its memory surface and the results its drags reported.
struct DragWindow {
  // A content window plus its surface, with options() giving drag options whose Done records every
  // result. Operations 0 is passed through as given, and the request later shows it means copy.
  std::shared_ptr<RecordingContent> content = std::make_shared<RecordingContent>();
  std::shared_ptr<Window> w;
  headless::MemorySurface* surface = nullptr;
  std::vector<transfer::Result> results;

  DragWindow() {
    w = NewWindow({.Content = content});
    surface = memory(w).Memory();
  }
  transfer::DragOptions options(transfer::Operation ops = 0) {
    transfer::DragOptions o;
    o.Operations = ops;
    o.Done = [this](const transfer::Result& r) { results.push_back(r); };
    return o;
  }
};

// Each row fails a different check, and the message shows the order in which they are made.
// Neither the surface nor Done hears of a refused start. A page window without content fails
// earlier, needing native UI.
TEST_F(WindowTest, DataDragStartIsCheckedInOrder) {
  struct Row {
    const char* name;
    std::function<base::Error(DragWindow&)> start;
    const char* want;
  } rows[] = {
      {"empty payload", [](DragWindow& d) { return d.w->StartDataDrag({}, d.options()); },
       "velk: a data drag needs non-reserved representations"},
      {"reserved format",
       [](DragWindow& d) {
         transfer::Data data = transfer::New({transfer::NewItem(
             {transfer::MakeBytes("text/plain", "x"), transfer::MakeBytes(std::string(transfer::kFormatDragSession), "t")})});
         return d.w->StartDataDrag(data, d.options());
       },
       "velk: a data drag needs non-reserved representations"},
      {"operations 4", [](DragWindow& d) { return d.w->StartDataDrag(textAndPrivate(), d.options(4)); },
       "velk: no supported drag operation"},
      {"no payload from the content",
       [](DragWindow& d) { return d.content->conn->StartDataDrag(nullptr, nullptr, {}, 1, 2); },
       "velk: a data drag needs non-reserved representations"},
      {"closed window",
       [](DragWindow& d) {
         d.w->Close();
         return d.w->StartDataDrag(textAndPrivate(), d.options());
       },
       "velk: window has been destroyed"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DragWindow d;
    base::Error err = r.start(d);
    EXPECT_EQ(err.Text(), r.want);
    EXPECT_TRUE(d.surface->DataDrags.empty());
    drain();  // a closed window's surface is gone after this
    EXPECT_TRUE(d.results.empty()) << "a refused start reports nothing later";
  }

  auto page = NewWindow({});
  EXPECT_EQ(page->StartDataDrag(textAndPrivate(), {}).Text(), "velk: a data drag requires native UI");
}

// The start returns at once and the request reaches the surface only on drain. A window-started
// drag has no point, so X and Y are -1. The preview's red and blue are swapped, and the session
// token is 26 characters of base32 letters and digits.
TEST_F(WindowTest, DataDragRequestCarriesASnapshotTokenAndPreview) {
  DragWindow d;
  transfer::DragOptions o = d.options();
  o.Preview = transfer::Image{{255, 0, 0, 255}, 1, 1};
  o.Hotspot = {3, 4};
  ASSERT_FALSE(d.w->StartDataDrag(textAndPrivate(), o));
  EXPECT_TRUE(d.surface->DataDrags.empty()) << "the surface gets the request after the caller's event";
  drain();
  ASSERT_EQ(d.surface->DataDrags.size(), 1u);
  const platform::DragRequest& req = d.surface->DataDrags[0];
  EXPECT_EQ(req.Operations, transfer::kCopy) << "operations 0 allow copy";
  EXPECT_EQ(req.X, -1);
  EXPECT_EQ(req.Y, -1);
  EXPECT_EQ(req.Preview, (platform::Bytes{0, 0, 255, 255}));
  EXPECT_EQ(req.Width, 1);
  EXPECT_EQ(req.Height, 1);
  EXPECT_EQ(req.HotX, 3);
  EXPECT_EQ(req.HotY, 4);
  ASSERT_EQ(req.Session.size(), 26u);
  EXPECT_EQ(req.Session.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos) << req.Session;
  ASSERT_TRUE(req.Data);
  EXPECT_EQ(req.Data->Formats(), (std::vector<transfer::Format>{"text/plain", "application/x-notes"}));

  // One drag at a time: a second start leaves the first alone.
  DragWindow other;
  EXPECT_EQ(other.w->StartDataDrag(textAndPrivate(), other.options()).Text(),
            "velk: a native data drag is already active");
  EXPECT_EQ(d.w->StartDataDrag(textAndPrivate(), d.options()).Text(), "velk: a native data drag is already active");
  drain();
  EXPECT_EQ(d.surface->DataDrags.size(), 1u);
  other.w->CancelDataDrag();  // another window's drag: nothing
  EXPECT_TRUE(d.results.empty());
  EXPECT_EQ(d.surface->DataDragCancels, 0);

  transfer::Result copied;
  copied.Operation = transfer::kCopy;
  req.Done(copied);
  req.Done(copied);
  ASSERT_EQ(d.results.size(), 1u) << "finish counts once";
  EXPECT_EQ(d.results[0].Operation, transfer::kCopy);
  EXPECT_FALSE(d.results[0].Canceled);
  EXPECT_FALSE(other.w->StartDataDrag(textAndPrivate(), other.options())) << "a finished drag frees the slot";
  drain();
  ASSERT_EQ(other.surface->DataDrags.size(), 1u);
  EXPECT_NE(other.surface->DataDrags[0].Session, req.Session);
  other.surface->DataDrags[0].Done({});
}

// The destination must name exactly one allowed operation. Anything else gives an error with
// operation 0, though Point is passed through unchanged. Taking nothing counts as cancelled.
// Escaped survives only together with a cancel. A destination error keeps its text and zeroes the
// operation.
TEST_F(WindowTest, DataDragResultsFollowTheAllowedOperations) {
  using transfer::kCopy;
  using transfer::kMove;
  const base::Error lost = base::Error::New("lost");
  struct Row {
    const char* name;
    transfer::Operation allowed;
    transfer::Result got;
    transfer::Operation want_op;
    bool want_canceled, want_escaped;
    const char* want_err;
  } rows[] = {
      {"copy", kCopy, {.Operation = kCopy}, kCopy, false, false, ""},
      {"move allowed", kCopy | kMove, {.Operation = kMove}, kMove, false, false, ""},
      {"move on a copy-only drag", kCopy, {.Operation = kMove, .Point = {5, 6}}, 0, false, false,
       "velk: destination returned a disallowed drag operation"},
      {"both named at once", kCopy | kMove, {.Operation = kCopy | kMove}, 0, false, false,
       "velk: destination returned a disallowed drag operation"},
      {"nothing taken", kCopy, {}, 0, true, false, ""},
      {"escaped by the user", kCopy, {.Canceled = true, .Escaped = true}, 0, true, true, ""},
      {"escape without a cancel is dropped", kCopy, {.Operation = kCopy, .Escaped = true}, kCopy, false, false, ""},
      {"failed", kCopy, {.Operation = kCopy, .Err = lost}, 0, false, false, "lost"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    DragWindow d;
    ASSERT_FALSE(d.w->StartDataDrag(textAndPrivate(), d.options(r.allowed)));
    drain();
    ASSERT_EQ(d.surface->DataDrags.size(), 1u);
    d.surface->DataDrags[0].Done(r.got);
    ASSERT_EQ(d.results.size(), 1u);
    const transfer::Result& got = d.results[0];
    EXPECT_EQ(got.Operation, r.want_op);
    EXPECT_EQ(got.Canceled, r.want_canceled);
    EXPECT_EQ(got.Escaped, r.want_escaped);
    EXPECT_EQ(got.Err.Text(), r.want_err);
    EXPECT_EQ(got.Point, r.got.Point);
  }
}

// The cursor point is set so the escaped result carries {70, 80}. The cancel comes from another
// thread, and the loop drains until the result is posted back. Both paths cancel the surface's
// drag once and report it as cancelled and escaped, and the surface's own later Done is ignored.
TEST_F(WindowTest, CancellingAndClosingEndTheDragAsEscaped) {
  headlessBackend().SetCursorPoint({70, 80});
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "window closed" : "cancelled");
    DragWindow d;
    ASSERT_FALSE(d.w->StartDataDrag(textAndPrivate(), d.options()));
    drain();
    ASSERT_EQ(d.surface->DataDrags.size(), 1u);
    if (close) {
      d.w->Close();
    } else {
      std::thread([&] { d.w->CancelDataDrag(); }).detach();
      while (d.results.empty()) drain();
    }
    ASSERT_EQ(d.results.size(), 1u);
    EXPECT_TRUE(d.results[0].Canceled);
    EXPECT_TRUE(d.results[0].Escaped);
    EXPECT_EQ(d.results[0].Operation, 0);
    EXPECT_EQ(d.results[0].Point, (transfer::Point{70, 80}));
    EXPECT_EQ(d.surface->DataDragCancels, 1);
    transfer::Result late;
    late.Operation = transfer::kCopy;
    d.surface->DataDrags[0].Done(late);
    EXPECT_EQ(d.results.size(), 1u) << "the surface's own end comes too late";
  }

  // Closed before the posted start ran: the surface never sees it.
  DragWindow d;
  ASSERT_FALSE(d.w->StartDataDrag(textAndPrivate(), d.options()));
  d.w->Close();
  EXPECT_TRUE(d.surface->DataDrags.empty());
  drain();  // the posted start finds the window gone (and its surface with it)
  ASSERT_EQ(d.results.size(), 1u);
  EXPECT_TRUE(d.results[0].Canceled && d.results[0].Escaped);
}

// A drag started by the content keeps its own point, and its 2-by-1 preview has red and blue
// swapped per pixel. The request carries a snapshot, not the content's payload pointer. Drag
// events carrying this session's token are resolved with the local value, the data and the offer's
// formats. Any other token clears the stale Local and Data.
TEST_F(WindowTest, TheProcesssOwnDragComesBackWithItsPayload) {
  DragWindow d;
  auto local = std::make_shared<const int>(42);
  surface::DragOptions o;
  o.Operations = transfer::kCopy | transfer::kMove;
  o.Preview = {10, 20, 30, 255, 1, 2, 3, 4};
  o.PreviewWidth = 2, o.PreviewHeight = 1;
  o.Done = [&](const transfer::Result& r) { d.results.push_back(r); };
  auto payload = std::make_shared<const transfer::Data>(textAndPrivate());
  ASSERT_FALSE(d.content->conn->StartDataDrag(payload, local, o, 12.5, 7));
  drain();
  ASSERT_EQ(d.surface->DataDrags.size(), 1u);
  const platform::DragRequest& req = d.surface->DataDrags[0];
  EXPECT_EQ(req.X, 12.5);
  EXPECT_EQ(req.Y, 7);
  EXPECT_EQ(req.Preview, (platform::Bytes{30, 20, 10, 255, 3, 2, 1, 4}));
  EXPECT_NE(req.Data, payload) << "a snapshot, not the content's payload";

  struct Row {
    const char* name;
    std::string session;
    bool resolved;
  } rows[] = {
      {"our token", req.Session, true},
      {"no token", "", false},
      {"another token", std::string(26, 'A'), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto offer = std::make_shared<transfer::Offer>();
    offer->Operations = transfer::kCopy;
    platform::DataDragEvent drag;
    drag.Offer = offer;
    drag.Session = r.session;
    drag.Local = std::make_shared<const int>(7);  // stale: always cleared
    platform::SurfaceEvent e;
    e.Kind = platform::kEventDataDragOver;
    e.Drag = &drag;
    d.content->drags.clear();
    (void)d.w->handler->SurfaceEvent(e);
    ASSERT_EQ(d.content->drags.size(), 1u);
    const platform::DataDragEvent& seen = d.content->drags[0];
    EXPECT_EQ(seen.Resolved, r.resolved);
    if (r.resolved) {
      EXPECT_EQ(seen.Local, local);
      EXPECT_EQ(seen.Data, req.Data);
      EXPECT_EQ(seen.Offer->Formats, (std::vector<transfer::Format>{"text/plain", "application/x-notes"}));
      EXPECT_EQ(seen.Offer->Operations, transfer::kCopy) << "the rest of the offer stays";
    } else {
      EXPECT_FALSE(seen.Local);
      EXPECT_FALSE(seen.Data);
      EXPECT_TRUE(seen.Offer->Formats.empty());
    }
  }

  // Once the drag ended, an event still marked from before is cleared.
  req.Done({});
  platform::DataDragEvent drag;
  drag.Session = req.Session;
  drag.Data = req.Data;
  drag.Resolved = true;
  resolveDataDrag(&drag);
  EXPECT_FALSE(drag.Resolved);
  EXPECT_FALSE(drag.Data);
  resolveDataDrag(nullptr);
}

// dragImage swaps bytes 0 and 2 of each pixel. When fewer pixels are given than width times
// height, the rest is zero-filled: 11 pixels arrive for an 11 by 2 image, so bytes 44 to 87 are 0.
// A width of 4096 is at the upper limit and accepted.
TEST(DragImage, SwapsRedAndBlueAndFillsMissingPixels) {
  std::vector<std::uint8_t> rgba;
  for (int i = 0; i < 11 * 4; ++i) rgba.push_back(static_cast<std::uint8_t>(i));
  dragPreview p = dragImage(rgba, 11, 2);  // more pixels than given: the rest transparent
  ASSERT_EQ(p.pixels.size(), 22u * 4);
  for (std::size_t i = 0; i < 11; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(p.pixels[i * 4 + 0], rgba[i * 4 + 2]);
    EXPECT_EQ(p.pixels[i * 4 + 1], rgba[i * 4 + 1]);
    EXPECT_EQ(p.pixels[i * 4 + 2], rgba[i * 4 + 0]);
    EXPECT_EQ(p.pixels[i * 4 + 3], rgba[i * 4 + 3]);
  }
  EXPECT_TRUE(std::all_of(p.pixels.begin() + 44, p.pixels.end(), [](std::uint8_t b) { return b == 0; }));
  EXPECT_EQ(dragImage(std::vector<std::uint8_t>{255, 0, 0, 255}, 1, 1).pixels, (platform::Bytes{0, 0, 255, 255}));
  EXPECT_EQ(dragImage({}, 4096, 1).width, 4096);
}

// Sizes of 4097 or 0 stop the process with the range message. The threadsafe style re-runs the
// test binary for each death check, as gtest advises when other threads may be running.
TEST(DragImageDeathTest, SizesOutsideTheRangeStop) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(dragImage({}, 4097, 1), "velk: drag preview size must be 1..4096 pixels");
  EXPECT_DEATH(dragImage({}, 1, 0), "velk: drag preview size must be 1..4096 pixels");
}

}  // namespace
}  // namespace velk
