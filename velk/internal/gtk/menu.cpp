/*
 * Turns menu accelerators into GDK keyvals and modifiers, matches key presses against them, and
 * shows context menus as GTK menus. A KeyTable copies the accelerator facts of a menu tree into
 * items_, and rebuild turns them into keys_, a map from one packed slot per key-and-modifiers to
 * the item it fires; find, match and matchQuit read that map. Live tables sit in a static list, so
 * updateMenuItem can push an item's change into every table and into the open popup. popupMenu
 * keeps one popup in open_popup and its widgets in popup_items, both cleared on replacement or
 * idle destruction.
 */
#include "velk/internal/gtk/menu.h"

#include <algorithm>
#include <string_view>

#include "base/strings.h"
#include "velk/internal/accelerator/accelerator.h"

// Last: Xlib's macros (Bool, Status, None) would break the headers above.
#include <gtk/gtk.h>
#include <gdk/gdkx.h>

namespace velk::gtk {

namespace {

// Every live key table, for item updates.
std::vector<KeyTable*>& tables() {
  // Each table adds itself on construction and removes itself on destruction.
  static std::vector<KeyTable*> all;
  return all;
}

// Characters a US keyboard types with Shift.
constexpr std::string_view kShifted = "~!@#$%^&*()_+{}|:\"<>?";

struct NamedKey {
  std::string_view Name;
  unsigned Keyval;
};
// keyEquivalent compares the parsed key with each Name exactly, so case matters.
constexpr NamedKey kNamed[] = {
    {"Enter", GDK_KEY_Return},     {"Tab", GDK_KEY_Tab},       {"Space", GDK_KEY_space},
    {"Backspace", GDK_KEY_BackSpace}, {"Delete", GDK_KEY_Delete}, {"Escape", GDK_KEY_Escape},
    {"Up", GDK_KEY_Up},            {"Down", GDK_KEY_Down},     {"Left", GDK_KEY_Left},
    {"Right", GDK_KEY_Right},      {"Home", GDK_KEY_Home},     {"End", GDK_KEY_End},
    {"PageUp", GDK_KEY_Page_Up},   {"PageDown", GDK_KEY_Page_Down}, {"Insert", GDK_KEY_Insert},
    {"PrintScreen", GDK_KEY_Print},
};

// The keyval a key press is matched by: lower case, and the keypad's and
// Shift's variants of Enter and Tab as the keys themselves.
unsigned matchKeyval(unsigned keyval) {
  // Shift makes letter keyvals upper case, so lowering here is what lets Ctrl+Shift+S reach the
  // lower-case 's' that keyEquivalent stores.
  switch (keyval) {
    case GDK_KEY_KP_Enter: return GDK_KEY_Return;
    case GDK_KEY_ISO_Left_Tab: return GDK_KEY_Tab;
    default: return gdk_keyval_to_lower(keyval);
  }
}

std::uint64_t slot(unsigned keyval, platform::Modifiers mods) {
  // The keyval moves up a byte and the modifier bits fill the low byte: 's' (0x73) with no
  // modifiers is 0x7300.
  return (static_cast<std::uint64_t>(keyval) << 8) | mods;
}

}  // namespace

std::optional<KeyEquivalent> keyEquivalent(const std::string& accelerator) {
  if (accelerator.empty()) return std::nullopt;
  // The darwin layout is requested so that its Cmd bit becomes kModSuper, the bit modifiersOf
  // reports for the physical Ctrl key. Its Ctrl bit stays kModCtrl, the bit reported for the Super
  // key.
  auto parsed = accelerator::Parse(accelerator, "darwin");
  if (!parsed) return std::nullopt;
  KeyEquivalent k;
  if (parsed->Modifiers & accelerator::kCmd) k.Mods |= platform::kModSuper;
  if (parsed->Modifiers & accelerator::kCtrl) k.Mods |= platform::kModCtrl;
  if (parsed->Modifiers & accelerator::kAlt) k.Mods |= platform::kModAlt;
  if (parsed->Modifiers & accelerator::kShift) k.Mods |= platform::kModShift;
  const std::string& key = parsed->Key;
  base::RuneAt r = base::DecodeRune(key);
  // The key is a single character when one decoded rune spans the whole string.
  if (!key.empty() && static_cast<std::size_t>(r.width) == key.size()) {
    // One character.
    unsigned keyval = gdk_unicode_to_keyval(static_cast<guint32>(r.rune));
    if (keyval == 0) return std::nullopt;
    // Lowering makes "A" and "a" the same slot. ShiftedChar lets find accept a press that also
    // holds Shift, so "Cmd+?" matches Ctrl+Shift+? through the retry without Shift.
    k.Keyval = gdk_keyval_to_lower(keyval);
    k.ShiftedChar = r.rune < 0x80 && kShifted.find(static_cast<char>(r.rune)) != std::string_view::npos;
    return k;
  }
  for (const NamedKey& n : kNamed) {
    if (key == n.Name) {
      k.Keyval = n.Keyval;
      return k;
    }
  }
  // Function keys: "F5" gives n = 5 and so GDK_KEY_F1 + 4. Any non-digit rejects the name, the n >
  // 100 test stops the sum before it can overflow, and only F1 to F35 are accepted.
  if (key.size() >= 2 && key[0] == 'F') {
    int n = 0;
    for (char c : std::string_view(key).substr(1)) {
      if (c < '0' || c > '9' || n > 100) return std::nullopt;
      n = n * 10 + (c - '0');
    }
    if (n < 1 || n > 35) return std::nullopt;
    k.Keyval = GDK_KEY_F1 + static_cast<unsigned>(n - 1);
    return k;
  }
  // Lock keys, volume and media keys, the keypad: no key equivalent.
  return std::nullopt;
}

std::optional<KeyEquivalent> keyEquivalent(const platform::MenuItem& item) {
  std::optional<KeyEquivalent> k = keyEquivalent(item.Accelerator);
  // Example: "Ctrl+C" parses to kModCtrl and becomes kModSuper, which is what modifiersOf reports
  // while the Ctrl key is held.
  if (k && item.AcceleratorPressed) {
    // The keys as pressed to the layout shortcuts read (modifiersOf): the
    // Ctrl key is the command modifier, the Super key Ctrl.
    const platform::Modifiers m = k->Mods;
    k->Mods = static_cast<platform::Modifiers>(m & ~(platform::kModCtrl | platform::kModSuper));
    if (m & platform::kModCtrl) k->Mods |= platform::kModSuper;
    if (m & platform::kModSuper) k->Mods |= platform::kModCtrl;
  }
  return k;
}

// This is the reverse of the Ctrl/Super swap in modifiersOf, so an accelerator label names the
// physical keys: kModSuper shows as Control.
unsigned gdkMaskOf(platform::Modifiers mods) noexcept {
  unsigned m = 0;
  if (mods & platform::kModShift) m |= GDK_SHIFT_MASK;
  if (mods & platform::kModSuper) m |= GDK_CONTROL_MASK;
  if (mods & platform::kModAlt) m |= GDK_MOD1_MASK;
  if (mods & platform::kModCtrl) m |= GDK_SUPER_MASK;
  return m;
}

KeyTable::KeyTable() { tables().push_back(this); }

KeyTable::~KeyTable() { std::erase(tables(), this); }

// A null menu leaves both maps empty, so find returns at once.
void KeyTable::set(const platform::Menu* menu) {
  items_.clear();
  if (menu) collect(*menu);
  rebuild();
}

// Walks the tree depth first and records items that open submenus as well as the items inside
// them. This order decides which item owns a shared shortcut, because add keeps the first one.
void KeyTable::collect(const platform::Menu& menu) {
  for (const platform::MenuItem& item : menu.Items) {
    if (item.Type == platform::kMenuSeparator) continue;
    items_.push_back(
        {item.ID,
         {item.Accelerator, item.AcceleratorPressed, item.Enabled, item.Visible, item.Role == "zoomIn",
          item.Role == "quit"}});
    if (item.Submenu) collect(*item.Submenu);
  }
}

// Every entry with the item's ID is refreshed, since one ID can appear more than once. The table
// is rebuilt only if some entry matched.
void KeyTable::update(const platform::MenuItem& item) {
  bool changed = false;
  for (auto& [id, it] : items_) {
    if (id != item.ID) continue;
    it.Accelerator = item.Accelerator;
    it.Pressed = item.AcceleratorPressed;
    it.Enabled = item.Enabled;
    it.Visible = item.Visible;
    changed = true;
  }
  if (changed) rebuild();
}

void KeyTable::add(const KeyEquivalent& k, std::int64_t id, bool quit) {
  // try_emplace keeps the first item given a slot; later items with the same key and modifiers do
  // not replace it.
  keys_.try_emplace(slot(k.Keyval, k.Mods), Hit{id, k.ShiftedChar, quit});
}

// Disabled items get no slot. A hidden item loses its own accelerator, but a hidden, enabled
// zoom-in item still answers CmdOrCtrl+=.
void KeyTable::rebuild() {
  keys_.clear();
  for (const auto& [id, it] : items_) {
    if (!it.Enabled) continue;
    if (it.Visible) {
      platform::MenuItem m;
      m.Accelerator = it.Accelerator;
      m.AcceleratorPressed = it.Pressed;
      if (auto k = keyEquivalent(m)) add(*k, id, it.Quit);
    }
    // The zoom-in item also answers the unshifted key of "+".
    if (it.ZoomIn) {
      if (auto k = keyEquivalent("CmdOrCtrl+=")) add(*k, id);
    }
  }
}

const KeyTable::Hit* KeyTable::find(unsigned keyval, platform::Modifiers mods) const {
  // The returned pointer points into keys_ and stays valid until the next rebuild.
  if (keys_.empty()) return nullptr;
  unsigned k = matchKeyval(keyval);
  if (auto it = keys_.find(slot(k, mods)); it != keys_.end()) return &it->second;
  // With Shift held, the slot without Shift is tried next, but only a character typed with Shift
  // may match there. So Ctrl+Shift+S does not fire a Ctrl+S item, whose 'S' is not in kShifted.
  if (mods & platform::kModShift) {
    auto it = keys_.find(slot(k, static_cast<platform::Modifiers>(mods & ~platform::kModShift)));
    if (it != keys_.end() && it->second.ShiftedChar) return &it->second;
  }
  return nullptr;
}

std::optional<std::int64_t> KeyTable::match(unsigned keyval, platform::Modifiers mods) const {
  if (const Hit* h = find(keyval, mods)) return h->ID;
  return std::nullopt;
}

std::optional<std::int64_t> KeyTable::matchQuit(unsigned keyval, platform::Modifiers mods) const {
  // Only hits whose item had the role "quit" count.
  if (const Hit* h = find(keyval, mods); h && h->Quit) return h->ID;
  return std::nullopt;
}

AppMenus& appMenus() {
  // The object is never deleted, so it stays usable while statics are torn down at exit.
  static AppMenus* menus = new AppMenus();
  return *menus;
}

namespace {
void updatePopupItem(const platform::MenuItem& item);
}  // namespace

void updateMenuItem(const platform::MenuItem& item) {
  // The change reaches each live table first, then the open popup's widgets, if there are any.
  for (KeyTable* t : tables()) t->update(item);
  updatePopupItem(item);
}

// Context menus.

namespace {

// The shown context menu, holding the reference taken by g_object_ref_sink, or null.
GtkWidget* open_popup = nullptr;
// The open popup's native items by item ID, for updates in place.
std::unordered_multimap<std::int64_t, GtkWidget*> popup_items;

std::int64_t idOf(GtkWidget* item) {
  // buildItem stores the ID as the widget's object data, cast through intptr_t.
  return static_cast<std::int64_t>(reinterpret_cast<std::intptr_t>(g_object_get_data(G_OBJECT(item), "velk-id")));
}

void onActivate(GtkMenuItem* item, gpointer) {
  if (platform::AppHandler* h = appMenus().Handler) h->MenuItemClicked(idOf(GTK_WIDGET(item)));
}

GtkWidget* buildMenu(const platform::Menu& menu, bool rtl);

GtkWidget* buildItem(const platform::MenuItem& item, bool rtl) {
  GtkWidget* w = nullptr;
  if (item.Type == platform::kMenuSeparator) {
    w = gtk_separator_menu_item_new();
  } else if (item.Type == platform::kMenuCheckbox || item.Type == platform::kMenuRadio) {
    w = gtk_check_menu_item_new_with_label(item.Label.c_str());
    gtk_check_menu_item_set_draw_as_radio(GTK_CHECK_MENU_ITEM(w), item.Type == platform::kMenuRadio);
    // Before the activate handler: setting the state activates the item.
    gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.Checked);
  } else {
    w = gtk_menu_item_new_with_label(item.Label.c_str());
  }
  gtk_widget_set_direction(w, rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  // A separator gets no state, tooltip, shortcut or handler.
  if (item.Type != platform::kMenuSeparator) {
    gtk_widget_set_sensitive(w, item.Enabled);
    if (!item.ToolTip.empty()) gtk_widget_set_tooltip_text(w, item.ToolTip.c_str());
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
    // This only shows the shortcut beside the label; the key presses themselves are matched by
    // KeyTable.
    if (auto k = keyEquivalent(item); k && label && GTK_IS_ACCEL_LABEL(label)) {
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), k->Keyval, GdkModifierType(gdkMaskOf(k->Mods)));
    }
    // An item that opens a submenu gets no ID and no activate handler, so only leaf items report
    // clicks.
    if (item.Submenu) {
      gtk_menu_item_set_submenu(GTK_MENU_ITEM(w), buildMenu(*item.Submenu, rtl));
    } else {
      g_object_set_data(G_OBJECT(w), "velk-id", reinterpret_cast<gpointer>(static_cast<std::intptr_t>(item.ID)));
      g_signal_connect_data(w, "activate", reinterpret_cast<GCallback>(&onActivate), nullptr, nullptr,
                            GConnectFlags(0));
    }
  }
  // Hidden items are built but not shown, so that updatePopupItem can reveal them later.
  if (item.Visible) gtk_widget_show(w);
  // Every widget, separators included, is recorded under its item's ID for updatePopupItem.
  popup_items.emplace(item.ID, w);
  return w;
}

GtkWidget* buildMenu(const platform::Menu& menu, bool rtl) {
  GtkWidget* m = gtk_menu_new();
  gtk_widget_set_direction(m, rtl ? GTK_TEXT_DIR_RTL : GTK_TEXT_DIR_LTR);
  for (const platform::MenuItem& item : menu.Items) gtk_menu_shell_append(GTK_MENU_SHELL(m), buildItem(item, rtl));
  return m;
}

gboolean destroyPopup(gpointer data) {
  auto* menu = static_cast<GtkWidget*>(data);
  // The globals are cleared only if this menu is still the open one, since a newer popup may have
  // taken its place.
  if (open_popup == menu) {
    open_popup = nullptr;
    popup_items.clear();
  }
  gtk_widget_destroy(menu);
  // Drops the reference that popupMenu took with g_object_ref_sink.
  g_object_unref(menu);
  return G_SOURCE_REMOVE;
}

// The chosen item is activated after the menu deactivates: the menu goes
// once the loop turns.
void onDeactivate(GtkMenuShell* shell, gpointer) {
  g_idle_add(&destroyPopup, shell);
}

// Applies an item's change to its native items in the open popup.
void updatePopupItem(const platform::MenuItem& item) {
  auto [from, to] = popup_items.equal_range(item.ID);
  for (auto it = from; it != to; ++it) {
    GtkWidget* w = it->second;
    gtk_widget_set_visible(w, item.Visible);
    if (GTK_IS_SEPARATOR_MENU_ITEM(w)) continue;
    gtk_menu_item_set_label(GTK_MENU_ITEM(w), item.Label.c_str());
    gtk_widget_set_sensitive(w, item.Enabled);
    if (GTK_IS_CHECK_MENU_ITEM(w)) {
      // Setting the state activates the item: not a choice of the user's.
      g_signal_handlers_block_by_func(w, reinterpret_cast<gpointer>(&onActivate), nullptr);
      gtk_check_menu_item_set_active(GTK_CHECK_MENU_ITEM(w), item.Checked);
      g_signal_handlers_unblock_by_func(w, reinterpret_cast<gpointer>(&onActivate), nullptr);
    }
    GtkWidget* label = gtk_bin_get_child(GTK_BIN(w));
    if (label && GTK_IS_ACCEL_LABEL(label)) {
      auto k = keyEquivalent(item);
      // An item that lost its accelerator clears the shown shortcut, with keyval 0 and no mask.
      gtk_accel_label_set_accel(GTK_ACCEL_LABEL(label), k ? k->Keyval : 0,
                                GdkModifierType(k ? gdkMaskOf(k->Mods) : 0));
    }
  }
}

}  // namespace

void popupMenu(const platform::Menu& menu, void* content, std::optional<platform::Point> point) {
  if (open_popup) {
    // One context menu at a time: the open one goes (its items with it).
    gtk_menu_shell_deactivate(GTK_MENU_SHELL(open_popup));
    open_popup = nullptr;
    popup_items.clear();
  }
  GtkWidget* m = buildMenu(menu, menu.RightToLeft);
  g_object_ref_sink(m);
  g_signal_connect_data(m, "deactivate", reinterpret_cast<GCallback>(&onDeactivate), nullptr, nullptr,
                        GConnectFlags(0));
  auto* widget = static_cast<GtkWidget*>(content);
  GtkWidget* top = widget ? gtk_widget_get_toplevel(widget) : nullptr;
  GdkWindow* anchor = top ? gtk_widget_get_window(top) : nullptr;
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  // The rectangle is 1 by 1, and with both gravities north-west the menu's top-left corner lands
  // on its corner.
  GdkRectangle at{0, 0, 1, 1};
  if (anchor && point) {
    gint x = 0, y = 0;
    // The point is in the content widget's coordinates, while the rectangle is placed relative to
    // the toplevel's window, so the point is translated there.
    gtk_widget_translate_coordinates(widget, top, static_cast<gint>(point->X), static_cast<gint>(point->Y), &x, &y);
    at.x = x, at.y = y;
  } else {
    // At the pointer: in the window when there is one, else on the screen.
    if (!anchor) anchor = gdk_get_default_root_window();
    if (pointer && anchor) gdk_window_get_device_position(anchor, pointer, &at.x, &at.y, nullptr);
  }
  open_popup = m;
  // The menu takes its devices and the time of its grab from the event that
  // opened it; called outside one (from the program's own code), a key
  // press of the keyboard stands in, so no button release chooses an item.
  GdkEvent* trigger = gtk_get_current_event();
  if (!trigger && seat && anchor) {
    // The made-up event holds its own reference to the window, which is released when
    // gdk_event_free frees the event below.
    trigger = gdk_event_new(GDK_KEY_PRESS);
    trigger->key.window = GDK_WINDOW(g_object_ref(anchor));
    trigger->key.time = GDK_CURRENT_TIME;
    if (GdkDevice* keyboard = gdk_seat_get_keyboard(seat)) gdk_event_set_device(trigger, keyboard);
  }
  if (!anchor) {
    // With no window at all, not even the root, GTK places the menu at the pointer.
    gtk_menu_popup_at_pointer(GTK_MENU(m), trigger);
  } else {
    gtk_menu_popup_at_rect(GTK_MENU(m), anchor, &at, GDK_GRAVITY_NORTH_WEST, GDK_GRAVITY_NORTH_WEST, trigger);
  }
  // Frees either the copy that gtk_get_current_event returned or the made-up event.
  if (trigger) gdk_event_free(trigger);
}

std::uintptr_t openPopupMenu() {
  // The result is 0 when no popup is showing, when it is not mapped yet, or when its window is not
  // an X11 one.
  if (!open_popup || !gtk_widget_get_mapped(open_popup)) return 0;
  GtkWidget* top = gtk_widget_get_toplevel(open_popup);
  GdkWindow* g = top ? gtk_widget_get_window(top) : nullptr;
  if (!g || !GDK_IS_X11_WINDOW(g)) return 0;
  return static_cast<std::uintptr_t>(gdk_x11_window_get_xid(g));
}

}  // namespace velk::gtk
