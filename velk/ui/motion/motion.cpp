// Motion channels and springs, the keyed value and colour animations of
// elements, keyframe sequences and the rubber-band clamp.
#include "velk/ui/motion/motion.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "base/error.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/motion/transition.h"

namespace velk::ui {

float Linear(float t) { return t; }

float EaseOut(float t) {
  const float u = 1 - t;
  // EaseOut(0.5) is 1 − 0.125, which is 0.875.
  return 1 - u * u * u;
}

float Rubberband(float v, float min, float max, float d) {
  // The overshoot x maps to (1 − 1/(0.55x/d + 1))·d, which always stays below d. For d 300 and x
  // 300 that is about 106.5. A d of zero or less pins the value at the bound.
  auto over = [d](float x) { return d > 0 ? (1 - 1 / (x * 0.55f / d + 1)) * d : 0.0f; };
  if (v < min) return min - over(min - v);
  if (v > max) return max + over(v - max);
  return v;
}

namespace detail {

namespace {

// Treats duration ticks as nanoseconds.
double seconds(base::Duration d) { return static_cast<double>(d.count()) / 1e9; }

bool finite(double v) { return std::isfinite(v); }

}  // namespace

Physics physics(const SpringOptions& o) {
  if (!finite(o.Bounce) || !finite(o.Mass) || !finite(o.Stiffness) || !finite(o.Damping) || !finite(o.Precision) ||
      !std::isfinite(o.Velocity)) {
    base::Misusef("ui: spring values must be finite");
  }
  if (o.Mass < 0 || o.Stiffness < 0 || o.Damping < 0 || o.Precision < 0 || o.Duration.count() < 0) {
    base::Misusef("ui: spring options must not be negative");
  }
  Physics p;
  // A zero Mass counts as 1 and a zero Precision as 0.001.
  p.m = o.Mass == 0 ? 1 : o.Mass;
  p.eps = o.Precision == 0 ? 0.001 : o.Precision;
  if (o.Stiffness != 0 || o.Damping != 0) {
    if (o.Duration.count() != 0 || o.Bounce != 0) {
      base::Misusef("ui: a spring takes Duration and Bounce or Stiffness and Damping, not both");
    }
    // In the stiffness and damping form, either value left at zero defaults to 170 or 26.
    p.k = o.Stiffness == 0 ? 170 : o.Stiffness;
    p.c = o.Damping == 0 ? 26 : o.Damping;
  } else {
    if (!(o.Bounce > -1 && o.Bounce < 1)) base::Misusef("ui: spring Bounce must be between -1 and 1");
    // In the Duration and Bounce form, Duration is the period of the undamped spring, 0.5 s when
    // unset. Bounce 0 gives critical damping, a positive Bounce gives less damping, and a negative
    // one gives more. For 0.5 s, mass 1 and Bounce 0: w is 4π ≈ 12.57, k ≈ 157.9 and c ≈ 25.1.
    const double t = o.Duration.count() == 0 ? 0.5 : seconds(o.Duration);
    const double w = 2 * std::numbers::pi / t;
    const double zeta = o.Bounce >= 0 ? 1 - o.Bounce : 1 / (1 + o.Bounce);
    p.k = p.m * w * w;
    p.c = p.m * 2 * zeta * w;
  }
  const double km = p.k / p.m, cm = p.c / p.m;
  // A spring with zero stiffness or damping per unit mass would never settle, so it is rejected
  // like values out of range.
  if (!finite(km) || !finite(cm) || km == 0 || cm == 0) base::Misusef("ui: spring options exceed numerical range");
  return p;
}

// x0 and the result's first value are displacements from the target. The function returns the
// displacement and velocity after t seconds of m·x″ + c·x′ + k·x = 0.
std::pair<double, double> solveSpring(double x0, double v0, double m, double k, double c, double t) {
  if (x0 == 0 && v0 == 0) return {0, 0};
  const double w0sq = k / m;
  const double g = c / (2 * m);
  const double d = g * g - w0sq;
  const double e = std::exp(-g * t);
  // Near the critical point, the relative tolerance takes the repeated-root form, which avoids
  // dividing by a vanishing root difference.
  if (std::abs(d) < 1e-8 * w0sq) {
    const double b = v0 + g * x0;
    return {(x0 + b * t) * e, (v0 - g * b * t) * e};
  }
  if (d < 0) {
    const double wd = std::sqrt(-d);
    const double b = (v0 + g * x0) / wd;
    const double s = std::sin(wd * t), co = std::cos(wd * t);
    const double x = e * (x0 * co + b * s);
    return {x, e * (wd * (b * co - x0 * s) - g * (x0 * co + b * s))};
  }
  const double s = std::sqrt(d);
  const double r1 = -w0sq / (g + s);  // the slow root, without cancellation
  const double r2 = -g - s;
  const double a = (v0 - r2 * x0) / (r1 - r2);
  const double b = x0 - a;
  const double e1 = std::exp(r1 * t), e2 = std::exp(r2 * t);
  return {a * e1 + b * e2, r1 * a * e1 + r2 * b * e2};
}

// ---- Channel ----------------------------------------------------------------

void channel::retarget(double to, const Animation& a) {
  // jumped is cleared, so the velocity left by a jump is not zeroed by the hold on resting
  // channels in step.
  target = to, moving = true, jumped = false;
  if (a.Duration.count() > 0) {
    // A curve starts from the current value at the channel's last step time, so it continues from
    // wherever the value is.
    curve = true, from = value, start = at, duration = a.Duration;
    ease = a.Ease ? a.Ease : EaseOut;
    return;
  }
  curve = false;
  const Physics p = physics(a.Spring);
  m = p.m, k = p.k, c = p.c, eps = p.eps;
  // A zero Velocity keeps the channel's current velocity, so a retarget mid-motion keeps the
  // momentum.
  if (a.Spring.Velocity != 0) velocity = static_cast<double>(a.Spring.Velocity);
}

void channel::advance(base::Time now) {
  // A delayed target first steps up to its due time and then retargets, so the new motion starts
  // from the value at that moment rather than at now.
  if (pending && !(now < pendingAt)) {
    step(pendingAt);
    pending = false;
    retarget(pendingTo, pendingAnim);
  }
  step(now);
}

void channel::step(base::Time now) {
  const double dt = seconds(now.Sub(at));
  // A clock that did not advance, or went back, only moves the step time.
  if (dt <= 0) {
    at = now;
    return;
  }
  at = now;
  const bool wasJump = jumped;
  jumped = false;
  if (!moving) {
    // A resting channel keeps its velocity for up to 0.1 s after a jump, so velocity() reports how
    // fast jumps are being made.
    if (!(wasJump && dt <= 0.1)) velocity = 0;
    return;
  }
  if (curve) {
    const double span = seconds(duration);
    double p = seconds(now.Sub(start)) / span;
    if (!(p < 1)) {
      value = target, velocity = 0, moving = false;
      return;
    }
    p = std::max(p, 0.0);
    const double delta = target - from;
    Easing e = ease ? ease : EaseOut;
    value = from + delta * static_cast<double>(e(static_cast<float>(p)));
    // The velocity comes from a central difference of ±0.001 of progress, narrowed at the ends of
    // the curve.
    const double p1 = std::max(p - 0.001, 0.0), p2 = std::min(p + 0.001, 1.0);
    const float de = e(static_cast<float>(p2)) - e(static_cast<float>(p1));
    velocity = delta * static_cast<double>(de) / (p2 - p1) / span;
    return;
  }
  auto [x, v] = solveSpring(value - target, velocity, m, k, c, dt);
  value = target + x, velocity = v;
  // The spring settles when the displacement is within eps and the speed within ω0·eps, and it
  // then snaps to the target.
  if (std::abs(x) <= eps && std::abs(v) <= std::sqrt(k / m) * eps) value = target, velocity = 0, moving = false;
}

void channel::rest(double v, base::Time t) {
  value = target = v, velocity = 0, moving = false, pending = false, at = t;
}

// Moves every stored position, including a pending target, so a shifted channel keeps its motion
// relative to the new origin.
void channel::shift(double d) { value += d, target += d, from += d, pendingTo += d; }

void channel::scale(double f) { value *= f, velocity *= f, target *= f, from *= f, pendingTo *= f; }

double headFor(channel& ch, double target, const Animation& a, base::Time now) {
  ch.advance(now);
  // Already heading for this target, or resting on it, is a no-op, so calling this every frame
  // does not restart the motion.
  if (ch.goal() == target && (ch.active() || ch.value == target)) return ch.value;
  if (a.Delay.count() > 0) {
    ch.pending = true, ch.pendingTo = target, ch.pendingAt = now.Add(a.Delay);
    // The stored animation has its delay cleared, so the retarget in advance does not delay a
    // second time.
    ch.pendingAnim = a, ch.pendingAnim.Delay = {};
    return ch.value;
  }
  ch.pending = false;
  ch.retarget(target, a);
  return ch.value;
}

// ---- Keyframe sequences ----------------------------------------------------------

Playhead playhead(std::int64_t elapsed, std::int64_t length, std::int64_t repeat, bool alternate, std::int64_t gap) {
  if (elapsed <= 0) return {0, 0, false};
  if (length <= 0) return {elapsed, 0, false};
  std::int64_t period = 0;
  // One play plus its gap makes a period. If length + gap overflows, or the gap is negative, the
  // period is just the length.
  if (__builtin_add_overflow(length, gap, &period) || period < length) period = length;
  const std::int64_t play = elapsed / period;
  const std::int64_t rem = elapsed - play * period;
  // Repeat counts extra plays, and -1 means forever. With Repeat 1 the sequence ends in play 2, or
  // once play 1 reaches its length. After an even number of alternating plays it ends at 0.
  if (repeat != -1 && (play >= repeat + 1 || (play == repeat && rem >= length))) {
    const bool even = alternate && (repeat + 1) % 2 == 0;
    return {even ? 0 : length, play, true};
  }
  std::int64_t pos = std::min(rem, length);
  // Odd plays of an alternating sequence run backward. For length 100, gap 50 and elapsed 320:
  // play is 2 and pos is 20.
  if (alternate && play % 2 == 1) pos = length - pos;
  return {pos, play, false};
}

namespace {

float finalValue(const std::vector<Keyframe>& f, const KeyframeOptions& o) {
  // RepeatForever counts as even here, so a forever-alternating sequence ends on its first frame
  // when its end is forced.
  const bool even = o.Repeat == RepeatForever || (static_cast<std::int64_t>(o.Repeat) + 1) % 2 == 0;
  return o.Alternate && even ? f.front().Value : f.back().Value;
}

}  // namespace

std::pair<float, bool> sequence::sample(base::Time now) const {
  if (done) return {value, true};
  const base::Duration elapsed = now.Sub(start);
  // Before the start delay runs out, the sample is the value the sequence started from.
  if (elapsed.count() < 0) return {from, false};
  const Playhead ph = playhead(elapsed.count(), frames.back().At.count(), options.Repeat, options.Alternate,
                               options.RepeatDelay.count());
  if (ph.done) return {finalValue(frames, options), true};
  std::size_t i = 1;
  while (i + 1 < frames.size() && frames[i].At.count() < ph.pos) ++i;
  // The first segment of the first play starts from `from`, which is the value shown when the
  // sequence began. This makes a restart continue from the screen instead of jumping to frame 0.
  const float a = i == 1 && ph.play == 0 ? from : frames[i - 1].Value;
  const float t = static_cast<float>(ph.pos - frames[i - 1].At.count()) /
                  static_cast<float>(frames[i].At.count() - frames[i - 1].At.count());
  // A frame's Ease shapes the segment that ends at that frame. The default is Linear.
  const Easing e = frames[i].Ease ? frames[i].Ease : Linear;
  return {a + e(t) * (frames[i].Value - a), false};
}

// ---- Keyed animations of elements -------------------------------------------------

namespace {

void checkDurations(const Animation& a) {
  if (a.Duration.count() < 0 || a.Delay.count() < 0) base::Misusef("ui: animation durations must not be negative");
}

// The element's engine and state, or none when the guards say to do nothing.
struct Live {
  Engine* rt = nullptr;
  State* st = nullptr;
  explicit operator bool() const { return rt != nullptr; }
};
Live live(const Element& e) {
  Node* n = nodeOf(e);
  if (!n || !n->rt || !n->st || n->rt->closed()) return {};
  return {n->rt, n->st};
}

}  // namespace

float animateTo(const Element& e, const KeyValue& key, float target, const Animation& a) {
  // The checks run before the handle is resolved, so misuse is reported even for a stale element.
  if (!std::isfinite(target)) base::Misusef("ui: animation values must be finite");
  checkDurations(a);
  if (a.Duration.count() == 0) (void)physics(a.Spring);
  Live l = live(e);
  if (!l) return target;
  Engine& rt = *l.rt;
  const base::Time now = rt.now;
  Motions& mo = l.st->motion.get();
  channel* ch = mo.motions.Find(key.h);
  if (!ch) {
    // The first request for a key shows its target at once.
    mo.motions.Put(key.h).rest(static_cast<double>(target), now);
    return target;
  }
  const bool was = ch->active();
  ch->advance(now);
  const double to = static_cast<double>(target);
  if (rt.reduceMotion() || rt.instantFrame()) {
    // rested records the frame in which the value came to rest, which is what arrived() reports.
    // It is set only when the value actually moved or changed.
    if (was || ch->value != to) ch->rested = rt.frame();
    ch->rest(to, now);
    return target;
  }
  if (to != ch->goal()) {
    if (a.Delay.count() > 0) {
      ch->pending = true, ch->pendingTo = to, ch->pendingAt = now.Add(a.Delay);
      ch->pendingAnim = a, ch->pendingAnim.Delay = {};
    } else {
      ch->pending = false;
      ch->retarget(to, a);
    }
  } else if (ch->moving && !ch->curve && a.Duration.count() == 0 && !ch->pending) {
    const Physics p = physics(a.Spring);
    ch->m = p.m, ch->k = p.k, ch->c = p.c, ch->eps = p.eps;
  }
  if (ch->active()) {
    rt.setAnimating();
  } else if (was) {
    // A channel that stopped during this call marks the frame it arrived.
    ch->rested = rt.frame();
  }
  return static_cast<float>(ch->value);
}

float jump(const Element& e, const KeyValue& key, float v) {
  if (!std::isfinite(v)) base::Misusef("ui: animation values must be finite");
  Live l = live(e);
  if (!l) return v;
  const base::Time now = l.rt->now;
  Motions& mo = l.st->motion.get();
  channel* ch = mo.motions.Find(key.h);
  if (!ch) {
    mo.motions.Put(key.h).rest(static_cast<double>(v), now);
    return v;
  }
  const double dt = seconds(now.Sub(ch->at));
  // Within 0.1 s of the last update, a jump after a jump sets the velocity to the rate between the
  // two. For example, 0 then 10 after 0.05 s gives 200.
  if (dt > 0 && dt <= 0.1) {
    if (ch->jumped) {
      ch->velocity = (static_cast<double>(v) - ch->value) / dt;
    } else {
      ch->advance(now);
    }
  } else if (dt > 0.1) {
    ch->advance(now);
    // After more than 0.1 s without an update, the jump carries no velocity.
    ch->velocity = 0;
  }
  const double keep = ch->velocity;
  ch->rest(static_cast<double>(v), now);
  // The velocity is restored after rest, so velocity() and a later retarget see how fast the value
  // was jumped.
  ch->velocity = keep, ch->jumped = true;
  return v;
}

float velocity(const Element& e, const KeyValue& key) {
  Live l = live(e);
  if (!l) return 0;
  Motions* mo = l.st->motion.peek();
  const channel* ch = mo ? mo->motions.Find(key.h) : nullptr;
  return ch ? static_cast<float>(ch->velocity) : 0;
}

bool settled(const Element& e, const KeyValue& key) {
  Live l = live(e);
  Motions* mo = l ? l.st->motion.peek() : nullptr;
  // An element with no live state or motion records counts as settled, and so does an unknown key.
  if (!mo) return true;
  if (const channel* ch = mo->motions.Find(key.h)) return !ch->active();
  if (const colorMotion* cm = mo->colorMotions.Find(key.h)) return !cm->k.active();
  if (const sequence* sq = mo->sequences.Find(key.h)) return sq->done;
  return true;
}

bool arrived(const Element& e, const KeyValue& key) {
  Live l = live(e);
  Motions* mo = l ? l.st->motion.peek() : nullptr;
  if (!mo) return false;
  const std::uint64_t f = l.rt->frame();
  // True only in the frame the key came to rest.
  if (const channel* ch = mo->motions.Find(key.h)) return ch->rested == f;
  if (const colorMotion* cm = mo->colorMotions.Find(key.h)) return cm->k.rested == f;
  if (const sequence* sq = mo->sequences.Find(key.h)) return sq->rested == f;
  return false;
}

Color animateColor(const Element& e, const KeyValue& key, Color target, const Animation& a) {
  checkDurations(a);
  if (a.Duration.count() == 0) (void)physics(a.Spring);
  Live l = live(e);
  if (!l) return target;
  Engine& rt = *l.rt;
  const base::Time now = rt.now;
  Motions& mo = l.st->motion.get();
  colorMotion* cm = mo.colorMotions.Find(key.h);
  if (!cm) {
    colorMotion& fresh = mo.colorMotions.Put(key.h);
    fresh.from = fresh.to = fresh.shown = target;
    // The progress channel is created at rest on 1, so a new key shows its colour at once.
    fresh.k.rest(1, now);
    return target;
  }
  const bool was = cm->k.active();
  cm->k.advance(now);
  if (!(target == cm->to)) {
    if (rt.instantFrame()) {
      cm->k = channel{};
      cm->k.rest(1, now);
    } else {
      // A new target fades from the colour shown, and the progress channel restarts from 0, so a
      // change made mid-fade continues smoothly.
      cm->from = cm->shown;
      cm->k = channel{};
      cm->k.at = now;
      headFor(cm->k, 1, a, now);
    }
  }
  cm->to = target;
  if (cm->k.active()) {
    const float p = std::clamp(static_cast<float>(cm->k.value), 0.0f, 1.0f);
    // The progress is clamped to 0..1, so a spring overshoot never mixes colours beyond the ends.
    cm->shown = mixPremultiplied(cm->from, cm->to, p);
    rt.setAnimating();
  } else {
    cm->shown = target;
    if (was) cm->k.rested = rt.frame();
  }
  return cm->shown;
}

float keyframes(const Element& e, const KeyValue& key, std::span<const Keyframe> frames, const KeyframeOptions& o) {
  if (frames.size() < 2 || frames[0].At.count() != 0) {
    base::Misusef("ui: Keyframes needs at least two frames starting at zero");
  }
  for (std::size_t i = 0; i < frames.size(); ++i) {
    if (!std::isfinite(frames[i].Value)) base::Misusef("ui: keyframe values must be finite");
    if (i > 0 && !(frames[i].At > frames[i - 1].At)) base::Misusef("ui: keyframe times must strictly increase");
  }
  if (o.Repeat < -1 || o.Delay.count() < 0 || o.RepeatDelay.count() < 0) {
    base::Misusef("ui: keyframe Repeat must be RepeatForever or nonnegative, and Delay nonnegative");
  }
  Live l = live(e);
  if (!l) return frames[0].Value;
  Engine& rt = *l.rt;
  const base::Time now = rt.now;
  Motions& mo = l.st->motion.get();
  sequence* sq = mo.sequences.Find(key.h);
  // A sequence restarts when it is new or when its Run option changes. A restart begins from the
  // current sample, so changing Run mid-play does not jump.
  if (!sq || sq->options.Run != o.Run) {
    const float startValue = sq ? sq->sample(now).first : frames[0].Value;
    sequence& s = sq ? *sq : mo.sequences.Put(key.h);
    s.frames.assign(frames.begin(), frames.end());
    s.options = o;
    s.start = now.Add(o.Delay);
    s.from = s.value = startValue;
    s.done = false, s.rested = 0;
    sq = &s;
  }
  if (sq->done) return sq->value;
  if (rt.reduceMotion()) {
    // Under reduced motion the sequence goes straight to its final value and counts as arrived
    // this frame.
    sq->value = finalValue(sq->frames, sq->options);
    sq->done = true, sq->rested = rt.frame();
    return sq->value;
  }
  auto [v, fin] = sq->sample(now);
  sq->value = v, sq->done = fin;
  if (fin) {
    sq->rested = rt.frame();
  } else {
    rt.setAnimating();
  }
  return v;
}

// ---- Motion records of a state ----------------------------------------------------

Motions::Motions() = default;
Motions::~Motions() = default;

MotionSlot& MotionSlot::operator=(MotionSlot&& o) noexcept {
  p_ = std::move(o.p_);
  return *this;
}
MotionSlot::MotionSlot() noexcept = default;
MotionSlot::~MotionSlot() = default;
Motions& MotionSlot::get() {
  // The Motions block is created only on first use. peek() is used where a missing block means
  // nothing to report.
  if (!p_) p_ = std::make_unique<Motions>();
  return *p_;
}

}  // namespace detail
}  // namespace velk::ui
