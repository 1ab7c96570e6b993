// The one backend of the test process: GTK opens its display once, and a
// window manager runs on it.
#include "velk/internal/gtk/testenv_test.h"

#include <cstdlib>

#include <gtest/gtest.h>

#include "velk/internal/gtk/gtktest/gtktest.h"

namespace velk::gtk {

TestApp& testApp() {
  static TestApp* app = [] {
    // GTK's own input method, whatever the machine's session uses.
    ::setenv("GTK_IM_MODULE", "gtk-im-context-simple", 1);
    // The file chooser keeps its settings: in memory, never the user's.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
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

namespace {
// The forward key of side button 9: a click reaches the surface (the pointer
// rests inside) and never the input method.
constexpr platform::Key kSentinel = 77;
}  // namespace

std::unique_ptr<InputWindow> openInputWindow() {
  TestApp& app = testApp();
  auto w = std::make_unique<InputWindow>();
  platform::WindowOptions o;
  o.Title = "input";
  o.X = 200;
  o.Y = 150;
  o.Width = 320;
  o.Height = 200;
  o.UseContentSize = true;
  o.Closable = o.Resizable = true;
  o.Surface = true;
  auto made = app.backend->NewWindow(o, w->handler);
  if (!made) {
    ADD_FAILURE() << made.error().Text();
    return nullptr;
  }
  w->window = std::move(*made);
  w->window->Show();
  bool ready = gtktest::Until(*app.backend, [&] {
    return gtktest::Managed(*w->window) && w->window->IsFocused() && w->surface().Size().Width == 320;
  });
  if (!ready) {
    ADD_FAILURE() << "the input window was not shown and focused";
    return nullptr;
  }
  if (base::Error err = gtktest::MapKeysyms(*app.backend, {"eacute", "odiaeresis", "dead_acute"}); err) {
    ADD_FAILURE() << err.Text();
    return nullptr;
  }
  // The pointer rests inside, where no test clicks.
  w->xdo({"mousemove", std::to_string(w->window->ContentBounds().X + 300),
          std::to_string(w->window->ContentBounds().Y + 180)});
  w->handler.Events.clear();
  return w;
}

void InputWindow::xdo(const std::vector<std::string>& args) {
  std::size_t from = handler.Events.size();
  xdoUntil(args, [] { return true; });
  bool ok = xdoUntil({"click", "9"}, [&] {
    for (std::size_t i = from; i < handler.Events.size(); ++i) {
      if (handler.Events[i].Kind == platform::kEventKeyUp && handler.Events[i].Key == kSentinel) return true;
    }
    return false;
  });
  EXPECT_TRUE(ok) << "the sentinel key did not arrive";
  // The sentinel is no part of what the test looks at.
  std::erase_if(handler.Events, [](const platform::SurfaceEvent& e) {
    return (e.Kind == platform::kEventKeyDown || e.Kind == platform::kEventKeyUp) && e.Key == kSentinel;
  });
}

bool InputWindow::xdoUntil(const std::vector<std::string>& args, const std::function<bool()>& done) {
  if (base::Error err = gtktest::Xdo(args); err) {
    ADD_FAILURE() << err.Text();
    return false;
  }
  return gtktest::Until(*testApp().backend, done);
}

std::vector<platform::SurfaceEvent> InputWindow::events(platform::SurfaceEventKind kind) const {
  std::vector<platform::SurfaceEvent> out;
  for (const platform::SurfaceEvent& e : handler.Events) {
    if (e.Kind == kind) out.push_back(e);
  }
  return out;
}

std::vector<std::string> InputWindow::screen(int x, int y) {
  platform::Rect c = window->ContentBounds();
  return {std::to_string(c.X + x), std::to_string(c.Y + y)};
}

}  // namespace velk::gtk
