// Poses: an element moved, scaled, turned and faded on top of its layout,
// animating toward a new pose in paint-only frames that recompute world
// transforms instead of building and laying out the tree again.
#include <cmath>

#include "base/error.h"
#include "velk/internal/scene/fold.h"
#include "velk/ui/core/transform.h"
#include "velk/ui/motion/transition.h"

namespace velk::ui::detail {

namespace {

bool finite(float v) { return std::isfinite(v); }

// The target values: x, y, scale (0 read as 1), rotation, fade (0..1).
std::array<double, 5> targetOf(const Pose& p) {
  // Index order fixes the channel layout used below: 0 x, 1 y, 2 scale, 3 rotation, 4 fade. A Fade
  // of 1.5 becomes 1 and -0.2 becomes 0.
  return {static_cast<double>(p.X), static_cast<double>(p.Y), static_cast<double>(p.Scale == 0 ? 1 : p.Scale),
          static_cast<double>(p.Rotate), static_cast<double>(std::clamp(p.Fade, 0.0f, 1.0f))};
}

bool anyActive(const std::array<channel, 5>& ch) {
  for (const channel& c : ch)
    if (c.active()) return true;
  return false;
}

poseRec* recordOf(const State& st) {
  const Motions* mo = st.motion.peek();
  return mo ? mo->pose.get() : nullptr;
}

// The element's drag record when a Draggable call used it in this frame.
dragRec* dragOf(const Engine& e, const State* st) {
  const Motions* mo = st ? st->motion.peek() : nullptr;
  return mo && mo->drag && mo->drag->frame == e.frame() ? mo->drag.get() : nullptr;
}

}  // namespace

namespace ops {

// The checks run before the closed test, so bad values stop the program even when the element has
// no live engine. A zero duration runs physics on the spring and drops the result, so whatever
// that call rejects is rejected here.
void AnimatePose(Node& n, ui::Pose p, ui::Animation a) {
  if (!finite(p.X) || !finite(p.Y) || !finite(p.Scale) || !finite(p.Rotate) || !finite(p.Fade)) {
    base::Misuse("ui: transform values must be finite");
  }
  if (a.Duration.count() < 0 || a.Delay.count() < 0) base::Misuse("ui: animation durations must not be negative");
  if (a.Duration.count() == 0) (void)physics(a.Spring);
  if (!n.rt || n.rt->closed()) return;
  // Each call overwrites the target and the animation, so the last call in a build wins.
  PoseAt& at = markPosed(n);
  at.target = p, at.anim = a;
}

}  // namespace ops

PoseAt& markPosed(Node& n) {
  if (!n.pose) n.pose = ::new (n.rt->arena().Alloc(sizeof(PoseAt), alignof(PoseAt))) PoseAt{};
  // The function-local static calls EnableTranslationFolding once per process, when the first
  // element is posed.
  static const bool folding = (scene::EnableTranslationFolding(), true);
  (void)folding;
  return *n.pose;
}

void samplePose(Engine& e, Node& n) {
  if (!n.pose || !n.st) return;
  const base::Time now = e.now;
  const std::uint64_t frame = e.frame();
  const std::array<double, 5> to = targetOf(n.pose->target);
  Motions& mo = n.st->motion.get();
  // A missing record, or one last sampled two or more frames ago, restarts with every channel at
  // rest on the target. Last frame 10 and now 12 gives 11 < 12, a reset; now 11 keeps the glide.
  // This is why a first pose shows at once.
  if (!mo.pose || mo.pose->frame + 1 < frame) {
    if (!mo.pose) mo.pose = std::make_unique<poseRec>();
    *mo.pose = poseRec{};
    for (std::size_t i = 0; i < 5; ++i) mo.pose->ch[i].rest(to[i], now);
  }
  poseRec& rec = *mo.pose;
  rec.frame = frame;
  const bool instant = e.instantFrame(), reduce = e.reduceMotion();
  for (std::size_t i = 0; i < 5; ++i) {
    channel& c = rec.ch[i];
    // Instant frames snap every channel; reduced motion snaps position, scale and rotation (0..3)
    // but still animates the fade.
    if (instant || (reduce && i < 4)) {
      c.rest(to[i], now);
    } else {
      headFor(c, to[i], n.pose->anim, now);
    }
  }
  // Listed so repose can revisit the element in paint-only frames without a build.
  e.committed.posed.push_back(&n);
  showPose(e, n, rec);
}

void showPose(Engine& e, Node& n, poseRec& rec) {
  const base::Time now = e.now;
  for (channel& c : rec.ch)
    if (c.active()) c.advance(now);
  float x = static_cast<float>(rec.ch[0].value), y = static_cast<float>(rec.ch[1].value);
  dragRec* drag = dragOf(e, n.st);
  if (drag) {
    const bool was = drag->moving();
    for (channel& c : drag->ch)
      if (c.active()) c.advance(now);
    // The glide has ended: one full frame brings the program up to date.
    if (was && !drag->moving()) e.setAnimating();
    const Point d = drag->shown();
    x += d.X, y += d.Y;
  }
  const float s = static_cast<float>(rec.ch[2].value), r = static_cast<float>(rec.ch[3].value);
  PoseAt& p = *n.pose;
  // An identity pose leaves the default matrix, whose Set flag is false.
  if (x == 0 && y == 0 && s == 1 && r == 0) {
    p.m = {};
  } else {
    // Scales first, then turns, then moves.
    scene::Affine m = scene::Affine::Translate(x, y).Mul(scene::Rotation(r)).Mul(scene::Affine{s, 0, 0, s, 0, 0, 0, 0, true});
    p.m = m;
  }
  p.fade = std::clamp(static_cast<float>(rec.ch[4].value), 0.0f, 1.0f);
  // Keeps asking for paint frames while a channel or the drag glide still moves.
  if (anyActive(rec.ch) || (drag && drag->moving())) e.setRepainting();
}

void updateWorld(Engine& e, Node& n) {
  scene::Affine w = transformAt(n, n.x, n.y);
  // The overlay does not inherit its parent's world; every other node composes onto it.
  if (n.parent && &n != e.overlay()) w = n.parent->world.Mul(w);
  n.world = w;
  if (State* st = n.st) {
    st->world = w;
    st->in.world = w;
    st->in.invOK = true;
    // An unset matrix keeps invOK true with no inverse; a set but singular one turns invOK false
    // and leaves the old inverse.
    if (w.Set) {
      auto inv = w.Inverse();
      st->in.invOK = inv.has_value();
      if (inv) st->in.inv = *inv;
    }
  }
  for (Node* c = n.first; c; c = c->next) updateWorld(e, *c);
}

void repose(Engine& e) {
  std::vector<Node*>& posed = e.committed.posed;
  bool any = false;
  for (Node* n : posed) {
    // First pass: clear every flag, then reshow only the elements whose pose or drag still moves.
    n->pose->reposed = false;
    poseRec* rec = n->st ? recordOf(*n->st) : nullptr;
    if (!rec) continue;
    const dragRec* drag = dragOf(e, n->st);
    if (!anyActive(rec->ch) && !(drag && drag->moving())) continue;
    showPose(e, *n, *rec);
    n->pose->reposed = true;
    any = true;
  }
  if (!any) return;
  e.paintState.get().inkStale = true;
  for (Node* n : posed) {
    if (!n->pose->reposed) continue;
    bool covered = false;
    // A moving ancestor's updateWorld recurses into this subtree, so only the outermost moving
    // node is updated. The walk stops at the overlay, whose world does not inherit from above.
    for (const Node* a = n->parent; a && !covered; a = a->parent) {
      if (a->pose && a->pose->reposed) covered = true;
      if (a == e.overlay()) break;
    }
    if (!covered) updateWorld(e, *n), ++e.tx.get().worldUpdates;
  }
}

bool poseMoving(const Engine& e, const State& st) {
  const poseRec* rec = recordOf(st);
  // A record not sampled in this frame or the one before is stale and counts as still.
  return rec && rec->frame + 1 >= e.frame() && anyActive(rec->ch);
}

}  // namespace velk::ui::detail
