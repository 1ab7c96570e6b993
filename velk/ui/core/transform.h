// Element transforms as the engine applies them: an element's transform
// about its origin at a laid-out box, in window points.
#pragma once

#include "velk/internal/scene/affine.h"

namespace velk::ui::detail {

struct Node;

// The element's transform about its origin for a box whose top-left corner
// is (x, y) (the element's own transform first, then its pose); the zero
// affine for an element without one.
scene::Affine transformAt(const Node& n, float x, float y);
// The element's back face is turned toward the viewer and it asked to hide
// it (BackfaceHidden): it is neither painted nor hit, nor anything inside it.
bool backHidden(const Node& n);

}  // namespace velk::ui::detail
