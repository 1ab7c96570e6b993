/*
 * Tests for the macOS window records, run against a fake AppKit. The Windows fixture loads the
 * fake into a binding, starts a Backend whose surface hooks give each surface window a stub
 * surface and a plain NSView, and keeps each record in a vector of unique_ptrs as the framework
 * would. Tests open records with NewWindow, drive them through their operations or through the
 * fake's user actions and delegate callbacks, and check the fake's recorded window state and the
 * handler's recorded calls. Work posted to the main queue runs only when a test calls
 * performSource, so ordering around posted work is visible.
 */
#include "velk/internal/darwin/window.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::RecordingHandler;

// A surface standing in for the toolkit's, with a view of its own.
class stubSurface final : public platform::Surface {
 public:
  void CancelDataDrag() override {}
  platform::SurfaceNative Native() override { return {}; }
  base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions&,
                                                              platform::WindowHandler&) override {
    return std::unexpected(platform::Unsupported());
  }
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>&) override {}
  void PresentPixels(std::span<const std::uint8_t>, std::int64_t, std::int64_t, std::int64_t) override {}
  double RefreshRate() override { return 0; }
  void RequestFrame() override {}
  void SetCursor(platform::Cursor) override {}
  void SetDropFormats(const std::vector<transfer::Format>&) override {}
  void SetTextInput(const platform::TextInputState&) override {}
  platform::SurfaceSize Size() override { return {}; }
  void StartDataDrag(platform::DragRequest) override {}
  void UpdateAccessibility(const platform::AccessTree&) override {}
};

// Options with every capability on, an 800 by 600 size and opacity 1, so each test turns off or
// adds only what it checks.
platform::WindowOptions standard() {
  platform::WindowOptions o;
  o.Title = "Team";
  o.Width = 800;
  o.Height = 600;
  o.Resizable = o.Minimizable = o.Maximizable = o.Closable = o.Movable = o.Fullscreenable = true;
  o.HasShadow = true;
  o.Opacity = 1;
  return o;
}

class Windows : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(bd);
    // Makes a view sized to the window's content and records it, so destroySurface and
    // FirstResponder checks can find it again.
    hooks.createSurface = [this](window& w, NSSize content) {
      w.surface = std::make_unique<stubSurface>();
      Handle v = bd.typed.objRect(bd.send(bd.cls("NSView"), "alloc"), bd.sel("initWithFrame:"), NSRect{{}, content});
      surfaceViews.push_back(v);
      return v;
    };
    hooks.destroySurface = [this](window& w) {
      // Picks the surface view whose superview is this record's container view, so only the view
      // of the window being torn down is removed and released.
      for (auto it = surfaceViews.begin(); it != surfaceViews.end(); ++it) {
        if (fake.View(*it).Superview == w.view) {
          bd.send(*it, "removeFromSuperview");
          release(bd, *it);
          surfaceViews.erase(it);
          break;
        }
      }
    };
    be = std::make_unique<Backend>(bd, hooks);
    // Init's result is falsy on success.
    ASSERT_FALSE(be->Init(app, {}));
    fake.Runtime.MarkLeaks();
  }
  void TearDown() override {
    // Records go before the backend, since each holds a reference to it and runs cleanup against
    // its tables when destroyed open.
    windows.clear();
    be.reset();
  }

  window& open(const platform::WindowOptions& o, RecordingHandler& h) {
    // NewWindow answers an expected unique_ptr; the cast holds because this backend makes only
    // window records.
    auto w = be->NewWindow(o, h);
    EXPECT_TRUE(w.has_value());
    windows.push_back(std::move(*w));
    return static_cast<window&>(*windows.back());
  }
  // Destroys a record as the framework does.
  void destroy(window& w) {
    // Dropping the unique_ptr runs the record's destructor, the same path the framework takes.
    std::erase_if(windows, [&](const auto& p) { return p.get() == &w; });
  }

  FakeAppKit fake;
  Binding bd;
  Hooks hooks;
  headless::QuietHandler app;
  std::unique_ptr<Backend> be;
  std::vector<Handle> surfaceViews;
  std::vector<std::unique_ptr<platform::Window>> windows;
};

TEST_F(Windows, CreationFollowsTheOptions) {
  struct Row {
    const char* name;
    std::function<void(platform::WindowOptions&)> set;
    NSSize frame;
    std::string toolbar;
    bool buttonsHidden;
  };
  // Each row changes one option from standard() and gives the frame size, toolbar identifier and
  // first-button visibility it should produce.
  const Row rows[] = {
      {"frame size", [](auto&) {}, {800, 600}, "", false},
      {"content size", [](auto& o) { o.UseContentSize = true; }, {800, 628}, "", false},
      {"hidden inset", [](auto& o) { o.TitleBarStyle = "hiddenInset"; }, {800, 600}, "velk.titlebar", false},
      {"frameless", [](auto& o) { o.Frameless = true, o.TitleBarStyle = "hiddenInset"; }, {800, 600}, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto o = standard();
    row.set(o);
    RecordingHandler h;
    window& w = open(o, h);
    auto s = fake.Window(w.win);
    EXPECT_EQ(s.Frame.Size.Width, row.frame.Width);
    EXPECT_EQ(s.Frame.Size.Height, row.frame.Height);
    EXPECT_EQ(fake.Toolbar(w.win), row.toolbar);
    EXPECT_EQ(fake.View(fake.Button(w.win, 0)).Hidden, row.buttonsHidden);
    EXPECT_EQ(s.Title, "Team");
    EXPECT_EQ(s.TabbingMode, 2);
    // The record releases the native window itself in cleanup, so AppKit must not release it on
    // close as well.
    EXPECT_FALSE(s.ReleasedWhenClosed);
    EXPECT_EQ(s.Delegate, w.delegate);
    EXPECT_EQ(fake.Runtime.ClassName(w.delegate), "VeLkWindowDelegate");
    EXPECT_EQ(s.ContentView, w.view);
    EXPECT_EQ(s.Alpha, 1);  // an opacity of 1 leaves the alpha value alone
    // X, Y = 0, 0: the frame's top-left corner at the primary display's.
    EXPECT_EQ(w.Bounds(), (platform::Rect{0, 0, static_cast<std::int64_t>(row.frame.Width),
                                          static_cast<std::int64_t>(row.frame.Height)}));
    // Creation alone reports nothing to the handler.
    EXPECT_TRUE(h.Calls.empty());
    destroy(w);
  }
  EXPECT_TRUE(fake.Runtime.Conforms(bd.cls("VeLkWindowDelegate"), "NSWindowDelegate"));
}

TEST_F(Windows, AppearanceOptions) {
  auto o = standard();
  o.X = 100;
  o.Y = 50;
  o.Center = true;
  o.Transparent = true;
  o.BackgroundColor = platform::Color{255, 0, 0, 255};
  o.Opacity = 0.5;
  o.Panel = true;
  o.MaxSize = {0, 500};
  o.Vibrancy = "mica";
  RecordingHandler h;
  window& w = open(o, h);
  auto s = fake.Window(w.win);
  EXPECT_EQ(fake.Runtime.ClassName(w.win), "VeLkPanel");
  EXPECT_EQ(s.Collection, 329u);
  EXPECT_FALSE(s.HidesOnDeactivate);
  EXPECT_FALSE(s.Opaque);
  EXPECT_EQ(fake.Color(s.Background), (std::array<double, 4>{0, 0, 0, 0}));  // clear wins over the colour
  EXPECT_EQ(s.Alpha, 0.5);
  // A zero maximum width means no limit.
  EXPECT_EQ(s.MaxSize.Width, kUnbounded);
  EXPECT_EQ(s.MaxSize.Height, 500);
  // Centred on the 1440 x 900 screen, X and Y ignored.
  EXPECT_EQ(w.Bounds(), (platform::Rect{(1440 - 800) / 2, (900 - 600) / 2, 800, 600}));
  // The vibrancy view lies below the content, "mica" as "under-window".
  auto container = fake.View(w.view);
  ASSERT_FALSE(container.Subviews.empty());
  EXPECT_EQ(container.Subviews.front(), w.effect);
  EXPECT_EQ(fake.View(w.effect).Material, 21);
  w.SetVibrancy("under-window");
  // "mica" and "under-window" give the same material value.
  EXPECT_EQ(fake.View(w.effect).Material, 21);
  Handle effect = w.effect;
  w.SetVibrancy("");
  EXPECT_EQ(w.effect, 0u);
  // The container's vibrancy view is removed and released when the material is empty.
  EXPECT_EQ(fake.Runtime.Retains(effect), 0);  // removed and released
  // An unknown material leaves no vibrancy view.
  w.SetVibrancy("no-such-material");
  EXPECT_EQ(w.effect, 0u);
}

TEST_F(Windows, ARefusedCloseKeepsTheWindowAndAnAcceptedOneClosesOnce) {
  auto o = standard();
  o.Surface = true;
  o.TrafficLightPosition = platform::Point{20, 18};
  o.TitleBarStyle = "hidden";
  RecordingHandler h;
  window& w = open(o, h);
  Handle native = w.win, delegate = w.delegate;
  EXPECT_EQ(fake.Window(native).FirstResponder, surfaceViews.front());
  w.Show();
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"focused"}));

  // The handler refuses, so the window stays visible and the record open after "should close?".
  h.AllowClose = false;
  fake.UserClose(native);
  EXPECT_EQ(h.Take(), std::vector<std::string>{"should close?"});
  EXPECT_TRUE(fake.Window(native).Visible);
  EXPECT_FALSE(w.closed);

  h.AllowClose = true;
  // AppKit keeps both objects while it finishes the close, so callbacks
  // can still arrive.
  retain(bd, native);
  retain(bd, delegate);
  bool cleaned_first = false;
  // Checked inside the "closed" callback: cleanup has already run by then, with the surface gone
  // and the delegate no longer in the backend's table.
  h.OnClosed = [&] { cleaned_first = w.closed && w.surface == nullptr && be->windowFor(delegate) == nullptr; };
  fake.UserClose(native);
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"should close?", "closed"}));
  EXPECT_TRUE(cleaned_first);
  // Cleanup removed the appearance observer, and Handle answers 0 once the native window is
  // released.
  EXPECT_TRUE(fake.WindowObservers(native).empty());
  EXPECT_EQ(w.Handle(), 0u);

  // Late callbacks reach nothing: resize, key, appearance, a second close.
  withPool(bd, [&] {
    for (const char* sel : {"windowDidResize:", "windowDidBecomeKey:", "windowDidResignKey:", "windowWillClose:"})
      fake.Runtime.Invoke<void, Handle>(delegate, sel, native);
    fake.Runtime.Invoke<void, Handle, Handle, Handle, void*>(delegate, "observeValueForKeyPath:ofObject:change:context:",
                                                             nsString(bd, "effectiveAppearance"), native, 0, nullptr);
    EXPECT_TRUE((fake.Runtime.Invoke<bool, Handle>(delegate, "windowShouldClose:", native)));
  });
  // Runs any work those callbacks posted; it must reach no handler either.
  be->performSource();
  w.Close();
  w.SetTitle("late");
  EXPECT_TRUE(h.Calls.empty());
  // Dropping the extra retains taken above lets the native window be freed.
  release(bd, delegate);
  release(bd, native);
  // The pool has drained: everything the window made is gone.
  EXPECT_TRUE(fake.Window(native).Freed);
  destroy(w);
  EXPECT_EQ(fake.Runtime.Leaks(), std::vector<std::string>{});
}

TEST_F(Windows, ARecordDestroyedInClosedIsNotTouchedAgain) {
  RecordingHandler h;
  window& w = open(standard(), h);
  Handle native = w.win;
  // The handler destroys the record inside its "closed" callback, so nothing after that call may
  // touch the record.
  h.OnClosed = [&] { destroy(w); };
  w.Close();  // Close does not ask
  EXPECT_EQ(h.Take(), std::vector<std::string>{"closed"});
  // Close does not ask "should close?", and the native window is closed exactly once.
  EXPECT_EQ(fake.Window(native).Closes, 1);
  EXPECT_TRUE(windows.empty());
  EXPECT_EQ(fake.Runtime.Leaks(), std::vector<std::string>{});
}

TEST_F(Windows, AnOpenRecordDestroyedByItsOwnerClosesSilently) {
  auto o = standard();
  o.Surface = true;
  o.TrafficLightPosition = platform::Point{20, 18};
  o.TitleBarStyle = "hidden";
  RecordingHandler h;
  window& w = open(o, h);
  Handle native = w.win;
  w.Show();
  h.Take();
  fake.ChangeWindowAppearance(native);  // posts a relayout
  // Destroying an open record runs cleanup and closes the window without calling the handler.
  destroy(w);
  EXPECT_TRUE(h.Calls.empty());
  EXPECT_EQ(fake.Window(native).Closes, 1);
  EXPECT_TRUE(fake.Window(native).Freed);
  // The relayout posted above holds the record's liveness token, which expired with the record, so
  // it does nothing.
  be->performSource();  // the posted relayout finds its record gone
  EXPECT_TRUE(h.Calls.empty());
  EXPECT_EQ(fake.Runtime.Leaks(), std::vector<std::string>{});
}

TEST_F(Windows, ZoomAndFullScreenReportTheirOwnStates) {
  RecordingHandler h;
  window& w = open(standard(), h);
  w.Maximize();
  // Maximize reports its own state change, then the resize and move it caused; repeating it while
  // maximized reports nothing.
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"maximized", "resized", "moved"}));
  EXPECT_TRUE(w.IsMaximized());
  w.Maximize();  // already: nothing
  EXPECT_TRUE(h.Calls.empty());
  w.Unmaximize();
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"unmaximized", "resized", "moved"}));
  w.Unmaximize();
  EXPECT_TRUE(h.Calls.empty());

  w.SetFullScreen(true);
  // Full screen reports the resize and move before its own state, and is not counted as maximized.
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"resized", "moved", "entered full screen"}));
  EXPECT_TRUE(w.IsFullScreen());
  EXPECT_FALSE(w.IsMaximized());  // AppKit calls it zoomed; the framework does not
  w.SetFullScreen(true);
  EXPECT_TRUE(h.Calls.empty());
  w.SetFullScreen(false);
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"resized", "moved", "left full screen"}));

  w.Restore();  // not miniaturized: nothing
  EXPECT_TRUE(h.Calls.empty());
  // Minimize then Restore reports each state once; Restore of a window that is not minimized
  // reports nothing.
  w.Minimize();
  w.Restore();
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"minimized", "restored"}));
}

TEST_F(Windows, AHiddenTitleBarReportsItsChangesInFullScreen) {
  auto o = standard();
  o.TitleBarStyle = "hidden";
  RecordingHandler h;
  window& w = open(o, h);
  // A hidden title bar reports its geometry; full screen hides it, so it becomes empty and "title
  // bar changed" follows the full-screen report.
  EXPECT_EQ(w.TitleBar(), (platform::TitleBar{28, 61, 0}));
  w.SetFullScreen(true);
  EXPECT_EQ(w.TitleBar(), platform::TitleBar{});
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"resized", "moved", "entered full screen", "title bar changed"}));
}

TEST_F(Windows, CustomButtonPositionLaysOutTheTitleBar) {
  auto o = standard();
  o.TitleBarStyle = "hiddenInset";
  o.TrafficLightPosition = platform::Point{20, 18};
  RecordingHandler h;
  window& w = open(o, h);
  // The buttons take 20 + 40 + 14 points from the left edge.
  EXPECT_EQ(w.TitleBar(), (platform::TitleBar{50, 74, 0}));
  auto bar = fake.View(fake.View(fake.View(fake.Button(w.win, 0)).Superview).Superview);
  EXPECT_EQ(bar.Frame.Size.Height, 50);
  EXPECT_EQ(bar.Frame.Origin.Y, 600 - 50);
  for (int i = 0; i < 3; i++) {
    SCOPED_TRACE(i);
    auto button = fake.View(fake.Button(w.win, i));
    EXPECT_EQ(button.Frame.Origin.X, 20 + 20 * i);
    EXPECT_EQ(button.Frame.Origin.Y, 18);
  }
  // The record observes the window's appearance, which is how the layout below is run again.
  EXPECT_EQ(fake.WindowObservers(w.win), std::vector<std::string>{"effectiveAppearance"});

  // AppKit moves the buttons back; an appearance change lays them out again
  // once the main queue runs.
  for (int i = 0; i < 3; i++)
    bd.typed.voidPoint(fake.Button(w.win, i), bd.sel("setFrameOrigin:"), NSPoint{7.0 + 20 * i, 7});
  fake.ChangeWindowAppearance(w.win);
  // Until posted work runs, button 1 stays where AppKit moved it (7 + 20 = 27); after it, it is
  // back at 20 + 20 = 40.
  EXPECT_EQ(fake.View(fake.Button(w.win, 1)).Frame.Origin.X, 27);
  be->performSource();
  EXPECT_EQ(fake.View(fake.Button(w.win, 1)).Frame.Origin.X, 40);
}

// A window that cannot be maximized (a panel) is never zoomed by it.
TEST_F(Windows, DoubleClickFollowsTheUserDefault) {
  struct Row {
    std::optional<std::string> setting;
    bool maximizable;
    bool minimized, zoomed;
  };
  // Unset and "Maximize" zoom, "None" does nothing and "Minimize" minimizes, all only when the
  // window can be maximized.
  for (const Row& row : {Row{std::nullopt, true, false, true}, Row{"None", true, false, false},
                         Row{"Minimize", true, true, false}, Row{"Maximize", true, false, true},
                         Row{std::nullopt, false, false, false}, Row{"Maximize", false, false, false}}) {
    SCOPED_TRACE(row.setting.value_or("unset") + (row.maximizable ? "" : ", not maximizable"));
    // The setting is read again for each row, so each row's window follows that row's default.
    fake.SetUserDefault("AppleActionOnDoubleClick", row.setting);
    RecordingHandler h;
    auto o = standard();
    o.Maximizable = row.maximizable;
    window& w = open(o, h);
    w.TitleBarDoubleClicked();
    EXPECT_EQ(w.IsMinimized(), row.minimized);
    EXPECT_EQ(w.IsMaximized(), row.zoomed);
    destroy(w);
  }
}

TEST_F(Windows, SheetsShowHideAndClose) {
  RecordingHandler ph, sh;
  window& parent = open(standard(), ph);
  auto o = standard();
  // Parent and Modal together make the record a sheet of its parent on Show.
  o.Parent = &parent;
  o.Modal = true;
  window& sheet = open(o, sh);
  EXPECT_EQ(sheet.parent, &parent);

  sheet.Show();
  EXPECT_EQ(fake.Window(parent.win).Sheet, sheet.win);
  EXPECT_TRUE(sheet.IsVisible());
  sheet.Hide();
  // Hide ends the sheet, so the parent has none and the record is not visible.
  EXPECT_EQ(fake.Window(parent.win).Sheet, 0u);
  EXPECT_FALSE(sheet.IsVisible());
  sheet.Show();
  sheet.Show();  // a second Show while a sheet shows it as a window
  EXPECT_EQ(fake.Window(parent.win).Children, std::vector<Handle>{sheet.win});
  sheet.Close();
  EXPECT_EQ(fake.Window(parent.win).Sheet, 0u);
  // Close ends both the sheet and the child-window link before reporting "closed".
  EXPECT_TRUE(fake.Window(parent.win).Children.empty());
  EXPECT_EQ(sh.Take().back(), "closed");
}

TEST_F(Windows, ParentsAreKnownByMembershipAndForgottenWhenTheyGo) {
  RecordingHandler ph, ch, oh;
  window& parent = open(standard(), ph);
  auto o = standard();
  o.Parent = &parent;
  window& child = open(o, ch);
  EXPECT_EQ(child.parent, &parent);

  // Another backend's window (here a record already destroyed) is no parent.
  platform::Window* gone = &parent;
  destroy(parent);
  // Destroying the parent clears the child's pointer to it.
  EXPECT_EQ(child.parent, nullptr);
  o.Parent = gone;
  window& orphan = open(o, oh);
  EXPECT_EQ(orphan.parent, nullptr);
  child.Show();
  // A child whose parent went still shows on its own.
  EXPECT_TRUE(child.IsVisible());
}

TEST_F(Windows, PanelsShowWithoutActivating) {
  int before = fake.Activations();
  RecordingHandler h1, h2;
  auto o = standard();
  o.Panel = true;
  window& panel = open(o, h1);
  panel.Show();
  // A panel shows without activating the application, and ShowInactive does not activate either.
  EXPECT_EQ(fake.Activations(), before);
  window& plain = open(standard(), h2);
  plain.ShowInactive();
  EXPECT_EQ(fake.Activations(), before);
  EXPECT_FALSE(plain.IsFocused());
  plain.Show();
  // Show activates the application once and makes the window key, which blurs the panel.
  EXPECT_EQ(fake.Activations(), before + 1);
  EXPECT_TRUE(plain.IsFocused());
  EXPECT_EQ(h1.Take(), (std::vector<std::string>{"focused", "blurred"}));
}

TEST_F(Windows, FlashFrameKeepsOneRequest) {
  RecordingHandler h;
  window& w = open(standard(), h);
  w.FlashFrame(true);
  w.FlashFrame(true);
  // A second request while one is pending is not added; FlashFrame(false) cancels the pending one.
  EXPECT_EQ(fake.AttentionRequests().size(), 1u);
  w.FlashFrame(false);
  EXPECT_TRUE(fake.AttentionRequests().empty());
}

TEST_F(Windows, WorkspacesOnThenOffRestoreFullScreenNone) {
  auto o = standard();
  o.Fullscreenable = false;
  RecordingHandler h;
  window& w = open(o, h);
  // A window that cannot enter full screen is marked so in its collection behaviour from creation.
  EXPECT_EQ(fake.Window(w.win).Collection, kFullScreenNone);
  w.SetVisibleOnAllWorkspaces(true);
  EXPECT_EQ(fake.Window(w.win).Collection, kJoinAllSpaces | kFullScreenAuxiliary);
  w.SetVisibleOnAllWorkspaces(false);
  // Turning workspaces off restores the collection behaviour the options gave, not an empty one.
  EXPECT_EQ(fake.Window(w.win).Collection, kFullScreenNone);
}

TEST_F(Windows, PlainOperations) {
  fake.SetScreenSize(1600, 1000);
  RecordingHandler h;
  window& w = open(standard(), h);
  w.SetBounds({10, 20, 300, 200});
  // Bounds are top-down from the primary screen's top: y 20 with height 200 on a 1000-point screen
  // puts AppKit's bottom edge at 780.
  EXPECT_EQ(fake.Window(w.win).Frame.Origin.Y, 1000 - 20 - 200);
  EXPECT_EQ(w.Bounds(), (platform::Rect{10, 20, 300, 200}));
  // The content starts 28 points lower and is 28 shorter, so the frame and Bounds stay {10, 20,
  // 300, 200}.
  w.SetContentBounds({10, 48, 300, 172});
  EXPECT_EQ(w.Bounds(), (platform::Rect{10, 20, 300, 200}));
  EXPECT_EQ(w.ContentBounds(), (platform::Rect{10, 48, 300, 172}));
  h.Take();

  w.SetResizable(false);
  EXPECT_FALSE(w.IsResizable());
  EXPECT_TRUE(w.IsClosable());
  w.SetMaximizable(false);
  EXPECT_FALSE(w.IsMaximizable());
  w.SetAlwaysOnTop(true);
  EXPECT_TRUE(w.IsAlwaysOnTop());
  w.SetMaximumSize({0, 0});
  // A zero maximum size means no limit in either direction.
  EXPECT_EQ(fake.Window(w.win).MaxSize.Width, kUnbounded);
  EXPECT_EQ(fake.Window(w.win).MaxSize.Height, kUnbounded);
  w.SetContentProtection(true);
  EXPECT_EQ(fake.Window(w.win).Sharing, 0);
  w.SetOpacity(0.25);
  EXPECT_EQ(w.Opacity(), 0.25);
  w.SetTitle("Renamed");
  EXPECT_EQ(w.Title(), "Renamed");
  w.SetRepresentedFile("/tmp/a b.txt");
  EXPECT_EQ(fake.Window(w.win).RepresentedURL, "file:///tmp/a b.txt");
  // SetIcon reports no error for these bytes.
  EXPECT_FALSE(w.SetIcon(std::vector<std::uint8_t>{1, 2, 3}));
  // StartDrag needs a recorded mouse-down to drag from.
  w.StartDrag();  // no mouse-down recorded: nothing
  EXPECT_TRUE(fake.Window(w.win).Drags.empty());
  // None of these operations reports to the handler.
  EXPECT_TRUE(h.Calls.empty());
}

TEST_F(Windows, OcclusionReachesOnlyASurface) {
  auto o = standard();
  o.Surface = true;
  RecordingHandler sh, ph;
  window& surface = open(o, sh);
  window& page = open(standard(), ph);
  for (window* w : {&surface, &page}) {
    w->ShowInactive();
    fake.SetOcclusion(w->win, true);
    fake.SetOcclusion(w->win, false);
  }
  // Only the surface window reports occlusion changes, and only one report reaches it for the pair
  // of changes.
  EXPECT_EQ(sh.Take(), std::vector<std::string>{"surface 20"});
  EXPECT_TRUE(ph.Calls.empty());
}

TEST_F(Windows, ToolbarsHideWithTheMenuBar) {
  auto o = standard();
  o.TitleBarStyle = "hiddenInset";
  RecordingHandler h1, h2;
  window& inset = open(o, h1);
  window& plain = open(standard(), h2);
  // Both windows get the same proposed options; the hidden-inset window, which has a toolbar, adds
  // 2048, while the plain one returns them unchanged.
  for (auto [w, want] : {std::pair{&inset, 4u | 1024u | 2048u}, std::pair{&plain, 4u | 1024u}}) {
    auto got = fake.Runtime.Invoke<UInt, Handle, UInt>(w->delegate, "window:willUseFullScreenPresentationOptions:",
                                                        w->win, UInt{4 | 1024});
    EXPECT_EQ(static_cast<std::uint64_t>(got), want);
  }
}

}  // namespace
}  // namespace velk::darwin
