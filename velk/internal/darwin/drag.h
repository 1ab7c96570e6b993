// Drags started from a surface: a VeLkDragSource for the dragging session
// and a VeLkDragProvider per dragged item, whose bytes are made only when a
// receiver asks for a type. Each drag ends once, through its request's Done,
// also when its surface went away first. Main thread only.
#pragma once

#include "velk/internal/platform/window.h"

namespace velk::darwin {

class Backend;
class surface;

// Registers VeLkDragSource and VeLkDragProvider (before the surface view).
void registerDataDragClasses(Backend& be);
// Starts the native drag of `request` from the surface's recorded press.
void startDataDrag(surface& s, platform::DragRequest request);
// Ends the surface's running drag as the Escape key does; nothing without one.
void cancelDataDrag(surface& s);
// The surface is going: its drag is cancelled and no longer points at it.
void forgetDataDrag(surface& s);

}  // namespace velk::darwin
