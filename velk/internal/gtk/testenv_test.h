// The backend shared by the tests of this package.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/gtk/gtk.h"
#include "velk/internal/gtk/gtktest/gtktest.h"

namespace velk::gtk {

struct TestApp {
  std::unique_ptr<platform::Backend> backend;
  gtktest::RecordingApp handler;
};

// Made and initialised on first use (main thread).
TestApp& testApp();

// A focused surface window that real input (xdotool) reaches.
struct InputWindow {
  gtktest::RecordingWindow handler;
  std::unique_ptr<platform::Window> window;
  platform::Surface& surface() { return *window->Surface(); }

  // Runs xdotool with `args` and then a sentinel (side button 9, the
  // forward key), and waits until the sentinel's release arrives: every
  // event of `args` is in by then.
  void xdo(const std::vector<std::string>& args);
  // Runs xdotool with `args` and waits until `done` holds.
  bool xdoUntil(const std::vector<std::string>& args, const std::function<bool()>& done);
  // The surface events of `kind` so far.
  std::vector<platform::SurfaceEvent> events(platform::SurfaceEventKind kind) const;
  // The screen point of a point of the content, as xdotool arguments.
  std::vector<std::string> screen(int x, int y);
};
std::unique_ptr<InputWindow> openInputWindow();

}  // namespace velk::gtk
