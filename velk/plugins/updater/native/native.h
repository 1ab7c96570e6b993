// Package native is the update window the application shows: toolkit
// content in a framework window, rebuilt every frame from the update
// session's current view (asked for again when the session signals a
// change), answering through the session and sizing itself to its
// content. Open is the front-end the application hands to the updater
// plugin:
//
//   velk::Use(velk::updater::NewPlugin({.Language = "zh-Hans"}, velk::updater::native::Open));
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "velk/plugins.h"
#include "velk/plugins/updater/internal/frontend/frontend.h"
#include "velk/plugins/updater/internal/markdown/markdown.h"
#include "velk/ui/ui.h"

namespace velk::ui {
struct Bitmap;
}

namespace velk::updater::native {

// The front-end open function: makes the window, asks the session for its
// framework window, starts the refresher and shows it.
void Open(std::shared_ptr<frontend::Session> s);

// The plugin with default options and this front-end.
velk::Plugin Plugin();

// The window's theme: base with the update window's colour slots (light or
// dark by base.Dark); every other slot keeps its value.
ui::Theme windowTheme(const ui::Theme& base);
// The notes panel and the code background of the light or dark set.
ui::Color notesPanel(bool dark);
ui::Color codeBackground(bool dark);

// Whether release notes read right to left: decided by the first letter of
// the text in document order (link addresses are not read).
bool rightToLeft(const std::vector<markdown::Block>& notes);

// The inputs that decide the window's size.
struct layout {
  int prompt = 0;
  std::string title, message, detail;
  bool bar = false, checkbox = false, release = false;
  float windowWidth = 0, windowHeight = 0;
};

// One open update window.
class window {
 public:
  // go runs the session's Fit off the UI thread; none means a new detached
  // thread each time.
  explicit window(std::shared_ptr<frontend::Session> s, std::function<void(std::function<void()>)> go = nullptr);
  ~window();
  window(const window&) = delete;
  window& operator=(const window&) = delete;

  // The view function, run by the toolkit every frame on the UI thread.
  void view(ui::Context& c);

 private:
  struct frame;
  void keys(ui::Context& c, const frontend::View& v);
  void build(ui::Context& c, const frontend::View& v, const ui::Theme& t, frame& f);
  void buttons(ui::Context& c, const frontend::View& v, bool aside, float height);
  void respond(const frontend::View& v, const frontend::Button& b);
  void fit(ui::Context& c, const frontend::View& v, const frame& f);

  std::shared_ptr<frontend::Session> s_;
  // The session's view and the signal of its next change, kept between
  // frames: a frame copies the view (and its notes) only after a change.
  std::optional<std::pair<frontend::View, frontend::Signal>> current_;
  frontend::Texts texts_;
  std::shared_ptr<ui::Bitmap> icon_;
  int prompt_ = -1;
  int answered_ = -1;
  bool checked_ = false;
  ui::Theme notes_theme_;  // the frame's theme, for notes built during layout
  bool notes_rtl_ = false;  // the kept view's notes read right to left
  layout built_;
  bool measured_ = false;  // built_ holds a frame's inputs
  std::pair<long long, long long> fitted_{-1, -1};
  std::function<void(std::function<void()>)> go_;
};

}  // namespace velk::updater::native
