// Package gamut converts colours between gamma-encoded sRGB, linear sRGB,
// linear Display P3, Oklab and Oklch, and maps a colour outside a target
// gamut into it by reducing its chroma at constant lightness and hue (the
// CSS Color 4 gamut-mapping algorithm). Doubles throughout; nothing is
// allocated or kept between calls.
#pragma once

#include <array>

namespace velk::gamut {

using Triple = std::array<double, 3>;

// Target spaces; every value other than kDisplayP3 means sRGB.
inline constexpr int kSRGB = 0;
inline constexpr int kDisplayP3 = 1;

// The sRGB transfer function, extended by odd symmetry: gamma-encoded to
// linear light.
double Decode(double v);
// Its inverse: linear light to gamma-encoded.
double Encode(double v);

// Linear sRGB to Oklab (L, a, b) with the published double-precision matrices.
Triple Oklab(double r, double g, double b);
// Oklab to linear sRGB, not clamped.
Triple LinearSRGB(double L, double a, double b);
// Oklab to Oklch: L, chroma and hue in degrees in [0, 360); hue 0 when a and b are 0.
Triple Oklch(double L, double a, double b);

// Oklab to linear components of the target space, not clamped.
Triple toSpace(int space, double L, double a, double b);
// Linear components of the target space to Oklab.
Triple fromSpace(int space, double r, double g, double b);

// The Oklch colour mapped into the target space: linear components in [0, 1].
Triple Map(int space, double L, double C, double H);

}  // namespace velk::gamut
