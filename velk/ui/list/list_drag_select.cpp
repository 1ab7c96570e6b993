// Drag selection: pressing a row and dragging selects the rows from the
// pressed one to the row under the pointer; near or beyond the list's edges
// the list scrolls by itself while the drag lasts.
#include <algorithm>
#include <any>

#include "velk/ui/layout/geometry.h"
#include "velk/ui/list/list_internal.h"
#include "velk/ui/motion/scroll.h"

namespace velk::ui::detail {

namespace {

// The edge band and the fastest speed (points per frame).
constexpr float kBand = 32, kDeepest = 64;

// Gives the signed scroll speed for a pointer at offset at on an axis of length size: half of how
// deep the pointer is in the band at either end, with the depth capped at kDeepest. For example,
// at = 16 gives -8, and 100 past the end gives a depth of 132, capped to 64, so 32 per frame.
float edgeSpeed(float at, float size) {
  if (at < kBand) return -0.5f * std::min(kBand - at, kDeepest);
  if (at > size - kBand) return 0.5f * std::min(at - (size - kBand), kDeepest);
  return 0;
}

}  // namespace

// Returns the row the pointer lies across, judged only by its vertical position against each
// realised row. A pointer above all rows gives the topmost row and one below all rows the
// bottommost, while a pointer in a gap between rows gives -1.
int listFrame::rowAtPointer() {
  listInner& in = s->inner();
  const float px = rt->committed.pointerX, py = rt->committed.pointerY;
  const State* topmost = nullptr;
  const State* bottommost = nullptr;
  int top_row = -1, bottom_row = -1;
  int hit = -1;
  in.rows.each([&](std::uint64_t id, const listRowID& r) {
    const State* st = rt->state(id);
    // Rows past n and rows without committed state are skipped, and once a row is hit the rest are
    // skipped too.
    if (hit >= 0 || !st || r.row >= n) return;
    const ui::Point l = local(*st, px, py);
    if (l.Y >= 0 && l.Y < st->h) hit = r.row;
    if (!topmost || st->y < topmost->y) topmost = st, top_row = r.row;
    if (!bottommost || st->y + st->h > bottommost->y + bottommost->h) bottommost = st, bottom_row = r.row;
  });
  if (hit >= 0) return hit;
  if (!topmost) return -1;
  if (local(*topmost, px, py).Y < 0) return top_row;
  if (local(*bottommost, px, py).Y >= bottommost->h) return bottom_row;
  return -1;
}

void listFrame::dragSelect() {
  listInner& in = s->inner();
  dragSelection& d = in.dragSel;
  // Drag selection needs a multi selection and either DragSelect or cell selection in a flat list;
  // otherwise any drag in progress ends.
  if (!s->Selection || !(s->DragSelect || (flat && s->CellSelect))) {
    d.on = false;
    return;
  }
  State* pressed = rt->in.pressed;
  if (!pressed || rt->in.pressButton != 0) {
    // d.on is cleared here only once nothing is pressed and the row that started the drag is no
    // longer realised.
    if (d.on && !pressed && !in.rows.contains(d.id)) d.on = false;
    return;
  }
  const rowOfList b = rowFrame(*rt, pressed);
  if (b.f != this) return;
  const int i = b.i;
  if (!d.on) {
    // A drag starts only once the press has moved far enough, and only on a real, non-header row.
    // Without Shift, the pressed row first becomes the selection, or with the primary modifier is
    // added as lead; with Shift the existing pivot stays, so the drag extends from it.
    if (!pressed->in.drag.far || i >= n || header(i)) return;
    d.on = true, d.from = i, d.id = pressed->id;
    const Modifiers mods = pressed->in.pressMods;
    d.add = (mods & PrimaryModifier) != 0;
    const bool shift = (mods & ModShift) != 0;
    if (!shift) {
      if (d.add) {
        lead(i, true);
      } else {
        choose(i);
      }
    }
    if (flat && s->CellSelect) startDragCells(shift, pressed->in.drag.ox, pressed->in.drag.oy);
  }
  // Only the press that started the drag extends it, and a pointer over a gap or a header row
  // leaves the selection as it is.
  if (d.id != pressed->id) return;
  const int r = rowAtPointer();
  if (r >= 0 && !header(r)) extend(r);
  if (flat && s->CellSelect) dragCells();
}

// Scrolls the pressed list while its drag selection is on and the pointer is near or past an edge.
// It asks for another frame whenever the list moved, so scrolling goes on with the pointer still.
// Horizontal scrolling applies only to cell selection in a flat list.
void scrollDragSelect(Engine& rt) {
  State* pressed = rt.in.pressed;
  if (!pressed || rt.in.pressButton != 0) return;
  const rowOfList b = rowFrame(rt, pressed);
  if (!b.f || !b.f->s) return;
  listFrame& f = *b.f;
  const dragSelection& d = f.s->inner().dragSel;
  if (!d.on || d.id != pressed->id || !f.e) return;
  State* ls = rt.state(f.e->id);
  if (!ls) return;
  const ui::Point l = local(*ls, rt.committed.pointerX, rt.committed.pointerY);
  const float dy = edgeSpeed(l.Y, ls->h);
  const float dx = f.flat && f.s->CellSelect && f.s->Selection ? edgeSpeed(l.X, ls->w) : 0;
  if ((dx != 0 || dy != 0) && scrollBy(*ls, static_cast<double>(dx), static_cast<double>(dy))) rt.setAnimating();
}

}  // namespace velk::ui::detail

namespace velk::ui {

// True only while the press that started the drag is still held.
bool ListState::DragSelecting() {
  const detail::dragSelection& d = in_->dragSel;
  detail::listFrame& f = in_->frame;
  return d.on && f.rt && f.rt->in.pressed && f.rt->in.pressed->id == d.id;
}

}  // namespace velk::ui
