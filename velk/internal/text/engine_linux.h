// The Linux text engine: fontconfig finds fonts, HarfBuzz shapes, ICU orders
// bidirectional text, FreeType draws glyphs; line breaks come from the
// package's own segmenter so that every engine breaks alike.
#pragma once

#include <memory>
#include <string>

#include "base/error.h"
#include "velk/internal/text/engine.h"

namespace velk::text {

struct linuxOptions {
  // A fontconfig configuration file to use in place of the system's (tests
  // pin their fonts with one); empty: the system's configuration.
  std::string FontconfigFile;
  // Font smoothing; the Linux desktop has no per-user switch that binds us.
  bool NoSmoothing = false;
};

// A new Linux engine, or why none can be made.
base::Result<std::unique_ptr<engine>> newLinuxEngine(const linuxOptions& o = {});

// The geometry of a glyph image: the ink bounds (x, y, w, h in pixels, y
// up), the pen's fraction ox and the margin (2 with smoothing, 1 without)
// give the bitmap's left, top, width and height, and the baseline's height
// above the bitmap's bottom row.
struct glyphBox {
  int left = 0, top = 0, w = 0, h = 0;
  int base = 0;
};
glyphBox boxOf(double x, double y, double w, double h, double ox, int margin) noexcept;

// The native weight of a CSS-like weight (interpolated over the weight table).
double weightTrait(int weight) noexcept;

// Whether a face's glyphs are drawn emboldened, as desktop text stacks do
// where a family has no bold face: when fontconfig's match says so, or when
// a bold weight (600 or more) is asked of a face of weight 500 or less. Only
// outline faces: the images of colour and bitmap faces (emoji) cannot be
// thickened.
bool synthesizesBold(bool fc_embolden, int asked_weight, int face_weight, bool outlines) noexcept;

// How much synthetic bold thickens a font of a size (em/24, in the size's
// units): its outlines grow by it, and so does every advance, so that text
// measures as wide as it draws.
float boldStrength(float size) noexcept;

// Whether this engine draws the glyphs of one of its fonts emboldened.
bool emboldened(const Font& f) noexcept;

}  // namespace velk::text
