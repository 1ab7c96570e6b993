// The toolkit demos: a window of toolkit content (a heading, a paragraph, a
// button, a check box and a focused text input) that the velk-demo program
// shows for a person to look at under a real window manager, and that the
// end-to-end tests drive with real input.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "velk/ui/ui.h"
#include "velk/webview.h"
#include "velk/window.h"

namespace velk::e2e {

// What the demo's controls hold. Read and written on the main thread, where
// the content builds.
struct DemoState {
  std::string text;  // the text input's value
  bool composing = false;  // the text input shows an input method's composition
  bool checked = false;
  int clicks = 0;  // presses of the button
  // The text input's box in the window's content, in points, as the last
  // frame laid it out.
  ui::Rect input;
};

// The demo's content over `state`.
std::shared_ptr<velk::Content> DemoContent(std::shared_ptr<DemoState> state);
// The demo window: 640 × 420 points, geometry remembered under "main".
WindowOptions DemoOptions(std::shared_ptr<DemoState> state);

// The web view demo: a web page embedded in toolkit content, between a
// heading and a caption. Main thread.
struct WebDemoState {
  std::shared_ptr<velk::WebView> view;  // none until made; the content shows a placeholder
  // The web view element's box in the window's content, in points, as the
  // last frame laid it out.
  ui::Rect frame;
};

// The page the web view demo loads, with its "#greeting" heading.
extern const char kWebDemoPage[];

// The web view demo's content over `state`.
std::shared_ptr<velk::Content> WebDemoContent(std::shared_ptr<WebDemoState> state);
// The web view demo window: 560 × 400 points.
WindowOptions WebDemoOptions(std::shared_ptr<WebDemoState> state);
// Makes the window's web view and loads the demo page into it.
base::Error StartWebDemo(const std::shared_ptr<Window>& w, WebDemoState& state);

}  // namespace velk::e2e
