#include "velk/internal/gamut/gamut.h"

namespace velk::gamut {
double Decode(double v) { return v; }
double Encode(double v) { return v; }
Triple Oklab(double, double, double) { return {}; }
Triple LinearSRGB(double, double, double) { return {}; }
Triple Oklch(double, double, double) { return {}; }
Triple toSpace(int, double, double, double) { return {}; }
Triple fromSpace(int, double, double, double) { return {}; }
Triple Map(int, double, double, double) { return {}; }
}  // namespace velk::gamut
