// velk-demo: the toolkit in a real window, for a person to look at under the
// desktop's window manager. Closing the window quits; the window's geometry
// is remembered in the user-data folder's "window-state.json".
//
//   velk-demo              the toolkit's controls
//   velk-demo --web-view   a web page embedded in toolkit content
#include <memory>
#include <string_view>

#include "base/log.h"
#include "velk/app.h"
#include "velk/e2e/demo.h"
#include "velk/window.h"

int main(int argc, char** argv) {
  const bool web = argc > 1 && std::string_view(argv[1]) == "--web-view";
  if (argc > 2 || (argc == 2 && !web)) {
    base::Logf("usage: velk-demo [--web-view]");
    return 2;
  }
  auto state = std::make_shared<velk::e2e::DemoState>();
  auto web_state = std::make_shared<velk::e2e::WebDemoState>();
  std::shared_ptr<velk::Window> window;
  velk::App.WhenReady([&] {
    if (!web) {
      window = velk::NewWindow(velk::e2e::DemoOptions(state));
      return;
    }
    window = velk::NewWindow(velk::e2e::WebDemoOptions(web_state));
    if (base::Error err = velk::e2e::StartWebDemo(window, *web_state)) {
      base::Logf("velk-demo: {}", err);
      velk::App.Quit();
    }
  });
  if (base::Error err = velk::App.Run()) {
    base::Logf("velk-demo: {}", err);
    return 1;
  }
  return 0;
}
