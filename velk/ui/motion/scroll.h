// Scrolling inside the engine: the bound scroll state and its animated
// scroll, revealing elements during layout, and the user's scrolling by
// wheel, scrollbar and keys. Input routing calls the entry points below
// with the hit chain it computed (innermost element first).
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "base/time.h"
#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

// ---- Scroll state and reveal (scroll.cpp) ----

// Reconciles the bound scroll state with the element's offsets (running its
// animated scroll); true when the offsets changed.
bool adoptScroll(Node& n);
void reveal(Node& e);
// Asks for the element to be revealed in the next layout.
void revealID(Engine& e, std::uint64_t id);
// The largest offsets of a committed container.
double maxScrollX(const State& st);
double maxScrollY(const State& st);

// ---- Wheel, scrollbars and keys (wheel.cpp) ----

// Whether a smooth wheel step would move the container.
bool wheelMoves(const State& st, double dx, double dy);
// Extends the container's wheel glide by the delta.
void wheelScroll(Engine& e, State& st, double dx, double dy);
// A scroll event over the hit chain (innermost first) with the pointer at
// (px, py): window deltas, Shift held, a precise (trackpad) device. True
// when a container took it.
bool scrollChain(Engine& e, std::span<State* const> chain, float px, float py, double dx, double dy, bool shift,
                 bool precise);
// A primary press at window point (x, y): a thumb drag or a track page.
bool scrollbarPress(Engine& e, std::span<State* const> chain, float x, float y);
// A thumb drag's move to (x, y) (true while a drag runs) and its end.
bool scrollDragMove(Engine& e, float x, float y);
bool scrollDragEnd(Engine& e);
// Keyboard scrolling of the target containers (innermost first): a step of
// (dx, dy) points, or pages (page ±1) of each container's height.
bool scrollKeyStep(Engine& e, std::span<State* const> targets, double dx, double dy, int page);
// The thumb thickness of the theme.
float barThickness(const Engine& e);

}  // namespace velk::ui::detail
