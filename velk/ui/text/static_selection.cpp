/*
 * Selects across several read-only texts grouped under one selectable container, the scope. Each
 * frame, prepareSelectable gives every text node its scope and a read-only editor holding its
 * text. collectSelectable then lists visible texts in tree order in the engine's texts, stamped
 * with textsSeq. The engine-wide textSelection stores anchor and caret as a text id plus a rune
 * offset. syncTextSelection splits it into each editor's anchor and caret. Presses, drags, keys,
 * menus and commands move that record through indexOf, which treats any text not collected in the
 * latest pass as absent, so collection must precede the record's use.
 */
#include "velk/ui/text/static_selection.h"

#include <algorithm>
#include <functional>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>

#include "velk/internal/text/layout.h"
#include "velk/transfer/transfer.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/geometry.h"
#include "velk/ui/motion/scroll.h"
#include "velk/ui/core/lazy_impl.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

// The engine's selection record is made on get() and only read through peek() by const readers,
// which then see no record as no selection.
template class Lazy<textSelection>;

namespace {

constexpr std::uint32_t kTextInputFlag = 0x4, kExitGhost = 0x8000000;
constexpr Key kKeyA = KeyLetter('A'), kKeyC = KeyLetter('C');
// The auto-scroll's edge zone, in points: the speed is half the depth into
// it per frame.
constexpr float kEdge = 32;

editor* editorOf(const State* s) { return s ? s->edit.get() : nullptr; }

// The index of the text in the engine's texts; -1 when it was not collected
// in the latest frame.
int indexOf(const Engine& e, std::uint64_t id) {
  const State* s = id ? e.state(id) : nullptr;
  // -1 also before any collection (textsSeq 0) and for a text stamped in an older pass.
  if (!s || e.textsSeq == 0 || s->textSeq != e.textsSeq) return -1;
  return s->textIndex;
}

// The same, only for a text of the scope.
int indexIn(const Engine& e, std::uint64_t id, std::uint64_t scope) {
  const int i = indexOf(e, id);
  if (i < 0 || e.texts[static_cast<std::size_t>(i)]->textScope != scope) return -1;
  return i;
}

// Whether point a lies before point b in tree order.
bool before(const Engine& e, const textPoint& a, const textPoint& b) {
  const int ia = indexOf(e, a.id), ib = indexOf(e, b.id);
  // Points order by text index first, then by offset in the same text; an uncollected text has
  // index -1 and so sorts before all others.
  return ia != ib ? ia < ib : a.at < b.at;
}

int runesOf(const State* s) {
  const editor* ed = editorOf(s);
  return ed ? ed->buf.n : 0;
}

// The first (dir > 0: last) collected text of the scope.
State* edgeText(const Engine& e, std::uint64_t scope, bool last) {
  const std::vector<State*>& ts = e.texts;
  if (last) {
    for (std::size_t i = ts.size(); i-- > 0;)
      if (ts[i]->textScope == scope) return ts[i];
  } else {
    for (State* s : ts)
      if (s->textScope == scope) return s;
  }
  return nullptr;
}

// The next collected text of the scope from c in direction dir (±1).
State* neighbour(const Engine& e, const State* c, std::uint64_t scope, int dir) {
  const int i = indexOf(e, c->id);
  if (i < 0) return nullptr;
  const auto n = static_cast<int>(e.texts.size());
  for (int j = i + dir; j >= 0 && j < n; j += dir) {
    State* t = e.texts[static_cast<std::size_t>(j)];
    if (t->textScope == scope) return t;
  }
  return nullptr;
}

// The selected part [from, to) of the text at index i between the bounds.
std::pair<int, int> pieceOf(const textBounds& b, int i, int is, int ie, int n) {
  // The first text starts at start.at and the last ends at end.at, both clamped to n; texts in
  // between are whole. With start {A,3} and end {C,2}, a middle text B gives (0, n).
  return {i == is ? std::min(b.start.at, n) : 0, i == ie ? std::min(b.end.at, n) : n};
}

void startCollapsed(textSelection& sel, std::uint64_t scope, textPoint p) {
  // Resets every field, including dragging, unit and desiredX, before placing both ends at p.
  sel = {};
  sel.scope = scope;
  sel.anchor = sel.caret = p;
}

// The point of a text under a window point.
textPoint textHit(const State& s, float x, float y) {
  editor* ed = s.edit.get();
  if (!ed) return {s.id, 0};
  const ui::Point p = local(s, x, y);
  int at = 0;
  // Points above the text map to 0 and points below its layout to buf.n, so a drag past the text's
  // top or bottom selects to its edge.
  if (p.Y < ed->originY) {
    at = 0;
  } else if (ed->layout && p.Y >= ed->originY + ed->layout->Height) {
    at = ed->buf.n;
  } else {
    at = std::clamp(ed->hitPosition(p.X, p.Y).Index, 0, ed->buf.n);
  }
  return {s.id, at};
}

// The unit around a rune offset: the word (2), the displayed line (3), or
// the offset itself.
std::pair<int, int> textUnit(const State& s, int at, int unit) {
  editor* ed = s.edit.get();
  if (!ed) return {at, at};
  if (unit == 2) return ed->buf.wordAt(at);
  if (unit == 3) return ed->lineEdges(at);
  return {at, at};
}

// Whether the selection of the scope shows: the window has focus and the
// focused element is an enabled text of the scope.
bool scopeShown(Engine& e, std::uint64_t scope) {
  e.in.focusRead = true;
  if (!e.in.windowFocused || e.selection.get().scope != scope) return false;
  const State* f = e.committed.focused ? e.state(e.committed.focused) : nullptr;
  // A disabled focused text hides the scope's selection.
  return f && f->textScope == scope && !(f->flags & kDisabled);
}

void setFocusHidden(Engine& e, std::uint64_t id) {
  e.setFocus(id, false);
  // Focus moves without turning on focusVisible.
  e.paintState.get().focusVisible = false;
}

// ---- Walks of the tree ----------------------------------------------------------

void prepareTree(Node& n) {
  prepareSelectable(n);
  for (Node* c = n.first; c; c = c->next) prepareTree(*c);
}

void collectTree(Engine& e, Node& n, bool hidden) {
  // Hidden passes down, so everything under an invisible, exit-ghost or leaving node stays out of
  // texts.
  hidden = hidden || (n.flags & (kInvisible | kExitGhost)) != 0 || n.leaving != 0;
  State* st = n.st;
  if (st && !n.leaving && n.kind != kText) {
    // The copy hook of this build (a container's), kept with the state for
    // copies between frames.
    if (n.copyData) {
      // The node's hook lives in arena memory; moving it into the state keeps it for copies after
      // the arena resets, and a build without a hook clears the old one.
      st->copyData = std::move(*n.copyData);
    } else if (st->copyData) {
      st->copyData = nullptr;
    }
  }
  if (n.kind == kText && st && (n.flags & kSelectable)) {
    if (editor* ed = st->edit.get()) {
      // The editor measures with the layout shown, from the text's origin.
      if (ed->layout.get() != n.tl.get()) ed->layout = n.tl;
      ed->originX = n.border[3] + n.pad[3], ed->originY = n.border[0] + n.pad[0];
      const bool inlineChild = n.parent && n.parent->kind == kText;
      // Only the stamped texts get an index; hidden, inline or disabled ones read as -1 through
      // indexOf.
      if (!hidden && !inlineChild && !(st->flags & kDisabled)) {
        st->textSeq = e.textsSeq;
        st->textIndex = static_cast<std::int32_t>(e.texts.size());
        e.texts.push_back(st);
      }
    }
  }
  for (Node* c = n.first; c; c = c->next) collectTree(e, *c, hidden);
}

}  // namespace

// ---- Preparing texts ------------------------------------------------------------------

void prepareSelectable(Engine& e, Node& root) {
  prepareTree(root);
  // An overlay without a parent is walked separately, since the root walk never reaches it.
  if (Node* o = e.overlay(); o && !o->parent) prepareTree(*o);
}

void prepareSelectable(Node& n) {
  if (n.kind != kText || !n.st) return;
  n.selPrepared = true;
  Engine& e = *n.rt;
  State& st = *n.st;
  // An inline child is selected as part of its paragraph.
  if (n.parent && n.parent->kind == kText) {
    st.textScope = 0;
    return;
  }
  std::uint64_t scope = 0;
  // Only plain texts join a scope: the search climbs to the nearest selectable box and stops at
  // any clickable, focusable, text-input or unselectable ancestor, or one with in.fn. A label
  // inside a button therefore stays out of its surrounding scope.
  if (!(n.flags & (kClickable | kFocusable | kUnselectable)) && !n.in.fn) {
    for (const Node* p = n.parent; p; p = p->parent) {
      if (p->kind == kBox && (p->flags & kSelectable)) {
        scope = p->id;
        break;
      }
      if ((p->flags & (kClickable | kFocusable | kTextInputFlag | kUnselectable)) || p->in.fn) break;
    }
  }
  // On a scope change, a selection in the old scope that included this text is dropped, and the
  // editor's ends reset to 0.
  if (st.textScope != 0 && st.textScope != scope) {
    if (e.selection.get().scope == st.textScope && textSelectionIncludes(e, n.id)) e.selection.get() = {};
    if (editor* ed = st.edit.get()) ed->sel.caret = ed->sel.anchor = 0;
  }
  st.textScope = scope;
  if (scope) n.flags |= kSelectable;
  // A text gets an editor only when it is selectable, through a scope or its own flag.
  if (!(n.flags & kSelectable)) return;
  editor* ed = st.edit.get();
  if (!ed) {
    auto made = std::make_unique<editor>();
    made->readOnly = true, made->multiline = true;
    made->now = [&e] { return e.host().now(); };
    ed = made.get();
    st.edit.reset(std::move(made));
  }
  // An empty buffer counts as new text, so the first pass always loads it.
  if (ed->source != n.text || ed->buf.count() == 0) {
    // Text only appended (a streaming log) keeps the selection; any other
    // change drops a selection that includes the text.
    const bool kept = ed->buf.count() > 0 && n.text.starts_with(ed->source);
    if (!kept && scope && e.selection.get().scope == scope && textSelectionIncludes(e, n.id)) e.selection.get() = {};
    const int caret = ed->sel.caret, anchor = ed->sel.anchor;
    ed->source.assign(n.text);
    ed->setText(ed->source);
    ed->sel.caret = kept ? std::min(caret, ed->buf.n) : 0;
    ed->sel.anchor = kept ? std::min(anchor, ed->buf.n) : 0;
  }
  // Queued editor input is processed only for the focused text or one with pending events.
  if (e.committed.focused == n.id || !ed->queue.empty()) {
    engineSite site(e);
    site.x = st.x, site.y = st.y, site.h = st.h;
    site.pressed = e.in.pressed == &st;
    site.pointerX = e.committed.pointerX, site.pointerY = e.committed.pointerY;
    ed->process(site);
  }
}

void collectSelectable(Engine& e, Node& root) {
  e.texts.clear();
  // Bumping textsSeq makes every index from older passes stale at once.
  ++e.textsSeq;
  collectTree(e, root, false);
  if (Node* o = e.overlay(); o && !o->parent) collectTree(e, *o, false);
}

// ---- Bounds and sync --------------------------------------------------------------------

textBounds textSelectionBounds(const Engine& e) {
  // Const readers never make the record: no record is no selection.
  const textSelection* made = e.selection.peek();
  if (!made || !made->scope) return {};
  const textSelection& sel = *made;
  const int ia = indexIn(e, sel.anchor.id, sel.scope), ic = indexIn(e, sel.caret.id, sel.scope);
  if (ia < 0 || ic < 0) return {};
  // d <= 0 puts anchor first. d is 0 only when both ends are the same point; ok is then false, yet
  // start and end still name that point.
  const int d = ia != ic ? ia - ic : sel.anchor.at - sel.caret.at;
  textBounds b;
  if (d <= 0) {
    b.start = sel.anchor, b.end = sel.caret;
  } else {
    b.start = sel.caret, b.end = sel.anchor;
  }
  b.ok = d != 0;
  return b;
}

bool textSelectionIncludes(const Engine& e, std::uint64_t id) {
  const textBounds b = textSelectionBounds(e);
  // Default bounds have no start id; a collapsed selection still has one.
  if (b.start.id == 0) return false;
  const int i = indexIn(e, id, e.selection.peek()->scope);  // a bound start means a record
  if (i < 0) return false;
  // Inclusive by index, so every text from the start's to the end's counts.
  return indexOf(e, b.start.id) <= i && i <= indexOf(e, b.end.id);
}

void syncTextSelection(Engine& e) {
  // The selection's ends first (a drag follows the pointer); then one walk
  // gives every text of a scope its part: the selected range between the
  // ends, nothing elsewhere. Moving the selection reads no editor's part.
  textSelection& sel = e.selection.get();
  // A selection whose end lies in a text no longer collected in its scope, because it was hidden,
  // disabled or removed, is dropped.
  if (sel.scope &&
      (indexIn(e, sel.anchor.id, sel.scope) < 0 || indexIn(e, sel.caret.id, sel.scope) < 0)) {
    sel = {};
  }
  // While dragging with a press held, the caret follows the committed pointer each sync, before
  // the parts are computed.
  if (sel.scope && sel.dragging && e.in.pressed) moveTextSelection(e, e.committed.pointerX, e.committed.pointerY);
  const textBounds b = sel.scope ? textSelectionBounds(e) : textBounds{};
  // With no bounds, is = -1 and ie = -2 make the range test below fail for every text.
  const int is = b.start.id ? indexOf(e, b.start.id) : -1, ie = b.end.id ? indexOf(e, b.end.id) : -2;
  const auto n = static_cast<int>(e.texts.size());
  for (int i = 0; i < n; ++i) {
    State* s = e.texts[static_cast<std::size_t>(i)];
    if (!s->textScope) continue;
    editorSelection& es = s->edit.get()->sel;
    // Each part is logical; a visual selection left over from the editor is discarded.
    if (es.visualSelection) es.visualSelection = false, es.selected.clear();
    if (i >= is && i <= ie && s->textScope == sel.scope) {
      const auto [from, to] = pieceOf(b, i, is, ie, s->edit.get()->buf.n);
      es.anchor = from, es.caret = to;
    } else {
      // Texts outside the range, or in another scope, collapse to 0.
      es.anchor = es.caret = 0;
    }
  }
}

// ---- Points under the pointer ---------------------------------------------------------------

textPoint textSelectionAt(Engine& e, std::uint64_t scope, float x, float y) {
  if (!scope) return {};
  std::vector<State*>& chain = e.textChain;
  chain.clear();
  e.appendHitChain(x, y, chain);
  for (const State* s : chain) {
    // The first text of the scope in the hit chain takes the point.
    if (s->textScope == scope && s->edit.get() && !(s->flags & kDisabled)) return textHit(*s, x, y);
  }
  // The nearest visible line of the scope's texts; the first wins ties.
  const State* best = nullptr;
  float bestD = std::numeric_limits<float>::infinity();
  for (const State* s : e.texts) {
    if (s->textScope != scope || !(s->vw > 0) || !(s->vh > 0)) continue;
    const editor* ed = s->edit.get();
    if (!ed->layout) continue;
    const ui::Rect vis{s->vx, s->vy, s->vw, s->vh};
    for (const text::Line& line : ed->layout->Lines) {
      const ui::Rect r = transformRect(
          s->world, {s->x + ed->originX + line.X, s->y + ed->originY + line.Y, line.Width, line.Height});
      const float x0 = std::max(r.X, vis.X), y0 = std::max(r.Y, vis.Y);
      const float x1 = std::min(r.X + r.W, vis.X + vis.W), y1 = std::min(r.Y + r.H, vis.Y + vis.H);
      // A line wholly clipped out of its visible rect cannot win.
      if (!(x1 > x0) || !(y1 > y0)) continue;
      const float dx = x < x0 ? x0 - x : x > x1 ? x - x1 : 0;
      const float dy = y < y0 ? y0 - y : y > y1 ? y - y1 : 0;
      // Squared distance to the clipped rect: a point 10 left of and 5 above it gives 125. Strict
      // < keeps the first text on ties.
      const float d = dx * dx + dy * dy;
      if (d < bestD) bestD = d, best = s;
    }
  }
  if (!best) return {};
  return textHit(*best, x, y);
}

// ---- Pointer --------------------------------------------------------------------------------

bool pressTextSelection(Engine& e, State* s, float x, float y, Modifiers m, std::int64_t clicks) {
  if (!s || (s->flags & kDisabled)) return false;
  std::uint64_t scope = s->textScope;
  // A press on the selectable container itself, outside any text, selects in the container's own
  // scope.
  if (!s->edit.get() && (s->flags & kSelectable)) scope = s->id;  // the container's own area
  if (!scope) return false;
  std::vector<State*>& chain = e.textChain;
  chain.clear();
  e.appendHitChain(x, y, chain);
  // An unselectable element between the hit and the scope cancels the press.
  for (const State* c : chain) {
    if (c->id == scope) break;
    if (c->flags & kUnselectable) return false;
  }
  const textPoint p = textSelectionAt(e, scope, x, y);
  State* t = p.id ? e.state(p.id) : nullptr;
  if (!t) return false;
  textSelection& sel = e.selection.get();
  // Shift extends only an existing selection of this scope whose anchor is still collected;
  // otherwise the selection starts anew at p.
  const bool extend = sel.scope == scope && (m & ModShift) && indexIn(e, sel.anchor.id, scope) >= 0;
  if (!extend) startCollapsed(sel, scope, p);
  sel.caret = p;
  // 1 selects by rune, 2 by word, 3 by displayed line; more clicks stay at line.
  sel.unit = static_cast<int>(std::clamp<std::int64_t>(clicks, 1, 3));
  sel.dragging = true;
  sel.hasDesired = false;
  if (sel.unit > 1) {
    const auto [a, b] = textUnit(*t, p.at, sel.unit);
    sel.anchor = {p.id, a}, sel.caret = {p.id, b};
  }
  // The unit chosen at the press is kept in start, so a later drag grows from it.
  sel.start = {sel.anchor, sel.caret};
  // The press moves to the text, which takes the keyboard focus.
  s->pressed = false;
  t->pressed = true;
  t->in.pressMods = m;
  t->in.drag.start(x, y, e.host().now());
  e.in.pressed = t;
  setFocusHidden(e, t->id);
  if (editor* ed = t->edit.get()) ed->dragging = false;
  return true;
}

void moveTextSelection(Engine& e, float x, float y) {
  textSelection& sel = e.selection.get();
  if (!sel.scope) return;
  const textPoint p = textSelectionAt(e, sel.scope, x, y);
  const State* t = p.id ? e.state(p.id) : nullptr;
  if (!t) return;
  // By rune: the anchor stays and only the caret follows.
  if (sel.unit < 2) {
    sel.caret = p;
    return;
  }
  // The unit chosen at the press stays selected whole; the selection grows
  // by whole units either way.
  const auto [a, b] = textUnit(*t, p.at, sel.unit);
  // Dragging before the pressed unit anchors at its end and puts the caret at the start of the
  // hovered unit. Double-clicking "world" in "hello world" and dragging onto "hello" selects all
  // of "hello world".
  if (before(e, p, sel.start[0])) {
    sel.anchor = sel.start[1], sel.caret = {p.id, a};
  } else {
    sel.anchor = sel.start[0], sel.caret = {p.id, b};
    // The caret never falls short of the pressed unit's end, so that unit stays whole.
    if (before(e, sel.caret, sel.start[1])) sel.caret = sel.start[1];
  }
}

void scrollTextSelection(Engine& e) {
  State* c = e.in.pressed;
  if (!e.selection.get().dragging || !c) return;
  while (c && !(c->flags & kScrollY)) c = c->parent ? e.state(c->parent) : nullptr;
  if (!c) return;
  const ui::Point l = local(*c, e.committed.pointerX, e.committed.pointerY);
  const float y = l.Y, d = c->h - y;
  float amount = 0;
  // Pointer y 12 lies 20 deep in the top zone and scrolls by -10. Above the element, depth caps at
  // kEdge, so the speed caps at 16.
  if (y < kEdge) {
    amount = -0.5f * std::min(kEdge - y, kEdge);
  } else if (d < kEdge) {
    amount = 0.5f * std::min(kEdge - d, kEdge);
  }
  // Animation is requested only when the scroll moved, which repeats the step next frame while the
  // pointer stays in the zone.
  if (amount != 0 && scrollBy(*c, 0, static_cast<double>(amount))) e.setAnimating();
}

// ---- Commands and keys -------------------------------------------------------------------------

std::vector<SelectedText> selectedTexts(const Engine& e, std::uint64_t scope) {
  std::vector<SelectedText> out;
  const textBounds b = textSelectionBounds(e);
  // ok implies bounds, which imply a record, so peek() is not null here.
  if (!b.ok || e.selection.peek()->scope != scope) return out;  // ok means a record
  const int is = indexOf(e, b.start.id), ie = indexOf(e, b.end.id);
  // Texts of other scopes between the ends are skipped.
  for (int i = is; i <= ie; ++i) {
    const State* s = e.texts[static_cast<std::size_t>(i)];
    const editor* ed = editorOf(s);
    if (s->textScope != scope || !ed) continue;
    const auto [from, to] = pieceOf(b, i, is, ie, ed->buf.n);
    out.push_back(SelectedText{s->id, ed->source, from, to});
  }
  return out;
}

bool textSelectionCommand(Engine& e, State* f, std::string_view name) {
  if (!f || !f->textScope) return false;
  // A disabled text swallows the command and does nothing; true means handled.
  if (f->flags & kDisabled) return true;
  const std::uint64_t scope = f->textScope;
  textSelection& sel = e.selection.get();
  if (name == "copy") {
    const textBounds b = textSelectionBounds(e);
    if (!b.ok || sel.scope != scope) return true;  // nothing selected: nothing copied
    const State* container = e.state(scope);
    // A container with a copy hook writes the hook's data for the selected pieces instead of plain
    // text.
    if (container && container->copyData) {
      transfer::Data data = container->copyData(selectedTexts(e, scope));
      e.host().writeClipboardData(std::make_shared<const transfer::Data>(std::move(data)));
      return true;
    }
    std::string out;
    const int is = indexOf(e, b.start.id), ie = indexOf(e, b.end.id);
    bool first = true;
    for (int i = is; i <= ie; ++i) {
      const State* s = e.texts[static_cast<std::size_t>(i)];
      if (s->textScope != scope) continue;
      const editor* ed = s->edit.get();
      const auto [from, to] = pieceOf(b, i, is, ie, ed->buf.n);
      // Pieces from separate texts are joined by one newline.
      if (!first) out += '\n';
      first = false;
      out += ed->buf.slice(from, to);
    }
    e.host().writeClipboard(out);
    return true;
  }
  if (name == "selectAll") {
    const State* a = edgeText(e, scope, false);
    const State* z = edgeText(e, scope, true);
    // With no collected text in the scope, the selection stays as it was.
    if (a && z) {
      sel = {};
      sel.scope = scope;
      sel.anchor = {a->id, 0}, sel.caret = {z->id, runesOf(z)};
    }
    return true;
  }
  // Static text takes no other edit (cut, paste and the like).
  return true;
}

bool textSelectionKey(Engine& e, State* f, Modifiers m, Key k) {
  if (!f || !f->textScope) return false;
  if (f->flags & kDisabled) return true;
  // Primary+A and Primary+C become the selectAll and copy commands.
  if (m == PrimaryModifier && (k == kKeyA || k == kKeyC)) {
    return textSelectionCommand(e, f, k == kKeyA ? "selectAll" : "copy");
  }
  const std::uint64_t scope = f->textScope;
  textSelection& sel = e.selection.get();
  // Without a live selection in this scope, one starts collapsed at the focused text's editor
  // caret.
  if (sel.scope != scope || indexIn(e, sel.caret.id, scope) < 0) {
    const editor* fe = editorOf(f);
    startCollapsed(sel, scope, {f->id, fe ? fe->sel.caret : 0});
  }
  State* c = e.state(sel.caret.id);
  editor* ced = editorOf(c);
  if (!ced) return true;
  // Shift is ignored when matching keys; keys move only the caret.
  const auto mm = static_cast<Modifiers>(m & ~ModShift);
  // The document's edges.
  if ((mm == PrimaryModifier && (k == KeyUp || k == KeyDown)) || (mm == ModCtrl && (k == KeyHome || k == KeyEnd))) {
    const bool toStart = k == KeyUp || k == KeyHome;
    if (const State* t = edgeText(e, scope, !toStart)) sel.caret = {t->id, toStart ? 0 : runesOf(t)};
    sel.hasDesired = false;
    return true;
  }
  if (k == KeyUp || k == KeyDown) {
    const text::Layout* l = ced->layout.get();
    if (!l) return true;
    const text::CaretBox cb = l->Caret(sel.caret.at);
    // desiredX is kept across repeated Up and Down in the text's parent coordinates, so the column
    // holds across texts with different x.
    if (!sel.hasDesired) sel.desiredX = cb.X + c->x + ced->originX, sel.hasDesired = true;
    const float dir = k == KeyUp ? -1.0f : 1.0f;
    // One line height from the middle of the caret's line is the middle of the neighbouring line.
    float ty = cb.Top + 0.5f * cb.Height + dir * cb.Height;  // the middle of the neighbouring line
    const State* target = c;
    // Past the layout, the step goes to the neighbouring text's last or first line. With no such
    // text, the caret goes to this text's start or end.
    if (ty < 0 || ty >= l->Height) {
      const State* t = neighbour(e, c, scope, k == KeyUp ? -1 : 1);
      const editor* te = editorOf(t);
      if (!te || !te->layout) {
        sel.caret = {c->id, k == KeyUp ? 0 : ced->buf.n};
        return true;
      }
      ty = k == KeyUp ? te->layout->Height - 1 : 0;
      target = t;
    }
    const editor* te = editorOf(target);
    const int at = te->layout->IndexAt(sel.desiredX - target->x - te->originX, ty);
    sel.caret = {target->id, std::clamp(at, 0, te->buf.n)};
    return true;
  }
  sel.hasDesired = false;
  // Left at offset 0 or Right at the end crosses into the neighbouring text's end or start, except
  // with the primary modifier.
  if (mm != PrimaryModifier && ((k == KeyLeft && sel.caret.at == 0) || (k == KeyRight && sel.caret.at >= ced->buf.n))) {
    if (const State* t = neighbour(e, c, scope, k == KeyLeft ? -1 : 1)) {
      sel.caret = {t->id, k == KeyLeft ? runesOf(t) : 0};
      return true;
    }
  }
  // Within the text: the editor's movement rules from the caret.
  ced->sel = editorSelection{};
  ced->sel.caret = ced->sel.anchor = std::min(sel.caret.at, ced->buf.n);
  engineSite site(e);
  editEvent ev;
  ev.kind = editKey, ev.mods = m, ev.key = k;
  ced->key(site, ev);
  sel.caret = {c->id, ced->sel.caret};
  return true;
}

bool textSelectionMenu(Engine& e, State* s, float x, float y) {
  if (!s || !s->textScope || !s->edit.get()) return false;
  const textPoint p = textHit(*s, x, y);
  const bool shown = scopeShown(e, s->textScope) && !(s->flags & kDisabled);
  const textBounds b = textSelectionBounds(e);
  // The selection is kept only when shown and the point lies within its bounds, ends included;
  // otherwise it collapses at the point.
  const bool inside = b.ok && !before(e, p, b.start) && !before(e, b.end, p);
  if (!(shown && inside)) startCollapsed(e.selection.get(), s->textScope, p);
  setFocusHidden(e, s->id);
  return true;
}

// ---- Painting ------------------------------------------------------------------------------------

std::pair<int, int> shownSelection(Engine& e, const Node& n) {
  const State* st = n.st;
  const editor* ed = editorOf(st);
  if (!(n.flags & kSelectable) || !ed) return {};
  e.in.focusRead = true;
  if (!e.in.windowFocused || (st->flags & kDisabled)) return {};
  // A text without a scope shows its selection only while it has focus itself.
  if (st->textScope ? !scopeShown(e, st->textScope) : e.committed.focused != st->id) return {};
  const editorSelection& sel = ed->sel;
  if (sel.visualSelection) {
    if (sel.selected.empty()) return {sel.caret, sel.caret};
    // A visual selection is painted as one span from the first range's start to the last range's
    // end.
    return {static_cast<int>(sel.selected.front().Start), static_cast<int>(sel.selected.back().End)};
  }
  return {std::min(sel.caret, sel.anchor), std::max(sel.caret, sel.anchor)};
}

// ---- Element methods --------------------------------------------------------------------------------

namespace ops {

std::vector<SelectedText> SelectedTexts(Node& n) {
  if (!n.rt || n.rt->closed()) return {};
  return selectedTexts(*n.rt, n.id);
}

void CopyData(Node& n, std::function<transfer::Data(const std::vector<SelectedText>&)> fn) {
  using Fn = std::function<transfer::Data(const std::vector<SelectedText>&)>;
  // A later call reuses the arena slot. Otherwise the function is placed in the arena and
  // destroyed when the arena resets; collectTree moves it to the state.
  if (n.copyData) {
    *n.copyData = std::move(fn);
    return;
  }
  PassArena& arena = n.rt->arena();
  n.copyData = new (arena.Alloc(sizeof(Fn), alignof(Fn))) Fn(std::move(fn));
  arena.OnReset(n.copyData, [](void* p) { static_cast<Fn*>(p)->~Fn(); });
}

}  // namespace ops

// ---- The input routing's calls -----------------------------------------------------------------------

namespace hooks {

namespace {
State* focusedState(Engine& e) { return e.committed.focused ? e.state(e.committed.focused) : nullptr; }
}  // namespace

bool textSelectionKey(Engine& e, Modifiers m, Key k) { return detail::textSelectionKey(e, focusedState(e), m, k); }
bool textSelectionCommand(Engine& e, const std::string& name) {
  return detail::textSelectionCommand(e, focusedState(e), name);
}
bool textSelectionPress(Engine& e, State* s, float x, float y, std::int64_t clicks, Modifiers m) {
  return pressTextSelection(e, s, x, y, m, clicks);
}
bool textSelectionDragging(Engine& e) { return e.selection.get().dragging; }
void moveTextSelection(Engine& e, float x, float y) { detail::moveTextSelection(e, x, y); }
void stopTextSelectionDrag(Engine& e) { e.selection.get().dragging = false; }

// A secondary press: the static text under the pointer (inside the menu's
// target, or the target itself) keeps or collapses the selection and
// becomes the menu's target, so that its scope's menu and edit entries open.
bool textSelectionMenu(Engine& e, State*& target, float x, float y) {
  // Hovered states are tried until the target, which is itself tried last.
  for (State* s : e.committed.hover) {
    if (s->textScope && s->edit.get() && detail::textSelectionMenu(e, s, x, y)) {
      target = s;
      return true;
    }
    if (s == target) break;
  }
  return false;
}

std::optional<bool> textSelectionSelected(Engine& e, const State& s) {
  // nullopt when the state is outside the selection's scope; otherwise whether the selection is
  // non-empty.
  if (!s.textScope || e.selection.get().scope != s.textScope) return std::nullopt;
  return textSelectionBounds(e).ok;
}

}  // namespace hooks

}  // namespace velk::ui::detail
