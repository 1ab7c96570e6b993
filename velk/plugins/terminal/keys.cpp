/*
 * Builds, on first use, a table from toolkit key to library key code and character, and answers
 * lookups in both directions from it: a key's entry, the unshifted key of a US-layout shifted
 * character, and the key of an ASCII character along with whether it was shifted. Default bindings
 * are chosen per system, and keybinds merges a program's bindings over them, each program binding
 * replacing any earlier one on the same chord.
 */
#include "velk/plugins/terminal/keys.h"

#include <algorithm>
#include <array>
#include <cwctype>

namespace velk::terminal {
namespace {

// Indexed by toolkit key; Code 0 where the terminal has no code.
using Table = std::array<keyEntry, ui::KeyZ + 1>;

// Built once as a function-local static; keys absent from the lists keep a zero entry and so read
// as unhandled.
const Table& table() {
  static const Table built = [] {
    Table t{};
    const std::pair<ui::Key, keyEntry> literal[] = {
        {ui::KeyEnter, {58, 13}},        {ui::KeyEscape, {120, 0}},       {ui::KeyBackspace, {53, 0}},
        {ui::KeyTab, {64, 9}},           {ui::KeySpace, {63, 32}},        {ui::KeyDelete, {68, 0}},
        {ui::KeyInsert, {72, 0}},        {ui::KeyHome, {71, 0}},          {ui::KeyEnd, {69, 0}},
        {ui::KeyPageUp, {74, 0}},        {ui::KeyPageDown, {73, 0}},      {ui::KeyLeft, {76, 0}},
        {ui::KeyRight, {77, 0}},         {ui::KeyUp, {78, 0}},            {ui::KeyDown, {75, 0}},
        {ui::KeyMinus, {46, U'-'}},      {ui::KeyEqual, {16, U'='}},      {ui::KeyComma, {5, U','}},
        {ui::KeyPeriod, {47, U'.'}},     {ui::KeySlash, {50, U'/'}},      {ui::KeySemicolon, {49, U';'}},
        {ui::KeyQuote, {48, U'\''}},     {ui::KeyLeftBracket, {3, U'['}}, {ui::KeyRightBracket, {4, U']'}},
        {ui::KeyBackslash, {2, U'\\'}},  {ui::KeyBackquote, {1, U'`'}},   {ui::KeyContextMenu, {55, 0}},
    };
    for (const auto& [key, entry] : literal) t[key] = entry;
    // F1 to F12 take codes 121 to 132.
    for (int n = 1; n <= 12; ++n) t[ui::KeyF(n)] = {120 + n, 0};
    // Digits take codes 6 to 15 with characters '0' to '9'; the letters below take 20 to 45 with
    // 'a' to 'z'.
    for (int d = 0; d <= 9; ++d) t[ui::KeyDigit(d)] = {6 + d, U'0' + static_cast<char32_t>(d)};
    for (int l = 0; l < 26; ++l) t[static_cast<size_t>(ui::KeyA + l)] = {20 + l, U'a' + static_cast<char32_t>(l)};
    return t;
  }();
  return built;
}

struct shifted {
  char32_t c;
  ui::Key key;
};
// Each shifted US-layout character with the key that types it unshifted; shiftedKeys searches this
// list linearly.
constexpr shifted kShifted[] = {
    {U'!', ui::KeyDigit(1)},      {U'@', ui::KeyDigit(2)},       {U'#', ui::KeyDigit(3)},
    {U'$', ui::KeyDigit(4)},      {U'%', ui::KeyDigit(5)},       {U'^', ui::KeyDigit(6)},
    {U'&', ui::KeyDigit(7)},      {U'*', ui::KeyDigit(8)},       {U'(', ui::KeyDigit(9)},
    {U')', ui::KeyDigit(0)},      {U'_', ui::KeyMinus},          {U'+', ui::KeyEqual},
    {U'<', ui::KeyComma},         {U'>', ui::KeyPeriod},         {U'?', ui::KeySlash},
    {U':', ui::KeySemicolon},     {U'"', ui::KeyQuote},          {U'{', ui::KeyLeftBracket},
    {U'}', ui::KeyRightBracket},  {U'|', ui::KeyBackslash},      {U'~', ui::KeyBackquote},
};

constexpr ui::Modifiers S = ui::ModShift, C = ui::ModCtrl, Sup = ui::ModSuper;

}  // namespace

std::optional<keyEntry> keyTable(ui::Key key) {
  // Keys past the table, or with code 0, have no entry.
  if (key >= table().size() || table()[key].Code == 0) return std::nullopt;
  return table()[key];
}

std::optional<ui::Key> shiftedKeys(char32_t c) {
  for (const shifted& s : kShifted) {
    if (s.c == c) return s.key;
  }
  return std::nullopt;
}

runeKey keyOfRune(char32_t c) {
  // Non-ASCII characters have no key, and the result is all zero.
  if (c >= 128) return {};
  // ASCII only from here: its lower case is the letters'.
  char32_t lower = c >= U'A' && c <= U'Z' ? c - U'A' + U'a' : c;
  // Space is matched before the search because the search below only takes values above 32.
  if (lower == U' ') return {63, 32, false};
  // Control characters skip the search. A match returns the first key in table order, with Shifted
  // set only when an upper-case letter was lowered: 'A' becomes 'a', finds KeyA's {20, 'a'} and
  // returns {20, 'a', true}.
  if (lower > 32) {
    for (const keyEntry& e : table()) {
      if (e.Code != 0 && e.Char == lower) return {e.Code, e.Char, lower != c};
    }
  }
  // Shifted symbols fall back to their unshifted key: '!' matches no entry's character,
  // shiftedKeys gives digit 1, and the result is {7, '1', true}. Any other character, such as a
  // control character, returns all zero.
  if (std::optional<ui::Key> key = shiftedKeys(c)) return {table()[*key].Code, table()[*key].Char, true};
  return {};
}

std::vector<Keybind> defaultKeybinds(std::string_view os) {
  using ui::KeyLetter;
  // On darwin the Super chords carry the actions, and Shift with the page keys scrolls as well.
  if (os == "darwin") {
    return {
        {Sup, KeyLetter('c'), ActionCopy, false},        {Sup, KeyLetter('v'), ActionPaste, false},
        {Sup, KeyLetter('a'), ActionSelectAll, false},   {Sup, KeyLetter('k'), ActionClearScreen, true},
        {Sup, ui::KeyEqual, ActionZoomIn, false},        {Sup | S, ui::KeyEqual, ActionZoomIn, false},
        {Sup, ui::KeyMinus, ActionZoomOut, false},       {Sup, ui::KeyDigit(0), ActionZoomReset, false},
        {Sup, ui::KeyPageUp, ActionPageUp, true},        {Sup, ui::KeyPageDown, ActionPageDown, true},
        {Sup, ui::KeyHome, ActionScrollTop, true},       {Sup, ui::KeyEnd, ActionScrollBottom, true},
        {S, ui::KeyPageUp, ActionPageUp, true},          {S, ui::KeyPageDown, ActionPageDown, true},
    };
  }
  // These bindings are shared by windows and every other system.
  std::vector<Keybind> out = {
      {C | S, KeyLetter('c'), ActionCopy, false},      {C | S, KeyLetter('v'), ActionPaste, false},
      {C, ui::KeyInsert, ActionCopy, false},           {S, ui::KeyInsert, ActionPaste, false},
      {C | S, KeyLetter('a'), ActionSelectAll, false}, {C, ui::KeyEqual, ActionZoomIn, false},
      {C | S, ui::KeyEqual, ActionZoomIn, false},      {C, ui::KeyMinus, ActionZoomOut, false},
      {C, ui::KeyDigit(0), ActionZoomReset, false},
  };
  if (os == "windows") {
    // Windows also binds plain Ctrl+C and Ctrl+V, Performable, so the chord reaches the program
    // when the action does not apply.
    out.insert(out.end(), {
                              {C, KeyLetter('c'), ActionCopy, true},
                              {C, KeyLetter('v'), ActionPaste, true},
                              {C | S, KeyLetter('k'), ActionClearScreen, true},
                              {S, ui::KeyPageUp, ActionPageUp, true},
                              {S, ui::KeyPageDown, ActionPageDown, true},
                              {C | S, ui::KeyPageUp, ActionPageUp, true},
                              {C | S, ui::KeyPageDown, ActionPageDown, true},
                              {C | S, ui::KeyHome, ActionScrollTop, true},
                              {C | S, ui::KeyEnd, ActionScrollBottom, true},
                          });
  } else {
    out.insert(out.end(), {
                              {S, ui::KeyPageUp, ActionPageUp, true},
                              {S, ui::KeyPageDown, ActionPageDown, true},
                              {S, ui::KeyHome, ActionScrollTop, true},
                              {S, ui::KeyEnd, ActionScrollBottom, true},
                          });
  }
  return out;
}

// Chosen at compile time from the platform macros; a build that is neither Apple nor Windows
// counts as linux.
std::string_view buildOS() {
#if defined(__APPLE__)
  return "darwin";
#elif defined(_WIN32)
  return "windows";
#else
  return "linux";
#endif
}

std::vector<Keybind> keybinds(std::span<const Keybind> program, bool no_defaults) {
  std::vector<Keybind> out = no_defaults ? std::vector<Keybind>{} : defaultKeybinds(buildOS());
  for (const Keybind& b : program) {
    // Removing before appending keeps each chord once even when the program binds it twice, so the
    // later binding wins. On darwin, {Super, K, ActionIgnore} drops Super+K's ActionClearScreen
    // and then goes to the end.
    std::erase_if(out, [&](const Keybind& o) { return o.Mods == b.Mods && o.Key == b.Key; });
    // A binding with ActionNone only removes.
    if (b.Action != ActionNone) out.push_back(b);
  }
  return out;
}

}  // namespace velk::terminal
