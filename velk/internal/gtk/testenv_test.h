// The backend shared by the tests of this package.
#pragma once

#include <memory>

#include "velk/internal/gtk/gtk.h"
#include "velk/internal/gtk/gtktest/gtktest.h"

namespace velk::gtk {

struct TestApp {
  std::unique_ptr<platform::Backend> backend;
  gtktest::RecordingApp handler;
};

// Made and initialised on first use (main thread).
TestApp& testApp();

}  // namespace velk::gtk
