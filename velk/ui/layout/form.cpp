// Forms: help and error texts, input border states, label widths and the
// alignment of form rows on their first lines.
#include "velk/ui/layout/form.h"

#include <algorithm>
#include <source_location>
#include <string>

#include "velk/internal/text/text.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/core/routing.h"

namespace velk::ui::detail {

namespace {

// A control for alignment: clickable, focusable or opening a menu.
constexpr std::uint32_t kControlFlags = 0x1 | 0x2 | 0x4;

// Adds a line of help or error text as the last child of parent.
void addLine(Node& parent, std::string_view text, Color colour) {
  Engine& e = *parent.rt;
  Node* saved = e.parent;
  const bool keyed = e.keySet;  // a key the program set is for its own next element
  e.keySet = false;
  e.parent = &parent;
  Node* t = e.newElement(kText, std::source_location::current());
  e.parent = saved, e.keySet = keyed;
  t->text = e.copy(text);
  ops::TextColor(*t, colour);
  ops::FontSize(*t, e.passTheme.Rem(1) - 1);
}

void annotate(Node& n, std::string_view text, bool error) {
  if (text.empty()) return;
  const Theme& th = n.rt->passTheme;
  Node& t = fieldText(n, text, error ? th.Danger : th.TextMuted);
  if (error) t.invalid = true;
  if (t.description.empty()) {
    t.description = n.rt->copy(text);
  } else {
    std::string joined;
    joined.reserve(t.description.size() + 1 + text.size());
    joined.append(t.description).append("\n").append(text);
    t.description = n.rt->copy(joined);
  }
}

// The first baseline of a text input, from its editor's first line.
std::optional<float> inputBaseline(const Node& n) {
  const auto [line, y] = inputFirstLine(n);
  if (!line) return std::nullopt;
  return y + line->Baseline;
}
const text::Line* inputLine(const Node& n) { return inputFirstLine(n).first; }

}  // namespace

namespace ops {
void Description(Node& n, std::string_view text) { annotate(n, text, false); }
void Error(Node& n, std::string_view text) { annotate(n, text, true); }
}  // namespace ops

Node& fieldText(Node& n, std::string_view text, Color colour) {
  if (!n.field) return n;
  FieldParts& f = *n.field;
  if (f.content) addLine(*f.content, text, colour);
  return f.control ? *f.control : n;
}

void inputBorder(const Theme& theme, Node& box, const Node& input) {
  Engine& e = *box.rt;
  if (input.invalid) {
    box.borderC = theme.Danger;
  } else if (input.id != 0 && input.id == e.committed.focused && e.in.windowFocused) {
    box.borderC = theme.Accent;
  } else if (ops::Hovered(box)) {
    box.borderC = theme.Border.Mix(theme.Text, 0.25f);
  }
}

void FormBuild::alignLabels() {
  if (aligned) return;
  aligned = true;
  float w = 0;
  for (Node* l : labels) w = std::max(w, intrinsic(*l, true));
  for (Node* l : labels) {
    l->width = Length{w, 1};
    // Widths measured before the labels widened are stale; a record that
    // keeps a measurement gets the cleared one, so that the layout cache
    // does not bring the old width back.
    for (Node* a = l->parent; a && a->measured.intrOK != 0; a = a->parent) {
      a->measured.intrOK = 0;
      if ((a->lay & 1) && a->st) a->st->lay.measured = a->measured;
    }
  }
}

const text::Line* firstLine(const Node& n) {
  if (n.flags & kInvisible) return nullptr;
  switch (n.kind) {
    case kText: return n.tl && !n.tl->Lines.empty() ? &n.tl->Lines[0] : nullptr;
    case kTextInput: return inputLine(n);
    case kImage:
    case kIcon: return nullptr;
    default: break;
  }
  for (const Node* c = n.first; c; c = c->next) {
    if (c->flags & kAbsolute) continue;
    if (const text::Line* l = firstLine(*c)) return l;
  }
  return nullptr;
}

std::optional<float> firstBaseline(const Node& n) {
  if (n.flags & kInvisible) return std::nullopt;
  switch (n.kind) {
    case kText:
      if (!n.tl || n.tl->Lines.empty()) return std::nullopt;
      return n.tl->Lines[0].Baseline + n.pad[0] + n.border[0];
    case kTextInput: return inputBaseline(n);
    case kImage:
    case kIcon: return std::nullopt;
    default: break;
  }
  for (const Node* c = n.first; c; c = c->next) {
    if (c->flags & (kAbsolute | kInvisible)) continue;
    if (std::optional<float> b = firstBaseline(*c)) return c->y + *b;
  }
  return std::nullopt;
}

FormAnchor anchor(const Node& n, float ascent, float descent) {
  if (n.flags & kInvisible) return {};
  if (n.kind == kText || n.kind == kTextInput) {
    if (std::optional<float> b = firstBaseline(n)) return {*b, true, true};
  }
  if ((n.flags & kControlFlags) || !n.first || n.kind != kBox) {
    if (std::optional<float> b = firstBaseline(n)) return {*b, true, true};
    // A control without text: a label centred on it.
    if (n.h > 0) return {0.5f * n.h + 0.5f * (ascent - descent), false, true};
    return {};
  }
  FormAnchor inexact;
  for (const Node* c = n.first; c; c = c->next) {
    if (c->flags & (kAbsolute | kInvisible)) continue;
    FormAnchor a = anchor(*c, ascent, descent);
    if (!a.found) continue;
    a.y += c->y;
    if (a.exact || !n.row) return a;
    if (!inexact.found) inexact = a;
  }
  return inexact;
}

void alignBaselines(Node& row) {
  const text::Line* ref = nullptr;
  for (const Node* c = row.first; c && !ref; c = c->next) {
    if (c->flags & kAbsolute) continue;
    const text::Line* l = firstLine(*c);
    if (l && l->Ascent != 0) ref = l;
  }
  if (!ref) return;
  const float ascent = ref->Ascent, descent = ref->Descent;
  bool any = false;
  float target = 0;
  for (const Node* c = row.first; c; c = c->next) {
    if (c->flags & kAbsolute) continue;
    FormAnchor a = anchor(*c, ascent, descent);
    if (!a.found) continue;
    target = any ? std::max(target, c->y + a.y) : c->y + a.y;
    any = true;
  }
  for (Node* c = row.first; c; c = c->next) {
    if (c->flags & kAbsolute) continue;
    FormAnchor a = anchor(*c, ascent, descent);
    if (a.found) c->y = target - a.y;
  }
}

}  // namespace velk::ui::detail
