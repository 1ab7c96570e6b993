/*
 * Tests the menu decisions that need no native object: table-driven checks of keyEquivalent and
 * checkState, spot checks of roleSelector, the fields zoomTwin keeps, and menuRegistry's owner
 * numbering and dropping. Each table row runs under SCOPED_TRACE so a failure names its input.
 */
#include "velk/internal/darwin/menumodel.h"

#include <gtest/gtest.h>

namespace velk::darwin {
namespace {

TEST(MenuModel, KeyEquivalents) {
  struct Row {
    const char* accelerator;
    std::string key;
    std::uint64_t mask;
  };
  // Rows cover each branch of keyEquivalent: a letter, a function key (F5 is 0xF703 + 5), named
  // keys, an unknown name that loses its modifiers, an empty string and a dangling modifier with
  // no key.
  const Row rows[] = {
      {"CmdOrCtrl+Shift+Z", "z", kCommandFlag | kShiftFlag},
      {"Alt+F5", "\xEF\x9C\x88", kOptionFlag},  // U+F708
      {"Ctrl+VolumeUp", "", 0},
      {"Enter", "\r", 0},
      {"CmdOrCtrl+Plus", "+", kCommandFlag},
      {"Ctrl+Alt+Delete", "\xEF\x9C\xA8", kControlFlag | kOptionFlag},  // U+F728
      {"Cmd+Up", "\xEF\x9C\x80", kCommandFlag},                          // U+F700
      {"F1", "\xEF\x9C\x84", 0},                                         // U+F704
      {"Shift+Space", " ", kShiftFlag},
      {"CapsLock", "", 0},
      {"", "", 0},
      {"Ctrl+", "", 0},
      {"Cmd+Shift+NoSuchKey", "", 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.accelerator);
    EXPECT_EQ(keyEquivalent(row.accelerator), (keyEquivalentOf{row.key, row.mask}));
  }
}

TEST(MenuModel, RolesAndCheckMarks) {
  EXPECT_EQ(roleSelector("copy"), "copy:");
  EXPECT_EQ(roleSelector("pasteAndMatchStyle"), "pasteAsPlainText:");
  EXPECT_EQ(roleSelector("quit"), "terminate:");
  // zoomIn is served by the item's ID and a twin rather than by AppKit, so it has no selector.
  EXPECT_EQ(roleSelector("zoomIn"), "");
  EXPECT_EQ(roleSelector("window"), "");

  struct Row {
    platform::MenuItemType type;
    bool checked;
    std::int64_t state;
  };
  // Only a checked checkbox or radio item gives state 1; checked normal and submenu items stay 0.
  const Row rows[] = {
      {platform::kMenuNormal, true, 0},   {platform::kMenuCheckbox, true, 1}, {platform::kMenuRadio, true, 1},
      {platform::kMenuCheckbox, false, 0}, {platform::kMenuSubmenu, true, 0},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(testing::Message() << "type " << row.type << " checked " << row.checked);
    platform::MenuItem item;
    item.Type = row.type;
    item.Checked = row.checked;
    EXPECT_EQ(checkState(item), row.state);
  }
}

TEST(MenuModel, ZoomTwinKeepsOnlyIdentityAndEnabled) {
  platform::MenuItem item;
  item.ID = 7;
  item.Type = platform::kMenuCheckbox;
  item.Label = "Zoom In";
  item.Role = "zoomIn";
  item.Accelerator = "CmdOrCtrl+Plus";
  // Every field zoomTwin does not copy is set here, so the checks below prove the twin falls back
  // to defaults.
  item.Enabled = item.Visible = item.Checked = true;
  item.ToolTip = "bigger";
  item.Submenu = platform::Menu{};
  const platform::MenuItem twin = zoomTwin(item);
  EXPECT_EQ(twin.ID, 7);
  EXPECT_EQ(twin.Label, "Zoom In");
  EXPECT_EQ(twin.Role, "zoomIn");
  EXPECT_TRUE(twin.Enabled);
  EXPECT_EQ(twin.Type, platform::kMenuNormal);
  EXPECT_EQ(twin.Accelerator, "CmdOrCtrl+=");
  EXPECT_FALSE(twin.Visible);
  EXPECT_FALSE(twin.Checked);
  EXPECT_EQ(twin.ToolTip, "");
  EXPECT_FALSE(twin.Submenu.has_value());
  // The twin's own accelerator must still parse to "=" with Cmd, since that is the key it exists
  // to add.
  EXPECT_EQ(keyEquivalent(twin.Accelerator), (keyEquivalentOf{"=", kCommandFlag}));
}

TEST(MenuModel, OwnersAreNeverZeroNorReused) {
  menuRegistry r;
  const std::int64_t a = r.newOwner(), b = r.newOwner();
  EXPECT_NE(a, 0);
  EXPECT_NE(a, b);
  (void)r.drop(a);
  EXPECT_NE(r.newOwner(), a);
}

TEST(MenuModel, DroppingAnOwnerKeepsTheOthersInOrder) {
  menuRegistry r;
  r.track(0, 1, 100);
  r.track(3, 1, 101);
  r.track(0, 1, 102);
  r.track(4, 1, 103);
  r.track(3, 2, 104);
  // Marks 103 under ID 1 to show the twin flag survives when other owners' entries around it are
  // dropped.
  r.markTwin(1, 103);
  // Owner 3's handles come back by ID: 101 from ID 1, then 104 from ID 2, which is left empty and
  // removed.
  EXPECT_EQ(r.drop(3), (std::vector<Handle>{101, 104}));
  EXPECT_EQ(r.items(1), (std::vector<nativeItem>{{0, 100}, {0, 102}, {4, 103, true}}));
  EXPECT_FALSE(r.has(2));
  // A second drop of the same owner finds nothing.
  EXPECT_TRUE(r.drop(3).empty());
  EXPECT_EQ(r.drop(0), (std::vector<Handle>{100, 102}));
  EXPECT_EQ(r.items(1), (std::vector<nativeItem>{{4, 103, true}}));
  EXPECT_EQ(r.clear(), (std::vector<Handle>{103}));
  EXPECT_FALSE(r.has(1));
}

}  // namespace
}  // namespace velk::darwin
