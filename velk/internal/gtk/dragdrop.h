// Private to the package: a surface's drawing area in drag and drop with any
// program. As a destination, motion over it becomes data-drag events (kind
// 21) with what the source offers, leaving it kind 22, and a drop kind 23
// with every offered format read from the source first (GTK reads only
// asynchronously) and the dropped files, when files were dragged; the
// content's answer and operation are what the source is told. As a source,
// a data drag starts at the last left press with one target per payload
// format and the session marker, bytes made when a target is asked for, and
// its end reported once through the request's Done. Main thread only.
#pragma once

#include <functional>
#include <memory>
#include <vector>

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

  // The formats the content takes, replacing the ones before: a drag that
  // offers none of them never reaches the content and is refused. At first
  // only files are taken.
  void setFormats(const std::vector<transfer::Format>& formats);
  // The area went: no further event.
  void close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

// The drag out of one surface.
class DragSource {
 public:
  explicit DragSource(void* area);
  ~DragSource();
  DragSource(const DragSource&) = delete;
  DragSource& operator=(const DragSource&) = delete;

  // Starts a drag for `request` from the left press in progress; without
  // one, Done hears "velk: native drag needs a pointer gesture".
  void start(platform::DragRequest request);
  // Cancels the running drag, if any: Done hears it cancelled and escaped.
  void cancel();
  // The area went: a running drag is cancelled; nothing starts any more.
  void close();

 private:
  struct State;
  std::unique_ptr<State> s_;
};

}  // namespace velk::gtk
