/*
 * Converts colours between the sRGB transfer curve, linear sRGB, linear Display P3, Oklab and
 * Oklch, and maps an Oklch colour into a target gamut. Map lowers chroma by bisection while
 * keeping lightness and hue fixed. It accepts a clipped colour once its Oklab distance from the
 * unclipped one falls below a just-noticeable difference. toSpace and fromSpace add the P3 step on
 * top of the sRGB matrices, so both spaces share the same search.
 */
#include "velk/internal/gamut/gamut.h"

#include <algorithm>
#include <cmath>
#include <numbers>

namespace velk::gamut {

namespace {

// Just-noticeable difference, measured as Euclidean distance in Oklab by deltaE.
constexpr double kJND = 0.02;
// Width at which the chroma bisection stops. Example: C = 0.4 takes 12 halvings, since 0.4/4096 ≈
// 9.8e-5.
constexpr double kEpsilon = 0.0001;
// Components this far outside [0, 1] still count as inside, so rounding error alone never starts a
// search.
constexpr double kInGamut = 0.00001;

bool inGamut(const Triple& c) {
  return std::all_of(c.begin(), c.end(), [](double v) { return v >= -kInGamut && v <= 1 + kInGamut; });
}

Triple clip(const Triple& c) {
  return {std::clamp(c[0], 0.0, 1.0), std::clamp(c[1], 0.0, 1.0), std::clamp(c[2], 0.0, 1.0)};
}

double deltaE(const Triple& a, const Triple& b) {
  const double dl = a[0] - b[0], da = a[1] - b[1], db = a[2] - b[2];
  return std::sqrt(dl * dl + da * da + db * db);
}

}  // namespace

double Decode(double v) {
  const double a = std::abs(v);
  // Linear segment near zero. copysign mirrors the power segment for negative inputs, so
  // Decode(-v) == -Decode(v).
  if (a <= 0.04045) return v / 12.92;
  return std::copysign(std::pow((a + 0.055) / 1.055, 2.4), v);
}

double Encode(double v) {
  const double a = std::abs(v);
  if (a <= 0.0031308) return 12.92 * v;
  return std::copysign(1.055 * std::pow(a, 1 / 2.4) - 0.055, v);
}

Triple Oklab(double r, double g, double b) {
  const double l = std::cbrt(0.4122214708 * r + 0.5363325363 * g + 0.0514459929 * b);
  const double m = std::cbrt(0.2119034982 * r + 0.6806995451 * g + 0.1073969566 * b);
  const double s = std::cbrt(0.0883024619 * r + 0.2817188376 * g + 0.6299787005 * b);
  return {0.2104542553 * l + 0.7936177850 * m - 0.0040720468 * s,
          1.9779984951 * l - 2.4285922050 * m + 0.4505937099 * s,
          0.0259040371 * l + 0.7827717662 * m - 0.8086757660 * s};
}

Triple LinearSRGB(double L, double a, double b) {
  const double l1 = L + 0.3963377774 * a + 0.2158037573 * b;
  const double m1 = L - 0.1055613458 * a - 0.0638541728 * b;
  const double s1 = L - 0.0894841775 * a - 1.2914855480 * b;
  const double l = l1 * l1 * l1, m = m1 * m1 * m1, s = s1 * s1 * s1;
  return {4.0767416621 * l - 3.3077115913 * m + 0.2309699292 * s,
          -1.2684380046 * l + 2.6097574011 * m - 0.3413193965 * s,
          -0.0041960863 * l - 0.7034186147 * m + 1.7076147010 * s};
}

// Grey (a = b = 0) gets hue 0 instead of whatever atan2 returns for zero. Negative angles wrap: a
// = b = -0.1 gives -135°, stored as 225°.
Triple Oklch(double L, double a, double b) {
  if (a == 0 && b == 0) return {L, 0, 0};
  double h = std::atan2(b, a) * 180 / std::numbers::pi;
  if (h < 0) h += 360;
  return {L, std::hypot(a, b), h};
}

Triple toSpace(int space, double L, double a, double b) {
  const Triple c = LinearSRGB(L, a, b);
  if (space != kDisplayP3) return c;
  return {0.8224621 * c[0] + 0.177538 * c[1], 0.0331941 * c[0] + 0.9668058 * c[1],
          0.0170827 * c[0] + 0.0723974 * c[1] + 0.9105199 * c[2]};
}

Triple fromSpace(int space, double r, double g, double b) {
  if (space != kDisplayP3) return Oklab(r, g, b);
  return Oklab(1.2249401 * r - 0.2249404 * g, -0.0420569 * r + 1.0420571 * g,
               -0.0196376 * r - 0.0786361 * g + 1.0982735 * b);
}

Triple Map(int space, double L, double C, double H) {
  // Lightness 1 or more is white. NaN fails L > 0 and so gives black, along with 0 and negative
  // lightness.
  if (L >= 1) return {1, 1, 1};
  if (!(L > 0)) return {0, 0, 0};
  C = std::isnan(C) ? 0 : std::clamp(C, 0.0, 1.0);
  if (!std::isfinite(H)) H = 0;
  const double h = H * std::numbers::pi / 180;
  const double ch = std::cos(h), sh = std::sin(h);
  const auto at = [&](double c) { return Triple{L, c * ch, c * sh}; };
  const auto mapped = [&](const Triple& lab) { return toSpace(space, lab[0], lab[1], lab[2]); };
  const auto clippedDelta = [&](const Triple& lab, const Triple& rgb, Triple& clipped) {
    clipped = clip(rgb);
    return deltaE(fromSpace(space, clipped[0], clipped[1], clipped[2]), lab);
  };

  const Triple origin = at(C);
  const Triple rgb = mapped(origin);
  // Already inside the target gamut: only the tiny tolerance is clipped away.
  if (inGamut(rgb)) return clip(rgb);
  Triple current;
  // The full-chroma colour clips to within the JND, so no search is needed, and current holds that
  // clipped colour.
  if (clippedDelta(origin, rgb, current) < kJND) return current;

  // lo stays the highest chroma known to be acceptable and hi the lowest known to be too far. Once
  // a mid fails the in-gamut test, lo_in_gamut stops further in-gamut shortcuts.
  double lo = 0, hi = C;
  bool lo_in_gamut = true;
  while (hi - lo > kEpsilon) {
    const double mid = (lo + hi) / 2;
    const Triple lab = at(mid);
    const Triple c = mapped(lab);
    if (lo_in_gamut && inGamut(c)) {
      lo = mid;
      continue;
    }
    const double e = clippedDelta(lab, c, current);
    if (e < kJND) {
      // The clip is within kEpsilon of the JND, which is close enough to stop early with this
      // clipped colour.
      if (kJND - e < kEpsilon) break;
      lo_in_gamut = false;
      lo = mid;
    } else {
      hi = mid;
    }
  }
  return current;
}

}  // namespace velk::gamut
