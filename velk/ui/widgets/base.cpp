// Control bases: buttons, toggles and checkboxes, popovers, the select's
// trigger, and the node operations that belong with them (Step, Vertical,
// Highlighted). The select's option-typed steps are templates in base.h.
#include "velk/ui/widgets/base.h"

#include "velk/ui/widgets/controls.h"

#include "velk/ui/core/binding.h"
#include "velk/ui/core/lazy_impl.h"
#include "velk/ui/core/extra.h"

namespace velk::ui::detail {

// Explicit instantiation, so Lazy's member definitions from lazy_impl.h are compiled for Locals in
// this file.
template class Lazy<Locals>;

// Searches the entries in order. The returned pointer stays valid until put replaces that key.
std::any* Locals::find(std::uint64_t key) {
  for (Entry& e : entries)
    if (e.key == key) return e.value.get();
  return nullptr;
}

// Keys stay unique: a key already present gets a fresh cell, and a new key is appended. Because
// values sit behind unique_ptr, growing the vector moves no stored value.
std::any& Locals::put(std::uint64_t key, std::any v) {
  for (Entry& e : entries) {
    if (e.key != key) continue;
    // A new cell: references to the old value may still be held this pass.
    e.value = std::make_unique<std::any>(std::move(v));
    return *e.value;
  }
  entries.push_back({key, std::make_unique<std::any>(std::move(v))});
  return *entries.back().value;
}

namespace {

// Access roles: ui roles are the platform's plus 2.
constexpr Role kRoleCheckbox = platform::kRoleCheckbox + 2, kRolePopover = platform::kRolePopover + 2,
               kRolePopUpButton = platform::kRolePopUpButton + 2;
constexpr std::uint32_t kToggle = 0x100000;
// Attachment anchors: the panel's top-start corner on the trigger's
// bottom-start corner.
constexpr Anchor kBottomStart = 11, kTopStart = 9;

}  // namespace

// Answers null when the context has no engine, as outside a frame.
Node* coreRow(Context& c, std::source_location at) {
  Engine* e = engineOf(c);
  return e ? coreRow(*e, at) : nullptr;
}

void coreOverlay(Context& c, FnRef build) {
  if (Engine* e = engineOf(c)) coreOverlay(*e, build);
}

Node* openControl(Context& c, std::source_location at) {
  Engine* e = engineOf(c);
  if (!e) return nullptr;
  // The count is raised here and not lowered in this function, so each opened control needs its
  // endControl.
  ++e->binds.building;
  Node* n = e->newElement(kBox, at);
  ops::Row(*n);
  // The cross-axis alignment is filled in only when ops::Row left it unset.
  if (n->align == AlignUnset) n->align = AlignCenter;
  return n;
}

Element endControl(Node* n) {
  if (!n) return {};
  endBuild(*n->rt);
  return n->rt->handle(*n);
}

Node* coreButtonBase(Context& c, std::source_location at) {
  Node* n = openControl(c, at);
  if (!n) return nullptr;
  n->justify = AlignCenter, n->align = AlignCenter, n->shrink = 0;
  n->flags |= kClickable | kFocusable | kPressTrack;
  return n;
}

Node* toggle(Context& c, bool* value, Role role, std::string_view widget, std::source_location at) {
  if (!value) base::Misusef("ui: {} needs the address of the bool it shows; pass &value", widget);
  Node* n = openControl(c, at);
  if (!n) return nullptr;
  n->shrink = 0;
  n->flags |= kClickable | kFocusable | kPressTrack | kToggle;
  n->widget = n->rt->copy(widget);
  extraOf(*n).role = role;
  if (n->st) {
    // The box of the previous pass is reused when it holds a bool reference.
    if (bool** held = std::any_cast<bool*>(&n->st->bind.valueBinding)) {
      *held = value;
    } else {
      n->st->bind.valueBinding = value;
    }
  }
  registerValueInput(*n, toggleInput);
  rareOf(*n).checked = *value ? 2 : 1;
  return n;
}

Node* coreCheckboxBase(Context& c, bool* value, std::source_location at) {
  Engine* e = engineOf(c);
  // The bool joins the group only while the engine has a CheckGroup set and value is non-null.
  // Pushes happen in build order.
  if (e && e->checks && value) e->checks->boxes.push_back(value);
  return toggle(c, value, kRoleCheckbox, "Checkbox", at);
}

Node* popover(Context& c, Node& trigger, bool* open, bool backdrop, PanelFn content) {
  Engine* e = engineOf(c);
  // A closed popover returns null before any overlay work is done.
  if (!e || !open || !*open) return nullptr;
  Node* panel = nullptr;
  // Captures by reference, so the overlay pass can set `panel` and change *open for the caller.
  auto build = [&] {
    bool dismissed = false;
    const std::source_location here = std::source_location::current();
    if (backdrop) {
      Node* b = e->newElement(kBox, here);
      ops::Absolute(*b);
      for (Length& l : b->inset) l = Length{0, 1};
      b->flags |= kClickable;
      b->popover = &trigger;
      // A click on the backdrop closes the popover and marks it dismissed for this pass.
      if (ops::Clicked(*b)) *open = false, dismissed = true;
    }
    panel = e->newElement(kBox, here);
    extraOf(*panel).role = kRolePopover;
    ops::AttachTo(*panel, &trigger, kBottomStart, kTopStart);
    panel->flags |= kClickable;
    Node* saved = e->parent;
    e->parent = panel;
    content(*panel);
    e->parent = saved;
    // Escape closes the popover in both modes. Without a backdrop, a press outside the panel
    // closes it too.
    if (ops::OverlayShortcut(*panel, 0, KeyEscape) || (!backdrop && ops::PressedOutside(*panel))) {
      *open = false, dismissed = true;
    }
    // Recorded on the panel, so the caller can see the close even though *open is already false.
    panel->dismissed = dismissed;
  };
  coreOverlay(c, FnRef(build));
  return panel;
}

namespace select {

// Reads the pointer position from the engine's committed state.
ui::Point pointerOf(const Node& n) { return {n.rt->committed.pointerX, n.rt->committed.pointerY}; }

void trigger(Node& n, std::string_view printed, bool open) {
  PaintExtra& px = extraOf(n);
  px.accValue = n.rt->copy(printed);
  px.role = kRolePopUpButton;
  // Reports whether the popup is open, for accessibility.
  px.expanded = open;
  n.widget = "Select";
}

bool closing(const Node& n) { return n.rt->closed(); }

}  // namespace select

namespace ops {

namespace {
bool slider(const Node& n) { return n.widget == "Slider" || n.widget == "SliderBase"; }
}  // namespace

void Step(Node& n, double s) {
  // The negated test also rejects NaN, zero and negative steps, and it leaves the node untouched.
  if (!(s > 0)) return;
  n.accStep = s;
  extraOf(n).hooks |= 0x8;
  // A slider also keeps the step in its element-local settings, but only when the node has state.
  if (slider(n) && n.st) coreLocal<SliderSettings>(n, SliderKey{}).now.step = s;
}

void Vertical(Node& n) {
  // Only the slider base takes a vertical orientation; any other widget is left as it is.
  if (n.widget != "SliderBase") return;
  if (n.st) coreLocal<SliderSettings>(n, SliderKey{}).now.vertical = true;
  n.vertical = true;
  extraOf(n).hooks |= 0x10;
}

bool Highlighted(Node& n) { return n.highlighted; }

}  // namespace ops

}  // namespace velk::ui::detail
