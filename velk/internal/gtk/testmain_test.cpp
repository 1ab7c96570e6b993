// The one backend of the test process: GTK opens its display once, and a
// window manager runs on it.
#include "velk/internal/gtk/testenv_test.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "velk/internal/gtk/gtktest/gtktest.h"

namespace velk::gtk {

TestApp& testApp() {
  static TestApp* app = [] {
    auto* a = new TestApp{New(), {}};
    if (base::Error err = a->backend->Init(a->handler, {}); err) {
      ADD_FAILURE() << err.Text();
      std::abort();
    }
    if (base::Error err = gtktest::EnsureWindowManager(*a->backend); err) {
      ADD_FAILURE() << err.Text();
      std::abort();
    }
    return a;
  }();
  return *app;
}

}  // namespace velk::gtk
