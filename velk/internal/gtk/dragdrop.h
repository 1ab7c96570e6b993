// Private to the package: a surface's drawing area as the destination of
// drags from any program. Motion over it becomes data-drag events (kind 21)
// with what the source offers, leaving it kind 22, and a drop kind 23 twice:
// once for the content to choose its formats, then with the chosen formats
// read from the source (and the dropped files, when files were dragged).
// The content's operation is what the source is told. Main thread only.
#pragma once

#include <functional>
#include <memory>

#include "velk/internal/platform/window.h"

namespace velk::gtk {

class DropTarget {
 public:
  // `area` is the surface's GtkWidget; `send` hands an event to the window's
  // handler (false once the window went).
  DropTarget(void* area, std::function<bool(const platform::SurfaceEvent&)> send);
  ~DropTarget();
  DropTarget(const DropTarget&) = delete;
  DropTarget& operator=(const DropTarget&) = delete;

  // The area went: no further event.
  void close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace velk::gtk
