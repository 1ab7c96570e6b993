// Motion channels: one animated number that moves toward its target as a
// timed tween or as a damped spring solved in closed form, so that motion
// does not depend on the frame rate. Keyed animations, keyframe sequences,
// scrolling glides, drags and content transitions all ride on them.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/time.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/ui.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui::detail {

class Engine;
struct State;
struct poseRec;
struct timelineState;

// A spring's physical parameters.
struct Physics {
  double m = 1, k = 0, c = 0, eps = 0.001;
};
// Validates o and turns it into mass, stiffness, damping and rest threshold;
// bad options stop the process.
Physics physics(const SpringOptions& o);

// The displacement x from the target and the velocity v of a damped spring
// m·x″ + c·x′ + k·x = 0 after time t (seconds), from (x0, v0).
std::pair<double, double> solveSpring(double x0, double v0, double m, double k, double c, double t);

// One animated 64-bit value; a plain value with no heap.
struct channel {
  double value = 0;
  double velocity = 0;  // value units per second at the last step
  double target = 0;
  base::Time at;        // the last step
  bool moving = false;
  double m = 1, k = 0, c = 0, eps = 0.001;
  bool curve = false;  // a tween (false: a spring)
  double from = 0;
  base::Time start;
  base::Duration duration{};
  Easing ease = nullptr;
  bool pending = false;
  double pendingTo = 0;
  base::Time pendingAt;
  Animation pendingAnim;
  std::uint64_t rested = 0;  // the frame a keyed animation came to rest in
  bool jumped = false;

  // Starts a motion toward target from the current value (a's Delay ignored).
  void retarget(double to, const Animation& a);
  // Brings the channel to now, starting a pending change at its own time.
  void advance(base::Time now);
  void step(base::Time now);
  double goal() const { return pending ? pendingTo : target; }
  bool active() const { return moving || pending; }
  // Rests at v at time t, dropping any motion and pending change.
  void rest(double v, base::Time t);
  void shift(double d);
  void scale(double f);
};

// Moves ch toward target with a (its Delay deferring the change) and
// returns the value for now.
double headFor(channel& ch, double target, const Animation& a, base::Time now);

// One animated colour: k runs from 0 to 1 and mixes from into to.
struct colorMotion {
  Color from, to, shown;
  channel k;
};

// One running keyframe sequence.
struct sequence {
  std::vector<Keyframe> frames;
  KeyframeOptions options;
  base::Time start;
  float from = 0, value = 0;
  bool done = false;
  std::uint64_t rested = 0;
  // The value at now and whether all plays have finished.
  std::pair<float, bool> sample(base::Time now) const;
};

// The position within one play (nanoseconds), the play's index from 0, and
// whether all plays are done.
struct Playhead {
  std::int64_t pos = 0, play = 0;
  bool done = false;
};
Playhead playhead(std::int64_t elapsed, std::int64_t length, std::int64_t repeat, bool alternate, std::int64_t gap);

// A table from a key's 64-bit hash to a record, open addressing; no
// allocation once a key is in.
template <class T>
class KeyTable {
 public:
  T* Find(std::uint64_t h) {
    if (slots_.empty()) return nullptr;
    for (std::size_t i = index(h);; i = (i + 1) & (slots_.size() - 1)) {
      if (!slots_[i].used) return nullptr;
      if (slots_[i].h == h) return &slots_[i].v;
    }
  }
  // The record under h, made (value-initialised) when missing.
  T& Put(std::uint64_t h) {
    if ((n_ + 1) * 4 > slots_.size() * 3) grow();
    for (std::size_t i = index(h);; i = (i + 1) & (slots_.size() - 1)) {
      if (!slots_[i].used) {
        slots_[i].used = true, slots_[i].h = h, slots_[i].v = T{};
        ++n_;
        return slots_[i].v;
      }
      if (slots_[i].h == h) return slots_[i].v;
    }
  }
  std::size_t Size() const { return n_; }

 private:
  struct Slot {
    std::uint64_t h = 0;
    bool used = false;
    T v{};
  };
  std::size_t index(std::uint64_t h) const {
    return static_cast<std::size_t>((h * 0x9E3779B97F4A7C15ull) >> 32) & (slots_.size() - 1);
  }
  void grow() {
    std::vector<Slot> old = std::move(slots_);
    slots_.assign(old.empty() ? 8 : old.size() * 2, Slot{});
    n_ = 0;
    for (Slot& s : old)
      if (s.used) Put(s.h) = std::move(s.v);
  }
  std::vector<Slot> slots_;
  std::size_t n_ = 0;
};

// A wheel glide: the distance scrolled in physical direction (positive x
// rightward) and the part of it already applied.
struct wheelGlide {
  channel x, y;
  double doneX = 0, doneY = 0;
};

// An animated scroll asked for with ScrollState::ScrollTo.
struct scrollGlide {
  channel x, y;
  float to[2] = {0, 0};
  Animation a;
  bool moved = false;       // a new request waits to be started
  std::uint64_t frame = 0;  // the frame it last ran in
  bool placed = false;      // the channels hold valid values
};

// A draggable element's record.
struct dragRec {
  channel ch[2];  // the shown offset, x then y
  std::uint64_t frame = 0;
  std::uint8_t axes = 3;
  Rect bounds;
  bool bounded = false, rigid = false, pressing = false, caught = false;
  Point from, own;
  // The offset the element is shown at: the channel values, clamped into
  // the bounds when rigid.
  Point shown() const;
  bool moving() const { return ch[0].active() || ch[1].active(); }
};

// A content transition's record: the old content is held only while k moves.
struct contentRec {
  std::uint64_t frame = 0;  // the paint pass it was last stepped in
  std::string text, oldText;
  text::LayoutRef tl, oldTL;
  const SVG* svg = nullptr;
  const SVG* oldSVG = nullptr;
  const Bitmap* image = nullptr;
  Bitmap oldImg;  // the old bitmap's pixels, shared
  float oldX = 0, oldY = 0;
  Color oldColor;
  channel k;
  bool still = false;
};

// A release velocity capped at 8000 points per second, keeping its
// direction; a non-finite one is none.
Point flingVelocity(float vx, float vy);


// One keyed loop (keyed.cpp): when it was first asked for.
struct anim {
  base::Time start;
};

// An element's motion records.
struct Motions {
  KeyTable<channel> motions;
  KeyTable<colorMotion> colorMotions;
  KeyTable<sequence> sequences;
  std::unique_ptr<wheelGlide> wheel;
  std::unique_ptr<dragRec> drag;
  std::unique_ptr<contentRec> crec;
  // Poses and timelines (pose.cpp, timeline.cpp).
  std::unique_ptr<poseRec> pose;
  std::vector<std::unique_ptr<timelineState>> timelines;
  Motions();
  ~Motions();
  KeyTable<anim> anims;  // keyed loops (keyed.cpp)
};

}  // namespace velk::ui::detail
