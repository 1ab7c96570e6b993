// Text input: what kind of text input the focused element accepts and
// where its caret is, handed to the platform whenever it changes; and
// committed text, marked text and edit commands sent to the element's
// text-input client, its raw input handler or its editor's queue.
#include "velk/ui/core/engine.h"
#include "velk/ui/text/input_layout.h"

namespace velk::ui::detail {

namespace {

constexpr std::uint32_t kTextInputFlag = 0x4;

bool sameState(const platform::TextInputState& a, const platform::TextInputState& b) {
  return a.Active == b.Active && a.Caret == b.Caret && a.Text == b.Text && a.Start == b.Start && a.End == b.End &&
         a.Client == b.Client && a.NoInputMethod == b.NoInputMethod && a.RawKeys == b.RawKeys;
}

platform::RectF mapped(const State* s, ui::Rect r) {
  const auto d = [](float v) { return static_cast<double>(v); };
  if (!s->in.world.Set) return {d(r.X), d(r.Y), d(r.W), d(r.H)};
  scene::Rect b = s->in.world.Bounds(scene::Rect{r.X, r.Y, r.W, r.H});
  return {d(b.X), d(b.Y), d(b.W), d(b.H)};
}

bool clientTakes(Engine& e, State* f) {
  return e.in.windowFocused && !(f->flags & kDisabled) && !hooks::editorReadOnly(f);
}

}  // namespace

// The caret inside marked text, clamped to its code points, in UTF-16 units.
std::int64_t markedCaretUTF16(std::string_view text, std::int64_t caret) {
  if (caret < 0) caret = 0;
  std::int64_t cps = 0, units = 0;
  for (std::size_t i = 0; i < text.size() && cps < caret;) {
    auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = c < 0x80 ? 1 : c < 0xE0 ? 2 : c < 0xF0 ? 3 : 4;
    units += len == 4 ? 2 : 1;
    i += len, ++cps;
  }
  return units;
}

void Engine::updateTextInput() {
  platform::TextInputState st;
  State* f = committed.focused ? states_.Find(committed.focused) : nullptr;
  if (f) {
    auto client = hooks::textClient(*this, f);
    if (client) in.focusRead = true;
    if (client && clientTakes(*this, f)) {
      st.Active = true, st.Client = client, st.NoInputMethod = f->in.noIME;
      auto caret = hooks::textCaret(*this, f);
      st.Caret = caret ? *caret : mapped(f, ui::Rect{f->x, f->y, 1, f->h});
    } else if (!hooks::hasEditor(f) && hasInput(f) && f->in.takesText) {
      in.focusRead = true;
      if (in.windowFocused) {
        // An element with its own input handler that takes text reads keys
        // itself, control chords included.
        st.Active = true, st.NoInputMethod = f->in.noIME, st.RawKeys = true;
        const ui::Rect& c = f->in.caret;
        st.Caret = mapped(f, ui::Rect{f->x + c.X, f->y + c.Y, c.W, c.H});
      }
    }
  }
  if (sameState(st, in.ime)) return;
  releaseReplaced(*this, in.ime.Client, st.Client);
  in.ime = std::move(st);
  host_.setTextInput(in.ime);
}

void Engine::editEvent(EditEvent ev) {
  State* f = committed.focused ? states_.Find(committed.focused) : nullptr;
  if (!f) return;
  // The element's text-input client.
  if ((ev.kind == 1 || ev.kind == 2) && hooks::textClient(*this, f) && clientTakes(*this, f)) {
    if (ev.kind == 1) {
      hooks::textReplace(*this, f, ev);
    } else {
      hooks::textSetMarked(*this, f, ev, markedCaretUTF16(ev.text, ev.caret));
    }
    return;
  }
  const bool editor = hooks::hasEditor(f);
  // Raw input.
  if (hasInput(f) && in.windowFocused && !editor) {
    InputEvent ie;
    ie.Kind = ev.kind == 1 ? InputText : ev.kind == 2 ? InputMarkedText : InputCommand;
    ie.Text = ev.text, ie.Caret = ev.caret, ie.Mods = ev.mods, ie.Button = -1;
    bool took = deliver(f, ie);
    if (!took && ev.kind == 3 && ev.text == "pasteAndMatchStyle") {
      ie.Text = "paste";
      took = deliver(f, ie);
    }
    if (took) in.blinkStart = host_.now();
    return;
  }
  // The editor's queue.
  if (editor && ((f->flags & kTextInputFlag) || ((f->flags & kSelectable) && ev.kind == 3))) {
    if (ev.kind == 3 && hooks::textSelectionCommand(*this, ev.text)) {
      requestFrame();
      return;
    }
    hooks::editorQueue(*this, f, std::move(ev));
    in.blinkStart = host_.now();
    requestFrame();
  }
}

namespace ops {

void TextCaret(Node& n, ui::Rect r) { n.in.caret = r, n.in.takesText = true; }
void InputMethod(Node& n, bool on) { n.in.noIME = !on; }

}  // namespace ops
}  // namespace velk::ui::detail
