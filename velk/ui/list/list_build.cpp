// Building a list: the constructor, the realisation plan that decides which
// rows exist in the build pass, and the building of one row with its
// identity, accessibility, selection styling and the program's content.
#include <algorithm>
#include <any>
#include <optional>

#include "base/error.h"
#include "velk/ui/core/binding.h"
#include "velk/ui/list/list_internal.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

namespace {

// Flag bits set on rows: kDragTracked on rows that take part in drag selection or reordering,
// kSelectableRow on every row that can be chosen.
constexpr std::uint32_t kDragTracked = 0x1000, kSelectableRow = 0x200000;
constexpr ui::Role kRoleList = 13, kRoleRow = 29;

// The deferred construction of a list made without a builder.
struct listSpec {
  // The ListState to show, or null to fall back to the one owned by the element's state.
  ListState* state = nullptr;
  int count = 0;
  // Set by Rows so that a second Rows call in the same pass stops; List rewrites the whole spec,
  // and so clears it, each time it runs.
  bool built = false;
};

// Creates the list's box as a vertical scroller. When s is null it uses the ListState owned by the
// element's state, creating it on first use, and writes that pointer back through s so the caller
// builds against it. Without an element state there is nowhere to keep one, so it stops.
Node* makeList(Engine& rt, ListState*& s, const Here& at) {
  Node* n = rt.newElement(kBox, at);
  n->flags |= kScrollY | kPressTrack;
  n->widget = "List";
  ops::Role(*n, kRoleList);
  n->list = true;
  if (!s) {
    if (!n->st) base::Misuse("ui: List needs an element state");
    if (!n->st->ownList) n->st->ownList.reset(new ListState());
    s = n->st->ownList.get();
  }
  return n;
}

}  // namespace

ListState* listStateOf(const Node& e) { return e.listF ? e.listF->s : nullptr; }

// Finds the list frame and index of a selectable row from its state. It gives an empty result when
// the binding holds no listRowInput, the index is negative, the row has no parent, or the parent's
// state holds no list.
rowOfList rowFrame(Engine& rt, State* st) {
  const auto* b = st ? std::any_cast<listRowInput>(&st->bind.valueBinding) : nullptr;
  if (!b || b->i < 0 || st->parent == 0) return {};
  const State* ls = rt.state(st->parent);
  if (!ls || !ls->list) return {};
  return {&ls->list->inner().frame, b->i};
}

// Chooses the rows to realise: an anchor row, its top y in viewport space, and a walk from it both
// ways. The walk down always keeps the anchor and stops once a row starts at or below the
// viewport's height. The walk up stops at lower. Each walk is capped at kMaxRealised rows, and two
// rows of overscan are added at each end. For example, with no padding, gap or inset, a 200-point
// viewport and 20-point rows at the top: hi stops at 10, so the plan is {0, 0, 12}.
listPlan plan(ListState& s, Node& e, int n) {
  if (n <= 0) return {};
  listInner& in = s.inner();
  listHeights& hs = in.heights;
  // The viewport height is the list's own laid-out height, or the engine's height when the list
  // has no state or no height yet.
  double vh = e.st ? static_cast<double>(e.st->h) : 0;
  if (vh <= 0) vh = static_cast<double>(e.rt->h);
  int a = std::clamp(in.anchor, 0, n - 1);
  double y = in.padTop - in.inset, lower = 0;
  const listRequest& r = in.req;
  if (r.set && r.offset) {
    if (r.hint) {
      a = std::clamp(r.row, 0, n - 1);
      y = in.padTop + hs.top(a, in.gap) - r.y;
    } else {
      // An offset request without a row hint turns the scroll offset into an anchor row and its
      // top.
      std::tie(a, y) = anchorAt(s, r.y);
    }
  } else if ((r.set && r.end) || (!r.set && in.following)) {
    a = n - 1;
    // Jumping to the end, or following it, puts the last row flush with the viewport's bottom.
    y = vh - hs.height(a);
  } else if (r.set) {
    a = std::clamp(r.row, 0, n - 1);
    // A jump to a row puts it at the top. Lower becomes minus one viewport, so a viewport's worth
    // of rows above it is built too.
    y = 0, lower = -vh;
  }
  int hi = a;
  double top = y;
  for (int k = 0; hi < n && (top < vh || hi == a) && k < kMaxRealised; ++k) top += hs.height(hi++) + in.gap;
  int lo = a;
  top = y;
  for (int k = 0; lo > 0 && top > lower && k < kMaxRealised; ++k) top -= hs.height(--lo) + in.gap;
  return {a, std::max(lo - 2, 0), std::min(hi + 2, n)};
}

// Returns the row that holds focus inside this list and whether it still exists. It climbs from
// the focused element to the list's direct child and looks up the row recorded for that child.
// Without a Key, the stored index is trusted while it is below n. With a Key, a key that no longer
// matches at that index is searched for, so a row that shifted after an insert is still found.
std::pair<int, bool> focusedRow(ListState& s, Node& e, int n) {
  listInner& in = s.inner();
  Engine& rt = *e.rt;
  const std::uint64_t focused = rt.committed.focused;
  if (focused == 0 || in.rows.empty() || !e.st) return {0, false};
  const State* st = rt.state(focused);
  while (st && st->parent != e.id) st = st->parent ? rt.state(st->parent) : nullptr;
  if (!st || st->id == e.id) return {0, false};
  const listRowID* found = in.rows.find(st->id);
  if (!found) return {0, false};
  const listRowID& id = *found;
  if (!s.Key) return {id.row, id.row < n};
  if (id.row < n && s.Key(id.row) == id.key) return {id.row, true};
  return find(s, id.key, id.row, n);
}

bool listFrame::header(int i) const { return s->Header && s->Header(i); }

ListKey listFrame::keyOf(int i) const { return rowKey(*s, i); }

int* listFrame::cursor() { return cursorSlot(*s); }

// A multiple selection is tested by the row's key, a single one by comparing the index.
bool listFrame::chosen(int i) {
  if (s->Selection) return s->Selection->has(keyOf(i));
  return s->Selected && *s->Selected == i;
}

// Builds row i. It is rekeyed by the row's ListKey so that its element state follows the key when
// indexes shift. The method sets up selection, styling and input on the row, then runs the
// program's builder with the row as parent. The previous row build context is saved and restored
// around the builder, so that a nested build leaves the outer row's context intact.
Node* listFrame::build(int i) {
  Engine& r = *rt;
  listInner& in = s->inner();
  const ListKey key = keyOf(i);
  Node* row = r.newElement(kBox, std::source_location::current());
  r.rekey(*row, key.Identity());
  row->shrink = 0;
  row->listRow = true, row->rowIndex = i;
  if (s->Label) ops::Label(*row, s->Label(i));
  ops::Role(*row, kRoleRow);
  State* st = row->st;
  if (st && in.dragSel.on && in.dragSel.id == row->id && !st->pressed) {
    // The release that ends a drag selection is no click.
    in.dragSel.on = false;
    st->clicks = st->doubleClicks = 0;
  }
  rowBuild* saved = current;
  const rowBuild saved_rb = rb;
  // A click counts only without modifiers; double clicks count with any.
  rowBuild mine{this, i, key, st && st->clicks > 0 && st->clickMods == 0, false, st && st->doubleClicks > 0};
  const ui::Theme& t = theme ? *theme : r.passTheme;
  const bool hdr = header(i);
  // Only lists with a cursor slot, that is a selection, make rows choosable, and header rows never
  // are.
  if (cursor() && !hdr) {
    row->flags |= kClickable | kPressTrack | kSelectableRow;
    if (s->Selection && s->DragSelect) row->flags |= kDragTracked;
    mine.chosen = chosen(i);
    if (st) {
      // In place: a steady pass allocates nothing.
      if (auto* b = std::any_cast<listRowInput>(&st->bind.valueBinding)) {
        b->i = i;
      } else {
        st->bind.valueBinding = listRowInput{i};
      }
    }
    registerValueInput(*row, listRowValueInput);
    const bool hovered = !mine.chosen && ops::Hovered(*row);
    if (mine.chosen) {
      ops::Selected(*row, true);
      // Chosen rows drop their fill. Unchosen rows get checked state 1, and the tests expect a
      // chosen row's state to differ.
      row->fill = 0;
    } else {
      rareOf(*row).checked = 1;
      if (hovered) row->bg = t.SurfaceHover;
    }
    const float rad = t.Radius;
    row->radius = {rad, rad, rad, rad};
    // In a multiple selection without a gap, neighbouring chosen non-header rows share an edge
    // without corners. For chosen rows 2, 3 and 4, row 2 keeps its top corners, row 3 keeps none
    // and row 4 keeps its bottom corners.
    if (s->Selection && in.gap == 0 && mine.chosen) {
      if (i > 0 && !header(i - 1) && chosen(i - 1)) row->radius[0] = row->radius[1] = 0;
      if (i + 1 < n && !header(i + 1) && chosen(i + 1)) row->radius[2] = row->radius[3] = 0;
    }
    // A lead row that is not chosen gets a focus ring, 3 points inside its box. The ring is drawn
    // only at paint time, while the list has focus, the window is focused and focus is shown. It
    // captures the engine and the list id rather than the row.
    if (s->Selection && i == in.lead && !mine.chosen) {
      const std::uint64_t list_id = e ? e->id : 0;
      Engine* eng = &r;
      rareOf(*row).paintAfterFn = store<void(Painter&, Rect)>(r.handle(*row), [eng, list_id, row_radius = row->radius](Painter& p, Rect b) {
        if (eng->committed.focused != list_id || !eng->in.windowFocused || !eng->paintState.get().focusVisible) return;
        p.FocusRing({b.X + 3, b.Y + 3, b.W - 6, b.H - 6}, row_radius);
      });
    }
  }
  if (s->Reorder && !hdr) {
    row->flags |= kDragTracked | kPressTrack;
    reorderRow(*row, i);
  }
  // The builder reads the current row through current: Rows takes chosen from it and
  // RowDoubleClicked takes dbl.
  rb = mine;
  current = &rb;
  Node* parent_saved = r.parent;
  // Elements the builder creates become children of the row.
  r.parent = row;
  if (builder) builder(i);
  r.parent = parent_saved;
  rb = saved_rb;
  current = saved;
  // Rows are recorded in build order, which is not always index order, since extra rows are built
  // after the planned range.
  rows.push_back({i, key, row, 0});
  return row;
}

// Builds row i after the list's children pass, under the list element and with the list's theme,
// then marks layout as late.
Node* listFrame::buildLate(int i) {
  Engine& r = *rt;
  Node* saved_parent = r.parent;
  // The list's theme is the pass's unless the program set another one
  // after building the list.
  std::optional<ui::Theme> saved_theme;
  if (theme && theme != &r.passTheme) saved_theme = r.passTheme, r.passTheme = *theme;
  r.parent = e;
  Node* row = build(i);
  r.parent = saved_parent;
  if (saved_theme) r.passTheme = *saved_theme;
  r.lay.late = true;
  return row;
}

// Prepares the list's frame for this pass and builds the planned rows. It also builds the focused
// row, the drag selection's origin row and the header above the anchor, each only when it falls
// outside the plan and has not been built already. Mode bit 1 makes the list flat, 2 a tree and 4
// a grid.
void buildList(Engine& rt, Node& e, Node& owner, ListState& s, int n, std::function<void(int)> row, std::uint8_t mode) {
  listInner& in = s.inner();
  listFrame& f = in.frame;
  // A frame already filled in this frame and pass by the same engine means that a second List
  // shows this state.
  if (f.e && f.rt == &rt && f.frame == rt.frame() && f.pass == rt.passIndex()) {
    base::Misuse("ui: a ListState shown by two Lists");
  }
  if (!rt.listMenu) rt.listMenu = chooseRowAt;
  if (!rt.listDrag) rt.listDrag = scrollDragSelect;
  const bool flat = (mode & 1) != 0;
  if ((s.DragSelect || (flat && s.CellSelect)) && s.Reorder) {
    base::Misuse("ui: a list cannot both DragSelect (or CellSelect) and Reorder");
  }
  n = std::max(n, 0);
  f.rt = &rt, f.e = &e, f.owner = &owner, f.s = &s, f.n = n, f.builder = std::move(row);
  f.frame = rt.frame(), f.pass = rt.passIndex();
  f.flat = flat, f.tree = (mode & 2) != 0, f.grid = (mode & 4) != 0;
  f.theme = &rt.passTheme;
  f.rows.clear();
  f.rb = {};
  f.current = nullptr;
  // The editables seen during the last pass 0 become the current value, and collecting starts
  // afresh.
  if (rt.passIndex() == 0) {
    in.editables = in.editablesNow;
    in.editablesNow = false;
  }
  e.listF = &f;
  owner.rowsOf = &f;
  owner.list = true;
  rt.handle(owner).Bind(s.Handle());
  sync(s, e, n);
  if (cursorSlot(s)) owner.flags |= kFocusable;
  const listPlan p = plan(s, e, n);
  auto kids = [&] {
    for (int i = p.lo; i < p.hi; ++i) f.build(i);
    auto outside = [&](int i) { return i < p.lo || i >= p.hi; };
    auto [fr, fok] = focusedRow(s, e, n);
    if (fok && outside(fr)) f.build(fr);
    const int origin = in.dragSel.from;
    if (in.dragSel.on && origin >= 0 && origin < n && outside(origin) && !(fok && fr == origin)) f.build(origin);
    if (s.Header && n > 0) {
      const int h = headerAbove(s, p.anchor, n);
      if (h >= 0 && outside(h) && !(fok && fr == h) && !(in.dragSel.on && origin == h)) f.build(h);
    }
  };
  rt.children(e, kids);
  if (!owner.valueInput) registerValueInput(owner, listInput);
}

}  // namespace velk::ui::detail

namespace velk::ui {

using detail::Engine;
using detail::Node;

// Without a builder, the list only records its state and count; rows are built later by Rows.
Element List(Context& c, ListState* s, int n, Here at) {
  Engine* rt = detail::engineOf(c);
  if (!rt) return {};
  Node* e = detail::makeList(*rt, s, at);
  if (e->st) {
    auto* spec = std::any_cast<detail::listSpec>(&e->st->bind.valueBinding);
    // An existing spec is reused in place, so a steady pass allocates none.
    if (!spec) e->st->bind.valueBinding = detail::listSpec{}, spec = std::any_cast<detail::listSpec>(&e->st->bind.valueBinding);
    *spec = {s, n, false};
  }
  return rt->handle(*e);
}

// With a builder, the rows are built at once, inside a build bracket that endBuild closes.
Element List(Context& c, ListState* s, int n, const std::function<void(int row)>& row, Here at) {
  Engine* rt = detail::engineOf(c);
  if (!rt) return {};
  ++rt->binds.building;
  Node* e = detail::makeList(*rt, s, at);
  detail::buildList(*rt, *e, *e, *s, n, row, 0);
  detail::endBuild(*rt);
  return rt->handle(*e);
}

Element List(Context& c, ListState* s, int n, std::span<const std::function<void(int row)>> rows, Here at) {
  if (rows.size() > 1) base::Misuse("ui: List accepts one row builder");
  if (rows.empty()) return List(c, s, n, at);
  return List(c, s, n, rows[0], at);
}

namespace detail::ops {

// Builds the rows of a list made without a builder. On any other element there is no listSpec, and
// the call does nothing.
void Rows(Node& n, std::function<void(const ListRow&)> fn) {
  Node* e = &n;
  if (!e->st || !e->rt) return;
  auto* spec = std::any_cast<detail::listSpec>(&e->st->bind.valueBinding);
  if (!spec) return;
  if (spec->built) base::Misuse("ui: List.Rows called twice in one pass");
  spec->built = true;
  Engine& rt = *e->rt;
  ListState* s = spec->state;
  if (!s) s = e->st->ownList.get();
  if (!s) return;
  const Element list = rt.handle(*e);
  ++rt.binds.building;
  Context* ctx = &rt.publicContext();
  detail::listFrame* f = &s->inner().frame;
  // The callback, the context and the list handle are kept in the frame, so that the row lambda
  // captures only the frame pointer.
  f->rowsFn = std::move(fn), f->rowsCtx = ctx, f->rowsList = list;
  detail::buildList(rt, *e, *e, *s, spec->count, [f](int i) {
    ListRow r;
    r.Ctx = f->rowsCtx, r.Index = i, r.owner_ = f->rowsList;
    r.selected_ = f->current && f->current->chosen;
    if (f->rowsFn) f->rowsFn(r);
  }, 0);
  detail::endBuild(rt);
}

// Like Selection below, this has effect only on a list made without a builder, since only that
// kind keeps a listSpec.
void ItemKey(Node& e, std::function<ListKey(int row)> key) {
  if (!e.st) return;
  auto* spec = std::any_cast<detail::listSpec>(&e.st->bind.valueBinding);
  if (!spec) return;
  ListState* s = spec->state ? spec->state : e.st->ownList.get();
  if (s) s->Key = std::move(key);
}

void Selection(Node& e, Selector* sel) {
  if (!e.st) return;
  auto* spec = std::any_cast<detail::listSpec>(&e.st->bind.valueBinding);
  if (!spec) return;
  ListState* s = spec->state ? spec->state : e.st->ownList.get();
  if (s) s->Selection = sel;
}

// True only while a row is being built, when that row was double-clicked and n is hovered.
bool RowDoubleClicked(Node& n) {
  if (!n.st || !n.rt || n.rt->closed()) return false;
  // The innermost row being built.
  for (Node* p = &n; p; p = p->parent) {
    if (p->listRow && p->parent && p->parent->listF) {
      detail::listFrame* f = p->parent->listF;
      return f->current && f->current->dbl && detail::ops::Hovered(n);
    }
  }
  return false;
}

}  // namespace detail::ops

// The stored flag is reported only while the owning list's node still exists.
bool ListRow::Selected() const { return detail::nodeOf(owner_) ? selected_ : false; }

bool ListRow::ListFocused() const {
  Node* n = detail::nodeOf(owner_);
  return n && detail::ops::FocusWithin(*n);
}

}  // namespace velk::ui
