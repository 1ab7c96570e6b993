/*
 * Builds image elements: a node keeping a bitmap or SVG source, with its aspect ratio taken from
 * the source's natural size; Image wraps node creation between the engine's build counter and
 * endBuild.
 */
#include "velk/ui/paint/image.h"

#include "velk/ui/core/engine.h"
#include "velk/ui/core/extra.h"
#include "velk/ui/paint/bitmap.h"
#include "velk/ui/paint/icon.h"

namespace velk::ui {

namespace detail {

Node* coreImage(Engine& e, ImageSource src, const std::source_location& at) {
  // Raised here and closed by endBuild in Image, so the two must stay paired.
  ++e.binds.building;
  Node* n = e.newElement(kImage, at);
  PaintExtra& px = extraOf(*n);
  px.image = src.bitmap;
  px.svg = src.svg;
  float w = 0, h = 0;
  if (src.bitmap) {
    w = static_cast<float>(src.bitmap->w), h = static_cast<float>(src.bitmap->h);
  } else if (src.svg) {
    std::tie(w, h) = src.svg->Size();
  }
  // An empty source leaves w = h = 0, so no aspect is set; an 80 × 20 bitmap gives 4.
  if (h > 0) n->aspect = w / h;
  return n;
}

}  // namespace detail

Element Image(Context& c, ImageSource src, std::source_location at) {
  detail::Engine* e = detail::engineOf(c);
  if (!e) return {};
  detail::Node* n = detail::coreImage(*e, src, at);
  detail::endBuild(*e);
  return e->handle(*n);
}

}  // namespace velk::ui
