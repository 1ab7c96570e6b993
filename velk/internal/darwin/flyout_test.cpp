/*
 * Tests the darwin backend's flyouts and popovers against a fake AppKit. Each test starts from the
 * Flyouts fixture's shown 800 x 600 parent and opens flyouts anchored in its content. It then
 * drives them with simulated presses, focus changes and status-bar events, and checks the fake's
 * recorded window, popover and status-item state and the RecordingHandler's calls. The fixture
 * owns every window in `windows`. Tests that drop a window while an event is being handled go
 * through destroy. Several tests end by checking that the fake runtime recorded no violations.
 */
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/helpers.h"
#include "velk/internal/darwin/darwintest/menu_fake.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/popups.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

namespace dt = darwintest;
using darwintest::FakeAppKit;
using darwintest::RecordingHandler;

// A tray handler that ignores every callback, so NewTray has a handler for the tray-anchored
// tests.
class quietTray final : public platform::TrayHandler {
 public:
  void AppearanceChanged() override {}
  void Clicked() override {}
  void RightClicked() override {}
};

// Take drains the recorded calls, so each check sees only the calls made since the previous Take;
// true when the handler was asked whether it should close.
bool asked(RecordingHandler& h) {
  auto calls = h.Take();
  return std::find(calls.begin(), calls.end(), "should close?") != calls.end();
}

class Flyouts : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake must be loaded into the binding before the hooks and the backend use it.
    fake.Load(bd);
    hooks.createWebView = darwintest::PlainWebViews(bd);  // page windows get a plain view
    be = std::make_unique<Backend>(bd, hooks);
    // Init's result is false on success.
    ASSERT_FALSE(be->Init(app, {}));
    platform::WindowOptions o;
    o.Width = 800;
    o.Height = 600;
    // The parent is shown so flyouts have a visible parent to attach to and to return key status
    // to.
    parent = &open(o, parentHandler);
    parent->Show();
  }
  void TearDown() override {
    // Windows are destroyed before the backend they belong to.
    windows.clear();
    be.reset();
  }

  // The returned reference stays valid until destroy or TearDown removes the window from
  // `windows`.
  window& open(const platform::WindowOptions& o, RecordingHandler& h) {
    auto w = be->NewWindow(o, h);
    EXPECT_TRUE(w.has_value());
    windows.push_back(std::move(*w));
    return static_cast<window&>(*windows.back());
  }
  // A flyout of the parent anchored at (10, 10, 40, 20) of its content.
  window& flyout(RecordingHandler& h, bool focusable = true, bool popover = false,
                 platform::Tray* tray_anchor = nullptr, platform::Window* of = nullptr) {
    platform::WindowOptions o;
    o.Width = 200;
    o.Height = 100;
    // Without `of`, the flyout hangs from the fixture's parent.
    o.Parent = of != nullptr ? of : parent;
    platform::Flyout f;
    f.Anchor = {10, 10, 40, 20};
    f.Focusable = focusable;
    f.Popover = popover;
    f.Tray = tray_anchor;
    o.Flyout = f;
    return open(o, h);
  }
  void destroy(window* w) {
    // Erasing the unique_ptr destroys the window; nothing else owns it.
    std::erase_if(windows, [&](const auto& p) { return p.get() == w; });
  }
  // The parent's content point (x, y from its top left) in its window.
  NSPoint inParent(double x, double y) {
    // Flips a top-left content point into the window's bottom-left coordinates by the content
    // height: with content 600 high, (15, 15) becomes (15, 585); x is passed through unchanged.
    const NSRect frame = fake.Window(parent->win).Frame;
    const NSRect content = bd.typed.rectRect(parent->win, bd.sel("contentRectForFrameRect:"), frame);
    return {x, content.Size.Height - y};
  }

  FakeAppKit fake;
  Binding bd;
  Hooks hooks;
  headless::QuietHandler app;
  std::unique_ptr<Backend> be;
  std::vector<std::unique_ptr<platform::Window>> windows;
  RecordingHandler parentHandler;
  window* parent = nullptr;
};

TEST_F(Flyouts, AFlyoutIsAChildPanelShownBesideItsParent) {
  platform::WindowOptions o;
  o.Width = 200;
  o.Height = 100;
  o.Parent = parent;
  platform::Flyout f;
  f.Anchor = {10, 10, 40, 20};
  f.Focusable = true;
  f.Radius = 8;
  o.Flyout = f;
  RecordingHandler h;
  window& w = open(o, h);
  auto s = fake.Window(w.win);
  // Before Show the panel exists but is hidden, with the flyout class.
  EXPECT_EQ(s.StyleMask, 128u);
  EXPECT_EQ(s.Collection, 328u);
  EXPECT_FALSE(s.HidesOnDeactivate);
  EXPECT_FALSE(s.Visible);
  EXPECT_EQ(fake.Runtime.ClassName(w.win), "VeLkFlyout");
  // Show makes a focusable flyout key, attaches it as the parent's only child and installs one
  // global monitor.
  w.Show();
  s = fake.Window(w.win);
  EXPECT_TRUE(s.Visible);
  EXPECT_TRUE(s.Key);
  EXPECT_EQ(fake.Window(parent->win).Children, std::vector<Handle>{w.win});
  EXPECT_EQ(dt::GlobalMonitors(), 1);
  // Hide detaches the flyout from the parent as well as hiding it.
  w.Hide();
  EXPECT_FALSE(fake.Window(w.win).Visible);
  EXPECT_TRUE(fake.Window(parent->win).Key);  // key status goes back to the parent
  EXPECT_TRUE(fake.Window(parent->win).Children.empty());
  w.Close();
  w.PlaceFlyout(f, {10, 10});  // closed: nothing
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Flyouts, AClickInAnotherApplicationClosesTheFlyoutsThatAgree) {
  RecordingHandler agrees, refuses, other, passive;
  window& a = flyout(agrees);
  window& b = flyout(refuses);
  window& c = flyout(other);
  window& n = flyout(passive, false);
  // The refuser answers no, and its hook closes c while the outside click is being handled; c's
  // OnClosed then destroys it.
  refuses.AllowClose = false;
  // The refuser closes another flyout, whose owner then lets go of it.
  other.OnClosed = [&] { destroy(&c); };
  refuses.OnShouldClose = [&] {
    // Closes c only while the fixture still owns it, so a later ask cannot reach a destroyed
    // window.
    auto it = std::find_if(windows.begin(), windows.end(), [&](const auto& p) { return p.get() == &c; });
    if (it != windows.end()) c.Close();
  };
  for (window* w : {&a, &b, &c, &n}) w->Show();
  EXPECT_FALSE(fake.Window(n.win).Key);  // not focusable: never key
  const Handle n_win = n.win;
  // The click asks every focusable flyout; the non-focusable one is neither asked nor hidden.
  dt::OutsideMouseDown();
  EXPECT_TRUE(agrees.IsClosed());
  EXPECT_FALSE(refuses.IsClosed());
  EXPECT_TRUE(other.IsClosed());
  EXPECT_FALSE(passive.IsClosed());
  EXPECT_FALSE(asked(passive));
  EXPECT_TRUE(fake.Window(n_win).Visible);
  EXPECT_TRUE(fake.Window(b.win).Visible);
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Flyouts, PressingTheAnchorClosesTheFlyoutAndSwallowsTheClick) {
  RecordingHandler h;
  window& f = flyout(h);
  f.Show();
  const Handle host = parent->win;
  // A press outside every anchor passes through untouched.
  EXPECT_NE(dt::LocalEvent({kLeftMouseDown, host, inParent(100, 100)}), 0u);
  EXPECT_NE(dt::LocalEvent({kLeftMouseUp, host, inParent(100, 100)}), 0u);
  EXPECT_FALSE(asked(h));

  h.AllowClose = false;  // swallowed even when the flyout stays
  EXPECT_EQ(dt::LocalEvent({kLeftMouseDown, host, inParent(15, 15)}), 0u);
  EXPECT_TRUE(asked(h));
  // The drag and the first matching release are swallowed; the second release passes because the
  // swallower has already cleared.
  EXPECT_EQ(dt::LocalEvent({kLeftMouseDragged, host, inParent(16, 15)}), 0u);
  EXPECT_EQ(dt::LocalEvent({kLeftMouseUp, host, inParent(16, 15)}), 0u);
  EXPECT_NE(dt::LocalEvent({kLeftMouseUp, host, inParent(16, 15)}), 0u);
  EXPECT_FALSE(h.IsClosed());

  h.AllowClose = true;
  // The anchor's right and bottom edges are outside it.
  EXPECT_NE(dt::LocalEvent({kLeftMouseDown, host, inParent(50, 15)}), 0u);
  EXPECT_NE(dt::LocalEvent({kLeftMouseUp, host, inParent(50, 15)}), 0u);
  // A right press on the top-left corner hits, closes the flyout, and its release is still
  // swallowed after the close.
  EXPECT_EQ(dt::LocalEvent({kRightMouseDown, host, inParent(10, 10)}), 0u);
  EXPECT_TRUE(h.IsClosed());
  EXPECT_EQ(dt::LocalEvent({kRightMouseUp, host, inParent(10, 10)}), 0u);
}

TEST_F(Flyouts, AFlyoutThatIsNotFocusableIsNeverDismissed) {
  RecordingHandler first, h;
  window& opener = flyout(first);
  opener.Show();  // the monitors are in place from here on
  opener.Close();
  window& n = flyout(h, false);
  n.Show();
  EXPECT_TRUE(fake.Window(n.win).Visible);
  EXPECT_FALSE(fake.Window(n.win).Key);
  // Even an anchor press passes for a non-focusable flyout and asks nothing.
  EXPECT_NE(dt::LocalEvent({kLeftMouseDown, parent->win, inParent(15, 15)}), 0u);
  EXPECT_NE(dt::LocalEvent({kLeftMouseUp, parent->win, inParent(15, 15)}), 0u);
  dt::OutsideMouseDown();
  fake.UserFocus(parent->win);
  // The focus change is acted on only when performSource runs, so each UserFocus here is followed
  // by it.
  be->performSource();
  EXPECT_FALSE(asked(h));
  EXPECT_TRUE(fake.Window(n.win).Visible);
}

TEST_F(Flyouts, FocusLeavingTheFlyoutsFamilyDismissesIt) {
  RecordingHandler h, child;
  window& f = flyout(h);
  f.Show();
  // A window opened from the flyout takes focus: the flyout stays.
  platform::WindowOptions o;
  o.Width = 300;
  o.Height = 200;
  o.Parent = &f;
  window& opened = open(o, child);
  opened.Show();
  // The newly opened window's parent chain reaches the flyout, so its focus does not count as a
  // loss.
  be->performSource();
  EXPECT_FALSE(h.IsClosed());
  EXPECT_FALSE(asked(h));

  // Focus back on the parent: the handler decides.
  f.Show();
  h.AllowClose = false;
  fake.UserFocus(parent->win);
  be->performSource();
  EXPECT_TRUE(asked(h));
  EXPECT_FALSE(h.IsClosed());
  f.Show();
  h.AllowClose = true;
  fake.UserFocus(parent->win);
  be->performSource();
  EXPECT_TRUE(h.IsClosed());
}

// A press on the status-bar button a panel flyout hangs from takes focus
// from it; the button's own action decides, so the focus loss does not
// dismiss it. Focus lost any other way does.
TEST_F(Flyouts, FocusTakenByItsOwnStatusBarButtonLeavesATrayFlyout) {
  quietTray th;
  auto t = be->NewTray(th);
  ASSERT_TRUE(t.has_value());
  const Handle button = dt::StatusItem(dt::StatusItems().back()).Button;
  // Gives the status button a window at (1000, 875), 24 x 22, that the current event can name.
  dt::SetStatusWindow(button, NSRect{{1000, 875}, {24, 22}});
  RecordingHandler h;
  window& f = flyout(h, true, false, t->get(), nullptr);
  f.Show();
  ASSERT_TRUE(fake.Window(f.win).Key);

  // The current event is a press in the button's own window, so this focus loss is left to the
  // button's action.
  dt::SetCurrentEvent(dt::MouseEvent{kLeftMouseDown, dt::StatusWindow(button), {5, 5}});
  fake.UserFocus(parent->win);
  be->performSource();
  EXPECT_FALSE(asked(h));
  EXPECT_FALSE(h.IsClosed());

  // With no current event, the same focus loss asks the handler and closes.
  dt::SetCurrentEvent(std::nullopt);
  f.Show();
  fake.UserFocus(parent->win);
  be->performSource();
  EXPECT_TRUE(asked(h));
  EXPECT_TRUE(h.IsClosed());
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Flyouts, APopoverOfAWindowAnchorIsReusedAcrossHides) {
  RecordingHandler h;
  window& p = flyout(h, true, true);
  ASSERT_EQ(dt::Popovers().size(), 1u);
  const Handle pop = dt::Popovers().back();
  EXPECT_EQ(dt::Popover(pop).Behavior, 1);
  EXPECT_FALSE(p.IsVisible());
  p.Show();
  auto s = dt::Popover(pop);
  EXPECT_TRUE(s.Shown);
  EXPECT_EQ(s.ShownView, parent->view);
  EXPECT_EQ(s.Edge, 1u);
  // The anchor (10, 10, 40, 20) flips to y = height - 10 - 20, hence height - 30.
  EXPECT_EQ(s.ShownRect.Origin.Y, fake.View(parent->view).Frame.Size.Height - 30);
  ASSERT_NE(p.win, 0u);
  // While shown, the popover has a window registered back to this flyout.
  EXPECT_EQ(be->byNSWindow.at(p.win), &p);
  p.Show();  // already shown: nothing
  EXPECT_EQ(dt::Popover(pop).Shows, 1);

  // Hiding a key popover gives key status back to its visible parent.
  fake.UserFocus(p.win);
  ASSERT_TRUE(fake.Window(p.win).Key);
  p.Hide();
  EXPECT_FALSE(dt::Popover(pop).Shown);
  EXPECT_TRUE(fake.Window(parent->win).Key);
  EXPECT_FALSE(h.IsClosed());
  // Hide drops the window handle; the popover object is kept and reused by the next Show.
  EXPECT_EQ(p.win, 0u);
  p.Show();
  EXPECT_EQ(dt::Popovers().size(), 1u);
  EXPECT_EQ(dt::Popover(pop).Shows, 2);

  // A move while shown re-points it.
  platform::Flyout moved = p.flyout;
  // A zero-size anchor becomes a 1-point-wide positioning rectangle at x 100; the content takes
  // the new width 250.
  moved.Anchor = {100, 50, 0, 0};
  p.PlaceFlyout(moved, {250, 120});
  s = dt::Popover(pop);
  EXPECT_EQ(s.ContentSize.Width, 250);
  EXPECT_EQ(s.PositioningRect.Size.Width, 1);
  EXPECT_EQ(s.PositioningRect.Origin.X, 100);

  // Close ends the window and frees the popover.
  p.Close();
  EXPECT_TRUE(h.IsClosed());
  EXPECT_FALSE(dt::Alive(pop));
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Flyouts, ATrayPopoverClosedByAppKitEndsTheWindow) {
  quietTray th;
  auto t = be->NewTray(th);
  ASSERT_TRUE(t.has_value());
  const Handle button = dt::StatusItem(dt::StatusItems().back()).Button;
  dt::SetStatusWindow(button, NSRect{{1000, 875}, {24, 22}});
  RecordingHandler h;
  window& p = flyout(h, true, true, t->get(), nullptr);
  const Handle pop = dt::Popovers().back();
  p.Show();
  EXPECT_TRUE(dt::Popover(pop).Shown);
  // A tray popover is shown from the status button and highlights the item.
  EXPECT_EQ(dt::Popover(pop).ShownView, button);
  auto item = dt::StatusItems().back();
  EXPECT_TRUE(dt::StatusItem(item).Highlighted);

  // The press on the item's own button does not close it, and the
  // handler is not asked.
  dt::SetCurrentEvent(dt::MouseEvent{kLeftMouseDown, dt::StatusWindow(button), {5, 5}});
  // false means the close is refused: a press on the item's own button leaves the popover open.
  EXPECT_FALSE(dt::UserClosePopover(pop));
  EXPECT_FALSE(asked(h));

  dt::SetCurrentEvent(std::nullopt);
  h.OnClosed = [&] { destroy(&p); };
  // A close by AppKit asks the handler, closes, and OnClosed destroys p; the highlight goes and
  // the popover is freed.
  EXPECT_TRUE(dt::UserClosePopover(pop));
  EXPECT_EQ(h.Calls, (std::vector<std::string>{"should close?", "closed"}));
  EXPECT_TRUE(windows.size() == 1);  // the parent alone
  EXPECT_FALSE(dt::StatusItem(item).Highlighted);
  EXPECT_FALSE(dt::Alive(pop));
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

}  // namespace
}  // namespace velk::darwin
