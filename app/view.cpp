// The window's content: one frame of the shown state.
#include "app/app.h"
#include "velk/ui/ui.h"

namespace app {

namespace ui = velk::ui;

void Window::view(ui::Context& c) {
  swapNext();
  a->receive();
  a->applyTheme(c);
  ui::Column(c).Grow(1).Children([&] { ui::Text(c, a->team.Project); });
}

}  // namespace app
