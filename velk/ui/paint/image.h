// Image elements: a bitmap or an SVG picture shown in its own colours,
// fitted into the element's box (Element::Fit) and sized, unless the program
// sets a size, by the picture's natural size and aspect ratio.
//
//   ui::Image(c, *photo).Size(64, 64).Fit(ui::FitCover);
#pragma once

#include <memory>
#include <source_location>

#include "velk/ui/paint/paint.h"

namespace velk::ui {

// An image element showing src. The bitmap or SVG must outlive the frame;
// keep it in the model or in a static. An empty source makes an empty image.
Element Image(Context& c, ImageSource src, std::source_location at = std::source_location::current());
inline Element Image(Context& c, const std::shared_ptr<const SVG>& src,
                     std::source_location at = std::source_location::current()) {
  return src ? Image(c, ImageSource(*src), at) : Image(c, ImageSource(), at);
}

namespace detail {
class Engine;
struct Node;
// The image element's node: the source kept, the aspect ratio its natural
// size's when its height is positive.
Node* coreImage(Engine& e, ImageSource src, const std::source_location& at);
}  // namespace detail

}  // namespace velk::ui
