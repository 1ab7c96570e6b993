/*
 * Checks three layers of the menus. First, accelerator strings and items become key equivalents
 * and label masks. Second, a KeyTable matches key presses against a menu's enabled, visible items
 * and follows changes made through updateMenuItem. Third, on a real window, menu shortcuts reach
 * the application or window handler before the content, a content reading raw keys keeps its Ctrl
 * chords, and popup menus open at a point and report the item chosen. The window tests send real
 * key presses with xdo and read the menu IDs that the shared test handlers record, so each row
 * clears those records first.
 */
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/keys.h"
#include "velk/internal/gtk/menu.h"
#include "velk/internal/gtk/testenv_test.h"

// Last: Xlib's macros would break the headers above.
#include <gdk/gdkx.h>

namespace velk::gtk {
namespace {

using platform::Menu;
using platform::MenuItem;

// Every item built here starts enabled and visible, so a test changes Visible, Role or Type itself
// when it needs to.
MenuItem item(std::int64_t id, std::string label, std::string accelerator = "", bool enabled = true) {
  MenuItem m;
  m.ID = id;
  m.Label = std::move(label);
  m.Accelerator = std::move(accelerator);
  m.Enabled = enabled;
  m.Visible = true;
  return m;
}

// CmdOrCtrl comes out as kModSuper, because modifiers are laid out as on macOS. A named "Plus"
// gives the shifted character "+" with ShiftedChar set, while "=" gives a plain key.
TEST(KeyEquivalentTest, AcceleratorsBecomeKeyvalsAndModifiersOrNothing) {
  struct Row {
    const char* accelerator;
    std::optional<KeyEquivalent> want;
  };
  using K = KeyEquivalent;
  const Row rows[] = {
      {"CmdOrCtrl+Shift+Z", K{GDK_KEY_z, platform::kModSuper | platform::kModShift, false}},
      {"Ctrl+A", K{GDK_KEY_a, platform::kModCtrl, false}},
      {"Alt+F5", K{GDK_KEY_F5, platform::kModAlt, false}},
      {"CmdOrCtrl+Plus", K{GDK_KEY_plus, platform::kModSuper, true}},
      {"CmdOrCtrl+=", K{GDK_KEY_equal, platform::kModSuper, false}},
      {"Cmd+Enter", K{GDK_KEY_Return, platform::kModSuper, false}},
      {"Shift+PageDown", K{GDK_KEY_Page_Down, platform::kModShift, false}},
      {"Cmd+é", K{GDK_KEY_eacute, platform::kModSuper, false}},
      // No key equivalent; the item itself stays.
      {"Ctrl+VolumeUp", std::nullopt},
      {"CapsLock", std::nullopt},
      {"Cmd+", std::nullopt},
      {"Cmd+Shift", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    std::optional<KeyEquivalent> got = keyEquivalent(r.accelerator);
    // The presence check is an ASSERT so that r.want is never dereferenced when it is empty.
    ASSERT_EQ(got.has_value(), r.want.has_value()) << r.accelerator;
    if (!got) continue;
    EXPECT_EQ(got->Keyval, r.want->Keyval) << r.accelerator;
    EXPECT_EQ(got->Mods, r.want->Mods) << r.accelerator;
    EXPECT_EQ(got->ShiftedChar, r.want->ShiftedChar) << r.accelerator;
  }
}

// An accelerator naming the keys as pressed (a terminal's Ctrl+Shift+C) is
// labelled and matched as those keys: the label's mask is what the user
// presses, where a shortcut's Ctrl would be the Super key.
TEST(KeyEquivalentTest, AnAcceleratorAsPressedIsThoseKeys) {
  struct Row {
    const char* accelerator;
    bool pressed;
    unsigned mask;  // the label's
  };
  // The last two rows are not pressed, and in them the labels swap keys: the shortcut's Ctrl shows
  // as the Super mask and its CmdOrCtrl as the Control mask.
  const Row rows[] = {
      {"Ctrl+Shift+c", true, GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Super+v", true, GDK_SUPER_MASK},
      {"Alt+Shift+a", true, GDK_MOD1_MASK | GDK_SHIFT_MASK},
      {"Ctrl+Shift+c", false, GDK_SUPER_MASK | GDK_SHIFT_MASK},
      {"CmdOrCtrl+c", false, GDK_CONTROL_MASK},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.accelerator) + (r.pressed ? " as pressed" : ""));
    MenuItem m = item(1, "Copy", r.accelerator);
    m.AcceleratorPressed = r.pressed;
    std::optional<KeyEquivalent> k = keyEquivalent(m);
    ASSERT_TRUE(k.has_value());
    EXPECT_EQ(gdkMaskOf(k->Mods), r.mask);
  }
  MenuItem copy = item(1, "Copy", "Ctrl+Shift+c");
  copy.AcceleratorPressed = true;
  Menu menu;
  menu.Items = {copy};
  KeyTable t;
  t.set(&menu);
  // The Ctrl key, as the window reports a press (modifiersOf).
  EXPECT_EQ(t.match(GDK_KEY_C, modifiersOf(GDK_CONTROL_MASK | GDK_SHIFT_MASK)), 1);
  // The item asks for the Ctrl key as pressed, so the same chord made with Super does not match
  // it.
  EXPECT_EQ(t.match(GDK_KEY_C, modifiersOf(GDK_SUPER_MASK | GDK_SHIFT_MASK)), std::nullopt);
}

// Item 5's VolumeUp has no key equivalent, and item 6 repeats item 1's key. Neither one keeps the
// other items out of the table.
TEST(KeyEquivalentTest, TablesMatchEnabledVisibleItemsAndFollowUpdates) {
  Menu edit;
  edit.Items = {item(1, "Undo", "CmdOrCtrl+Z"), item(2, "Bigger", "CmdOrCtrl+Plus"),
                item(3, "Dup", "CmdOrCtrl+D", false),
                item(4, "Hidden", "CmdOrCtrl+H"), item(5, "Loud", "Ctrl+VolumeUp"), item(6, "Again", "CmdOrCtrl+Z")};
  edit.Items[1].Role = "zoomIn";
  edit.Items[3].Visible = false;
  Menu top;
  MenuItem sub = item(10, "Edit");
  sub.Type = platform::kMenuSubmenu;
  sub.Submenu = edit;
  top.Items = {sub};
  KeyTable t;
  t.set(&top);
  // Item 6 also has CmdOrCtrl+Z, but it comes later in menu order.
  EXPECT_EQ(t.match(GDK_KEY_z, platform::kModSuper), 1);  // the first item of a key wins
  EXPECT_EQ(t.match(GDK_KEY_Z, platform::kModSuper), 1);
  EXPECT_EQ(t.match(GDK_KEY_z, platform::kModCtrl), std::nullopt);
  // Adding Shift to a key that is not a shifted character gives a different key, so nothing
  // matches.
  EXPECT_EQ(t.match(GDK_KEY_z, platform::kModSuper | platform::kModShift), std::nullopt);
  // Plus is a shifted character, so it matches with or without Shift.
  EXPECT_EQ(t.match(GDK_KEY_plus, platform::kModSuper | platform::kModShift), 2);
  EXPECT_EQ(t.match(GDK_KEY_plus, platform::kModSuper), 2);
  EXPECT_EQ(t.match(GDK_KEY_equal, platform::kModSuper), 2);  // the zoom-in twin
  // Item 3 is disabled and item 4 is hidden, so neither has a key in the table.
  EXPECT_EQ(t.match(GDK_KEY_d, platform::kModSuper), std::nullopt);
  EXPECT_EQ(t.match(GDK_KEY_h, platform::kModSuper), std::nullopt);

  MenuItem dup = edit.Items[2];
  dup.Enabled = true;
  // The free function reaches this local table, which was never handed to it, and enables item 3's
  // key there.
  updateMenuItem(dup);
  EXPECT_EQ(t.match(GDK_KEY_d, platform::kModSuper), 3);
  dup.Accelerator = "Alt+D";
  updateMenuItem(dup);
  // A changed accelerator replaces the old key; it does not add a second one.
  EXPECT_EQ(t.match(GDK_KEY_d, platform::kModSuper), std::nullopt);
  EXPECT_EQ(t.match(GDK_KEY_d, platform::kModAlt), 3);
  // A null menu empties the table.
  t.set(nullptr);
  EXPECT_EQ(t.match(GDK_KEY_z, platform::kModSuper), std::nullopt);
}

// Real keys against the menus of a real window.

struct MenuWindow {
  std::unique_ptr<InputWindow> w;
  MenuWindow() : w(openInputWindow()) {}
  // The application menu and the handler records are shared by every test, so the menu is reset
  // here and does not reach the next test.
  ~MenuWindow() {
    testApp().backend->SetApplicationMenu({});
    if (w) w->window->Close();
  }
  // These are the application handler's records; the window handler keeps its own in
  // w->handler.MenuIDs.
  std::vector<std::int64_t>& appIDs() { return testApp().handler.MenuIDs; }
  // Scans only the key-down events the content received since the events were last cleared.
  bool keyReached(platform::Key key) {
    for (const platform::SurfaceEvent& e : w->events(platform::kEventKeyDown)) {
      if (e.Key == key) return true;
    }
    return false;
  }
};

TEST(MenuTest, ShortcutsReportTheirItemsBeforeTheContentSeesThem) {
  MenuWindow m;
  ASSERT_TRUE(m.w);
  platform::Backend& backend = *testApp().backend;
  Menu app;
  MenuItem undo = item(101, "撤销", "CmdOrCtrl+Z");
  undo.Role = "undo";
  MenuItem zoom = item(102, "放大", "CmdOrCtrl+Plus");
  zoom.Role = "zoomIn";
  MenuItem dup = item(103, "复制一份", "CmdOrCtrl+D", false);
  // Item 103 is disabled, and item 104 has no key equivalent but stays in the menu.
  app.Items = {undo, zoom, dup, item(104, "音量", "Ctrl+VolumeUp")};
  backend.SetApplicationMenu(app);
  m.appIDs().clear();

  struct Row {
    const char* label;
    const char* keys;
    std::vector<std::int64_t> ids;
    platform::Key reaches;  // a key the content sees, 0 for none
  };
  // Each row gives the items reported and the one key the content saw, if any. A key an item takes
  // never reaches the content.
  const Row rows[] = {
      {"ctrl+z is undo", "ctrl+z", {101}, 0},
      {"ctrl+= is the zoom-in twin", "ctrl+equal", {102}, 0},
      {"ctrl+plus is zoom-in", "ctrl+plus", {102}, 0},
      {"a disabled item's shortcut is the content's", "ctrl+d", {}, 53},
      {"super+z is Ctrl+Z, no item's", "super+z", {}, 75},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    m.appIDs().clear();
    m.w->handler.Events.clear();
    m.w->xdo({"key", r.keys});
    EXPECT_EQ(m.appIDs(), r.ids);
    // The super+z row shows that a Super press counts as the Ctrl modifier, which no item here
    // has, because CmdOrCtrl is the Super modifier.
    EXPECT_EQ(m.keyReached(75), r.reaches == 75);
    EXPECT_EQ(m.keyReached(53), r.reaches == 53);
    EXPECT_EQ(m.keyReached(29), false);
  }

  // Enabled in place, the item takes its shortcut.
  dup.Enabled = true;
  // The menu is not set again: the item change alone reaches the application's key table.
  backend.UpdateMenuItem(dup);
  m.appIDs().clear();
  m.w->handler.Events.clear();
  m.w->xdo({"key", "ctrl+d"});
  EXPECT_EQ(m.appIDs(), (std::vector<std::int64_t>{103}));
  EXPECT_FALSE(m.keyReached(53));

  // The window's own menu comes first.
  Menu own;
  // This item has the same key as application item 101.
  own.Items = {item(201, "窗口撤销", "CmdOrCtrl+Z")};
  m.w->window->SetMenu(own);
  m.appIDs().clear();
  m.w->xdo({"key", "ctrl+z"});
  EXPECT_TRUE(m.appIDs().empty());
  // The window's match goes to the window handler, and the application menu never sees the key.
  EXPECT_EQ(m.w->handler.MenuIDs, (std::vector<std::int64_t>{201}));
}

// A chord such a content has no use for (a terminal's encoder has no bytes
// for Ctrl+Shift+Z) is the menus' after all, and so is the quit item's chord,
// which quits from a terminal too.
TEST(MenuTest, AContentThatReadsKeysItselfTakesItsCtrlChordsBeforeTheMenus) {
  MenuWindow m;
  ASSERT_TRUE(m.w);
  Menu app;
  MenuItem quit = item(104, "退出", "Cmd+Q");
  quit.Role = "quit";
  app.Items = {item(101, "撤销", "CmdOrCtrl+Z"), item(102, "关闭窗口", "CmdOrCtrl+W"), item(103, "重做", "Ctrl+Y"), quit};
  testApp().backend->SetApplicationMenu(app);
  // RawKeys marks a content that reads keys itself. The field below is a text input without that
  // flag.
  platform::TextInputState terminal;
  terminal.Active = true;
  terminal.RawKeys = true;
  platform::TextInputState field;
  field.Active = true;

  struct Row {
    const char* label;
    const platform::TextInputState* state;
    bool takes;  // the content acts on the keys it sees
    const char* keys;
    std::vector<std::int64_t> ids;
    platform::Key reaches;  // the key the content sees, 0 for none
  };
  // Only chords typed with the Control key are the terminal's, and only while its handler takes
  // keys. Even then the quit item's chord goes to the menu. A terminal that does not take the key
  // lets the menu have it, yet the content still sees the key. Super+Y carries the Ctrl modifier
  // of the "Ctrl+Y" item, so it stays with the menu.
  const Row rows[] = {
      {"a terminal takes ctrl+z", &terminal, true, "ctrl+z", {}, 75},
      {"and ctrl+w", &terminal, true, "ctrl+w", {}, 72},
      {"but the quit item's ctrl+q quits", &terminal, true, "ctrl+q", {104}, 0},
      {"one that leaves ctrl+z leaves it to the menu", &terminal, false, "ctrl+z", {101}, 75},
      {"super+y (Ctrl+Y) stays the menu's", &terminal, true, "super+y", {103}, 0},
      {"a text field leaves ctrl+z to the menu", &field, true, "ctrl+z", {101}, 0},
      {"no text input leaves ctrl+q to the menu", nullptr, true, "ctrl+q", {104}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    m.w->handler.TakeKeys = r.takes;
    // A null state row runs with an empty TextInputState, which means no text input at all.
    m.w->surface().SetTextInput(r.state ? *r.state : platform::TextInputState{});
    m.appIDs().clear();
    m.w->handler.Events.clear();
    m.w->xdo({"key", r.keys});
    EXPECT_EQ(m.appIDs(), r.ids);
    for (platform::Key k : {platform::Key(75), platform::Key(72), platform::Key(66)}) {
      EXPECT_EQ(m.keyReached(k), r.reaches == k) << k;
    }
  }
  // Both are reset so that later tests see a plain window.
  m.w->handler.TakeKeys = false;
  m.w->surface().SetTextInput({});
}

// Holds one item of each kind: a disabled item, a separator, a check box, a radio item, a submenu,
// and a hidden item that is not shown.
Menu contextMenu() {
  Menu m;
  MenuItem cut = item(302, "剪切", "CmdOrCtrl+X", false);
  MenuItem sep;
  sep.ID = 303;
  sep.Type = platform::kMenuSeparator;
  sep.Visible = true;
  MenuItem check = item(305, "自动换行");
  check.Type = platform::kMenuCheckbox;
  check.Checked = true;
  MenuItem radio = item(306, "按名称排序");
  radio.Type = platform::kMenuRadio;
  radio.Checked = true;
  MenuItem more = item(307, "更多");
  more.Type = platform::kMenuSubmenu;
  more.Submenu = Menu{{item(308, "导出")}, false};
  MenuItem hidden = item(309, "隐藏的项");
  hidden.Visible = false;
  m.Items = {item(301, "打开", "CmdOrCtrl+O"), cut, sep, item(304, "复制", "CmdOrCtrl+C"),
             check, radio, more, hidden};
  return m;
}

TEST(MenuTest, APopupMenuReportsTheChosenItemAndNothingWhenDismissed) {
  MenuWindow m;
  ASSERT_TRUE(m.w);
  platform::Backend& backend = *testApp().backend;
  m.appIDs().clear();
  backend.PopupMenu(contextMenu(), m.w->window.get(), platform::Point{20, 30});
  // Until runs the backend's main loop until the predicate holds or time runs out.
  ASSERT_TRUE(gtktest::Until(backend, [] { return PopupMenuHandle() != 0; }));
  // Once drawn (a mapped menu paints on the next frame).
  gtktest::Until(backend, [] { return false; }, std::chrono::milliseconds(300));
  // At the point of the window's content.
  GdkWindow* popup = gdk_x11_window_lookup_for_display(gdk_display_get_default(), PopupMenuHandle());
  ASSERT_NE(popup, nullptr);
  gint px = 0, py = 0;
  gdk_window_get_origin(popup, &px, &py);
  platform::Rect content = m.w->window->ContentBounds();
  // The popup may sit up to 2 pixels from the requested point of the content.
  EXPECT_LE(std::abs(px - (content.X + 20)), 2);
  EXPECT_LE(std::abs(py - (content.Y + 30)), 2);
  auto shot = gtktest::Screenshot(PopupMenuHandle());
  ASSERT_TRUE(shot.has_value()) << shot.error().Text();
  EXPECT_FALSE(gtktest::SavePNG(*shot, "gtk-popup-menu.png"));
  // These sizes show that the items were drawn, not just an empty window.
  EXPECT_GT(shot->Width, 40);
  EXPECT_GT(shot->Height, 100);
  // Down, Down: the second enabled item (the disabled one is passed over).
  EXPECT_TRUE(m.w->xdoUntil({"key", "--delay", "50", "Down", "Down", "Return"},
                            [&] { return !m.appIDs().empty(); }));
  // The first Down selects 301. The second passes over the disabled 302 and the separator and
  // lands on 304.
  EXPECT_EQ(m.appIDs(), (std::vector<std::int64_t>{304}));
  EXPECT_TRUE(gtktest::Until(backend, [] { return PopupMenuHandle() == 0; }));

  // Changed while open: the item is passed over now, and setting a check
  // box's state chooses nothing.
  m.appIDs().clear();
  backend.PopupMenu(contextMenu(), m.w->window.get(), platform::Point{20, 30});
  ASSERT_TRUE(gtktest::Until(backend, [] { return PopupMenuHandle() != 0; }));
  // Item 304 is now disabled, so Down, Down reaches 301 and then the check box 305.
  MenuItem copy = item(304, "复制全部", "CmdOrCtrl+Shift+C", false);
  backend.UpdateMenuItem(copy);
  // A fresh item is unchecked, so this update clears the check box's checked state.
  MenuItem check = item(305, "自动换行");
  check.Type = platform::kMenuCheckbox;
  backend.UpdateMenuItem(check);
  // Changing the check box's state from the code reports no item.
  EXPECT_TRUE(m.appIDs().empty());
  EXPECT_TRUE(m.w->xdoUntil({"key", "--delay", "50", "Down", "Down", "Return"},
                            [&] { return !m.appIDs().empty(); }));
  EXPECT_EQ(m.appIDs(), (std::vector<std::int64_t>{305}));
  EXPECT_TRUE(gtktest::Until(backend, [] { return PopupMenuHandle() == 0; }));

  m.appIDs().clear();
  // With no window and no point, the menu opens at the pointer.
  backend.PopupMenu(contextMenu(), nullptr, std::nullopt);  // at the pointer
  ASSERT_TRUE(gtktest::Until(backend, [] { return PopupMenuHandle() != 0; }));
  EXPECT_TRUE(m.w->xdoUntil({"key", "Escape"}, [] { return PopupMenuHandle() == 0; }));
  // The keyboard is the window's again: a key arrives, and nothing was chosen.
  m.w->xdo({"key", "a"});
  EXPECT_TRUE(m.keyReached(50));
  EXPECT_TRUE(m.appIDs().empty());
}

}  // namespace
}  // namespace velk::gtk
