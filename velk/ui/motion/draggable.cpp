// Draggable elements: an element the user picks up with the primary button
// and moves inside its parent, rubber-banding or stopping at bounds, and
// that glides to rest on a spring started at the fling velocity.
#include <algorithm>
#include <cmath>
#include <optional>

#include "base/error.h"
#include "velk/ui/motion/motion.h"
#include "velk/ui/core/routing.h"
#include "velk/ui/motion/transition.h"

namespace velk::ui::detail {

// Caps the fling speed at 8000 while keeping its direction, and works in double so hypot cannot
// overflow on large floats. For example (-12000, 16000) has length 20000, so k is 0.4 and the
// result is (-4800, 6400). An infinite or NaN length gives a zero velocity.
Point flingVelocity(float vx, float vy) {
  const double len = std::hypot(static_cast<double>(vx), static_cast<double>(vy));
  if (!std::isfinite(len)) return {};
  if (len > 8000) {
    const double k = 8000 / len;
    return {static_cast<float>(static_cast<double>(vx) * k), static_cast<float>(static_cast<double>(vy) * k)};
  }
  return {vx, vy};
}

namespace {

// Flag set on the node of every element that declares Draggable in a build.
constexpr std::uint32_t kTracksDrags = 0x1000;

// Reports misuse when the offset has a NaN or infinite part, before that value reaches the
// channels or the comparisons.
void checkOffset(Point p) {
  if (!std::isfinite(p.X) || !std::isfinite(p.Y)) base::Misusef("ui: drag offset values must be finite");
}

// Axis index 0 is X and any other index is Y; the loops below pass only 0 and 1.
float axisOf(Point p, int i) { return i == 0 ? p.X : p.Y; }
void setAxis(Point& p, int i, float v) { (i == 0 ? p.X : p.Y) = v; }

// The offset clamped into the bounds on the enabled axes.
Point clampIn(const dragRec& r, Point p) {
  if (!r.bounded) return p;
  // Bit 1 of axes enables X and bit 2 enables Y. A disabled axis is never clamped, so its value
  // passes through unchanged.
  if (r.axes & 1) p.X = std::clamp(p.X, r.bounds.X, r.bounds.X + r.bounds.W);
  if (r.axes & 2) p.Y = std::clamp(p.Y, r.bounds.Y, r.bounds.Y + r.bounds.H);
  return p;
}

Point shownOf(const dragRec& r) { return r.shown(); }

// The mapping from window points into the parent's space.
struct DragSpace {
  bool ok = true;
  bool identity = true;
  scene::Affine inv;
  // With identity the window point is used as it is. Otherwise it goes through the parent's
  // inverse world transform.
  scene::Vec point(float x, float y) const { return identity ? scene::Vec{x, y} : inv.Point(x, y); }
  scene::Vec vector(float x, float y, float dx, float dy) const {
    return identity ? scene::Vec{dx, dy} : inv.VectorAt(x, y, dx, dy);
  }
};

// Falls back to identity when there is no parent, when the parent is the overlay, when the parent
// has no state or was created this frame, or when its world transform is unset. ok is false only
// when the parent has a world transform that cannot be inverted; following and flinging then stop
// for that frame.
DragSpace dragSpace(Engine& e, const Node& n) {
  DragSpace s;
  const Node* p = n.parent;
  if (!p || p == e.overlay() || !p->st || p->st->born == e.frame()) return s;
  const State& ps = *p->st;
  if (!ps.in.world.Set) return s;
  if (!ps.in.invOK) return {false, true, {}};
  s.identity = false, s.inv = ps.in.inv;
  return s;
}

}  // namespace

// Reads the offset from the two channels. A rigid drag clamps it into the bounds, so a spring that
// overshoots never shows outside them.
Point dragRec::shown() const {
  Point p{static_cast<float>(ch[0].value), static_cast<float>(ch[1].value)};
  return rigid ? clampIn(*this, p) : p;
}

namespace ops {

void Draggable(Node& n, ui::Point* pos, const ui::DraggableOptions& o) {
  // All argument checks run before the guard on the engine, so misuse is reported even for an
  // element with no live node.
  if (o.Axis > 3) base::Misusef("ui: Draggable's Axis must be Horizontal, Vertical or both");
  if (o.Bounds) {
    const Rect& b = *o.Bounds;
    if (!std::isfinite(b.X) || !std::isfinite(b.Y) || !std::isfinite(b.W) || !std::isfinite(b.H)) {
      base::Misusef("ui: drag bounds values must be finite");
    }
    if (b.W < 0 || b.H < 0) base::Misusef("ui: Draggable's Bounds must not have a negative size");
  }
  const Animation& anim = o.Animation;
  if (anim.Duration.count() < 0 || anim.Delay.count() < 0) {
    base::Misusef("ui: animation durations must not be negative");
  }
  // A zero Duration selects a spring, and physics is called here only so that bad spring options
  // fail at once, not at release.
  if (anim.Duration.count() == 0) (void)physics(anim.Spring);
  if (!n.rt || !n.st || n.rt->closed()) return;
  Engine& e = *n.rt;
  State& st = *n.st;
  const base::Time now = e.now;
  Motions& mo = st.motion.get();
  if (!mo.drag) mo.drag = std::make_unique<dragRec>();
  dragRec& r = *mo.drag;
  Point& v = pos ? *pos : r.own;
  checkOffset(v);

  // 1. Refresh.
  if (r.frame == 0 || r.frame + 1 < e.frame()) {
    const Point own = r.own;
    r = dragRec{};
    r.own = own;
    r.ch[0].rest(static_cast<double>(v.X), now), r.ch[1].rest(static_cast<double>(v.Y), now);
  }
  r.frame = e.frame();
  // An Axis of 0 means both axes, the same as 3.
  r.axes = o.Axis == 0 ? 3 : o.Axis;
  r.rigid = o.Rigid;
  r.bounded = o.Bounds.has_value();
  r.bounds = o.Bounds.value_or(Rect{});
  n.flags |= kTracksDrags;
  markPosed(n);  // the pose display shows the offset, gliding in paint-only frames
  for (channel& ch : r.ch)
    if (ch.active()) ch.advance(now);

  // 2. and 3.
  Point shown = shownOf(r);
  // Under reduced motion or in an instant frame, moves land at once and no spring starts.
  const bool jump = e.reduceMotion() || e.instantFrame();

  // 4. Press facts.
  const bool primary = e.in.pressButton == 0;
  // Counts as held only while this element holds the press of the primary button and neither the
  // engine nor the state marks it disabled.
  const bool held = e.in.pressed == &st && primary && !e.disabledNow(n) && !(st.flags & kDisabled);
  // Also catches a press that began and ended between two builds, so a quick tap is still seen as
  // a press and a release.
  const bool released = !held && e.in.pressed != &st && st.released && primary;

  // 5. Catch.
  if (!r.pressing && (held || released)) {
    r.pressing = true;
    r.caught = r.ch[0].active() || r.ch[1].active();
    r.from = shown;
    r.ch[0].rest(static_cast<double>(shown.X), now), r.ch[1].rest(static_cast<double>(shown.Y), now);
    if (r.caught && !(v == shown)) v = shown, e.consume();
  }

  const DragSpace space = dragSpace(e, n);
  const DragTrack& drag = st.in.drag;
  // 6. Follow.
  if (r.pressing && drag.far && space.ok) {
    const scene::Vec p0 = space.point(drag.ox, drag.oy);
    const scene::Vec p1 = space.point(drag.ox + drag.wx, drag.oy + drag.wy);
    Point cand{r.from.X + (p1.X - p0.X), r.from.Y + (p1.Y - p0.Y)};
    for (int i = 0; i < 2; ++i) {
      if (!(r.axes & (1 << i))) {
        setAxis(cand, i, axisOf(r.from, i));
        continue;
      }
      if (!r.bounded) continue;
      const float lo = i == 0 ? r.bounds.X : r.bounds.Y;
      const float size = i == 0 ? r.bounds.W : r.bounds.H;
      if (r.rigid) {
        setAxis(cand, i, std::clamp(axisOf(cand, i), lo, lo + size));
      } else {
        // Rubber-banding stretches against the parent's size, or the element's own size when there
        // is no parent state. The overshoot can never reach that full size.
        const State* ps = n.parent && n.parent->st ? n.parent->st : &st;
        const float dim = i == 0 ? ps->w : ps->h;
        setAxis(cand, i, Rubberband(axisOf(cand, i), lo, lo + size, dim));
      }
    }
    // The channels rest on the candidate, so following the pointer is never animated, and at
    // release the spring starts from this value.
    r.ch[0].rest(static_cast<double>(cand.X), now), r.ch[1].rest(static_cast<double>(cand.Y), now);
    if (!(cand == v)) v = cand, e.consume();
  }

  // 7. Release.
  if (r.pressing && !held) {
    r.pressing = false;
    if (drag.far || r.caught) {
      Point vel;
      // The fling velocity is taken only from a drag that travelled far and ended with a real
      // release. A caught card released without moving gets zero velocity.
      if (drag.far && st.released && space.ok) {
        const scene::Vec w = space.vector(e.committed.pointerX, e.committed.pointerY, st.in.releaseWX,
                                          st.in.releaseWY);
        vel = flingVelocity(w.X, w.Y);
      }
      const Point cur = shownOf(r);
      Point target = cur;
      if (o.Snap) {
        Point proj = cur;
        for (int i = 0; i < 2; ++i) {
          if (!(r.axes & (1 << i))) continue;
          // Projects the landing point of a velocity that decays by a factor of 0.998 each
          // millisecond: v/1000 points per ms times 0.998/0.002. At 1000 points per second that is
          // 499 points past the current offset.
          setAxis(proj, i, axisOf(cur, i) + axisOf(vel, i) / 1000 * 0.998f / 0.002f);
        }
        proj = clampIn(r, proj);
        target = o.Snap(proj);
        checkOffset(target);
      }
      // The snap result is clamped like any other target, and axes that are switched off keep the
      // shown value. Without Snap the target is the shown offset, so a release only springs back
      // from past the bounds.
      target = clampIn(r, target);
      for (int i = 0; i < 2; ++i)
        if (!(r.axes & (1 << i))) setAxis(target, i, axisOf(cur, i));
      if (!(target == v)) v = target, e.consume();
      for (int i = 0; i < 2; ++i) {
        channel& ch = r.ch[i];
        const double to = static_cast<double>(axisOf(target, i));
        // An axis already at its target starts no spring, so the fling velocity on it is dropped.
        if (ch.value == to) continue;
        if (jump) {
          ch.rest(to, now);
        } else {
          Animation a = anim;
          a.Delay = {};
          a.Spring.Velocity = axisOf(vel, i);
          // at is set to now and pending is cleared, so the spring starts from this moment and a
          // delay left over from a programmatic move cannot hold it back.
          ch.at = now;
          ch.pending = false;
          ch.retarget(to, a);
        }
      }
      // Returning here skips the idle step, which would otherwise head the channels toward the
      // same target again.
      return;
    }
  }

  // 8. Idle.
  if (!r.pressing) {
    // Programmatic offsets are clamped into the bounds, even when the bounds are not rigid, and
    // the clamped value is written back to the variable.
    const Point target = clampIn(r, v);
    if (!(target == v)) v = target, e.consume();
    for (int i = 0; i < 2; ++i) {
      channel& ch = r.ch[i];
      const double to = static_cast<double>(axisOf(target, i));
      if (jump) {
        if (ch.active() || ch.value != to) ch.rest(to, now);
      } else if (ch.goal() != to) {
        // The idle step animates programmatic changes with the element's Animation, including its
        // Delay, which the release path drops.
        headFor(ch, to, anim, now);
      }
    }
  }
}

ui::Point DragOffset(Node& n) {
  if (!n.rt || !n.st || n.rt->closed()) return {};
  Motions* mo = n.st->motion.peek();
  // Returns zero when Draggable was not declared in this frame or the previous one.
  if (!mo || !mo->drag || mo->drag->frame + 1 < n.rt->frame()) return {};
  dragRec& r = *mo->drag;
  for (channel& ch : r.ch)
    if (ch.active()) ch.advance(n.rt->now);
  // A channel still moving asks the engine for another frame, so the glide keeps running even when
  // nothing else is built.
  if (r.ch[0].active() || r.ch[1].active()) n.rt->setAnimating();
  return shownOf(r);
}

}  // namespace ops

namespace hooks {

bool draggableDeclared(Engine& e, const State* s) {
  const Motions* m = s ? s->motion.peek() : nullptr;
  // A record counts as declared for one frame after its last declaration. This matches the refresh
  // window used in Draggable.
  return m && m->drag && m->drag->frame + 1 >= e.frame();
}

}  // namespace hooks
}  // namespace velk::ui::detail
