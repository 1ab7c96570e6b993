// Coordinate mapping and hit geometry through the committed world
// transforms: whether a window point hits an element (its transform and the
// rounded clips of its ancestors respected), window points and vectors in an
// element's local units, transformed boxes for painting, accessibility and
// attachments. Input routing, the painter and the text work call these.
#pragma once

#include <array>
#include <optional>

#include "velk/internal/scene/affine.h"
#include "velk/ui/ui.h"

namespace velk::ui::detail {

struct State;
struct Node;
class Engine;

// The axis-aligned bounds of r mapped through a (r itself for the identity).
ui::Rect transformRect(const scene::Affine& a, ui::Rect r);

// Whether (x, y) lies in the rounded rectangle r (radii top-left, top-right,
// bottom-right, bottom-left, with continuous corners as the renderer draws
// them); the left and top edges are inside, the right and bottom outside.
bool roundedContains(ui::Rect r, std::array<float, 4> radii, float x, float y);

// Whether the window point (x, y) hits the element of st, r being its
// rectangle in untransformed window points: inside r through the inverse of
// st's world transform, inside every clipping ancestor's rounded clip, and
// inside the window. A world transform that cannot be inverted is never hit.
bool contains(const Engine& e, const State& st, ui::Rect r, float x, float y);
// Whether a point in the state's layout space lies on one of an inline
// child's fragments; true for every other element.
bool inFragments(const State& st, float x, float y);

// The window point (x, y) in the element's local coordinates (origin at its
// box's top-left corner); (0, 0) when its world transform cannot be inverted.
ui::Point local(const State& st, float x, float y);
// The window-space vector (dx, dy) taken at window point (x, y) in the
// element's local units (a wheel or drag delta); (0, 0) when its world
// transform cannot be inverted.
ui::Point vector(const State& st, float x, float y, float dx, float dy);

// The element's box through its world transform, widened to doubles, for
// the accessibility tree: x, y, w, h.
std::array<double, 4> accessBounds(const Node& n);

// The element's visual box in window coordinates from this frame's layout,
// transforms included (for attaching one element to another before commit).
ui::Rect laidOutVisualBox(const Node& n);

// The element queries behind Element::LayoutBounds, LocalToWindow and
// WindowToLocal: zeros (and none) for an element without state or whose
// window's engine is closed.
ui::Rect layoutBounds(const Node& n);
ui::Point localToWindow(const Node& n, float x, float y);
std::optional<ui::Point> windowToLocal(const Node& n, float x, float y);

}  // namespace velk::ui::detail
