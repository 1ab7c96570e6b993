#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "velk/internal/scene/scene.h"

namespace velk::raster::rastertest {

// A dashboard of about 300 ops laid out for w × h pixels (designed at
// 1440 × 900 and scaled): a sidebar, a header, a grid of cards with borders,
// dashed borders, gradients mixed in sRGB and Oklab, conic gauges, stripes,
// nested rounded and continuous clips, and holes.
scene::Scene Dashboard(std::int64_t w, std::int64_t h);

// The dashboard with every other kind of op over it: shadowed cards, a
// paragraph of glyphs, images (one blurred), rotated and perspective cards
// and a frosted panel reading its backdrop.
scene::Scene Everything(std::int64_t w, std::int64_t h);

// Scenes of one subject each.
scene::Scene Shadows();     // outer and inset shadows, knocked out, clipped
scene::Scene Text();        // mask, subpixel, thin, colour and painted glyphs
scene::Scene Images();      // scaled, mirrored, pixelated, blurred, tinted images
scene::Scene Transforms();  // rotated, scaled, skewed and perspective ops
scene::Scene Frosted();     // a frosted panel reading its backdrop; effects
// Bordered fills with opacity and under clip edges, fractional square clips,
// shadows at fractional geometry and with radii past half a side.
scene::Scene Faults();

struct NamedScene {
  std::string Name;
  scene::Scene Scene;
};

// The corpus: the dashboard at 1440 × 900, small scenes of one subject each
// (edges, shadows, text, images, transforms, frosted, faults) and everything at
// 1440 × 900. Glyphs come from SharedGlyphs.
std::vector<NamedScene> Corpus();

}  // namespace velk::raster::rastertest
