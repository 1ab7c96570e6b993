/*
 * Builds the platform accessibility tree from the engine's nodes and carries platform
 * accessibility actions back into the engine. Walk visits elements depth-first, in-flow children
 * before absolute ones. It appends an AccessNode for each exposed element, whose Parent is the
 * index in tree.Nodes of its nearest exposed ancestor, or -1 at the top. Unexposed elements pass
 * their parent index down, so their children attach to that ancestor. accessTree starts at the
 * root or, under a modal, at the overlay layers from the modal layer on, then picks Focus.
 * accessAction turns an action into clicks, focus, key presses or editor edits, and Accessibility
 * builds a tree only while turned on.
 */
#include "velk/ui/input/access.h"

#include "velk/ui/core/engine.h"
#include "velk/ui/core/events.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/core/routing.h"
#include "velk/ui/core/lazy_impl.h"
#include "velk/ui/core/extra.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

// Explicit instantiation, placed where lazy_impl.h is included.
template class Lazy<Accessibility>;

namespace {

using platform::AccessNode;
using platform::AccessRole;

// Bits of the node and state flags words, tested here by name alongside the engine's own flag
// constants.
constexpr std::uint32_t kTextInputFlag = 0x4, kExitGhost = 0x8000000, kListRow = 0x200000, kMenuButtonFlag = 0x1000000;

platform::RectF rectF(float x, float y, float w, float h) {
  return {static_cast<double>(x), static_cast<double>(y), static_cast<double>(w), static_cast<double>(h)};
}

// Either the text-input kind, or any node carrying the text-input flag bit.
bool editable(const Node& n) { return n.kind == kTextInput || (n.flags & kTextInputFlag) != 0; }
// Skipped nodes drop their whole subtree from both the text and the tree.
bool skipped(const Node& n) { return (n.flags & (kInvisible | kExitGhost)) != 0; }

// Joins non-empty texts in depth-first order with one space, so children "Save" and "All" give
// "Save All". A text node's own children are not visited.
void appendText(const Node& n, std::string& out) {
  if (skipped(n)) return;
  if (n.kind == kText) {
    if (!n.text.empty()) {
      if (!out.empty()) out.push_back(' ');
      out.append(n.text);
    }
    return;
  }
  for (const Node* c = n.first; c; c = c->next) appendText(*c, out);
}

struct Walk {
  Engine& e;
  const AccessInputs& in;
  platform::AccessTree& tree;
  // Set when the focused id is visited, even on an unexposed element. accessTree reports Focus
  // only if it was, so focus outside the walked part, such as behind a modal, is not reported.
  bool focusSeen = false;

  // Disabled nodes still get their states, labels and values, but return before any actions or
  // text-field details are added. Later steps override earlier ones: list positions over setPos
  // and setSize, and the node's own description over the paint description.
  void details(const Node& n, AccessNode& node, platform::AccessRole role, bool off) {
    const PaintExtra& px = extraIn(n);
    const Rare& rare = rareIn(n);
    if (off) node.States |= platform::kStateDisabled;
    if (px.segment) node.States |= platform::kStateSegment;
    if (px.hooks & 0x10) node.States |= platform::kStateVertical;
    if (px.search) node.States |= platform::kStateSearchField;
    if (px.invalid || n.invalid) node.States |= access::kStateInvalid;
    if (px.sort == 1) node.States |= access::kStateSortedUp;
    if (px.sort == 2) node.States |= access::kStateSortedDown;
    node.Description = px.description;
    // A borrowed name fills an empty label or, with nameJoin, is put in front of it: label
    // "Delete" borrowing "Row 3" becomes "Row 3 Delete".
    if (px.nameFrom) {
      const std::string other = nameOf(*px.nameFrom);
      if (node.Label.empty()) {
        node.Label = other;
      } else if (px.nameJoin && !other.empty()) {
        node.Label.insert(0, other + " ");
      }
    }
    if (px.setSize > 0) node.PosInSet = px.setPos, node.SetSize = px.setSize;
    if (px.choosesItems) node.States |= access::kStateChoosesItems;
    if (px.chooseMany) node.States |= access::kStateMultiSelect;
    const access::RoleInfo info = access::Info(role);
    // Inner text is used only if the label is still empty after name borrowing, and only for roles
    // whose info says they take it.
    if (node.Label.empty() && info.fromText) node.Label = innerText(n);
    if (rare.checked == 2) node.States |= platform::kStateChecked;
    if (rare.checked == 3) node.States |= platform::kStateMixed;
    if (px.expanded) node.States |= platform::kStateExpanded;
    if (px.expandable) node.States |= access::kStateExpandable;
    node.Level = px.level;
    node.Value = px.accValue;
    if (px.hasRange) {
      node.Min = px.accRange[0], node.Max = px.accRange[1], node.Now = px.accRange[2];
      node.Step = px.accStep;
    }
    const AccessList list = accessListOf(n);
    if (list.row) node.PosInSet = list.index + 1, node.SetSize = list.count;
    if (list.container) {
      node.SetSize = list.count;
      if (list.selection != 0) node.States |= access::kStateChoosesItems;
      if (list.selection == 2) node.States |= access::kStateMultiSelect;
    }
    // A field's help and error texts (form.cpp) before what a widget set.
    if (!n.description.empty()) node.Description = n.description;
    if (n.flags & kListRow) node.States |= access::kStateChoosesItems;
    // Off-screen means laid out with a size but without a visible area (vw and vh not both
    // positive).
    if (n.st && !(n.st->vw > 0 && n.st->vh > 0) && n.st->w > 0 && n.st->h > 0) node.States |= access::kStateOffScreen;
    if (off) return;
    if (n.flags & (kFocusable | kTextInputFlag | kListRow)) {
      node.States |= access::kStateFocusable;
      node.Actions |= platform::kActionFocus;
    }
    if (n.flags & kClickable) node.Actions |= platform::kActionPress;
    if (role == platform::kRoleSlider || role == platform::kRoleSpinButton)
      node.Actions |= platform::kActionIncrement | platform::kActionDecrement;
    if (node.States & access::kStateExpandable) node.Actions |= platform::kActionExpand;
    if (editable(n)) textField(n, node);
    // Runs last, so a widget's own fill can change anything set above.
    if (px.accFill) (*px.accFill)(node);
  }

  // An editable input's value, selection and kind, as its editor tells them.
  static void textField(const Node& n, AccessNode& node) {
    AccessText t;
    // Without editor details the node keeps what details already set.
    if (!accessTextOf(n, t)) return;
    if (t.readOnly) {
      node.States |= access::kStateReadOnly;
    } else {
      node.Actions |= platform::kActionSetValue;
    }
    if (t.multiLine) node.States |= platform::kStateMultiLine;
    node.Placeholder = std::move(t.placeholder);
    // The placeholder is still given; the value and the selection are left out.
    if (t.password) {
      // A password's text and selection are not read out.
      node.States |= platform::kStateSecure;
      return;
    }
    node.Value = std::move(t.value);
    node.SelStart = t.selStart, node.SelEnd = t.selEnd;
  }

  // The name another element gives: its label, or a text element's text.
  static std::string nameOf(const Node& other) {
    // The other element's label wins over its text; other elements give an empty name.
    const std::string_view label = rareIn(other).label;
    if (!label.empty()) return std::string(label);
    if (other.kind == kText) return std::string(other.text);
    return {};
  }

  // A paragraph's inline children: links, buttons and other focusable or
  // clickable runs get nodes under the paragraph's; plain styled runs none
  // (their text is already the paragraph's), their children searched instead.
  void inlineKids(const Node& n, std::int64_t parent, bool inScroll, bool off) {
    // Each exposed run's own children are not searched; an unexposed run's children are searched
    // with the same parent index.
    for (const Node* c = n.first; c; c = c->next) {
      // Children without fragments are not laid out as inline text and are skipped.
      if ((c->flags & kInvisible) || c->frags.empty()) continue;
      auto [role, exposed] = accessRole(*c);
      // Plain static text is flattened into the paragraph unless it can be clicked or focused.
      if (!exposed || (role == platform::kRoleStaticText && !(c->flags & (kClickable | kFocusable)))) {
        inlineKids(*c, parent, inScroll, off);
        continue;
      }
      if (c->id == e.committed.focused) focusSeen = true;
      AccessNode node;
      node.ID = c->id;
      node.Parent = parent;
      node.Role = role;
      node.Label = rareIn(*c).label;
      if (c->st) node.Bounds = rectF(c->st->x, c->st->y, c->st->w, c->st->h);
      if (inScroll) node.Actions |= access::kActionScrollIntoView;
      details(*c, node, role, off || (c->flags & kDisabled) != 0);
      tree.Nodes.push_back(std::move(node));
    }
  }

  void element(const Node& n, std::int64_t parent, bool inScroll, bool off) {
    if (skipped(n)) return;
    // Disabled passes down: every descendant of a disabled element is treated as disabled.
    off = off || (n.flags & kDisabled) != 0;
    if (n.id == e.committed.focused) focusSeen = true;
    auto [role, exposed] = accessRole(n);
    std::int64_t childParent = parent;
    if (exposed) {
      AccessNode node;
      node.ID = n.id;
      node.Parent = parent;
      node.Role = role;
      node.Label = rareIn(n).label;
      if (n.st) node.Bounds = rectF(n.st->x, n.st->y, n.st->w, n.st->h);
      if (inScroll) node.Actions |= access::kActionScrollIntoView;
      details(n, node, role, off);
      // The size before push_back is the new node's index. In an empty tree the root gets index 0,
      // so its children get Parent 0.
      childParent = static_cast<std::int64_t>(tree.Nodes.size());
      tree.Nodes.push_back(std::move(node));
      // A text node's children are handled as inline runs, not as elements.
      if (n.kind == kText) {
        inlineKids(n, childParent, inScroll, off);
        return;
      }
      // Leaf roles hide their whole subtree.
      if (access::Info(role).leaf) return;
    }
    // A web view adds a group holding the platform view, bounded by the content box and parented
    // to the nearest exposed node, even when the element itself is not exposed.
    if (n.webView && in.webView) {
      if (platform::WebView* wv = in.webView(n.id)) {
        AccessNode node;
        node.ID = access::WebViewNodeID(n.id);
        node.Parent = childParent;
        node.Role = platform::kRoleGroup;
        if (n.st) node.Bounds = rectF(n.st->cx, n.st->cy, n.st->cw, n.st->ch);
        node.WebView = wv;
        tree.Nodes.push_back(std::move(node));
      }
    }
    // Descendants of a scrolling element get scroll-into-view; the scrolling element itself gets
    // it only inside another.
    const bool scrollsHere = inScroll || scrolls(n);
    // Two passes put absolute children after in-flow ones in reading order, wherever they sit in
    // the child list.
    for (const Node* c = n.first; c; c = c->next)
      if (!(c->flags & kAbsolute)) element(*c, childParent, scrollsHere, off);
    for (const Node* c = n.first; c; c = c->next)
      if (c->flags & kAbsolute) element(*c, childParent, scrollsHere, off);
  }

  // Linear search over the nodes built so far.
  bool has(std::uint64_t id) const {
    for (const AccessNode& a : tree.Nodes)
      if (a.ID == id) return true;
    return false;
  }
};

bool disabledAbove(const Node& n) {
  for (const Node* a = n.parent; a; a = a->parent)
    if (a->flags & kDisabled) return true;
  return false;
}

// Depth-first; returns the first node with the id, or nullptr.
const Node* findNode(const Node& n, std::uint64_t id) {
  if (n.id == id) return &n;
  for (const Node* c = n.first; c; c = c->next)
    if (const Node* f = findNode(*c, id)) return f;
  return nullptr;
}

}  // namespace

// Rules are checked in order, and the first match decides. An explicit role comes first, then
// editable, non-empty text, and images only when labelled. Next come elements both clickable and
// focusable, then scroll areas. Anything else is an unexposed group unless labelled or focusable,
// so a plain box that is clickable but not focusable and has no label is not exposed.
std::pair<AccessRole, bool> accessRole(const Node& n) {
  const Role r = extraIn(n).role;
  if (r == RoleHidden) return {platform::kRoleGroup, false};
  // From RoleGroup up, roles map by offset: RoleGroup + k becomes platform role k.
  if (r >= RoleGroup) return {static_cast<AccessRole>(r - RoleGroup), true};
  if (editable(n)) return {platform::kRoleTextField, true};
  if (n.kind == kText) return {platform::kRoleStaticText, !n.text.empty()};
  if (n.kind == kImage || n.kind == kIcon) return {platform::kRoleImage, !rareIn(n).label.empty()};
  if ((n.flags & kClickable) && (n.flags & kFocusable)) return {platform::kRoleButton, true};
  if (scrolls(n)) return {platform::kRoleScrollArea, true};
  return {platform::kRoleGroup, !rareIn(n).label.empty() || (n.flags & kFocusable) != 0};
}

std::string innerText(const Node& n) {
  std::string out;
  appendText(n, out);
  return out;
}

platform::AccessTree accessTree(Engine& e, const AccessInputs& in) {
  platform::AccessTree tree;
  // Exposed nodes are usually a fraction of the elements; one reservation
  // spares the list's growth its moves.
  tree.Nodes.reserve(static_cast<std::size_t>(e.used()) / 2 + 8);
  Walk w{e, in, tree};
  const Committed& C = e.committed;
  Node* overlay = e.overlay();
  // Only layers from the modal layer onward are walked; earlier layers are left out. Each layer
  // starts disabled if any of its ancestors is disabled.
  if (C.modal != 0 && C.modalLayer != 0 && overlay) {
    bool from = false;
    for (const Node* c = overlay->first; c; c = c->next) {
      from = from || c->id == C.modalLayer;
      if (from) w.element(*c, -1, false, disabledAbove(*c));
    }
  } else if (Node* root = e.root()) {
    w.element(*root, -1, false, false);
  }
  // Focus is set only while the window has focus, something is focused and that element was
  // visited.
  if (in.windowFocused && C.focused != 0 && w.focusSeen && e.root()) {
    std::uint64_t first = C.focused;
    if (const Node* f = findNode(*e.root(), C.focused)) {
      // An active descendant comes first, then a list's chosen row. If neither is in the tree, the
      // focused element is used if present; otherwise Focus stays unset.
      if (const Node* d = extraIn(*f).activeDescendant) {
        first = d->id;
      } else if (const AccessList l = accessListOf(*f); l.container && l.chosen != 0) {
        first = l.chosen;
      }
    }
    if (w.has(first)) {
      tree.Focus = first;
    } else if (w.has(C.focused)) {
      tree.Focus = C.focused;
    }
  }
  // Announcements are copied here and cleared by AfterFrame.
  tree.Announcements = e.announcements();
  return tree;
}

// ---- Actions --------------------------------------------------------------------

namespace {

// Focus for an action: only focusable elements and text inputs; the ring
// shows and the element is brought into view.
void focusOn(Engine& e, State& s) {
  if (!(s.flags & (kFocusable | kTextInputFlag))) return;
  e.setFocus(s.id, true);
  // Shows the focus ring as if focus had come from the keyboard.
  e.paintState.get().focusVisible = true;
  hooks::reveal(e, s.id);
}

// A press and release with no modifiers; the key-down result is ignored.
void typeKey(Engine& e, Key k) {
  (void)e.keyDownPhysical(0, k, 0, false);
  e.keyUp(0, k, 0);
}

}  // namespace

// Returns false if the target is missing, disabled itself or through an ancestor, or the action
// does not apply to it; otherwise returns true after the change.
bool accessAction(Engine& e, const platform::SurfaceEvent& ev) {
  State* s = e.state(ev.ID);
  if (!s || (s->flags & kDisabled)) return false;
  const Node* n = e.root() ? findNode(*e.root(), ev.ID) : nullptr;
  if (n && (n->flags & kDisabled || disabledAbove(*n))) return false;
  const bool input = hooks::hasEditor(s) && (s->flags & kTextInputFlag);
  switch (ev.Action) {
    case access::kPress:
      // Press opens a menu button, records a click with no modifiers on a clickable element, or
      // else takes focus.
      if (s->flags & kMenuButtonFlag) {
        hooks::openMenuButton(e, s);
      } else if (s->flags & kClickable) {
        ++s->clicks, s->clickMods = 0;
        e.noteInput(s);
      } else {
        focusOn(e, *s);
      }
      break;
    case access::kFocus:
      // Focusing a list row counts as a click on it, so the row is chosen rather than merely
      // focused.
      if (s->flags & kListRow) {
        ++s->clicks, s->clickMods = 0;
        e.noteInput(s);
      } else {
        focusOn(e, *s);
      }
      break;
    case access::kIncrement:
    case access::kDecrement: {
      focusOn(e, *s);
      // Up and Down are used when s->rtl is set or the element is a spin button, otherwise Right
      // and Left; incrementing a plain slider presses Right.
      const bool vertical = s->rtl || (n && accessRole(*n).first == platform::kRoleSpinButton);
      const bool up = ev.Action == access::kIncrement;
      typeKey(e, vertical ? (up ? KeyUp : KeyDown) : (up ? KeyRight : KeyLeft));
      break;
    }
    case access::kSetValue:
      if (!input || hooks::editorReadOnly(s)) return false;
      focusOn(e, *s);
      // Selecting all first makes the queued insert replace the whole value.
      hooks::editorSelectAll(e, s);
      hooks::editorQueue(e, s, EditEvent{.kind = 1, .text = ev.Text});
      break;
    case access::kScrollIntoView:
      // Enclosing lists bring the row into view as part of revealing.
      hooks::reveal(e, s->id);
      break;
    // The request is only stored; the element reads it and applies it.
    case access::kExpand: s->expandRequest = 1; break;
    case access::kCollapse: s->expandRequest = -1; break;
    case access::kSetSelection:
      // Editor inputs set the range directly, while other elements with input handlers get an
      // InputSetSelection event; everything else refuses.
      if (input) {
        if (!accessSetSelection(e, s->id, ev.From, ev.To)) return false;
      } else if (e.hasInput(s)) {
        InputEvent sel;
        sel.Kind = InputSetSelection, sel.Start = ev.From, sel.End = ev.To;
        e.deliver(s, std::move(sel));
      } else {
        return false;
      }
      break;
    case access::kReplaceSelection:
      // Unlike set-value, nothing is selected first, so only the current selection is replaced.
      if (!input || hooks::editorReadOnly(s)) return false;
      focusOn(e, *s);
      hooks::editorQueue(e, s, EditEvent{.kind = 1, .text = ev.Text});
      break;
    default: return false;
  }
  // Inside a frame the change is picked up by the frame already running.
  if (!e.inFrame()) e.requestFrame();
  return true;
}

void accessibilityOn(Engine& e) { e.host().updateAccessibility(e.access.get().TurnOn(e, accessInputs(e))); }

AccessInputs accessInputs(Engine& e) {
  AccessInputs in;
  in.windowFocused = e.in.windowFocused;
  // Captures the engine by reference, so it is valid only while the engine lives.
  in.webView = [&e](std::uint64_t id) -> platform::WebView* {
    const State* s = e.state(id);
    return s && s->webView ? e.host().platformWebView(s->webView) : nullptr;
  };
  return in;
}

void accessAfterFrame(Engine& e) {
  if (std::optional<platform::AccessTree> t = e.access.get().AfterFrame(e, accessInputs(e))) e.host().updateAccessibility(*t);
}

platform::AccessTree Accessibility::TurnOn(Engine& e, const AccessInputs& in) {
  if (!on_) {
    on_ = true;
    // The first turn-on asks for a frame if none has run yet or the engine is held, so AfterFrame
    // has a laid-out tree to send.
    if (e.frame() == 0 || e.held()) e.requestFrame();
  }
  return accessTree(e, in);
}

std::optional<platform::AccessTree> Accessibility::AfterFrame(Engine& e, const AccessInputs& in) {
  std::optional<platform::AccessTree> out;
  if (on_) out = accessTree(e, in);
  // Cleared even while off, so announcements do not pile up between frames.
  e.announcements_.clear();
  return out;
}

}  // namespace velk::ui::detail
