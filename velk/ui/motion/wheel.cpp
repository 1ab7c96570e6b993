// Scrolling by the user: wheel steps (with a 150 ms glide for line-stepped
// wheels), trackpad deltas, the overlay scrollbars (thumb drag and track
// paging) and the keyboard. Input a container cannot use passes outward.
#include <algorithm>
#include <cmath>
#include <memory>

#include "velk/ui/core/events.h"
#include "velk/ui/motion/motion.h"
#include "velk/ui/core/routing.h"
#include "velk/ui/motion/scroll.h"

namespace velk::ui::detail {

namespace {

// Every wheel glide step: a 150 ms EaseOut tween.
Animation wheelAnimation() {
  Animation a;
  a.Duration = std::chrono::milliseconds(150);
  a.Ease = EaseOut;
  return a;
}

// NaN or infinite deltas become 0, so the sums and clamps below never take a non-finite value.
double finiteOr0(double v) { return std::isfinite(v) ? v : 0; }

bool scrollsX(const State& st) { return (st.flags & kScrollX) != 0; }
bool scrollsY(const State& st) { return (st.flags & kScrollY) != 0; }

// Any user-driven scroll cancels a glide the attached ScrollState is running, so the two never
// fight over the offset.
void dropTrackGlide(State& st) {
  if (st.track) st.track->glide_.reset();
}

// Mirrors the offsets into the attached ScrollState as floats. glideWheels later compares these
// exact values to see whether the application moved the scroller itself.
void publish(State& st) {
  if (st.track) st.track->X = static_cast<float>(st.scrollX), st.track->Y = static_cast<float>(st.scrollY);
}

wheelGlide* wheelOf(State& st) {
  Motions* m = st.motion.peek();
  return m ? m->wheel.get() : nullptr;
}

}  // namespace

float barThickness(const Engine& e) {
  const float t = e.passTheme.ScrollbarWidth;
  return t > 0 ? t : 6;
}

// Moves by a delta, mirroring x for right-to-left layouts, and clamps each enabled axis to [0,
// max]. Disabled axes and zero deltas leave their offset as is. It returns false when nothing
// changed, for example scrollY 90 with max 100: dy 30 gives 100 and true, and a second dy 30 gives
// 100 again and false.
bool scrollBy(State& st, double dx, double dy) {
  dx = finiteOr0(dx), dy = finiteOr0(dy);
  if (st.rtl) dx = -dx;
  double nx = st.scrollX, ny = st.scrollY;
  if (dy != 0 && scrollsY(st)) ny = std::clamp(st.scrollY + dy, 0.0, maxScrollY(st));
  if (dx != 0 && scrollsX(st)) nx = std::clamp(st.scrollX + dx, 0.0, maxScrollX(st));
  if (nx == st.scrollX && ny == st.scrollY) return false;
  dropTrackGlide(st);
  st.scrollX = nx, st.scrollY = ny;
  publish(st);
  return true;
}

// Predicts whether a wheel delta would move the container, counting the part of a running glide
// not yet applied (target minus done). Example: scrollY 80, max 100, pending 20 gives base 100, so
// dy 10 returns false and the chain can pass the wheel outward.
bool wheelMoves(const State& st, double dx, double dy) {
  dx = finiteOr0(dx), dy = finiteOr0(dy);
  double px = 0, py = 0;
  if (const Motions* m = st.motion.peek(); m && m->wheel) {
    px = m->wheel->x.target - m->wheel->doneX;
    py = m->wheel->y.target - m->wheel->doneY;
  }
  // The pending glide amount is stored before the right-to-left mirroring that scrollBy applies,
  // so it is mirrored together with dx.
  if (st.rtl) dx = -dx, px = -px;
  if (dy != 0 && scrollsY(st)) {
    const double my = maxScrollY(st);
    const double base = std::clamp(st.scrollY + py, 0.0, my);
    if (std::clamp(base + dy, 0.0, my) != base) return true;
  }
  if (dx != 0 && scrollsX(st)) {
    const double mx = maxScrollX(st);
    const double base = std::clamp(st.scrollX + px, 0.0, mx);
    if (std::clamp(base + dx, 0.0, mx) != base) return true;
  }
  return false;
}

// The first step creates a glide resting at 0 and registers the id in e.wheeling once. Later steps
// add to the current target, so quick wheel notches accumulate into one longer glide.
void wheelScroll(Engine& e, State& st, double dx, double dy) {
  dx = finiteOr0(dx), dy = finiteOr0(dy);
  const base::Time now = e.host().now();
  Motions& m = st.motion.get();
  if (!m.wheel) {
    m.wheel = std::make_unique<wheelGlide>();
    m.wheel->x.rest(0, now), m.wheel->y.rest(0, now);
    if (std::find(e.wheeling.begin(), e.wheeling.end(), st.id) == e.wheeling.end()) e.wheeling.push_back(st.id);
  }
  dropTrackGlide(st);
  wheelGlide& g = *m.wheel;
  // Both axes are advanced to now before retargeting, so each new tween starts from the value
  // shown at this moment.
  g.x.advance(now), g.y.advance(now);
  if (dx != 0) g.x.pending = false, g.x.retarget(g.x.target + dx, wheelAnimation());
  if (dy != 0) g.y.pending = false, g.y.retarget(g.y.target + dy, wheelAnimation());
  e.requestFrame();
}

// Runs per frame. Each glide applies only the increment between its value and doneX/doneY through
// scrollBy. e.wheeling is compacted in place: ids whose state or glide is gone, and finished
// glides, are dropped.
void glideWheels(Engine& e, base::Time t) {
  std::size_t kept = 0;
  for (std::uint64_t id : e.wheeling) {
    State* st = e.state(id);
    wheelGlide* g = st ? wheelOf(*st) : nullptr;
    if (!g) continue;
    auto drop = [&] { st->motion.get().wheel.reset(); };
    // If the ScrollState no longer holds what publish wrote, or it has its own glide, the wheel
    // glide is abandoned without moving.
    if (ScrollState* s = st->track;
        s && (s->X != static_cast<float>(st->scrollX) || s->Y != static_cast<float>(st->scrollY) || s->glide_)) {
      drop();  // the application took over
      continue;
    }
    g->x.advance(t), g->y.advance(t);
    const double sx = g->x.value - g->doneX, sy = g->y.value - g->doneY;
    g->doneX = g->x.value, g->doneY = g->y.value;
    const bool moved = scrollBy(*st, sx, sy);
    // A nonzero step that moved nothing was clamped at an edge, so the glide stops instead of
    // pushing on.
    if (!moved && (sx != 0 || sy != 0)) {
      drop();  // an edge was reached
      continue;
    }
    if (g->x.active() || g->y.active()) {
      e.setAnimating();
      e.wheeling[kept++] = id;
    } else {
      drop();
    }
  }
  e.wheeling.resize(kept);
}

// The first container in the chain that can move takes the whole delta. Returning false lets the
// input go outward. Shift with a purely vertical delta turns it horizontal.
bool scrollChain(Engine& e, std::span<State* const> chain, float px, float py, double dx, double dy, bool shift,
                 bool precise) {
  const bool swapped = shift && dx == 0;
  if (swapped) dx = dy, dy = 0;
  // Precise (trackpad) input and reduced motion scroll at once and cancel any wheel glide on that
  // container.
  const bool smooth = !precise && !e.reduceMotion();
  for (State* st : chain) {
    if (!st) continue;
    // The delta as a vector of the element's own space at the pointer.
    double lx = dx, ly = dy;
    // The inverse transform at the pointer turns the delta into the container's own axes, so
    // rotated or scaled scrollers move the expected way.
    if (st->in.world.Set && st->in.invOK) {
      const scene::Vec v = st->in.inv.VectorAt(px, py, static_cast<float>(dx), static_cast<float>(dy));
      lx = static_cast<double>(v.X), ly = static_cast<double>(v.Y);
    }
    // For shift-converted deltas this negation cancels the mirroring inside scrollBy.
    if (swapped && st->rtl) lx = -lx;
    if (!smooth) {
      if (Motions* m = st->motion.peek()) m->wheel.reset();
      if (scrollBy(*st, lx, ly)) {
        e.requestFrame();
        return true;
      }
    } else if (wheelMoves(*st, lx, ly)) {
      wheelScroll(e, *st, lx, ly);
      return true;
    }
  }
  return false;
}

namespace {

// Content size and offsets are passed separately so a drag can lay out the bars with the sizes it
// captured at its start.
Bars barsOf(const Engine& e, const State& st, double contentW, double contentH, double sx, double sy) {
  return scrollBars(st.flags, st.x, st.y, st.w, st.h, contentW, contentH, sx, sy, barThickness(e), st.rtl,
                    st.barInset);
}

bool inside(const Rect& r, float x, float y) { return x >= r.X && x < r.X + r.W && y >= r.Y && y < r.Y + r.H; }

}  // namespace

// Works in local coordinates and checks the vertical bar before the horizontal one; the first
// track hit takes the press. A thumb hit starts a drag that records the start coordinate, offset
// and content size. A track hit pages by 90% of the viewport. Example: with h 200, scrollY 500 and
// a press above the thumb, the offset becomes 320.
bool scrollbarPress(Engine& e, std::span<State* const> chain, float wx, float wy) {
  for (State* st : chain) {
    if (!st || !(st->flags & (kScrollX | kScrollY))) continue;
    float x = wx, y = wy;
    if (st->in.world.Set && st->in.invOK) {
      const scene::Vec p = st->in.inv.Point(wx, wy);
      x = p.X, y = p.Y;
    }
    const Bars b = barsOf(e, *st, st->contentW, st->contentH, st->scrollX, st->scrollY);
    // Any wheel glide is reset on each scroller checked, even one whose bars were not hit.
    if (Motions* m = st->motion.peek()) m->wheel.reset();
    ScrollDrag& drag = e.paintState.get().scrollDrag;
    if (b.v && inside(b.vTrack, x, y)) {
      if (y >= b.vThumb.Y && y < b.vThumb.Y + b.vThumb.H) {
        drag = {st, st->contentW, st->contentH, false};
        drag.start = y, drag.from = st->scrollY;
        dropTrackGlide(*st);
      } else {
        const double h = static_cast<double>(st->h);
        st->scrollY = y < b.vThumb.Y ? std::max(0.0, st->scrollY - 0.9 * h)
                                     : std::max(0.0, std::min(st->contentH - h, st->scrollY + 0.9 * h));
        publish(*st);
      }
      e.requestFrame();
      return true;
    }
    if (b.h && inside(b.hTrack, x, y)) {
      if (x >= b.hThumb.X && x < b.hThumb.X + b.hThumb.W) {
        drag = {st, st->contentW, st->contentH, true};
        drag.start = x, drag.from = st->scrollX;
        dropTrackGlide(*st);
      } else {
        const double w = static_cast<double>(st->w);
        const bool before = x < b.hThumb.X;
        // In right-to-left layouts the track runs mirrored, so a press left of the thumb pages
        // forward.
        if (before != st->rtl) {
          st->scrollX = std::max(0.0, st->scrollX - 0.9 * w);
        } else {
          st->scrollX = std::max(0.0, std::min(st->contentW - w, st->scrollX + 0.9 * w));
        }
        publish(*st);
      }
      e.requestFrame();
      return true;
    }
  }
  return false;
}

// Maps thumb travel onto the offset. The fraction is delta/travel plus the start offset over the
// start span, clamped to [0,1], then multiplied by the current span. Example: travel 100, from
// 250, start span 1000 and delta 20 give 0.45; with a current span of 1200 the offset becomes 540.
bool scrollDragMove(Engine& e, float wx, float wy) {
  ScrollDrag& d = e.paintState.get().scrollDrag;
  if (!d.st) return false;
  State& st = *d.st;
  float x = wx, y = wy;
  if (st.in.world.Set && st.in.invOK) {
    const scene::Vec p = st.in.inv.Point(wx, wy);
    x = p.X, y = p.Y;
  }
  const Bars b = barsOf(e, st, d.contentW, d.contentH, st.scrollX, st.scrollY);
  // The fraction of the travel moved, onto the current content's span.
  auto follow = [](double delta, double travel, double from, double span0, double span1) {
    // Empty, negative or NaN spans yield 0 rather than dividing by them.
    if (!(span0 > 0) || !(span1 > 0)) return 0.0;
    return std::clamp(delta / travel + from / span0, 0.0, 1.0) * span1;
  };
  if (!d.horizontal) {
    // Travel is the track length minus 4 and minus the thumb length; with no travel the offset is
    // left unchanged.
    const double travel = static_cast<double>(b.vTrack.H) - 4 - static_cast<double>(b.vThumb.H);
    if (travel > 0) {
      st.scrollY = follow(static_cast<double>(y - d.start), travel, d.from, d.contentH - static_cast<double>(st.h),
                          st.contentH - static_cast<double>(st.h));
    }
  } else {
    const double travel = static_cast<double>(b.hTrack.W) - 4 - static_cast<double>(b.hThumb.W);
    if (travel > 0) {
      double delta = static_cast<double>(x - d.start);
      if (st.rtl) delta = -delta;
      st.scrollX = follow(delta, travel, d.from, d.contentW - static_cast<double>(st.w),
                          st.contentW - static_cast<double>(st.w));
    }
  }
  publish(st);
  e.committed.pointerX = wx, e.committed.pointerY = wy;
  e.requestFrame();
  return true;
}

// Returns false when no drag was active, so the release can go to other handlers.
bool scrollDragEnd(Engine& e) {
  ScrollDrag& d = e.paintState.get().scrollDrag;
  if (!d.st) return false;
  d = {};
  e.requestFrame();
  return true;
}

// Clears the drag only when it refers to st. peek avoids creating paint state just to check it.
void forgetScrollDrag(Engine& e, const State& st) {
  PaintState* ps = e.paintState.peek();
  if (ps && ps->scrollDrag.st == &st) ps->scrollDrag = {};
}

// A page step is page times max(h - 40, h/2): h 300 gives 260, and h 60 gives 30. The first target
// that actually moves wins.
bool scrollKeyStep(Engine& e, std::span<State* const> targets, double dx, double dy, int page) {
  for (State* st : targets) {
    if (!st || !(st->flags & (kScrollX | kScrollY))) continue;
    double ddy = dy;
    if (page != 0) {
      const double h = static_cast<double>(st->h);
      ddy = page * std::max(h - 40, h / 2);
    }
    if (scrollBy(*st, dx, ddy)) {
      e.requestFrame();
      return true;
    }
  }
  return false;
}

// ---- The input routing's hooks ------------------------------------------------------

namespace hooks {

bool scrollWheel(Engine& e, float dx, float dy, bool precise, Modifiers m) {
  const std::vector<State*>& chain = e.committed.hover;
  return scrollChain(e, chain, e.committed.pointerX, e.committed.pointerY, static_cast<double>(dx), static_cast<double>(dy),
                     (m & ModShift) != 0, precise);
}

bool scrollbarPress(Engine& e, float x, float y) { return detail::scrollbarPress(e, e.committed.hover, x, y); }
bool scrollbarDragging(Engine& e) { return e.paintState.get().scrollDrag.st != nullptr; }
void scrollbarMove(Engine& e, float x, float y) { scrollDragMove(e, x, y); }
bool scrollbarRelease(Engine& e) { return scrollDragEnd(e); }

// Modifiers must match exactly. Lines are 40 units, and Home/End use a huge delta that scrollBy
// clamps to the edge. Unmapped keys return false so they pass on.
bool scrollKey(Engine& e, Modifiers m, Key k) {
  double dx = 0, dy = 0;
  int page = 0;
  const bool none = m == 0, primary = m == PrimaryModifier;
  if (none && k == KeyDown) {
    dy = 40;
  } else if (none && k == KeyUp) {
    dy = -40;
  } else if (none && k == KeyRight) {
    dx = 40;
  } else if (none && k == KeyLeft) {
    dx = -40;
  } else if (none && (k == KeyPageDown || k == KeySpace)) {
    page = 1;
  } else if ((none && k == KeyPageUp) || (m == ModShift && k == KeySpace)) {
    page = -1;
  } else if (((none || primary) && k == KeyHome) || (primary && k == KeyUp)) {
    dy = -1000000000;
  } else if (((none || primary) && k == KeyEnd) || (primary && k == KeyDown)) {
    dy = 1000000000;
  } else {
    return false;
  }
  // The focus chain when it holds a scroll container, else the hit chain
  // under the pointer.
  std::vector<State*>& targets = e.scrollTargets;
  targets.clear();
  bool scroller = false;
  // Null states are still pushed and are skipped by scrollKeyStep. The hover chain replaces them
  // only when no scroller is focused and the pointer is inside.
  for (std::uint64_t id : e.focusChain()) {
    State* s = e.state(id);
    targets.push_back(s);
    scroller = scroller || (s && (s->flags & (kScrollX | kScrollY)));
  }
  if (!scroller && e.committed.pointerIn) targets.assign(e.committed.hover.begin(), e.committed.hover.end());
  return scrollKeyStep(e, targets, dx, dy, page);
}

void reveal(Engine& e, std::uint64_t id) { revealID(e, id); }

}  // namespace hooks
}  // namespace velk::ui::detail
