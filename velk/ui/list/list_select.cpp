// List selection, focus and keyboard: clicks, movement keys, type-ahead,
// select-all, the secondary-click row chooser, the focus queries of the
// list state, and the write-back that turns row clicks and list keys into
// selection changes after the list's constructor returns.
#include <algorithm>
#include <any>

#include <unicode/uchar.h>

#include "base/strings.h"
#include "velk/ui/core/binding.h"
#include "velk/ui/list/list_internal.h"

namespace velk::ui::detail {

namespace {

// Node flag bits: navigate sets kTypeAhead on the list node when rows have labels, and chooseRowAt
// only considers states that carry kSelectableRow.
constexpr std::uint32_t kTypeAhead = 0x800000, kSelectableRow = 0x200000;

// Whether label begins with prefix under simple case folding, code point by
// code point.
bool foldedPrefix(std::string_view label, std::string_view prefix) {
  // An empty prefix matches. Each round decodes one code point from each string and compares their
  // folded forms, so multi-byte characters are compared whole.
  while (!prefix.empty()) {
    if (label.empty()) return false;
    const base::RuneAt a = base::DecodeRune(label), b = base::DecodeRune(prefix);
    if (u_foldCase(static_cast<UChar32>(a.rune), U_FOLD_CASE_DEFAULT) !=
        u_foldCase(static_cast<UChar32>(b.rune), U_FOLD_CASE_DEFAULT)) {
      return false;
    }
    label.remove_prefix(a.width), prefix.remove_prefix(b.width);
  }
  return true;
}

// The list frame of a state when it belongs to the current pass of c's engine.
listFrame* current(ListState& s, const Context& c) {
  Engine* rt = engineOf(c);
  listFrame& f = s.inner().frame;
  // Frame data left from another engine, frame or pass gives null, so the public focus calls do
  // nothing for a list not built in this pass.
  if (!rt || !f.owner || f.rt != rt || f.frame != rt->frame() || f.pass != rt->passIndex()) return nullptr;
  return &f;
}

}  // namespace

void listFrame::notice() {
  if (owner && owner->st) changeNotice(*rt, *owner->st);
}

void listFrame::lead(int i, bool reset) {
  listInner& in = s->inner();
  // Only the program's Selected slot gets a change notice; with a Selection the cursor is the
  // list's internal lead.
  if (int* slot = cursor(); slot && *slot != i) {
    *slot = i;
    if (slot == s->Selected) notice();
  }
  rt->setAnimating();
  // reset moves the pivot to the new cursor for later Shift extensions; extend passes false so the
  // pivot stays put.
  if (reset) in.pivot = i, in.span = 0;
  in.req = {};
  // Asks layout to bring row i into view, the same request that ScrollIntoView makes.
  in.req.set = in.req.near = true, in.req.row = i;
}

void listFrame::choose(int i) {
  if (!s->Selection) return lead(i, true);
  const ListKey k = keyOf(i);
  // Choosing the sole selected row again leaves the set untouched and sends no notice.
  if (!(s->Selection->size() == 1 && s->Selection->has(k))) {
    s->Selection->clear();
    s->Selection->set(k, true);
    notice();
  }
  lead(i, true);
}

void listFrame::toggle(int i) {
  if (!s->Selection) return;
  const ListKey k = keyOf(i);
  s->Selection->set(k, !s->Selection->has(k));
  notice();
  lead(i, true);
}

void listFrame::extend(int i) {
  listInner& in = s->inner();
  if (!s->Selection || in.pivot < 0 || in.pivot >= n || header(in.pivot)) return choose(i);
  const int p = in.pivot;
  // The old range runs from the pivot to pivot+span, clamped to existing rows. With pivot 5 and
  // span 2 (rows 5..7), extending to 3 clears 6 and 7, sets 3..5 and leaves span at -2.
  const int old_end = std::clamp(p + in.span, 0, n - 1);
  const int olo = std::min(p, old_end), ohi = std::max(p, old_end);
  const int nlo = std::min(p, i), nhi = std::max(p, i);
  bool changed = false;
  for (int r = olo; r <= ohi; ++r)
    if ((r < nlo || r > nhi) && !header(r)) changed |= s->Selection->set(keyOf(r), false);
  for (int r = nlo; r <= nhi; ++r)
    if (!header(r)) changed |= s->Selection->set(keyOf(r), true);
  // A notice goes out only when some set call reported a change; header rows are never touched.
  if (changed) notice();
  in.span = i - p;
  lead(i, false);
}

void listFrame::chooseAll() {
  if (!s->Selection) return;
  bool changed = false;
  for (int r = 0; r < n; ++r)
    if (!header(r)) changed |= s->Selection->set(keyOf(r), true);
  if (changed) notice();
}

void listFrame::click(int i, Modifiers mods) {
  // Without a multi-selection, modifiers are ignored and a click only moves the cursor.
  if (!s->Selection) return choose(i);
  if (mods & ModShift) return extend(i);
  if (mods & PrimaryModifier) return toggle(i);
  choose(i);
}

bool listFrame::chosenAt(int i, float x, float y) {
  // In flat cell-selection mode a row counts as chosen only when the point falls inside the
  // selected cell block.
  if (flat && s->CellSelect && rt->cellInBlock) return chosen(i) && rt->cellInBlock(*this, x, y);
  return chosen(i);
}

void listFrame::clickAt(int i, float x, float y, Modifiers mods) {
  if (flat && s->CellSelect && rt->cellClick) rt->cellClick(*this, x, y, mods);
  click(i, mods);
}

int listFrame::step(int from, int d) {
  // The 64-bit counter keeps from+d from overflowing. From -1 with +1 this gives the first
  // non-header row, and from n with -1 the last; it returns -1 when none is left.
  for (std::int64_t r = static_cast<std::int64_t>(from) + d; r >= 0 && r < n; r += d)
    if (!header(static_cast<int>(r))) return static_cast<int>(r);
  return -1;
}

int listFrame::page(int dir) {
  listInner& in = s->inner();
  int* slot = cursor();
  const int cur = slot ? *slot : -1;
  const double vh = e && e->st ? static_cast<double>(e->st->h) : 0;
  // Without a valid cursor, a layout or a viewport height, paging falls back to the first
  // non-header row.
  if (cur < 0 || cur >= n || !in.laidOut || vh <= 0) return step(-1, +1);
  const auto r = static_cast<int>(in.heights.rowAt(std::max(0.0, in.heights.top(cur, in.gap) + dir * vh), in.gap));
  int target = r;
  if (dir > 0) {
    // A cursor inside the visible rows first goes to their edge; only a cursor already at the edge
    // jumps a viewport. With rows 0..9 visible and the cursor on 2, Page Down gives 9; from 9 it
    // gives the row one viewport below 9's top.
    if (in.first <= cur && cur < in.last) target = in.last;
  } else {
    if (in.first < cur && cur <= in.last) target = in.first;
  }
  target = std::clamp(target, 0, n - 1);
  // A header target moves on in the paging direction, or back the other way when no row remains
  // that way.
  if (header(target)) {
    const int t = step(target, dir);
    target = t >= 0 ? t : step(target, -dir);
  }
  return target;
}

int listFrame::typed(std::string_view text) {
  if (text.empty() || !s->Label) return -1;
  int* slot = cursor();
  const int cur = slot ? *slot : -1;
  std::int64_t start = std::max(cur, 0);
  std::string_view prefix = text;
  // Repeating one character, as in "bbb", cycles through the rows that start with it, beginning
  // after the cursor. Other text searches from the cursor row itself, so a longer prefix can keep
  // the current row.
  if (std::all_of(text.begin(), text.end(), [&](char c) { return c == text[0]; })) {
    prefix = text.substr(0, 1);
    if (cur >= 0) start = cur + 1;
  }
  for (std::int64_t k = 0; k < n; ++k) {
    // The modulo wraps the search so each row is tried once.
    const auto r = static_cast<int>((start + k) % n);
    if (header(r)) continue;
    // Code point by code point: a label shorter than the prefix runs out.
    if (foldedPrefix(s->Label(r), prefix)) return r;
  }
  return -1;
}

void listFrame::navigate() {
  listInner& in = s->inner();
  Node& o = *owner;
  // Set before the empty check, so an empty list with labels still marks itself for type-ahead.
  if (s->Label) o.flags |= kTypeAhead;
  if (n == 0) return;
  static constexpr Key kMoves[] = {KeyDown, KeyUp, KeyHome, KeyEnd, KeyPageDown, KeyPageUp};
  Key move = 0;
  bool extending = false;
  for (Key k : kMoves) {
    // When several moves fire, later keys in kMoves win, and the Shift form of a key replaces its
    // plain form.
    if (ops::Shortcut(o, 0, k)) move = k, extending = false;
    if (s->Selection && ops::Shortcut(o, ModShift, k)) move = k, extending = true;
  }
  const bool all = s->Selection && ops::Shortcut(o, PrimaryModifier, KeyA);
  int* slot = cursor();
  const int cur = slot ? *slot : -1;
  const bool valid = cur >= 0 && cur < n;
  const bool enter = ops::Shortcut(o, 0, KeyEnter);
  // When rows are editable, Enter or the key after KeyF1 asks to edit the cursor row; otherwise
  // Enter on a valid cursor submits.
  const bool f2 = in.editables && ops::Shortcut(o, 0, static_cast<Key>(KeyF1 + 1));
  if (in.editables && (f2 || enter) && valid && !header(cur)) {
    in.editKey = keyOf(cur);
    in.editAsked = true;
    in.req = {};
    in.req.set = in.req.near = true, in.req.row = cur;
  } else if (enter && valid && o.st) {
    submitNotice(*rt, *o.st);
  }
  bool chose = false;
  if (move) {
    int target = -1;
    switch (move) {
      case KeyHome: target = step(-1, +1); break;
      case KeyEnd: target = step(n, -1); break;
      case KeyPageUp: target = page(-1); break;
      case KeyPageDown: target = page(+1); break;
      // With no valid cursor, Up, like Down, goes to the first non-header row.
      case KeyUp: target = valid ? step(cur, -1) : step(-1, +1); break;
      default: target = step(std::max(cur, -1), +1); break;
    }
    // At the first or last row nothing moves, but the cursor row is asked back into view.
    if (target < 0 && valid) {
      in.req = {};
      in.req.set = in.req.near = true, in.req.row = cur;
    } else if (target >= 0) {
      if (extending) {
        extend(target);
      } else {
        choose(target);
        chose = true;
      }
    }
  }
  // Select-all runs after any move and leaves the cursor where it is.
  if (all) chooseAll();
  if (flat && s->CellSelect && s->Selection) cellKeys(chose, all);
  // Typed text runs last and chooses the first matching row.
  if (o.st && o.st->in.typing && s->Label) {
    const int r = typed(o.st->in.typed);
    if (r >= 0) choose(r);
  }
}

void listRowValueInput(Node& n) {
  State& st = *n.st;
  auto* b = std::any_cast<listRowInput>(&st.bind.valueBinding);
  // The first call only installs an empty listRowInput binding; a negative row index also does
  // nothing.
  if (!b) {
    st.bind.valueBinding = listRowInput{};
    return;
  }
  listFrame* f = n.parent ? n.parent->listF : nullptr;
  const int i = b->i;
  if (i < 0) return;
  if (!f || !f->owner || !live(n) || !enabled(n) || !live(*f->owner) || !enabled(*f->owner)) return;
  ListState& s = *f->s;
  if (st.pressPending) {
    st.rowPressed = true, st.pressChose = false;
    const float ox = st.in.drag.ox, oy = st.in.drag.oy;
    // With drag-select or flat cell selection, a primary-button press on an unchosen row selects
    // it at once, and pressChose stops the later click from applying it again.
    if (st.pressed && n.rt->in.pressButton == 0 && s.Selection && (s.DragSelect || (f->flat && s.CellSelect)) &&
        !f->chosenAt(i, ox, oy)) {
      f->clickAt(i, ox, oy, st.in.pressMods);
      st.pressChose = true;
    }
  }
  if (ops::Clicked(n)) {
    if (!st.pressChose) {
      const Modifiers mods = st.clickMods;
      if (st.rowPressed) {
        // A click that followed a tracked press uses the press origin for cell hit testing.
        f->clickAt(i, st.in.drag.ox, st.in.drag.oy, mods);
      } else {
        f->click(i, mods);
      }
    }
    // The list takes focus only when nothing inside it holds focus, so a focused control in a row
    // keeps it.
    if (live(*f->owner) && !ops::FocusWithin(*f->owner)) ops::Focus(*f->owner);
  }
  if (ops::DoubleClicked(n) && f->owner->st) submitNotice(*n.rt, *f->owner->st);
  // The flags clear once the button is up, ready for the next press.
  if (!st.pressed) st.rowPressed = st.pressChose = false;
}

void listInput(Node& n) {
  if (!live(n) || !enabled(n) || !n.rowsOf) return;
  listFrame& f = *n.rowsOf;
  // Keyboard navigation needs a cursor from Selected or Selection; drag selection and reordering
  // run after it either way.
  if (cursorSlot(*f.s)) f.navigate();
  f.dragSelect();
  f.reorder();
}

void chooseRowAt(Engine& rt, const std::vector<std::uint64_t>& ids, float x, float y) {
  for (std::uint64_t id : ids) {
    State* st = rt.state(id);
    // Walks the hit ids in order and stops at the first enabled selectable row, whether or not
    // anything changes.
    if (!st || !(st->flags & kSelectableRow) || (st->flags & kDisabled)) continue;
    const rowOfList b = rowFrame(rt, st);
    if (!b.f || !b.f->s || b.i >= b.f->n) return;
    listFrame& f = *b.f;
    // MenuKeepsSelection leaves the selection alone. Otherwise, a secondary click on an already
    // chosen row keeps a multi-row selection for the menu, and on any other row that row alone is
    // chosen.
    if (!f.s->Selection || f.s->MenuKeepsSelection) return;
    if (f.chosenAt(b.i, x, y)) return;
    f.clickAt(b.i, x, y, 0);
    // A change made outside a frame asks for a frame so it is shown.
    if (!rt.inFrame()) rt.requestFrame();
    return;
  }
}

}  // namespace velk::ui::detail

namespace velk::ui {

bool ListState::Focus(const Context& c) {
  detail::listFrame* f = detail::current(*this, c);
  if (!f) return false;
  detail::ops::Focus(*f->owner);
  return true;
}

bool ListState::FocusWithin(const Context& c) {
  detail::listFrame* f = detail::current(*this, c);
  return f && detail::ops::FocusWithin(*f->owner);
}

bool ListState::Focused(const Context& c) {
  detail::listFrame* f = detail::current(*this, c);
  return f && detail::ops::Focused(*f->owner);
}

bool ListState::Shortcut(const Context& c, Modifiers mods, ui::Key key) {
  detail::listFrame* f = detail::current(*this, c);
  if (!f) return false;
  detail::finalizeInputs(*f->rt, false);
  return detail::ops::Shortcut(*f->owner, mods, key);
}

void ListState::ExtendTo(int row) {
  detail::listFrame& f = in_->frame;
  // Ignored without a multi-selection, before the list has been built, or for a header or
  // out-of-range row.
  if (!Selection || !f.owner || row < 0 || row >= f.n || f.header(row)) return;
  f.extend(row);
}

}  // namespace velk::ui
