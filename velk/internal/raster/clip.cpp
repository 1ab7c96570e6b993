/*
 * Builds clip masks: an RGBA image over an integer area whose colour bytes are 0 and whose alpha
 * is the product of every clip's coverage at each pixel. ClipMask turns each ClipShape into a
 * maskClip with its shape, transform, inverse and a box it can reach. It then fills the rows
 * through clipMasker::row, on the calling thread or split across a team. Contains tests one point
 * against a rounded or continuous rectangle.
 */
#include <algorithm>
#include <cstring>
#include <limits>

#include "velk/internal/raster/draw.h"
#include "velk/internal/scene/effect.h"

namespace velk::raster {

namespace {

// One clip of a clip mask.
struct maskClip {
  raster::shape shape;
  scene::Affine transform;
  scene::Affine inverse;
  // False when the transform has no inverse; such a clip makes every row empty.
  bool valid = true;
  std::int64_t x0 = 0, x1 = 0, y0 = 0, y1 = 0;  // outside this box the clip covers nothing
};

// The state of one clip-mask drawing.
struct clipMasker {
  scene::Image* dst = nullptr;
  scene::IRect area;
  std::vector<maskClip> clips;
  // Set when any clip is transformed; then no run is filled as fully covered.
  bool transformed = false;

  void row(int, int i) const;
};

// Fills row i of the area; the first argument, the worker number, is not used.
void clipMasker::row(int, int i) const {
  const std::int64_t w = area.Dx();
  std::uint8_t* out = dst->Pix.data() + static_cast<std::int64_t>(i) * w * 4;
  const std::int64_t y = area.MinY + i;
  const float fy = static_cast<float>(y);
  // lo and hi narrow to the clips' boxes; s0 and s1 narrow to the solid spans of the untransformed
  // clips.
  std::int64_t lo = area.MinX, hi = area.MaxX, s0 = area.MinX, s1 = area.MaxX;
  bool empty = false;
  for (const maskClip& c : clips) {
    // A row outside any clip's box, or under a clip without an inverse, is all zero.
    if (!c.valid || y < c.y0 || y >= c.y1) {
      empty = true;
      break;
    }
    lo = std::max(lo, c.x0);
    hi = std::min(hi, c.x1);
    if (!c.transform.Set) {
      const span sp = solidSpan(c.shape, fy, fy + 1);
      s0 = std::max(s0, sp.x0);
      s1 = std::min(s1, sp.x1);
    }
  }
  if (empty || hi <= lo) {
    std::memset(out, 0, static_cast<std::size_t>(w * 4));
    return;
  }
  // Columns outside [lo, hi) are zeroed; only the columns between them are computed.
  std::memset(out, 0, static_cast<std::size_t>((lo - area.MinX) * 4));
  std::memset(out + (hi - area.MinX) * 4, 0, static_cast<std::size_t>((area.MaxX - hi) * 4));
  for (std::int64_t x = lo; x < hi; x++) {
    std::uint8_t* p = out + (x - area.MinX) * 4;
    const bool solid = x >= s0 && x < s1;
    // Without transformed clips, a column inside every solid span is covered by all clips, so the
    // run up to s1 gets alpha 255 at once. The x-- undoes the outer loop's step.
    if (!transformed && solid) {
      for (; x < s1; x++, p += 4) {
        p[0] = p[1] = p[2] = 0;
        p[3] = 255;
      }
      x--;
      continue;
    }
    float cov = 1;
    for (const maskClip& c : clips) {
      // An untransformed clip whose solid span holds x covers that pixel fully and adds a factor
      // of 1.
      if (!c.transform.Set && solid) continue;
      // Coverages multiply: two clips each half over a pixel give 0.25, written as toByte(0.25).
      cov *= transformedCoverage(c.shape, c.transform, c.inverse, static_cast<float>(x) + 0.5f, fy + 0.5f);
      if (cov <= 0) break;
    }
    p[0] = p[1] = p[2] = 0;
    p[3] = toByte(cov);
  }
}

}  // namespace

// Continuous corners use contDist. If newShape does not turn the negated radii continuous, as with
// all radii zero (−0 counts as not negative), the rounded-rectangle distance decides.
bool Contains(const scene::Rect& r, const scene::Float4& radii, bool continuous, float x, float y) {
  if (!r.Contains(x, y)) return false;
  scene::Float4 fitted = scene::FitRadii(r, radii);
  if (continuous) {
    scene::Float4 negated = fitted;
    for (float& v : negated) v = -v;
    const shape s = newShape(r, negated);
    if (s.continuous) return s.contDist(x, y).first <= 0;
  }
  return scene::SDRoundRect(r, x, y, fitted) <= 0;
}

// Reuses `reuse` when given, resizing it when its size or pixel count does not match w × h.
std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> reuse, std::span<const scene::ClipShape> clips,
                                       const scene::IRect& area) {
  const std::int64_t w = std::max<std::int64_t>(area.Dx(), 0), h = std::max<std::int64_t>(area.Dy(), 0);
  std::shared_ptr<scene::Image> img = std::move(reuse);
  if (img == nullptr) {
    img = std::make_shared<scene::Image>();
    img->W = w;
    img->H = h;
    img->Pix.assign(static_cast<std::size_t>(w * h * 4), 0);
  } else if (img->W != w || img->H != h || img->Pix.size() != static_cast<std::size_t>(w * h * 4)) {
    img->Resize(w, h);
    if (img->Pix.size() != static_cast<std::size_t>(w * h * 4)) img->Pix.assign(static_cast<std::size_t>(w * h * 4), 0);
  }
  clipMasker m;
  m.dst = img.get();
  m.area = {area.MinX, area.MinY, area.MinX + w, area.MinY + h};
  for (const scene::ClipShape& c : clips) {
    maskClip mc;
    scene::Float4 radii = scene::FitRadii(c.Rect, c.Radii);
    if (c.Continuous) {
      for (float& v : radii) v = -v;
    }
    mc.shape = newShape(c.Rect, radii);
    mc.transform = c.Transform;
    if (c.Transform.Set) {
      const auto inv = c.Transform.Inverse();
      mc.valid = inv.has_value();
      if (inv) mc.inverse = *inv;
      m.transformed = true;
    }
    const scene::Rect r = c.Transform.Set ? c.Transform.Bounds(c.Rect) : c.Rect;
    if (c.Transform.Perspective()) {
      mc.x0 = mc.y0 = std::numeric_limits<std::int64_t>::min();
      mc.x1 = mc.y1 = std::numeric_limits<std::int64_t>::max();
    } else {
      mc.x0 = floorInt(r.X) - 3;
      mc.x1 = ceilInt(r.X + r.W) + 3;
      mc.y0 = floorInt(r.Y) - 3;
      mc.y1 = ceilInt(r.Y + r.H) + 3;
    }
    m.clips.push_back(mc);
  }
  // One worker per 131072 pixels, capped by processors() and kMaxWorkers, with at least one. A
  // 1440 × 900 area gives 1296000 / 131072 = 9 before the caps.
  const std::int64_t k =
      std::max<std::int64_t>(1, std::min<std::int64_t>({processors(), w * h / 131072, kMaxWorkers}));
  if (k == 1) {
    for (std::int64_t i = 0; i < h; i++) m.row(0, static_cast<int>(i));
  } else {
    team t;
    t.work_fn = [&m](int member, int part) { m.row(member, part); };
    // Each of the h parts is one row.
    t.run(static_cast<int>(k), static_cast<int>(h));
  }
  img->Changed();
  return img;
}

}  // namespace velk::raster
