// Gradient paint: a 256-entry table of premultiplied colours per paint call,
// and per covered pixel the gradient parameter of its centre.
#include <algorithm>
#include <cmath>

#include "velk/internal/svg/render.h"

namespace velk::svg {

// Maps a point in gradient space to its parameter t and applies the spread mode. It returns false
// when the point takes no paint.
bool GradientAt(const Gradient& g, double x, double y, double& t) noexcept {
  if (!g.Radial) {
    const double dx = g.X2 - g.X1, dy = g.Y2 - g.Y1;
    const double len2 = dx * dx + dy * dy;
    // A zero-length linear gradient paints the colour at t = 1 everywhere.
    if (len2 == 0) {
      t = 1;
      return true;
    }
    // Projects onto the axis from (X1, Y1) to (X2, Y2); with X1 = 0, X2 = 10 and x = 5, t = 0.5.
    t = ((x - g.X1) * dx + (y - g.Y1) * dy) / len2;
  } else {
    if (g.R <= 0) {
      t = 1;
      return true;
    }
    // The largest t at which (x, y) lies on the circle of centre
    // f + t·(c − f) and radius fr + t·(r − fr).
    const double cdx = g.CX - g.FX, cdy = g.CY - g.FY;
    const double pdx = x - g.FX, pdy = y - g.FY;
    const double dr = g.R - g.FR;
    // Setting |p − t·cd|² = (fr + t·dr)² gives a·t² − 2b·t + c = 0, with roots (b ± sqrt(b² −
    // ac))/a, or c/(2b) when a is near zero.
    const double a = cdx * cdx + cdy * cdy - dr * dr;
    const double b = cdx * pdx + cdy * pdy + g.FR * dr;
    const double c = pdx * pdx + pdy * pdy - g.FR * g.FR;
    if (std::abs(a) < 1e-12) {
      if (b == 0) return false;
      t = c / (2 * b);
    } else {
      const double disc = b * b - a * c;
      if (disc < 0) return false;
      const double s = std::sqrt(disc);
      const double t1 = (b + s) / a, t2 = (b - s) / a;
      t = std::max(t1, t2);
      // The radius must stay non-negative: the larger root is preferred, and the smaller one is
      // tried only when the larger gives a negative radius.
      if (g.FR + t * dr < 0) {
        t = std::min(t1, t2);
        if (g.FR + t * dr < 0) return false;
      }
    }
  }
  // Mode 1 reflects with period 2 (t = 1.3 becomes 0.7), mode 2 repeats (about 0.3), and any other
  // value clamps (1).
  switch (g.Spread) {
    case 1:
      t = std::fmod(std::abs(t), 2.0);
      if (t > 1) t = 2 - t;
      break;
    case 2:
      t -= std::floor(t);
      break;
    default:
      t = std::clamp(t, 0.0, 1.0);
      break;
  }
  return t >= 0 && t <= 1;  // false for NaN too
}

void GradientTable(const Gradient& g, std::span<std::array<uint8_t, 4>, 256> table, const Rgba& current,
                   double opacity) noexcept {
  auto color = [&](const Stop& s) {
    Rgba c = s.Current ? current : s.Color;
    c.A *= s.Opacity;
    return c;
  };
  const size_t n = g.Stops.size();
  size_t k = 0;
  for (int i = 0; i < 256; ++i) {
    const double t = i / 255.0;
    while (k + 1 < n && g.Stops[k + 1].Offset <= t) ++k;
    Rgba c;
    // Below the first offset the first stop's colour is used; past the last offset the last stop's
    // colour is used.
    if (t <= g.Stops[0].Offset) {
      c = color(g.Stops[0]);
    } else if (k + 1 == n) {
      c = color(g.Stops[k]);
    } else {
      const Rgba a = color(g.Stops[k]), b = color(g.Stops[k + 1]);
      // The loop leaves Stops[k].Offset ≤ t < Stops[k + 1].Offset here, so the divisor is
      // positive.
      const double f = (t - g.Stops[k].Offset) / (g.Stops[k + 1].Offset - g.Stops[k].Offset);
      c = {a.R + (b.R - a.R) * f, a.G + (b.G - a.G) * f, a.B + (b.B - a.B) * f, a.A + (b.A - a.A) * f};
    }
    table[static_cast<size_t>(i)] = Premul(c, opacity);
  }
}

void Renderer::paintGradient(Layer& dst, const Rect& rect, const Gradient& g, const Matrix& m, double opacity,
                             const Box& bbox) {
  if (g.Stops.empty()) return;
  Matrix gm = m;
  // In bounding-box units the unit square maps onto bbox; a box of zero width or height paints
  // nothing.
  if (g.BBox) {
    if (bbox.W == 0 || bbox.H == 0) return;
    gm = gm.Mul({bbox.W, 0, 0, bbox.H, bbox.X, bbox.Y});
  }
  // The gradient's own matrix acts first, then the bbox mapping, then m.
  gm = gm.Mul(g.M);
  // The inverse maps pixel centres back into gradient space; a singular or non-finite product
  // paints nothing.
  const std::optional<Matrix> inv = gm.Invert();
  if (!inv) return;
  std::array<std::array<uint8_t, 4>, 256> table;
  GradientTable(g, table, current_, opacity);
  const int64_t rw = rect.W();
  for (int64_t y = rect.Y0; y < rect.Y1; ++y) {
    // Coverage rows are rw bytes wide and start at the rect; destination rows are w_ pixels of 4
    // bytes each.
    const uint8_t* c = cov_.data() + (y - rect.Y0) * rw;
    uint8_t* px = dst.Pix.data() + (y * w_ + rect.X0) * 4;
    const double py = static_cast<double>(y) + 0.5;
    for (int64_t x = 0; x < rw; ++x, px += 4) {
      const uint32_t cv = c[x];
      if (cv == 0) continue;
      const double pxc = static_cast<double>(rect.X0 + x) + 0.5;
      const Point u = inv->Apply({pxc, py});
      double t;
      if (!GradientAt(g, u.X, u.Y, t)) continue;
      // t is within 0..1 here; the clamp keeps the conversion defined regardless.
      const auto& e = table[static_cast<size_t>(std::clamp(t * 255 + 0.5, 0.0, 255.0))];
      // Each table entry is scaled by coverage cv/255 before it is composited over the pixel.
      Over(px, Div255(e[0] * cv), Div255(e[1] * cv), Div255(e[2] * cv), Div255(e[3] * cv));
    }
  }
  dst.Dirty = dst.Dirty.Union(rect);
}

}  // namespace velk::svg
