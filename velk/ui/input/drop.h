// File drops: files dragged from the system onto a window. The element that
// accepts files under the pointer is told while files hover over it and is
// handed the dropped paths. An element becomes a file-drop target by asking
// either query in its build; there is no registration. When no element takes
// the files the events answer false and the window applies its own handling.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "velk/internal/platform/window.h"

namespace velk::ui::detail {

struct Node;
struct State;
class Engine;

// Node flag of a file-drop target.
inline constexpr std::uint32_t kFileDrop = 0x8000;

// The state that takes files in `chain` (the hit chain at a point, innermost
// first): the first file-drop target that is not disabled; none otherwise.
State* dropTargetIn(std::span<State* const> chain);
// The hit chain of the last committed frame at a window point, innermost
// first, by visible rectangles. Input routing hands its own, exact chain to
// the *In forms instead.
void hitChainAt(Engine& e, float x, float y, std::vector<State*>& chain);
// The state that takes files at a window point, or none.
State* dropTarget(Engine& e, float x, float y);

// A file drag at a window point (negative coordinates: the drag left):
// updates the element under the drag; answers whether a target is there.
bool fileDrag(Engine& e, float x, float y);
// A file drop at a window point: ends the drag and appends the paths to the
// target's dropped list; answers whether a target took them.
bool fileDrop(Engine& e, float x, float y, std::span<const std::string> paths);

// The surface's file-drag events (over, leave, drop); false for other kinds.
bool fileDropEvent(Engine& e, const platform::SurfaceEvent& ev);

}  // namespace velk::ui::detail
