// The look of the toolkit's simplest elements: rows, spacers, dividers,
// buttons, links, checkboxes, progress bars, the select control, the overlay
// layer entry, the popup panel style and the state colours of a text input's
// border. Each core builder makes its elements in the current pass as
// children of the current parent and returns the main element; the element
// API constructors call them between raising the building depth and
// endBuild. Sizes are multiples of the theme's spacing unit s (4 points
// while Spacing is not positive).
#pragma once

#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "velk/ui/engine.h"
#include "velk/ui/path.h"

namespace velk::ui::detail {

// Installs the function the painter runs on the element before painting
// it (each paint, also in paint-only frames); stored in the pass.
template <class F>
void setStyle(Node& n, F&& fn) {
  rareOf(n).styleFn = store<void(Node&)>(n.rt->handle(n), std::forward<F>(fn));
}

// The border colour of a text input's box by state, first match wins: an
// invalid input Danger, the focused input of a focused window Accent, a
// hovered box Border mixed a quarter toward Text; otherwise unchanged.
void inputBorder(const ui::Theme& t, Node& box, Node& input);

}  // namespace velk::ui::detail
