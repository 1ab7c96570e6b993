/*
 * Pure functions that turn raw AppKit event data into platform values: modifier flags, key codes
 * and characters, mouse messages and button numbers, wheel deltas, responder selectors and cursor
 * values. The constant tables here are searched linearly or indexed by code or cursor value.
 * resolvePointer is the one stateful rule: its caller owns the Control-click flag and must pass
 * every left press, drag and release in event order, so a release matches its press. Everything
 * else can be called in any order.
 */
#include "velk/internal/darwin/inputcore.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "velk/internal/nativecore/ime.h"
#include "velk/internal/platform/helpers.h"

namespace velk::darwin {

namespace {

struct codeKey {
  std::uint16_t code;
  platform::Key key;
};

// Searched front to back by namedKey, so the first entry for a code wins. Named keys take priority
// in both eventKey and physicalKey.
constexpr codeKey kNamed[] = {
    {36, 1},   {76, 1},   {48, 4},   {49, 5},   {51, 3},   {53, 2},   {117, 6},  {114, 7},  {115, 8},  {119, 9},
    {116, 10}, {121, 11}, {123, 12}, {124, 13}, {125, 15}, {126, 14}, {122, 16}, {120, 17}, {99, 18},  {118, 19},
    {96, 20},  {97, 21},  {98, 22},  {100, 23}, {101, 24}, {109, 25}, {103, 26}, {111, 27}, {110, 39},
};

// Key positions of an ANSI keyboard, by virtual key code (0: none).
constexpr auto kPhysical = [] {
  // Indexed directly by code. The 51 slots cover codes 0 to 50, and codes not listed stay 0.
  std::array<platform::Key, 51> t{};
  constexpr codeKey rows[] = {
      {0, 50},  {1, 68},  {2, 53},  {3, 55},  {4, 57},  {5, 56},  {6, 75},  {7, 73},  {8, 52},  {9, 71},
      {11, 51}, {12, 66}, {13, 72}, {14, 54}, {15, 67}, {16, 74}, {17, 69}, {18, 41}, {19, 42}, {20, 43},
      {21, 44}, {22, 46}, {23, 45}, {24, 29}, {25, 49}, {26, 47}, {27, 28}, {28, 48}, {29, 40}, {30, 36},
      {31, 64}, {32, 70}, {33, 35}, {34, 58}, {35, 65}, {37, 61}, {38, 59}, {39, 34}, {40, 60}, {41, 33},
      {42, 37}, {43, 30}, {44, 32}, {45, 63}, {46, 62}, {47, 31}, {50, 38},
  };
  for (const codeKey& r : rows) t[r.code] = r.key;
  return t;
}();

constexpr mouseMessage kMouse[] = {
    {"mouseDown:", 0, platform::kEventPointerDown},       {"mouseUp:", 0, platform::kEventPointerUp},
    {"mouseDragged:", 0, platform::kEventPointerMove},    {"rightMouseDown:", 1, platform::kEventPointerDown},
    {"rightMouseUp:", 1, platform::kEventPointerUp},      {"rightMouseDragged:", 1, platform::kEventPointerMove},
    {"otherMouseDown:", 2, platform::kEventPointerDown},  {"otherMouseUp:", 2, platform::kEventPointerUp},
    {"otherMouseDragged:", 2, platform::kEventPointerMove}, {"mouseMoved:", 0, platform::kEventPointerMove},
};

// pasteAsPlainText: is listed so that editSelectors includes it, but editCommand maps it before
// the loop reaches the generic rule.
constexpr std::string_view kEditSelectors[] = {"copy:", "cut:",    "paste:",  "selectAll:",
                                               "undo:", "redo:", "delete:", "pasteAsPlainText:"};

// Indexed by cursor value. The empty entries at 6 and 7 are the diagonal resizes that diagonalFor
// handles, and cursorMethodsFor answers arrowCursor for them.
constexpr std::string_view kCursorMethods[] = {
    "arrowCursor",           "pointingHandCursor",    "IBeamCursor",        "openHandCursor",
    "resizeLeftRightCursor", "resizeUpDownCursor",    {},                   {},
    "operationNotAllowedCursor", "crosshairCursor",   "openHandCursor",     "closedHandCursor",
    "resizeUpCursor",        "resizeRightCursor",     "resizeDownCursor",   "resizeLeftCursor",
    "columnResizeCursor",    "rowResizeCursor",       "IBeamCursorForVerticalLayout", "dragCopyCursor",
    "dragLinkCursor",        "contextualMenuCursor",
};

}  // namespace

// Only the four listed flags count; any other bit in `flags` is ignored.
platform::Modifiers eventMods(std::uint64_t flags) noexcept {
  platform::Modifiers m = 0;
  if ((flags & kFlagShift) != 0) m |= platform::kModShift;
  if ((flags & kFlagControl) != 0) m |= platform::kModCtrl;
  if ((flags & kFlagOption) != 0) m |= platform::kModAlt;
  if ((flags & kFlagCommand) != 0) m |= platform::kModSuper;
  return m;
}

std::optional<platform::Key> namedKey(std::uint16_t code) noexcept {
  for (const codeKey& r : kNamed)
    if (r.code == code) return r.key;
  return std::nullopt;
}

platform::Key eventKey(std::uint16_t code, std::string_view chars) noexcept {
  if (auto k = namedKey(code)) return *k;
  if (chars.empty()) return platform::kKeyUnknown;
  // Only the first decoded character decides: "ab" gives the key for 'a'.
  return platform::KeyForRune(base::DecodeRune(chars).rune);
}

platform::Key physicalKey(std::uint16_t code, bool iso) noexcept {
  // The ISO rules come before the named lookup, so they override it for codes 10 and 50. Codes of
  // 51 and above are unknown.
  if (iso && code == 10) return platform::kKeyBackquote;
  if (iso && code == 50) return platform::kKeyUnknown;
  if (auto k = namedKey(code)) return *k;
  return code < kPhysical.size() ? kPhysical[code] : platform::kKeyUnknown;
}

std::span<const mouseMessage> mouseMessages() noexcept { return kMouse; }

pointerAction resolvePointer(const mouseMessage& m, std::int64_t button_number, platform::Modifiers mods,
                             bool& ctrl_click) noexcept {
  pointerAction a;
  a.kind = m.kind;
  a.button = m.button;
  // For the "other" messages the event's buttonNumber decides. Numbers 3 and 4 become key presses
  // instead of pointer events; their drags return What::Nothing, the default.
  if (m.button == 2) {
    if (button_number == 3 || button_number == 4) {
      if (m.kind == platform::kEventPointerMove) return a;  // a side button's drag sends nothing
      a.what = pointerAction::What::Key;
      a.key = button_number == 3 ? platform::Key{76} : platform::Key{77};
      a.kind = m.kind == platform::kEventPointerDown ? platform::kEventKeyDown : platform::kEventKeyUp;
      return a;
    }
    // Higher buttons fold into 2: buttonNumber 5 reports as button 2.
    a.button = std::min<std::int64_t>(button_number, 2);
  }
  if (m.button == 0) {
    // The press records whether Control is held. Drags and the release reuse that flag, so a
    // Control-click reports button 1 from press to release even if Control is let go midway.
    if (m.kind == platform::kEventPointerDown) ctrl_click = (mods & platform::kModCtrl) != 0;
    if (ctrl_click) a.button = 1;
  }
  a.what = pointerAction::What::Pointer;
  if (m.kind == platform::kEventPointerDown) {
    // Only a plain left press is remembered; a Control-click press has already become button 1.
    a.rememberPress = a.button == 0;
    a.becomeFirstResponder = true;
  }
  // Cleared after the release was resolved, so the release itself still reports button 1.
  if (m.button == 0 && m.kind == platform::kEventPointerUp) ctrl_click = false;
  return a;
}

// Example: a wheel line dy = 1 gives DY = −40. A precise dy = 3.5 gives −3.5.
scrollDeltas wheelDeltas(double dx, double dy, bool precise) noexcept {
  if (!precise) {
    dx *= 40;
    dy *= 40;
  }
  return {-dx, -dy};
}

// Strips the trailing colon: "selectAll:" gives "selectAll". An unknown selector gives nothing.
std::optional<std::string_view> editCommand(std::string_view selector) noexcept {
  if (selector == "pasteAsPlainText:") return "pasteAndMatchStyle";
  for (std::string_view s : kEditSelectors)
    if (s == selector) return s.substr(0, s.size() - 1);
  return std::nullopt;
}

std::span<const std::string_view> editSelectors() noexcept { return kEditSelectors; }

keyRoute routeKey(const platform::TextInputState& state, platform::Modifiers mods) noexcept {
  keyRoute r;
  // Control or Command turns the press into a shortcut, so text input is off even when the content
  // is active.
  r.textInput = state.Active && (mods & (platform::kModCtrl | platform::kModSuper)) == 0;
  // NoInputMethod keeps text input but sends keys straight to the content, without the input
  // method.
  r.inputMethod = r.textInput && !state.NoInputMethod;
  return r;
}

bool sendsKeyDown(const keyRoute& route, bool has_marked_text) noexcept {
  // Marked text blocks the key event only when the press goes through the input method; with
  // NoInputMethod it is always sent.
  return !(route.inputMethod && has_marked_text);
}

std::string typedChars(std::string_view chars) { return nativecore::TypedChars(chars); }

cursorMethods cursorMethodsFor(platform::Cursor c) noexcept {
  // A value beyond the table or an empty entry uses arrowCursor as primary.
  std::string_view primary = c < std::size(kCursorMethods) ? kCursorMethods[c] : std::string_view();
  if (primary.empty()) primary = "arrowCursor";
  // The column and row resizes fall back to the plain left-right and up-down resize cursors; every
  // other value falls back to the arrow.
  std::string_view fallback = c == platform::kCursorColumnResize ? "resizeLeftRightCursor"
                              : c == platform::kCursorRowResize  ? "resizeUpDownCursor"
                                                                 : "arrowCursor";
  return {primary, fallback};
}

std::optional<diagonalCursor> diagonalFor(platform::Cursor c) noexcept {
  // Only the two diagonal values have an answer.
  if (c == platform::kCursorResizeNWSE) return diagonalCursor{3, "_windowResizeNorthWestSouthEastCursor"};
  if (c == platform::kCursorResizeNESW) return diagonalCursor{9, "_windowResizeNorthEastSouthWestCursor"};
  return std::nullopt;
}

}  // namespace velk::darwin
