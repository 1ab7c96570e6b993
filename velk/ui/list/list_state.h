// Virtualised lists: the program-owned state of a list, the identity of its
// rows, the multi-selection store and the list constructor. A list of n
// rows builds only the rows that cover its viewport (and two on each side);
// everything that outlives a frame lives in the ListState the program
// passes to List in every pass.
//
//   ui::ListState state;   // kept by the program, never copied
//   int selected = -1;
//   state.Selected = &selected;
//   state.Key = [&](int i) { return ui::ListKey(items[i].id); };
//   ui::List(c, &state, static_cast<int>(items.size()), [&](int i) { ui::Text(c, items[i].name); });
#pragma once

#include <concepts>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_set>
#include <vector>

#include "velk/ui/core/handle.h"
#include "velk/ui/ui.h"

namespace velk::ui {

class Menu;

namespace detail {
struct listInner;
struct listFrame;
}  // namespace detail

// The identity of a row: an integer, a string or a value of another type
// that has equality and velk_key_hash (the element-key types). Two keys are
// equal when they hold the same type and equal values; the zero key holds
// none. Keys compare without the process stopping: a type without equality
// does not compile.
class ListKey {
 public:
  ListKey() = default;
  template <class T>
    requires(!std::is_same_v<std::remove_cvref_t<T>, ListKey>)
  ListKey(const T& v) {  // NOLINT: keys convert implicitly
    using U = std::remove_cvref_t<T>;
    if constexpr (std::is_convertible_v<const U&, std::string_view>) {
      kind_ = kString, s_ = std::string(std::string_view(v));
    } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
      kind_ = kInt, type_ = &detail::typeTag<U>;
      if constexpr (std::is_enum_v<U>) {
        i_ = static_cast<std::int64_t>(static_cast<std::underlying_type_t<U>>(v));
      } else {
        i_ = static_cast<std::int64_t>(v);
      }
    } else {
      static_assert(std::equality_comparable<U>, "ui: a list key must be comparable with ==");
      static_assert(detail::AdlKeyHash<U>, "ui: a list key of a class type needs velk_key_hash");
      kind_ = kOther, type_ = &detail::typeTag<U>;
      other_ = std::make_shared<const U>(v);
      eq_ = [](const void* a, const void* b) { return static_cast<bool>(*static_cast<const U*>(a) == *static_cast<const U*>(b)); };
      i_ = static_cast<std::int64_t>(velk_key_hash(v));
    }
  }

  bool Set() const { return kind_ != kNone; }
  friend bool operator==(const ListKey& a, const ListKey& b) {
    if (a.kind_ != b.kind_ || a.type_ != b.type_) return false;
    switch (a.kind_) {
      case kNone: return true;
      case kInt: return a.i_ == b.i_;
      case kString: return a.s_ == b.s_;
      case kOther: return a.i_ == b.i_ && a.eq_(a.other_.get(), b.other_.get());
    }
    return false;
  }
  // A hash of the value, equal for equal keys.
  std::uint64_t Hash() const;
  // The element identity of a row with this key.
  detail::KeyValue Identity() const;

 private:
  enum Kind : std::uint8_t { kNone, kInt, kString, kOther };
  Kind kind_ = kNone;
  const void* type_ = nullptr;  // the value's type for integers and other values
  std::int64_t i_ = 0;          // an integer, or the other value's hash
  std::string s_;
  std::shared_ptr<const void> other_;
  bool (*eq_)(const void*, const void*) = nullptr;
};

struct ListKeyHash {
  std::size_t operator()(const ListKey& k) const { return static_cast<std::size_t>(k.Hash()); }
};

// A multi-selection: the set of selected row keys, implemented by the
// program (the list never makes one).
class Selector {
 public:
  virtual ~Selector() = default;
  // Empties the selection; true when it held anything.
  virtual bool clear() = 0;
  virtual bool has(const ListKey& key) const = 0;
  // Selects or deselects key; true when that changed the selection.
  virtual bool set(const ListKey& key, bool on) = 0;
  virtual int size() const = 0;
};

// The usual Selector: a hash set of keys.
class KeySet final : public Selector {
 public:
  bool clear() override {
    bool any = !keys_.empty();
    keys_.clear();
    return any;
  }
  bool has(const ListKey& key) const override { return keys_.contains(key); }
  bool set(const ListKey& key, bool on) override { return on ? keys_.insert(key).second : keys_.erase(key) > 0; }
  int size() const override { return static_cast<int>(keys_.size()); }
  const std::unordered_set<ListKey, ListKeyHash>& Keys() const { return keys_; }

 private:
  std::unordered_set<ListKey, ListKeyHash> keys_;
};

// Table configuration the state carries for table views.
struct TableLayout {
  std::vector<std::string> Order;         // column ids in display order
  std::map<std::string, float> Widths;    // width by column id
};
struct SortOrder {
  std::string Column;
  bool Descending = false;
};
// The column part of a cell selection.
struct ColumnRange {
  std::string Cursor, Anchor;  // column ids: the moving and the fixed end
  bool All = false;            // every column, the row-header column included
  friend bool operator==(const ColumnRange&, const ColumnRange&) = default;
};

// The state of one list, owned by the program and passed to List in every
// pass; it serves one list per build pass. A default-made state is ready:
// the first build initialises it.
class ListState {
 public:
  ListState();
  ~ListState();
  ListState(const ListState&) = delete;
  ListState& operator=(const ListState&) = delete;

  // ---- Set by the program ----
  // The identity of a row. When set, the view, the selected row, the pivot
  // and the focused row follow their keys as rows are inserted, removed or
  // moved; without it a row's key is its index.
  std::function<ListKey(int row)> Key;
  // When rows change, keep the view's row index and offset rather than its
  // first row's key.
  bool KeepOffset = false;
  // While the end is shown, keep showing it as rows are added.
  bool FollowEnd = false;
  // How rows added while following slide in; none: they appear at once.
  std::optional<Animation> FollowAnimation;
  // Single selection: the program's selected row, -1 for none; the list writes it.
  int* Selected = nullptr;
  // Multi-selection by key.
  Selector* Selection = nullptr;
  // A secondary click on an unselected row leaves the selection unchanged.
  bool MenuKeepsSelection = false;
  // The accessibility label of a row, also what type-ahead matches.
  std::function<std::string(int row)> Label;
  // Section-header rows: not selectable, pinned while their section scrolls.
  std::function<bool(int row)> Header;
  // Reordering by drag: the dragged rows (ascending) and the insertion index 0..n.
  std::function<void(const std::vector<int>& rows, int at)> Reorder;
  bool DragSelect = false;
  bool CellSelect = false;
  ColumnRange Cells;
  SortOrder* Sort = nullptr;
  std::vector<SortOrder>* SortBy = nullptr;
  TableLayout Columns;
  bool RoundRows = false;
  std::function<void(Menu* menu, int column)> HeaderMenu;
  std::function<void(Menu* menu, int row, int column)> CellMenu;

  // The handle of the list element, bound at every build.
  ui::Handle& Handle() { return handle_; }

  // ---- Scrolling and visibility ----
  // The next layout brings row into view: align 1 centres it, 2 puts it at
  // the end, anything else at the start. Of several requests the last counts.
  void ScrollTo(int row, Align align = AlignStart);
  // The next layout brings row into view with the least movement.
  void ScrollIntoView(int row);
  void ScrollToEnd();
  // The first and last visible rows of the last layout; (0, -1) before it.
  std::pair<int, int> Visible();
  // The last layout showed the end of the content.
  bool AtEnd();

  // ---- Focus and selection ----
  // Give the list keyboard focus; true when the state built a list in this pass.
  bool Focus(const Context& c);
  bool FocusWithin(const Context& c);
  bool Focused(const Context& c);
  // Registers the key on the list; true when it was pressed while the list had focus.
  bool Shortcut(const Context& c, Modifiers mods, ui::Key key);
  // Multi-selection: extends the selection from the pivot to row.
  void ExtendTo(int row);
  // A drag selection is in progress.
  bool DragSelecting();

  // ---- Cell selection (tables) ----
  bool CellSelected(int row, int column);
  std::vector<std::string> SelectedColumns();
  void SelectColumns(std::string_view from, std::string_view to);

  // The list's own records.
  detail::listInner& inner();

 private:
  ui::Handle handle_;
  std::unique_ptr<detail::listInner> in_;
};

// What a row callback given to Element::Rows receives.
struct ListRow {
  Context* Ctx = nullptr;
  int Index = 0;
  // The row is selected (false once the list element is stale).
  bool Selected() const;
  // The list element or something inside it has keyboard focus.
  bool ListFocused() const;

  Element owner_;
  bool selected_ = false;
};

// A list of n rows. With a row builder the rows are built at once; with
// none the list waits for Element::Rows (after Element::ItemKey and
// Element::Selection). With no state the list keeps its own.
Element List(Context& c, ListState* s, int n, Here at = Here::current());
Element List(Context& c, ListState* s, int n, const std::function<void(int row)>& row, Here at = Here::current());
// Builders given as a list: more than one stops the process.
Element List(Context& c, ListState* s, int n, std::span<const std::function<void(int row)>> rows,
             Here at = Here::current());

}  // namespace velk::ui
