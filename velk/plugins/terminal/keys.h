// The terminal's keyboard vocabulary: toolkit keys to libghostty-vt key codes
// and characters, shifted characters of a US layout, the search from a
// character back to its key, key bindings with their actions, the default
// bindings of each system and their merge with a program's own.
//
//   std::vector<terminal::Keybind> binds = terminal::keybinds(
//       {{ui::ModSuper, ui::KeyLetter('k'), terminal::ActionIgnore}}, false);
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velk/ui/core/events.h"
#include "velk/plugins/terminal/internal/vt/encode.h"

namespace velk::terminal {

// What a key binding does when its chord is pressed.
using Action = int;
inline constexpr Action ActionNone = 0;  // in a program's binding: removes the chord's binding
inline constexpr Action ActionIgnore = 1, ActionCopy = 2, ActionPaste = 3, ActionSelectAll = 4,
                        ActionClearScreen = 5, ActionZoomIn = 6, ActionZoomOut = 7, ActionZoomReset = 8,
                        ActionPageUp = 9, ActionPageDown = 10, ActionScrollTop = 11, ActionScrollBottom = 12;

// One binding. Mods match exactly. A binding that is not Performable always
// consumes its chord; a Performable one only when its action applied, so
// that the chord reaches the program otherwise.
struct Keybind {
  ui::Modifiers Mods = 0;
  ui::Key Key = 0;
  terminal::Action Action = ActionNone;
  bool Performable = false;
  friend bool operator==(const Keybind&, const Keybind&) = default;
};

// Where a copy came from (OnCopy).
using CopySource = int;
inline constexpr CopySource CopyExplicit = 0, CopySelection = 1, CopyProgram = 2;
// Whether a finished selection copies itself; other values are CopyOnSelectOff.
using CopyOnSelect = int;
inline constexpr CopyOnSelect CopyOnSelectOff = 0, CopyOnSelectClipboard = 1;
// What a secondary press does.
using RightClickAction = int;
inline constexpr RightClickAction RightClickMenu = 0, RightClickPaste = 1, RightClickCopy = 2,
                                  RightClickCopyOrPaste = 3;
// What OnClear reports.
using Clear = int;
inline constexpr Clear ClearKindScreen = 0, ClearKindScrollback = 1;

// What OnZoom reports: +1 in, -1 out, 0 with Reset back to the configured size.
struct Zoom {
  int Steps = 0;
  bool Reset = false;
  friend bool operator==(const Zoom&, const Zoom&) = default;
};

// A toolkit key's library key code and character (0 when it has none).
struct keyEntry {
  vt::Key Code = 0;
  char32_t Char = 0;
  friend bool operator==(const keyEntry&, const keyEntry&) = default;
};
// The key's entry, or none for a key the terminal leaves unhandled.
std::optional<keyEntry> keyTable(ui::Key key);
// The toolkit key that gives a shifted character of a US layout unshifted.
std::optional<ui::Key> shiftedKeys(char32_t c);

// What keyOfRune found: the library key code (0: none), the key's unshifted
// character and whether the character was a shifted one.
struct runeKey {
  vt::Key Code = 0;
  char32_t Char = 0;
  bool Shifted = false;
  friend bool operator==(const runeKey&, const runeKey&) = default;
};
runeKey keyOfRune(char32_t c);

// The default bindings of a system ("darwin", "windows", any other), in order.
std::vector<Keybind> defaultKeybinds(std::string_view os);
// The build's system name for defaultKeybinds.
std::string_view buildOS();
// The build's defaults (none when `no_defaults`) with the program's bindings
// merged in order: each removes the bindings of its chord, then, unless its
// action is ActionNone, goes to the end. No chord occurs twice.
std::vector<Keybind> keybinds(std::span<const Keybind> program, bool no_defaults);

}  // namespace velk::terminal
