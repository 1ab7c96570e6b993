// Shadows, glyphs, images, effects and everything under a transform are drawn
// by their own drawers; until those are part of the renderer these kinds draw
// nothing, and the band walk already sends each op to its drawer.
#include "velk/internal/raster/draw.h"

namespace velk::raster {

void renderer::shadow(const scene::Op&) {}
void renderer::insetShadow(const scene::Op&) {}
void renderer::glyphs(const scene::Op&) {}
void renderer::transformedGlyphs(const scene::Op&) {}
void renderer::image(const scene::Op&) {}
void renderer::effect(const scene::Op&, const scene::EffectPixels*, const scene::BackdropImage*) {}
void renderer::maskedEffect(const scene::Op&, const scene::EffectPixels*) {}
void renderer::transformed(const scene::Op&, const scene::EffectPixels*, const scene::BackdropImage*) {}

}  // namespace velk::raster
