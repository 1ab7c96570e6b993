// Private to the package: the input of a surface. Turns the GDK pointer, key
// and scroll events of a surface's drawing area into surface events, runs
// typed text through GTK's input method (with the content's text-input
// client, or as commit and composition events), and shows the cursor the
// content asks for. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_set>

#include "velk/internal/platform/window.h"

namespace velk::gtk {

class Input {
 public:
  // `area` is the GtkWidget the surface draws in; `send` hands an event to
  // the window's handler (false once the window went).
  Input(void* area, std::function<bool(const platform::SurfaceEvent&)> send);
  ~Input();
  Input(const Input&) = delete;
  Input& operator=(const Input&) = delete;

  // The area went: no further event.
  void close();
  void setCursor(platform::Cursor cursor);
  void setTextInput(const platform::TextInputState& state);
  // A key press or release (a GdkEventKey*) for the surface.
  void key(void* event);
  // The content's focused element reads keys itself (a terminal): its Ctrl
  // chords are its own, not the menus'.
  bool readsKeys() const { return !closed_ && input_.Active && input_.RawKeys; }
  // Called with a Ctrl chord's press (a GdkEventKey*) that such a content
  // did not take, which the window's menus then answer.
  void onDeclinedChord(std::function<void(const void* event)> fn) { declined_ = std::move(fn); }
  // The pointer left the window (not into one of its children).
  void windowLeft();

  std::string cursorShown() const { return cursor_name_; }
  platform::Rect candidateAt() const { return candidate_; }

 private:
  struct Signals;
  // Sends `event`; false when this input went or closed meanwhile.
  bool emit(const platform::SurfaceEvent& event);
  bool composing() const;
  // Text the input method committed, or typed keys without one.
  void commit(const std::string& text);
  void preeditChanged();
  // Hands a key to the input method.
  void filter(void* event);
  void unmark();
  bool retrieveSurrounding();
  bool deleteSurrounding(int offset, int chars);
  void applyCursor();
  void placeCandidates();
  void pointer(platform::SurfaceEventKind kind, double x, double y, std::int64_t button, std::int64_t clicks,
               unsigned state);

  void* area_;
  void* im_;  // the GtkIMContext
  std::function<bool(const platform::SurfaceEvent&)> send_;
  std::function<void(const void*)> declined_;
  bool taken_ = false;  // the content acted on the last event sent
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool closed_ = false;
  platform::TextInputState input_;
  std::string marked_;       // the composition, without a client
  bool resetting_ = false;   // the content dropped the composition: no events
  // Inside the input method's handling of a key, where GTK ends a
  // composition before committing its text: the end waits for the commit,
  // which replaces the composition itself.
  bool filtering_ = false;
  bool unmark_pending_ = false;
  bool filter_took_ = false;  // the input method took the last key
  std::unordered_set<unsigned> held_;  // hardware keycodes pressed
  bool inside_ = false;
  // Click counting.
  unsigned last_button_ = 0;
  std::uint32_t last_time_ = 0;
  double last_x_ = 0, last_y_ = 0;
  std::int64_t clicks_ = 0;
  platform::Cursor cursor_ = 0;
  std::string cursor_name_ = "default";
  platform::Rect candidate_;
};

}  // namespace velk::gtk
