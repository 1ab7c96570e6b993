// velk-demo: the toolkit in a real window, for a person to look at under the
// desktop's window manager. Closing the window quits; the window's geometry
// is remembered in the user-data folder's "window-state.json".
#include <memory>

#include "base/log.h"
#include "velk/app.h"
#include "velk/e2e/demo.h"
#include "velk/window.h"

int main() {
  auto state = std::make_shared<velk::e2e::DemoState>();
  std::shared_ptr<velk::Window> window;
  velk::App.WhenReady([&] { window = velk::NewWindow(velk::e2e::DemoOptions(state)); });
  if (base::Error err = velk::App.Run()) {
    base::Logf("velk-demo: {}", err);
    return 1;
  }
  return 0;
}
