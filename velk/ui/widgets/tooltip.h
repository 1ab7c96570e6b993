// Tooltips: a short help text shown in a bubble above an element after the
// pointer rested on it for 600 ms, at once when keyboard focus reaches it or
// when another bubble showed less than 400 ms before. At most one bubble
// shows per window; the engine decides which once per build pass from the
// hover chain, the keyboard focus and when each began.
#pragma once

#include <cstdint>

#include "base/time.h"
#include "velk/ui/ui.h"

namespace velk::ui::detail {

class Engine;
struct Node;

// The engine's tooltip decision, kept across passes and frames.
struct Tooltips {
  std::uint64_t frame = 0;   // frame of the last decision
  std::int64_t pass = -1;    // build pass of the last decision
  std::uint64_t shown = 0;   // element whose tooltip shows in this pass
  bool byFocus = false;      // it shows because of keyboard focus
  std::uint64_t hover = 0;   // innermost hovered element that has a tooltip
  std::uint64_t focus = 0;   // focused element with a tooltip, while focus is visible
  base::Time hoverSince, focusSince;
  std::uint64_t dismissed = 0;  // element whose tooltip the user dismissed
  base::Time lastShown;         // last pass in which a tooltip showed; zero: never
};

// The behaviour of a tooltip without its look: marks target as having a
// tooltip, notes dismissals, and when the decision shows target's tooltip,
// builds the bubble in the overlay layer with build and returns it.
struct TooltipBubble {
  Node* bubble = nullptr;
  bool byFocus = false;
};
TooltipBubble tooltipBase(Engine& e, Node& target, Callback<void(Node&)> build);
// The per-pass decision: the id of the element whose tooltip shows, 0 none.
std::uint64_t showTooltip(Engine& e);

}  // namespace velk::ui::detail
