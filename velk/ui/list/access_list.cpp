// What a list tells assistive technology: each realised row's place in the
// list, the list's row count and selection kind, and the row that stands for
// the list when it has focus.
#include <any>

#include "velk/ui/core/engine.h"
#include "velk/ui/input/access.h"
#include "velk/ui/list/list_internal.h"
#include "velk/ui/list/list_state.h"

namespace velk::ui::detail {

namespace {

// The list frame built for list element n, none for other elements.
const listFrame* frameOf(const Node& n) { return n.listF && n.listF->e == &n && n.listF->s ? n.listF : nullptr; }

std::uint8_t selectionKind(const ListState& s) {
  if (s.Selected) return 1;
  if (s.Selection) return 2;
  return 0;
}

}  // namespace

AccessList accessListOf(const Node& n) {
  AccessList out;
  if (const listFrame* f = frameOf(n)) {
    out.container = true;
    out.count = f->n;
    out.selection = selectionKind(*f->s);
    const int* cursor = cursorSlot(*f->s);
    if (out.selection != 0 && cursor && *cursor >= 0) {
      for (const listRow& r : f->rows)
        if (r.i == *cursor && r.e) out.chosen = r.e->id;
    }
    return out;
  }
  const listFrame* f = n.parent ? frameOf(*n.parent) : nullptr;
  if (!f) return out;
  // A selectable row carries its index in its binding; others are found
  // among the rows realised in this build.
  const auto* b = n.st ? std::any_cast<listRowInput>(&n.st->bind.valueBinding) : nullptr;
  if (b && b->i >= 0) {
    out.row = true, out.index = b->i;
  } else {
    for (const listRow& r : f->rows)
      if (r.e == &n) out.row = true, out.index = r.i;
  }
  if (out.row) out.count = f->n;
  return out;
}

}  // namespace velk::ui::detail
