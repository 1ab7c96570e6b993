// Paints of the CPU renderer: the premultiplied colour an op puts at a point
// (plain, linear, stripes, multi-stop linear and conic gradients, mixed in
// sRGB or Oklab), and the dash mask of dashed borders.
#pragma once

#include <array>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "velk/internal/raster/blend.h"
#include "velk/internal/scene/scene.h"

namespace velk::raster {

// At most this many stops of a multi-stop paint are used.
inline constexpr int kMaxStops = 32;

struct paintStop {
  rgba c;                       // premultiplied, opacity included
  std::array<float, 3> lab{};   // Oklab times the alpha
  float at = 0;
};

// The colour of one op's paint at any point; made once per op and band,
// read-only while drawing.
struct painter {
  scene::Paint paint = scene::Paint::Plain;
  rgba c1, c2;
  std::array<float, 3> lab1{}, lab2{};
  scene::Float4 g{};
  float dir_x = 0, dir_y = 0, len2 = 0;  // a linear gradient's direction and its squared length
  float origin_x = 0, origin_y = 0;
  std::vector<paintStop> stops;

  // The premultiplied colour at (x, y).
  rgba at(float x, float y) const;
  // The colours at (x + i, y) for i from 0 to n − 1, as at gives them.
  void span(float x, float y, std::int64_t n, rgba* out) const;
  rgba stopsAt(float t) const;
  // Whether the painter can produce anything.
  bool visible() const;

  // An Oklab gradient over a shape of `pixels` pixels mixes each pair of
  // stops (or its two colours) through a table of kLabEntries + 1 colours
  // along the pair, interpolated linearly: within about 1e-5 of the mix it
  // stands for, where the mix costs a cube per channel and a power. Made
  // once per paint: a painter of the same paint (the op's next band) keeps it.
  void prepare(std::int64_t pixels);
  bool lab_tabled = false;
  std::vector<rgba> lab_table;
  std::vector<float> lab_key;  // what lab_table was made from

 private:
  rgba labMix(std::size_t pair, const std::array<float, 3>& la, const std::array<float, 3>& lb, float u,
              float alpha) const;
};

// A painter of the op's paint at the opacity (0 < opacity ≤ 1).
void newPainter(painter& p, const scene::Op& op, float opacity, std::span<const scene::Stop> stops);
// The inside painter and, with BorderPaint, the border painter.
void borderPainter(painter& inside, std::optional<painter>& border, const scene::Op& op, float opacity,
                   std::span<const scene::Stop> stops);

// The conic parameter in [0, 1) of the offset (dx, dy) from the centre, with
// 0 straight up and growing clockwise from the start angle s (radians).
float conicT(float dx, float dy, float s);
float toSRGB(float v);
// sRGB-encoded red, green, blue of Oklab (L, a, b), not clamped.
std::array<float, 3> fromOklab(const std::array<float, 3>& lab);
// Linear-light red, green, blue of Oklab (L, a, b), before encoding.
std::array<float, 3> linearFromOklab(const std::array<float, 3>& lab);
// toSRGB clamped to [0, 1], the power read from a table: what gradients mix
// per pixel, within about 1e-6 of the exact value.
float encodeClamped(float v);

// Pixels x0 ≤ x < x1 of a row that share one dash mask m.
struct dashPiece {
  std::int64_t x0, x1;
  float m;
};

// The dash mask of one border, its per-side lengths worked out once.
struct dasher {
  scene::Rect r;
  scene::Float4 w{};
  scene::Float4 q{};  // per side: the length of one dash or gap

  float at(float px, float py) const;
  // Appends the mask of the pixels x0 ≤ x < x1 of the row centred at py as
  // pieces of one value, each pixel's the value at gives its centre. Away
  // from a segment's ends the mask is 0 or 1 over whole runs, which cost a
  // few evaluations at their ends instead of one a pixel.
  void row(float py, std::int64_t x0, std::int64_t x1, std::vector<dashPiece>& out) const;

  // The mask at a point with where it comes from: the side, the segment
  // along it, and whether the point is half a pixel or more from the
  // segment's ends (the mask is then exactly 1 in a dash, 0 in a gap).
  struct sample {
    std::size_t side;
    float k;
    bool flat;
    float m;
  };
  sample eval(float px, float py) const;
};
dasher newDasher(const scene::Rect& r, const scene::Float4& widths);

// The dash mask at p of a border of widths (top, right, bottom, left) around r.
float dash(const scene::Rect& r, const scene::Float4& widths, float px, float py);

// An op's opacity: 0 stands for 1.
inline float opacityOf(const scene::Op& op) { return op.Opacity == 0 ? 1.0f : op.Opacity; }

// A straight colour premultiplied with alpha = opacity·A/255.
rgba premul(scene::Color c, float opacity);

}  // namespace velk::raster
