// The colours the corpus scenes share.
#pragma once

#include "velk/internal/scene/geom.h"

namespace velk::raster::rastertest::palette {

// Every colour here has alpha 255; scenes that need translucency, such as the cards in Shadows,
// spell out their own colours instead of altering these.
inline constexpr scene::Color kWhite{255, 255, 255, 255};
inline constexpr scene::Color kIndigo{99, 102, 241, 255};
inline constexpr scene::Color kViolet{168, 85, 247, 255};
inline constexpr scene::Color kSky{56, 189, 248, 255};
inline constexpr scene::Color kEmerald{16, 185, 129, 255};
inline constexpr scene::Color kAmber{245, 158, 11, 255};
inline constexpr scene::Color kRose{244, 63, 94, 255};

}  // namespace velk::raster::rastertest::palette
