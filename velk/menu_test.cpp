/*
 * Checks menu preparation and snapshots, radio and checkbox behaviour, Insert clamping, ItemByID
 * search order, the registry sweep, and the application handler's file-open and menu-click paths.
 * Most checks read item fields directly or go through Menu::snapshot, so they show no native menu.
 */
#include "velk/menu.h"

#include <gtest/gtest.h>

#include "velk/app.h"
#include "velk/internal/platform/app.h"
#include "velk/roles.h"
#include "velk/window.h"

namespace velk {
namespace {

// Shorthand so the tests can build items from designated initializers.
std::shared_ptr<MenuItem> item(MenuItemFields f) { return NewMenuItem(std::move(f)); }

// A role fills only fields left empty. The bare quit item takes its label and accelerator; "Exit"
// keeps its label but still gains the accelerator, and its roleLabel stays empty.
TEST(MenuTest, PreparationFillsRoleDefaultsAndKinds) {
  auto quit = item({.Role = "quit"});
  auto exit = item({.Label = "Exit", .Role = "quit"});
  auto copy = item({.Label = "Copy it", .Role = "copy"});
  auto plain = item({.Label = "Plain"});
  auto parent = item({.Label = "More", .Submenu = {item({.Label = "Inner"})}});
  auto sep = NewSeparator();
  auto unknown = item({.Role = "toggleFullScreen"});  // roles are case-sensitive
  auto menu = NewMenu({quit, exit, copy, plain, parent, sep, unknown});

  EXPECT_EQ(quit->Label, "Quit Sunny Tavro");
  EXPECT_EQ(quit->roleLabel, quit->Label);
  EXPECT_EQ(quit->Accelerator, "Cmd+Q");
  EXPECT_EQ(exit->Label, "Exit");
  EXPECT_EQ(exit->roleLabel, "");
  EXPECT_EQ(exit->Accelerator, "Cmd+Q");
  EXPECT_EQ(copy->Label, "Copy it");
  EXPECT_EQ(copy->Accelerator, "CmdOrCtrl+C");
  EXPECT_EQ(plain->Type, "normal");
  EXPECT_EQ(parent->Type, "submenu");
  EXPECT_EQ(unknown->Label, "");
  EXPECT_EQ(unknown->Accelerator, "");

  std::optional<platform::Menu> snap = Menu::snapshot(menu.get());
  ASSERT_TRUE(snap);
  // All seven items appear, including the separator and the item with an unknown role.
  ASSERT_EQ(snap->Items.size(), 7u);
  // The number the backend sees is the item's uid.
  EXPECT_EQ(snap->Items[0].ID, quit->uid);
  EXPECT_EQ(snap->Items[4].Type, platform::kMenuSubmenu);
  ASSERT_TRUE(snap->Items[4].Submenu);
  EXPECT_EQ(snap->Items[4].Submenu->Items[0].Label, "Inner");
  EXPECT_EQ(snap->Items[5].Type, platform::kMenuSeparator);
  EXPECT_TRUE(snap->Items[3].Enabled);
  EXPECT_TRUE(snap->Items[3].Visible);
  EXPECT_FALSE(Menu::snapshot(nullptr));

  // Numbers are kept when an item is prepared again.
  std::int64_t uid = quit->uid;
  // Preparing the item into a second menu moves its parent but keeps its number and registry
  // entry.
  auto other = NewMenu({quit});
  EXPECT_EQ(quit->uid, uid);
  EXPECT_EQ(quit->parent.lock(), other);
  EXPECT_EQ(lookupMenuItem(uid), quit);
  // 1 << 30 is far above any number this test run hands out.
  EXPECT_EQ(lookupMenuItem(1 << 30), nullptr);
}

// The separator splits the four radio items into the groups {a, b} and {c, d}.
TEST(MenuTest, RadioGroupsAndCheckBoxes) {
  auto a = item({.Label = "A", .Type = "radio", .Checked = true});
  auto b = item({.Label = "B", .Type = "radio"});
  auto c = item({.Label = "C", .Type = "radio"});
  auto d = item({.Label = "D", .Type = "radio", .Checked = true});
  bool seen_checked = false;
  auto box = item({.Label = "Box", .Type = "checkbox", .Click = [&](MenuItem& it, Window* w) {
                     seen_checked = it.Checked;
                     EXPECT_EQ(w, nullptr);
                   }});
  auto menu = NewMenu({a, b, NewSeparator(), c, d, box});

  b->SetChecked(true);
  EXPECT_FALSE(a->IsChecked());
  EXPECT_TRUE(b->IsChecked());
  EXPECT_TRUE(d->IsChecked());  // another group
  c->SetChecked(true);
  EXPECT_FALSE(d->IsChecked());
  EXPECT_TRUE(b->IsChecked());

  // The radio click path always sets checked, so an already checked item stays checked.
  menuItemClicked(c->uid, nullptr);  // clicking a checked radio item keeps it checked
  EXPECT_TRUE(c->IsChecked());
  // The first click flips the box to checked before the callback reads it; the second click flips
  // it back.
  menuItemClicked(box->uid, nullptr);  // flipped before the callback runs
  EXPECT_TRUE(seen_checked);
  menuItemClicked(box->uid, nullptr);
  EXPECT_FALSE(seen_checked);
  c->SetChecked(false);  // unchecking leaves the siblings alone
  EXPECT_FALSE(d->IsChecked());
  EXPECT_FALSE(c->IsChecked());

  // An item never prepared changes only its fields.
  auto loose = item({.Label = "x"});
  // With uid 0, update changes the fields but posts nothing to the backend.
  loose->SetLabel("y");
  loose->SetEnabled(false);
  EXPECT_EQ(loose->Label, "y");
  EXPECT_FALSE(loose->IsEnabled());
  EXPECT_EQ(loose->uid, 0);
}

TEST(MenuTest, InsertClampsAndItemByIDSearchesDepthFirst) {
  // Trace: [a, b, c]; Insert(-5) clamps to 0, giving [first, a, b, c]; Insert(10) clamps to 4 and
  // appends "last"; Insert(2) lands before b.
  auto menu = NewMenu({item({.ID = "a"}), item({.ID = "b"}), item({.ID = "c"})});
  menu->Insert(-5, item({.ID = "first"}));
  menu->Insert(10, item({.ID = "last"}));
  menu->Insert(2, item({.ID = "middle"}));
  std::vector<std::string> ids;
  for (const auto& it : menu->Items()) ids.push_back(it->ID);
  EXPECT_EQ(ids, (std::vector<std::string>{"first", "a", "middle", "b", "c", "last"}));

  auto deep = item({.ID = "dup", .Label = "deep"});
  auto tree = NewMenu({item({.ID = "top", .Submenu = {item({.ID = "mid", .Submenu = {deep}})}}),
                       item({.ID = "dup", .Label = "shallow but later"})});
  // deep sits in the first item's submenu, so the depth-first search reaches it before the later
  // top-level "dup".
  EXPECT_EQ(tree->ItemByID("dup"), deep);
  EXPECT_EQ(tree->ItemByID("mid")->ID, "mid");
  EXPECT_EQ(tree->ItemByID("nope"), nullptr);
}

TEST(MenuTest, RegistrySweepsDroppedItems) {
  // Fill the registry up to the next multiple of 256 above 256 with items
  // that are dropped at once; the sweep at that size removes them.
  auto keep = NewMenu({item({.Label = "kept"})});
  std::int64_t kept = keep->Items()[0]->uid;
  std::size_t n = menuRegistrySize();
  // Example: with 3 entries, target is max(512, 256) = 512. The loop stops at 511, and the next
  // registration reaches 512 and triggers the sweep. 512 is the least target because a sweep needs
  // more than 256 entries.
  std::size_t target = std::max<std::size_t>(512, (n / 256 + 1) * 256);
  while (menuRegistrySize() < target - 1) (void)NewMenu({item({.Label = "dropped"})});
  EXPECT_EQ(menuRegistrySize(), target - 1);
  (void)NewMenu({item({.Label = "one more"})});
  // After the sweep only live items remain, and the kept item is still found.
  EXPECT_LT(menuRegistrySize(), 256u);
  EXPECT_NE(lookupMenuItem(kept), nullptr);
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

TEST(HandlerTest, OpenFilesAndMenuClicks) {
  platform::AppHandler& h = appHandler();
  std::vector<std::string> opened;
  Remover off = App.OnOpenFile([&](const std::string& p) { opened.push_back(p); });
  h.OpenFiles({"/a", "/b", "/c"});
  // An empty list reaches no listener, and off() removes the listener before the check.
  h.OpenFiles({});
  off();
  EXPECT_EQ(opened, (std::vector<std::string>{"/a", "/b", "/c"}));

  // Starts non-null, so the check shows the callback really ran and received no window.
  Window* seen = reinterpret_cast<Window*>(1);
  auto it = NewMenuItem({.Label = "x", .Click = [&](MenuItem&, Window* w) { seen = w; }});
  auto menu = NewMenu({it});
  h.MenuItemClicked(it->uid);  // no window has focus
  EXPECT_EQ(seen, nullptr);
  // lookupMenuItem finds nothing for this number, so no callback runs.
  h.MenuItemClicked(1 << 30);  // an unknown number is ignored
}

}  // namespace
}  // namespace velk
