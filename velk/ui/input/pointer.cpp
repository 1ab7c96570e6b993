// Pointer routing against the hit list of the last committed frame: the
// hover chain, the press with its click counting and drag track, focus
// moved by presses, and the element queries that read what it recorded.
#include <algorithm>
#include <cmath>

#include "velk/ui/core/engine.h"
#include "velk/ui/layout/geometry.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

namespace {

// Flag bits local to this file. kTargets gathers every bit that makes an element a press target,
// so the innermost element in the chain carrying any of them becomes the target in pointerDown.
constexpr std::uint32_t kTextInputFlag = 0x4, kPointerTrack = 0x400, kDragTrack = 0x1000, kMenuButton = 0x1000000;
constexpr std::uint32_t kTargets = kClickable | kFocusable | kTextInputFlag | kDragWindow | kPointerTrack |
                                   kDragTrack | kSelectable;

// A window point in the state's layout space; false when its transform
// has no inverse.
bool toLocal(const State* s, float& x, float& y) {
  // With no world transform, window and layout space coincide, so the point stays as it is and
  // counts as mapped.
  if (!s->in.world.Set) return true;
  // When a transform is set but cannot be inverted, x and y are left unmapped. startPress and
  // PointerPosition ignore the result and go on with window coordinates.
  if (!s->in.invOK) return false;
  scene::Vec p = s->in.inv.Point(x, y);
  x = p.X, y = p.Y;
  return true;
}

bool inChain(const std::vector<State*>& chain, const State* s) {
  return std::find(chain.begin(), chain.end(), s) != chain.end();
}

}  // namespace

bool Engine::contains(const State* s, const ui::Rect& r, float x, float y) const {
  return detail::contains(*this, *s, r, x, y);
}

bool Engine::containsState(const State* s, float x, float y) const {
  return s && contains(s, ui::Rect{s->x, s->y, s->w, s->h}, x, y);
}

// Walks the hit list from its end, so the last recorded hit containing the point wins. It then
// appends that hit's state and every ancestor found through states_, innermost first. At most one
// chain is appended, and nothing when no hit contains the point.
void Engine::appendHitChain(float x, float y, std::vector<State*>& out) const {
  const std::vector<Hit>& hits = committed.hits;
  for (std::size_t i = hits.size(); i-- > 0;) {
    const Hit& hit = hits[i];
    if (!hit.exact) {
      // Untransformed: the box is a necessary condition, tested first.
      if (!hit.r.Contains(x, y) || !inFragments(*hit.st, x, y)) continue;
      const State* s = hit.st;
      // A second rectangle stored on the state must also contain the point before a round clip is
      // tested.
      if (!ui::Rect{s->vx, s->vy, s->vw, s->vh}.Contains(x, y)) continue;
      if (s->in.roundClip && !contains(s, hit.r, x, y)) continue;
    } else if (!contains(hit.st, hit.r, x, y)) {
      continue;
    }
    // The walk stops at a state whose parent is 0 or cannot be found in states_.
    for (State* s = hit.st; s; s = s->parent ? states_.Find(s->parent) : nullptr) out.push_back(s);
    return;
  }
}

// Returns false when the chain is unchanged. The swap leaves the old hover in the caller's vector,
// which pointerDown and the others reuse as scratch through in.chain.
bool Engine::setHover(std::vector<State*>& chain) {
  std::vector<State*>& hover = committed.hover;
  if (chain == hover) return false;
  auto tracked = [](const std::vector<State*>& l) {
    return std::any_of(l.begin(), l.end(), [](const State* s) { return (s->flags & (kPressTrack | kPointerTrack)) != 0; });
  };
  // A frame is asked for only when the old or the new chain holds a press- or pointer-tracked
  // element, since those read hover during the build.
  if (tracked(hover) || tracked(chain)) requestFrame();
  std::swap(hover, chain);
  updateCursor();
  return true;
}

void Engine::updateCursor() {
  const std::vector<State*>& hover = committed.hover;
  // Over a web view (nothing pressed) the view sets the cursor itself.
  if (!in.pressed && !hover.empty() && hover.front()->webView) {
    cursor_ = kWebViewCursor;
    return;
  }
  // 0 means no element chose a cursor.
  Cursor c = 0;
  if (in.pressed && in.pressed->cursor) {
    c = in.pressed->cursor;
  } else {
    // The innermost element that says; a clickable element without a
    // cursor of its own keeps the arrow over it.
    for (const State* s : hover) {
      if (s->cursor) {
        c = s->cursor;
        break;
      }
      // Stopping at a clickable element keeps an outer cursor from showing over a clickable child.
      // For example, a text-cursor container shows the arrow over its clickable box.
      if (s->flags & kClickable) break;
    }
  }
  // Stored cursors are one above the host's value so that 0 can mean unset. A stored 3 reaches the
  // host as 2, and both 0 and 1 reach it as 0.
  if (c != cursor_) cursor_ = c, host_.setCursor(c ? static_cast<Cursor>(c - 1) : 0);
}

void Engine::pointerMove(float x, float y) {
  Committed& C = committed;
  // While a scrollbar is being dragged, it takes every move. The pointer position is still
  // updated, so later queries see where the pointer is.
  if (hooks::scrollbarDragging(*this)) {
    hooks::scrollbarMove(*this, x, y);
    C.pointerX = x, C.pointerY = y;
    requestFrame();
    return;
  }
  const float ox = C.pointerX, oy = C.pointerY;
  // During a press, the window delta is mapped through the inverse transform as a vector. dragX
  // and dragY therefore add up in the pressed element's own layout space, while the drag track
  // also gets the raw window delta and the time.
  if (State* p = in.pressed; p && C.pointerIn) {
    float dx = x - ox, dy = y - oy;
    if (p->in.world.Set && p->in.invOK) {
      scene::Vec v = p->in.inv.VectorAt(x, y, dx, dy);
      dx = v.X, dy = v.Y;
    }
    p->dragX += dx, p->dragY += dy;
    p->in.drag.move(dx, dy, x - ox, y - oy, host_.now());
    noteInput(p);
    // Elements that read drag, selection, pointer or text state get a frame on every move.
    // Otherwise a frame is asked for only when the pointer crosses a press-tracked element in the
    // hover chain.
    if (p->flags & (kSelectable | kDragTrack | kPointerTrack | kTextInputFlag)) {
      requestFrame();
    } else {
      // A hover-tracked neighbour asks for a frame only when crossed.
      for (State* s : C.hover) {
        if (s == p || !(s->flags & kPressTrack)) continue;
        if (containsState(s, ox, oy) != containsState(s, x, y)) {
          requestFrame();
          break;
        }
      }
    }
    hooks::dragMove(*this, x, y);
  }
  // The result is computed before the stored position is overwritten.
  bool moved = x != ox || y != oy;
  C.pointerX = x, C.pointerY = y, C.pointerIn = true;
  if (in.pressed && hooks::textSelectionDragging(*this)) hooks::moveTextSelection(*this, x, y);
  // While a press is held, hover stays frozen at what it was at press time. pointerUp and
  // pointerLeave bring it up to date again.
  if (!in.pressed) {
    in.chain.clear();
    appendHitChain(x, y, in.chain);
    setHover(in.chain);
  }
  // Events go out only when the point actually changed, although the hover update above runs
  // either way.
  if (!moved) return;
  // A held press sends moves only to the pressed element, tagged with the press button.
  if (State* p = in.pressed) {
    InputEvent ev;
    ev.Kind = InputPointerMove, ev.Button = in.pressButton, ev.Mods = in.mods, ev.PhysicalMods = in.pressedMods;
    deliver(p, std::move(ev));
  } else {
    // With no press, the innermost hovered element that has input and is not disabled gets the
    // move, with Button -1. Outer elements get nothing.
    for (State* s : C.hover) {
      if (!hasInput(s) || (s->flags & kDisabled)) continue;
      InputEvent ev;
      ev.Kind = InputPointerMove, ev.Button = -1, ev.Mods = in.mods, ev.PhysicalMods = in.pressedMods;
      deliver(s, std::move(ev));
      break;
    }
  }
  // Any pointer-tracked element under the pointer needs a frame on every move.
  for (const State* s : C.hover)
    if (s->flags & kPointerTrack) {
      requestFrame();
      break;
    }
}

namespace {

// Records the press on the engine and the state. The press offset is kept in local coordinates
// relative to the element's origin, while the drag track starts from the window point.
void startPress(Engine& e, State* s, std::int64_t button, std::int64_t clicks, float x, float y) {
  e.in.pressed = s, e.in.pressButton = button, e.in.pressClicks = clicks;
  s->pressed = true, s->pressPending = true;
  float lx = x, ly = y;
  toLocal(s, lx, ly);
  s->in.pressX = lx - s->x, s->in.pressY = ly - s->y;
  s->in.drag.start(x, y, e.host().now());
  e.noteInput(s);
}

}  // namespace

// Leaves blinkStart alone when focus does not change. visible is false for focus moved by the
// pointer.
void Engine::setFocus(std::uint64_t id, bool visible) {
  if (committed.focused == id) return;
  committed.focused = id;
  paintState.get().focusVisible = visible;
  in.blinkStart = host_.now();
}

// Rehovers first, because hover may be stale after a held press. downs records the innermost hit
// id, or 0 when nothing was hit.
void Engine::pointerDown(float x, float y, std::int64_t b, Modifiers m, std::int64_t c) {
  in.chain.clear();
  appendHitChain(x, y, in.chain);
  setHover(in.chain);
  const std::vector<State*>& chain = committed.hover;
  in.pressDragger = 0;
  in.downs.push_back(chain.empty() ? 0 : chain.front()->id);
  if (b == 0 && hooks::scrollbarPress(*this, x, y)) return;
  State* target = nullptr;
  State* candidate = nullptr;
  State* handler = nullptr;
  bool keep = false;
  // One pass, innermost first, picks the press target, the focus candidate and the input handler.
  // Any element in the chain with kKeepFocus stops the press from moving focus.
  for (State* s : chain) {
    if (!target && (s->flags & kTargets)) target = s;
    if (!candidate && (s->flags & (kFocusable | kTextInputFlag | kSelectable)) && !(s->flags & kDisabled)) candidate = s;
    if (!handler && hasInput(s) && !(s->flags & kDisabled)) handler = s;
    keep = keep || (s->flags & kKeepFocus);
  }
  // Only a primary press moves focus. A press with no candidate sets focus to 0.
  if (!keep && b == 0) {
    std::uint64_t id = candidate ? candidate->id : 0;
    if (id != committed.focused) setFocus(id, false);
  }
  // A reported count below 1 is read as 1.
  c = std::max<std::int64_t>(c, 1);
  std::uint64_t press_id = 0;
  for (State* s : chain)
    if (s == target || s == handler) {
      press_id = s->id;
      break;
    }
  // base resets to c-1 when press_id differs from lastPress.prev or the count did not rise, so eff
  // restarts at 1. For example, a count of 2 on a new element gives base 1 and eff 1. A following
  // count of 3 with press_id equal to prev keeps base 1 and gives eff 2.
  if (press_id != in.lastPress.prev || c <= in.lastPress.base) in.lastPress.base = c - 1;
  in.lastPress.id = press_id;
  const std::int64_t eff = c - in.lastPress.base;
  if (handler) {
    InputEvent ev;
    ev.Kind = InputPointerDown, ev.Button = b, ev.Clicks = eff, ev.Mods = m, ev.PhysicalMods = in.pressedMods;
    // A handler that returns true takes the press. Menus, menu buttons, window drags and the
    // target's own press are then skipped.
    if (deliver(handler, std::move(ev))) {
      startPress(*this, handler, b, eff, x, y);
      return;
    }
  }
  if (b == 1 && hooks::menuPress(*this, target, x, y)) return;
  requestFrame();
  // With no target, nothing is pressed, but the frame request above still stands.
  if (!target) return;
  if (b == 0 && (target->flags & kMenuButton) && !(target->flags & kDisabled)) {
    hooks::openMenuButton(*this, target);
    return;
  }
  // An element whose only target bit is kDragWindow hands the press to the host: eff 2 goes to the
  // host's title-bar double click, and anything else starts a window drag. Nothing is pressed
  // either way.
  if (b == 0 && (target->flags & kDragWindow) && !(target->flags & (kTargets & ~kDragWindow))) {
    if (eff == 2) {
      host_.titleBarDoubleClicked();
    } else {
      host_.startDrag();
    }
    return;
  }
  startPress(*this, target, b, eff, x, y);
  in.pressDragger = hooks::pressDragger(*this, chain);
  target->in.pressMods = m;
  // When a text selection takes a primary press, editors and double-click counting are skipped.
  if (b == 0 && hooks::textSelectionPress(*this, target, x, y, eff, m)) return;
  if (hooks::hasEditor(target)) hooks::editorPress(*this, target, target->in.pressX, target->in.pressY, eff, b, m);
  // Only eff exactly 2 counts as a double click, so a third click in the run adds nothing.
  if (b == 0 && eff == 2) ++target->doubleClicks;
}

void Engine::pointerUp(std::int64_t b, std::int64_t c) {
  // A release with the press button reports the eff of the press. Any other release reports the
  // host's count.
  const std::int64_t clicks = in.pressed && b == in.pressButton ? in.pressClicks : c;
  if (hooks::scrollbarRelease(*this)) {
    requestFrame();
    return;
  }
  Committed& C = committed;
  auto rehover = [&] {
    in.chain.clear();
    appendHitChain(C.pointerX, C.pointerY, in.chain);
    setHover(in.chain);
  };
  // A drag-and-drop that ends on release clears the press without an up event or a click.
  if (in.pressed && in.pressButton == b && hooks::dragEnd(*this)) {
    in.pressed->pressed = false, in.pressed = nullptr;
    rehover();
    return;
  }
  // The pressed handler hears an up for any button, even one that is not the press button.
  if (State* p = in.pressed; p && hasInput(p)) {
    InputEvent ev;
    ev.Kind = InputPointerUp, ev.Button = b, ev.Clicks = std::max<std::int64_t>(clicks, 1), ev.Mods = in.mods;
    ev.PhysicalMods = in.pressedMods;
    deliver(p, std::move(ev));
  }
  if (b == 1 && hooks::menuRelease(*this)) return;
  State* s = in.pressed;
  // A release of another button leaves the press in place.
  if (!s || in.pressButton != b) return;
  if (hooks::textSelectionDragging(*this)) {
    hooks::moveTextSelection(*this, C.pointerX, C.pointerY);
    hooks::stopTextSelectionDrag(*this);
  }
  in.pressed = nullptr;
  s->pressed = false;
  s->released = s->in.drag.n >= 2;
  auto v = s->in.drag.velocities(host_.now());
  s->in.releaseVX = v[0], s->in.releaseVY = v[1], s->in.releaseWX = v[2], s->in.releaseWY = v[3];
  if (hooks::hasEditor(s)) hooks::editorRelease(*this, s);
  // A click counts only when the release point is still inside the pressed element and it is not
  // disabled. A primary press that went far on an element declared draggable counts none.
  if (containsState(s, C.pointerX, C.pointerY) && !(s->flags & kDisabled)) {
    if (b == 0) {
      if (!(s->in.drag.far && hooks::draggableDeclared(*this, s))) ++s->clicks, s->clickMods = s->in.pressMods;
    } else if (b == 1) {
      ++s->rightClicks;
    }
  }
  noteInput(s);
  // Rehovers because hover was frozen during the press.
  rehover();
  requestFrame();
}

void Engine::pointerLeave() {
  committed.pointerIn = false;
  // During a press, hover stays so that the release can settle it.
  if (in.pressed) {
    requestFrame();
    return;
  }
  in.chain.clear();
  setHover(in.chain);
}

bool Engine::disabledNow(const Node& n) const {
  for (const Node* p = &n; p; p = p->parent)
    if (p->flags & kDisabled) return true;
  return false;
}

// ---- Queries ---------------------------------------------------------------------

namespace {

State* live(Node& n) { return n.st && !n.rt->closed() ? n.st : nullptr; }
bool off(Node& n) { return n.rt->disabledNow(n) || (n.st->flags & kDisabled); }

// Marks the node clickable as a side effect, so asking for clicks makes the element a press
// target. A disabled or closed element reads 0 and consumes nothing, and a positive count calls
// consume.
std::int64_t counted(Node& n, std::int64_t State::*field) {
  n.flags |= kClickable;
  State* s = live(n);
  if (!s || off(n)) return 0;
  std::int64_t v = s->*field;
  if (v > 0) n.rt->consume();
  return v;
}

}  // namespace

namespace ops {

bool Clicked(Node& n) { return counted(n, &State::clicks) > 0; }
std::int64_t Clicks(Node& n) { return counted(n, &State::clicks); }
bool DoubleClicked(Node& n) { return counted(n, &State::doubleClicks) > 0; }
bool RightClicked(Node& n) { return counted(n, &State::rightClicks) > 0; }
Modifiers ClickModifiers(Node& n) {
  State* s = live(n);
  return s ? s->clickMods : 0;
}

// Marks the node press-tracked so that hover changes ask for frames. While another element is
// pressed, hover is frozen, so the live pointer position decides instead.
bool Hovered(Node& n) {
  n.flags |= kPressTrack;
  State* s = live(n);
  Engine& e = *n.rt;
  if (!s || e.disabledNow(n) || !inChain(e.committed.hover, s)) return false;
  if (e.in.pressed && e.in.pressed != s) {
    return e.committed.pointerIn && e.containsState(s, e.committed.pointerX, e.committed.pointerY);
  }
  return true;
}

// True only while this element holds the press and the pointer is over it. consume is called only
// while pressPending is set.
bool Pressed(Node& n) {
  n.flags |= kPressTrack | kClickable;
  State* s = live(n);
  Engine& e = *n.rt;
  if (!s || e.in.pressed != s || e.disabledNow(n)) return false;
  if (!e.containsState(s, e.committed.pointerX, e.committed.pointerY)) return false;
  if (s->pressPending) e.consume();
  return true;
}

// Returns the pointer relative to the element's origin in its own layout space, plus whether the
// pointer is inside the element.
std::tuple<float, float, bool> PointerPosition(Node& n) {
  n.flags |= kPointerTrack;
  State* s = live(n);
  if (!s) return {};
  Engine& e = *n.rt;
  float x = e.committed.pointerX, y = e.committed.pointerY;
  bool inside = e.committed.pointerIn && e.containsState(s, x, y);
  toLocal(s, x, y);
  return {x - s->x, y - s->y, inside};
}

// Returns the drag summed since the press began. consume is called only once the pointer has
// moved.
std::tuple<float, float, bool> Dragged(Node& n) {
  n.flags |= kDragTrack;
  State* s = live(n);
  if (!s || !s->pressed) return {};
  if (s->dragX != 0 || s->dragY != 0) n.rt->consume();
  return {s->dragX, s->dragY, true};
}

std::tuple<float, float> DragVelocity(Node& n) {
  n.flags |= kDragTrack;
  State* s = live(n);
  if (!s || !s->pressed) return {};
  auto v = s->in.drag.velocities(n.rt->host().now());
  return {v[0], v[1]};
}

// released comes from pointerUp. Each read consumes.
std::tuple<float, float, bool> DragEnded(Node& n) {
  n.flags |= kDragTrack;
  State* s = live(n);
  if (!s || !s->released) return {};
  n.rt->consume();
  return {s->in.releaseVX, s->in.releaseVY, true};
}

}  // namespace ops
}  // namespace velk::ui::detail
