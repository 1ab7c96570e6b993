// Selection gestures over the library's gesture and event objects.
#include "velk/plugins/terminal/internal/vt/gesture.h"

#include <algorithm>

#include "velk/plugins/terminal/internal/vt/lib.h"

namespace velk::vt {

namespace {

// Field numbers for selection_gesture_event_set. Each event object gets only the fields its step
// needs: press takes ref, position and time (plus interval and distance at creation); drag takes
// ref, position, geometry and flag; tick takes position, geometry, point and flag; release takes
// only ref.
enum : int32_t {
  kFieldRef = 0, kFieldPosition = 1, kFieldDistance = 2, kFieldTime = 3, kFieldInterval = 4,
  kFieldFlag = 7, kFieldGeometry = 8, kFieldPoint = 9,
};
// Query numbers for selection_gesture_get: Dragged reads kDragged into a bool, and Autoscroll
// reads kAutoscroll into an int32_t.
enum : int32_t { kDragged = 1, kAutoscroll = 2 };

// Writes one field of an event object by address. The library's result is dropped, so the step
// methods cannot tell a refused field from an accepted one.
void set(void* ev, int32_t field, const void* v) { (void)lib::fns.selection_gesture_event_set(ev, field, v); }

// Turns the caller's signed geometry into the library's unsigned record. Columns, cell width and
// height are raised to at least 1, and padding to at least 0, so no zero or negative size reaches
// the library; for example {0, -10, -3, 60} becomes {1, 1, 0, 60}.
lib::GestureGeometry geometry(const Geometry& g) {
  auto atLeast1 = [](int v) { return static_cast<uint32_t>(v <= 0 ? 1 : v); };
  return {atLeast1(g.Columns), atLeast1(g.CellWidth), static_cast<uint32_t>(std::max(g.PadLeft, 0)),
          atLeast1(g.Height)};
}

}  // namespace

// Makes the gesture handle first, then four event objects whose kind is their index. A failure at
// any point goes through Free(nullptr), which releases the handle and every event made so far; the
// events not yet made are still null and are skipped.
base::Result<Gesture> NewGesture(uint64_t interval_ns, double distance) {
  if (!Loaded()) return std::unexpected(ErrNotLoaded);
  Gesture g;
  if (int32_t r = lib::fns.selection_gesture_new(nullptr, &g.h_); r != 0) return std::unexpected(ResultError(r));
  // The order of this array fixes each member's kind number (press 0, release 1, drag 2, tick 3),
  // so reordering it would give the members the wrong kinds.
  void** events[] = {&g.press_, &g.release_, &g.drag_, &g.tick_};
  for (int32_t kind = 0; kind < 4; kind++) {
    if (int32_t r = lib::fns.selection_gesture_event_new(nullptr, events[kind], kind); r != 0) {
      g.Free(nullptr);
      return std::unexpected(ResultError(r));
    }
  }
  set(g.press_, kFieldInterval, &interval_ns);
  set(g.press_, kFieldDistance, &distance);
  // Interval and distance are set only here, on the press event. Every later Press reuses that
  // event, so they hold for the gesture's life.
  return g;
}

// Leaves o with null pointers, so o's destructor frees nothing this gesture now owns.
Gesture::Gesture(Gesture&& o) noexcept
    : h_(std::exchange(o.h_, nullptr)),
      press_(std::exchange(o.press_, nullptr)),
      release_(std::exchange(o.release_, nullptr)),
      drag_(std::exchange(o.drag_, nullptr)),
      tick_(std::exchange(o.tick_, nullptr)) {}

// Frees this gesture's objects, with no terminal, before taking o's. The self check stops a
// self-move from freeing what it would then take.
Gesture& Gesture::operator=(Gesture&& o) noexcept {
  if (this != &o) {
    Free(nullptr);
    h_ = std::exchange(o.h_, nullptr);
    press_ = std::exchange(o.press_, nullptr);
    release_ = std::exchange(o.release_, nullptr);
    drag_ = std::exchange(o.drag_, nullptr);
    tick_ = std::exchange(o.tick_, nullptr);
  }
  return *this;
}

// Frees each event and the handle, then nulls every pointer. A second Free therefore does nothing,
// and the tests call it twice on purpose. The destructor passes null for t.
void Gesture::Free(const Terminal* t) {
  for (void** ev : {&press_, &release_, &drag_, &tick_}) {
    if (*ev) lib::fns.selection_gesture_event_free(*ev);
    *ev = nullptr;
  }
  if (h_) lib::fns.selection_gesture_free(h_, t ? t->handle() : nullptr);
  h_ = nullptr;
}

// Runs one step on the event's fields as last set. The Step's bool is true only when the library
// returns 0; on failure s stays default-constructed, so callers must check it first.
Step Gesture::apply(const Terminal& t, void* ev) {
  Selection s;
  const bool ok = lib::fns.selection_gesture_event(h_, t.handle(), ev, &s) == 0;
  return {s, ok};
}

// Stamps the reused press event with the cell, pixel position and time. The library compares these
// with earlier presses, using the interval and distance from NewGesture, to count repeated clicks.
Step Gesture::Press(const Terminal& t, const GridRef& ref, double x, double y, uint64_t time_ns) {
  const lib::SurfacePosition pos{x, y};
  set(press_, kFieldRef, &ref);
  set(press_, kFieldPosition, &pos);
  set(press_, kFieldTime, &time_ns);
  return apply(t, press_);
}

// The geometry is clamped through geometry() before it is set, and alt travels in the flag field.
Step Gesture::Drag(const Terminal& t, const GridRef& ref, double x, double y, const Geometry& g, bool alt) {
  const lib::SurfacePosition pos{x, y};
  const lib::GestureGeometry geo = geometry(g);
  set(drag_, kFieldRef, &ref);
  set(drag_, kFieldPosition, &pos);
  set(drag_, kFieldGeometry, &geo);
  set(drag_, kFieldFlag, &alt);
  return apply(t, drag_);
}

// The column is clamped to 0..65535 and the row to at least 0, to fit PointCoordinate's uint16_t x
// and uint32_t y. For example, column 70000 becomes 65535, and (-3, -3) becomes (0, 0).
Step Gesture::Tick(const Terminal& t, int column, int row, double x, double y, const Geometry& g, bool flag) {
  const lib::SurfacePosition pos{x, y};
  const lib::GestureGeometry geo = geometry(g);
  const lib::PointCoordinate point{static_cast<uint16_t>(std::clamp(column, 0, 65535)),
                                   static_cast<uint32_t>(std::max(row, 0))};
  set(tick_, kFieldPosition, &pos);
  set(tick_, kFieldGeometry, &geo);
  set(tick_, kFieldPoint, &point);
  set(tick_, kFieldFlag, &flag);
  return apply(t, tick_);
}

// ref may be null, and the null pointer is passed as the field's value. In the test, such a
// release outside the grid comes back with a false bool.
Step Gesture::Release(const Terminal& t, const GridRef* ref) {
  set(release_, kFieldRef, ref);
  return apply(t, release_);
}

// Reads true only when the query succeeds and the library reports true; a failed query reads as
// not dragged.
bool Gesture::Dragged(const Terminal& t) const {
  bool v = false;
  return lib::fns.selection_gesture_get(h_, t.handle(), kDragged, &v) == 0 && v;
}

// Maps the library's 1 to -1 and its 2 to +1. Any other value, or a failed query, gives 0; the
// test forces a failure and sees 0.
int Gesture::Autoscroll(const Terminal& t) const {
  int32_t v = 0;
  if (lib::fns.selection_gesture_get(h_, t.handle(), kAutoscroll, &v) != 0) return 0;
  return v == 1 ? -1 : v == 2 ? 1 : 0;
}

// Clears the gesture's state for t; in the test, Dragged reads false right after.
void Gesture::Reset(const Terminal& t) { lib::fns.selection_gesture_reset(h_, t.handle()); }

}  // namespace velk::vt
