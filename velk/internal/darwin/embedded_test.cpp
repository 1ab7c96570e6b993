/*
 * Drives embedded web views against fake AppKit and WebKit runtimes. SetUp builds a 400 × 600
 * surface window, and embed() adds pages through that surface. The tests then check placement,
 * stacking, focus, pointer and Tab events, hover, clip background and closing. They do this by
 * reading the fakes' view and window state, recorded calls and runtime violations, and by draining
 * the host handler's events with TakeEvents.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/darwintest/webkit_fake.h"
#include "velk/internal/darwin/pages.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeWebKit;
using darwintest::RecordingHandler;

class Embedded : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake is loaded into bd before the Backend is built on it, so every message the backend
    // sends reaches the fake runtime.
    fake.Load(bd);
    be = std::make_unique<Backend>(bd);
    ASSERT_FALSE(be->Init(app, {}));
    platform::WindowOptions o;
    o.Width = 400;
    o.Height = 600;
    o.Closable = o.Resizable = true;
    o.Opacity = 1;
    o.Surface = true;
    o.UseContentSize = true;
    auto made = be->NewWindow(o, h);
    ASSERT_TRUE(made.has_value());
    win = std::move(*made);
    w = be->recordOf(win.get());
    s = static_cast<surface*>(w->Surface());
    ASSERT_NE(s, nullptr);
  }
  // Embedded views go first, then the host window, then the backend, so no record outlives what it
  // points into.
  void TearDown() override {
    views.clear();
    win.reset();
    be.reset();
  }

  // `views` owns the new web view; the record comes back through dynamic_cast, since the embedded
  // web view is a window record.
  window& embed() {
    platform::WindowOptions o;
    auto v = s->NewWebView(o, pageHandler);
    EXPECT_TRUE(v.has_value());
    views.push_back(std::move(*v));
    return *dynamic_cast<window*>(views.back().get());
  }
  // The frame equals the clip, so the page starts at the clip's corner unless a test sets Frame
  // itself.
  platform::WebViewPlacement at(window& r, platform::RectF clip) {
    platform::WebViewPlacement p;
    p.WebView = &r;
    p.Clip = clip;
    p.Frame = clip;
    return p;
  }
  // Only VeLkClipView subviews of the host content view, in subview order (back to front).
  std::vector<Handle> clips() {
    std::vector<Handle> out;
    for (Handle v : fake.View(w->view).Subviews)
      if (fake.Runtime.ClassName(v) == "VeLkClipView") out.push_back(v);
    return out;
  }
  // Counts recorded removeFromSuperview calls on clips; a restack removes each clip once.
  int removals() {
    auto calls = fake.Runtime.Calls();
    return static_cast<int>(std::count(calls.begin(), calls.end(), "VeLkClipView removeFromSuperview"));
  }

  FakeAppKit fake;
  FakeWebKit kit{fake};
  Binding bd;
  headless::QuietHandler app;
  std::unique_ptr<Backend> be;
  RecordingHandler h, pageHandler;
  std::unique_ptr<platform::Window> win;
  window* w = nullptr;
  surface* s = nullptr;
  std::vector<std::unique_ptr<platform::WebView>> views;
};

TEST_F(Embedded, PlacingMovesClipsAndStacksInOrder) {
  window& a = embed();
  window& b = embed();
  EXPECT_TRUE(fake.View(a.clip).Hidden);
  platform::WebViewPlacement pa = at(a, {10, 20, 300, 200});
  pa.Frame = {0, 0, 400, 500};
  s->PlaceWebViews({pa, at(b, {50, 50, 100, 100})});
  const NSRect c = fake.View(a.clip).Frame;
  EXPECT_EQ(c.Origin.X, 10);
  // The host view is unflipped: 600 − 20 − 200 = 380.
  EXPECT_EQ(c.Origin.Y, 380);
  // Frame origin (0, 0) relative to the clip's origin (10, 20) puts the page at (−10, −20) inside
  // the clip.
  EXPECT_EQ(fake.View(a.web).Frame.Origin.X, -10);
  EXPECT_EQ(fake.View(a.web).Frame.Origin.Y, -20);
  EXPECT_FALSE(fake.View(a.clip).Hidden);
  EXPECT_EQ(clips(), (std::vector<Handle>{a.clip, b.clip}));
  // The surface view stays above every clip.
  EXPECT_EQ(fake.View(w->view).Subviews.back(), w->surfaceView());

  // The same order touches nothing; a swap re-adds every clip and keeps focus.
  const int before = removals();
  s->PlaceWebViews({pa, at(b, {50, 50, 100, 100})});
  EXPECT_EQ(removals(), before);
  bd.send(w->win, "makeFirstResponder:", a.web);
  s->PlaceWebViews({at(b, {50, 50, 100, 100}), pa});
  // Swapping the two clips removes and re-adds both of them, so there are two more removals.
  EXPECT_EQ(removals(), before + 2);
  EXPECT_EQ(clips(), (std::vector<Handle>{b.clip, a.clip}));
  // a.web held focus before the restack and holds it again after it.
  EXPECT_EQ(fake.Window(w->win).FirstResponder, a.web);

  // Of two overlapping placements the later wins; covers go to the surface.
  platform::WebViewPlacement pb = at(b, {50, 50, 100, 100});
  pb.Covers = {{60, 60, 10, 10}};
  s->PlaceWebViews({pa, pb});
  // (55, 55) lies in both placements and the later one, b, wins. (65, 65) is under b's cover and
  // so falls to a beneath. (390, 590) lies outside both.
  EXPECT_EQ(webViewAt(*s, {55, 55}), &b);
  EXPECT_EQ(webViewAt(*s, {65, 65}), &a);
  EXPECT_EQ(webViewAt(*s, {390, 590}), nullptr);

  // Leaving one out hides it, giving its focus to the surface.
  bd.send(w->win, "makeFirstResponder:", b.web);
  s->PlaceWebViews({pa});
  EXPECT_TRUE(fake.View(b.clip).Hidden);
  EXPECT_EQ(fake.Window(w->win).FirstResponder, w->surfaceView());
  s->PlaceWebViews({});
  EXPECT_TRUE(fake.View(a.clip).Hidden);
  // With no placements, no point finds a web view.
  EXPECT_EQ(webViewAt(*s, {20, 30}), nullptr);
}

TEST_F(Embedded, PressesAndTab) {
  window& a = embed();
  s->PlaceWebViews({at(a, {0, 0, 200, 200})});
  std::vector<std::string> webkit;
  fake.Runtime.On(fake.Runtime.AddClass("WKWebView"), "rightMouseDown:", [&](Handle, const objc::objctest::Words&) {
    webkit.push_back("right");
    return uintptr_t{0};
  });
  FakeAppKit::InputEvent e;
  // Window coordinates count from the bottom-left, so (20, 590) in the 600-high window is (20, 10)
  // in the surface.
  e.Location = {20, 590};
  fake.SendToView(a.web, "rightMouseDown:", e);
  auto events = h.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, platform::kEventWebViewPointer);
  EXPECT_EQ(events[0].Button, 1);
  EXPECT_EQ(events[0].X, 20);
  EXPECT_EQ(events[0].Y, 10);
  // WebKit still receives the press after the toolkit's pointer event.
  EXPECT_EQ(webkit, std::vector<std::string>{"right"});

  struct row {
    const char* selector;
    platform::Modifiers mods;
  };
  for (const row r : {row{"selectKeyViewFollowingView:", 0}, row{"selectKeyViewPrecedingView:", platform::kModShift}}) {
    SCOPED_TRACE(r.selector);
    bd.send(w->win, "makeFirstResponder:", a.web);
    // Sends the window's key-view selector with the page as its argument; each is expected to give
    // exactly one tab-out event and to move focus to the surface.
    fake.Runtime.Invoke<void, Handle>(w->win, r.selector, a.web);
    events = h.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, platform::kEventWebViewTabOut);
    EXPECT_EQ(events[0].Key, platform::kKeyTab);
    EXPECT_EQ(events[0].Mods, r.mods);
    EXPECT_EQ(events[0].WebView, &a);
    EXPECT_EQ(fake.Window(w->win).FirstResponder, w->surfaceView());
  }

  // Tab into the page runs AppKit's own key-view loop from the surface.
  a.TabInto(false);
  a.TabInto(true);
  EXPECT_EQ(fake.KeyViewLoop(),
            (std::vector<std::string>{"selectKeyViewFollowingView:", "selectKeyViewPrecedingView:"}));
  // Tabbing into the page sends no toolkit event.
  EXPECT_TRUE(h.TakeEvents().empty());
}

TEST_F(Embedded, HoverLeavesOnceUnderACover) {
  window& a = embed();
  platform::WebViewPlacement p = at(a, {0, 0, 200, 200});
  p.Covers = {{0, 0, 50, 50}};
  s->PlaceWebViews({p});
  std::vector<std::string> webkit;
  const Class wk = fake.Runtime.AddClass("WKWebView");
  for (const char* sel : {"mouseMoved:", "mouseExited:"}) {
    fake.Runtime.On(wk, sel, [&webkit, sel](Handle, const objc::objctest::Words&) {
      webkit.push_back(sel);
      return uintptr_t{0};
    });
  }
  FakeAppKit::InputEvent uncovered, covered;
  uncovered.Location = {100, 500};  // (100, 100) in the surface
  covered.Location = {10, 590};     // (10, 10), under the cover
  fake.SendToView(a.web, "mouseMoved:", uncovered);
  fake.SendToView(a.web, "mouseMoved:", covered);
  fake.SendToView(a.web, "mouseMoved:", covered);
  fake.SendToView(a.web, "mouseMoved:", uncovered);
  // The first uncovered move reaches WebKit. The first covered move gives one exit, the second
  // covered move gives nothing, and the move back out of the cover reaches WebKit again.
  EXPECT_EQ(webkit, (std::vector<std::string>{"mouseMoved:", "mouseExited:", "mouseMoved:"}));
}

// The clip is a plain view, which has no background colour of its own:
// a new background colours its layer, as creation does.
TEST_F(Embedded, ANewBackgroundColoursTheClipsLayer) {
  window& a = embed();
  auto layerColours = [&] {
    auto calls = fake.Runtime.Calls();
    return std::count(calls.begin(), calls.end(), "CALayer setBackgroundColor:");
  };
  const auto before = layerColours();
  a.SetBackgroundColor(platform::Color{10, 20, 30, 255});
  // The colour lands on the clip's layer, once.
  EXPECT_EQ(layerColours(), before + 1);
  for (const auto& call : fake.Runtime.Calls()) EXPECT_NE(call, "VeLkClipView setBackgroundColor:");
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

// The strict runtime knows the clip for the plain view it is: it answers
// no background-colour message, and sending it one is a violation, as the
// real runtime throws.
TEST_F(Embedded, TheClipAnswersAsAPlainView) {
  window& a = embed();
  EXPECT_FALSE(respondsTo(bd, a.clip, "setBackgroundColor:"));
  EXPECT_TRUE(respondsTo(bd, a.clip, "setHidden:"));
  // Sent on purpose, to check that the strict fake records the violation.
  bd.send(a.clip, "setBackgroundColor:", uintptr_t{0});
  auto v = fake.Runtime.TakeViolations();
  ASSERT_EQ(v.size(), 1u);
  EXPECT_EQ(v[0].Kind, "message its class does not declare");
  EXPECT_EQ(v[0].Selector, "setBackgroundColor:");
}

TEST_F(Embedded, Closing) {
  window& a = embed();
  window& b = embed();
  s->PlaceWebViews({at(a, {0, 0, 100, 100}), at(b, {100, 0, 100, 100})});
  const Handle a_web = a.web;

  // Closing the one that holds focus gives it to the surface.
  bd.send(w->win, "makeFirstResponder:", a.web);
  a.Close();
  // The second Close finds the record already closed and does nothing.
  a.Close();
  EXPECT_TRUE(a.closed);
  EXPECT_EQ(fake.Window(w->win).FirstResponder, w->surfaceView());
  EXPECT_FALSE(be->byWebView.contains(a_web));
  // Only b's placement is left.
  EXPECT_EQ(s->placed.size(), 1u);
  EXPECT_EQ(w->webViews, std::vector<window*>{&b});

  // One destroyed by its owner leaves nothing live.
  const Handle b_clip = b.clip;
  // Dropping the owner's pointer alone, without Close, is expected to do all of close's cleanup.
  views.pop_back();
  EXPECT_EQ(w->webViews.size(), 0u);
  EXPECT_TRUE(s->placed.empty());
  EXPECT_TRUE(be->byWebView.empty());
  EXPECT_EQ(fake.View(b_clip).Superview, 0u);

  // The host closing closes those still open.
  window& c = embed();
  window& d = embed();
  // Closing the host closes c and d while `views` still owns them; TearDown destroys those records
  // later.
  win.reset();
  EXPECT_TRUE(c.closed);
  EXPECT_TRUE(d.closed);
}

}  // namespace
}  // namespace velk::darwin
