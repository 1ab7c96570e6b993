// Where a font's underline and strikethrough fall and how thick they are,
// snapped to whole pixels the same way by every engine.
#pragma once

#include <utility>

namespace velk::text {

// The underline's offset below the baseline and its thickness from a font's
// underline position and thickness, ascent and descent (units of the size).
std::pair<float, float> underlineMetrics(double position, double thickness, double ascent, double descent) noexcept;

// The strikethrough's height above the baseline and its thickness from half
// the x-height and the thickness.
std::pair<float, float> strikeMetrics(double half_x_height, double thickness) noexcept;

}  // namespace velk::text
