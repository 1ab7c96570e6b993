/*
 * Exercises the native menu code against a fake AppKit loaded into the binding: how the menu bar
 * routes roles and IDs, how the bar is replaced and updated, and popup menus with and without a
 * window. Each test builds a Backend over the fake and drives it through the platform calls. It
 * then inspects the fake's recorded menus, items, popups and object lifetimes. Clicks are
 * simulated inside the fake's menu tracking, so they happen while PopupMenu is still running.
 * Several tests end by checking that the fake runtime recorded no violations or leaks.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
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

// Builds an enabled, visible item; its type stays whatever MenuItem defaults to.
platform::MenuItem item(std::int64_t id, std::string label, std::string role = {}, std::string accelerator = {}) {
  platform::MenuItem i;
  i.ID = id;
  i.Label = std::move(label);
  i.Role = std::move(role);
  i.Accelerator = std::move(accelerator);
  i.Enabled = i.Visible = true;
  return i;
}

// A submenu item holding a left-to-right menu of the given items.
platform::MenuItem submenu(std::int64_t id, std::string label, std::string role, std::vector<platform::MenuItem> items) {
  platform::MenuItem i = item(id, std::move(label), std::move(role));
  i.Type = platform::kMenuSubmenu;
  i.Submenu = platform::Menu{std::move(items), false};
  return i;
}

class Menus : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(bd);
    hooks.createWebView = darwintest::PlainWebViews(bd);  // page windows get a plain view
    be = std::make_unique<Backend>(bd, hooks);
    // Init is expected to report no error.
    ASSERT_FALSE(be->Init(app, {}));
  }
  void TearDown() override {
    // Windows are destroyed before the backend that created them.
    windows.clear();
    be.reset();
  }

  window& open(RecordingHandler& h) {
    platform::WindowOptions o;
    o.Width = 800;
    o.Height = 600;
    o.Closable = true;
    // An 800 by 600 closable window handled by h; the hooks give it a plain web view.
    auto w = be->NewWindow(o, h);
    EXPECT_TRUE(w.has_value());
    windows.push_back(std::move(*w));
    return static_cast<window&>(*windows.back());
  }
  // The native items of the menu bar's top-level menu `index`.
  std::vector<Handle> itemsOf(Handle menu) { return dt::Menu(menu).Items; }

  FakeAppKit fake;
  Binding bd;
  Hooks hooks;
  darwintest::MenuClicks app;
  std::unique_ptr<Backend> be;
  std::vector<std::unique_ptr<platform::Window>> windows;
};

TEST_F(Menus, TheMenuBarRoutesRolesAndIDs) {
  platform::MenuItem check = item(5, "Wrap");
  check.Type = platform::kMenuCheckbox;
  check.Checked = true;
  platform::MenuItem plain = item(6, "Plain");
  plain.Checked = true;  // no mark on a normal item
  // Window, services and help submenus carry roles so the application registers them. The Edit
  // menu mixes a standard role, the zoom-in role and two checked items.
  be->SetApplicationMenu(platform::Menu{{
      submenu(1, "Edit", "", {item(2, "Copy", "copy", "CmdOrCtrl+C"), item(3, "Zoom In", "zoomIn", "CmdOrCtrl+Plus"),
                              check, plain}),
      submenu(10, "Window", "window", {item(11, "Minimize", "minimize", "CmdOrCtrl+M")}),
      submenu(20, "Services", "services", {}),
      submenu(30, "Help", "help", {}),
  }});
  const Handle bar = dt::MainMenu();
  ASSERT_NE(bar, 0u);
  auto top = itemsOf(bar);
  ASSERT_EQ(top.size(), 4u);
  EXPECT_FALSE(dt::Menu(bar).AutoEnables);
  EXPECT_EQ(dt::WindowsMenu(), dt::MenuItem(top[1]).Submenu);
  EXPECT_EQ(dt::ServicesMenu(), dt::MenuItem(top[2]).Submenu);
  EXPECT_EQ(dt::HelpMenu(), dt::MenuItem(top[3]).Submenu);
  // The top Edit item has a submenu, so buildItem gave it no action.
  EXPECT_EQ(dt::MenuItem(top[0]).Action, "");  // a submenu's item sends nothing

  auto edit = itemsOf(dt::MenuItem(top[0]).Submenu);
  ASSERT_EQ(edit.size(), 5u);  // copy, zoom in, its hidden twin, wrap, plain
  const auto copy = dt::MenuItem(edit[0]);
  EXPECT_EQ(copy.Action, "copy:");
  EXPECT_EQ(copy.Target, 0u);
  EXPECT_EQ(copy.KeyEquivalent, "c");
  EXPECT_EQ(copy.Mask, kCommandFlag);
  // A role item goes through the responder chain, so the app handler sees no ID.
  dt::ClickItem(edit[0]);
  EXPECT_EQ(dt::ChainActions(), std::vector<std::string>{"copy:"});
  EXPECT_TRUE(app.Clicked.empty());

  const auto zoom = dt::MenuItem(edit[1]), twin = dt::MenuItem(edit[2]);
  EXPECT_EQ(zoom.Action, "velkMenuItemClicked:");
  EXPECT_EQ(zoom.Target, be->menuTarget());
  // CmdOrCtrl+Plus shows as "+", and the hidden twin adds "=" with Cmd; clicking either one
  // reports ID 3.
  EXPECT_EQ(zoom.KeyEquivalent, "+");
  EXPECT_FALSE(zoom.Hidden);
  EXPECT_TRUE(twin.Hidden);
  EXPECT_TRUE(twin.AllowsWhenHidden);
  EXPECT_EQ(twin.KeyEquivalent, "=");
  EXPECT_EQ(twin.Mask, kCommandFlag);
  dt::ClickItem(edit[1]);
  dt::ClickItem(edit[2]);
  EXPECT_EQ(app.Clicked, (std::vector<std::int64_t>{3, 3}));

  // Only the checkbox shows a check mark; the checked normal item does not.
  EXPECT_EQ(dt::MenuItem(edit[3]).State, 1);
  EXPECT_EQ(dt::MenuItem(edit[4]).State, 0);
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Menus, ANewMenuBarReleasesTheOldItems) {
  be->SetApplicationMenu(platform::Menu{{submenu(1, "File", "", {item(2, "Open")})}});
  const Handle old_top = itemsOf(dt::MainMenu())[0];
  const Handle old_open = itemsOf(dt::MenuItem(old_top).Submenu)[0];
  // Rebuilding the bar must free the old items, which the registry had been retaining under owner
  // 0.
  be->SetApplicationMenu(platform::Menu{{submenu(1, "File", "", {item(2, "Open")})}});
  EXPECT_FALSE(dt::Alive(old_top));
  EXPECT_FALSE(dt::Alive(old_open));
  // An update reaches only the new items.
  platform::MenuItem open = item(2, "Open…");
  be->UpdateMenuItem(open);
  EXPECT_EQ(dt::MenuItem(itemsOf(dt::MenuItem(itemsOf(dt::MainMenu())[0]).Submenu)[0]).Title, "Open…");

  // An empty menu clears the main menu rather than installing an empty one.
  be->SetApplicationMenu(platform::Menu{});
  EXPECT_EQ(dt::MainMenu(), 0u);
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Menus, UpdatesChangeStateButOnlyEnableTheZoomTwin) {
  // Where AppKit lacks key equivalents for hidden items the twin stays a
  // plain hidden item, and an update must not show it either.
  for (bool hidden_keys : {true, false}) {
    SCOPED_TRACE(hidden_keys ? "hidden items take key equivalents" : "hidden items take none");
    // Each pass rebuilds the bar, which first drops the previous pass's items.
    dt::SetHiddenKeyEquivalents(hidden_keys);
    platform::MenuItem sep = item(4, "");
    sep.Type = platform::kMenuSeparator;
    sep.Visible = false;
    be->SetApplicationMenu(
        platform::Menu{{submenu(1, "View", "", {item(3, "Zoom In", "zoomIn", "CmdOrCtrl+Plus"), sep})}});
    auto view = itemsOf(dt::MenuItem(itemsOf(dt::MainMenu())[0]).Submenu);
    ASSERT_EQ(view.size(), 3u);
    EXPECT_TRUE(dt::MenuItem(view[2]).Hidden);
    // The separator is hidden because its snapshot says it is not visible.
    EXPECT_TRUE(dt::MenuItem(view[2]).Separator);
    // The twin asks for hidden key equivalents only where the fake answers that selector.
    EXPECT_EQ(dt::MenuItem(view[1]).AllowsWhenHidden, hidden_keys);

    platform::MenuItem zoom = item(3, "Bigger", "zoomIn", "Alt+F5");
    zoom.Enabled = false;
    zoom.ToolTip = "Make it bigger";
    // The update changes the visible item's title, key, mask, enabled state and tooltip; the twin
    // follows only the enabled state.
    be->UpdateMenuItem(zoom);
    const auto shown = dt::MenuItem(view[0]), twin = dt::MenuItem(view[1]);
    EXPECT_EQ(shown.Title, "Bigger");
    EXPECT_EQ(shown.KeyEquivalent, "\xEF\x9C\x88");
    EXPECT_EQ(shown.Mask, kOptionFlag);
    EXPECT_FALSE(shown.Enabled);
    EXPECT_EQ(shown.ToolTip, "Make it bigger");
    EXPECT_EQ(twin.Title, "Zoom In");
    EXPECT_EQ(twin.KeyEquivalent, "=");
    EXPECT_TRUE(twin.Hidden);
    EXPECT_FALSE(twin.Enabled);

    sep.Visible = true;
    // Updating a separator reaches it through the registry and shows it.
    be->UpdateMenuItem(sep);
    EXPECT_FALSE(dt::MenuItem(view[2]).Hidden);
  }
  be->UpdateMenuItem(item(99, "nothing"));  // no native items: nothing happens
}

TEST_F(Menus, APopupsItemsAreGoneWhenItReturns) {
  const platform::Menu menu{{item(7, "Rename"), item(8, "Delete")}, false};
  struct Row {
    const char* name;
    bool pick;
  };
  // Runs once closing the popup without a pick and once picking the second item during tracking.
  for (const Row row : {Row{"closed unpicked", false}, Row{"picked", true}}) {
    SCOPED_TRACE(row.name);
    std::vector<Handle> shown;
    dt::OnMenuTracking([&](Handle m) {
      shown = dt::Menu(m).Items;
      if (row.pick) dt::ClickItem(shown[1]);
    });
    app.Clicked.clear();
    // Leak tracking starts here so only objects from this popup count.
    fake.Runtime.MarkLeaks();
    dt::SetMouseLocation({300, 400});
    be->PopupMenu(menu, nullptr, std::nullopt);  // no window: at the mouse on screen
    ASSERT_EQ(shown.size(), 2u);
    // Every item the popup showed is freed once PopupMenu returns, whether or not one was picked.
    for (Handle h : shown) EXPECT_FALSE(dt::Alive(h));
    // A pick during tracking reports item 8 through its tag.
    EXPECT_EQ(app.Clicked, row.pick ? std::vector<std::int64_t>{8} : std::vector<std::int64_t>{});
    const auto popup = dt::Popups().back();
    EXPECT_EQ(popup.View, 0u);
    EXPECT_EQ(popup.Location.X, 300);
    EXPECT_EQ(popup.Location.Y, 400);
    EXPECT_TRUE(fake.Runtime.Leaks().empty());
  }
}

TEST_F(Menus, APopupOverAWindowUsesItsViewAndDirection) {
  RecordingHandler h;
  window& w = open(h);
  dt::OnMenuTracking(nullptr);
  // A right-to-left popup at (10, 20) over the window's web view.
  be->PopupMenu(platform::Menu{{item(7, "Rename")}, true}, &w, platform::Point{10, 20});
  auto popup = dt::Popups().back();
  EXPECT_EQ(popup.View, w.web);
  EXPECT_EQ(popup.Location.X, 10);
  // The view is unflipped, so y is measured from the bottom: the view's height minus 20.
  EXPECT_EQ(popup.Location.Y, fake.View(w.web).Frame.Size.Height - 20);  // the view is not flipped
  // The view is right-to-left while the menu tracks and back to 0 afterwards.
  EXPECT_EQ(popup.ViewDirection, 1);
  EXPECT_EQ(dt::Menu(popup.Menu).Direction, 1);
  EXPECT_EQ(dt::Direction(w.web), 0);

  // A closed window's popup goes to the mouse on screen.
  w.Close();
  dt::SetMouseLocation({5, 6});
  // The window's record is now closed, so the point is ignored and the screen mouse location is
  // used.
  be->PopupMenu(platform::Menu{{item(7, "Rename")}, false}, &w, platform::Point{10, 20});
  popup = dt::Popups().back();
  EXPECT_EQ(popup.View, 0u);
  EXPECT_EQ(popup.Location.X, 5);
}

TEST_F(Menus, ARightToLeftPopupSurvivesItsWindowClosing) {
  RecordingHandler h;
  window& w = open(h);
  w.Show();
  const Handle view = w.web;
  // Closing the window clears the test's windows, freeing the window while the menu is still
  // tracking.
  h.OnClosed = [&] { windows.clear(); };  // the framework lets go of a closed window
  dt::OnMenuTracking([&](Handle m) { dt::ClickItem(dt::Menu(m).Items[0]); });
  // The close role reaches performClose: through the responder chain and closes the window during
  // tracking. PopupMenu's own retain keeps the view usable until its direction is restored, so no
  // violation is recorded.
  be->PopupMenu(platform::Menu{{item(9, "Close Window", "close")}, true}, &w, std::nullopt);
  EXPECT_TRUE(h.IsClosed());
  EXPECT_TRUE(windows.empty());
  EXPECT_FALSE(dt::Alive(view));
  EXPECT_EQ(dt::ChainActions(), std::vector<std::string>{"performClose:"});
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

}  // namespace
}  // namespace velk::darwin
