// Scroll state, programmatic scrolling and reveal: the application's
// ScrollState bound to a container, its animated scroll, and bringing
// elements into view by moving every enclosing scroll container by the
// least amount.
#include "velk/ui/motion/scroll.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/motion/motion.h"

namespace velk::ui {

ScrollState::ScrollState() = default;

ScrollState::~ScrollState() {
  // The wheel glides read the bound state between frames.
  if (owner_ == 0) return;
  if (detail::Engine* e = detail::engineAt(owner_)) {
    if (detail::State* s = e->state(id_); s && s->track == this) s->track = nullptr;
  }
}

void ScrollState::ScrollTo(float x, float y, const ui::Animation& a) {
  if (!std::isfinite(x) || !std::isfinite(y)) base::Misusef("ui: scroll values must be finite");
  if (a.Duration.count() < 0 || a.Delay.count() < 0) base::Misusef("ui: animation durations must not be negative");
  if (!glide_) glide_ = std::make_unique<detail::scrollGlide>();
  glide_->to[0] = x, glide_->to[1] = y;
  glide_->a = a;
  glide_->moved = true;
}

bool ScrollState::Scrolling() const { return glide_ != nullptr; }

namespace detail {

double maxScrollX(const State& st) {
  return (st.flags & kScrollX) ? std::max(0.0, st.contentW - static_cast<double>(st.w)) : 0;
}
double maxScrollY(const State& st) {
  return (st.flags & kScrollY) ? std::max(0.0, st.contentH - static_cast<double>(st.h)) : 0;
}

namespace {

// Records the offsets before this frame's first change.
void noteMove(Engine& e, State& st) {
  if (st.moveFrame != e.frame()) st.moveFrame = e.frame(), st.startX = st.scrollX, st.startY = st.scrollY;
}

void dropWheel(State& st) {
  if (Motions* m = st.motion.peek()) m->wheel.reset();
}

// Runs the animated scroll of the bound state at the build's time.
void glide(Engine& e, State& st, ScrollState& s) {
  scrollGlide& g = *s.glide_;
  const base::Time t = e.now;
  if (!g.placed || g.frame + 1 < e.frame()) {
    g.x.rest(st.scrollX, t), g.y.rest(st.scrollY, t);
    g.placed = true, g.moved = true;
  }
  g.frame = e.frame();
  if (g.moved) {
    g.moved = false;
    const double tx = std::clamp(static_cast<double>(g.to[0]), 0.0, std::max(0.0, static_cast<double>(s.MaxX)));
    const double ty = std::clamp(static_cast<double>(g.to[1]), 0.0, std::max(0.0, static_cast<double>(s.MaxY)));
    if (e.reduceMotion() || e.instantFrame()) {
      g.x.rest(tx, t), g.y.rest(ty, t);
    } else {
      headFor(g.x, tx, g.a, t);
      headFor(g.y, ty, g.a, t);
    }
  }
  g.x.advance(t), g.y.advance(t);
  s.X = static_cast<float>(g.x.value), s.Y = static_cast<float>(g.y.value);
  if (g.x.active() || g.y.active()) {
    e.setAnimating();
  } else {
    s.glide_.reset();
  }
}

// An offset assigned by the application: a NaN counts as 0.
float assigned(float& v) {
  if (std::isnan(v)) v = 0;
  return v;
}

}  // namespace

bool adoptScroll(Node& n) {
  if (!n.st || !n.rt) return false;
  State& st = *n.st;
  Engine& e = *n.rt;
  st.track = n.track;
  ScrollState* s = n.track;
  if (!s) return false;
  if (s->glide_) glide(e, st, *s);
  const float x = assigned(s->X), y = assigned(s->Y);
  if (x == static_cast<float>(st.scrollX) && y == static_cast<float>(st.scrollY)) return false;
  noteMove(e, st);
  dropWheel(st);
  if (x != static_cast<float>(st.scrollX)) st.scrollX = static_cast<double>(x);
  if (y != static_cast<float>(st.scrollY)) st.scrollY = static_cast<double>(y);
  return true;
}

namespace {

double maxX(const Node& n) {
  return (n.flags & kScrollX) ? std::max(0.0, n.contentW - static_cast<double>(n.w)) : 0;
}
double maxY(const Node& n) {
  return (n.flags & kScrollY) ? std::max(0.0, n.contentH - static_cast<double>(n.h)) : 0;
}

}  // namespace

void placeScroll(Node& n) {
  if (!n.st || !n.rt) return;
  Engine& e = *n.rt;
  State& st = *n.st;
  adoptScroll(n);
  const double mx = maxX(n), my = maxY(n);
  const double sx = std::clamp(st.scrollX, 0.0, mx), sy = std::clamp(st.scrollY, 0.0, my);
  if (sx != st.scrollX || sy != st.scrollY) {
    noteMove(e, st);
    st.scrollX = sx, st.scrollY = sy;
    if (n.track) n.track->X = static_cast<float>(sx), n.track->Y = static_cast<float>(sy);
  }
  if (n.track) n.track->MaxX = static_cast<float>(mx), n.track->MaxY = static_cast<float>(my);
  // Scrolling that happened in this frame is followed by another frame.
  if (st.moveFrame == e.frame() && (st.startX != st.scrollX || st.startY != st.scrollY)) e.setAnimating();
}

void revealAll(Node& root, std::span<const std::uint64_t> ids) {
  if (ids.empty()) return;
  std::vector<Node*> found(ids.size(), nullptr);
  std::size_t left = ids.size();
  // Each element before its children, children in order.
  auto walk = [&](auto& self, Node& n) -> void {
    for (std::size_t i = 0; i < ids.size(); ++i) {
      if (!found[i] && ids[i] == n.id) found[i] = &n, --left;
    }
    for (Node* c = n.first; c && left > 0; c = c->next) self(self, *c);
  };
  walk(walk, root);
  for (Node* n : found)
    if (n) reveal(*n);
}

void reveal(Node& target) {
  Node* e = &target;
  while (e->parent && e->parent->kind == kText) e = e->parent;
  if (!e->parent) return;
  // The box in the space of the current ancestor: positions are relative
  // to the parent's border box until placement.
  double x = static_cast<double>(e->x), y = static_cast<double>(e->y);
  const double bw = static_cast<double>(e->w), bh = static_cast<double>(e->h);
  Node* child = e;
  for (Node* p = e->parent; p; child = p, p = p->parent) {
    const bool absolute = (child->flags & kAbsolute) != 0;
    if (!scrolls(*p) || absolute || !p->st) {
      x += static_cast<double>(p->x), y += static_cast<double>(p->y);
      continue;
    }
    State& st = *p->st;
    adoptScroll(*p);
    const double mx = maxX(*p), my = maxY(*p);
    const bool rtl = rightToLeft(*p) && (p->flags & kScrollX);
    y += p->scrollBase;
    double ox = rtl ? mx - st.scrollX : st.scrollX, oy = st.scrollY;
    // The least move that shows [pos, pos + size) inside [lo, hi).
    auto fit = [](double offset, double pos, double size, double lo, double hi, double max) {
      const double shown = pos - offset;
      if (shown < lo) {
        offset = pos - lo;
      } else if (shown + size > hi) {
        offset += std::min(shown + size - hi, shown - lo);
      }
      return std::clamp(offset, 0.0, max);
    };
    const double nx = (p->flags & kScrollX) ? fit(ox, x, bw, static_cast<double>(p->border[3]), static_cast<double>(p->w - p->border[1]), mx) : ox;
    double ny = (p->flags & kScrollY) ? fit(oy, y, bh, static_cast<double>(p->border[0]), static_cast<double>(p->h - p->border[2]), my) : oy;
    double sx = rtl ? mx - nx : nx;
    if (p->listF && ny != st.scrollY) {
      // A list lays its rows out again around the wanted offset.
      relayoutList(*p, *child, ny);
      ny = st.scrollY, sx = st.scrollX;
    }
    if (sx != st.scrollX || ny != st.scrollY) {
      noteMove(*p->rt, st);
      dropWheel(st);
      st.scrollX = sx, st.scrollY = ny;
      if (p->track) p->track->X = static_cast<float>(sx), p->track->Y = static_cast<float>(ny);
    }
    x += static_cast<double>(p->x) - nx, y += static_cast<double>(p->y) - ny;
  }
}

void revealID(Engine& e, std::uint64_t id) {
  auto& ids = e.lay.revealIDs;
  if (std::find(ids.begin(), ids.end(), id) == ids.end()) ids.push_back(id);
  e.requestFrame();
}

// ---- Builder operations ----

namespace ops {

void TrackScroll(Node& n, ScrollState* s) {
  if (s && n.rt) {
    const std::uint32_t owner = n.rt->ownerIndex();
    if ((s->owner_ != owner || s->id_ != n.id) && s->owner_ != 0) {
      // Bound elsewhere before: that element no longer reports to it.
      if (Engine* old = engineAt(s->owner_)) {
        if (State* os = old->state(s->id_); os && os->track == s) os->track = nullptr;
      }
    }
    s->owner_ = owner, s->id_ = n.id;
  }
  n.track = s;
  if (adoptScroll(n) && n.first) n.rt->consume();
}

void ScrollIntoView(Node& n) {
  if (n.rt) n.rt->lay.reveal.push_back(&n);
}

void ScrollWith(Node& n, Node* other) { n.followX = other; }

}  // namespace ops
}  // namespace detail
}  // namespace velk::ui
