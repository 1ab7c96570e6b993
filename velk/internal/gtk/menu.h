// Private to the package: menus without a menu bar. A table of key
// equivalents per menu source (the application's menu, each window's own
// menu) that key presses are matched against before the content sees them,
// and context menus built as GtkMenus. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <unordered_map>
#include <vector>

#include "velk/internal/platform/app.h"
#include "velk/internal/platform/window.h"

namespace velk::gtk {

// The keyval and modifiers (as macOS lays them out) of an accelerator; none
// when it does not parse or names a key without a key equivalent.
struct KeyEquivalent {
  unsigned Keyval = 0;  // lower case
  platform::Modifiers Mods = 0;
  bool ShiftedChar = false;  // a character typed with Shift ("+"): matches with or without it
};
std::optional<KeyEquivalent> keyEquivalent(const std::string& accelerator);
// A menu item's: its accelerator, read as the modifier keys pressed when the
// item says so (MenuItem::AcceleratorPressed).
std::optional<KeyEquivalent> keyEquivalent(const platform::MenuItem& item);

// The GDK modifier mask a user presses for `mods` (an accelerator's label).
unsigned gdkMaskOf(platform::Modifiers mods) noexcept;

// The key equivalents of one menu source's enabled, visible items.
class KeyTable {
 public:
  KeyTable();
  ~KeyTable();
  KeyTable(const KeyTable&) = delete;
  KeyTable& operator=(const KeyTable&) = delete;

  // Replaces the table with the menu's items (none: empties it).
  void set(const platform::Menu* menu);
  // Applies an item's changed accelerator, enabled and visible flags.
  void update(const platform::MenuItem& item);
  // The item ID a key press matches; keyval as GDK reports it.
  std::optional<std::int64_t> match(unsigned keyval, platform::Modifiers mods) const;
  // The same, when the item matched is the quit item: the one menu key that a
  // content reading keys itself (a terminal, whose ^Q is rarely wanted) does
  // not keep from the menus, so that the shortcut its label shows quits.
  std::optional<std::int64_t> matchQuit(unsigned keyval, platform::Modifiers mods) const;
  bool empty() const { return keys_.empty(); }

 private:
  struct Item {
    std::string Accelerator;
    bool Pressed = false;  // MenuItem::AcceleratorPressed
    bool Enabled = false;
    bool Visible = false;
    bool ZoomIn = false;
    bool Quit = false;
  };
  struct Hit {
    std::int64_t ID = 0;
    bool ShiftedChar = false;
    bool Quit = false;
  };
  const Hit* find(unsigned keyval, platform::Modifiers mods) const;
  void collect(const platform::Menu& menu);
  void rebuild();
  void add(const KeyEquivalent& k, std::int64_t id, bool quit = false);

  std::vector<std::pair<std::int64_t, Item>> items_;  // menu order: the first item of a key wins
  std::unordered_map<std::uint64_t, Hit> keys_;      // keyval << 8 | modifiers
};

// The application's menu and where its clicks go.
struct AppMenus {
  platform::AppHandler* Handler = nullptr;
  KeyTable Table;
};
AppMenus& appMenus();

// Applies an item change to every key table that has the item.
void updateMenuItem(const platform::MenuItem& item);

// Shows `menu` as a context menu at `point` of the content widget `content`
// (a GtkWidget*; none, or no point: at the pointer). A chosen item reports
// its ID to the application handler; a dismissal reports nothing.
void popupMenu(const platform::Menu& menu, void* content, std::optional<platform::Point> point);

// The X window of the open context menu, 0 when none is open.
std::uintptr_t openPopupMenu();

}  // namespace velk::gtk
