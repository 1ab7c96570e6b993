// What structures the focus order: modal scopes (focus stays inside),
// popovers (their items follow their anchor), focus groups (one Tab stop,
// arrows move inside), and presses outside floating content.
#include <algorithm>

#include "velk/ui/core/engine.h"
#include "velk/ui/core/extra.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

namespace {

// Node flag that makes tabStop leave the element out of the Tab order.
constexpr std::uint32_t kNoTabStop = 0x20000000;
// Id of the element whose direct children act as the layers a modal is placed in.
constexpr std::uint64_t kOverlayID = 0x56D6D2F80FBDE250ull;
constexpr Role kRoleRadio = platform::kRoleRadioButton + 2, kRoleTabItem = platform::kRoleTab + 2;

}  // namespace

// The commit's scope bookkeeping before an element's children.
void enterScope(Engine& e, Node& n) {
  Committed& C = e.committed;
  // A modal opens a new scope, {this id, no anchor, no group}, which the elements committed after
  // it inherit.
  if (n.flags & kModal) {
    C.commitScope = {n.id, 0, 0};
    C.modal = n.id;
    C.modalLayer = 0;
    // Walks up to the ancestor that is a direct child of the overlay element; modalLayer stays 0
    // for a modal outside the overlay.
    for (const Node* p = &n; p; p = p->parent)
      if (p->parent && p->parent->id == kOverlayID) {
        C.modalLayer = p->id;
        break;
      }
  }
  // Popover content takes its anchor's modal scope and records the anchor id, which placePopovers
  // uses to move the content right after that anchor.
  if (n.popover && n.popover->st) {
    C.commitScope = {n.popover->st->in.scope, n.popover->id, 0};
  }
  // Only the outermost focus group counts: a group nested inside another leaves the scope's group
  // unchanged. It is recorded with its orientation, bit 0 of dir and its selection mode, and with
  // no checked member yet.
  if (n.in.focusGroup != 0 && C.commitScope.group == 0) {
    C.commitScope.group = n.id;
    e.in.groups[n.id] = GroupInfo{n.in.focusGroup, (n.dir & 1) != 0, n.in.groupSelects, 0};
  } else if (C.commitScope.group != 0 && (n.flags & kFocusable)) {
    GroupInfo& g = e.in.groups[C.commitScope.group];
    const PaintExtra& px = extraIn(n);
    if (g.checked == 0 && rareIn(n).checked == 2 && (px.role == kRoleRadio || px.role == kRoleTabItem)) {
      g.checked = n.id;
    }
  }
  // Each state remembers the modal it was committed under; arrangeFocus compares this with the
  // active modal.
  if (n.st) n.st->in.scope = C.commitScope.modal;
}

// Popover entries right after their anchors, depth first. Most frames have
// no popover and leave the order as it is, allocating nothing; the scratch
// lists keep their capacity across frames.
void placePopovers(Engine& e) {
  Committed& C = e.committed;
  const std::size_t n = C.focusOrder.size();
  if (std::none_of(C.focusScopes.begin(), C.focusScopes.end(), [](const FocusScope& s) { return s.anchor != 0; }))
    return;
  auto pos = [&](std::uint64_t id) -> std::int64_t {
    auto it = std::find(C.focusOrder.begin(), C.focusOrder.end(), id);
    return it == C.focusOrder.end() ? -1 : it - C.focusOrder.begin();
  };
  thread_local std::vector<std::size_t> popovers;  // indices of entries that follow an anchor
  thread_local std::vector<bool> popover, done;
  thread_local std::vector<std::uint64_t> order;
  thread_local std::vector<FocusScope> scopes;
  popovers.clear();
  popover.assign(n, false);
  for (std::size_t i = 0; i < n; ++i) {
    std::uint64_t a = C.focusScopes[i].anchor;
    // An anchor that is not in the focus order counts as absent, so that entry stays where it was.
    if (a != 0 && pos(a) >= 0) popover[i] = true, popovers.push_back(i);
  }
  if (popovers.empty()) return;
  order.clear(), scopes.clear();
  done.assign(n, false);
  // emit writes an entry, then recursively writes each unwritten popover anchored on it, so nested
  // popovers follow their own anchors. For example, [A, P, B] with P anchored on B becomes [A, B,
  // P]. done keeps any entry from being written twice.
  auto emit = [&](auto&& self, std::size_t i) -> void {
    if (done[i]) return;
    done[i] = true;
    order.push_back(C.focusOrder[i]), scopes.push_back(C.focusScopes[i]);
    for (std::size_t j : popovers)
      if (!done[j] && C.focusScopes[j].anchor == C.focusOrder[i]) self(self, j);
  };
  for (std::size_t i = 0; i < n; ++i)
    if (!popover[i]) emit(emit, i);
  // The second pass writes popovers the first pass missed, such as ones whose anchors are each
  // other, so no entry is lost.
  for (std::size_t i = 0; i < n; ++i) emit(emit, i);
  // Swapping hands the old vectors to the scratch lists, which keeps their capacity for the next
  // frame.
  std::swap(C.focusOrder, order), std::swap(C.focusScopes, scopes);
}

// After the commit: the order, focus pulled into a modal, group members.
void arrangeFocus(Engine& e) {
  Committed& C = e.committed;
  placePopovers(e);
  // When a modal is up and focus is missing or outside it, focus moves to the first entry in the
  // modal's scope. If the modal has none, focus is left as it was.
  if (C.modal != 0) {
    State* f = C.focused ? e.state(C.focused) : nullptr;
    if (!f || f->in.scope != C.modal) {
      for (std::size_t i = 0; i < C.focusOrder.size(); ++i)
        if (C.focusScopes[i].modal == C.modal) {
          C.focused = C.focusOrder[i];
          break;
        }
    }
  }
}

void noteGroups(Engine& e) {
  Committed& C = e.committed;
  e.in.memberOf.clear();
  for (std::size_t i = 0; i < C.focusOrder.size(); ++i)
    if (C.focusScopes[i].group != 0) e.in.memberOf[C.focusOrder[i]] = C.focusScopes[i].group;
  // Drops the remembered member of any group that was not registered this commit.
  std::erase_if(e.in.groupLast, [&](const auto& kv) { return !e.in.groups.contains(kv.first); });
  if (auto m = e.in.memberOf.find(C.focused); m != e.in.memberOf.end()) e.in.groupLast[m->second] = C.focused;
}

// The order of checks: kNoTabStop elements are never stops, and non-members always are. In a
// group, the stop is the last focused member if it still belongs to the group, otherwise the
// checked member, otherwise the first member in focus order.
bool Engine::tabStop(std::uint64_t id) const {
  const State* s = states_.Find(id);
  if (s && (s->flags & kNoTabStop)) return false;
  auto m = in.memberOf.find(id);
  if (m == in.memberOf.end()) return true;
  const std::uint64_t group = m->second;
  if (auto last = in.groupLast.find(group); last != in.groupLast.end()) {
    auto lm = in.memberOf.find(last->second);
    if (lm != in.memberOf.end() && lm->second == group) return last->second == id;
  }
  if (auto g = in.groups.find(group); g != in.groups.end() && g->second.checked != 0) return g->second.checked == id;
  for (std::size_t i = 0; i < committed.focusOrder.size(); ++i)
    if (committed.focusScopes[i].group == group) return committed.focusOrder[i] == id;
  return false;
}

bool Engine::groupKey(Modifiers m, Key k) {
  if (m != 0) return false;
  auto mem = in.memberOf.find(committed.focused);
  if (mem == in.memberOf.end()) return false;
  const std::uint64_t group = mem->second;
  auto gi = in.groups.find(group);
  if (gi == in.groups.end()) return false;
  const GroupInfo& g = gi->second;
  thread_local std::vector<std::uint64_t> members;
  members.clear();
  std::int64_t at = -1;
  for (std::size_t i = 0; i < committed.focusOrder.size(); ++i) {
    if (committed.focusScopes[i].group != group) continue;
    if (committed.focusOrder[i] == committed.focused) at = static_cast<std::int64_t>(members.size());
    members.push_back(committed.focusOrder[i]);
  }
  // Only an unmodified key on a focused group member is handled. With 3 members and focus at index
  // 2, forward gives (2 + 1) % 3 = 0, and back from 0 gives (0 + 3 − 1) % 3 = 2, so arrows wrap
  // around. Left and Right swap in rtl groups.
  if (members.empty() || at < 0) return false;
  const auto n = static_cast<std::int64_t>(members.size());
  const Key fwd = g.rtl ? KeyLeft : KeyRight, back = g.rtl ? KeyRight : KeyLeft;
  std::int64_t to = -1;
  if ((k == fwd && (g.orient & Horizontal)) || (k == KeyDown && (g.orient & Vertical))) {
    to = (at + 1) % n;
  } else if ((k == back && (g.orient & Horizontal)) || (k == KeyUp && (g.orient & Vertical))) {
    to = (at + n - 1) % n;
  } else if (k == KeyHome) {
    to = 0;
  } else if (k == KeyEnd) {
    to = n - 1;
  } else {
    return false;
  }
  // Moving focus shows the focus ring, restarts blinkStart, records the member for tabStop and
  // calls hooks::reveal.
  std::uint64_t id = members[static_cast<std::size_t>(to)];
  committed.focused = id;
  paintState.get().focusVisible = true;
  in.blinkStart = host_.now();
  in.groupLast[group] = id;
  hooks::reveal(*this, id);
  requestFrame();
  return true;
}

namespace ops {

void FocusGroup(Node& n, Orientation o) { n.in.focusGroup = o; }

bool PressedOutside(Node& n) {
  Engine& e = *n.rt;
  if (!n.st || e.closed() || e.in.downs.empty()) return false;
  const std::uint64_t anchor = n.popover ? n.popover->id : n.st->anchor;
  const State* s = e.state(e.in.downs.back());
  // Walks from the latest press up through anchors, taken before parents, so a press inside
  // content anchored to this element counts as inside. The walk stops after 1000 steps, and a
  // press found outside is consumed.
  for (int step = 0; s && step < 1000; ++step) {
    if (s->id == n.id || (anchor != 0 && s->id == anchor)) return false;
    std::uint64_t up = s->anchor ? s->anchor : s->parent;
    s = up ? e.state(up) : nullptr;
  }
  e.consume();
  return true;
}

}  // namespace ops
}  // namespace velk::ui::detail
