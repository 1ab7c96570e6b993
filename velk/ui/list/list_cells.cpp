// Cell and column selection in tables: the selected rows crossed with a
// contiguous block of columns, the column cursor's keys, the column part of
// a drag selection, and scrolling a column into view.
#include <algorithm>

#include "velk/ui/core/binding.h"
#include "velk/ui/layout/geometry.h"
#include "velk/ui/list/list_internal.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/motion/scroll.h"

namespace velk::ui::detail {

namespace {

// Linear search by id; -1 when no column has it.
int colIndex(const std::vector<tableCol>& cols, std::string_view id) {
  for (std::size_t k = 0; k < cols.size(); ++k)
    if (cols[k].id == id) return static_cast<int>(k);
  return -1;
}

// The block [lo, hi] of indexes in tableCols; (0, -1) when empty.
std::pair<int, int> block(ListState& s) {
  const std::vector<tableCol>& cols = s.inner().tableCols;
  // All spans every column, row headers included; inBlock still leaves row headers out.
  if (s.Cells.All) return {0, static_cast<int>(cols.size()) - 1};
  const int a = colIndex(cols, s.Cells.Anchor), c = colIndex(cols, s.Cells.Cursor);
  if (a < 0 || c < 0) return {0, -1};
  return {std::min(a, c), std::max(a, c)};
}

// A column is selected when it lies in the block and is not a row header.
bool inBlock(ListState& s, int i) {
  auto [lo, hi] = block(s);
  if (i < lo || i > hi) return false;
  return !s.inner().tableCols[static_cast<std::size_t>(i)].rowHeader;
}

// Stores a new column range, raising the change notice when it differs.
void setCells(listFrame& f, const ColumnRange& r) {
  if (r == f.s->Cells) return;
  f.s->Cells = r;
  f.notice();
  // A change consumes the event that caused it.
  if (f.rt) f.rt->consume();
}

// From column i in direction d, skipping row-header columns: the first
// column inside the table, -1 for none.
int stepColumn(const std::vector<tableCol>& cols, int i, int d) {
  for (int k = i + d; k >= 0 && k < static_cast<int>(cols.size()); k += d)
    if (!cols[static_cast<std::size_t>(k)].rowHeader) return k;
  return -1;
}

}  // namespace

// Keeps the anchor and cursor, so that a later collapse returns to them.
void listFrame::chooseAllColumns() {
  ColumnRange r = s->Cells;
  r.All = true;
  setCells(*this, r);
}

// Picks the column whose header is horizontally nearest to the point, measured in the header's
// local coordinates. A point inside a header counts as 0, and the first of equal distances wins.
// For example, a point 10 points left of a header scores 10. The result is -1 when no header has a
// state.
int listFrame::columnAt(float x, float y) {
  const std::vector<tableCol>& cols = s->inner().tableCols;
  int best = -1;
  float dist = 0;
  for (std::size_t k = 0; k < cols.size(); ++k) {
    const State* h = rt->state(cols[k].head);
    if (!h) continue;
    const ui::Point l = local(*h, x, y);
    const float d = std::max({-l.X, l.X - h->w, 0.0f});
    if (best < 0 || d < dist) best = static_cast<int>(k), dist = d;
  }
  return best;
}

// Scrolls the list horizontally until column i's header is in view. When it overflows on the
// right, the scroll is limited to the header's offset from the list's left edge, so the header's
// left edge stays visible. For example, with the list at x 0 and 100 wide and a header at x 80 and
// 50 wide, dx is min(30, 80) = 30.
void listFrame::revealColumn(int i) {
  const std::vector<tableCol>& cols = s->inner().tableCols;
  if (i < 0 || i >= static_cast<int>(cols.size()) || !e) return;
  State* h = rt->state(cols[static_cast<std::size_t>(i)].head);
  State* l = e->st;
  if (!h || !l) return;
  float dx = 0;
  if (h->x < l->x) {
    dx = h->x - l->x;
  } else if (h->x + h->w > l->x + l->w) {
    dx = std::min(h->x + h->w - (l->x + l->w), h->x - l->x);
  }
  if (dx != 0 && scrollBy(*l, static_cast<double>(dx), 0)) rt->consume();
}

// Moves the column cursor with Left and Right; Shift extends instead of collapsing. Trees leave
// these keys to row handling. Collapse and all can also be asked for by the caller.
void listFrame::cellKeys(bool collapse, bool all) {
  const std::vector<tableCol>& cols = s->inner().tableCols;
  int dir = 0;
  bool ext = false;
  if (!tree) {
    Node& o = *owner;
    if (ops::Shortcut(o, 0, KeyLeft)) {
      dir = -1;
    } else if (ops::Shortcut(o, 0, KeyRight)) {
      dir = +1;
    } else if (ops::Shortcut(o, ModShift, KeyLeft)) {
      dir = -1, ext = true;
    } else if (ops::Shortcut(o, ModShift, KeyRight)) {
      dir = +1, ext = true;
    }
    // When bit 1 of the owner's dir is set, the two directions swap.
    if (o.dir & 1) dir = -dir;
  }
  ColumnRange r = s->Cells;
  if (dir != 0) {
    const int c = colIndex(cols, r.Cursor);
    if (c >= 0) {
      const int to = stepColumn(cols, c, dir);
      if (to >= 0) {
        r.Cursor = cols[static_cast<std::size_t>(to)].id;
        revealColumn(to);
      }
    }
    collapse = collapse || !ext;
    if (!ext) {
      int* slot = cursor();
      // A plain move also chooses the cursor row, when it is a valid non-header row.
      if (slot && *slot >= 0 && *slot < n && !header(*slot)) choose(*slot);
    }
  }
  if (collapse) r.Anchor = r.Cursor, r.All = false;
  if (all) r.All = true;
  setCells(*this, r);
}

// Starts the column part of a drag selection. Extending reuses the current anchor as the origin.
// Pressing a row-header column selects every column and leaves no origin, so dragCells then does
// nothing.
void listFrame::startDragCells(bool extend, float x, float y) {
  listInner& in = s->inner();
  if (extend && colIndex(in.tableCols, s->Cells.Anchor) >= 0) {
    in.dragSel.fromCol = s->Cells.Anchor;
    return;
  }
  in.dragSel.fromCol.clear();
  const int c = columnAt(x, y);
  if (c < 0) return;
  if (in.tableCols[static_cast<std::size_t>(c)].rowHeader) {
    chooseAllColumns();
  } else {
    in.dragSel.fromCol = in.tableCols[static_cast<std::size_t>(c)].id;
  }
}

// Sets the range from the origin column to the column under the pointer. A row-header column under
// the pointer is replaced by the nearest ordinary column on the origin's side.
void listFrame::dragCells() {
  listInner& in = s->inner();
  const int from = colIndex(in.tableCols, in.dragSel.fromCol);
  if (from < 0 || in.tableCols[static_cast<std::size_t>(from)].rowHeader) return;
  int c = columnAt(rt->committed.pointerX, rt->committed.pointerY);
  if (c < 0) return;
  if (in.tableCols[static_cast<std::size_t>(c)].rowHeader) c = stepColumn(in.tableCols, c, c > from ? -1 : +1);
  if (c < 0) return;
  ColumnRange r{in.tableCols[static_cast<std::size_t>(c)].id, in.dragSel.fromCol, false};
  setCells(*this, r);
}

void applyTableFit(tableFit& f) { f.apply(); }

// Runs once only. It measures each cell's intrinsic width with its width cleared, then fixes every
// cell at the widest one with no grow or shrink. It clears the cached measurements of each cell
// and its ancestors so that layout measures again. Widths is replaced as a whole map rather than
// edited in place.
void tableFit::apply() {
  if (done) return;
  done = true;
  if (drag) drag->fit.clear();
  float widest = 0;
  for (Node* c : cells) {
    c->width = {};
    widest = std::max(widest, intrinsic(*c, true));
  }
  for (Node* c : cells) {
    c->width = {widest, 1};
    c->grow = 0, c->shrink = 0;
    for (Node* p = c; p; p = p->parent) p->measured = {};
  }
  if (layout) {
    std::map<std::string, float> w = layout->Widths;
    w[id] = widest;
    layout->Widths = std::move(w);
  }
}

}  // namespace velk::ui::detail

namespace velk::ui {

// The row must be selectable, not a header, and selected. Without cell selection over a multiple
// selection, the whole row counts. A row-header column counts only when every column is chosen;
// any other column counts by the block.
bool ListState::CellSelected(int row, int column) {
  detail::listFrame& f = in_->frame;
  if (!detail::cursorSlot(*this) || row < 0 || row >= f.n || (Header && Header(row))) return false;
  const ListKey k = detail::rowKey(*this, row);
  if (Selection ? !Selection->has(k) : !(Selected && *Selected == row)) return false;
  if (!CellSelect || !Selection) return true;
  const auto& cols = in_->tableCols;
  for (std::size_t i = 0; i < cols.size(); ++i) {
    if (cols[i].col != column) continue;
    if (cols[i].rowHeader) return Cells.All;
    return detail::inBlock(*this, static_cast<int>(i));
  }
  return false;
}

std::vector<std::string> ListState::SelectedColumns() {
  std::vector<std::string> out;
  // An empty block (0, -1) gives an empty result.
  auto [lo, hi] = detail::block(*this);
  for (int i = lo; i <= hi; ++i) {
    const auto& c = in_->tableCols[static_cast<std::size_t>(i)];
    if (!c.rowHeader) out.push_back(c.id);
  }
  return out;
}

// Acts only on a flat list with CellSelect and a multiple selection, shown in this frame. It
// chooses every row, then sets the column range.
void ListState::SelectColumns(std::string_view from, std::string_view to) {
  detail::listFrame& f = in_->frame;
  if (!f.owner || !f.flat || !CellSelect || !Selection) return;
  f.chooseAll();
  ColumnRange r{std::string(to), std::string(from), false};
  detail::setCells(f, r);
}

}  // namespace velk::ui
