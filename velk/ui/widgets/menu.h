// Native menus of elements: the builder a menu function receives, its items,
// and the accelerator text of a key with modifiers.
//
// An element gets a context menu (Element::ContextMenu, opened by a secondary
// press or the keyboard's menu keys) or a button menu (Element::Menu, opened
// by pressing the element). The same menu function runs twice per opening: in
// the build pass after the ask it collects the native menu, and in a pass
// after the user picked an entry it runs again, where the picked item answers
// true to Chosen:
//
//   box.ContextMenu([&](ui::Menu* m) {
//     if (m->Item("Rename")->Shortcut(ui::ModSuper, ui::KeyLetter('r'))->Chosen()) rename();
//     m->Separator();
//     m->Submenu("Move to", [&](ui::Menu* sub) {
//       for (const Folder& f : folders)
//         if (sub->Item(f.name)->Chosen()) move(f);
//     });
//   });
//
// Builders and items belong to one run of the menu function: they stay valid
// (at the same addresses) until the run ends, and not after. UI thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "velk/ui/core/events.h"

namespace velk::platform {
struct Menu;
struct MenuItem;
}  // namespace velk::platform

namespace velk::ui {

namespace detail {
class Engine;
struct State;
struct menuRun;
}  // namespace detail

class MenuItem;

// The builder handed to a menu function.
class Menu {
 public:
  // A numbered entry. Entries are numbered 1, 2, 3 ... in build order over
  // the whole menu, submenus included.
  MenuItem* Item(std::string_view label);
  void Separator();
  // An entry opening a submenu that fn fills; its entries continue the
  // numbering.
  MenuItem* Submenu(std::string_view label, const std::function<void(Menu*)>& fn);
  // The standard edit entries (Cut, Copy, Paste, Select All) for the text
  // input the menu was opened for; nothing when there is none, and nothing
  // inside a submenu. Chosen edit entries act on the input by themselves.
  void EditItems();

 private:
  friend struct detail::menuRun;
  Menu() = default;
  detail::menuRun* run_ = nullptr;
  int native_ = -1;                  // the native menu being filled; -1 when choosing
  detail::Engine* rt_ = nullptr;     // none in a submenu
  detail::State* text_ = nullptr;    // the text element's state; none in a submenu
};

// One entry of a menu.
class MenuItem {
 public:
  MenuItem* Disabled(bool b);
  // Makes the entry a check box; a submenu entry stays as it is.
  MenuItem* Checked(bool b);
  // The key shown beside the entry; a key without a name shows none.
  MenuItem* Shortcut(Modifiers mods, Key key);
  // The same, its modifiers the keys as pressed (InputEvent::PressedMods),
  // as a content reading keys itself binds them: shown as those keys where
  // the platform lays shortcuts out otherwise (Linux: Ctrl+Shift+c).
  MenuItem* PressedShortcut(Modifiers mods, Key key);
  // True in the pass reporting the user's choice, for the entry picked: its
  // number and its label must both be what was shown, so a menu whose
  // entries changed in between reports nothing.
  bool Chosen();

 private:
  friend struct detail::menuRun;
  friend class Menu;
  MenuItem() = default;
  detail::menuRun* run_ = nullptr;
  int seq_ = 0;
  std::string label_;
  bool disabled_ = false, sub_ = false;
  platform::MenuItem* p_ = nullptr;  // the native entry; none when choosing
};

// The accelerator text of a native menu entry: the modifier words in the
// order Super, Ctrl, Alt, Shift, each followed by "+", then the key's name
// ("Super+Shift+z", "Ctrl+F5"); "" for a key without a name.
std::string accelerator(Modifiers mods, Key key);

}  // namespace velk::ui
