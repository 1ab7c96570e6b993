// The toolkit's input vocabulary: key codes, modifier sets and the raw
// input record an element's own handler receives (Element::HandleInput).
// The platform layer uses the same key numbers and modifier bits, so codes
// pass between them unchanged.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/time.h"

namespace velk::ui {

// A 16-bit key code; 0 is a key the platform has no code for.
using Key = std::uint16_t;
inline constexpr Key KeyNone = 0, KeyEnter = 1, KeyEscape = 2, KeyBackspace = 3, KeyTab = 4, KeySpace = 5,
                     KeyDelete = 6, KeyInsert = 7, KeyHome = 8, KeyEnd = 9, KeyPageUp = 10, KeyPageDown = 11,
                     KeyLeft = 12, KeyRight = 13, KeyUp = 14, KeyDown = 15;
inline constexpr Key KeyF1 = 16, KeyF12 = 27;  // Fn is KeyF1 + n - 1
inline constexpr Key KeyMinus = 28, KeyEqual = 29, KeyComma = 30, KeyPeriod = 31, KeySlash = 32,
                     KeySemicolon = 33, KeyQuote = 34, KeyLeftBracket = 35, KeyRightBracket = 36,
                     KeyBackslash = 37, KeyBackquote = 38, KeyContextMenu = 39;
inline constexpr Key Key0 = 40, Key9 = 49;  // digit d is Key0 + d
inline constexpr Key KeyA = 50, KeyZ = 75;  // letters in order
inline constexpr Key KeyBack = 76, KeyForward = 77;  // the pointer's side buttons
constexpr Key KeyF(int n) { return static_cast<Key>(KeyF1 + n - 1); }
constexpr Key KeyDigit(int d) { return static_cast<Key>(Key0 + d); }
constexpr Key KeyLetter(char c) { return static_cast<Key>(KeyA + ((c >= 'a' ? c - 'a' : c - 'A'))); }

// The key's name in accelerator labels ("Enter", "F5", "-", "a"); empty for
// keys without one.
std::string_view KeyName(Key k);

// An 8-bit set of held modifier keys.
using Modifiers = std::uint8_t;
inline constexpr Modifiers ModShift = 1, ModCtrl = 2, ModAlt = 4, ModSuper = 8;
// The modifier of command shortcuts (copy, select all, scroll to top): Super
// on macOS. Code comparing against "the primary modifier" reads this.
inline constexpr Modifiers PrimaryModifier = ModSuper;

// The control-key equivalents of Emacs-style editing: Ctrl+B left, F right,
// P up, N down, H backspace, D forward delete. Answers the mapped key, or k
// itself when it has none.
Key ControlKeyEquivalent(Key k);

// Axes of a focus group: 1 horizontal, 2 vertical, 3 both.
using Orientation = std::uint8_t;
inline constexpr Orientation Horizontal = 1, Vertical = 2;

using InputKind = std::uint8_t;
inline constexpr InputKind InputNone = 0, InputKeyDown = 1, InputKeyUp = 2, InputText = 3, InputMarkedText = 4,
                           InputCommand = 5, InputPointerDown = 6, InputPointerUp = 7, InputPointerMove = 8,
                           InputScroll = 9, InputSetSelection = 10;

// One event for an element's input handler, in the element's local space.
struct InputEvent {
  InputKind Kind = InputNone;
  ui::Key Key = 0;          // after positional substitution
  ui::Key PhysicalKey = 0;  // the key at that position of a US layout
  Modifiers Mods = 0;       // as shortcuts read them: PrimaryModifier is the command key
  // Keys, the pointer and the wheel: the modifier keys as pressed, where
  // the platform lays Mods out otherwise (on Linux the Ctrl key is reported
  // as Super, the command modifier); none when they are Mods.
  std::optional<Modifiers> PhysicalMods;
  bool Repeat = false;
  std::string Text;         // text, marked text, or a command's name
  std::int64_t Caret = 0;   // the caret inside marked text, code points
  float X = 0, Y = 0;       // the pointer, local coordinates
  std::int64_t Button = 0;  // 0 primary, 1 secondary; -1 a move with no press
  std::int64_t Clicks = 0;  // at least 1 for presses and releases
  float DX = 0, DY = 0;     // scroll deltas, local; positive DY toward the end
  bool Precise = false;     // from a pixel-precise device
  std::int64_t Start = 0, End = 0;  // the range of InputSetSelection
  base::Time Time;          // the engine clock at delivery

  // The modifier keys as pressed: what a program reading keys itself (a
  // terminal) encodes.
  Modifiers PressedMods() const { return PhysicalMods.value_or(Mods); }
};

}  // namespace velk::ui
