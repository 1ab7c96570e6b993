// Wide colour: colours beyond sRGB carried as extended components beside an
// in-gamut 8-bit fallback (CSS Color 4 gamut mapping), how they are made and
// mixed, and the scene's wide-colour records the painter indexes.
#pragma once

#include "velk/internal/scene/scene.h"
#include "velk/ui/ui.h"

namespace velk::ui {

// The opaque colour of extended-sRGB components r, g, b: each quantised to
// 1/8192; an ordinary colour when all lie within 1/512 of 0..1, else the
// components kept with a gamut-mapped fallback. A component that is not
// finite gives opaque black.
Color fromWide(float r, float g, float b);
// The opaque colour t of the way from a to b in extended sRGB (8-bit
// channels stand in for a colour without extended components).
Color mixWide(const Color& a, const Color& b, float t);
// The record of the extended components of up to three colours (none for a
// missing one) and whether any was present; transparent or ordinary colours
// leave their slot empty.
bool wideSet(const Color* color, const Color* color2, const Color* border, scene::WideColors& out);

}  // namespace velk::ui
