// Private to the package: what the backend and the windows share.
#pragma once

#include <memory>

#include "velk/internal/platform/window.h"

namespace velk::gtk {

// A native window for `options`, reporting to `handler` (main thread, after Init).
std::unique_ptr<platform::Window> newWindow(const platform::WindowOptions& options,
                                            platform::WindowHandler& handler);

// The widget a window's content lives in (a GtkWidget*), none for another
// kind of window or a closed one.
void* contentWidget(platform::Window& window);

}  // namespace velk::gtk
