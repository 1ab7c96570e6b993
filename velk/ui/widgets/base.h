// Control bases: the behaviour-only layer under the styled controls. A base
// makes the element, its input behaviour, its bound value and its
// accessibility role, and paints nothing; the styled widget dresses it.
//
// Everything here runs inside a build pass. A base that opens a control
// (coreButtonBase, toggle, coreCheckboxBase, the trigger of coreSelectBase)
// counts an element constructor in progress, which the caller ends with
// endControl once it has built the control's children: the control's bound
// value is written back and its after-the-inputs work runs then.
//
//   detail::Node* n = detail::coreButtonBase(c, at);
//   ...styling, label children...
//   return detail::endControl(n);
//
// Outside a frame every base answers none (a null node, empty parts).
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

// ---- Per-element local values ---------------------------------------------

// A state's local values: one typed value per key, living as long as the
// state. Values sit behind their own allocation so that a reference to one
// stays valid while other keys are added.
struct Locals {
  struct Entry {
    std::uint64_t key = 0;
    std::unique_ptr<std::any> value;
  };
  std::vector<Entry> entries;
  // The value under key, or none.
  std::any* find(std::uint64_t key);
  // Stores v under key, replacing what was there; returns the stored value.
  std::any& put(std::uint64_t key, std::any v);
};

// The local value of type T under key in the node's state: made from init()
// on first use, or when the value kept under key has another type. Keys are
// anything an element key may be (strings, integers, enums, tagged types).
template <class T, class K, class Init>
T& coreLocal(Node& n, const K& key, Init&& init) {
  const std::uint64_t h = keyOf(key).h;
  Locals& l = n.st->locals.get();
  if (std::any* v = l.find(h)) {
    if (T* t = std::any_cast<T>(v)) return *t;
  }
  return *std::any_cast<T>(&l.put(h, std::any(std::in_place_type<T>, init())));
}
template <class T, class K>
T& coreLocal(Node& n, const K& key) {
  return coreLocal<T>(n, key, [] { return T{}; });
}

// ---- Building blocks -----------------------------------------------------------

// A box under the current parent laid out as a row, its items centred on
// the cross axis unless set otherwise. Counts no constructor.
Node* coreRow(Context& c, std::source_location at = std::source_location::current());
// Runs build with the overlay layer's root as the current parent (its
// elements take the direction of the element that was current), then
// restores the current parent.
void coreOverlay(Context& c, FnRef build);

// Opens a control: a row as coreRow makes it, counted as an element
// constructor in progress until endControl.
Node* openControl(Context& c, std::source_location at = std::source_location::current());
// Ends the constructor a base opened: applies the bindings registered
// inside it and answers the element's handle (the zero Element for none).
Element endControl(Node* n);

// ---- Bases -------------------------------------------------------------------------

// A button: a row centring its content on both axes, clickable, focusable
// and press-tracked, never shrunk. Its click is read with Clicked.
Node* coreButtonBase(Context& c, std::source_location at = std::source_location::current());

// A two-state control bound to *value (never null): a click flips the bool
// and marks the element changed; checked shows the value (2 true, 1 false).
Node* toggle(Context& c, bool* value, Role role, std::string_view widget,
             std::source_location at = std::source_location::current());

// A checkbox: a toggle with the check-box role, joining the checkbox group
// being built, if any.
Node* coreCheckboxBase(Context& c, bool* value, std::source_location at = std::source_location::current());

// A checkbox group being built: the bound bools of the checkbox bases built
// inside it, in build order. Set the engine's `checks` to one while its
// children are built.
struct CheckGroup {
  std::vector<bool*> boxes;
};

// A popover panel attached under trigger while *open holds (none while
// closed). With backdrop, a click on the layer around the panel closes it;
// without one, a press outside the panel does. Escape closes it in both
// cases. content builds the panel's children; the panel's `dismissed` says
// whether it was closed in this pass.
class PanelFn {
 public:
  template <class F>
  PanelFn(F& f) : obj_(&f), call_([](void* o, Node& n) { (*static_cast<F*>(o))(n); }) {}  // NOLINT
  void operator()(Node& n) const { call_(obj_, n); }

 private:
  void* obj_;
  void (*call_)(void*, Node&);
};
Node* popover(Context& c, Node& trigger, bool* open, bool backdrop, PanelFn content);

// ---- Node operations of the bases (exposed on Element) ---------------------------

// Element-local slider settings under SliderKey: the options of this pass
// (now) and those the slider last showed.
struct SliderOptions {
  double step = 0;
  bool vertical = false;
  friend bool operator==(const SliderOptions&, const SliderOptions&) = default;
};
struct SliderSettings {
  SliderOptions now, shown;
};
struct SliderKey {
  friend std::uint64_t velk_key_hash(const SliderKey&) { return 0x51D3; }
};

// ---- Select ------------------------------------------------------------------------

namespace select {
// The printed form of an option value for accessibility.
template <class T>
std::string print(const T& v) {
  if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    return std::string(std::string_view(v));
  } else if constexpr (fmt::is_formattable<T>::value) {
    return fmt::format("{}", v);
  } else {
    return {};
  }
}
// The engine's current pointer position.
ui::Point pointerOf(const Node& n);
// The steps of the select that do not depend on the option type.
void trigger(Node& n, std::string_view printed, bool open);
bool closing(const Node& n);
}  // namespace select

// An option value of a select: compared with ==, copied, and zero-made.
template <class T>
concept SelectOption = std::equality_comparable<T> && std::copyable<T> && std::default_initializable<T>;

// What the select base hands the styled select: the trigger and the
// select's locals (kept in the trigger's state). Options are compared with
// the type's equality. Valid for the pass that made it.
template <SelectOption T>
class SelectParts {
 public:
  Node* Trigger = nullptr;  // the select's button; none outside a frame

  // Whether the popup is open.
  bool Open() const { return open_ && *open_; }
  // The popup panel with the options build makes (through Item); none while
  // closed. The panel is at least as wide as the trigger was at the last
  // layout; the options built become the list the keyboard walks in the
  // next pass.
  template <class F>
  Node* Popup(F&& build);
  // One option row for v: highlighted as the keyboard or the pointer says,
  // checked when v is the bound value, choosing v when clicked.
  Node* Item(const T& v, std::source_location at = std::source_location::current());
  // Highlights v when it was among the previous pass's options.
  void Highlight(const T& v);

  // The select's own: the build context, the bound value, and the locals
  // "open", "highlight", "values", "pointer", "shown" and "shows" of the
  // trigger; next_ gathers the options of the popup being built.
  Context* c_ = nullptr;
  T* selected_ = nullptr;
  bool* open_ = nullptr;
  std::int64_t* highlight_ = nullptr;
  std::vector<T>* values_ = nullptr;
  std::vector<T> next_;
  ui::Point* pointer_ = nullptr;
  T* shown_ = nullptr;
  bool* shows_ = nullptr;
};

// The select's shared cells, as its callbacks see them.
template <class T>
struct SelectCells {
  Node* trigger;
  T* selected;
  bool* open;
  std::int64_t* highlight;
  std::vector<T>* values;
  ui::Point* pointer;
  bool* shows;

  void choose(const T& v) const {
    if (!(v == *selected)) {
      *selected = v;
      changeNotice(*trigger->rt, *trigger->st);
    }
    *open = false;
    trigger->rt->consume();
  }
  void reset() const {
    *highlight = -1, *shows = false, *pointer = select::pointerOf(*trigger);
    trigger->rt->consume();
  }
  // After the inputs: the trigger's click and keys.
  void keys() const {
    Node& t = *trigger;
    if (ops::Clicked(t)) {
      *open = !*open;
      reset();
      return;
    }
    if (!*open) {
      const bool down = ops::Shortcut(t, 0, KeyDown), up = ops::Shortcut(t, 0, KeyUp);
      if (down || up) *open = true, reset();
      return;
    }
    const bool down = ops::Shortcut(t, 0, KeyDown), up = ops::Shortcut(t, 0, KeyUp);
    const bool home = ops::Shortcut(t, 0, KeyHome), end = ops::Shortcut(t, 0, KeyEnd);
    const bool enter = ops::Shortcut(t, 0, KeyEnter), space = ops::Shortcut(t, 0, KeySpace);
    const auto n = static_cast<std::int64_t>(values->size());
    if (n == 0) return;
    std::int64_t& h = *highlight;
    if (down) h = std::max<std::int64_t>(std::min(h + 1, n - 1), 0), t.rt->consume();
    if (up) h = std::max<std::int64_t>(std::min(h - 1, n - 1), 0), t.rt->consume();
    if (home) h = 0, t.rt->consume();
    if (end) h = std::max<std::int64_t>(n - 1, 0), t.rt->consume();
    if ((enter || space) && h >= 0 && h < n) choose((*values)[static_cast<std::size_t>(h)]);
  }
};

// A select bound to *selected (never null): a button-base trigger with the
// pop-up button role, whose popup the styled select builds with the parts.
// The trigger opens the constructor the caller ends with endControl.
template <SelectOption T>
SelectParts<T> coreSelectBase(Context& c, T* selected, std::source_location at = std::source_location::current()) {
  if (!selected) base::Misuse("ui: Select needs the address of the value it shows; pass &value");
  SelectParts<T> p;
  Node* t = coreButtonBase(c, at);
  if (!t) return p;
  p.Trigger = t, p.c_ = &c, p.selected_ = selected;
  p.open_ = &coreLocal<bool>(*t, "open", [] { return false; });
  p.highlight_ = &coreLocal<std::int64_t>(*t, "highlight", [] { return std::int64_t{-1}; });
  p.values_ = &coreLocal<std::vector<T>>(*t, "values");
  p.pointer_ = &coreLocal<ui::Point>(*t, "pointer");
  p.shown_ = &coreLocal<T>(*t, "shown");
  p.shows_ = &coreLocal<bool>(*t, "shows", [] { return false; });
  SelectCells<T> cells{t, selected, p.open_, p.highlight_, p.values_, p.pointer_, p.shows_};
  registerAction(*t, store<void()>(t->rt->handle(*t), [cells] { cells.keys(); }));
  select::trigger(*t, select::print(*selected), *p.open_);
  return p;
}

template <SelectOption T>
template <class F>
Node* SelectParts<T>::Popup(F&& build) {
  if (!Trigger) return nullptr;
  auto content = [&](Node& panel) {
    panel.minW = Length{ops::Bounds(*Trigger).W, 1};
    next_.clear();
    build();
    *values_ = next_;
  };
  return popover(*c_, *Trigger, open_, true, content);
}

template <SelectOption T>
Node* SelectParts<T>::Item(const T& v, std::source_location at) {
  if (!Trigger) return nullptr;
  const auto i = static_cast<std::int64_t>(next_.size());
  next_.push_back(v);
  Node* row = coreRow(*c_, at);
  if (!row) return nullptr;
  row->flags |= kClickable | kPressTrack;
  std::int64_t& h = *highlight_;
  if (h == -1 && v == *selected_) h = i;
  if (ops::Hovered(*row)) {
    const ui::Point now = select::pointerOf(*row);
    if (!(now == *pointer_)) {
      *pointer_ = now;
      if (h != i) h = i, row->rt->consume();
    }
  }
  row->highlighted = h == i;
  if (row->highlighted && !(*shows_ && *shown_ == v)) {
    *shown_ = v, *shows_ = true;
    if (!select::closing(*row)) ops::ScrollIntoView(*row);
  }
  rareOf(*row).checked = v == *selected_ ? 2 : 1;
  SelectCells<T> cells{Trigger, selected_, open_, highlight_, values_, pointer_, shows_};
  auto clicked = [cells, row, v] {
    if (ops::Clicked(*row)) cells.choose(v);
  };
  registerAction(*row, store<void()>(row->rt->handle(*row), std::move(clicked)));
  return row;
}

template <SelectOption T>
void SelectParts<T>::Highlight(const T& v) {
  if (!Trigger) return;
  for (std::size_t i = 0; i < values_->size(); ++i) {
    if (!((*values_)[i] == v)) continue;
    if (*highlight_ != static_cast<std::int64_t>(i)) *highlight_ = static_cast<std::int64_t>(i), Trigger->rt->consume();
    return;
  }
}

}  // namespace velk::ui::detail
