// Shadows: a rounded box of one colour blurred by a Gaussian, evaluated
// analytically. Along x the Gaussian's integral over the box's width is exact
// through the error function; along y four samples cover three deviations.
// The GPU shader evaluates the same mathematics per fragment.
#include <algorithm>
#include <cmath>

#include "velk/internal/raster/draw.h"

namespace velk::raster {

// For a row at offset dy from the box's centre, clamps the box's vertical extent [dy−h/2, dy+h/2]
// to ±3σ and takes four midpoint samples across it. Each sample is weighted by the Gaussian times
// the step, and paired with the box's half-width at that sample's height. Example: σ 2, h 10, dy 0
// gives from −5, to 5, step 2.5, and samples at −3.75, −1.25, 1.25 and 3.75.
boxRows::row boxRows::at(float dy) const {
  row out;
  const float low = dy - h / 2, high = dy + h / 2;
  const float reach = 3 * sigma;
  // A row beyond reach collapses from and to together. Example: dy 20, h 10, σ 2 gives low 15,
  // from = to = 15, step 0, and so every weight and the sum are 0.
  const float from = std::min(std::max(-reach, low), high);
  const float to = std::min(std::max(reach, low), high);
  const float step = (to - from) * 0.25f;
  float y = from + step * 0.5f;
  out.narrowest = w / 2;
  for (int i = 0; i < 4; i++, y += step) {
    out.w[i] = gaussian(y, sigma) * step;
    // d is the sample's distance from the box's centre line, so h/2 − d is its distance from the
    // nearest horizontal edge.
    const float d = std::fabs(dy - y);
    float c = w / 2;
    if (continuous) {
      // Within corner.e of the edge, the half-width shrinks by the continuous corner's inset at
      // that depth.
      const float v = std::max(h / 2 - d, 0.0f);
      if (v < corner.e) c = w / 2 - corner.inset(v).first;
    } else {
      // delta is negative only within r of the edge; the half-width then follows the circle.
      // Example: w 20, r 4, h 10, d 5 gives delta −4 and half-width 0 + 6 = 6, while d 1 gives
      // delta 0 and the full 10.
      const float delta = std::min(h / 2 - r - d, 0.0f);
      if (delta < 0) c = std::sqrt(std::max(0.0f, r * r - delta * delta)) + (w / 2 - r);
    }
    out.c[i] = c;
    out.narrowest = std::min(out.narrowest, c);
  }
  // The total weight: close to 1 for rows deep inside the box and 0 for rows beyond reach.
  out.sum = out.w[0] + out.w[1] + out.w[2] + out.w[3];
  return out;
}

namespace {

// Below this a row or a pixel of a shadow is not drawn.
constexpr float kVisible = 0.002f;
// √½ in single precision: the error function's argument is distance·k with
// k = kHalfRoot2 / σ.
constexpr float kHalfRoot2 = 0.70710677f;

// Radii fitted to the rectangle by FitRadii, with every value negated for continuous corners;
// largestRadius takes absolute values, so the sign does not change the largest radius.
scene::Float4 fitted(const scene::Rect& r, const scene::Float4& radii, bool continuous) {
  scene::Float4 f = scene::FitRadii(r, radii);
  if (continuous) {
    for (float& v : f) v = -v;
  }
  return f;
}

// Continuous corners are used only when there is a positive radius. With a radius of 0, at() takes
// the circular branch, where delta is always 0 and every half-width stays w/2.
boxRows newBoxRows(const scene::Rect& rect, float largest, bool continuous, float sigma) {
  boxRows b;
  b.w = rect.W;
  b.h = rect.H;
  b.r = largest;
  b.sigma = sigma;
  b.continuous = continuous && largest > 0;
  if (b.continuous) b.corner = newContCorner(largest, largest, largest, rect.W, rect.H);
  return b;
}

// The value of a row's samples at t, the offset of a pixel centre from the
// box's vertical centre line.
inline float valueAt(const boxRows::row& row, float t, float k) {
  float v = 0;
  // Samples of one half-width (all four on rows clear of the corners) share
  // their difference of error functions: it is worked out once.
  float diff = 0;
  // Each sample adds half its weight times the error-function difference across its half-width,
  // giving the Gaussian's horizontal integral over the box's width at that sample's height.
  for (int i = 0; i < 4; i++) {
    if (i == 0 || row.c[i] != row.c[i - 1]) diff = shadowErf((t + row.c[i]) * k) - shadowErf((t - row.c[i]) * k);
    v += 0.5f * row.w[i] * diff;
  }
  // A corner radius past half a side gives a negative half-width: no
  // coverage, rather than a negative one (an inset shadow's hole would
  // otherwise show more than its colour).
  return std::max(v, 0.0f);
}

float largestRadius(const scene::Float4& radii) {
  return std::max({std::fabs(radii[0]), std::fabs(radii[1]), std::fabs(radii[2]), std::fabs(radii[3])});
}

// Half-open pixel bounds, [left,right)×[top,bottom).
struct box {
  std::int64_t left, top, right, bottom;
  bool empty() const { return right <= left || bottom <= top; }
};

}  // namespace

// An odd approximation of the error function: sign(x)·(1 − 1/p⁴), with p a polynomial in |x| that
// starts at 1. It returns 0 at 0 and tends to ±1 as |x| grows.
float shadowErf(float x) {
  const float s = x > 0 ? 1.0f : (x < 0 ? -1.0f : 0.0f);
  const float a = std::fabs(x);
  const float p = 1 + a * (0.278393f + a * (0.230389f + 0.078108f * (a * a)));
  const float p2 = p * p;
  return s * (1 - 1 / (p2 * p2));
}

// exp(−x²/(2σ²)) divided by σ times a constant factor; the exponential is computed in double.
float gaussian(float x, float sigma) {
  const float e = -(x * x) / ((sigma + sigma) * sigma);
  return static_cast<float>(std::exp(static_cast<double>(e))) / (sigma * 2.5066283f);
}

void renderer::shadow(const scene::Op& op) {
  const float sigma = op.Blur * 0.5f;
  const bool has_cast = op.Cast.W > 0 && op.Cast.H > 0;
  if (sigma < 0.5f && !has_cast) {
    // Sharp without a caster: exactly a plain fill.
    scene::Op f = op;
    f.Kind = scene::Kind::Fill;
    f.Paint = scene::Paint::Plain;
    f.Border = {};
    fill(f);
    return;
  }
  const rgba c = premul(op.Color, opacityOf(op));
  const scene::Rect& rc = op.Rect;
  const scene::Float4 radii = fitted(rc, op.Radii, op.Continuous);
  const shape sh = newShape(rc, radii);
  shape cast;
  if (has_cast) cast = newShape(op.Cast, fitted(op.Cast, op.CastRadii, op.Continuous));

  // Sharp with a caster: per-pixel shape coverage times the part the caster leaves uncovered, over
  // the rectangle's own pixel bounds.
  if (sigma < 0.5f) {
    const box bx{std::max(floorInt(rc.X), x0), std::max(floorInt(rc.Y), y0), std::min(ceilInt(rc.X + rc.W), x1),
                 std::min(ceilInt(rc.Y + rc.H), y1)};
    for (std::int64_t y = bx.top; y < bx.bottom; y++) {
      const float py = static_cast<float>(y) + 0.5f;
      std::uint8_t* line = row(y);
      for (std::int64_t x = bx.left; x < bx.right; x++) {
        const float px = static_cast<float>(x) + 0.5f;
        float v = coverage(sh, px, py);
        if (v <= 0) continue;
        v *= 1 - coverage(cast, px, py);
        if (v <= 0) continue;
        v *= clipCoverage(x, y);
        blend(line + x * 4, c, v);
      }
    }
    return;
  }

  // The blur spreads up to 3σ past each side, so the pixel box is widened by that much.
  const float reach = 3 * sigma;
  const box bx{std::max(floorInt(rc.X - reach), x0), std::max(floorInt(rc.Y - reach), y0),
               std::min(ceilInt(rc.X + rc.W + reach), x1), std::min(ceilInt(rc.Y + rc.H + reach), y1)};
  if (bx.empty()) return;
  const float k = kHalfRoot2 / sigma;
  // margin is 2.6/k, about 3.68σ. A column at least that far inside the row's narrowest half-width
  // has error-function arguments of magnitude 2.6 or more, so its horizontal factor is taken as 1
  // and its value as rw.sum.
  const float margin = 2.6f / k;
  const float cx = rc.X + rc.W / 2, cy = rc.Y + rc.H / 2;
  const boxRows rows = newBoxRows(rc, largestRadius(radii), op.Continuous, sigma);

  const auto width = static_cast<std::size_t>(bx.right - bx.left);
  // profile is reused across calls and only ever grows.
  if (profile.capacity() < width) profile = std::vector<float>(width);
  if (profile.size() < width) profile.resize(width);
  // The horizontal factor for a row whose half-width is w/2 at every sample; it is used whenever
  // the row is flat, meaning clear of the corners.
  for (std::int64_t x = bx.left; x < bx.right; x++) {
    const float t = static_cast<float>(x) + 0.5f - cx;
    profile[static_cast<std::size_t>(x - bx.left)] =
        0.5f * (shadowErf((t + rc.W / 2) * k) - shadowErf((t - rc.W / 2) * k));
  }
  std::int64_t p0 = 0, p1 = 0, cy0 = 0, cy1 = 0;
  if (has_cast) {
    p0 = floorInt(op.Cast.X);
    p1 = ceilInt(op.Cast.X + op.Cast.W);
    cy0 = floorInt(op.Cast.Y);
    cy1 = ceilInt(op.Cast.Y + op.Cast.H);
  }

  for (std::int64_t y = bx.top; y < bx.bottom; y++) {
    const float fy = static_cast<float>(y);
    const boxRows::row rw = rows.at(fy + 0.5f - cy);
    // Rows whose total weight is at most kVisible are skipped entirely.
    if (rw.sum <= kVisible) continue;
    const span clip = clipSolid(y);
    // [a,b) is the constant run: inside the margin on both sides and within the clip's fully
    // covered span clipSolid.
    const std::int64_t a = std::max({bx.left, ceilInt(cx - rw.narrowest + margin - 0.5f), clip.x0});
    const std::int64_t b = std::min({bx.right, floorInt(cx + rw.narrowest - margin - 0.5f) + 1, clip.x1});
    std::int64_t c0 = 0, c1 = 0;
    span q{};
    // On rows the caster reaches, c0..c1 are its columns and q is the part of the row it covers
    // fully, which is skipped below.
    if (has_cast && y >= cy0 && y < cy1) {
      c0 = p0;
      c1 = p1;
      q = solidSpan(cast, fy, fy + 1);
    }
    std::uint8_t* line = row(y);
    // The constant run is split around the caster's columns, which get per-pixel values instead.
    if (c1 > c0) {
      blendSpan(line, a, std::min(c0, b), c, rw.sum);
      blendSpan(line, std::max(c1, a), b, c, rw.sum);
    } else {
      blendSpan(line, a, b, c, rw.sum);
    }
    const bool flat = rw.narrowest == rows.w / 2;
    for (std::int64_t x = bx.left; x < bx.right; x++) {
      const bool in_cast = x >= c0 && x < c1;
      if (x >= a && x < b && !in_cast) {
        // Already blended as a constant run: jump to its end (or to the cast
        // columns inside it).
        x = (c1 > c0 && c0 >= x && c0 < b) ? c0 - 1 : b - 1;
        continue;
      }
      if (x >= q.x0 && x < q.x1) {
        x = q.x1 - 1;
        continue;
      }
      const float px = static_cast<float>(x) + 0.5f;
      // Flat rows reuse the precomputed profile; rows crossing corners evaluate all four samples
      // with valueAt.
      float v = flat ? profile[static_cast<std::size_t>(x - bx.left)] * rw.sum : valueAt(rw, px - cx, k);
      if (in_cast) v *= 1 - coverage(cast, px, fy + 0.5f);
      if (v <= kVisible) continue;
      // Only pixels outside the clip's fully covered span pay for fractional clip coverage.
      if (x < clip.x0 || x >= clip.x1) v *= clipCoverage(x, y);
      blend(line + x * 4, c, v);
    }
  }
}

// Shades the inside of op.Cast's shape except where the blurred hole op.Rect covers, so the colour
// fades in from the hole's edges toward the box's edges.
void renderer::insetShadow(const scene::Op& op) {
  const scene::Rect& bxr = op.Cast;
  const box bx{std::max(floorInt(bxr.X), x0), std::max(floorInt(bxr.Y), y0), std::min(ceilInt(bxr.X + bxr.W), x1),
               std::min(ceilInt(bxr.Y + bxr.H), y1)};
  if (bx.empty()) return;
  const rgba c = premul(op.Color, opacityOf(op));
  const shape boxShape = newShape(bxr, fitted(bxr, op.CastRadii, op.Continuous));
  const bool has_hole = op.Rect.W > 0 && op.Rect.H > 0;
  const scene::Float4 radii = fitted(op.Rect, op.Radii, op.Continuous);
  shape hole;
  if (has_hole) hole = newShape(op.Rect, radii);
  const float sigma = op.Blur * 0.5f;

  // Sharp or without a hole: box coverage times one minus hole coverage, jumping over the hole's
  // fully covered span.
  if (sigma < 0.5f || !has_hole) {
    for (std::int64_t y = bx.top; y < bx.bottom; y++) {
      const float fy = static_cast<float>(y);
      const span h = has_hole ? solidSpan(hole, fy, fy + 1) : span{};
      std::uint8_t* line = row(y);
      for (std::int64_t x = bx.left; x < bx.right; x++) {
        if (x >= h.x0 && x < h.x1) {
          x = h.x1 - 1;
          continue;
        }
        const float px = static_cast<float>(x) + 0.5f;
        float v = coverage(boxShape, px, fy + 0.5f);
        if (has_hole && v > 0) v *= 1 - coverage(hole, px, fy + 0.5f);
        if (v <= 0) continue;
        v *= clipCoverage(x, y);
        blend(line + x * 4, c, v);
      }
    }
    return;
  }

  const float k = kHalfRoot2 / sigma;
  const float margin = 2.6f / k;
  const scene::Rect& rc = op.Rect;
  const float cx = rc.X + rc.W / 2, cy = rc.Y + rc.H / 2;
  const boxRows rows = newBoxRows(rc, largestRadius(radii), op.Continuous, sigma);
  for (std::int64_t y = bx.top; y < bx.bottom; y++) {
    const float fy = static_cast<float>(y);
    const float py = fy + 0.5f;
    const boxRows::row rw = rows.at(py - cy);
    const span clip = clipSolid(y);
    std::int64_t o0 = 0, o1 = 0;
    // When a row's weight leaves less than kVisible uncovered, the middle columns inside the
    // margin are fully hidden and are skipped.
    if (1 - rw.sum <= kVisible) {
      // The hole is opaque across its middle: nothing shows there.
      o0 = std::max(bx.left, ceilInt(cx - rw.narrowest + margin - 0.5f));
      o1 = std::min(bx.right, floorInt(cx + rw.narrowest - margin - 0.5f) + 1);
    }
    std::uint8_t* line = row(y);
    for (std::int64_t x = bx.left; x < bx.right; x++) {
      if (x >= o0 && x < o1) {
        x = o1 - 1;
        continue;
      }
      const float px = static_cast<float>(x) + 0.5f;
      // A row beyond the hole's reach has no weight: the hole covers nothing.
      const float hv = rw.sum == 0 ? 0.0f : valueAt(rw, px - cx, k);
      float v = (1 - hv) * coverage(boxShape, px, py);
      if (v <= kVisible) continue;
      if (x < clip.x0 || x >= clip.x1) v *= clipCoverage(x, y);
      blend(line + x * 4, c, v);
    }
  }
}

// Builds a new sampler on each call, so no cached row carries over between calls.
float transformedShadowAt(const scene::Op& op, const shape& sh, float px, float py) {
  return shadowSampler(op, sh).at(px, py);
}

// Unlike largestRadius, the radius here is the plain maximum of sh.radii, with no absolute values
// taken.
shadowSampler::shadowSampler(const scene::Op& op, const shape& sh) : sh_(sh) {
  const float sigma = op.Blur * 0.5f;
  sharp_ = sigma < 0.5f;
  if (sharp_) return;
  const scene::Rect& rc = op.Rect;
  const float largest = std::max({sh.radii[0], sh.radii[1], sh.radii[2], sh.radii[3]});
  rows_ = newBoxRows(rc, largest, sh.continuous, sigma);
  cx_ = rc.X + rc.W / 2;
  cy_ = rc.Y + rc.H / 2;
  k_ = kHalfRoot2 / sigma;
}

// Caches the row for the last py, so successive calls along one pixel row compute boxRows::at only
// once.
float shadowSampler::at(float px, float py) {
  if (sharp_) return coverage(sh_, px, py);
  if (!has_row_ || py != row_y_) {
    row_ = rows_.at(py - cy_);
    row_y_ = py;
    has_row_ = true;
  }
  return valueAt(row_, px - cx_, k_);
}

}  // namespace velk::raster
