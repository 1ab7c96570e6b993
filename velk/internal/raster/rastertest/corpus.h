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

struct NamedScene {
  std::string Name;
  scene::Scene Scene;
};

// The corpus: the dashboard at 1440 × 900 and small scenes of one subject each.
std::vector<NamedScene> Corpus();

}  // namespace velk::raster::rastertest
