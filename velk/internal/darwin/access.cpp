/*
 * Implements the AppKit side of a surface's accessibility. A registered NSAccessibilityElement
 * subclass answers each question by finding its node in the surface's AccessMirror, and the
 * surface view's methods turn the bridge on and answer children, hit tests and focus.
 * UpdateAccessibility applies a new tree through the mirror's delta: it creates elements, sends
 * the changed attribute groups, parents, children, tables and top-level array, drops removed
 * elements, and only then posts notifications. What assistive technology performs goes back as
 * access action events, and these are refused while a tree is being applied. AppKit's notification
 * functions are bound lazily into one process-wide table.
 */
#include "velk/internal/darwin/access.h"

#include <array>
#include <span>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "velk/internal/darwin/accesscore.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/darwin/window.h"

namespace velk::darwin {

namespace {

using H = objc::Handle;
using platform::AccessNode;
namespace nc = nativecore;

// Name under which registerAccessClass registers the element class. Every sendSuper call passes it
// to reach the NSAccessibilityElement implementation.
constexpr char kElementClass[] = "VeLkAccessibilityElement";

// AppKit's accessibility functions: one set per process.
struct accessFunctions {
  // owner and loader record the binding the pointers were resolved through. loadAccess resolves
  // the pointers again when either one differs.
  const Binding* owner = nullptr;
  objc::Loader* loader = nullptr;
  void (*post)(H element, H name) = nullptr;
  void (*postInfo)(H element, H name, H info) = nullptr;
  H (*describe)(H action) = nullptr;
};
// Only loadAccess writes this table, and every use of post, postInfo or describe in this file is
// preceded by a loadAccess call.
accessFunctions fns;

// Resolves `name` in AppKit through the binding's loader. A missing symbol goes to Fatal instead
// of leaving the slot unset.
template <class F>
void mustBind(F& slot, Binding& b, std::string_view name) {
  auto p = b.loader->Sym(b.appKit, std::string(name));
  if (!p) Fatal(fmt::format("velk: {}", p.error().Text()));
  slot = reinterpret_cast<F>(*p);
}

// Creates the surface's bridge on first use, with an explicit deleter. Later calls return the same
// bridge.
accessBridge& bridgeOf(surface& s) {
  if (!s.access) s.access = {new accessBridge, [](accessBridge* p) { delete p; }};
  return *s.access;
}

// The element record of `self`, with the backend.
struct found {
  Backend* be = nullptr;
  accessElement* e = nullptr;
  const AccessNode* node = nullptr;
};
// Resolves `self` to its record and node. e is cleared when the node is missing, so callers test
// only f.e before using both e and node. be can be set while e is null.
found lookup(H self) {
  found f;
  f.be = Backend::current();
  if (f.be == nullptr) return f;
  f.e = elementOf(*f.be, self);
  if (f.e != nullptr) f.node = nodeOf(*f.e);
  if (f.node == nullptr) f.e = nullptr;
  return f;
}

bool textRole(const AccessNode& n) { return nc::AccessText(n.Role); }

// The node's bounds on the screen: to the window, then to the screen.
NSRect screenRect(surface& s, const platform::RectF& r) {
  Binding& b = s.w.b.binding();
  const NSRect in_view{{r.X, r.Y}, {r.W, r.H}};
  // A target view of 0 converts from the view's coordinates to the window's; the second step then
  // goes from the window to the screen.
  const NSRect in_window = b.typed.rectRectObj(s.view, b.sel("convertRect:toView:"), in_view, 0);
  return b.typed.rectRect(s.w.win, b.sel("convertRectToScreen:"), in_window);
}

// An immutable dictionary of keys and values (autoreleased).
H dictionary(Binding& b, std::span<const H> keys, std::span<const H> values) {
  // The count is taken from keys, so values must hold at least as many entries.
  return b.send(b.cls("NSDictionary"), "dictionaryWithObjects:forKeys:count:",
                reinterpret_cast<uintptr_t>(values.data()), reinterpret_cast<uintptr_t>(keys.data()), keys.size());
}

// Empty text becomes nil instead of an empty NSString, so an empty role, subrole, placeholder or
// help string sets nil.
H str(Binding& b, std::string_view text) { return text.empty() ? 0 : nsString(b, text); }

// ---- VeLkAccessibilityElement ----

NSRect frame(H self, Sel) {
  // A zero rect when the element is gone; otherwise the node's view-space bounds converted to
  // screen coordinates.
  found f = lookup(self);
  if (f.e == nullptr) return {};
  return screenRect(*f.e->s, f.node->Bounds);
}
// Every range gets the frame of the whole element.
NSRect frameForRange(H self, Sel, nsRange) { return frame(self, Sel{}); }

bool focused(H self, Sel) {
  found f = lookup(self);
  // True only while the mirror's focus ID equals this node's ID.
  return f.e != nullptr && f.e->s->access->mirror.Focus() == f.node->ID;
}

H attributeNames(H self, Sel) {
  Backend* be = Backend::current();
  if (be == nullptr) return 0;
  Binding& b = be->binding();
  // Starts from the superclass's names and appends the two custom attributes only when they apply
  // to this node.
  H names = b.sendSuper(self, kElementClass, "accessibilityAttributeNames");
  found f = lookup(self);
  if (f.e == nullptr) return names;
  // If names cannot be read as an array, the list starts empty.
  std::vector<H> items = arrayItems(b, names).value_or(std::vector<H>{});
  if ((f.node->States & platform::kStateInvalid) != 0) items.push_back(nsString(b, "AXInvalid"));
  if (nc::AccessMenuItem(f.node->Role)) items.push_back(nsString(b, "AXMenuItemMarkChar"));
  return nsArray(b, items);
}

H attributeValue(H self, Sel, H attribute) {
  Backend* be = Backend::current();
  if (be == nullptr) return 0;
  Binding& b = be->binding();
  if (found f = lookup(self); f.e != nullptr) {
    const std::string name = goString(b, attribute);
    // AXInvalid answers the string "true" only for a node in the invalid state. Any other case
    // falls through to the superclass.
    if (name == "AXInvalid" && (f.node->States & platform::kStateInvalid) != 0) return nsString(b, "true");
    if (name == "AXMenuItemMarkChar" && nc::AccessMenuItem(f.node->Role)) {
      const auto mark = accessMarkChar(f.node->States);
      // A menu item with no mark answers nil.
      return mark ? nsString(b, *mark) : 0;
    }
  }
  return b.sendSuper(self, kElementClass, "accessibilityAttributeValue:", attribute);
}

bool attributeSettable(H self, Sel, H attribute) {
  found f = lookup(self);
  if (f.e == nullptr) return false;
  // Whether the node allows setting the attribute is decided from the node and the attribute's
  // name.
  return accessSettable(*f.node, goString(f.be->binding(), attribute));
}

// The selectors whose permission the node's actions decide.
constexpr std::array<std::string_view, 7> kAllowedSelectors = {
    "accessibilityPerformPress", "accessibilityPerformIncrement", "accessibilityPerformDecrement",
    "setAccessibilityValue:",    "setAccessibilitySelectedText:", "setAccessibilityFocused:",
    "setAccessibilityDisclosed:",
};

// For the listed selectors, the node's actions decide whenever accessSelectorAllowed gives an
// answer. Any other selector, or no answer, goes to the superclass.
bool selectorAllowed(H self, Sel, Sel selector) {
  Backend* be = Backend::current();
  if (be == nullptr) return false;
  Binding& b = be->binding();
  if (found f = lookup(self); f.e != nullptr) {
    for (std::string_view name : kAllowedSelectors) {
      if (b.sel(name) != selector) continue;
      if (auto allowed = accessSelectorAllowed(f.node->Actions, name)) return *allowed;
    }
  }
  // The superclass result comes back as a full word, and only its low byte is read as the BOOL.
  return (b.sendSuper(self, kElementClass, "isAccessibilitySelectorAllowed:", selector) & 0xff) != 0;
}

H actionNames(H self, Sel) {
  Backend* be = Backend::current();
  if (be == nullptr) return 0;
  Binding& b = be->binding();
  std::vector<H> names;
  if (found f = lookup(self); f.e != nullptr) {
    // Names keep the order accessActionNames gives. An element that is gone answers an empty
    // array, not nil.
    for (std::string_view name : accessActionNames(f.node->Actions)) names.push_back(nsString(b, name));
  }
  return nsArray(b, names);
}

H actionDescription(H, Sel, H action) {
  Backend* be = Backend::current();
  if (be == nullptr) return 0;
  // The description depends only on the action name, not on self.
  loadAccess(be->binding());
  return fns.describe(action);
}

void performAction(H self, Sel, H action) {
  found f = lookup(self);
  if (f.e == nullptr) return;
  const std::string name = goString(f.be->binding(), action);
  const platform::AccessActions actions = f.node->Actions;
  // Runs the first action whose name matches and whose bit the node has. A name with no such entry
  // does nothing.
  for (const accessAction& a : accessActions()) {
    if (a.name != name || (actions & a.bit) == 0) continue;
    act(*f.e, a.kind);
    return;  // the action may have closed the window
  }
}

template <platform::AccessActionKind K>
bool perform(H self, Sel) {
  found f = lookup(self);
  return f.e != nullptr && act(*f.e, K);
}

void setDisclosed(H self, Sel, bool disclosed) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  // The superclass stores the value first. An action follows only when the node can expand: kind 6
  // when disclosing, 7 when collapsing.
  be->binding().sendSuper(self, kElementClass, "setAccessibilityDisclosed:", boolArg(disclosed));
  found f = lookup(self);
  if (f.e != nullptr && (f.node->Actions & platform::kActionExpand) != 0) act(*f.e, disclosed ? 6 : 7);
}

void setFocused(H self, Sel, bool v) {
  // Only gaining focus is sent; losing focus is ignored.
  if (!v) return;
  if (found f = lookup(self); f.e != nullptr) act(*f.e, 1);
}

void setValue(H self, Sel, H value) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  Binding& b = be->binding();
  b.sendSuper(self, kElementClass, "setAccessibilityValue:", value);
  found f = lookup(self);
  // The new value goes out as text with kind 4, but only for text roles. Other roles keep just the
  // value the superclass stored.
  if (f.e != nullptr && textRole(*f.node)) act(*f.e, 4, goString(b, value));
}

void setSelectedText(H self, Sel, H text) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  Binding& b = be->binding();
  b.sendSuper(self, kElementClass, "setAccessibilitySelectedText:", text);
  found f = lookup(self);
  // Needs the set-value action as well as a text role.
  if (f.e != nullptr && textRole(*f.node) && (f.node->Actions & platform::kActionSetValue) != 0)
    act(*f.e, 9, goString(b, text));
}

void setSelectedRange(H self, Sel, nsRange range) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  Binding& b = be->binding();
  // The range argument needs the typed super call, so the super pair is built by hand here.
  objc::Runtime::Super sup{self, b.superclass(kElementClass)};
  b.typed.superVoidRange(&sup, b.sel("setAccessibilitySelectedTextRange:"), range);
  found f = lookup(self);
  // Skipped while a tree is applied, because sendGroups sets the selected range on this element
  // and would otherwise echo it back as an action.
  if (f.e == nullptr || !textRole(*f.node) || f.e->s->access->updating) return;
  // AppKit's range counts UTF-16 units. The event carries character positions converted against
  // the node's value.
  const nc::CharRange chars = nc::AccessUnitsToCharacters(f.node->Value, range.Location, range.Length);
  platform::SurfaceEvent e;
  e.Kind = platform::kEventAccessAction;
  e.ID = f.node->ID;
  // Sent directly instead of through act because it carries a From/To range rather than text.
  e.Action = 8;
  e.From = chars.From;
  e.To = chars.To;
  f.e->s->send(e);
}

H stringForRange(H self, Sel, nsRange range) {
  found f = lookup(self);
  if (f.e == nullptr) return 0;
  // The range is in UTF-16 units of the node's value.
  return nsString(f.be->binding(), nc::AccessStringForRange(f.node->Value, range.Location, range.Length));
}

H attributedForRange(H self, Sel, nsRange range) {
  found f = lookup(self);
  if (f.e == nullptr) return 0;
  return attributedAccessString(f.be->binding(), *f.node, range);
}

// Every value is treated as a single line, numbered 0.
Int lineForIndex(H, Sel, Int) { return Int{0}; }

nsRange rangeForLine(H self, Sel, Int) {
  found f = lookup(self);
  if (f.e == nullptr) return {};
  // Whatever line is asked for, the answer spans the whole value in UTF-16 units.
  return {0, nc::UTF16Length(f.node->Value)};
}

// ---- the surface view ----

surface* viewSurface(H view) {
  Backend* be = Backend::current();
  return be != nullptr ? be->surfaceOf(view) : nullptr;
}

// The surface view reports itself as not an element; its children are the elements.
bool notElement(H, Sel) { return false; }

H viewChildren(H self, Sel) {
  surface* s = viewSurface(self);
  if (s == nullptr) return 0;
  // The first question sends the access-start event, and only once.
  s->accessRequested();
  Backend* be = Backend::current();
  if (be == nullptr || (s = be->surfaceOf(self)) == nullptr) return 0;  // the request may close the window
  // Answers the retained top-level array once a tree has built it, and an empty array before that.
  if (s->access && s->access->topLevel != 0) return s->access->topLevel;
  return nsArray(be->binding(), {});
}

H viewHitTest(H self, Sel, NSPoint on_screen) {
  Backend* be = Backend::current();
  if (be == nullptr) return self;
  Binding& b = be->binding();
  loadAccess(b);
  surface* s = be->surfaceOf(self);
  if (s == nullptr) return self;
  s->accessRequested();
  if ((s = be->surfaceOf(self)) == nullptr || !s->access) return self;
  // Converts screen to window coordinates, then window to view coordinates, reversing screenRect.
  const NSPoint in_window = b.typed.pointPoint(s->w.win, b.sel("convertPointFromScreen:"), on_screen);
  const NSPoint p = b.typed.pointPointObj(s->view, b.sel("convertPoint:fromView:"), in_window, 0);
  const nc::AccessMirror& m = s->access->mirror;
  const std::int64_t hit = m.HitTest(p.X, p.Y);
  // A miss, or a hit node with no element, answers the view itself.
  if (hit < 0) return self;
  auto it = s->access->elements.find(m.Nodes()[static_cast<std::size_t>(hit)].ID);
  return it != s->access->elements.end() ? it->second->obj : self;
}

H viewFocused(H self, Sel) {
  surface* s = viewSurface(self);
  if (s == nullptr) return self;
  s->accessRequested();
  // Looked up again after the request, as in viewChildren.
  if ((s = viewSurface(self)) == nullptr || !s->access) return self;
  // Falls back to the view when no element carries the mirror's focus ID.
  auto it = s->access->elements.find(s->access->mirror.Focus());
  return it != s->access->elements.end() ? it->second->obj : self;
}

// ---- applying a tree ----

// Sends the attribute groups of a node to its element.
void sendGroups(Binding& b, H el, const AccessNode& n, nc::AccessGroups g) {
  using namespace platform;
  const auto setObj = [&](std::string_view selector, H v) { b.send(el, selector, v); };
  const auto setWord = [&](std::string_view selector, std::int64_t v) { b.send(el, selector, v); };
  const auto number = [&](double v) { return b.typed.objDouble(b.cls("NSNumber"), b.sel("numberWithDouble:"), v); };
  // Only the groups flagged in g are sent, so unchanged attributes cost no messages.
  if (g & nc::kGroupRole) {
    const accessRole r = accessRoleOf(n.Role, n.States);
    setObj("setAccessibilityRole:", str(b, r.role));
    setObj("setAccessibilitySubrole:", str(b, r.subrole));
  }
  if (g & nc::kGroupTitle) {
    // Titled roles carry the label as their title and clear the label; other roles do the reverse.
    // The text is never set in both.
    if (nc::AccessTitled(n.Role)) {
      setObj("setAccessibilityTitle:", nsString(b, n.Label));
      setObj("setAccessibilityLabel:", 0);
    } else {
      setObj("setAccessibilityTitle:", 0);
      setObj("setAccessibilityLabel:", nsString(b, n.Label));
    }
  }
  if (g & nc::kGroupEnabled) setWord("setAccessibilityEnabled:", (n.States & kStateDisabled) == 0);
  if (g & nc::kGroupExpanded) setWord("setAccessibilityExpanded:", (n.States & kStateExpanded) != 0);
  // Orientation is 1 for vertical and 2 otherwise, matching AppKit's orientation values.
  if (g & nc::kGroupOrientation) setWord("setAccessibilityOrientation:", (n.States & kStateVertical) != 0 ? 1 : 2);
  if (g & nc::kGroupRange) {
    setObj("setAccessibilityMinValue:", number(n.Min));
    setObj("setAccessibilityMaxValue:", number(n.Max));
  }
  if (g & nc::kGroupValue) setObj("setAccessibilityValue:", valueOf(b, n));
  // Level is 1-based in the node and sent 0-based, so level 1 becomes 0. PosInSet below is handled
  // the same way.
  if (g & nc::kGroupLevel) setWord("setAccessibilityDisclosureLevel:", n.Level - 1);
  if (g & nc::kGroupDisclosed) setWord("setAccessibilityDisclosed:", (n.States & kStateExpanded) != 0);
  if (g & nc::kGroupIndex) setWord("setAccessibilityIndex:", n.PosInSet - 1);
  if (g & nc::kGroupSelected) setWord("setAccessibilitySelected:", (n.States & kStateChecked) != 0);
  if (g & nc::kGroupPlaceholder) setObj("setAccessibilityPlaceholderValue:", str(b, n.Placeholder));
  if (g & nc::kGroupSort) {
    // Ascending wins when both sort states are set; neither state gives 0.
    const std::int64_t dir = (n.States & kStateSortedAscending) != 0    ? 1
                             : (n.States & kStateSortedDescending) != 0 ? 2
                                                                        : 0;
    setWord("setAccessibilitySortDirection:", dir);
  }
  if (g & nc::kGroupHelp) setObj("setAccessibilityHelp:", str(b, n.Description));
  if (g & nc::kGroupText) {
    // The character count and the selected range are both in UTF-16 units.
    setWord("setAccessibilityNumberOfCharacters:", static_cast<std::int64_t>(nc::UTF16Length(n.Value)));
    const nc::UnitRange sel = nc::AccessSelectionUnits(n.Value, n.SelStart, n.SelEnd);
    // Dispatches to setSelectedRange on this element. The updating flag keeps that call from
    // sending an action.
    b.typed.voidRange(el, b.sel("setAccessibilitySelectedTextRange:"), nsRange{sel.Location, sel.Length});
  }
}

// Posts the destroyed notification while the object still exists, then unregisters it, releases it
// and zeroes e.obj.
void dropElement(Backend& be, accessElement& e) {
  Binding& b = be.binding();
  postNote(b, e.obj, "AXUIElementDestroyed");
  be.byAccess.erase(e.obj);
  release(b, std::exchange(e.obj, 0));
}

// The native view an embedded web view shows.
H webViewObject(const window& r) { return r.web != 0 ? r.web : r.view; }

// Order matters. Created nodes get their elements before groups, parents and children refer to
// them. Removed elements are dropped only after every reference to them has been rewritten.
// Notifications come last, when the tree is consistent.
void applyTree(surface& s, accessBridge& ab, const platform::AccessTree& tree) {
  Backend& be = s.w.b;
  Binding& b = be.binding();
  window& w = s.w;
  // A node may claim a web view only if the web view is in this window's list, is hosted by this
  // window and is not closed.
  const auto claimable = [&w](platform::WebView* wv) {
    for (window* r : w.webViews) {
      if (static_cast<platform::WebView*>(r) == wv) return r->host == &w && !r->closed;
    }
    return false;
  };
  const nc::AccessDelta& d = ab.mirror.Apply(tree, claimable);
  const std::vector<AccessNode>& nodes = ab.mirror.Nodes();
  // Maps a mirror index to its record; null when the node has none.
  const auto elementAt = [&](std::size_t i) -> accessElement* {
    auto it = ab.elements.find(nodes[i].ID);
    return it != ab.elements.end() ? it->second.get() : nullptr;
  };

  // Each created ID gets one new element, registered in byAccess so elementOf can find it from the
  // native object.
  for (std::uint64_t id : d.Created) {
    auto e = std::make_unique<accessElement>();
    e->obj = alloc(b, kElementClass);
    e->s = &s;
    e->id = id;
    be.byAccess[e->obj] = e.get();
    ab.elements[id] = std::move(e);
  }
  std::vector<H> changed_values;
  for (const nc::AccessNodeDelta& nd : d.Nodes) {
    accessElement* e = elementAt(nd.Index);
    if (e == nullptr) continue;
    sendGroups(b, e->obj, nodes[nd.Index], nd.Groups);
    // Value changes are collected here and posted after the whole tree has been applied.
    if (nd.ValueChanged) changed_values.push_back(e->obj);
  }
  for (const nc::AccessParentDelta& pd : d.Parents) {
    accessElement* e = elementAt(pd.Index);
    if (e == nullptr) continue;
    // A negative parent index marks a root node, which is parented to the surface view.
    accessElement* parent = pd.Parent < 0 ? nullptr : elementAt(static_cast<std::size_t>(pd.Parent));
    const H obj = parent != nullptr ? parent->obj : s.view;
    // The parent is sent only when it differs from the last one set.
    if (obj != e->parent) {
      e->parent = obj;
      b.send(e->obj, "setAccessibilityParent:", obj);
    }
  }
  for (const nc::AccessChildrenDelta& cd : d.Children) {
    accessElement* e = elementAt(cd.Index);
    if (e == nullptr) continue;
    std::vector<H> children;
    // A claimed web view's native view comes first among the children.
    if (cd.WebView != nullptr) children.push_back(webViewObject(*static_cast<window*>(cd.WebView)));
    for (std::size_t c : cd.Children) {
      if (accessElement* ce = elementAt(c)) children.push_back(ce->obj);
    }
    b.send(e->obj, "setAccessibilityChildren:", nsArray(b, children));
  }
  // Embedded web views: the node that claimed each is its accessibility
  // parent; one nobody claimed has none.
  for (window* r : w.webViews) {
    const AccessNode* claimer = ab.mirror.Claimer(r);
    auto it = claimer != nullptr ? ab.elements.find(claimer->ID) : ab.elements.end();
    // A web view that no node claims gets 0 as its parent.
    r->accessParent = it != ab.elements.end() ? it->second->obj : 0;
  }
  std::vector<H> changed_rows;
  for (const nc::AccessTableDelta& t : d.Tables) {
    accessElement* e = elementAt(t.Index);
    if (e == nullptr) continue;
    // Each listed row receives the index paired with it.
    for (const auto& [row, index] : t.Unpositioned) {
      if (accessElement* re = elementAt(row)) b.send(re->obj, "setAccessibilityIndex:", index);
    }
    if (t.CountChanged) b.send(e->obj, "setAccessibilityRowCount:", t.Count);
    const auto objects = [&](const std::vector<std::size_t>& rows) {
      std::vector<H> out;
      out.reserve(rows.size());
      for (std::size_t r : rows) {
        if (accessElement* re = elementAt(r)) out.push_back(re->obj);
      }
      return nsArray(b, out);
    };
    b.send(e->obj, "setAccessibilityRows:", objects(t.Rows));
    b.send(e->obj, "setAccessibilityVisibleRows:", objects(t.VisibleRows));
    b.send(e->obj, "setAccessibilitySelectedRows:", objects(t.SelectedRows));
    if (t.SelectionChanged) changed_rows.push_back(e->obj);
  }
  // Also runs on the first apply, when there is no array yet, so even an empty top level produces
  // one. The new array is retained before the old one is released.
  if (d.TopLevelChanged || ab.topLevel == 0) {
    std::vector<H> top;
    for (std::size_t i : d.TopLevel) {
      if (accessElement* e = elementAt(i)) top.push_back(e->obj);
    }
    const H previous = std::exchange(ab.topLevel, retain(b, nsArray(b, top)));
    release(b, previous);
  }
  for (std::uint64_t id : d.Removed) {
    auto it = ab.elements.find(id);
    if (it == ab.elements.end()) continue;
    dropElement(be, *it->second);
    // Erasing destroys the record; its object was already released in dropElement.
    ab.elements.erase(it);
  }

  if (d.LayoutChanged) postNote(b, s.view, "AXLayoutChanged");
  for (H el : changed_values) postNote(b, el, "AXValueChanged");
  for (H el : changed_rows) postNote(b, el, "AXSelectedRowsChanged");
  // Focus changes are posted only when the focused node has an element.
  if (d.FocusChanged) {
    if (auto it = ab.elements.find(ab.mirror.Focus()); it != ab.elements.end())
      postNote(b, it->second->obj, "AXFocusedUIElementChanged");
  }
  if (!d.Announcements.empty()) {
    // Announcements are posted on the application object, not on an element.
    const H app = be.app();
    for (const std::string& text : d.Announcements) announce(b, app, text);
  }
}

}  // namespace

// Elements of a closed window count as gone even while they are still registered.
accessElement* elementOf(Backend& be, Handle obj) {
  auto it = be.byAccess.find(obj);
  if (it == be.byAccess.end() || it->second->s->w.closed) return nullptr;
  return it->second;
}

const platform::AccessNode* nodeOf(const accessElement& e) {
  // Looks the node up by ID in the last applied tree, so a node removed from that tree yields
  // null.
  if (!e.s->access) return nullptr;
  return e.s->access->mirror.Find(e.id);
}

bool act(accessElement& e, platform::AccessActionKind kind, std::string_view text) {
  // sendGroups calls setters that the overrides above implement. Refusing here while updating
  // keeps tree updates from coming back as user actions.
  if (e.s->access && e.s->access->updating) return false;
  platform::SurfaceEvent ev;
  ev.Kind = platform::kEventAccessAction;
  ev.ID = e.id;
  ev.Action = kind;
  ev.Text = std::string(text);
  e.s->send(ev);  // last: the handler may close the window
  return true;
}

void loadAccess(Binding& b) {
  // Binds again only when the binding or its loader has changed since the last load.
  if (fns.owner == &b && fns.loader == b.loader) return;
  mustBind(fns.post, b, "NSAccessibilityPostNotification");
  mustBind(fns.postInfo, b, "NSAccessibilityPostNotificationWithUserInfo");
  mustBind(fns.describe, b, "NSAccessibilityActionDescription");
  // owner and loader are recorded only after all three symbols have resolved.
  fns.owner = &b;
  fns.loader = b.loader;
}

void postNote(Binding& b, Handle element, std::string_view name) {
  if (element == 0) return;
  loadAccess(b);
  fns.post(element, nsString(b, name));
}

void announce(Binding& b, Handle element, std::string_view text) {
  loadAccess(b);
  constexpr std::int64_t kPriorityMedium = 50;
  const H keys[] = {nsString(b, "AXAnnouncementKey"), nsString(b, "AXPriorityKey")};
  const H values[] = {nsString(b, text), nsNumberInt(b, kPriorityMedium)};
  // The user info carries the text and the priority under AppKit's announcement keys.
  fns.postInfo(element, nsString(b, "AXAnnouncementRequested"), dictionary(b, keys, values));
}

Handle valueOf(Binding& b, const platform::AccessNode& node) {
  // None gives nil, Number an NSNumber and Text an NSString.
  const nc::AccessValue v = nc::AccessValueOf(node);
  switch (v.Kind) {
    case nc::AccessValueKind::None: return 0;
    case nc::AccessValueKind::Number:
      return b.typed.objDouble(b.cls("NSNumber"), b.sel("numberWithDouble:"), v.Number);
    case nc::AccessValueKind::Text: return nsString(b, v.Text);
  }
  return 0;
}

Handle accessColor(Binding& b, const std::uint8_t rgba[4]) {
  // Builds an NSColor from the four bytes in RGBA order and returns its CGColor.
  return b.send(nsColor(b, platform::Color{rgba[0], rgba[1], rgba[2], rgba[3]}), "CGColor");
}

Handle accessFont(Binding& b, const platform::AccessTextRun& run) {
  // Monospace and Family requests try a specific font. System, or a lookup that returns nothing,
  // falls back to the system font, which is made italic only on this fallback path.
  const accessFontRequest req = accessFontOf(run);
  H font = 0;
  const Class ns_font = b.cls("NSFont");
  switch (req.kind) {
    case accessFontRequest::Kind::Monospace:
      font = b.typed.objDoubleDouble(ns_font, b.sel("monospacedSystemFontOfSize:weight:"), req.size, req.weight);
      break;
    case accessFontRequest::Kind::Family:
      font = b.typed.objObjUIntIntDouble(b.send(b.cls("NSFontManager"), "sharedFontManager"),
                                         b.sel("fontWithFamily:traits:weight:size:"), nsString(b, run.Family),
                                         UInt{req.traits}, Int{5}, req.size);
      break;
    case accessFontRequest::Kind::System: break;
  }
  if (font == 0) {
    font = b.typed.objDoubleDouble(ns_font, b.sel("systemFontOfSize:weight:"), req.size, req.weight);
    if (req.italic && font != 0) {
      constexpr std::uint64_t kItalicTrait = 1;
      font = b.send(b.send(b.cls("NSFontManager"), "sharedFontManager"), "convertFont:toHaveTrait:", font,
                    kItalicTrait);
    }
  }
  std::vector<H> keys, values;
  // Nil values are skipped so that no key is paired with nil.
  const auto put = [&](H value, std::string_view key) {
    if (value == 0) return;
    keys.push_back(nsString(b, key));
    values.push_back(value);
  };
  if (font != 0) {
    put(b.send(font, "fontName"), "AXFontName");
    put(b.send(font, "familyName"), "AXFontFamily");
    put(b.send(font, "displayName"), "AXVisibleName");
  }
  // The size entry is always present, even when no font was made.
  put(b.typed.objDouble(b.cls("NSNumber"), b.sel("numberWithDouble:"), req.size), "AXFontSize");
  return dictionary(b, keys, values);
}

Handle attributedAccessString(Binding& b, const platform::AccessNode& node, nsRange range) {
  // The text and spans come back relative to the requested range.
  const accessText t = accessAttributed(node, range.Location, range.Length);
  H out = b.send(b.send(b.send(b.cls("NSMutableAttributedString"), "alloc"), "initWithString:", nsString(b, t.text)),
                 "autorelease");
  for (const accessSpan& span : t.spans) {
    // A span with the default font has no run. The Font case then uses a default-constructed run.
    const platform::AccessTextRun* run = span.defaultFont ? nullptr : &node.TextRuns[span.run];
    std::string_view name;
    H value = 0;
    switch (span.attr) {
      case accessSpan::Attr::Font:
        name = "AXFont";
        value = accessFont(b, run != nullptr ? *run : platform::AccessTextRun{});
        break;
      case accessSpan::Attr::Foreground:
        name = "AXForegroundColor";
        value = accessColor(b, run->Color);
        break;
      case accessSpan::Attr::Background:
        name = "AXBackgroundColor";
        value = accessColor(b, run->Background);
        break;
      case accessSpan::Attr::Underline:
        name = "AXUnderline";
        value = nsNumberInt(b, 1);
        break;
      case accessSpan::Attr::Strikethrough:
        name = "AXStrikethrough";
        value = nsBool(b, true);
        break;
      case accessSpan::Attr::Link:
        name = "AXLink";
        value = nsURL(b, run->Link);  // none for a link AppKit refuses
        break;
    }
    // Attributes whose value could not be built are left off.
    if (value == 0) continue;
    b.typed.voidObjObjRange(out, b.sel("addAttribute:value:range:"), nsString(b, name), value,
                            nsRange{span.location, span.length});
  }
  return out;
}

void surface::accessRequested() {
  // The start event goes out once per bridge. accessOn stays set until the bridge is destroyed.
  accessBridge& ab = bridgeOf(*this);
  if (ab.accessOn) return;
  ab.accessOn = true;
  platform::SurfaceEvent e;
  e.Kind = platform::kEventAccessStart;
  send(e);
}

void surface::UpdateAccessibility(const platform::AccessTree& tree) {
  // Does nothing when the surface is not live.
  if (!live()) return;
  Binding& b = w.b.binding();
  loadAccess(b);
  accessBridge& ab = bridgeOf(*this);
  // updating brackets the whole apply so that setters reached from sendGroups send no actions. The
  // pool drains the temporary objects created along the way.
  ab.updating = true;
  withPool(b, [&] { applyTree(*this, ab, tree); });
  ab.updating = false;
}

void surface::destroyAccess() {
  // Web views lose their parent first. Then each element is dropped inside a pool, the top-level
  // array is released and the mirror is cleared, so a later tree creates every element again.
  if (!access) return;
  accessBridge& ab = *access;
  Binding& b = w.b.binding();
  for (window* r : w.webViews) r->accessParent = 0;
  if (!ab.elements.empty() || ab.topLevel != 0) {
    withPool(b, [&] {
      for (auto& [id, e] : ab.elements) dropElement(w.b, *e);
    });
  }
  ab.elements.clear();
  release(b, std::exchange(ab.topLevel, 0));
  ab.mirror.Clear();
}

void registerAccessClass(Backend& be) {
  using objc::Method;
  // Maps each AppKit selector to its function. perform's template argument is the action kind: 0
  // for press, 2 for increment and 3 for decrement.
  const std::vector<objc::MethodDef> methods = {
      Method<&frame>("accessibilityFrame"),
      Method<&focused>("isAccessibilityFocused"),
      Method<&attributeNames>("accessibilityAttributeNames"),
      Method<&attributeValue>("accessibilityAttributeValue:"),
      Method<&attributeSettable>("accessibilityIsAttributeSettable:"),
      Method<&selectorAllowed>("isAccessibilitySelectorAllowed:"),
      Method<&actionNames>("accessibilityActionNames"),
      Method<&actionDescription>("accessibilityActionDescription:"),
      Method<&performAction>("accessibilityPerformAction:"),
      Method<&perform<0>>("accessibilityPerformPress"),
      Method<&perform<2>>("accessibilityPerformIncrement"),
      Method<&perform<3>>("accessibilityPerformDecrement"),
      Method<&setDisclosed>("setAccessibilityDisclosed:"),
      Method<&setFocused>("setAccessibilityFocused:"),
      Method<&setValue>("setAccessibilityValue:"),
      Method<&setSelectedText>("setAccessibilitySelectedText:"),
      Method<&setSelectedRange>("setAccessibilitySelectedTextRange:"),
      Method<&stringForRange>("accessibilityStringForRange:"),
      Method<&attributedForRange>("accessibilityAttributedStringForRange:"),
      Method<&lineForIndex>("accessibilityLineForIndex:"),
      Method<&rangeForLine>("accessibilityRangeForLine:"),
      Method<&frameForRange>("accessibilityFrameForRange:"),
  };
  // The class derives from NSAccessibilityElement, so methods not listed here keep the
  // superclass's behaviour.
  classDef(be.binding(), kElementClass, "NSAccessibilityElement", {}, methods);
}

std::vector<objc::MethodDef> accessViewMethods() {
  using objc::Method;
  // Methods for the surface view: it is not itself an element, and it answers children, hit tests
  // and focus from its bridge.
  return {
      Method<&notElement>("isAccessibilityElement"),
      Method<&viewChildren>("accessibilityChildren"),
      Method<&viewHitTest>("accessibilityHitTest:"),
      Method<&viewFocused>("accessibilityFocusedUIElement"),
  };
}

}  // namespace velk::darwin
