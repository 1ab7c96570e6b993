#include "velk/plugins/terminal/internal/standin/encode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "velk/plugins/terminal/internal/standin/terminal.h"

namespace velk::standin {

namespace {



// The first code point of a UTF-8 text, 0 when empty or malformed.
uint32_t firstCodepoint(std::string_view s, size_t* len = nullptr) {
  if (s.empty()) return 0;
  auto b = static_cast<uint8_t>(s[0]);
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || s.size() < n) return 0;
  uint32_t cp = n == 1 ? b : n == 2 ? (b & 0x1Fu) : n == 3 ? (b & 0x0Fu) : (b & 0x07u);
  for (size_t i = 1; i < n; i++) cp = (cp << 6) | (static_cast<uint8_t>(s[i]) & 0x3Fu);
  if (len) *len = n;
  return cp;
}

// Keys with a fixed CSI form: the final byte (or '~' with a number).
struct Special {
  int32_t key;
  int number;    // CSI number ~ (0: letter form)
  char letter;   // CSI 1;m letter / SS3 letter
  bool ss3;      // unmodified form uses SS3 in cursor-key mode (or always for F1-F4)
  int kitty;     // the kitty protocol's functional key number (0: legacy number)
};

constexpr Special kSpecials[] = {
    {GHOSTTY_KEY_ARROW_UP, 0, 'A', true, 0},    {GHOSTTY_KEY_ARROW_DOWN, 0, 'B', true, 0},
    {GHOSTTY_KEY_ARROW_RIGHT, 0, 'C', true, 0}, {GHOSTTY_KEY_ARROW_LEFT, 0, 'D', true, 0},
    {GHOSTTY_KEY_HOME, 0, 'H', true, 0},        {GHOSTTY_KEY_END, 0, 'F', true, 0},
    {GHOSTTY_KEY_INSERT, 2, 0, false, 0},       {GHOSTTY_KEY_DELETE, 3, 0, false, 0},
    {GHOSTTY_KEY_PAGE_UP, 5, 0, false, 0},      {GHOSTTY_KEY_PAGE_DOWN, 6, 0, false, 0},
    {GHOSTTY_KEY_F1, 0, 'P', true, 0},          {GHOSTTY_KEY_F2, 0, 'Q', true, 0},
    {GHOSTTY_KEY_F3, 0, 'R', true, 0},          {GHOSTTY_KEY_F4, 0, 'S', true, 0},
    {GHOSTTY_KEY_F5, 15, 0, false, 0},          {GHOSTTY_KEY_F6, 17, 0, false, 0},
    {GHOSTTY_KEY_F7, 18, 0, false, 0},          {GHOSTTY_KEY_F8, 19, 0, false, 0},
    {GHOSTTY_KEY_F9, 20, 0, false, 0},          {GHOSTTY_KEY_F10, 21, 0, false, 0},
    {GHOSTTY_KEY_F11, 23, 0, false, 0},         {GHOSTTY_KEY_F12, 24, 0, false, 0},
};

const Special* special(int32_t key) {
  for (const Special& s : kSpecials)
    if (s.key == key) return &s;
  return nullptr;
}

// The unshifted character of a key of the US layout, 0 for none.
uint32_t keyChar(int32_t key) {
  if (key >= GHOSTTY_KEY_A && key <= GHOSTTY_KEY_Z) return static_cast<uint32_t>('a' + (key - GHOSTTY_KEY_A));
  if (key >= GHOSTTY_KEY_DIGIT_0 && key <= GHOSTTY_KEY_DIGIT_9) return static_cast<uint32_t>('0' + (key - GHOSTTY_KEY_DIGIT_0));
  switch (key) {
    case GHOSTTY_KEY_BACKQUOTE: return '`';
    case GHOSTTY_KEY_BACKSLASH: return '\\';
    case GHOSTTY_KEY_BRACKET_LEFT: return '[';
    case GHOSTTY_KEY_BRACKET_RIGHT: return ']';
    case GHOSTTY_KEY_COMMA: return ',';
    case GHOSTTY_KEY_EQUAL: return '=';
    case GHOSTTY_KEY_MINUS: return '-';
    case GHOSTTY_KEY_PERIOD: return '.';
    case GHOSTTY_KEY_QUOTE: return '\'';
    case GHOSTTY_KEY_SEMICOLON: return ';';
    case GHOSTTY_KEY_SLASH: return '/';
    case GHOSTTY_KEY_SPACE: return ' ';
    default: return 0;
  }
}

bool isModifierKey(int32_t key) {
  return key == GHOSTTY_KEY_SHIFT_LEFT || key == GHOSTTY_KEY_SHIFT_RIGHT || key == GHOSTTY_KEY_CONTROL_LEFT ||
         key == GHOSTTY_KEY_CONTROL_RIGHT || key == GHOSTTY_KEY_ALT_LEFT || key == GHOSTTY_KEY_ALT_RIGHT ||
         key == GHOSTTY_KEY_META_LEFT || key == GHOSTTY_KEY_META_RIGHT || key == GHOSTTY_KEY_CAPS_LOCK ||
         key == GHOSTTY_KEY_NUM_LOCK;
}

// Control code of Ctrl with a character, -1 when there is none.
int ctrlCode(uint32_t c) {
  if (c >= 'a' && c <= 'z') return static_cast<int>(c - 'a' + 1);
  if (c >= '@' && c <= '_') return static_cast<int>(c - '@');
  switch (c) {
    case ' ':
    case '2': return 0;
    case '3': return 0x1B;
    case '4': return 0x1C;
    case '5': return 0x1D;
    case '6': return 0x1E;
    case '7':
    case '/': return 0x1F;
    case '8': return 0x7F;
    case '?': return 0x7F;
    default: return -1;
  }
}

// The xterm modifier parameter: 1 + shift 1, alt 2, ctrl 4, super 8.
int xmods(uint16_t mods) {
  return 1 + ((mods & GHOSTTY_MODS_SHIFT) ? 1 : 0) + ((mods & GHOSTTY_MODS_ALT) ? 2 : 0) +
         ((mods & GHOSTTY_MODS_CTRL) ? 4 : 0) + ((mods & GHOSTTY_MODS_SUPER) ? 8 : 0);
}

std::string kittyKey(const KeyOptions& opt, const KeyInput& ev, uint16_t mods) {
  // Functional keys keep their legacy CSI forms; others use CSI code u.
  int code = 0;
  char letter = 0;
  int number = 0;
  if (const Special* s = special(ev.key)) {
    letter = s->letter;
    number = s->number;
    // F3 as CSI 13 ~: CSI 1 R would read as a cursor position report.
    if (ev.key == GHOSTTY_KEY_F3) {
      letter = 0;
      number = 13;
    }
  } else {
    switch (ev.key) {
      case GHOSTTY_KEY_ESCAPE: code = 27; break;
      case GHOSTTY_KEY_ENTER:
      case GHOSTTY_KEY_NUMPAD_ENTER: code = 13; break;
      case GHOSTTY_KEY_TAB: code = 9; break;
      case GHOSTTY_KEY_BACKSPACE: code = 127; break;
      default: {
        uint32_t c = ev.unshifted ? ev.unshifted : keyChar(ev.key);
        if (!c) c = firstCodepoint(ev.text);
        code = static_cast<int>(c);
      }
    }
  }
  bool all_keys = (opt.kitty_flags & 8) != 0;
  bool events = (opt.kitty_flags & 2) != 0;
  bool text_flag = (opt.kitty_flags & 16) != 0;
  if (ev.action == 0 && !events) return {};
  int m = xmods(mods);
  // Keys whose text carries all their modifiers (Shift that made the capital,
  // Alt that composed the character) stay text unless every key is reported;
  // Enter, Tab and Backspace alone stay their control bytes, and have no release.
  if (!all_keys && code != 0 && letter == 0 && number == 0) {
    const auto unconsumed = static_cast<uint16_t>(mods & ~ev.consumed);
    bool plain_text = code >= 32 && code != 127 && unconsumed == 0;
    bool legacy_ctl = (code == 13 || code == 9 || code == 127) && mods == 0;
    if (legacy_ctl && ev.action == 0) return {};
    if ((plain_text || legacy_ctl) && ev.action != 0) {
      if (code == 13) return "\r";
      if (code == 9) return "\t";
      if (code == 127) return "\x7f";
      return ev.text.empty() ? std::string() : ev.text;
    }
  }
  // With event types on, the letter forms state even a press (":1").
  std::string ev_suffix = events && (ev.action != 1 || letter) ? ":" + num(ev.action == 2 ? 2 : ev.action == 0 ? 3 : 1) : "";
  std::string mod_part;
  if (m != 1 || !ev_suffix.empty()) mod_part = num(m) + ev_suffix;
  if (letter) {
    if (mod_part.empty()) return std::string("\x1b[") + letter;
    return "\x1b[1;" + mod_part + letter;
  }
  if (number) {
    return "\x1b[" + num(number) + (mod_part.empty() ? "" : ";" + mod_part) + "~";
  }
  if (code == 0) return {};
  std::string out = "\x1b[" + num(code);
  if (opt.kitty_flags & 4) {
    // Alternate keys: the shifted key while Shift is held, and the key of
    // the same position on a US PC-101 layout when it differs.
    uint32_t shifted = 0;
    if ((mods & GHOSTTY_MODS_SHIFT) && !ev.text.empty()) {
      uint32_t t = firstCodepoint(ev.text);
      if (t >= 32 && t != 127 && t != static_cast<uint32_t>(code)) shifted = t;
    }
    uint32_t base = keyChar(ev.key);
    bool has_base = base != 0 && base != static_cast<uint32_t>(code);
    if (shifted || has_base) {
      out += ":";
      if (shifted) out += num(shifted);
      if (has_base) out += ":" + num(base);
    }
  }
  std::string text_part;
  // Text made with Ctrl, Alt or Super is not the key's text: none is reported.
  const bool text_mods = (mods & (GHOSTTY_MODS_CTRL | GHOSTTY_MODS_ALT | GHOSTTY_MODS_SUPER)) != 0;
  if (text_flag && !ev.text.empty() && ev.action != 0 && !text_mods) {
    // Every code point of the text, separated by colons; controls are left out.
    std::string cps;
    std::string_view rest = ev.text;
    while (!rest.empty()) {
      size_t n = 0;
      uint32_t t = firstCodepoint(rest, &n);
      if (n == 0) break;
      if (t >= 32 && t != 127) cps += (cps.empty() ? "" : ":") + num(t);
      rest.remove_prefix(n);
    }
    if (!cps.empty()) text_part = ";" + mod_part + ";" + cps;
  }
  if (!text_part.empty()) return out + text_part + "u";
  if (!mod_part.empty()) out += ";" + mod_part;
  return out + "u";
}

}  // namespace

std::string EncodeKey(const KeyOptions& opt, const KeyInput& ev) {
  if (ev.composing) return {};
  if (isModifierKey(ev.key) && (opt.kitty_flags & 8) == 0) return {};
  uint16_t mods = ev.mods;
  // Alt as produced by the option key on macOS only counts when asked for.
  if (opt.kitty_flags) return kittyKey(opt, ev, mods);
  if (ev.action == 0) return {};
  // Alt that went into composing the text (the option key of macOS) is not
  // sent again, unless option-as-Alt is set.
  if ((mods & GHOSTTY_MODS_ALT) && (ev.consumed & GHOSTTY_MODS_ALT) && !opt.option_as_alt && !ev.text.empty())
    mods = static_cast<uint16_t>(mods & ~GHOSTTY_MODS_ALT);
  // Super counts in the modifier parameter of the keys that have one.
  int m = xmods(mods);
  bool alt = (mods & GHOSTTY_MODS_ALT) != 0;
  bool ctrl = (mods & GHOSTTY_MODS_CTRL) != 0;
  bool shift = (mods & GHOSTTY_MODS_SHIFT) != 0;
  bool super = (mods & GHOSTTY_MODS_SUPER) != 0;

  if (const Special* s = special(ev.key)) {
    if (s->letter) {
      if (m == 1) {
        bool ss3 = s->key >= GHOSTTY_KEY_F1 || opt.cursor_keys;
        return std::string(ss3 ? "\x1bO" : "\x1b[") + s->letter;
      }
      // F3 as CSI 13 ~: CSI 1;m R would read as a cursor position report.
      if (s->key == GHOSTTY_KEY_F3) return "\x1b[13;" + num(m) + "~";
      return "\x1b[1;" + num(m) + s->letter;
    }
    return "\x1b[" + num(s->number) + (m == 1 ? "" : ";" + num(m)) + "~";
  }
  std::string prefix = alt && opt.alt_esc_prefix ? "\x1b" : "";
  const bool alt_only = mods == GHOSTTY_MODS_ALT;
  // Modified Enter, Escape and Tab are told apart from their control bytes
  // with modifyOtherKeys' form, except for Alt alone (and Shift+Tab's CSI Z).
  switch (ev.key) {
    case GHOSTTY_KEY_ESCAPE:
      if (m != 1 && !alt_only) return "\x1b[27;" + num(m) + ";27~";
      return prefix + "\x1b";
    case GHOSTTY_KEY_ENTER:
    case GHOSTTY_KEY_NUMPAD_ENTER:
      if (m != 1 && (!alt_only || opt.modify_other_keys)) return "\x1b[27;" + num(m) + ";13~";
      return prefix + "\r";
    case GHOSTTY_KEY_TAB:
      if (m == 1) return "\t";
      if (opt.modify_other_keys || (!alt_only && mods != GHOSTTY_MODS_SHIFT)) return "\x1b[27;" + num(m) + ";9~";
      if (shift) return "\x1b[Z";
      return prefix + "\t";
    case GHOSTTY_KEY_BACKSPACE:
      if (opt.modify_other_keys && (ctrl || shift)) return "\x1b[27;" + num(m) + ";127~";
      return prefix + (ctrl ? "\x08" : "\x7f");
    default: break;
  }
  uint32_t base = ev.unshifted ? ev.unshifted : keyChar(ev.key);
  // Super chords belong to the desktop: a text key sends nothing with them.
  if (super && base && ev.text.empty()) return {};
  if (opt.modify_other_keys && (ctrl || alt) && base) {
    // modifyOtherKeys 2 reports modified keys with their character.
    uint32_t c = base;
    if (shift && !ev.text.empty()) {
      uint32_t t = firstCodepoint(ev.text);
      if (t >= 32) c = t;
    }
    int mm = m;
    if (shift && c != base) mm = xmods(static_cast<uint16_t>(mods & 6));  // shift went into the character
    if (mm == 1) return ev.text;
    return "\x1b[27;" + num(mm) + ";" + num(c) + "~";
  }
  if (ctrl && base) {
    // Ctrl+Shift sends nothing, or with Alt too the key's own character
    // after ESC. Ctrl+I, Ctrl+M and Ctrl+[ leave Tab's, Enter's and Escape's
    // bytes to those keys, unless the platform made that byte the key's text
    // (Ctrl+[ is ESC where it is typed); these and the keys without a Ctrl
    // code send their character after Alt's ESC, and alone only a digit does.
    if (shift) {
      if (!alt) return {};
      std::string out = prefix;
      appendUTF8(out, base);
      return out;
    }
    int code = ctrlCode(base);
    const bool ambiguous = base == 'i' || base == 'm' || base == '[';
    const bool digit = base >= '0' && base <= '9';
    std::string out = prefix;
    if (code >= 0 && (!ambiguous || ev.text == std::string(1, static_cast<char>(code)))) {
      out.push_back(static_cast<char>(code));
    } else if (alt || digit) {
      appendUTF8(out, base);
    } else {
      return {};
    }
    return out;
  }
  if (ev.text.empty()) {
    if (base && !ctrl) {
      std::string out = prefix;
      appendUTF8(out, shift && base >= 'a' && base <= 'z' ? base - 32 : base);
      return out;
    }
    return {};
  }
  // Option as Alt: the key's own character after ESC, not what Option composed.
  if (alt && opt.option_as_alt && base && (ev.consumed & GHOSTTY_MODS_ALT)) {
    std::string out = prefix;
    appendUTF8(out, shift && base >= 'a' && base <= 'z' ? base - 32 : base);
    return out;
  }
  // Text of a control character is sent as it is.
  return prefix + ev.text;
}

// ---- Mouse ----

void MouseOptionsFromTerminal(const Terminal& t, MouseOptions* opt) {
  const Modes& m = t.ModeState();
  opt->event = m.mouse_any ? 4 : m.mouse_button ? 3 : m.mouse_normal ? 2 : m.x10_mouse ? 1 : 0;
  opt->format = m.mouse_sgr_pixels ? 4 : m.mouse_sgr ? 2 : m.mouse_urxvt ? 3 : m.mouse_utf8 ? 1 : 0;
}

void KeyOptionsFromTerminal(const Terminal& t, KeyOptions* opt) {
  const Modes& m = t.ModeState();
  opt->cursor_keys = m.cursor_keys;
  opt->keypad = m.keypad;
  opt->modify_other_keys = t.modify_other_keys;
  opt->kitty_flags = t.kitty_flags;
}

std::string EncodeMouse(MouseEncoderState& st, const MouseInput& ev) {
  const MouseOptions& o = st.opt;
  if (o.event == 0) return {};
  float fx = ev.x - static_cast<float>(o.padding_left);
  float fy = ev.y - static_cast<float>(o.padding_top);
  if (!std::isfinite(fx) || !std::isfinite(fy)) return {};
  uint32_t cw = std::max<uint32_t>(o.cell_width, 1), ch = std::max<uint32_t>(o.cell_height, 1);
  uint32_t gw = std::max<uint32_t>(o.screen_width > o.padding_left + o.padding_right ? o.screen_width - o.padding_left - o.padding_right : 1, 1);
  uint32_t gh = std::max<uint32_t>(o.screen_height > o.padding_top + o.padding_bottom ? o.screen_height - o.padding_top - o.padding_bottom : 1, 1);
  int cols = static_cast<int>(std::max<uint32_t>(gw / cw, 1));
  int rows = static_cast<int>(std::max<uint32_t>(gh / ch, 1));
  int cx = std::clamp(static_cast<int>(std::floor(fx / static_cast<float>(cw))), 0, cols - 1);
  int cy = std::clamp(static_cast<int>(std::floor(fy / static_cast<float>(ch))), 0, rows - 1);
  bool outside = fx < 0 || fy < 0 || fx >= static_cast<float>(gw) || fy >= static_cast<float>(gh);

  // Which events the mode reports.
  bool wheel = ev.button >= 4 && ev.button <= 7;
  switch (o.event) {
    case 1:  // X10: presses only, no modifiers
      if (ev.action != 0) return {};
      break;
    case 2:
      if (ev.action == 2) return {};
      break;
    case 3:
      if (ev.action == 2 && !(st.opt.any_button_pressed || ev.button != 0)) return {};
      break;
    default: break;
  }
  if (ev.action == 2 && outside && o.event != 4) return {};
  if (ev.action == 2 && o.track_last_cell && st.has_last && st.last_x == cx && st.last_y == cy) return {};
  if (ev.action == 1 && wheel) return {};
  if (ev.action == 2) {
    st.has_last = true;
    st.last_x = cx;
    st.last_y = cy;
  }

  int code;
  switch (ev.button) {
    case 0: code = 3; break;
    case 1: code = 0; break;
    case 2: code = 2; break;
    case 3: code = 1; break;
    case 4: code = 64; break;
    case 5: code = 65; break;
    case 6: code = 66; break;
    case 7: code = 67; break;
    case 8: code = 128; break;
    case 9: code = 129; break;
    case 10: code = 130; break;
    case 11: code = 131; break;
    default: return {};
  }
  bool sgr = o.format == 2 || o.format == 4;
  if (ev.action == 1 && !sgr) code = 3;
  if (o.event != 1) {
    if (ev.mods & GHOSTTY_MODS_SHIFT) code |= 4;
    if (ev.mods & GHOSTTY_MODS_ALT) code |= 8;
    if (ev.mods & GHOSTTY_MODS_CTRL) code |= 16;
  }
  if (ev.action == 2) code |= 32;

  int px = cx + 1, py = cy + 1;
  switch (o.format) {
    case 0: {
      if (px + 32 > 255 || py + 32 > 255) return {};
      std::string out = "\x1b[M";
      out.push_back(static_cast<char>(32 + code));
      out.push_back(static_cast<char>(32 + px));
      out.push_back(static_cast<char>(32 + py));
      return out;
    }
    case 1: {
      if (px + 32 > 2047 || py + 32 > 2047) return {};
      std::string out = "\x1b[M";
      appendUTF8(out, static_cast<uint32_t>(32 + code));
      appendUTF8(out, static_cast<uint32_t>(32 + px));
      appendUTF8(out, static_cast<uint32_t>(32 + py));
      return out;
    }
    case 2:
      return "\x1b[<" + num(code) + ";" + num(px) + ";" + num(py) + (ev.action == 1 ? "m" : "M");
    case 3:
      return "\x1b[" + num(32 + code) + ";" + num(px) + ";" + num(py) + "M";
    case 4: {
      long long x = static_cast<long long>(std::max(fx, 0.0f));
      long long y = static_cast<long long>(std::max(fy, 0.0f));
      return "\x1b[<" + num(code) + ";" + num(x + 1) + ";" + num(y + 1) + (ev.action == 1 ? "m" : "M");
    }
    default: return {};
  }
}

// ---- Paste ----

bool PasteIsSafe(std::string_view text) {
  return text.find('\n') == std::string_view::npos && text.find("\x1b[201~") == std::string_view::npos;
}

std::string EncodePaste(std::string_view text, bool bracketed) {
  std::string body(text);
  for (char& ch : body) {
    auto b = static_cast<uint8_t>(ch);
    // Controls that could end the paste or act on the terminal become spaces.
    bool keep = b == '\t' || b == '\n' || b == '\r';
    if ((b < 0x20 && !keep) || b == 0x7F) ch = ' ';
    else if (!bracketed && ch == '\n') ch = '\r';
  }
  if (bracketed) return "\x1b[200~" + body + "\x1b[201~";
  return body;
}

}  // namespace velk::standin
