#include "velk/internal/raster/paint.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "velk/internal/raster/coverage.h"

namespace velk::raster {

namespace {

// Written to compile without branches; NaN becomes 0.
inline float clamp01(float v) {
  v = v > 0 ? v : 0.0f;
  return v < 1 ? v : 1.0f;
}

// a·(1 − t) + b·t, the four components side by side.
[[gnu::always_inline]] inline rgba mix(const rgba& a, const rgba& b, float t) {
  const float u = 1 - t;
  const detail::f4 va = {a.r, a.g, a.b, a.a}, vb = {b.r, b.g, b.b, b.a};
  const detail::f4 v = va * u + vb * t;
  return {v[0], v[1], v[2], v[3]};
}

// v^(1/2.4) for v in [2^-9, 1), read from a table instead of a call to pow:
// kPowBits bits of mantissa per binary exponent pick a segment, the rest of
// the mantissa interpolates linearly within it. The curve bends little over
// a segment 1/256 of its octave wide, so the value is within about 5e-7 of
// the power (a thousandth of a byte step), and gradients keep their bytes.
constexpr int kPowBits = 8;
constexpr int kPowOctaves = 9;  // 2^-9 ≤ v < 1; the linear part of sRGB starts above 2^-9
constexpr int kPowSegments = 1 << kPowBits;

struct powTable {
  float v[kPowOctaves * kPowSegments + 1];
  powTable() {
    for (int i = 0; i <= kPowOctaves * kPowSegments; i++) {
      const int octave = i / kPowSegments, j = i % kPowSegments;
      const double x = std::ldexp(1.0 + j / static_cast<double>(kPowSegments), octave - kPowOctaves);
      v[i] = static_cast<float>(std::pow(x, 1 / 2.4));
    }
  }
};

float encodePow(float x) {
  static const powTable table;
  std::uint32_t bits;
  std::memcpy(&bits, &x, 4);
  // The exponent counted from 2^-9 and the mantissa's leading bits: the
  // segment's index; the remaining 23 − kPowBits bits its fraction.
  const int exponent = static_cast<int>(bits >> 23) - 127 + kPowOctaves;
  const std::uint32_t mantissa = bits & 0x7fffff;
  const int index = exponent * kPowSegments + static_cast<int>(mantissa >> (23 - kPowBits));
  const float f = static_cast<float>(mantissa & ((1u << (23 - kPowBits)) - 1)) * (1.0f / (1 << (23 - kPowBits)));
  const float a = table.v[index];
  return a + (table.v[index + 1] - a) * f;
}

}  // namespace

float encodeClamped(float v) {
  if (!(v > 0.0031308f)) return clamp01(12.92f * v);
  if (v >= 1) return 1;
  return clamp01(1.055f * encodePow(v) - 0.055f);
}

namespace {

// The Oklab mix of two premultiplied Oklab colours at alpha a.
rgba fromLab(const std::array<float, 3>& la, const std::array<float, 3>& lb, float t, float a) {
  if (a <= 0) return {};
  const float u = 1 - t;
  const std::array<float, 3> lab = {(la[0] * u + lb[0] * t) / a, (la[1] * u + lb[1] * t) / a,
                                    (la[2] * u + lb[2] * t) / a};
  const auto c = linearFromOklab(lab);
  return {encodeClamped(c[0]) * a, encodeClamped(c[1]) * a, encodeClamped(c[2]) * a, a};
}

std::array<float, 3> scaledLab(scene::Color c, float a) {
  auto lab = scene::Oklab(c);
  return {lab[0] * a, lab[1] * a, lab[2] * a};
}

bool oklab(scene::Paint p) {
  return p == scene::Paint::LinearOklab || p == scene::Paint::LinearStopsOklab || p == scene::Paint::ConicOklab;
}

}  // namespace

rgba premul(scene::Color c, float opacity) {
  const float a = opacity * static_cast<float>(c.A) / 255;
  return {static_cast<float>(c.R) / 255 * a, static_cast<float>(c.G) / 255 * a, static_cast<float>(c.B) / 255 * a,
          a};
}

void newPainter(painter& p, const scene::Op& op, float opacity, std::span<const scene::Stop> stops) {
  p.paint = op.Paint;
  p.lab_tabled = false;
  p.c1 = premul(op.Color, opacity);
  p.c2 = premul(op.Color2, opacity);
  p.g = op.Gradient;
  p.dir_x = p.g[2] - p.g[0];
  p.dir_y = p.g[3] - p.g[1];
  p.len2 = p.dir_x * p.dir_x + p.dir_y * p.dir_y;
  p.origin_x = op.Rect.X;
  p.origin_y = op.Rect.Y;
  p.stops.clear();
  if (op.Paint == scene::Paint::LinearOklab) {
    p.lab1 = scaledLab(op.Color, p.c1.a);
    p.lab2 = scaledLab(op.Color2, p.c2.a);
  }
  if (scene::HasStops(op.Paint)) {
    const int64_t first = op.Stops[0];
    int64_t end = op.Stops[1];
    if (first < 0 || end > static_cast<int64_t>(stops.size()) || end <= first) return;
    end = std::min(end, first + kMaxStops);
    const bool lab = oklab(op.Paint);
    for (int64_t i = first; i < end; i++) {
      const scene::Stop& s = stops[static_cast<size_t>(i)];
      paintStop ps;
      ps.c = premul(s.Color, opacity);
      if (lab) ps.lab = scaledLab(s.Color, ps.c.a);
      ps.at = s.At;
      p.stops.push_back(ps);
    }
  }
}

void borderPainter(painter& inside, std::optional<painter>& border, const scene::Op& op, float opacity,
                   std::span<const scene::Stop> stops) {
  if (!op.BorderPaint) {
    border.reset();
    newPainter(inside, op, opacity, stops);
    return;
  }
  if (!border) border.emplace();
  newPainter(*border, op, opacity, stops);
  inside.paint = scene::Paint::Plain;
  inside.c1 = premul(op.Color, opacity);
  inside.c2 = {};
  inside.stops.clear();
}

bool painter::visible() const {
  if (scene::HasStops(paint)) {
    return std::any_of(stops.begin(), stops.end(), [](const paintStop& s) { return s.c.a > 0; });
  }
  return c1.a > 0 || (paint != scene::Paint::Plain && c2.a > 0);
}

namespace {

constexpr int kLabEntries = 1024;

}  // namespace

void painter::prepare(std::int64_t pixels) {
  lab_tabled = false;
  std::size_t pairs = 0;
  if (paint == scene::Paint::LinearOklab) {
    pairs = 1;
  } else if (paint == scene::Paint::LinearStopsOklab || paint == scene::Paint::ConicOklab) {
    pairs = stops.size() > 1 ? stops.size() - 1 : 0;
  }
  // A table pays for itself over about eight pixels an entry.
  if (pairs == 0 || static_cast<double>(pixels) < 8.0 * kLabEntries * static_cast<double>(pairs)) return;
  lab_tabled = true;
  std::vector<float> key;
  key.reserve(8 + stops.size() * 4);
  key.push_back(static_cast<float>(paint));
  if (paint == scene::Paint::LinearOklab) {
    key.insert(key.end(), {lab1[0], lab1[1], lab1[2], c1.a, lab2[0], lab2[1], lab2[2], c2.a});
  } else {
    for (const paintStop& st : stops) key.insert(key.end(), {st.lab[0], st.lab[1], st.lab[2], st.c.a});
  }
  // Bitwise equality: the same inputs made the same table.
  if (key.size() == lab_key.size() && std::memcmp(key.data(), lab_key.data(), key.size() * sizeof(float)) == 0) {
    return;
  }
  lab_key = std::move(key);
  lab_table.resize(pairs * (kLabEntries + 1));
  for (std::size_t i = 0; i < pairs; i++) {
    const auto& la = paint == scene::Paint::LinearOklab ? lab1 : stops[i].lab;
    const auto& lb = paint == scene::Paint::LinearOklab ? lab2 : stops[i + 1].lab;
    const float aa = paint == scene::Paint::LinearOklab ? c1.a : stops[i].c.a;
    const float ab = paint == scene::Paint::LinearOklab ? c2.a : stops[i + 1].c.a;
    for (int j = 0; j <= kLabEntries; j++) {
      const float u = static_cast<float>(j) / kLabEntries;
      lab_table[i * (kLabEntries + 1) + static_cast<std::size_t>(j)] = fromLab(la, lb, u, aa * (1 - u) + ab * u);
    }
  }
}

rgba painter::labMix(std::size_t pair, const std::array<float, 3>& la, const std::array<float, 3>& lb, float u,
                     float alpha) const {
  if (!lab_tabled) return fromLab(la, lb, u, alpha);
  // u is in [0, 1] here.
  const float f = u * kLabEntries;
  const int j = std::min(static_cast<int>(f), kLabEntries - 1);
  const float w = f - static_cast<float>(j);
  const rgba& a = lab_table[pair * (kLabEntries + 1) + static_cast<std::size_t>(j)];
  const rgba& b = lab_table[pair * (kLabEntries + 1) + static_cast<std::size_t>(j) + 1];
  const detail::f4 va = {a.r, a.g, a.b, a.a}, vb = {b.r, b.g, b.b, b.a};
  const detail::f4 v = va + (vb - va) * w;
  return {v[0], v[1], v[2], v[3]};
}

rgba painter::stopsAt(float t) const {
  const size_t n = stops.size();
  if (n == 0) return {};
  if (t <= stops[0].at) return stops[0].c;
  if (stops[n - 1].at <= t) return stops[n - 1].c;
  size_t i = n - 1;
  for (size_t j = 1; j + 1 < n; j++) {
    if (stops[j].at > t) {
      i = j;
      break;
    }
  }
  const paintStop& a = stops[i - 1];
  const paintStop& b = stops[i];
  const float u = clamp01((t - a.at) / std::max(b.at - a.at, 0.000001f));
  const float alpha = a.c.a * (1 - u) + b.c.a * u;
  if (paint == scene::Paint::LinearStops || paint == scene::Paint::Conic) return mix(a.c, b.c, u);
  return labMix(i - 1, a.lab, b.lab, u, alpha);
}

rgba painter::at(float x, float y) const {
  switch (paint) {
    case scene::Paint::Plain:
      return c1;
    case scene::Paint::Linear:
    case scene::Paint::LinearOklab: {
      float t = 0;
      if (len2 > 0) t = clamp01(((x - g[0]) * dir_x + (y - g[1]) * dir_y) / std::max(len2, 0.0001f));
      if (paint == scene::Paint::Linear) return mix(c1, c2, t);
      return labMix(0, lab1, lab2, t, c1.a * (1 - t) + c2.a * t);
    }
    case scene::Paint::Stripes: {
      float s = (x - origin_x) * g[0] + (y - origin_y) * g[1];
      s = s - g[3] * std::floor(s / g[3]);
      const float e = std::min(std::max(-s, s - g[2]), g[3] - s);
      const float m = clamp01(0.5f - e);
      const float u = 1 - m;
      return {c1.r * m + c2.r * u, c1.g * m + c2.g * u, c1.b * m + c2.b * u, c1.a * m + c2.a * u};
    }
    case scene::Paint::LinearStops:
    case scene::Paint::LinearStopsOklab: {
      return stopsAt(((x - g[0]) * dir_x + (y - g[1]) * dir_y) / std::max(len2, 0.0001f));
    }
    case scene::Paint::Conic:
    case scene::Paint::ConicOklab:
      return stopsAt(conicT(x - g[0], y - g[1], g[2]));
  }
  return c1;
}

void painter::span(float x, float y, std::int64_t n, rgba* out) const {
  // Pixels whose gradient parameter equals the one before take its colour
  // (clamped ends, gradients along y): the same value, computed once.
  auto walk = [&](auto param, auto colour) {
    float last = std::numeric_limits<float>::quiet_NaN();
    rgba c;
    for (std::int64_t i = 0; i < n; i++) {
      const float t = param(x + static_cast<float>(i));
      if (!(t == last)) {
        c = colour(t);
        last = t;
      }
      out[i] = c;
    }
  };
  const float l = std::max(len2, 0.0001f);
  switch (paint) {
    case scene::Paint::Plain:
      std::fill_n(out, n, c1);
      return;
    case scene::Paint::Linear:
    case scene::Paint::LinearOklab: {
      const float ty = (y - g[1]) * dir_y;
      auto param = [&](float px) { return len2 > 0 ? clamp01(((px - g[0]) * dir_x + ty) / l) : 0.0f; };
      if (paint == scene::Paint::Linear) {
        walk(param, [&](float t) { return mix(c1, c2, t); });
      } else {
        walk(param, [&](float t) { return labMix(0, lab1, lab2, t, c1.a * (1 - t) + c2.a * t); });
      }
      return;
    }
    case scene::Paint::LinearStops:
    case scene::Paint::LinearStopsOklab: {
      const float ty = (y - g[1]) * dir_y;
      walk([&](float px) { return ((px - g[0]) * dir_x + ty) / l; }, [&](float t) { return stopsAt(t); });
      return;
    }
    case scene::Paint::Conic:
    case scene::Paint::ConicOklab:
      walk([&](float px) { return conicT(px - g[0], y - g[1], g[2]); }, [&](float t) { return stopsAt(t); });
      return;
    default:
      for (std::int64_t i = 0; i < n; i++) out[i] = at(x + static_cast<float>(i), y);
      return;
  }
}

float conicT(float dx, float dy, float s) {
  const double theta = std::atan2(static_cast<double>(dx), -static_cast<double>(dy));
  const float u = (static_cast<float>(theta) - s) * 0.15915494f;
  return u - std::floor(u);
}

float toSRGB(float v) {
  if (v <= 0.0031308f) return 12.92f * v;
  return static_cast<float>(1.055 * std::pow(static_cast<double>(v), 1 / 2.4) - 0.055);
}

std::array<float, 3> linearFromOklab(const std::array<float, 3>& lab) {
  const float L = lab[0], a = lab[1], b = lab[2];
  const float l_ = L + 0.3963377774f * a + 0.2158037573f * b;
  const float m_ = L - 0.1055613458f * a - 0.0638541728f * b;
  const float s_ = L - 0.0894841775f * a - 1.2914855480f * b;
  const float l = l_ * l_ * l_, m = m_ * m_ * m_, s = s_ * s_ * s_;
  return {4.0767416621f * l - 3.3077115913f * m + 0.2309699292f * s,
          -1.2684380046f * l + 2.6097574011f * m - 0.3413193965f * s,
          -0.0041960863f * l - 0.7034186147f * m + 1.7076147010f * s};
}

std::array<float, 3> fromOklab(const std::array<float, 3>& lab) {
  const auto c = linearFromOklab(lab);
  return {toSRGB(c[0]), toSRGB(c[1]), toSRGB(c[2])};
}

dasher newDasher(const scene::Rect& r, const scene::Float4& widths) {
  dasher d;
  d.r = r;
  d.w = widths;
  for (size_t side = 0; side < 4; side++) {
    const float len = side % 2 == 0 ? r.W : r.H;
    const float w = widths[side];
    const float n = std::max(1.0f, std::floor((1 + len / (3 * w)) * 0.5f + 0.5f));
    d.q[side] = len / (2 * n - 1);
  }
  return d;
}

namespace {

// std::floor without the library call where a float holds whole numbers
// exactly: truncate, step down below zero, keep the sign of zero.
float floorFast(float v) {
  if (!(std::fabs(v) < 8388608.0f)) return std::floor(v);
  const float t = static_cast<float>(static_cast<std::int32_t>(v));
  if (t > v) return t - 1;
  return t == 0 ? std::copysign(0.0f, v) : t;
}

}  // namespace

dasher::sample dasher::eval(float px, float py) const {
  const float lx = px - r.X, ly = py - r.Y;
  auto depth = [](float v, float width) { return width <= 0 ? 1000000000.0f : v / width; };
  const float depths[4] = {depth(ly, w[0]), depth(r.W - lx, w[1]), depth(r.H - ly, w[2]), depth(lx, w[3])};
  size_t side = 0;
  for (size_t i = 1; i < 4; i++) {
    if (depths[i] < depths[side]) side = i;
  }
  float pos;
  switch (side) {
    case 0: pos = lx; break;
    case 1: pos = ly; break;
    case 2: pos = r.W - lx; break;
    default: pos = r.H - ly; break;
  }
  const float len = q[side];
  const float k = floorFast(pos / len);
  const float f = pos - k * len;
  float e = std::min(f, len - f);
  const bool flat = e >= 0.5f;
  // In a dash (an even segment) the distance counts inside.
  const bool even = std::fabs(k) < 16777216.0f ? (static_cast<int64_t>(k) % 2 == 0) : true;
  if (even) e = -e;
  return {side, k, flat, clamp01(0.5f - e)};
}

float dasher::at(float px, float py) const { return eval(px, py).m; }

void dasher::row(float py, std::int64_t x0, std::int64_t x1, std::vector<dashPiece>& out) const {
  auto centre = [](std::int64_t x) { return static_cast<float>(x) + 0.5f; };
  auto push = [&](std::int64_t a, std::int64_t b, float m) {
    if (!out.empty() && out.back().x1 == a && out.back().m == m) {
      out.back().x1 = b;
    } else {
      out.push_back({a, b, m});
    }
  };
  // Along a row the side a pixel belongs to changes only where one depth
  // overtakes another, the segment along the top or bottom side grows or
  // shrinks with x, and within a segment the distance to either end only
  // grows or shrinks: the pixels of one side and segment that lie half a
  // pixel from its ends are one interval. A run is the first pixel's
  // interval, found by probing: at the estimated end, then galloping and
  // halving; a pixel where the probe holds has every pixel before it in it.
  //
  // The left and right sides measure along y: their mask is one value over
  // the whole row. The right side is nearest from its first pixel on to the
  // row's end, the left side from the row's start up to its last pixel.
  // The last pixel probed is often where the next run starts.
  std::int64_t seen = x0 - 1;
  sample seen_sample{};
  auto evalAt = [&](std::int64_t t) {
    if (t != seen) {
      seen = t;
      seen_sample = eval(centre(t), py);
    }
    return seen_sample;
  };
  for (std::int64_t x = x0; x < x1;) {
    const sample a = evalAt(x);
    if (a.side == 1) {
      push(x, x1, a.m);
      return;
    }
    const bool across = a.side == 3;
    if (!across && !a.flat) {
      push(x, x + 1, a.m);
      x++;
      continue;
    }
    auto holds = [&](std::int64_t t) {
      const sample b = evalAt(t);
      return across ? b.side == 3 : b.flat && b.side == a.side && b.k == a.k;
    };
    std::int64_t good = x + 1, bad = x1;  // every pixel before good holds; bad does not, or is x1
    auto probe = [&](std::int64_t t) {
      if (t < good || t >= bad) return;
      if (holds(t)) {
        good = t + 1;
      } else {
        bad = t;
      }
    };
    // Where the segment's flat part ends along the top and bottom sides.
    const float len = q[a.side];
    float end = 0;
    bool estimated = false;
    if (a.side == 0) {
      end = r.X + (a.k + 1) * len - 1;
      estimated = true;
    } else if (a.side == 2) {
      end = r.X + r.W - a.k * len - 1;
      estimated = true;
    }
    if (estimated && std::fabs(end) < 1e15f) {
      const std::int64_t est = floorInt(end) + 1;
      probe(est - 1);
      probe(est);
    }
    if (across) probe(x1 - 1);
    for (std::int64_t step = 1; good < bad; step *= 2) {
      const std::int64_t t = std::min(good + step - 1, bad - 1);
      const std::int64_t before = bad;
      probe(t);
      if (bad != before) break;
    }
    while (good < bad) probe(good + (bad - good) / 2);
    push(x, good, a.m);
    x = good;
  }
}

float dash(const scene::Rect& r, const scene::Float4& widths, float px, float py) {
  return newDasher(r, widths).at(px, py);
}

}  // namespace velk::raster
