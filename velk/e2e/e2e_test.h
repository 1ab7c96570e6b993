// What the end-to-end tests share: the run's user-data folder, a wait on the
// running application's loop, a window shown by the window manager, and a
// gate of will-navigate listeners.
#pragma once

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/app.h"
#include "velk/internal/gtk/gtktest/gtktest.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk::e2e {

// The temporary folder that stands for the user-data folder in this run.
const std::string& UserData();

// What evaluating `script` in the page answered, as JSON text ("" for no
// value), or "error: " and the failure.
std::string eval(Page page, const std::string& script);

// Steps the application's loop until `predicate` holds; false when it did not
// within the bound (a guard against a hang, not a measure of speed).
inline bool Until(const std::function<bool()>& predicate) {
  return gtk::gtktest::Until(backend(), predicate);
}

// Waits until the window manager manages the window and the backend has
// handled its first map (which places the window once more), so that a
// later move is not undone.
inline bool Shown(const std::shared_ptr<Window>& w) {
  if (!Until([&] { return w->IsVisible() && w->native && gtk::gtktest::Managed(*w->native); })) return false;
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
  return true;
}

// Moves the pointer to (x, y) in the window's content and clicks the left button.
inline base::Error ClickAt(const std::shared_ptr<Window>& w, std::int64_t x, std::int64_t y) {
  Rectangle r = w->ContentBounds();
  BASE_RETURN_IF_ERROR(
      gtk::gtktest::Xdo({"mousemove", "--sync", std::to_string(r.X + x), std::to_string(r.Y + y)}));
  BASE_RETURN_IF_ERROR(gtk::gtktest::Xdo({"click", "1"}));
  // The window manager lets the click through once it has focused the
  // window; keys typed before then would reach the content ahead of it.
  if (!Until([] { return gtk::gtktest::ButtonsReleased(); })) {
    return base::Error::New("e2e: the click was never let through to the window");
  }
  return {};
}

// The will-navigate listeners as a gate that refuses every address under
// "/no/" and lets the rest through; each answer is noted.
struct Gate {
  std::vector<std::string> asked;
  void watch(Page& page) {
    page.OnWillNavigate([this](NavigateEvent& e) {
      asked.push_back(e.URL);
      if (e.URL.find("/no/") != std::string::npos) e.PreventDefault();
    });
  }
  bool heard(const std::string& url) const { return std::ranges::find(asked, url) != asked.end(); }
};

}  // namespace velk::e2e
