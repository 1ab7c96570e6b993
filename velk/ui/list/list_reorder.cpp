// Row reordering by drag: each row of a list with Reorder is a drag source
// whose value names the rows it carries; the list takes only values from
// its own state and, on a drop, calls Reorder with the rows and the
// insertion index.
#include <algorithm>
#include <any>

#include "velk/ui/input/dragdrop.h"
#include "velk/ui/layout/geometry.h"
#include "velk/ui/list/list_internal.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

namespace {

// Values that are not row drags count as 0 items.
std::int64_t rowDragCount(const std::any& v) {
  const rowDrag* r = std::any_cast<rowDrag>(&v);
  return r ? r->ItemCount() : 0;
}

}  // namespace

// A row outside the selection drags alone. A selected row carries every selected non-header row in
// index order, found by scanning all n rows.
std::vector<int> listFrame::dragged(int i) {
  if (!s->Selection || !s->Selection->has(keyOf(i))) return {i};
  std::vector<int> out;
  for (int r = 0; r < n; ++r)
    if (!header(r) && s->Selection->has(keyOf(r))) out.push_back(r);
  return out;
}

// The insertion index is the lowest built row whose middle is below y, else one past the highest
// row above y (capped at n), else 0. For example, with middles at 90 for row 4 and 110 for row 5,
// y 100 gives 5.
int listFrame::dropAt(float y) {
  listInner& in = s->inner();
  int below = -1, above = -1;
  in.rows.each([&](std::uint64_t id, const listRowID& r) {
    const State* st = rt->state(id);
    if (!st || header(r.row)) return;
    const float mid = st->y + st->h / 2;
    if (mid > y) {
      if (below < 0 || r.row < below) below = r.row;
    } else {
      above = std::max(above, r.row);
    }
  });
  if (below >= 0) return below;
  if (above >= 0) return std::min(above + 1, n);
  return 0;
}

void listFrame::reorderRow(Node& row, int i) {
  // The flags are set before the early return, so they hold even when the row has no state or the
  // engine is closed.
  row.flags |= kTracksDrags | kPressTrack;
  if (!row.st || rt->closed()) return;
  DragState& reg = registration(row);
  // The rows are gathered when the drag starts, not in every pass.
  reg.dragFn = [f = this, i] { return std::any(rowDrag{f->s, f->dragged(i)}); };
  reg.count = rowDragCount;
  // A drag already started from this row is pointed at this pass's node.
  if (Drags* d = rt->drags.peek(); d && d->drag && d->drag->src == row.id) {
    d->drag->elem = &row;
    d->drag->count = rowDragCount;
  }
  if (ops::Dragging(row)) ops::Opacity(row, 0.4f);
}

void listFrame::reorder() {
  if (!s->Reorder || !e || !e->st) return;
  Node& le = *e;
  ListState* mine = s;
  // Only row drags from this very list state are accepted as drops.
  const std::any* dropped = ops::DropValue(le, [mine](const std::any& v) {
    const rowDrag* r = std::any_cast<rowDrag>(&v);
    return r && r->s == mine;
  });
  const rowDrag* value = nullptr;
  ui::Point at_point;
  bool hovering = false;
  if (dropped) {
    value = std::any_cast<rowDrag>(dropped);
    at_point = dropPoint(le);
  } else if (Drags* d = rt->drags.peek(); d && d->drag && !d->drag->canceled && !d->drag->native && d->drag->over == le.id) {
    value = std::any_cast<rowDrag>(&d->drag->value);
    at_point = {rt->committed.pointerX, rt->committed.pointerY};
    hovering = true;
  }
  if (!value || value->s != s) return;
  // Puts the point in the same coordinates as the row states' y, which dropAt compares against.
  const float y = local(*le.st, at_point.X, at_point.Y).Y + le.st->y;
  const int to = dropAt(y);
  if (!hovering) {
    // Dropping a single row onto itself, or just after itself, would not move it, so Reorder is
    // not called.
    if (value->rows.size() == 1 && (to == value->rows[0] || to == value->rows[0] + 1)) return;
    s->Reorder(value->rows, to);
    rt->setAnimating();
    return;
  }
  // The insertion indicator between the rows.
  const float gap_y = std::max(0.0f, le.gapY);
  const Color accent = theme ? theme->Accent : rt->passTheme.Accent;
  const float left = le.pad[3] + le.border[3], right = le.pad[1] + le.border[1];
  listFrame* f = this;
  // While hovering, a line and a dot are drawn in the gap above row to, or below row to - 1 when
  // to lies past the built rows. Nothing is drawn when neither is built. f->rows is read at paint
  // time.
  rareOf(le).paintAfterFn = store<void(Painter&, Rect)>(rt->handle(le), [f, to, gap_y, accent, left, right](Painter& p, Rect b) {
    const Node* row_at = nullptr;
    const Node* row_before = nullptr;
    for (const listRow& r : f->rows) {
      if (r.i == to) row_at = r.e;
      if (r.i == to - 1) row_before = r.e;
    }
    float cy = 0;
    if (row_at) {
      cy = row_at->y - gap_y / 2;
    } else if (row_before) {
      cy = row_before->y + row_before->h + gap_y / 2;
    } else {
      return;
    }
    const float x0 = b.X + left, x1 = b.X + b.W - right;
    p.Fill({x0 + 4, cy - 1, std::max(0.0f, x1 - x0 - 4), 2}, 1, accent);
    p.Fill({x0, cy - 4, 8, 8}, 4, accent);
  });
}

}  // namespace velk::ui::detail
