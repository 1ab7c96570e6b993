// Package frontend holds the records passed between an update session and
// the window that shows it (a front-end): the view with its buttons, the
// texts a front-end needs besides the view, the action words, the session
// contract a front-end calls and the type of a front-end's open function.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "velk/plugins/updater/internal/markdown/markdown.h"

namespace velk {
class Content;
class Window;
}  // namespace velk

namespace velk::frontend {

// What a button answers: "ok", "cancel", "skip", "later", "install", "relaunch".
using Action = std::string;

struct Button {
  frontend::Action Action;
  std::string Label;
  bool Default = false;   // accent style, answers Enter
  bool Cancel = false;    // answers Escape
  bool Aside = false;     // placed apart, at the start of the row
  bool Disabled = false;  // never answers
  friend bool operator==(const Button&, const Button&) = default;
};

// The buttons of a view: written as [] when there are none.
struct Buttons : std::vector<Button> {
  using std::vector<Button>::vector;
};

// What the window shows at one moment.
struct View {
  int Prompt = 0;  // a new number is a new question
  bool Release = false;
  std::string Title;
  std::string Message;
  std::string Detail;
  std::vector<markdown::Block> Notes;  // never written as JSON
  bool Bar = false;
  double Progress = 0;  // 0 to 1; negative when unknown
  bool Checkbox = false;
  bool Checked = false;
  frontend::Buttons Buttons;
};

// The texts a front-end needs besides the view.
struct Texts {
  std::string Title;
  std::string ReleaseNotes;
  std::string AutomaticDownloads;
  std::string Lang;
  bool RTL = false;
};

// A one-shot broadcast: fires once, wakes every waiter, and stays fired.
// Copies share one state.
class Signal {
 public:
  Signal() : s_(std::make_shared<State>()) {}
  void Fire() const;
  bool Fired() const;
  void Wait() const;
  // True when it fired within `timeout`.
  bool WaitFor(std::chrono::nanoseconds timeout) const;

 private:
  struct State {
    std::mutex mu;
    std::condition_variable cv;
    bool fired = false;
  };
  std::shared_ptr<State> s_;
};

// The session contract a front-end uses; every call from any thread.
class Session {
 public:
  virtual ~Session() = default;
  // The current view and the signal that fires at the next change.
  virtual std::pair<View, Signal> Current() = 0;
  // Fires when the session is cancelled or closed.
  virtual Signal Done() = 0;
  // Whether the user started the session (the window then takes the focus).
  virtual bool User() = 0;
  virtual frontend::Texts Texts() = 0;
  // The PNG bytes of the window's icon, if any.
  virtual std::optional<std::string> Icon() = 0;
  // Creates the update window with the front-end's content.
  virtual base::Result<std::shared_ptr<velk::Window>> NewWindow(std::shared_ptr<velk::Content> content) = 0;
  // Sizes the window to the front-end's measured content.
  virtual void Fit(double width, double height) = 0;
  // Hands an answer back.
  virtual void Respond(int prompt, const Action& action, bool checked) = 0;
};

// A front-end's open function: opens the window for the session.
using Open = std::function<void(std::shared_ptr<Session>)>;

// Shows a front-end's window on the main thread: activated and focused when
// the user started the session, else without taking the focus from the
// application.
void Show(const std::shared_ptr<velk::Window>& window, bool activate);

}  // namespace velk::frontend

template <>
struct base::json::Describe<velk::frontend::Button> {
  using T = velk::frontend::Button;
  static constexpr auto fields =
      std::tuple{F("action", &T::Action),          F("label", &T::Label),         F("default", &T::Default, kOmitEmpty),
                 F("cancel", &T::Cancel, kOmitEmpty), F("aside", &T::Aside, kOmitEmpty), F("disabled", &T::Disabled, kOmitEmpty)};
};

template <>
struct base::json::Codec<velk::frontend::Buttons> {
  static void Write(Writer& w, const velk::frontend::Buttons& v) {
    w.BeginArray();
    for (const velk::frontend::Button& b : v) Encode(w, b);
    w.EndArray();
  }
  static Error Read(const Value& v, velk::frontend::Buttons& out);
  static bool Empty(const velk::frontend::Buttons& v) { return v.empty(); }
};

template <>
struct base::json::Describe<velk::frontend::View> {
  using T = velk::frontend::View;
  static constexpr auto fields = std::tuple{
      F("prompt", &T::Prompt),
      F("release", &T::Release, kOmitEmpty),
      F("title", &T::Title),
      F("message", &T::Message, kOmitEmpty),
      F("detail", &T::Detail, kOmitEmpty),
      F("bar", &T::Bar, kOmitEmpty),
      F("progress", &T::Progress, kOmitEmpty),
      F("checkbox", &T::Checkbox, kOmitEmpty),
      F("checked", &T::Checked, kOmitEmpty),
      F("buttons", &T::Buttons),
  };
};
