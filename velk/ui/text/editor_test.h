// Helpers of the editor's tests: a text system on the bidirectional test
// engine, editors laid out as a single line or as a text area, and an edit
// site that records what the editor asked of the window.
#pragma once

#include <chrono>
#include <memory>
#include <string>

#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/bidi.h"
#include "velk/ui/text/editor.h"

namespace velk::ui::edittest {

// Every rune 10 points wide, lines 20 points high.
inline constexpr float kAdvance = 10, kLine = 20;

inline text::System& bidiSystem() {
  static std::unique_ptr<text::System> sys =
      text::newSystem([] { return std::make_unique<text::texttest::Bidi>(text::texttest::BidiOptions{kAdvance, -1}); });
  return *sys;
}

inline text::Params params(float width = 0) {
  text::Params p;
  p.Style.Size = kLine;
  p.Width = width;
  p.KeepSpaces = true;
  return p;
}

// Shapes the displayed text of a single-line input, as its layout will.
inline void shapeLine(editor& e) {
  text::Params p = params();
  p.Text = e.displayText();
  e.layout = bidiSystem().Shape(p);
  e.layoutVersion = e.buf.version;
  e.layoutCompose = e.compose;
}

// A clock the test moves.
struct clock {
  base::Time t = base::Time::FromUnix(1'800'000'000, 0);
  void step(int ms) { t = t.Add(std::chrono::milliseconds(ms)); }
};

inline void useClock(editor& e, clock& c) {
  e.now = [&c] { return c.t; };
}

// A single-line input holding s, caret at the end, laid out.
inline std::unique_ptr<editor> line(const std::string& s) {
  auto e = std::make_unique<editor>();
  e->setText(s);
  e->sel.caret = e->sel.anchor = e->buf.n;
  shapeLine(*e);
  return e;
}

// A text area holding s, wrapped at width (0: not wrapped), laid out.
inline std::unique_ptr<editor> textArea(const std::string& s, float width = 0) {
  auto e = std::make_unique<editor>();
  e->multiline = true;
  e->area = std::make_unique<ui::area>();
  e->area->sys = &bidiSystem();
  e->setText(s);
  e->area->sync(*e, params(width));
  return e;
}

struct site final : editSite {
  std::string clipboard;
  int consumed = 0, submits = 0;
  Modifiers submitMods = 0;
  float h = 200;
  bool pressed = false;
  float px = 0, py = 0;

  std::string readClipboard() override { return clipboard; }
  void writeClipboard(std::string_view s) override { clipboard = std::string(s); }
  void consume() override { consumed++; }
  void submit(Modifiers mods) override { submits++, submitMods = mods, consumed++; }
  float height() override { return h; }
  bool held(float& x, float& y) override {
    x = px, y = py;
    return pressed;
  }
};

inline editEvent keyEvent(Key k, Modifiers mods = 0) {
  editEvent ev;
  ev.kind = editKey;
  ev.key = k;
  ev.mods = mods;
  return ev;
}

inline editEvent textEvent(std::string t) {
  editEvent ev;
  ev.kind = editText;
  ev.text = std::move(t);
  return ev;
}

inline editEvent commandEvent(std::string name) {
  editEvent ev;
  ev.kind = editCommand;
  ev.text = std::move(name);
  return ev;
}

inline editEvent composeEvent(std::string t, int caret) {
  editEvent ev;
  ev.kind = editCompose;
  ev.text = std::move(t);
  ev.caret = caret;
  return ev;
}

// Queues the events and applies them, as a build pass would.
template <class... E>
void apply(editor& e, site& s, E&&... events) {
  (e.queue.push_back(std::forward<E>(events)), ...);
  e.process(s);
  if (!e.area) shapeLine(e);
}

}  // namespace velk::ui::edittest
