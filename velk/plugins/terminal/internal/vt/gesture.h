// Selecting with the mouse: a press, drags, autoscroll ticks and a release,
// each answered by the library with the selection to show.
#pragma once

#include <cstdint>
#include <utility>

#include "base/error.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt {

// The grid as the caller measures it, in pixels but for Columns.
struct Geometry {
  int Columns = 0, CellWidth = 0, PadLeft = 0, Height = 0;
};

// A step's selection, and whether the library answered it (apply it only then).
using Step = std::pair<Selection, bool>;

class Gesture {
 public:
  Gesture() = default;
  ~Gesture() { Free(nullptr); }
  Gesture(Gesture&& o) noexcept;
  Gesture& operator=(Gesture&& o) noexcept;

  // Releases the gesture; t is the terminal it selected in, or null.
  void Free(const Terminal* t);
  Step Press(const Terminal& t, const GridRef& ref, double x, double y, uint64_t time_ns);
  Step Drag(const Terminal& t, const GridRef& ref, double x, double y, const Geometry& g, bool alt);
  Step Tick(const Terminal& t, int column, int row, double x, double y, const Geometry& g, bool flag);
  // ref is null for a release outside the grid.
  Step Release(const Terminal& t, const GridRef* ref);
  bool Dragged(const Terminal& t) const;
  // -1 scrolls up, +1 down, 0 not at all.
  int Autoscroll(const Terminal& t) const;
  void Reset(const Terminal& t);

 private:
  friend base::Result<Gesture> NewGesture(uint64_t interval_ns, double distance);
  Step apply(const Terminal& t, void* ev);
  void* h_ = nullptr;
  void* press_ = nullptr;
  void* release_ = nullptr;
  void* drag_ = nullptr;
  void* tick_ = nullptr;
};

// A gesture counting presses within interval_ns and distance pixels as one.
base::Result<Gesture> NewGesture(uint64_t interval_ns, double distance);

}  // namespace velk::vt
