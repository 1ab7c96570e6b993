/*
 * Turns flattened paths into coverage masks and draws each one as a single glyph. Each path
 * operation of the painter flattens into the painter's scratch flatPath at its scale.
 * drawPathPaint then snaps the points to quarter pixels from a whole-pixel origin and hashes them,
 * with the half width, into a key. It asks the text system's Mask for that key, passing a callback
 * that rasterises through fillInto or strokeInto. Strokes are built as closed outlines: offsetLoop
 * offsets a loop on one side with round joins, so a polyline walked there and back gets round
 * caps. The mask becomes one glyph and one GlyphRun op, which carries a gradient when one is
 * given.
 */
#include "velk/ui/paint/pathpaint.h"

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>
#include <random>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

namespace detail {

namespace {

// Two draws of random_device, with the first shifted into the high half.
std::uint64_t drawSeed() {
  std::random_device rd;
  return (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
}

// Streams little-endian bytes into XXH3 through a small stack chunk.
class Hasher {
 public:
  // A state on the stack must be initialised before its first reset: the
  // reset compares the seed it holds with the new one and keeps the derived
  // secret when they match, which uninitialised memory can fake.
  explicit Hasher(std::uint64_t seed) {
    XXH3_INITSTATE(&st_);
    XXH3_64bits_reset_withSeed(&st_, seed);
  }
  void u64(std::uint64_t v) {
    // Bytes go in low to high, so the hash does not depend on the host's byte order.
    for (int i = 0; i < 8; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) {
    for (int i = 0; i < 4; ++i) byte(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void byte(std::uint8_t b) {
    // Only full 256-byte chunks reach XXH3; digest flushes the rest.
    if (n_ == sizeof(buf_)) flush();
    buf_[n_++] = b;
  }
  std::uint64_t digest() {
    flush();
    return XXH3_64bits_digest(&st_);
  }

 private:
  void flush() {
    if (n_) XXH3_64bits_update(&st_, buf_, n_);
    n_ = 0;
  }
  XXH3_state_t st_;
  std::uint8_t buf_[256];
  std::size_t n_ = 0;
};

// The direction from a to b. Equal points would divide by a zero length, so callers pass distinct
// neighbours, as strokeInto does.
Point unit(Point a, Point b) {
  const double l = dist(a, b);
  return {static_cast<float>(static_cast<double>(b.X - a.X) / l), static_cast<float>(static_cast<double>(b.Y - a.Y) / l)};
}

void roundJoin(vec::Rasterizer& r, Point p, Point u, float hw, double sweep) {
  // Starts at the angle of the offset side (-u.Y, u.X), the point the last LineTo reached, and
  // after sweep radians ends on the next segment's offset.
  const double a0 = std::atan2(static_cast<double>(u.X), -static_cast<double>(u.Y));
  // The angle step whose chord bows out at most 0.02 px from the arc: hw(1 − cos(step/2)) = 0.02.
  // The max keeps acos in range when hw is below 0.01. For hw = 1 the step is about 0.40 rad, so a
  // half-turn cap takes 8 chords.
  const double step = 2 * std::acos(std::max(1 - 0.02 / static_cast<double>(hw), -1.0));
  const int n = std::max(1, static_cast<int>(std::ceil(std::abs(sweep) / step)));
  for (int m = 1; m <= n; ++m) {
    const double a = a0 + sweep * m / n;
    r.LineTo(p.X + hw * static_cast<float>(std::cos(a)), p.Y + hw * static_cast<float>(std::sin(a)));
  }
}

}  // namespace

std::uint64_t pathSeed() {
  // Drawn once per process and then kept, so keys stay the same throughout the run.
  static const std::uint64_t seed = drawSeed();
  return seed;
}

std::uint64_t iconSeed() {
  static const std::uint64_t seed = drawSeed();
  return seed;
}

std::uint64_t pathKey(const flatPath& f, float hw, float ox, float oy) {
  Hasher h(pathSeed());
  // The first word tells fills (1) from strokes. A stroke's width bits are shifted by 8 and 2 is
  // added, so its low byte is 2 and it never equals 1.
  h.u64(hw > 0 ? (static_cast<std::uint64_t>(std::bit_cast<std::uint32_t>(hw)) << 8) + 2 : 1);
  for (std::size_t i = 0; i < f.subpaths(); ++i) {
    for (std::size_t j = static_cast<std::size_t>(f.starts[i]); j < f.end(i); ++j) {
      // Points are hashed relative to the origin in quarter pixels, matching the snapping in
      // drawPathPaint, so a shape moved by whole pixels hashes the same values.
      h.u32(std::bit_cast<std::uint32_t>(std::round(4 * (f.pts[j].X - ox))));
      h.u32(std::bit_cast<std::uint32_t>(std::round(4 * (f.pts[j].Y - oy))));
    }
    // Ends each subpath with its closed flag, so points moving between subpaths change the key.
    h.byte(f.closed[i] ? 0xFE : 0xFF);
  }
  return h.digest();
}

text::MaskBitmap rasterizePath(paths& p) {
  const pathJob& j = p.job;
  const auto n = static_cast<std::size_t>(j.w) * static_cast<std::size_t>(j.h);
  // pix only grows and is reused from mask to mask.
  if (p.pix.size() < n) p.pix.resize(n);
  p.raster.Reset(j.w, j.h);
  if (j.hw > 0) {
    strokeInto(p.raster, *j.f, j.hw, j.x0, j.y0, p.loop);
  } else {
    fillInto(p.raster, *j.f, j.x0, j.y0);
  }
  // Writes coverage for w × h pixels with rows w apart; only the first n bytes are copied into the
  // returned bitmap.
  p.raster.Mask(std::span(p.pix.data(), n), j.w);
  ++p.rasterized;
  return {j.w, j.h, std::vector<std::uint8_t>(p.pix.begin(), p.pix.begin() + static_cast<std::ptrdiff_t>(n))};
}

void fillInto(vec::Rasterizer& r, const flatPath& f, float ox, float oy) {
  for (std::size_t i = 0; i < f.subpaths(); ++i) {
    const auto b = static_cast<std::size_t>(f.starts[i]), e = f.end(i);
    // Every subpath is filled as a closed polygon, open ones included, by a line back to its first
    // point.
    r.MoveTo(f.pts[b].X - ox, f.pts[b].Y - oy);
    for (std::size_t j = b + 1; j < e; ++j) r.LineTo(f.pts[j].X - ox, f.pts[j].Y - oy);
    r.LineTo(f.pts[b].X - ox, f.pts[b].Y - oy);
    r.ClosePath();
  }
}

void strokeInto(vec::Rasterizer& r, const flatPath& f, float hw, float ox, float oy, std::vector<Point>& loop) {
  for (std::size_t i = 0; i < f.subpaths(); ++i) {
    loop.clear();
    for (std::size_t j = static_cast<std::size_t>(f.starts[i]); j < f.end(i); ++j) {
      const Point q{f.pts[j].X - ox, f.pts[j].Y - oy};
      // Shifts into mask coordinates and skips consecutive repeats, so unit never sees a
      // zero-length segment.
      if (loop.empty() || !(loop.back() == q)) loop.push_back(q);
    }
    const bool closed = f.closed[i] != 0;
    // A closed subpath whose last point repeats its first loses that copy, because the wrap in
    // offsetLoop draws the closing leg.
    if (closed && loop.size() > 2 && loop.back() == loop.front()) loop.pop_back();
    if (loop.size() == 1) {
      // All the points are equal, so the stroke is a dot of radius hw.
      disc(r, loop[0], hw);
    } else if (closed && loop.size() > 2) {
      // Offsetting the loop and then its reverse outlines both sides of the ring.
      offsetLoop(r, loop, hw);
      std::reverse(loop.begin(), loop.end());
      offsetLoop(r, loop, hw);
    } else {
      // Along the polyline and back: one loop whose turn-arounds are the caps.
      const std::size_t n = loop.size();
      // Appends loop[n-2] down to loop[1], so p0, p1, p2 becomes p0, p1, p2, p1. Two points stay
      // as they are, and the wrap makes the way back. A closed subpath left with two points also
      // lands here and strokes as an open line.
      for (std::size_t k = n - 1; k-- > 1;) loop.push_back(loop[k]);
      offsetLoop(r, loop, hw);
    }
  }
}

void offsetLoop(vec::Rasterizer& r, std::span<const Point> p, float hw) {
  const std::size_t n = p.size();
  Point u = unit(p[0], p[1]);
  // The offset is hw along (-u.Y, u.X). The loop starts at the offset start of segment 0, and the
  // last join, at p[0], returns to it.
  const Point first{p[0].X - hw * u.Y, p[0].Y + hw * u.X};
  r.MoveTo(first.X, first.Y);
  for (std::size_t i = 0; i < n; ++i) {
    // Indices wrap, so the loop counts as closed and every vertex, p[0] included, gets a join.
    const std::size_t j = (i + 1) % n, k = (j + 1) % n;
    r.LineTo(p[j].X - hw * u.Y, p[j].Y + hw * u.X);
    const Point v = unit(p[j], p[k]);
    const float cross = u.X * v.Y - u.Y * v.X, dot = u.X * v.X + u.Y * v.Y;
    // The path turns toward the offset side: the corner is joined through the vertex itself.
    if (cross > 0) {
      r.LineTo(p[j].X, p[j].Y);
      r.LineTo(p[j].X - hw * v.Y, p[j].Y + hw * v.X);
    } else if (cross < 0) {
      roundJoin(r, p[j], u, hw, std::atan2(static_cast<double>(cross), static_cast<double>(dot)));
    } else if (dot < 0) {
      roundJoin(r, p[j], u, hw, -std::numbers::pi);
    }
    u = v;
  }
  r.LineTo(first.X, first.Y);
  r.ClosePath();
}

// The circle as a polygon under the joins' rule (no chord leaves the arc by
// more than 0.02 px): the rasteriser's own curves flatten a small circle to
// a dozen sides, 4% short of its area.
void disc(vec::Rasterizer& r, Point c, float radius) {
  const double step = 2 * std::acos(std::max(1 - 0.02 / static_cast<double>(radius), -1.0));
  // At least 8 sides, however small the radius.
  const int n = std::max(8, static_cast<int>(std::ceil(2 * std::numbers::pi / step)));
  r.MoveTo(c.X + radius, c.Y);
  for (int m = 1; m < n; ++m) {
    const double a = 2 * std::numbers::pi * m / n;
    r.LineTo(c.X + radius * static_cast<float>(std::cos(a)), c.Y + radius * static_cast<float>(std::sin(a)));
  }
  r.ClosePath();
}

}  // namespace detail

// ---- The painter's path operations ---------------------------------------------

namespace {
Color faded(Color c, float f) { return f < 1 ? c.Alpha(f) : c; }
// A trimmed stroke shorter than its width fades by kept / width: a 4 px stroke with 1 px kept
// draws at 0.25. An untrimmed stroke, or one long enough, gives 1.
float fade(const detail::flatPath& f, float w) { return f.trimmed && w > 0 && w > f.kept ? f.kept / w : 1; }
}  // namespace

detail::paths& Painter::pathScratch() {
  // Made on first use and kept by the painter, so each flatten reuses its arrays.
  if (!pathsScratch) pathsScratch = std::make_unique<detail::paths>();
  return *pathsScratch;
}

void Painter::FillPath(const Path& p, Color c) {
  detail::paths& ps = pathScratch();
  p.flatten(ps.flat, scale);
  // A width of 0 makes drawPathPaint fill.
  drawPathPaint(ps.flat, 0, c, nullptr, nullptr);
}

void Painter::FillPathGradient(const Path& p, const LinearGradient& g) {
  detail::paths& ps = pathScratch();
  p.flatten(ps.flat, scale);
  const detail::LinearView v = detail::viewOf(g);
  drawPathPaint(ps.flat, 0, v.From, &v, nullptr);
}

void Painter::FillPathConicGradient(const Path& p, const ConicGradient& g) {
  detail::paths& ps = pathScratch();
  p.flatten(ps.flat, scale);
  const detail::ConicView v = detail::viewOf(g);
  // The conic stops give the colour; the glyph colour passed is RGBA(255, 255, 255).
  drawPathPaint(ps.flat, 0, RGBA(255, 255, 255), nullptr, &v);
}

// A width that is not above 0 or not finite draws nothing: the shared step
// would take a zero width for a fill.
void Painter::StrokePath(const Path& p, float width, Color c) {
  const float w = width * scale;
  if (!(w > 0) || !std::isfinite(w)) return;
  detail::paths& ps = pathScratch();
  p.flatten(ps.flat, scale);
  drawPathPaint(ps.flat, w, faded(c, fade(ps.flat, w)), nullptr, nullptr);
}

void Painter::StrokePathGradient(const Path& p, float width, const LinearGradient& g) {
  const float w = width * scale;
  if (!(w > 0) || !std::isfinite(w)) return;
  detail::paths& ps = pathScratch();
  p.flatten(ps.flat, scale);
  detail::LinearView v = detail::viewOf(g);
  const float f = fade(ps.flat, w);
  // Both ends of the gradient fade by the same amount.
  v.From = faded(v.From, f), v.To = faded(v.To, f);
  drawPathPaint(ps.flat, w, v.From, &v, nullptr);
}

void Painter::StrokePathConicGradient(const Path& p, float width, const ConicGradient& g) {
  const float w = width * scale;
  if (!(w > 0) || !std::isfinite(w)) return;
  detail::paths& ps = pathScratch();
  p.flatten(ps.flat, scale);
  const detail::ConicView v = detail::viewOf(g);
  const float saved = opacity;
  // The conic case has no single colour to fade, so the fade goes through opacity, which is
  // restored afterwards.
  opacity *= fade(ps.flat, w);
  drawPathPaint(ps.flat, w, RGBA(255, 255, 255), nullptr, &v);
  opacity = saved;
}

void Painter::StrokePolyline(std::span<const Point> pts, float width, Color c) {
  // !(width > 0) also rejects NaN, and fully transparent strokes are skipped.
  if (!(width > 0) || std::isinf(width) || c.A == 0) return;
  detail::paths& ps = pathScratch();
  detail::flatPath& f = ps.flat;
  f.clear();
  f.begin();
  // Non-finite points split the polyline into subpaths, as in flatten.
  for (const Point& q : pts) f.append(q.X * scale, q.Y * scale);
  f.finish(false);
  const float w = width * scale;
  // width * scale can still overflow to infinity.
  if (!std::isfinite(w)) return;
  // Only for opaque colour at full opacity: each segment becomes its own capsule, and the capsules
  // overlap at shared points, which any translucency would show.
  if (Accelerated() && c.A == 255 && opacity == 1) {
    const std::uint16_t wd = wide(c, nullptr, nullptr);
    for (std::size_t i = 0; i < f.subpaths(); ++i) {
      for (std::size_t j = static_cast<std::size_t>(f.starts[i]) + 1; j < f.end(i); ++j) {
        const Point a = f.pts[j - 1], b = f.pts[j];
        const double l = detail::dist(a, b);
        if (!std::isfinite(l)) continue;
        const auto len = static_cast<float>(l);
        scene::Op op;
        op.Kind = scene::Kind::Fill;
        // A capsule in the segment's own frame: from −w/2 to len + w/2 along it and w across, with
        // radii of w/2 making the ends round.
        op.Rect = {-w / 2, -w / 2, len + w, w};
        op.Radii = {w / 2, w / 2, w / 2, w / 2};
        op.Color = {c.R, c.G, c.B, c.A};
        op.Wide = wd;
        op.Opacity = opacity;
        if (len > 0) {
          const float ux = (b.X - a.X) / len, uy = (b.Y - a.Y) / len;
          // A rotation built from the unit direction, then a move to a. For example, a segment
          // from (5,5) to (5,15) gives ux 0 and uy 1.
          op.Transform = {.A = ux, .B = uy, .C = -uy, .D = ux, .X = a.X, .Y = a.Y, .Set = true};
        } else {
          // A zero-length segment draws a dot of diameter w at a.
          op.Transform = {.A = 1, .D = 1, .X = a.X, .Y = a.Y, .Set = true};
        }
        // An identity transform is stored as no transform.
        if (op.Transform.A == 1 && op.Transform.B == 0 && op.Transform.C == 0 && op.Transform.D == 1 &&
            op.Transform.X == 0 && op.Transform.Y == 0)
          op.Transform = {};
        add(op);
      }
    }
    return;
  }
  // Translucent or not accelerated: one mask covers the whole polyline, so overlaps blend only
  // once.
  drawPathPaint(f, w, c, nullptr, nullptr);
}

void Painter::drawPathPaint(detail::flatPath& f, float width, Color c, const detail::LinearView* lg,
                            const detail::ConicView* cg) {
  // Nothing was left after flattening or trimming.
  if (f.subpaths() == 0) return;
  width = std::max(width, 0.0f);
  const float hw = width / 2;
  float x0 = f.pts[0].X, y0 = f.pts[0].Y, x1 = x0, y1 = y0;
  for (const Point& q : f.pts) {
    x0 = std::min(x0, q.X), x1 = std::max(x1, q.X);
    y0 = std::min(y0, q.Y), y1 = std::max(y1, q.Y);
  }
  // Sizes stay in double, checked, before any conversion to int.
  const double ox = std::floor(static_cast<double>(x0 - hw)), oy = std::floor(static_cast<double>(y0 - hw));
  // The origin is floored and the size ceiled, plus one spare pixel. Points spanning x 3.3..10.7
  // with hw 1 give ox 2 and a width of ceil(9.7) + 1 = 11.
  const double mw = std::ceil(static_cast<double>(x1 + hw) - ox) + 1, mh = std::ceil(static_cast<double>(y1 + hw) - oy) + 1;
  // NaN fails every comparison, so a non-finite bound also returns here. Masks stay within 4096 on
  // each side.
  if (!(mw >= 1 && mw <= 4096 && mh >= 1 && mh <= 4096) || !std::isfinite(ox) || !std::isfinite(oy)) return;
  const auto fx = static_cast<float>(ox), fy = static_cast<float>(oy);
  for (Point& q : f.pts) {
    // Snaps in place to a quarter pixel from the whole-pixel origin, so the mask matches what
    // pathKey hashed. This call changes the flatPath it is given.
    q.X = std::round(4 * (q.X - fx)) / 4 + fx;
    q.Y = std::round(4 * (q.Y - fy)) / 4 + fy;
  }
  detail::paths& ps = pathScratch();
  const std::uint64_t key = detail::pathKey(f, hw, fx, fy);
  ps.job = {&f, static_cast<int>(mw), static_cast<int>(mh), hw, fx, fy};
  // rasterizePath reads the job through ps. The job points to f only during this call and is
  // cleared afterwards.
  const text::GlyphImage img = txt->Mask(key, [&ps] { return detail::rasterizePath(ps); });
  ps.job.f = nullptr;
  if (!img.OK) return;
  scene::Glyph g;
  g.X = fx, g.Y = fy;
  g.W = img.W, g.H = img.H;
  g.U = img.X, g.V = img.Y, g.UW = img.W, g.VH = img.H;
  // The glyph colour carries the painter's opacity in its alpha.
  g.Color = {c.R, c.G, c.B, detail::alphaTimes(c.A, opacity)};
  g.Wide = glyphWide(c);
  const auto at = static_cast<std::int32_t>(s->Glyphs.size());
  s->Glyphs.push_back(g);
  scene::Op op;
  op.Kind = scene::Kind::GlyphRun;
  op.Start = at, op.End = at + 1;
  // Only gradients set a rectangle and an opacity on the op; the gradient spans the padded bounds
  // of the points.
  if (lg || cg) {
    op.Rect = {x0 - hw, y0 - hw, x1 - x0 + 2 * hw, y1 - y0 + 2 * hw};
    op.Opacity = opacity;
    if (lg) {
      gradient(op, *lg);
      op.Wide = wide(lg->From, &lg->To, nullptr);
    } else {
      conic(op, cg->Stops, cg->Center, cg->Angle, cg->Oklab);
    }
  }
  add(op);
}

}  // namespace velk::ui
