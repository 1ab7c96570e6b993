/*
 * Connects one terminal session to the toolkit. viewOf makes or refreshes the per-terminal view
 * record and its redraw hook, View builds the element each pass, and build resolves the theme,
 * pushes it into the emulator and hands over clipboard traffic. A key press runs keyDown, then
 * typed when the platform delivers its text, or keyUp when it never does. Between them `pending`
 * holds the press so key and text reach the encoder as one event. Emulator access takes the
 * session lock.
 */
#include "velk/plugins/terminal/view.h"

#include <mutex>

#include "base/strings.h"
#include "velk/plugins/terminal/session.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace velk::terminal {
namespace {

using namespace std::chrono_literals;

// One blink phase; build wakes the view at the next multiple of it counted from blinkStart.
constexpr base::Duration kBlink = 600ms;
// How often a selection drag past the grid's edge scrolls one row.
constexpr base::Duration kAutoscrollEvery = 40ms;

// The one code point of s, or none when s holds more or is not UTF-8.
std::optional<char32_t> single(std::string_view s) {
  if (s.empty()) return std::nullopt;
  const auto b = static_cast<unsigned char>(s[0]);
  // The lead byte gives the length: below 0x80 one byte, 110xxxxx two, 1110xxxx three, 11110xxx
  // four; any other lead, or a string of a different length, is refused.
  size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
  if (n == 0 || s.size() != n) return std::nullopt;
  // For "é", C3 A9: the lead keeps 0x03, then (0x03 << 6) | 0x29 = 0xE9.
  char32_t c = n == 1 ? b : n == 2 ? (b & 0x1F) : n == 3 ? (b & 0x0F) : (b & 0x07);
  for (size_t i = 1; i < n; ++i) {
    const auto x = static_cast<unsigned char>(s[i]);
    if ((x & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (x & 0x3F);
  }
  return c;
}

// The character a key types with Shift, by the US layout's shifted table.
char32_t shiftedOf(ui::Key key, char32_t c) {
  // The first printable ASCII character that shiftedKeys maps to this key wins; with no match a
  // lower-case letter is upper-cased and anything else returned unchanged.
  for (char32_t s = 33; s < 127; ++s) {
    if (std::optional<ui::Key> k = shiftedKeys(s); k && *k == key) return s;
  }
  if (c >= 'a' && c <= 'z') return c - 'a' + 'A';
  return c;
}

std::string utf8(char32_t c) {
  std::string s;
  // Code point 0 gives an empty string, not a NUL byte.
  if (c) base::AppendRune(s, c);
  return s;
}

// The text Ctrl with a key's character carries, where the encoder needs it:
// Ctrl+[ is ESC, as a desktop's key string (Linux) and characters (macOS)
// hold it; the encoder makes the other Ctrl bytes from the key itself.
std::string controlText(char32_t c) { return c == '[' ? "\x1b" : ""; }

}  // namespace

// The window the redraw hook invalidates, replaced by each pass.
struct hookTarget {
  // viewOf replaces s under this lock; the draw hook copies it under the lock and calls Invalidate
  // only after releasing it.
  std::mutex mu;
  ui::Services s;
};

void applyTheme(vt::Terminal& term, const Theme& th) {
  // The emulator gets colours without alpha; the cursor colour is passed only when its alpha is
  // nonzero, a null pointer meaning "not given".
  const std::array<RGB, 256> pal = th.palette();
  vt::RGB p[256];
  for (size_t i = 0; i < 256; ++i) p[i] = {pal[i].R, pal[i].G, pal[i].B};
  const vt::RGB cur{th.Cursor.R, th.Cursor.G, th.Cursor.B};
  term.SetColors({th.Foreground.R, th.Foreground.G, th.Foreground.B},
                 {th.Background.R, th.Background.G, th.Background.B}, th.Cursor.A ? &cur : nullptr, p);
}

view& viewOf(Terminal& t, ui::Context& c) {
  session& s = t.state();
  // Made once per session: the view, its blink clock, the hook target and the redraw hook in the
  // session's draw slot. The hook holds only the target, not the view.
  if (!s.v) {
    s.v = std::make_shared<view>(&s);
    s.v->blinkStart = c.Now();
    auto target = std::make_shared<hookTarget>();
    target->s = c.Services();
    s.v->hook = target;
    s.draw.store(std::make_shared<const std::function<void()>>([target] {
      ui::Services svc;
      {
        std::lock_guard lock(target->mu);
        svc = target->s;
      }
      svc.Invalidate();
    }));
  } else {
    // The hook follows the latest window showing the terminal.
    std::lock_guard lock(s.v->hook->mu);
    s.v->hook->s = c.Services();
  }
  // Refreshed every pass so clipboard writes and invalidations go to the window that built the
  // view last.
  s.v->services = c.Services();
  s.v->owner = &t;
  return *s.v;
}

ui::Element View(ui::Context& c, const std::shared_ptr<Terminal>& t) {
  if (!t) base::Misusef("terminal: View called without a terminal");
  view& v = viewOf(*t, c);
  ui::Element e = ui::Box(c).Direction(ui::LTR).Focusable().FocusRing(false).Clip().Label("Terminal");
  v.build(c, e);
  e.Cursor(v.hoverLink ? ui::Cursor{1} : v.pointerAt);
  // The handlers hold the shared terminal and reach the view through the session when called.
  e.HandleInput([t](const ui::InputEvent& ev) { return t->state().v->input(ev); });
  ui::Rect caret;
  // The caret rect, in points, exists only once layout has set a scale. With cell (3, 2), cells 16
  // device pixels wide, ox 4 and scale 2, x is 3 × 16 / 2 + 4 / 2 = 26 and the width 8.
  if (v.scale > 0) {
    const float s = v.scale;
    caret = {static_cast<float>(v.caretCell.first * v.cellW) / s + static_cast<float>(v.ox) / s,
             static_cast<float>(v.caretCell.second * v.cellH) / s + static_cast<float>(v.oy) / s,
             static_cast<float>(v.cellW) / s, static_cast<float>(v.cellH) / s};
  }
  e.TextCaret(caret);
  e.Draw([t](ui::Painter& p, ui::Rect r) { t->state().v->paint(p, r); });
  // The menu is built inside this pass (never later), while the caller
  // holds the terminal; a plain pointer keeps the callable small enough to
  // be stored without an allocation every frame.
  e.ContextMenu([pv = &v](ui::Menu* m) { pv->menu(m); });
  return e;
}

void view::build(ui::Context& c, ui::Element e) {
  const ui::Theme* uth = c.Theme();
  const bool dark = uth && uth->Dark;
  const bool now_focused = e.Focused();
  now = c.Now();
  if (const ui::detail::Engine* eng = ui::detail::engineOf(c)) lang = eng->lang();
  const ui::Modifiers held = c.Modifiers();
  std::vector<std::string> out;
  std::vector<std::shared_ptr<clipboardRequest>> taken;
  bool live = false;
  {
    std::lock_guard lock(t->mu);
    // A dark toolkit theme prefers the DarkTheme option, then comes the Theme option, then the
    // default matching the toolkit's brightness. The default is aliased on an empty shared_ptr, so
    // the static record is never deleted.
    if (dark && t->opts.DarkTheme) {
      theme = t->opts.DarkTheme;
    } else if (t->opts.Theme) {
      theme = t->opts.Theme;
    } else {
      theme = std::shared_ptr<const Theme>(std::shared_ptr<const Theme>{}, dark ? &defaultDarkTheme() : &defaultLightTheme());
    }
    // Without an emulator, encoders and gesture are dropped and pending clipboard reads and the
    // prompt discarded.
    if (!t->term) {
      release();
      reads.clear();
      clipPrompt.reset();
      clipOpen = false;
    } else {
      live = true;
      // Compared by address: colours are pushed only when a different theme record is picked.
      if (theme != applied) {
        applyTheme(*t->term, *theme);
        applied = theme;
      }
      t->curTheme = std::const_pointer_cast<Theme>(theme);
      // `focused` still holds the last pass's value; the change reaches the program only while it
      // has this mode on.
      if (now_focused != focused && t->term->GetMode(1004)) t->in.pushDone(vt::EncodeFocus(now_focused));
      hoverLink = linkUnder(held, pointer[0], pointer[1]).has_value();
      pointerAt = pointerShape(*t->term, held);
      caretCell = {cursor.X, cursor.Y};
      // The caret follows the last painted frame's cursor, or the emulator's live cursor when
      // scrolled to the bottom.
      if (t->term->AtBottom()) caretCell = t->term->Cursor();
    }
    // Clipboard work is taken under the lock and done after it is released, so WriteClipboard and
    // OnCopy never run with it held; reads taken without an emulator are dropped.
    out.swap(t->clipOut);
    taken.swap(t->clipReads);
  }
  for (const std::string& text : out) {
    c.WriteClipboard(text);
    if (t->opts.OnCopy) t->opts.OnCopy(text, CopyProgram);
  }
  if (live) {
    reads.insert(reads.end(), taken.begin(), taken.end());
    answerReads(c);
  }
  // A focus change restarts the blink; losing focus drops marked text and any half-finished press.
  if (now_focused != focused) {
    focused = now_focused;
    blinkStart = now;
    if (!focused) {
      preedit.clear();
      pending.reset();
    }
  }
  if (focused && cursor.Blinking && cursor.Visible) {
    // 1000 ms after blinkStart, since is 400 ms, so the next pass comes 200 ms later.
    const auto since = now.Sub(blinkStart) % kBlink;
    c.After(kBlink - since);
  }
  if (ticking) c.After(kAutoscrollEvery);
}

bool view::input(const ui::InputEvent& e) {
  switch (e.Kind) {
    case ui::InputKeyDown:
      return keyDown(e);
    case ui::InputKeyUp:
      return keyUp(e);
    case ui::InputText:
      typed(e.Text);
      return true;
    case ui::InputMarkedText:
      preedit = e.Text;
      preeditCaret = static_cast<int>(e.Caret);
      pending.reset();
      return true;
    case ui::InputCommand:
      if (e.Text == "copy") return copy(false), true;
      if (e.Text == "paste") return paste(), true;
      if (e.Text == "selectAll") return selectAll(), true;
      return false;
    case ui::InputPointerDown:
    case ui::InputPointerUp:
    case ui::InputPointerMove: {
      const bool handled = pointerEvent(e);
      followUps();
      return handled;
    }
    case ui::InputScroll:
      return scroll(e);
    default:
      return false;
  }
}

bool view::keyDown(const ui::InputEvent& e) {
  const std::optional<keyEntry> k = keyTable(e.Key);
  const vt::Key code = k ? k->Code : 0;
  // The keys as pressed: where the platform reports Ctrl as the command
  // modifier (Linux), the program still gets Ctrl and the bindings of the
  // system are written with it.
  const ui::Modifiers mods = e.PressedMods();
  // Precedence: the OnKey hook, then the first binding with exactly these modifiers and key, then
  // the encoder. A consumed press is marked taken so its text event and release are swallowed.
  if (t->opts.OnKey && t->opts.OnKey(mods, e.Key)) {
    pending = pendingKey{.key = code, .taken = true};
    return true;
  }
  for (const Keybind& b : t->binds) {
    if (b.Mods != mods || b.Key != e.Key) continue;
    const bool done = perform(b.Action, b.Performable);
    // A Performable binding that could not act, such as copy with nothing selected, falls through
    // to the program; later bindings for the chord are not tried.
    if (done || !b.Performable) {
      pending = pendingKey{.key = code, .taken = true};
      return true;
    }
    break;
  }
  if (mods & ui::ModSuper) return false;
  if (!k) return false;
  const bool alt_held = (mods & ui::ModAlt) != 0, ctrl = (mods & ui::ModCtrl) != 0;
  const bool meta = alt_held && t->opts.OptionAsAlt;
  const bool printable = k->Char > 32 || e.Key == ui::KeySpace;
  // A printable key without Ctrl, and without Alt acting as Meta, waits in pending for the text
  // event, which carries the character actually typed.
  if (printable && !ctrl && (!alt_held || !meta)) {
    pending = pendingKey{code, k->Char, mods, e.Repeat, false};
    return true;
  }
  pending.reset();
  std::string text;
  if (meta && printable && !ctrl) text = utf8((mods & ui::ModShift) ? shiftedOf(e.Key, k->Char) : k->Char);
  // Ctrl alone adds text only for '['; with Shift or Alt none.
  if (ctrl && !(mods & (ui::ModShift | ui::ModAlt))) text = controlText(k->Char);
  // A chord the encoder has no bytes for (Ctrl+Shift+Z in the legacy
  // encoding) is left to the window: its menus and shortcuts answer it.
  return sendKey({.Action = e.Repeat ? 2 : 1, .Key = code, .Mods = mods, .Consumed = 0, .Text = std::move(text),
                  .Unshifted = static_cast<uint32_t>(k->Char)});
}

void view::typed(const std::string& text) {
  preedit.clear();
  // The pending press is used up here whatever follows.
  std::optional<pendingKey> p = std::exchange(pending, std::nullopt);
  if (p && p->taken) return;
  const std::optional<char32_t> one = single(text);
  // With no pending press, one code point other than U+FFFD is mapped back to a key by keyOfRune,
  // with Shift when that key needs it; anything else goes out as raw text.
  if (!p) {
    if (one && *one != 0xFFFD) {
      const runeKey rk = keyOfRune(*one);
      p = pendingKey{rk.Code, rk.Char, static_cast<ui::Modifiers>(rk.Shifted ? ui::ModShift : 0), false, false};
    } else {
      sendText(text);
      return;
    }
  }
  if (!one) {
    sendText(text);
    return;
  }
  // Shift+a typing "A" differs from the unshifted 'a', so Shift and Alt count as consumed; text
  // equal to the unshifted character consumes none.
  const vt::Mods consumed = *one == p->unshifted ? 0 : static_cast<vt::Mods>(p->mods & (ui::ModShift | ui::ModAlt));
  sendKey({.Action = p->repeat ? 2 : 1, .Key = p->key, .Mods = p->mods, .Consumed = consumed, .Text = text,
           .Unshifted = static_cast<uint32_t>(p->unshifted)});
}

bool view::keyUp(const ui::InputEvent& e) {
  const std::optional<keyEntry> k = keyTable(e.Key);
  const vt::Key code = k ? k->Code : 0;
  const char32_t ch = k ? k->Char : 0;
  if (pending && pending->taken && pending->key == code) {
    pending.reset();
    return true;
  }
  const ui::Modifiers mods = e.PressedMods();
  if (code == 0 || (mods & ui::ModSuper)) return false;
  // The text event never came: the held press goes out now, with its character unless Ctrl was
  // held, before the release.
  if (pending && !pending->taken && pending->key == code) {
    const pendingKey p = *pending;
    pending.reset();
    std::string text;
    if (!(p.mods & ui::ModCtrl)) text = utf8((p.mods & ui::ModShift) ? shiftedOf(e.Key, p.unshifted) : p.unshifted);
    sendKey({.Action = p.repeat ? 2 : 1, .Key = p.key, .Mods = p.mods, .Consumed = 0, .Text = std::move(text),
             .Unshifted = static_cast<uint32_t>(p.unshifted)});
  }
  // Action 0 and press false: releases neither scroll nor clear the selection, and with no bytes
  // they stay unhandled.
  return encodeKey({.Action = 0, .Key = code, .Mods = mods, .Consumed = 0, .Text = {},
                    .Unshifted = static_cast<uint32_t>(ch)},
                   false);
}

bool view::sendKey(const vt::KeyEvent& ev) {
  if (!encodeKey(ev, true)) return false;
  blinkStart = now;
  return true;
}

bool view::encodeKey(const vt::KeyEvent& ev, bool press) {
  // The test hook sees every event, even one no emulator encodes.
  if (encoded) encoded(ev);
  std::lock_guard lock(t->mu);
  if (!t->term) return false;
  // Made on first use and dropped by release; synced to the emulator's modes and OptionAsAlt
  // before each event.
  if (!keys) {
    base::Result<vt::KeyEncoder> k = vt::NewKeyEncoder();
    if (!k) return false;
    keys.emplace(std::move(*k));
  }
  keys->Sync(*t->term, t->opts.OptionAsAlt);
  const std::string_view bytes = keys->Encode(ev);
  if (bytes.empty()) return false;
  t->in.pushDone(std::string(bytes));
  if (press) {
    t->term->ScrollToBottom();
    t->term->SetSelection(nullptr);
  }
  return true;
}

void view::sendText(const std::string& text) {
  {
    std::lock_guard lock(t->mu);
    // Text scrolls to the bottom and drops the selection even when empty.
    if (t->term) {
      t->term->ScrollToBottom();
      t->term->SetSelection(nullptr);
    }
  }
  if (!text.empty()) t->in.pushDone(text);
  blinkStart = now;
}

bool view::perform(Action a, bool performable) {
  switch (a) {
    case ActionIgnore:
      return true;
    case ActionCopy:
      // A binding clears the selection after copying only when Performable.
      return copy(performable);
    case ActionPaste:
      return paste();
    case ActionSelectAll:
      selectAll();
      return true;
    case ActionClearScreen:
      return clearScreen();
    case ActionZoomIn:
      zoom(1, false);
      return true;
    case ActionZoomOut:
      zoom(-1, false);
      return true;
    case ActionZoomReset:
      zoom(0, true);
      return true;
    case ActionPageUp:
    case ActionPageDown:
    case ActionScrollTop:
    case ActionScrollBottom:
      return scrollBack(a);
    default:
      return false;
  }
}

bool view::copy(bool clear) {
  std::string text;
  {
    std::lock_guard lock(t->mu);
    if (!t->term) return false;
    auto [s, ok] = t->term->SelectionText();
    if (ok && !s.empty()) {
      text = std::move(s);
      if (clear) t->term->SetSelection(nullptr);
    }
  }
  if (text.empty()) return false;
  services.WriteClipboard(text);
  if (t->opts.OnCopy) t->opts.OnCopy(text, CopyExplicit);
  if (clear) services.Invalidate();
  return true;
}

void view::selectAll() {
  std::string text;
  {
    std::lock_guard lock(t->mu);
    if (t->term) {
      auto [sel, ok] = t->term->SelectAll();
      if (ok) {
        t->term->SetSelection(&sel);
        // With copy-on-select to the clipboard, the selected text is also copied and reported as a
        // selection copy.
        if (t->opts.CopyOnSelect == CopyOnSelectClipboard) text = t->term->SelectionText().first;
      }
    }
  }
  if (!text.empty()) {
    services.WriteClipboard(text);
    if (t->opts.OnCopy) t->opts.OnCopy(text, CopySelection);
  }
  services.Invalidate();
}

void view::clearSelection() {
  {
    std::lock_guard lock(t->mu);
    if (t->term) t->term->SetSelection(nullptr);
  }
  services.Invalidate();
}

bool view::clearScreen() {
  {
    std::lock_guard lock(t->mu);
    // Refused on the alternate screen. Selection and scroll are reset before OnClear or the
    // owner's ClearScreen runs, and with no owner it fails.
    if (!t->term || t->term->AltScreen()) return false;
    t->term->SetSelection(nullptr);
    t->term->ScrollToBottom();
  }
  if (t->opts.OnClear && t->opts.OnClear(ClearKindScreen)) {
    services.Invalidate();
    return true;
  }
  return owner && owner->ClearScreen();
}

bool view::scrollBack(Action a) {
  std::lock_guard lock(t->mu);
  if (!t->term || t->term->AltScreen()) return false;
  // A page is one row less than the screen, at least one: 24 rows scroll by 23, one row by 1. Any
  // other action goes to the bottom.
  const int page = std::max(t->term->Size().second - 1, 1);
  switch (a) {
    case ActionPageUp:
      t->term->ScrollBy(-page);
      break;
    case ActionPageDown:
      t->term->ScrollBy(page);
      break;
    case ActionScrollTop:
      t->term->ScrollToTop();
      break;
    default:
      t->term->ScrollToBottom();
  }
  services.Invalidate();
  return true;
}

void view::zoom(int steps, bool reset) {
  // A true return from OnZoom replaces the terminal's own zoom.
  if (t->opts.OnZoom && t->opts.OnZoom(Zoom{steps, reset})) return;
  t->zoom(steps, reset);
}


void view::release() {
  keys.reset();
  mouse.reset();
  // Given the emulator before being dropped; t->term may already be null when build calls this.
  if (gesture) gesture->Free(t->term.get());
  gesture.reset();
}

}  // namespace velk::terminal
