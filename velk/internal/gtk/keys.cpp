/*
 * Translates GDK input into the platform contract's terms: keyvals, X hardware keycodes, modifier
 * state, pointer button numbers, and cursor values as CSS cursor names. The work is done by two
 * constant tables and a few switch statements. No mutable state is shared, so the functions can be
 * called in any order. modifiersOf builds on pressedModifiersOf and swaps Ctrl with Super, while
 * pressedModifiersOf and controlChord read the raw GDK mask.
 */
#include "velk/internal/gtk/keys.h"

#include <array>

#include <gdk/gdk.h>

#include "velk/internal/platform/helpers.h"

namespace velk::gtk {

namespace {

// Linux evdev codes (X keycodes less 8) to the key at that place on a US
// keyboard.
constexpr std::array<platform::Key, 160> kPhysical = [] {
  // Entries left unset stay 0. The loops below rely on kKey0 to kKey9, kKeyA to kKeyZ and the keys
  // from kKeyF1 onward being consecutive values.
  std::array<platform::Key, 160> t{};
  t[1] = platform::kKeyEscape;
  // Codes 2 to 10 are the digits 1 to 9 in keyboard order; for example, t[2] becomes kKey0 + 1,
  // the key 1, and 0 follows them at code 11.
  for (int i = 0; i < 9; ++i) t[static_cast<std::size_t>(2 + i)] = static_cast<platform::Key>(platform::kKey0 + 1 + i);
  t[11] = platform::kKey0;
  t[12] = platform::kKeyMinus;
  t[13] = platform::kKeyEqual;
  t[14] = platform::kKeyBackspace;
  t[15] = platform::kKeyTab;
  const char* rows[] = {"qwertyuiop", "asdfghjkl", "zxcvbnm"};
  const int starts[] = {16, 30, 44};
  // Each letter row is laid out from its first code: q at 16 through p at 25, a at 30 through l at
  // 38, z at 44 through m at 50. The letter's offset from 'a' picks the key.
  for (int r = 0; r < 3; ++r) {
    for (int i = 0; rows[r][i] != 0; ++i) {
      t[static_cast<std::size_t>(starts[r] + i)] = static_cast<platform::Key>(platform::kKeyA + (rows[r][i] - 'a'));
    }
  }
  t[26] = platform::kKeyLeftBracket;
  t[27] = platform::kKeyRightBracket;
  t[28] = platform::kKeyEnter;
  t[39] = platform::kKeySemicolon;
  t[40] = platform::kKeyQuote;
  t[41] = platform::kKeyBackquote;
  t[43] = platform::kKeyBackslash;
  t[51] = platform::kKeyComma;
  t[52] = platform::kKeyPeriod;
  t[53] = platform::kKeySlash;
  t[57] = platform::kKeySpace;
  // Codes 59 to 68 hold the first ten function keys; the next two sit apart at 87 and 88.
  for (int i = 0; i < 10; ++i) t[static_cast<std::size_t>(59 + i)] = static_cast<platform::Key>(platform::kKeyF1 + i);
  t[87] = platform::kKeyF1 + 10;
  t[88] = platform::kKeyF12;
  t[96] = platform::kKeyEnter;  // keypad Enter
  t[102] = platform::kKeyHome;
  t[103] = platform::kKeyUp;
  t[104] = platform::kKeyPageUp;
  t[105] = platform::kKeyLeft;
  t[106] = platform::kKeyRight;
  t[107] = platform::kKeyEnd;
  t[108] = platform::kKeyDown;
  t[109] = platform::kKeyPageDown;
  t[110] = platform::kKeyInsert;
  t[111] = platform::kKeyDelete;
  t[127] = 39;  // the context-menu key
  t[158] = 76;  // back
  t[159] = 77;  // forward
  return t;
}();

constexpr std::array<const char*, 23> kCursors = {
    "default",     "pointer",   "text",     "grab",     "ew-resize",  "ns-resize",     "nwse-resize",   "nesw-resize",
    "not-allowed", "crosshair", "move",     "grabbing", "n-resize",   "e-resize",      "s-resize",      "w-resize",
    "col-resize",  "row-resize", "vertical-text", "copy", "alias",   "context-menu",  "none",
};

}  // namespace

// Named keys come from the switch, with the keypad Enter and the Shift-Tab keyval folded into
// Enter and Tab. F1 to F12 are consecutive keyvals, so GDK_KEY_F5 gives kKeyF1 + 4. Any other
// keyval goes through its Unicode character; gdk_keyval_to_unicode yields 0 for a keyval with no
// character.
platform::Key keyForKeyval(unsigned keyval) noexcept {
  switch (keyval) {
    case GDK_KEY_Return:
    case GDK_KEY_KP_Enter: return platform::kKeyEnter;
    case GDK_KEY_Escape: return platform::kKeyEscape;
    case GDK_KEY_BackSpace: return platform::kKeyBackspace;
    case GDK_KEY_Tab:
    case GDK_KEY_ISO_Left_Tab: return platform::kKeyTab;
    case GDK_KEY_space: return platform::kKeySpace;
    case GDK_KEY_Delete: return platform::kKeyDelete;
    case GDK_KEY_Insert: return platform::kKeyInsert;
    case GDK_KEY_Home: return platform::kKeyHome;
    case GDK_KEY_End: return platform::kKeyEnd;
    case GDK_KEY_Page_Up: return platform::kKeyPageUp;
    case GDK_KEY_Page_Down: return platform::kKeyPageDown;
    case GDK_KEY_Left: return platform::kKeyLeft;
    case GDK_KEY_Right: return platform::kKeyRight;
    case GDK_KEY_Up: return platform::kKeyUp;
    case GDK_KEY_Down: return platform::kKeyDown;
    case GDK_KEY_Menu: return 39;
    case GDK_KEY_Back: return 76;
    case GDK_KEY_Forward: return 77;
    default: break;
  }
  if (keyval >= GDK_KEY_F1 && keyval <= GDK_KEY_F12) {
    return static_cast<platform::Key>(platform::kKeyF1 + (keyval - GDK_KEY_F1));
  }
  return platform::KeyForRune(static_cast<char32_t>(gdk_keyval_to_unicode(keyval)));
}

platform::Key physicalKey(unsigned hardware_keycode) noexcept {
  // X keycodes are the evdev codes plus 8, so hardware code 9 is table index 1, Escape, and
  // hardware 38 is index 30, the letter a.
  if (hardware_keycode < 8) return platform::kKeyUnknown;
  unsigned code = hardware_keycode - 8;
  return code < kPhysical.size() ? kPhysical[code] : platform::kKeyUnknown;
}

platform::Modifiers modifiersOf(unsigned gdk_state) noexcept {
  const platform::Modifiers pressed = pressedModifiersOf(gdk_state);
  // Shift and Alt pass straight through. Ctrl and Super are tested one by one against the pressed
  // set, so each is swapped rather than copied.
  auto m = static_cast<platform::Modifiers>(pressed & (platform::kModShift | platform::kModAlt));
  if (pressed & platform::kModCtrl) m |= platform::kModSuper;
  if (pressed & platform::kModSuper) m |= platform::kModCtrl;
  return m;
}

platform::Modifiers pressedModifiersOf(unsigned gdk_state) noexcept {
  platform::Modifiers m = 0;
  if (gdk_state & GDK_SHIFT_MASK) m |= platform::kModShift;
  if (gdk_state & GDK_CONTROL_MASK) m |= platform::kModCtrl;
  if (gdk_state & GDK_MOD1_MASK) m |= platform::kModAlt;
  // Either mask counts as Super, because the Super key may be reported through Mod4 rather than
  // the Super bit.
  if (gdk_state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) m |= platform::kModSuper;
  return m;
}

bool controlChord(unsigned gdk_state) noexcept {
  return (gdk_state & GDK_CONTROL_MASK) != 0 && (gdk_state & (GDK_SUPER_MASK | GDK_MOD4_MASK)) == 0;
}

unsigned modifierMaskOf(unsigned keyval) noexcept {
  switch (keyval) {
    case GDK_KEY_Shift_L:
    case GDK_KEY_Shift_R: return GDK_SHIFT_MASK;
    case GDK_KEY_Control_L:
    case GDK_KEY_Control_R: return GDK_CONTROL_MASK;
    case GDK_KEY_Alt_L:
    case GDK_KEY_Alt_R:
    case GDK_KEY_Meta_L:
    // Meta shares Alt's mask and Hyper shares Super's, which matches how pressedModifiersOf reads
    // GDK_MOD1_MASK as Alt.
    case GDK_KEY_Meta_R: return GDK_MOD1_MASK;
    case GDK_KEY_Super_L:
    case GDK_KEY_Super_R:
    case GDK_KEY_Hyper_L:
    case GDK_KEY_Hyper_R: return GDK_SUPER_MASK;
    default: return 0;
  }
}

std::int64_t buttonOf(unsigned gdk_button) noexcept {
  switch (gdk_button) {
    case 1: return 0;
    case 3: return 1;
    default: return 2;
  }
}

platform::Key sideKey(unsigned gdk_button) noexcept {
  if (gdk_button == 8) return 76;
  if (gdk_button == 9) return 77;
  return platform::kKeyUnknown;
}

const char* cursorName(platform::Cursor cursor) noexcept {
  // The table is indexed by the cursor's value, so its order is the cursor numbering. Any value of
  // 23 or more falls back to "default".
  return cursor < kCursors.size() ? kCursors[cursor] : "default";
}

}  // namespace velk::gtk
