// Menus: the application menu, a window's own menu, the Dock menu and context
// menus, all described with two plain types. A Menu is an ordered list of
// items; a MenuItem has a label, a kind, an optional standard role, an
// accelerator, flags, an optional submenu and an optional click callback.
//
//   auto quit = velk::NewMenuItem({.Role = "quit"});          // "Quit <app>", Cmd+Q
//   auto dark = velk::NewMenuItem({.Label = "Dark", .Type = "checkbox",
//                                  .Click = [](velk::MenuItem& it, velk::Window*) { ... }});
//   velk::App.SetMenu(velk::NewMenu({velk::NewMenuItem({.Role = "appMenu"}), ...}));
//   dark->SetChecked(true);                                    // any thread
//
// The backend never sees these objects: it gets a snapshot whenever a menu is
// installed, rebuilt or popped up, and reports a chosen item back by the
// number the runtime gave it at its first preparation. One process-wide lock
// guards every menu and every item field the runtime reads or writes; it is
// never held while the backend, a click callback or a role runs. Programs
// change items through the setters; a field written directly shows after the
// next refresh or installation.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/platform/records.h"

namespace velk {

class Menu;
class MenuItem;
class Window;

// "normal", "separator", "checkbox", "radio" or "submenu"; empty is filled in
// when the item is prepared.
using MenuItemType = std::string;
// A standard item's role word ("copy", "quit", "editMenu"; see roles.h).
using MenuRole = std::string;
// Runs after the item is chosen, with the window the click belongs to (none
// when there is none). Main thread.
using MenuClick = std::function<void(MenuItem& item, Window* window)>;

// The fields a program sets.
struct MenuItemFields {
  std::string ID;  // the program's own name, found by Menu::ItemByID
  std::string Label;
  MenuItemType Type;
  MenuRole Role;
  std::string Accelerator;
  // The accelerator names the modifier keys as pressed, as a content that
  // reads keys itself (a terminal) binds them, not as shortcuts read them
  // (on Linux a shortcut's Super is the Ctrl key).
  bool AcceleratorPressed = false;
  bool Disabled = false;
  bool Hidden = false;
  bool Checked = false;
  std::string ToolTip;
  std::vector<std::shared_ptr<MenuItem>> Submenu;
  MenuClick Click;
};

class MenuItem : public MenuItemFields {
 public:
  MenuItem() = default;
  explicit MenuItem(MenuItemFields fields) : MenuItemFields(std::move(fields)) {}
  MenuItem(const MenuItem&) = delete;
  MenuItem& operator=(const MenuItem&) = delete;

  // Change one field and push it to the native menus that show the item.
  // Any thread.
  void SetEnabled(bool enabled);
  void SetVisible(bool visible);
  // Checking a radio item unchecks the other members of its group.
  void SetChecked(bool checked);
  void SetLabel(std::string label);
  void SetAccelerator(std::string accelerator);
  bool IsEnabled() const;
  bool IsVisible() const;
  bool IsChecked() const;

  // Framework-internal, under the menu lock.

  // The process-wide number given at the first preparation (1, 2, ...); 0
  // while never prepared. It is the number the backend reports on a click.
  std::int64_t uid = 0;
  // The menu the item was last prepared into.
  std::weak_ptr<Menu> parent;
  // The menu built from Submenu at the last preparation.
  std::shared_ptr<Menu> sub;
  // The label last taken from the role's default; equal to Label while the
  // program has not set its own, so a language change may relabel it.
  std::string roleLabel;
};

std::shared_ptr<MenuItem> NewMenuItem(MenuItemFields fields = {});
// A separator item.
std::shared_ptr<MenuItem> NewSeparator();

class Menu : public std::enable_shared_from_this<Menu> {
 public:
  // A copy of the item list.
  std::vector<std::shared_ptr<MenuItem>> Items() const;
  // Prepares the items into the menu and appends them, then rebuilds the
  // installed menus.
  void Append(const std::vector<std::shared_ptr<MenuItem>>& items);
  // Inserts before position `index`, clamped to 0 .. the number of items.
  void Insert(std::int64_t index, const std::shared_ptr<MenuItem>& item);
  // The first item with this ID, searching each item's submenu (depth
  // first) before moving on; none when absent.
  std::shared_ptr<MenuItem> ItemByID(const std::string& id) const;
  // Shows the menu as a context menu of `window` (none: no window) at the
  // mouse position, or at a point in the window. On the main thread before
  // App.Run initialised the backend these stop the process.
  void Popup(Window* window);
  void PopupAt(Window* window, std::int64_t x, std::int64_t y);

  // Framework-internal.

  void popup(Window* window, std::optional<platform::Point> point, bool right_to_left);
  // The backend's copy; none for no menu.
  static std::optional<platform::Menu> snapshot(const Menu* menu);

  // Under the menu lock.
  std::vector<std::shared_ptr<MenuItem>> items;
};

// A new menu holding the items in order (each prepared into it). No native
// menu is touched.
std::shared_ptr<Menu> NewMenu(const std::vector<std::shared_ptr<MenuItem>>& items = {});

// Framework-internal.

// The process-wide menu lock.
std::mutex& menuMutex();
// Prepares an item into a menu: numbers it on first use, fills the defaults
// of its role and its kind, and builds its submenu. Menu lock held.
std::shared_ptr<MenuItem> prepareItem(const std::shared_ptr<MenuItem>& item, const std::shared_ptr<Menu>& parent);
// The live item with a number; none for an unknown or dropped item.
std::shared_ptr<MenuItem> lookupMenuItem(std::int64_t uid);
// Calls `fn` with the menu lock held for every live registered item, in no
// particular order.
void forEachRegisteredItem(const std::function<void(MenuItem&)>& fn);
// The backend's copy of one item. Menu lock held.
platform::MenuItem snapshotItemLocked(const MenuItem& item);
// The number of registry entries (live or not yet swept).
std::size_t menuRegistrySize();
// Re-installs the application menu and every window's own menu once the
// application is ready (posted to the main thread); nothing before.
void refreshMenus();
// Installs the application menu and every window's own menu afresh. Main thread.
void reinstallMenus();
// A chosen item: radio and check marks, then its role, then its callback.
// Main thread.
void menuItemClicked(std::int64_t uid, Window* window);
// Rebuilds every "Open Recent" submenu from the recent documents. Main thread.
void updateRecentMenus();

}  // namespace velk
