// The list's own records behind ListState: the view anchor, the pending
// scroll request, the height table, following the end, the selection
// cursor and pivot, the rows of the last layout and the per-build frame.
// For the list files and their tests.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/list/list_heights.h"
#include "velk/ui/list/list_state.h"
#include "velk/ui/motion/motion.h"

namespace velk::ui::detail {

// A table from a 64-bit key to a value with open addressing, whose storage
// (and the values' own) is kept when it is cleared: a steady frame refills
// it without allocating.
template <class T>
class idTable {
 public:
  T* find(std::uint64_t k) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = index(k);; i = (i + 1) & (slots_.size() - 1)) {
      if (slots_[i].gen != gen_) return nullptr;
      if (slots_[i].k == k) return &slots_[i].v;
    }
  }
  bool contains(std::uint64_t k) { return find(k) != nullptr; }
  // The value under k, kept from an earlier use of the slot when new.
  T& put(std::uint64_t k) {
    if ((n_ + 1) * 2 > slots_.size()) grow();
    for (std::size_t i = index(k);; i = (i + 1) & (slots_.size() - 1)) {
      Slot& s = slots_[i];
      if (s.gen != gen_) {
        s.gen = gen_, s.k = k;
        ++n_;
        return s.v;
      }
      if (s.k == k) return s.v;
    }
  }
  void clear() {
    if (n_ == 0) return;
    n_ = 0;
    if (++gen_ == 0) {
      for (Slot& s : slots_) s.gen = 0;
      gen_ = 1;
    }
  }
  bool empty() const { return n_ == 0; }
  std::size_t size() const { return n_; }
  template <class F>
  void each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.gen == gen_) f(s.k, s.v);
  }

 private:
  struct Slot {
    std::uint64_t k = 0;
    std::uint32_t gen = 0;
    T v{};
  };
  std::size_t index(std::uint64_t k) const {
    return static_cast<std::size_t>((k * 0x9E3779B97F4A7C15ull) >> 29) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 16 : old.size() * 2, Slot{});
    const std::uint32_t g = gen_;
    gen_ = 1, n_ = 0;
    for (Slot& s : old)
      if (s.gen == g) put(s.k) = std::move(s.v);
  }
  std::vector<Slot> slots_;
  std::size_t n_ = 0;
  std::uint32_t gen_ = 1;
};

struct listRequest {
  bool set = false, end = false, near = false, offset = false, hint = false;
  int row = 0;
  Align align = 0;
  double y = 0;
};

// The end of the content as one layout left it.
struct followMark {
  bool seen = false;
  int row = 0;
  ListKey key;
  double below = 0, content = 0, height = 0;
  float width = 0;
  bool hugs = false;
};

struct listRowID {
  int row = 0;
  ListKey key;
};

// The cache of the nearest-header search: for rows stop..from the nearest
// header at or above is row.
struct listHeader {
  int row = -1, from = 0, stop = 0;
  bool ok = false;
};

struct tableCol {
  std::string id;
  int col = 0;
  bool rowHeader = false;
  std::uint64_t head = 0;
};

struct tableDrag {
  std::string id;
  float dx = 0;
  bool moving = false;
  std::string fit;
};

// One column's fit request of a table build.
struct tableFit {
  std::string id;
  std::vector<Node*> cells;
  TableLayout* layout = nullptr;
  tableDrag* drag = nullptr;
  bool done = false;
  void apply();
};

struct listRow {
  int i = 0;
  ListKey key;
  Node* e = nullptr;
  double y = 0;
};

struct rowBuild {
  listFrame* f = nullptr;
  int i = 0;
  ListKey key;
  bool clicked = false, chosen = false, dbl = false;
};

// One build of one list.
struct listFrame {
  // The layout's row tops by position in rows, kept so that a steady frame
  // reuses its storage.
  std::vector<double> ys;
  Engine* rt = nullptr;
  Node* e = nullptr;      // the list element
  Node* owner = nullptr;  // owns selection, focus and bindings (e for every list here)
  ListState* s = nullptr;
  int n = 0;
  std::function<void(int)> builder;  // the row builder
  std::uint64_t frame = 0;
  std::int64_t pass = -1;
  bool flat = false, tree = false, grid = false;
  const Theme* theme = nullptr;
  std::vector<listRow> rows;
  idTable<std::size_t> at;  // by row index
  rowBuild rb;
  rowBuild* current = nullptr;  // the row build the program's builder sees
  // The Element::Rows callback and what its rows receive, kept here so that
  // the builder calling it stays small enough not to allocate.
  std::function<void(const ListRow&)> rowsFn;
  Context* rowsCtx = nullptr;
  Element rowsList;

  Node* build(int i);
  Node* buildLate(int i);
  // Selection (list_select.cpp).
  void click(int i, Modifiers mods);
  void clickAt(int i, float x, float y, Modifiers mods);
  bool chosenAt(int i, float x, float y);
  bool chosen(int i);
  void choose(int i);
  void toggle(int i);
  void extend(int i);
  void lead(int i, bool reset);
  void chooseAll();
  int step(int from, int d);
  int page(int dir);
  void navigate();
  int typed(std::string_view text);
  bool header(int i) const;
  ListKey keyOf(int i) const;
  // The cursor slot: Selected, else lead with Selection; none.
  int* cursor();
  void notice();
  // Reordering (list_reorder.cpp).
  void reorderRow(Node& row, int i);
  std::vector<int> dragged(int i);
  void reorder();
  int dropAt(float y);
  // Cells (list_cells.cpp).
  int columnAt(float x, float y);
  void cellKeys(bool collapse, bool all);
  void revealColumn(int i);
  void startDragCells(bool extend, float x, float y);
  void dragCells();
  void chooseAllColumns();
  // Drag selection (list_drag_select.cpp).
  void dragSelect();
  int rowAtPointer();
};

// The drag value of a row drag: the rows it carries, from its list.
struct rowDrag {
  ListState* s = nullptr;
  std::vector<int> rows;
  std::int64_t ItemCount() const { return static_cast<std::int64_t>(rows.size()); }
};

// The value binding of a selectable row: its index, set once the row was
// built. Its list is the row's parent (rowFrame), so the binding fits in
// std::any without a heap record and a row scrolled into view allocates
// nothing.
struct listRowInput {
  int i = -1;
};
// The frame of the list whose row has state st, and the row's binding;
// none when st is not a built row of a list.
struct rowOfList {
  listFrame* f = nullptr;
  int i = 0;
};
rowOfList rowFrame(Engine& rt, State* st);

struct dragSelection {
  bool on = false, add = false;
  int from = 0;
  std::uint64_t id = 0;
  std::string fromCol;
};

struct listInner {
  int anchor = 0;
  double inset = 0;
  ListKey anchorKey;
  bool following = false, started = false;
  channel followLag;
  followMark follow, followWas;
  channel followBase;
  std::uint64_t followFrame = 0;
  bool laidOut = false;
  double wroteY = 0;
  listRequest req;
  listHeights heights;
  float width = -1;
  double gap = 0, padTop = 0, border = 0;
  int first = 0, last = -1;
  bool atEnd = false, read = false;
  int selRow = -1;
  ListKey selKey;
  int lead = -1, pivot = -1, span = 0;
  ListKey pivotKey;
  int pivotRow = -1;
  listHeader header;
  idTable<listRowID> rows;
  listFrame frame;
  bool editables = false, editablesNow = false;
  ListKey editKey;
  bool editAsked = false;
  dragSelection dragSel;
  std::vector<tableCol> tableCols;
  tableFit fit;  // the column fit a table asked for in this build
};

// ---- State operations (list_state.cpp) ----

// Follows the row set's changes before the rows are planned.
void sync(ListState& s, Node& e, int n);
// The row holding key within 1000 rows of near.
std::pair<int, bool> find(ListState& s, const ListKey& key, int near, int n);
// The row at content offset y and its top relative to the list's top edge.
std::pair<int, double> anchorAt(ListState& s, double y);
// Records the layout for the next frame.
void remember(ListState& s, Node& e, int first, int last, bool atEnd, double y);
// The nearest header at or above row i, -1 for none.
int headerAbove(ListState& s, int i, int n);
// The key of row i: Key(i), or i.
ListKey rowKey(ListState& s, int i);
// The cursor slot of a state: Selected, else lead with Selection; none.
int* cursorSlot(ListState& s);

// ---- Building (list_build.cpp) ----

// The rows [lo, hi) to build in the build pass around the anchor.
struct listPlan {
  int anchor = 0, lo = 0, hi = 0;
};
listPlan plan(ListState& s, Node& e, int n);
void buildList(Engine& rt, Node& e, Node& owner, ListState& s, int n, std::function<void(int)> row, std::uint8_t mode);
// The focused row, when keyboard focus lies in one of the list's rows.
std::pair<int, bool> focusedRow(ListState& s, Node& e, int n);
// The list state of a list element, none for other elements.
ListState* listStateOf(const Node& e);

// ---- Layout (list_layout.cpp) ----

// The most rows realised in one frame.
inline constexpr int kMaxRealised = 4096;

// ---- Write-back (list_select.cpp) ----

void listRowValueInput(Node& n);
void listInput(Node& n);
// Before a context menu opens: the row under the pointer becomes the
// selection unless it is chosen (or the list keeps its selection).
void chooseRowAt(Engine& rt, const std::vector<std::uint64_t>& ids, float x, float y);
// Once per frame: scrolls a list under a drag selection near its edges.
void scrollDragSelect(Engine& rt);

}  // namespace velk::ui::detail
