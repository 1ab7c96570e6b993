// Every operation of a native window and of its page, run on each kind of
// window on the strict fake, whose table knows what the real classes
// declare: none may send a message its receiver's class lacks.
#include <algorithm>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/darwintest/webkit_fake.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeWebKit;
using darwintest::RecordingHandler;

// Opens each kind of native window the backend offers (page window, panel, content window, flyout,
// popover and a web view embedded in a surface) on a fake AppKit and WebKit loaded into the
// binding. It then runs a fixed list of window and page operations on each. After every operation
// it reads the fake runtime's violations, so a message the receiver's class does not declare fails
// under that operation's name. The fixture owns handlers, windows and views in vectors whose
// elements live until TearDown. Two further tests check that particular operations land in the
// fake window's and web view's state.
platform::WindowOptions page() {
  platform::WindowOptions o;
  o.Title = "Page";
  o.Width = 800;
  o.Height = 600;
  // Every capability starts true, so each toggle in runAll, written as SetX(!IsX()), flips it to
  // false and exercises both the getter and the setter.
  o.Resizable = o.Minimizable = o.Maximizable = o.Closable = o.Movable = o.Fullscreenable = true;
  o.HasShadow = true;
  o.Opacity = 1;
  o.DevTools = true;
  o.Schemes = {"velk"};
  return o;
}

class Operations : public ::testing::Test {
 protected:
  // The fake's classes are loaded into the binding before the backend is built from it; a true
  // result from Init stops the test here, before any window is opened.
  void SetUp() override {
    fake.Load(bd);
    be = std::make_unique<Backend>(bd);
    ASSERT_FALSE(be->Init(app, {}));
  }
  // Views are created from a host window's surface, so they are released first, then the windows,
  // then the backend that made them, and last the temporary directory.
  void TearDown() override {
    views.clear();
    windows.clear();
    be.reset();
    std::filesystem::remove_all(dir);
  }

  // Each window reports to a handler of its own.
  RecordingHandler& handler() { return *handlers.emplace_back(std::make_unique<RecordingHandler>()); }
  // The backend's record is returned rather than the platform window so tests can reach its native
  // handles (win, web); EXPECT is used because gtest's ASSERT cannot appear in a function
  // returning a reference.
  window& open(const platform::WindowOptions& o) {
    auto w = be->NewWindow(o, handler());
    EXPECT_TRUE(w.has_value());
    windows.push_back(std::move(*w));
    return *be->recordOf(windows.back().get());
  }
  // A parent page window is opened and shown first, since the flyout is anchored to a rectangle
  // inside it; `popover` selects which of the two flyout kinds is made.
  window& flyout(bool popover) {
    platform::WindowOptions o = page();
    o.Width = 200;
    o.Height = 100;
    o.Parent = &open(page());
    o.Parent->Show();
    platform::Flyout f;
    f.Anchor = {10, 10, 40, 20};
    f.Focusable = true;
    f.Popover = popover;
    o.Flyout = f;
    return open(o);
  }
  // The host must be opened with Surface set to offer a surface; the view is kept in `views` and
  // cast to the backend's window record so runAll can treat it like any window.
  window& embedded() {
    platform::WindowOptions o = page();
    o.Surface = true;
    window& host = open(o);
    auto v = host.Surface()->NewWebView(page(), handler());
    EXPECT_TRUE(v.has_value());
    views.push_back(std::move(*v));
    return *dynamic_cast<window*>(views.back().get());
  }

  // Runs every operation on `w`, each of which must send nothing its
  // receiver's class does not declare.
  void runAll(window& w) {
    // Operations go through the platform::Window interface, as a caller would, not through the
    // backend's own type.
    platform::Window& win = w;
    // Shared by SetRepresentedFile and LoadFile; its directory is created by the test before
    // runAll is called.
    const std::string file = (dir / "page.html").string();
    // Order matters: Hide and Close come last so every earlier operation runs on an open window,
    // and getter-setter pairs read a value and write it back changed.
    const std::vector<std::pair<const char*, std::function<void()>>> operations = {
        {"Title and SetTitle", [&] { win.SetTitle(win.Title() + "!"); }},
        {"Bounds and SetBounds", [&] { win.SetBounds(win.Bounds()); }},
        {"ContentBounds and SetContentBounds", [&] { win.SetContentBounds(win.ContentBounds()); }},
        {"SetMinimumSize", [&] { win.SetMinimumSize({300, 200}); }},
        {"SetMaximumSize", [&] { win.SetMaximumSize({1600, 1200}); }},
        {"Center", [&] { win.Center(); }},
        {"Show", [&] { win.Show(); }},
        {"ShowInactive", [&] { win.ShowInactive(); }},
        {"Focus and IsFocused", [&] { win.Focus(), (void)win.IsFocused(); }},
        {"Blur", [&] { win.Blur(); }},
        {"IsVisible", [&] { (void)win.IsVisible(); }},
        {"SetHasShadow and HasShadow", [&] { win.SetHasShadow(!win.HasShadow()); }},
        {"SetMovable and IsMovable", [&] { win.SetMovable(!win.IsMovable()); }},
        {"SetResizable and IsResizable", [&] { win.SetResizable(!win.IsResizable()); }},
        {"SetMinimizable and IsMinimizable", [&] { win.SetMinimizable(!win.IsMinimizable()); }},
        {"SetMaximizable and IsMaximizable", [&] { win.SetMaximizable(!win.IsMaximizable()); }},
        {"SetClosable and IsClosable", [&] { win.SetClosable(!win.IsClosable()); }},
        {"SetAlwaysOnTop and IsAlwaysOnTop", [&] { win.SetAlwaysOnTop(!win.IsAlwaysOnTop()); }},
        {"SetOpacity and Opacity", [&] { win.SetOpacity(win.Opacity() / 2); }},
        {"SetDocumentEdited", [&] { win.SetDocumentEdited(true); }},
        {"SetRepresentedFile", [&] { win.SetRepresentedFile(file); }},
        {"SetIgnoreMouseEvents", [&] { win.SetIgnoreMouseEvents(true), win.SetIgnoreMouseEvents(false); }},
        {"SetContentProtection", [&] { win.SetContentProtection(true); }},
        {"SetVisibleOnAllWorkspaces", [&] { win.SetVisibleOnAllWorkspaces(true); }},
        {"SetBackgroundColor", [&] { win.SetBackgroundColor({10, 20, 30, 255}); }},
        {"SetVibrancy", [&] { win.SetVibrancy("sidebar"); }},
        {"SetIcon", [&] { (void)win.SetIcon({}); }},
        {"SetProgressBar", [&] { win.SetProgressBar("normal", 0.5); }},
        {"FlashFrame", [&] { win.FlashFrame(true), win.FlashFrame(false); }},
        {"SetAutoHideMenu and SetSkipTaskbar", [&] { win.SetAutoHideMenu(true), win.SetSkipTaskbar(true); }},
        {"SetMaximizeButton", [&] { win.SetMaximizeButton({0, 0, 20, 20}); }},
        {"TitleBar", [&] { (void)win.TitleBar(); }},
        {"TitleBarDoubleClicked", [&] { win.TitleBarDoubleClicked(); }},
        {"StartDrag", [&] { win.StartDrag(); }},
        {"Handle, WebViewHandle and Surface",
         [&] { (void)win.Handle(), (void)win.WebViewHandle(), (void)win.Surface(); }},
        {"LoadURL", [&] { win.LoadURL("https://example.com/"); }},
        {"LoadHTML", [&] { win.LoadHTML("<p>x</p>", "velk://app/"); }},
        {"LoadFile", [&] { win.LoadFile(file, dir.string()); }},
        {"Reload", [&] { win.Reload(false), win.Reload(true); }},
        {"StopLoading", [&] { win.StopLoading(); }},
        {"GoBack and GoForward", [&] { win.GoBack(), win.GoForward(); }},
        {"CanGoBack and CanGoForward", [&] { (void)win.CanGoBack(), (void)win.CanGoForward(); }},
        {"IsLoading", [&] { (void)win.IsLoading(); }},
        {"URL", [&] { (void)win.URL(); }},
        {"SetZoom and Zoom", [&] { win.SetZoom(win.Zoom() * 1.25); }},
        {"SetUserAgent and UserAgent", [&] { win.SetUserAgent("Agent/1"), (void)win.UserAgent(); }},
        {"SetUserScripts", [&] { win.SetUserScripts({{"a()", false, true}}); }},
        {"developer tools",
         [&] { win.OpenDevTools(), (void)win.IsDevToolsOpened(), win.CloseDevTools(); }},
        {"Eval", [&] { win.Eval("1 + 1"); }},
        {"CallAsyncFunction", [&] { win.CallAsyncFunction("return 1", [](std::string, base::Error) {}); }},
        {"CapturePage", [&] { win.CapturePage([](platform::Bytes, base::Error) {}); }},
        {"Print", [&] { win.Print(); }},
        {"PrintToPDF", [&] { win.PrintToPDF({}, [](platform::Bytes, base::Error) {}); }},
        {"DroppedFiles", [&] { (void)win.DroppedFiles(); }},
        {"Minimize and Restore", [&] { win.Minimize(), (void)win.IsMinimized(), win.Restore(); }},
        {"Maximize and Unmaximize", [&] { win.Maximize(), (void)win.IsMaximized(), win.Unmaximize(); }},
        {"SetFullScreen", [&] { win.SetFullScreen(true), (void)win.IsFullScreen(), win.SetFullScreen(false); }},
        {"Hide", [&] { win.Hide(); }},
        {"Close", [&] { win.Close(); }},
    };
    for (const auto& [name, run] : operations) {
      SCOPED_TRACE(name);
      // Each operation runs inside its own objc::Pool, which ends with this iteration.
      objc::Pool pool(bd.rt);
      run();
      std::vector<std::string> found;
      // Each violation becomes one line of kind, object and selector, joined into the failure
      // message below.
      for (const auto& v : fake.Runtime.TakeViolations()) found.push_back(v.Kind + ": " + v.Object + " " + v.Selector);
      EXPECT_TRUE(found.empty()) << fmt::format("{}", fmt::join(found, "\n"));
    }
  }

  // Declared before `kit` and `bd` because members are built in declaration order and `kit` is
  // constructed from `fake`.
  FakeAppKit fake;
  FakeWebKit kit{fake};
  Binding bd;
  headless::QuietHandler app;
  // Held by unique_ptr so references passed to NewWindow and NewWebView stay valid as the vector
  // grows.
  std::vector<std::unique_ptr<RecordingHandler>> handlers;
  std::unique_ptr<Backend> be;
  std::vector<std::unique_ptr<platform::Window>> windows;
  std::vector<std::unique_ptr<platform::WebView>> views;
  // The process id in the name keeps separate test processes from sharing or deleting each other's
  // directory.
  std::filesystem::path dir = std::filesystem::temp_directory_path() / fmt::format("velk-operations-{}", getpid());
};

TEST_F(Operations, RunCleanOnEveryKindOfWindow) {
  // Needed before runAll, whose LoadFile and SetRepresentedFile name a file in this directory.
  std::filesystem::create_directories(dir);
  const std::vector<std::pair<const char*, std::function<window&()>>> kinds = {
      {"page window", [&]() -> window& { return open(page()); }},
      {"page panel",
       [&]() -> window& {
         platform::WindowOptions o = page();
         o.Panel = true;
         return open(o);
       }},
      {"content window",
       [&]() -> window& {
         platform::WindowOptions o = page();
         o.Surface = true;
         return open(o);
       }},
      {"flyout", [&]() -> window& { return flyout(false); }},
      {"popover", [&]() -> window& { return flyout(true); }},
      {"embedded web view", [&]() -> window& { return embedded(); }},
  };
  // Each kind builds fresh windows, since runAll ends by closing the one it was given.
  for (const auto& [name, make] : kinds) {
    SCOPED_TRACE(name);
    runAll(make());
  }
}

// The operations the strict table once refused on a page window reach the
// window and its web view.
TEST_F(Operations, APageWindowsOperationsReachTheWindowAndTheWebView) {
  window& w = open(page());
  w.SetHasShadow(false);
  EXPECT_FALSE(w.HasShadow());
  // The fake window's own field is checked too, so a getter that merely echoes a cached value
  // would not pass.
  EXPECT_FALSE(fake.Window(w.win).HasShadow);
  w.SetMovable(false);
  EXPECT_FALSE(w.IsMovable());
  w.SetDocumentEdited(true);
  EXPECT_TRUE(fake.Window(w.win).DocumentEdited);
  w.SetMinimumSize({300, 200});
  EXPECT_EQ(fake.Window(w.win).MinSize.Width, 300);
  EXPECT_EQ(fake.Window(w.win).MinSize.Height, 200);
  w.SetIgnoreMouseEvents(true);
  EXPECT_TRUE(fake.Window(w.win).IgnoresMouse);
  w.Show();
  w.Blur();
  // Blur on a shown page window must end with orderBack: sent to the window, so the last recorded
  // call is checked.
  const auto calls = fake.Runtime.Calls();
  EXPECT_EQ(calls.back(), "VeLkWindow orderBack:");

  EXPECT_FALSE(w.CanGoBack());
  // The three flags set back, forward and loading, as the checks that follow read them.
  kit.SetHistory(w.web, true, false, true);
  EXPECT_TRUE(w.CanGoBack());
  EXPECT_FALSE(w.CanGoForward());
  EXPECT_TRUE(w.IsLoading());
  w.GoBack();
  // The fake records history moves in Loads, so GoBack must reach the web view as "goBack".
  EXPECT_EQ(kit.WebView(w.web).Loads, std::vector<std::string>{"goBack"});
  w.Eval("document.title = 'x'");
  const auto evaluated = kit.WebView(w.web).Evaluated;
  EXPECT_NE(std::find(evaluated.begin(), evaluated.end(), "document.title = 'x'"), evaluated.end());

  w.OpenDevTools();
  EXPECT_TRUE(kit.WebView(w.web).InspectorShown);
  EXPECT_TRUE(w.IsDevToolsOpened());
  w.CloseDevTools();
  EXPECT_FALSE(w.IsDevToolsOpened());
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

// The area around the page takes the window's background colour where
// WebKit has one to take (macOS 12 and later).
TEST_F(Operations, ThePagesUnderPageAreaTakesTheBackgroundColour) {
  platform::WindowOptions o = page();
  o.BackgroundColor = platform::Color{255, 0, 0, 255};
  window& w = open(o);
  auto colour = kit.WebView(w.web).UnderPageBackground;
  ASSERT_TRUE(colour.has_value());
  // Colour components 0 to 255 arrive as fractions, so 255 becomes 1.
  EXPECT_EQ(*colour, (std::array<double, 4>{1, 0, 0, 1}));
  w.SetBackgroundColor({0, 0, 255, 255});
  colour = kit.WebView(w.web).UnderPageBackground;
  ASSERT_TRUE(colour.has_value());
  EXPECT_EQ(*colour, (std::array<double, 4>{0, 0, 1, 1}));

  // With the selector removed, the backend must detect its absence and skip it: no colour is set
  // and no violation is recorded.
  kit.Remove("setUnderPageBackgroundColor:");
  window& older = open(o);
  older.SetBackgroundColor({0, 255, 0, 255});
  EXPECT_FALSE(kit.WebView(older.web).UnderPageBackground.has_value());
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

}  // namespace
}  // namespace velk::darwin
