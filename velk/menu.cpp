/*
 * Turns program-built menu trees into numbered, prepared items and gives the backend plain
 * platform::Menu copies of them. Preparation through NewMenu, Append, Insert and, recursively,
 * submenus gives each item its process-wide number, records it weakly in the registry, fills role
 * and kind defaults and rebuilds its sub menu. Setter changes reach native menus only after that,
 * because update posts nothing for an item whose uid is still 0. Item and menu fields are read and
 * written under menuMutex; snapshots are taken under it, and the backend is called only once it is
 * released, mostly from tasks posted to the main loop. A click comes back as a uid, which
 * lookupMenuItem turns into a live item for menuItemClicked.
 */
#include "velk/menu.h"

#include <algorithm>
#include <map>
#include <utility>

#include "velk/app.h"
#include "velk/documents.h"
#include "velk/internal/l10n/l10n.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"
#include "velk/modules.h"
#include "velk/roles.h"
#include "velk/shownlocale.h"
#include "velk/window.h"

namespace velk {

namespace {

// The item counter and the registry of numbered items; under the menu lock.
// The registry never keeps an item alive.
struct Registry {
  // Only ever incremented, so a uid is never handed out twice, even after its item is dropped and
  // swept; the first number is 1.
  std::int64_t counter = 0;
  // Keyed by uid. Expired entries stay until the next sweep in prepareItem, so the size also
  // counts dropped items.
  std::map<std::int64_t, std::weak_ptr<MenuItem>> items;
};

// Allocated once and never destroyed, so the registry stays usable while other statics are being
// torn down at exit.
Registry& registry() {
  static Registry* r = new Registry();
  return *r;
}

// prepareItem sweeps when a registration brings the size to a multiple of this that is above it:
// at 512 and 768, but never at 256 itself.
constexpr std::size_t kSweepEvery = 256;

// Any other word, including an empty or misspelt type, becomes a normal item in the snapshot.
platform::MenuItemType kindOf(const MenuItemType& type) {
  if (type == "separator") return platform::kMenuSeparator;
  if (type == "submenu") return platform::kMenuSubmenu;
  if (type == "checkbox") return platform::kMenuCheckbox;
  if (type == "radio") return platform::kMenuRadio;
  return platform::kMenuNormal;
}

// Menu lock held.
std::optional<platform::Menu> snapshotLocked(const Menu* menu);

// Turns Disabled and Hidden into their positive forms and recurses through snapshotLocked for the
// prepared sub menu. An unprepared item therefore carries ID 0 and no submenu.
platform::MenuItem convertLocked(const MenuItem& item) {
  platform::MenuItem out;
  out.ID = item.uid;
  out.Type = kindOf(item.Type);
  out.Label = item.Label;
  out.Role = item.Role;
  out.Accelerator = item.Accelerator;
  out.AcceleratorPressed = item.AcceleratorPressed;
  out.Enabled = !item.Disabled;
  out.Visible = !item.Hidden;
  out.Checked = item.Checked;
  out.ToolTip = item.ToolTip;
  out.Submenu = snapshotLocked(item.sub.get());
  return out;
}

// A null menu gives nullopt, which is how convertLocked leaves Submenu empty for an item without a
// sub menu.
std::optional<platform::Menu> snapshotLocked(const Menu* menu) {
  if (!menu) return std::nullopt;
  platform::Menu out;
  out.Items.reserve(menu->items.size());
  for (const std::shared_ptr<MenuItem>& item : menu->items) out.Items.push_back(convertLocked(*item));
  return out;
}

// The longest run of consecutive radio items of the item's menu that holds
// it; the item alone when its menu no longer holds it. Menu lock held.
std::vector<MenuItem*> radioGroupLocked(MenuItem& item) {
  // Example: in [A radio, B radio, separator, C radio, D radio], the group of C walks back only to
  // C, because the separator stops it, and forward to D, giving {C, D}.
  std::shared_ptr<Menu> parent = item.parent.lock();
  if (!parent) return {&item};
  const auto& items = parent->items;
  auto it = std::find_if(items.begin(), items.end(), [&](const auto& p) { return p.get() == &item; });
  if (it == items.end()) return {&item};
  auto first = it;
  while (first != items.begin() && (*(first - 1))->Type == "radio") --first;
  auto last = it + 1;
  while (last != items.end() && (*last)->Type == "radio") ++last;
  std::vector<MenuItem*> group;
  for (auto p = first; p != last; ++p) group.push_back(p->get());
  return group;
}

// Menu lock held.
void setCheckedLocked(MenuItem& item, bool checked) {
  // Only checking a prepared radio item clears its whole group first, itself included, and then
  // sets it again. Unchecking, or checking a checkbox, touches just the item.
  if (checked && item.Type == "radio" && item.parent.lock()) {
    for (MenuItem* m : radioGroupLocked(item)) m->Checked = false;
  }
  item.Checked = checked;
}

// Applies a change under the menu lock and hands the item's new state (and
// that of its radio group) to the native menus on the main thread.
void update(MenuItem& item, const std::function<void(MenuItem&)>& change) {
  // The change and the snapshots share one lock, so the posted copies match the state the change
  // left. For a radio item every group member is sent, since checking may have cleared the others.
  // An item with uid 0 changes its field and nothing is posted.
  std::vector<platform::MenuItem> snaps;
  {
    std::lock_guard lock(menuMutex());
    change(item);
    if (item.uid != 0) {
      snaps.push_back(convertLocked(item));
      if (item.Type == "radio" && item.parent.lock()) {
        for (MenuItem* m : radioGroupLocked(item)) {
          if (m != &item) snaps.push_back(convertLocked(*m));
        }
      }
    }
  }
  if (snaps.empty()) return;
  (void)mainLoop().Post([snaps = std::move(snaps)] {
    for (const platform::MenuItem& s : snaps) backend().UpdateMenuItem(s);
  });
}

// Every item of a menu, each followed by its submenu's items; under the menu lock.
void walkLocked(const Menu* menu, std::vector<std::shared_ptr<MenuItem>>& out) {
  // Recurses through the prepared sub menus, not the Submenu field, so only items that have been
  // prepared are visited.
  if (!menu) return;
  for (const std::shared_ptr<MenuItem>& item : menu->items) {
    out.push_back(item);
    walkLocked(item->sub.get(), out);
  }
}

// The first match in depth-first order wins: a match deep in an earlier item's submenu beats a
// later top-level item with the same ID.
std::shared_ptr<MenuItem> itemByIDLocked(const Menu* menu, const std::string& id) {
  if (!menu) return nullptr;
  for (const std::shared_ptr<MenuItem>& item : menu->items) {
    if (item->ID == id) return item;
    if (std::shared_ptr<MenuItem> found = itemByIDLocked(item->sub.get(), id)) return found;
  }
  return nullptr;
}

}  // namespace

// Like the registry, it is allocated once and never destroyed.
std::mutex& menuMutex() {
  static std::mutex* mu = new std::mutex();
  return *mu;
}

std::shared_ptr<MenuItem> NewMenuItem(MenuItemFields fields) { return std::make_shared<MenuItem>(std::move(fields)); }

std::shared_ptr<MenuItem> NewSeparator() {
  MenuItemFields f;
  f.Type = "separator";
  return NewMenuItem(std::move(f));
}

// Re-preparing an item keeps its uid and points parent at the new menu. It also builds a fresh sub
// menu and re-prepares the children into it, so each child's parent moves to that new sub menu.
std::shared_ptr<MenuItem> prepareItem(const std::shared_ptr<MenuItem>& item, const std::shared_ptr<Menu>& parent) {
  item->parent = parent;
  if (item->uid == 0) {
    Registry& r = registry();
    item->uid = ++r.counter;
    r.items[item->uid] = item;
    // Example: when the 512th entry is registered, both tests pass and every expired entry is
    // erased. At 513 the modulo test fails and nothing is swept.
    if (r.items.size() > kSweepEvery && r.items.size() % kSweepEvery == 0) {
      std::erase_if(r.items, [](const auto& e) { return e.second.expired(); });
    }
  }
  // Role defaults fill only empty fields. roleLabel is set only when the label came from the role,
  // so an item given its own label keeps roleLabel empty.
  if (!item->Role.empty()) {
    RoleDefaults d = roleDefaults(item->Role);
    if (item->Label.empty()) {
      item->Label = d.Label;
      item->roleLabel = d.Label;
    }
    if (item->Accelerator.empty()) item->Accelerator = d.Accelerator;
    if (item->Submenu.empty()) item->Submenu = roleSubmenu(item->Role);
  }
  // The kind is inferred after the role defaults, so an untyped role item whose role supplies a
  // submenu becomes a submenu item.
  if (item->Type.empty()) item->Type = item->Submenu.empty() ? "normal" : "submenu";
  if (!item->Submenu.empty()) {
    auto sub = std::make_shared<Menu>();
    sub->items.reserve(item->Submenu.size());
    for (const std::shared_ptr<MenuItem>& child : item->Submenu) sub->items.push_back(prepareItem(child, sub));
    item->sub = std::move(sub);
  } else {
    // An item whose Submenu is now empty drops any sub menu left from an earlier preparation.
    item->sub.reset();
  }
  return item;
}

// Returns nullptr both for a number never handed out and for an item that was dropped but not yet
// swept.
std::shared_ptr<MenuItem> lookupMenuItem(std::int64_t uid) {
  std::lock_guard lock(menuMutex());
  auto it = registry().items.find(uid);
  if (it == registry().items.end()) return nullptr;
  return it->second.lock();
}

// fn runs with the menu lock held. It must not call anything that locks menuMutex again, such as
// the setters or getters, because the same thread cannot lock a std::mutex it already holds.
void forEachRegisteredItem(const std::function<void(MenuItem&)>& fn) {
  std::lock_guard lock(menuMutex());
  for (auto& [uid, weak] : registry().items) {
    if (std::shared_ptr<MenuItem> item = weak.lock()) fn(*item);
  }
}

platform::MenuItem snapshotItemLocked(const MenuItem& item) { return convertLocked(item); }

std::size_t menuRegistrySize() {
  std::lock_guard lock(menuMutex());
  return registry().items.size();
}

// The items are prepared under the lock, and no refresh is posted.
std::shared_ptr<Menu> NewMenu(const std::vector<std::shared_ptr<MenuItem>>& items) {
  auto menu = std::make_shared<Menu>();
  std::lock_guard lock(menuMutex());
  menu->items.reserve(items.size());
  for (const std::shared_ptr<MenuItem>& item : items) menu->items.push_back(prepareItem(item, menu));
  return menu;
}

// The vector is copied under the lock, but the items in it are the same shared objects.
std::vector<std::shared_ptr<MenuItem>> Menu::Items() const {
  std::lock_guard lock(menuMutex());
  return items;
}

// shared_from_this requires the menu to be owned by a shared_ptr, which NewMenu ensures.
// refreshMenus is called only after the lock is released.
void Menu::Append(const std::vector<std::shared_ptr<MenuItem>>& more) {
  {
    std::lock_guard lock(menuMutex());
    std::shared_ptr<Menu> self = shared_from_this();
    for (const std::shared_ptr<MenuItem>& item : more) items.push_back(prepareItem(item, self));
  }
  refreshMenus();
}

// Example with 4 items: index -5 becomes 0, 10 becomes 4 (an append), and 2 inserts before the
// third item.
void Menu::Insert(std::int64_t index, const std::shared_ptr<MenuItem>& item) {
  {
    std::lock_guard lock(menuMutex());
    prepareItem(item, shared_from_this());
    std::int64_t n = static_cast<std::int64_t>(items.size());
    index = std::clamp<std::int64_t>(index, 0, n);
    items.insert(items.begin() + index, item);
  }
  refreshMenus();
}

// Only prepared sub menus are searched, so entries in a Submenu field are found only once their
// item has been prepared.
std::shared_ptr<MenuItem> Menu::ItemByID(const std::string& id) const {
  std::lock_guard lock(menuMutex());
  return itemByIDLocked(this, id);
}

void Menu::Popup(Window* window) {
  requireRunning("Menu.Popup");
  popup(window, std::nullopt, false);
}

void Menu::PopupAt(Window* window, std::int64_t x, std::int64_t y) {
  requireRunning("Menu.PopupAt");
  popup(window, platform::Point{x, y}, false);
}

void Menu::popup(Window* window, std::optional<platform::Point> point, bool right_to_left) {
  // The snapshot is taken under the menu lock before the main-thread step, so the backend works on
  // a copy while the lock is free. A null window passes no native window.
  std::optional<platform::Menu> snap = snapshot(this);
  if (!snap) return;
  snap->RightToLeft = right_to_left;
  onMain([&] {
    platform::Window* native = window ? window->native.get() : nullptr;
    backend().PopupMenu(*snap, native, point);
  });
}

std::optional<platform::Menu> Menu::snapshot(const Menu* menu) {
  // The null check comes before the lock, so snapshot(nullptr) never touches menuMutex.
  if (!menu) return std::nullopt;
  std::lock_guard lock(menuMutex());
  return snapshotLocked(menu);
}

// Each setter goes through update, which also pushes the new state of prepared items to the native
// menus.
void MenuItem::SetEnabled(bool enabled) {
  update(*this, [enabled](MenuItem& m) { m.Disabled = !enabled; });
}
void MenuItem::SetVisible(bool visible) {
  update(*this, [visible](MenuItem& m) { m.Hidden = !visible; });
}
void MenuItem::SetChecked(bool checked) {
  update(*this, [checked](MenuItem& m) { setCheckedLocked(m, checked); });
}
void MenuItem::SetLabel(std::string label) {
  // The label is moved into the item inside the lock.
  update(*this, [&label](MenuItem& m) { m.Label = std::move(label); });
}
void MenuItem::SetAccelerator(std::string accelerator) {
  update(*this, [&accelerator](MenuItem& m) { m.Accelerator = std::move(accelerator); });
}
// Reads take the lock because the setters may write from other threads.
bool MenuItem::IsEnabled() const {
  std::lock_guard lock(menuMutex());
  return !Disabled;
}
bool MenuItem::IsVisible() const {
  std::lock_guard lock(menuMutex());
  return !Hidden;
}
bool MenuItem::IsChecked() const {
  std::lock_guard lock(menuMutex());
  return Checked;
}

// Each menu is snapshotted under the lock, and the lock is released before the backend or the
// native window is called. Windows without their own menu or without a native window are skipped.
void reinstallMenus() {
  std::shared_ptr<Menu> app_menu = App.Menu();
  if (std::optional<platform::Menu> snap = Menu::snapshot(app_menu.get())) backend().SetApplicationMenu(*snap);
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (!w->menu || !w->native) continue;
    if (std::optional<platform::Menu> snap = Menu::snapshot(w->menu.get())) w->native->SetMenu(*snap);
  }
}

// Rebuilds the application menu and every window menu in one main-loop task, not only the menu
// that changed.
void refreshMenus() {
  if (!App.IsReady()) return;  // the ready step installs the menu
  (void)mainLoop().Post(reinstallMenus);
}

// Unknown or dropped numbers are ignored. Role, callback and kind are copied under the lock and
// used after it is released. A radio item is always set checked, so clicking a checked one keeps
// it checked; a checkbox is flipped before its callback runs.
void menuItemClicked(std::int64_t uid, Window* window) {
  std::shared_ptr<MenuItem> item = lookupMenuItem(uid);
  if (!item) return;
  MenuRole role;
  MenuClick click;
  MenuItemType type;
  {
    std::lock_guard lock(menuMutex());
    role = item->Role;
    click = item->Click;
    type = item->Type;
  }
  if (type == "radio") {
    item->SetChecked(true);
  } else if (type == "checkbox") {
    item->SetChecked(!item->IsChecked());
  }
  if (!role.empty()) performRole(role, window);
  if (click) click(*item, window);
}

// Items are gathered under one lock, then each is checked for the "openRecent" role under its own
// short lock. Every such item gets freshly built entries prepared into a new sub menu, which
// replaces its Submenu and its Type. The menus are refreshed only if at least one item changed.
void updateRecentMenus() {
  if (!App.IsReady()) return;
  std::vector<std::shared_ptr<Menu>> menus;
  if (std::shared_ptr<Menu> m = App.Menu()) menus.push_back(std::move(m));
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->menu) menus.push_back(w->menu);
  }
  std::vector<std::shared_ptr<MenuItem>> all;
  {
    std::lock_guard lock(menuMutex());
    for (const std::shared_ptr<Menu>& m : menus) walkLocked(m.get(), all);
  }
  bool changed = false;
  // The recent list (a look at every document) and the clear label are read
  // once, at the first "Open Recent" item; each item gets its own entries.
  std::optional<std::vector<RecentMenuEntry>> recent;
  for (const std::shared_ptr<MenuItem>& item : all) {
    {
      std::lock_guard lock(menuMutex());
      if (item->Role != "openRecent") continue;
    }
    if (!recent) {
      const ShownLocale* shown = currentShownLocale();
      // Without a shown locale, the catalog is asked with an empty locale.
      recent = recentMenuEntries(l10n::Catalog().Format(shown ? shown->Locale : "", "menuClearRecent"));
    }
    std::vector<std::shared_ptr<MenuItem>> entries;
    for (const RecentMenuEntry& e : *recent) {
      MenuItemFields f;
      switch (e.Type) {
        case RecentMenuEntry::kSeparator:
          f.Type = "separator";
          break;
        case RecentMenuEntry::kDocument:
          f.Label = e.Label;
          f.ToolTip = e.ToolTip;
          // The path is captured by value, so each entry opens the document it was built for.
          f.Click = [path = e.Path](MenuItem&, Window*) { openRecentDocument(path); };
          break;
        case RecentMenuEntry::kClear:
          f.Label = e.Label;
          f.Disabled = e.Disabled;
          f.Click = [](MenuItem&, Window*) { clearRecentFromMenu(); };
          break;
      }
      entries.push_back(NewMenuItem(std::move(f)));
    }
    // This lock is held to the end of the iteration while the new sub menu is prepared and
    // installed in the item.
    std::lock_guard lock(menuMutex());
    auto sub = std::make_shared<Menu>();
    for (const std::shared_ptr<MenuItem>& e : entries) sub->items.push_back(prepareItem(e, sub));
    item->Submenu = std::move(entries);
    item->sub = std::move(sub);
    item->Type = "submenu";
    changed = true;
  }
  if (changed) refreshMenus();
}

}  // namespace velk
