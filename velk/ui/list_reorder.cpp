// Row reordering by drag: each row of a list with Reorder is a drag source
// whose value names the rows it carries; the list takes only values from
// its own state and, on a drop, calls Reorder with the rows and the
// insertion index.
#include <algorithm>

#include "velk/ui/list_internal.h"

namespace velk::ui::detail {

std::vector<int> listFrame::dragged(int i) {
  if (!s->Selection || !s->Selection->has(keyOf(i))) return {i};
  std::vector<int> out;
  for (int r = 0; r < n; ++r)
    if (!header(r) && s->Selection->has(keyOf(r))) out.push_back(r);
  return out;
}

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

// Until value drags exist in the engine, rows are marked for dragging only.
void listFrame::reorderRow(Node& row, int i) { (void)row, (void)i; }
void listFrame::reorder() {}

}  // namespace velk::ui::detail
