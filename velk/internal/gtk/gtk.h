// Package gtk is the Linux backend of the platform contract, on GTK 3: the
// native loop on GLib's default main context, native windows, and the
// surface through which rendered frames reach the screen, paced by GDK's
// frame clock. The application services that need no window system (the
// clipboard, secrets, file watching, settings) are the headless backend's
// until their own issues bring them to GTK.
//
// Linux only; GTK's headers stay in the .cpp files.
#pragma once

#include <cstdint>
#include <memory>

#include "velk/internal/platform/app.h"
#include "velk/internal/platform/window.h"

namespace velk::gtk {

// The backend; its Init opens the display.
std::unique_ptr<platform::Backend> New();

// What a test can see of a surface made by this backend.
struct SurfaceProbe {
  bool Ticking = false;       // a tick callback is installed on the frame clock
  std::int64_t Ticks = 0;     // ticks received
  std::int64_t Paints = 0;    // times the drawing area painted a presented frame
  bool HasImage = false;      // a presented frame is kept
};
SurfaceProbe Probe(platform::Surface& surface);

// The GtkWindow of a window made by this backend (none for another kind).
void* NativeWindow(platform::Window& window);

}  // namespace velk::gtk
