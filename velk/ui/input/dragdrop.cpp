// Value drag and drop within a window: the press hand-over, the drag's
// start, targets, release and cancel, auto-scrolling near a container's
// edges, and the drag image with its count badge.
#include "velk/ui/input/dragdrop.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velk/ui/input/data_drag.h"
#include "velk/ui/core/lazy_impl.h"
#include "velk/ui/paint/richtext.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

// Explicit instantiations of Lazy for both drag types, built from lazy_impl.h.
template class Lazy<DragState>;
template class Lazy<Drags>;

namespace {

constexpr std::uint32_t kTextInputFlag = 0x4, kPointerTrack = 0x400;
constexpr float kEdge = 32;  // auto-scroll band at a container's top and bottom

// The window point of a state's layout point, through its committed world.
scene::Vec toWindow(const State& s, float x, float y) {
  // Without a committed world transform, layout points and window points are the same.
  return s.in.world.Set ? s.in.world.Point(x, y) : scene::Vec{x, y};
}

// The press point of the pressed state, in window points.
scene::Vec pressPoint(const State& s) { return toWindow(s, s.x + s.in.pressX, s.y + s.in.pressY); }

bool far(const scene::Vec& a, float x, float y) {
  const float dx = x - a.X, dy = y - a.Y;
  // Squared distances avoid a square root; (4, 0) gives 16 >= 16, so a move of exactly the
  // threshold counts as far.
  return dx * dx + dy * dy >= kDragThreshold * kDragThreshold;
}

// Moves the press to the drag source that may take it over, once the
// pointer is 4 points from the press point.
bool handPress(Engine& e, float x, float y) {
  State* old = e.in.pressed;
  State* cand = e.in.pressDragger ? e.state(e.in.pressDragger) : nullptr;
  if (!old || !cand || !dragSource(e, cand)) return false;
  const scene::Vec p = pressPoint(*old);
  if (!far(p, x, y)) return false;
  // pressDragger is cleared, so the hand-over happens at most once per press.
  e.in.pressed = cand, e.in.pressDragger = 0;
  old->pressed = false;
  cand->pressed = true, cand->pressPending = true;
  cand->in.pressMods = old->in.pressMods;
  scene::Vec local = p;
  // The press point is mapped back into the candidate's layout space only when its inverse is
  // valid; otherwise the window point is used.
  if (cand->in.world.Set && cand->in.invOK) local = cand->in.inv.Point(p.X, p.Y);
  cand->in.pressX = local.X - cand->x, cand->in.pressY = local.Y - cand->y;
  // The drag tracker restarts at the original press point, so later distances are still measured
  // from where the press began.
  cand->in.drag = {};
  cand->in.drag.start(p.X, p.Y, e.host().now());
  e.noteInput(cand), e.noteInput(old);
  return true;
}

Drags& drags(Engine& e) { return e.drags.get(); }

}  // namespace

void clearDrag(DragState& d) { d = DragState{}; }

// On the first touch in a new epoch, the last epoch's source and target registrations are dropped,
// so an element that stops declaring them stops counting; droppedValue and dataSource are kept,
// but with hasSource false the data source no longer counts.
DragState& registration(Node& n) {
  DragState& d = n.st->dnd.get();
  if (d.epoch != n.rt->epoch()) {
    d.epoch = n.rt->epoch();
    d.dragValue.reset(), d.count = nullptr;
    d.dragFn = nullptr, d.accepts = nullptr;
    d.hasSource = d.hasTarget = false;
  }
  return d;
}

DragState* registered(const Engine& e, State* s) {
  DragState* d = s ? s->dnd.peek() : nullptr;
  return d && d->epoch == e.epoch() ? d : nullptr;
}

// A state is a source if it has a value, a value producer, or a data source flagged in this epoch.
bool dragSource(const Engine& e, State* s) {
  const DragState* d = registered(e, s);
  return d && (d->dragValue.has_value() || d->dragFn || (d->dataSource && d->hasSource));
}

// Returns the first enabled source after the pressed state in chain, or 0 when the pressed state
// is itself a source or carries a text-input, pointer-track, drag-tracking or selectable flag.
std::uint64_t pressDragger(Engine& e, const std::vector<State*>& chain) {
  State* pressed = e.in.pressed;
  if (!pressed || dragSource(e, pressed)) return 0;
  if (pressed->flags & (kTextInputFlag | kPointerTrack | kTracksDrags | kSelectable)) return 0;
  bool after = false;
  for (State* s : chain) {
    if (s == pressed) {
      after = true;
      continue;
    }
    if (after && !(s->flags & kDisabled) && dragSource(e, s)) return s->id;
  }
  return 0;
}

void dragMove(Engine& e, float x, float y) {
  // Only a primary-button press can start or move a drag.
  if (!e.in.pressed || e.in.pressButton != 0) return;
  Drags& d = drags(e);
  if (!d.drag) {
    if (!dragSource(e, e.in.pressed) && !handPress(e, x, y)) return;
    State* s = e.in.pressed;
    if (!far(pressPoint(*s), x, y)) return;
    DragState* reg = registered(e, s);
    if (!reg) return;
    ValueDrag v;
    v.src = s->id;
    if (reg->dragFn) {
      // The producer is called once, when the drag starts, not on every move.
      v.value = reg->dragFn();
    } else {
      v.value = reg->dragValue, v.count = reg->count;
    }
    const bool data = reg->hasSource && reg->dataSource;
    // Neither a value nor data means no drag; the press stays as it is.
    if (!v.value.has_value() && !data) return;
    v.offX = s->in.pressX, v.offY = s->in.pressY;
    d.drag = std::move(v);
    if (data) {
      // native is set before the platform start, so later moves, releases and frames leave the
      // drag to the host.
      d.drag->native = true;
      startDataDrag(e, *s, x, y);
      return;
    }
  }
  if (d.drag && !d.drag->native && !d.drag->canceled) {
    // Value drags recompute their target on every move and ask for a frame so the drag image
    // follows the pointer.
    d.drag->over = valueTarget(e, x, y, d.drag->value);
    e.requestFrame();
  }
}

std::uint64_t valueTarget(Engine& e, float x, float y, const std::any& value) {
  Drags& d = drags(e);
  // chain is a reused buffer, cleared rather than rebuilt.
  d.chain.clear();
  e.appendHitChain(x, y, d.chain);
  for (State* s : d.chain) {
    // The first enabled, flagged state in the chain whose accepts predicate takes the value
    // becomes the target.
    if (!(s->flags & kValueDrop) || (s->flags & kDisabled)) continue;
    const DragState* reg = registered(e, s);
    if (reg && reg->accepts && reg->accepts(value)) return s->id;
  }
  return 0;
}

bool dragEnd(Engine& e) {
  Drags* d = e.drags.peek();
  if (!d || !d->drag) return false;
  // During a native drag the release belongs to the platform: it is consumed and the drag is kept.
  if (d->drag->native) return true;
  ValueDrag v = std::move(*d->drag);
  d->drag.reset();
  e.requestFrame();
  // A canceled value drag still swallows the release, but nothing is dropped.
  if (v.canceled) return true;
  const float x = e.committed.pointerX, y = e.committed.pointerY;
  if (State* t = e.state(valueTarget(e, x, y, v.value))) {
    DragState& reg = t->dnd.get();
    // The value and its window drop point are stored, and hasDropped lets DropValue return them on
    // the next pass.
    reg.droppedValue = std::move(v.value);
    reg.dropX = x, reg.dropY = y;
    t->hasDropped = true;
    e.noteInput(t);
  }
  return true;
}

bool dragCancel(Engine& e) {
  Drags* d = e.drags.peek();
  // Returns false when there is nothing left to cancel, so Escape can fall through to other
  // handlers.
  if (!d || !d->drag || d->drag->canceled) return false;
  if (d->drag->native) {
    // A native drag stays until the host reports its end.
    e.host().cancelDataDrag();
    return true;
  }
  // The canceled value drag is kept until release, and dragEnd then drops it silently.
  d->drag->canceled = true, d->drag->over = 0;
  e.requestFrame();
  return true;
}

void dragScroll(Engine& e) {
  Drags* d = e.drags.peek();
  if (!d || !d->drag) return;
  // elem is cleared every frame; dragAny sets it again while the source is still built, and
  // paintDrag skips painting when it is null.
  d->drag->elem = nullptr;
  if (d->drag->canceled || d->drag->native) return;
  const float px = e.committed.pointerX, py = e.committed.pointerY;
  d->chain.clear();
  e.appendHitChain(px, py, d->chain);
  for (State* s : d->chain) {
    if (!(s->flags & kScrollY)) continue;
    scene::Vec local{px, py};
    if (s->in.world.Set) {
      // A container whose transform cannot be inverted stops auto-scrolling for this frame.
      if (!s->in.invOK) return;
      local = s->in.inv.Point(px, py);
    }
    const float y = local.Y - s->y, h = s->h;
    float delta = 0;
    if (y < kEdge) {
      // Speed grows toward the edge: y = 12 gives -0.5 × 20 = -10 points; near the bottom, h = 200
      // and y = 190 gives 0.5 × 22 = 11.
      delta = -0.5f * (kEdge - y);
    } else if (h - y < kEdge) {
      delta = 0.5f * (kEdge - (h - y));
    }
    // Only the first vertically scrolling container under the pointer is considered.
    if (delta == 0) return;
    if (scrollBy(*s, 0, static_cast<double>(delta))) {
      e.setAnimating();
      // Scrolling keeps frames coming and recomputes the target, because the content under the
      // pointer has moved.
      d->drag->over = valueTarget(e, px, py, d->drag->value);
    }
    return;
  }
}

void beginDragFrame(Engine& e) {
  // Targets are collected afresh by each frame's pass.
  if (Drags* d = e.drags.peek()) d->targets.clear();
  dragScroll(e);
}

std::string countLabel(std::int64_t n) {
  if (n < 10) return std::string(1, static_cast<char>('0' + std::max<std::int64_t>(n, 0)));
  // Digits are built by recursion: 123 becomes countLabel(12) + '3', which becomes "1" + "2" +
  // "3"; a negative n is clamped to "0".
  return countLabel(n / 10) + static_cast<char>('0' + n % 10);
}

namespace {

// Whether the subtree carries a visual transform.
bool transformed(const Node& n) {
  if (n.world.Set) return true;
  for (const Node* c = n.first; c; c = c->next)
    if (transformed(*c)) return true;
  return false;
}

void shift(Node& n, float dx, float dy) {
  n.x += dx, n.y += dy;
  for (Node* c = n.first; c; c = c->next) shift(*c, dx, dy);
}

void pretranslate(Node& n, const scene::Affine& t, bool undo) {
  // Undo does not invert t; it restores each node's committed world, or identity for nodes without
  // state.
  n.world = undo ? (n.st ? n.st->world : scene::Affine{}) : t.Mul(n.world);
  for (Node* c = n.first; c; c = c->next) pretranslate(*c, t, undo);
}

}  // namespace

void paintDrag(Engine& e, Painter& p, float w, float h) {
  Drags* d = e.drags.peek();
  if (!d || !d->drag || d->drag->canceled || d->drag->native || !d->drag->elem) return;
  ValueDrag& v = *d->drag;
  Node& n = *v.elem;
  const float px = e.committed.pointerX, py = e.committed.pointerY;
  const scene::Vec grab =
      n.world.Set ? n.world.Point(n.x + v.offX, n.y + v.offY) : scene::Vec{n.x + v.offX, n.y + v.offY};
  // Translates the source so its grab point sits under the pointer: a grab at (40, 20) with the
  // pointer at (100, 80) moves it by (60, 60).
  const float dx = px - grab.X, dy = py - grab.Y;
  const bool visual = transformed(n);
  const scene::Affine t = scene::Affine::Translate(dx, dy);
  // Transformed subtrees move through their world transforms, the rest by shifting layout
  // positions; both are undone after painting.
  if (visual) {
    pretranslate(n, t, false);
  } else {
    shift(n, dx, dy);
  }
  const float savedOpacity = p.opacity;
  const Rect savedClip = p.clip;
  const bool opacitySet = n.opacitySet;
  // Clipping to the whole window keeps the image from being cut by the source's ancestors.
  p.opacity = 0.75f, p.clip = {0, 0, w, h};
  n.opacitySet = false;
  p.element(n);
  // The badge is painted at full opacity.
  p.opacity = 1;
  const std::int64_t count = v.count ? v.count(v.value) : 0;
  if (count > 1) {
    const ui::Theme& th = e.passTheme;
    Span label;
    label.Text = countLabel(count);
    label.Size = th.Rem(1) - 2;
    label.Weight = 600;
    label.Color = th.AccentText;
    const std::span<const Span> spans(&label, 1);
    const auto [tw, tht] = p.MeasureText(std::numeric_limits<float>::infinity(), spans);
    // The pill is text height + 4 tall and at least as wide as it is tall, so a single digit gives
    // a circle; it sits 10 points right of and above the pointer.
    const float ph = tht + 4, pw = std::max(tw + 10, ph);
    const Rect pill{px + 10, py - tht - 14, pw, ph};
    p.Fill(pill, ph / 2, th.Accent);
    p.RichText(pill.X + (pw - tw) / 2, pill.Y + 2, std::numeric_limits<float>::infinity(), spans);
  }
  p.opacity = savedOpacity, p.clip = savedClip;
  n.opacitySet = opacitySet;
  if (visual) {
    pretranslate(n, t, true);
  } else {
    shift(n, -dx, -dy);
  }
}

void clearDrops(State& s) {
  DragState* d = s.dnd.peek();
  if (!d) return;
  d->droppedValue.reset();
  d->dataDropped.reset();
}

void dragPrune(Engine& e) {
  Drags* d = e.drags.peek();
  if (!d || !d->drag || !d->drag->native) return;
  const State* s = e.state(d->drag->src);
  // If the source was not built in this frame's pass, the host is asked to cancel; the drag itself
  // is kept until the host reports the end.
  if (!s || s->seen != e.frame() || s->pass != e.passIndex()) e.host().cancelDataDrag();
}

void dragClose(Engine& e) {
  Drags* d = e.drags.peek();
  if (!d) return;
  // All drag state is dropped, including the incoming drag and dataOver.
  if (d->drag && d->drag->native) e.host().cancelDataDrag();
  d->drag.reset();
  d->incoming.reset();
  d->dataOver = 0;
}

std::uint64_t dragOver(const Engine& e) {
  const Drags* d = e.drags.peek();
  return d && d->drag ? d->drag->over : 0;
}

ui::Point dropPoint(const Node& n) {
  const DragState* d = n.st ? n.st->dnd.peek() : nullptr;
  // Gives the zero point unless this pass has a drop.
  return d && n.st->hasDropped ? ui::Point{d->dropX, d->dropY} : ui::Point{};
}

void dragAny(Node& n, std::any value, CountFn count) {
  // The flags are set even on a node without state.
  n.flags |= kTracksDrags | kPressTrack;
  if (!n.st || n.rt->closed()) return;
  DragState& reg = registration(n);
  Drags* d = n.rt->drags.peek();
  if (d && d->drag && d->drag->src == n.id) {
    d->drag->elem = &n;
    // A native drag keeps the value it started with; only value drags take the fresh one.
    if (!d->drag->native) d->drag->value = value, d->drag->count = count;
  }
  reg.dragValue = std::move(value), reg.count = count;
}

namespace ops {

bool Dragging(Node& n) {
  Engine& e = *n.rt;
  if (!n.st || e.closed()) return false;
  const Drags* d = e.drags.peek();
  // Once its drag runs, the source reports dragging until the drag is canceled.
  if (d && d->drag && d->drag->src == n.id) return !d->drag->canceled;
  State* s = n.st;
  // Before the drag starts, a primary press on an enabled, declared-draggable state that has moved
  // far also counts.
  return e.in.pressed == s && e.in.pressButton == 0 && !e.disabledNow(n) && !(s->flags & kDisabled) &&
         hooks::draggableDeclared(e, s) && s->in.drag.far;
}

const std::any* DropValue(Node& n, std::function<bool(const std::any&)> accepts) {
  // The flag is set before the state checks, so hit tests find the target even without state.
  n.flags |= kValueDrop;
  if (!n.st || n.rt->closed()) return nullptr;
  DragState& reg = registration(n);
  reg.accepts = std::move(accepts);
  if (!n.st->hasDropped || !reg.droppedValue.has_value()) return nullptr;
  n.rt->noteInput(n.st);
  // The drop is consumed in the pass that returns it.
  n.rt->consume();
  return &reg.droppedValue;
}

}  // namespace ops

namespace hooks {
bool dragCancel(Engine& e) { return detail::dragCancel(e); }
void dragMove(Engine& e, float x, float y) { detail::dragMove(e, x, y); }
bool dragEnd(Engine& e) { return detail::dragEnd(e); }
std::uint64_t pressDragger(Engine& e, const std::vector<State*>& chain) { return detail::pressDragger(e, chain); }
}  // namespace hooks

}  // namespace velk::ui::detail

namespace velk::ui {

Element Element::dragAny(std::any value, DragCountFn count) const {
  detail::Node* n = node();
  // A handle without a node returns an empty Element.
  if (!n) return {};
  detail::dragAny(*n, std::move(value), count);
  return *this;
}

}  // namespace velk::ui
