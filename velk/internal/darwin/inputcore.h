// The decisions of the surface's input that need no native object: the
// modifiers of an event's flags, the key tables (named keys, key positions
// with the ISO rule), the ten mouse messages with the Control-click and
// side-button rules, wheel deltas, the edit-command words, where a key
// press goes (content, input method, direct commit), the characters a key
// commits without an input method, and the cursor each value shows.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "velk/internal/platform/window.h"

namespace velk::darwin {

// NSEvent modifier flags.
inline constexpr std::uint64_t kFlagShift = 0x20000, kFlagControl = 0x40000, kFlagOption = 0x80000,
                               kFlagCommand = 0x100000;
// The layout type KBGetLayoutType answers for an ISO keyboard ('ISO ').
inline constexpr std::uint32_t kLayoutISO = 0x49534F20;

// The platform modifiers of an event's modifierFlags (Caps Lock, Fn and
// the numeric pad are not reported).
platform::Modifiers eventMods(std::uint64_t flags) noexcept;

// The key of a named virtual key code (Enter, arrows, F1 ... F12, ...).
std::optional<platform::Key> namedKey(std::uint16_t code) noexcept;
// The key typed: the named key of the code, else the key of the first
// character the key gives without modifiers, else 0.
platform::Key eventKey(std::uint16_t code, std::string_view characters_ignoring_modifiers) noexcept;
// The key at the code's position of an ANSI keyboard. Codes 10 and 50 swap
// on an ISO keyboard: there 10 is the backquote key and 50 none.
platform::Key physicalKey(std::uint16_t code, bool iso) noexcept;

// The surface view's mouse messages, each bound to a button and a kind.
struct mouseMessage {
  std::string_view selector;
  std::int64_t button;  // 0 left, 1 right, 2 other
  platform::SurfaceEventKind kind;
};
std::span<const mouseMessage> mouseMessages() noexcept;

// What one mouse message sends.
struct pointerAction {
  enum class What { Pointer, Key, Nothing } what = What::Nothing;
  platform::SurfaceEventKind kind = 0;
  std::int64_t button = 0;          // a pointer event's button
  platform::Key key = 0;            // a side button's key (76 back, 77 forward)
  bool rememberPress = false;       // a plain left press: the window keeps the event
  bool becomeFirstResponder = false;
};
// Resolves a message: `button_number` is the event's buttonNumber (read for
// other buttons), `ctrl_click` the surface's Control-click state, which a
// left press sets and a left release clears. A Control-click is a right
// press, drag and release; buttons 3 and 4 are the back and forward keys.
pointerAction resolvePointer(const mouseMessage& m, std::int64_t button_number, platform::Modifiers mods,
                             bool& ctrl_click) noexcept;

// Scroll deltas as the content takes them: negated, and wheel lines as 40
// points each.
struct scrollDeltas {
  double DX = 0, DY = 0;
};
scrollDeltas wheelDeltas(double dx, double dy, bool precise) noexcept;

// The edit-command word of a responder selector ("copy:" → "copy",
// "pasteAsPlainText:" → "pasteAndMatchStyle"); none for others.
std::optional<std::string_view> editCommand(std::string_view selector) noexcept;
std::span<const std::string_view> editSelectors() noexcept;

// Where a key press goes.
struct keyRoute {
  bool textInput = false;     // the content takes text and no shortcut modifier is held
  bool inputMethod = false;   // the press goes through the input method
};
keyRoute routeKey(const platform::TextInputState& state, platform::Modifiers mods) noexcept;
// Whether the press is reported as a key event: not while the input method
// it goes to has marked text.
bool sendsKeyDown(const keyRoute& route, bool has_marked_text) noexcept;
// The text a key press commits without an input method: its characters
// without controls, DEL and the function-key range U+F700 ... U+F8FF.
std::string typedChars(std::string_view characters);

// The NSCursor class methods of a cursor value: the first that the system
// answers gives the cursor; the arrow's when the value has none.
struct cursorMethods {
  std::string_view primary;
  std::string_view fallback;
};
cursorMethods cursorMethodsFor(platform::Cursor c) noexcept;
// The diagonal resizes (6, 7): the position frameResizeCursorFromPosition:
// inDirections: takes (3 top left, 9 top right) and the private class
// method of older systems; none for other values.
struct diagonalCursor {
  std::uint64_t position = 0;
  std::string_view privateMethod;
};
std::optional<diagonalCursor> diagonalFor(platform::Cursor c) noexcept;

}  // namespace velk::darwin
