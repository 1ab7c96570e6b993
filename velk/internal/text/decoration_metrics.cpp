/*
 * Snaps a font's underline and strikethrough metrics to the pixel grid. Odd thicknesses sit on a
 * half pixel and even ones on a whole pixel, so the line's edges land on pixel boundaries.
 */
#include "velk/internal/text/decoration_metrics.h"

#include <algorithm>
#include <cmath>

namespace velk::text {

std::pair<float, float> underlineMetrics(double p, double thick, double a, double d_in) noexcept {
  // A descent under 2 is replaced by a quarter of ascent plus descent.
  const double d = d_in >= 2 ? d_in : (a + d_in) / 4;
  const double m = std::min(5.363699102829537 * d, a + d_in);
  // A zero or positive position falls back to an offset scaled from m.
  double o = p < 0 ? -p : 0.08805546253922189 * m;
  double t = thick;
  if (d >= 2 && thick > 0.35) {
    t = std::ceil(thick);
    if (d <= t || (d <= 4 && t >= 3) || (d <= 2.5 && t >= 2)) t -= 1;
    if (std::fmod(t, 2) == 0) {
      o = std::floor(o + 0.5);
    } else {
      o = std::floor(o) + 0.5;
    }
    if (o < 1.5 || (o == 1.5 && d > 4)) o += 1;
  }
  // The offset is clamped so the line stays within the descent, yet never lies closer to the
  // baseline than the thickness.
  if (d > 0) o = std::min(o, std::floor(d) - t / 2);
  o = std::max(o, std::ceil(thick) + t / 2);
  if (!(t > 0)) t = 0.044027731269610945 * m;
  return {static_cast<float>(o), static_cast<float>(t)};
}

std::pair<float, float> strikeMetrics(double h, double thick) noexcept {
  if (h <= 1 || thick <= 0.35) return {static_cast<float>(h), static_cast<float>(thick)};
  const double t = std::ceil(thick);
  h = std::fmod(t, 2) == 0 ? std::floor(h + 0.5) : std::floor(h) + 0.5;
  return {static_cast<float>(h), static_cast<float>(t)};
}

}  // namespace velk::text
