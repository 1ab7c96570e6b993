// Toasts: short notification cards at the bottom centre of a window. The
// engine keeps the window's list and, in every build pass after the view
// function, builds the newest three cards in the overlay layer. Timers run
// only while the window has focus and neither the pointer nor the keyboard
// focus is on the toasts.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/time.h"
#include "velk/ui/ui.h"

namespace velk::ui::detail {

class Engine;
struct Node;

// One toast of the list.
struct ToastRecord {
  ui::Toast t;
  std::uint64_t key = 0;  // the sequence number it was added with: its card's key
  base::Duration spent{};  // running time before the last pause
  base::Time at;           // when the current running stretch began
};

// The engine's toasts.
struct ToastStack {
  std::vector<ToastRecord> list;  // oldest first
  std::uint64_t next = 0;         // the last sequence number given
  std::vector<ui::Toast> visible;  // the cards of the current pass; storage reused
  bool paused = false;
  std::uint64_t frame = 0;  // frame and pass in which the stack was last processed
  std::int64_t pass = -1;
};

std::string addToast(Engine& e, ui::Toast t);
void closeToast(Engine& e, std::string_view id);
// Pauses or resumes every timer at now.
void pauseToasts(Engine& e, bool paused, base::Time now);

// What the card base hands the card builder.
struct ToastParts {
  Node* card = nullptr;
  Engine* e = nullptr;
  std::string_view id;
  base::Duration elapsed{}, remaining{};  // remaining 0 without a timeout
  // The behaviour-only action button: a click calls the toast's OnAction,
  // then closes it.
  Node* ActionButton() const;
};
// Expires toasts, picks the visible ones and, once per pass, builds the
// viewport with build(viewport, visible); none when nothing was built.
Node* toastViewport(Engine& e, bool buildWhenEmpty, Callback<void(Node&, std::span<const ui::Toast>)> build);
// A card element for t, keyed by its sequence number; Escape while it holds
// the focus closes it.
ToastParts coreToastBase(Engine& e, const ui::Toast& t);

}  // namespace velk::ui::detail
