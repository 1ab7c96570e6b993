// Handles: the application's lasting reference to the element bound to it
// in each pass, for focus requests, focus queries, its last box and
// shortcuts. Included by ui.h.
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>

namespace velk::ui {

class Context;
class Element;
struct Rect;

namespace detail {
struct HandleState;
template <class Sig>
class Callback;
}

// A reference to an element that stays valid across passes. The zero value
// is usable; its shared state is made on first use and copies made after
// that share it. One handle may be bound in several windows at once; each
// window keeps its own binding.
class Handle {
 public:
  Handle() = default;

  // Moves keyboard focus to the bound element once it is built and enabled.
  // Without a Context the handle must be bound in at most one open window;
  // with none yet, the first binding made later takes the request.
  void Focus();
  void Focus(const Context& c);
  void RequestFocus() { Focus(); }
  void RequestFocus(const Context& c) { Focus(c); }
  void CancelFocus();
  void CancelFocus(const Context& c);
  bool Focused(const Context& c) const;
  bool FocusWithin(const Context& c) const;
  // The last laid-out box in window points, without visual transforms.
  Rect Bounds(const Context& c) const;
  // The bound element in the current pass, or the zero Element.
  Element Resolve(const Context& c) const;
  // A shortcut of the element bound in c's window; fn runs after the view
  // returned, in the pass the key was delivered.
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&>
  void OnShortcut(const Context& c, std::uint8_t mods, std::uint16_t key, F&& fn);

 private:
  friend class Element;
  detail::HandleState& state();
  void onShortcut(const Context& c, std::uint8_t mods, std::uint16_t key, const detail::Callback<void()>& fn);
  std::shared_ptr<detail::HandleState> state_;
};

}  // namespace velk::ui
