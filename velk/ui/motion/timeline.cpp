// Timelines: several tweens of one element on a common clock kept in its
// state, placed one after another, in parallel, at absolute times or at
// labels; the clock repeats, alternates, waits, pauses, runs backward and
// can be fixed at a time or a fraction. Times are 64-bit nanoseconds whose
// sums saturate.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "base/error.h"
#include "base/strings.h"
#include "velk/ui/motion/transition.h"

namespace velk::ui {

namespace detail {

namespace {

// The bounds at which saturated sums and products stop.
constexpr std::int64_t kMax = std::numeric_limits<std::int64_t>::max();
constexpr std::int64_t kMin = std::numeric_limits<std::int64_t>::min();

// Adds with saturation. On overflow the sign of b gives the direction, so kMax + 1 yields kMax and
// kMin - 1 yields kMin.
std::int64_t add(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? kMax : kMin;
  return r;
}

// Multiplies with saturation: an overflowing product is kMin when exactly one factor is negative,
// and kMax otherwise.
std::int64_t mul(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  if (__builtin_mul_overflow(a, b, &r)) return (a < 0) != (b < 0) ? kMin : kMax;
  return r;
}

// A finite product of nanoseconds, truncated and saturated.
std::int64_t toNanos(double v) {
  // 0x1p63 is 2 to the 63rd, one above kMax, so anything from there up saturates; values in range
  // truncate toward zero.
  if (v >= 0x1p63) return kMax;
  if (v <= -0x1p63) return kMin;
  return static_cast<std::int64_t>(v);
}

// Key text for misuse messages: numbers as written, strings quoted, and other kinds as a 16-digit
// hex hash.
std::string keyRepr(const KeyValue& k) {
  switch (k.kind) {
    case KeyValue::kSigned: return fmt::format("{}", k.i);
    case KeyValue::kUnsigned: return fmt::format("{}", k.u);
    case KeyValue::kString: return base::Quote(k.s);
    default: return fmt::format("key#{:016x}", k.h);
  }
}

// The length of all plays with their waits, or one play when it repeats
// forever or has no length.
std::int64_t total(const timelineState& s, const TimelineOptions& o) {
  if (o.Repeat == RepeatForever || s.duration <= 0) return s.duration;
  return add(mul(s.duration, static_cast<std::int64_t>(o.Repeat) + 1),
             mul(o.RepeatDelay.count(), static_cast<std::int64_t>(o.Repeat)));
}

// Derives the playhead and the done, moving, holding and rested flags from s.raw without advancing
// time. raw counts from the run's start with Delay included, so local = raw - delay is the time
// into the plays. Runs on every build pass, after tick on a frame's first pass.
void cue(timelineState& s, const TimelineOptions& o) {
  Engine& e = *s.rt;
  const std::uint64_t frame = e.frame();
  const std::int64_t delay = o.Delay.count();
  // 1. A new run restarts, from the end when running backward.
  if (o.Run != s.run) {
    s.run = o.Run, s.raw = 0;
    s.done = s.over = false, s.rested = 0;
    if (o.Reverse) s.raw = add(total(s, o), delay);
  }
  // 2. A fixed clock.
  s.reverse = o.Reverse;
  // Seek and Progress overwrite raw on each pass, so the clock stays fixed while either is given;
  // Progress is a fraction of the length the previous frame built.
  if (o.Seek) s.raw = add(o.Seek->count(), delay);
  if (o.Progress) {
    const float p = *o.Progress;
    if (!std::isfinite(p)) base::Misuse("ui: tween values must be finite");
    s.raw = add(toNanos(static_cast<double>(p) * static_cast<double>(s.duration)), delay);
  }
  const bool fixed = o.Seek.has_value() || o.Progress.has_value();
  // 3.
  if (fixed) {
    s.over = false;
  } else if (!o.Paused && e.reduceMotion()) {
    s.over = true;
  }
  // 4. Reduced motion: the final state at once.
  if (s.over) {
    // Reverse, or an even number of alternating plays, ends at From: Repeat 1 with Alternate makes
    // two plays, and the second runs back.
    s.atStart = o.Reverse || (o.Alternate && (static_cast<std::int64_t>(o.Repeat) + 1) % 2 == 0);
    s.t = s.atStart ? 0 : s.duration;
    s.done = true, s.moving = false, s.holding = true;
    // rested keeps the frame of arrival, so Arrived is true in one frame only.
    if (s.rested == 0) s.rested = frame;
    return;
  }
  // 5.
  if (o.Repeat != RepeatForever && s.duration > 0) s.raw = std::min(s.raw, add(total(s, o), delay));
  s.raw = std::max<std::int64_t>(s.raw, 0);
  const std::int64_t local = s.raw - delay;
  const Playhead ph = playhead(local, s.duration, o.Repeat, o.Alternate, o.RepeatDelay.count());
  s.t = ph.pos, s.done = ph.done;
  // A zero-length timeline past its delay counts as done only once its first frame has been built.
  if (local > 0 && s.duration <= 0) s.done = s.built;
  // A reversed run is done when it has come back to the start of its plays.
  if (o.Reverse) s.done = local <= 0;
  // 6.
  s.holding = o.Paused || fixed;
  s.moving = !s.done && !s.holding;
  // 7.
  if (s.done) {
    if (s.rested == 0) s.rested = frame;
  } else {
    s.rested = 0;
    // More frames are requested while the clock is moving. A fixed clock gets one more on its
    // first frame, because duration only learns the built length on the next frame.
    if (s.moving || (fixed && !s.built)) e.setAnimating();
  }
}

// The first call only records the time and the run. Each later frame adds the elapsed time to raw
// while moving, or subtracts it when reversed, never going below Delay unless raw was already
// lower: raw 150, dt 200, Delay 0 gives max(-50, 0) = 0.
void tick(timelineState& s, const TimelineOptions& o) {
  const base::Time now = s.rt->now;
  if (!s.started) {
    s.started = true, s.at = now, s.run = o.Run;
  } else {
    s.built = true;
    const std::int64_t dt = now.Sub(s.at).count();
    s.at = now;
    if (dt > 0 && s.moving) {
      if (s.reverse) {
        s.raw = std::max(s.raw - dt, std::min(o.Delay.count(), s.raw));
      } else {
        s.raw = add(s.raw, dt);
      }
    }
  }
  cue(s, o);
}

// On a frame's first pass, duration takes the length built by the previous frame's tweens and the
// clock ticks; a later pass in the same frame only re-cues. Segments and the label count reset on
// every pass because tweens are declared anew in each build.
void begin(timelineState& s, const TimelineOptions& o) {
  Engine& e = *s.rt;
  const bool newFrame = s.frame != e.frame();
  s.frame = e.frame(), s.pass = e.passIndex();
  if (newFrame) s.duration = s.build;
  s.build = 0;
  s.segs.clear(), s.nlabels = 0;
  if (newFrame) {
    tick(s, o);
  } else {
    cue(s, o);
  }
}

// Kind 1 offsets from the previous tween's start, 2 is absolute, 3 starts from a label, and any
// other kind follows the previous tween's end. Labels are searched newest first, so a repeated
// name resolves to its last placement. Negative starts are raised to 0.
std::int64_t place(const timelineState& s, std::initializer_list<Placement> at) {
  if (at.size() > 1) base::Misuse("ui: a Timeline placement takes at most one Placement");
  const Placement p = at.size() == 1 ? *at.begin() : Placement{};
  std::int64_t start = 0;
  switch (p.Kind) {
    case 1: start = add(s.prevStart, p.At.count()); break;
    case 2: start = p.At.count(); break;
    case 3: {
      const timelineLabel* found = nullptr;
      for (std::size_t i = s.nlabels; i > 0 && !found; --i)
        if (s.labels[i - 1].name == p.Label) found = &s.labels[i - 1];
      if (!found) base::Misuse("ui: a Timeline has no label " + std::string(p.Label));
      start = add(found->at, p.At.count());
      break;
    }
    default: start = add(s.prevEnd, p.At.count()); break;
  }
  return std::max<std::int64_t>(start, 0);
}

// Example: t = 125ms on a linear segment spanning 50..150 gives 0 + 0.75 × 1 = 0.75. Zero-length
// segments switch to To at their start.
float show(const timelineState& s, const tweenSeg& g) {
  if (s.over) return s.atStart ? g.from : g.to;
  if (g.duration <= 0) return s.t < g.start ? g.from : g.to;
  if (s.t <= g.start) return g.from;
  if (s.t >= add(g.start, g.duration)) return g.to;
  const float p = static_cast<float>(static_cast<double>(s.t - g.start) / static_cast<double>(g.duration));
  const Easing ease = g.ease ? g.ease : EaseOut;
  return g.from + ease(p) * (g.to - g.from);
}

}  // namespace

// Finds or creates the timelineState for this key in the element's motion state, then starts its
// pass. Without a live node, engine or state it returns an empty Timeline, whose methods give
// zeros.
Timeline timeline(const Element& el, const KeyValue& key, const TimelineOptions& o) {
  if (o.Repeat < RepeatForever || o.Delay.count() < 0 || o.RepeatDelay.count() < 0) {
    base::Misuse("ui: a Timeline Repeat must be RepeatForever or nonnegative, and its delays nonnegative");
  }
  if (o.Seek && o.Progress) base::Misuse("ui: a Timeline takes Seek or Progress, not both");
  Node* n = nodeOf(el);
  if (!n || !n->rt || !n->st || n->rt->closed()) return {};
  Engine& e = *n->rt;
  Motions& mo = n->st->motion.get();
  timelineState* s = nullptr;
  for (const std::unique_ptr<timelineState>& t : mo.timelines)
    if (sameKey(t->key, key)) s = t.get();
  if (!s) {
    auto made = std::make_unique<timelineState>();
    made->key = key;
    // String keys are copied into keyText and the key is re-pointed at that copy, so the stored
    // key refers to the state's own text.
    if (key.kind == KeyValue::kString) made->keyText.assign(key.s), made->key.s = made->keyText;
    s = mo.timelines.emplace_back(std::move(made)).get();
  } else if (s->frame == e.frame() && s->pass == e.passIndex()) {
    base::Misusef(
        "ui: an element asked for its Timeline {} twice in one build: give each timeline a key of its own",
        keyRepr(key));
  }
  s->rt = &e, s->node = n;
  // The first tween of each build is placed from 0.
  s->prevStart = s->prevEnd = 0;
  begin(*s, o);
  return Timeline(s);
}

}  // namespace detail

// Places and records one segment, extends this build's length, and returns the segment's value at
// the current clock.
float Timeline::Tween(const ui::Tween& tw, std::initializer_list<Placement> at) const {
  if (!std::isfinite(tw.From) || !std::isfinite(tw.To)) base::Misuse("ui: tween values must be finite");
  if (tw.Duration.count() < 0) base::Misuse("ui: animation durations must not be negative");
  if (!st_) return 0;
  detail::timelineState& s = *st_;
  const std::int64_t start = detail::place(s, at);
  const std::int64_t end = detail::add(start, tw.Duration.count());
  s.segs.push_back({start, tw.Duration.count(), tw.From, tw.To, tw.Ease});
  if (end > s.build) {
    s.build = end;
    // Tweens added after the end of a finished timeline still play.
    if (s.done && !s.reverse && !s.holding && !s.over && end > s.duration) {
      s.done = false, s.moving = true, s.rested = 0;
      s.rt->setAnimating();
    }
  }
  s.prevStart = start, s.prevEnd = end;
  return detail::show(s, s.segs.back());
}

void Timeline::Label(std::string_view name, std::initializer_list<Placement> at) const {
  if (!st_) return;
  detail::timelineState& s = *st_;
  const std::int64_t t = detail::place(s, at);
  // Label slots are reused across builds; nlabels counts only this build's labels.
  if (s.nlabels == s.labels.size()) s.labels.emplace_back();
  detail::timelineLabel& l = s.labels[s.nlabels++];
  l.name.assign(name), l.at = t;
}

base::Duration Timeline::Duration() const {
  if (!st_) return {};
  // The longer of the previous frame's length and this build's length so far.
  return base::Duration(std::max(st_->duration, st_->build));
}

base::Duration Timeline::Time() const {
  if (!st_) return {};
  const base::Duration d = Duration();
  if (st_->over) return st_->atStart ? base::Duration{} : d;
  return std::min(d, base::Duration(st_->t));
}

// Example: t of 1s in 2s gives 0.5. With no length, the result is 1 once a forward run is done.
float Timeline::Progress() const {
  if (!st_) return 0;
  const detail::timelineState& s = *st_;
  if (s.over) return s.atStart ? 0 : 1;
  const std::int64_t d = Duration().count();
  if (d <= 0) return s.done && !s.reverse ? 1 : 0;
  return std::clamp(static_cast<float>(static_cast<double>(s.t) / static_cast<double>(d)), 0.0f, 1.0f);
}

bool Timeline::Settled() const {
  if (!st_) return false;
  const detail::timelineState& s = *st_;
  // Not settled while this build reaches beyond the length the clock last used, unless the
  // timeline is over or reversed.
  return s.done && (s.over || s.reverse || s.build <= s.duration);
}

bool Timeline::Arrived() const {
  if (!st_) return false;
  // True only in the frame that was recorded when the timeline came to rest.
  return st_->rested != 0 && st_->rested == st_->rt->frame();
}

}  // namespace velk::ui
