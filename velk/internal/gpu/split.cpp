/*
 * Decides how the builder cuts an instance into scissored pieces so fewer pixels get the full
 * curved or blurred instance. addFill and addShadow find a hole, or an opaque core drawn first by
 * addOpaque, and addAround draws the instance only in strips around it. Every draw passes through
 * addCut, which may hand it to addCorners to split rounded corners into curved bands and
 * square-cornered middles. Each piece is drawn by setting a scissor, through scissorBatches or
 * split_scissor_, before add, then restoring it.
 */
#include <algorithm>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/util.h"

namespace velk::gpu {

namespace {

// Multiplies each radius magnitude in cornerLines to give how far along an edge a corner's curve
// is taken to reach.
constexpr float kContK = 1.528665f;
// Pixel cost charged per extra piece: a split must save more than this for each piece it adds.
constexpr std::int64_t kPiece = 16'384;

}  // namespace

// True when the core covers at least 4096 pixels of the bounds and the bounds are at most four
// times that: a 64×64 core in 128×128 bounds just passes.
bool worthSplitting(const Scissor& core, const Scissor& bounds) {
  const std::int64_t k = core.Intersect(bounds).Area();
  return k >= 4096 && bounds.Area() <= 4 * k;
}

Scissor ringCore(bool continuous, const scene::Rect& r, const scene::Float4& radii, const scene::Float4& widths) {
  const auto [in, in_radii] = scene::InnerRadii(r, radii, widths);
  if (!(in.W > 0) || !(in.H > 0)) return {};
  const float f = continuous ? 1.7f : 1.0f;
  const float d = 2 + maxAbs(radii) * f;
  const Scissor outer{ceilI(r.X + d), ceilI(r.Y + d), floorI(r.X + r.W - d), floorI(r.Y + r.H - d)};
  const float di = 2 + maxAbs(in_radii) * f;
  const Scissor inner{ceilI(in.X + di), ceilI(in.Y + di), floorI(in.X + in.W - di), floorI(in.Y + in.H - di)};
  return outer.Intersect(inner);
}

// Lines past which no corner curve reaches: each side is inset by the larger adjacent radius
// magnitude × kContK, plus 1 and px or py.
Scissor cornerLines(const scene::Rect& r, float px, float py, const scene::Float4& radii) {
  const float tl = std::fabs(radii[0]), tr = std::fabs(radii[1]), br = std::fabs(radii[2]), bl = std::fabs(radii[3]);
  return {ceilI(r.X + px + std::max(tl, bl) * kContK + 1), ceilI(r.Y + py + std::max(tl, tr) * kContK + 1),
          floorI(r.X + r.W - std::max(tr, br) * kContK - 1 - px),
          floorI(r.Y + r.H - std::max(br, bl) * kContK - 1 - py)};
}

// No split when transformed or when no radius (nor, for a shadow, inner radius) is negative. A
// shadow, Params[0] near 1, insets 9σ at the sides and 3σ at top and bottom, stays clear of the
// cast box in UV, reaches 3σ + 1 out, and weighs its pixels six times.
corners cornersOf(const Instance& in, bool transformed) {
  corners c;
  const bool shadow = in.Params[0] >= 0.5f && in.Params[0] < 1.5f;
  if (transformed || (!anyNegative(in.Radii) && !(shadow && anyNegative(in.Inner)))) return c;
  const scene::Rect r = laneRect(in.Rect);
  if (shadow) {
    const float sigma = in.Params[2];
    const float m = maxAbs(in.Radii);
    c.inner = cornerLines(r, 9 * sigma, 3 * sigma, {m, m, m, m});
    if (in.UV[2] > 0 && in.UV[3] > 0) {
      const Scissor k = cornerLines(laneRect(in.UV), 0, 0, in.Inner);
      c.inner = {std::max(c.inner.Left, k.Left), std::max(c.inner.Top, k.Top), std::min(c.inner.Right, k.Right),
                 std::min(c.inner.Bottom, k.Bottom)};
    }
    c.outer = grownBox(r, 3 * sigma + 1);
    c.weight = 6;
  } else {
    c.inner = cornerLines(r, 0, 0, in.Radii);
    c.outer = grownBox(r, 1);
    c.weight = 1;
  }
  c.split = true;
  return c;
}

void Builder::addCut(const Instance& in, std::uintptr_t image, const scene::Affine& t) {
  if (cut_corners_ && !NoCornerSplit) {
    addCorners(in, image, t);
  } else {
    add(in, t, image);
  }
}

void Builder::addCorners(const Instance& in, std::uintptr_t image, const scene::Affine& t) {
  const corners k = cornersOf(in, t.Set);
  if (!k.split) {
    add(in, t, image);
    return;
  }
  // Inside a split already under way, pieces are cut from the current piece's scissor.
  const Scissor s = split_ ? split_scissor_ : stack_.back().scissor;
  const Scissor o = k.outer.Intersect(s);
  const std::int32_t L = o.Left, T = o.Top, R = o.Right, B = o.Bottom;
  // The smaller of inner top and bottom keeps the top band from passing the bottom one when the
  // lines cross.
  const std::int32_t t0 = std::min(k.inner.Top, k.inner.Bottom);
  struct piece {
    Scissor r;
    bool curved;
  };
  // Seven at most: two bands of two corner pieces and a segment each, plus the middle.
  std::array<piece, 7> pieces{};
  std::size_t n = 0;
  const Scissor top{L, T, R, std::min(t0, B)}, bottom{L, std::max(k.inner.Bottom, T), R, B},
      middle{L, std::max(T, t0), R, std::min(k.inner.Bottom, B)};
  std::int64_t saved = middle.Area();
  std::array<Scissor, 2> segments{};
  const Scissor bands[2] = {top, bottom};
  for (std::size_t j = 0; j < 2; j++) {
    const Scissor& band = bands[j];
    if (band.Empty()) continue;
    const std::int32_t a = std::max(k.inner.Left, L), z = std::min(k.inner.Right, R);
    const std::int64_t h = band.Bottom - band.Top;
    if (z > a) {
      const std::int64_t area = std::int64_t{z - a} * h;
      const std::int64_t p = (a > L ? 1 : 0) + (z < R ? 1 : 0);
      // A band's straight centre is split off only when its weighted area exceeds kPiece per side
      // piece added; otherwise the band stays one curved piece.
      if (area * k.weight > kPiece * p) {
        if (a > L) pieces[n++] = {{L, band.Top, a, band.Bottom}, true};
        if (z < R) pieces[n++] = {{z, band.Top, R, band.Bottom}, true};
        segments[j] = {a, band.Top, z, band.Bottom};
        saved += k.weight * area;
        continue;
      }
    }
    pieces[n++] = {band, true};
  }
  if (!middle.Empty()) pieces[n++] = {middle, false};
  for (const Scissor& seg : segments) {
    if (!seg.Empty()) pieces[n++] = {seg, false};
  }
  // Abandons the split unless the area saved beats kPiece per added piece: three pieces need more
  // than 32768.
  if (n == 0 || saved <= static_cast<std::int64_t>(n - 1) * kPiece) {
    add(in, t, image);
    return;
  }
  // add reads split_ and split_scissor_, so they are set per piece and restored for any enclosing
  // split.
  const bool was_split = split_;
  const Scissor was_scissor = split_scissor_;
  Instance square = in;
  square.Radii = {};
  square.Inner = {};
  for (std::size_t i = 0; i < n; i++) {
    split_ = true;
    split_scissor_ = pieces[i].r;
    add(pieces[i].curved ? in : square, t, image);
  }
  split_ = was_split;
  split_scissor_ = was_scissor;
}

void Builder::addFill(const scene::Scene& s, const scene::Op& op, const Instance& in) {
  const clipRecord& c = stack_.back();
  const Scissor bounds = grownBox(op.Rect, 1).Intersect(c.scissor);
  if (Opaque && in.Color[3] == 1 && !op.Rect.Empty() && !c.scissor.Empty()) {
    // The plan found the same occluder against the same clip.
    const Scissor occ = planned_ ? plan_[current_op_].occ : occluderOf(s, op, c);
    // The occluder must be at least kPiece pixels and cover at least half the fill's bounds.
    if (!occ.Empty() && occ.Area() >= kPiece && bounds.Area() <= 2 * occ.Area()) {
      addOpaque(op.Transform, occ, in);
      return;
    }
  }
  const bool border = in.UV[0] > 0 || in.UV[1] > 0 || in.UV[2] > 0 || in.UV[3] > 0;
  // A border-only plain fill (transparent, border widths in UV) skips its inner core when the core
  // is worth it.
  if (!NoRingSplit && !op.Transform.Set && op.Paint == scene::Paint::Plain && in.Color[3] == 0 && border &&
      !op.Rect.Empty() && !c.scissor.Empty()) {
    const Scissor core = ringCore(op.Continuous, op.Rect, in.Radii, in.UV);
    if (worthSplitting(core, bounds)) {
      addAround(op.Transform, core, in);
      return;
    }
  }
  addCut(in, 0, op.Transform);
}

void Builder::addOpaque(const scene::Affine& t, const Scissor& occ, const Instance& in) {
  // The core goes first with opaque_ set; scissoring ends before the surround is drawn.
  scissorBatches(occ, true);
  opaque_ = true;
  addCut(in, 0, t);
  scissorBatches({}, false);
  opaque_ = false;
  OpaqueCores++;
  addAround(t, occ, in);
}

// Up to four scissored strips around the hole, clamped to the clip: full width above and below,
// then left and right between them; the hole itself gets nothing.
void Builder::addAround(const scene::Affine& t, const Scissor& hole_in, const Instance& in) {
  const Scissor s = stack_.back().scissor;
  const Scissor hole{std::max(hole_in.Left, s.Left), std::max(hole_in.Top, s.Top), std::min(hole_in.Right, s.Right),
                     std::min(hole_in.Bottom, s.Bottom)};
  const Scissor pieces[4] = {{s.Left, s.Top, s.Right, hole.Top},
                             {s.Left, hole.Bottom, s.Right, s.Bottom},
                             {s.Left, hole.Top, hole.Left, hole.Bottom},
                             {hole.Right, hole.Top, s.Right, hole.Bottom}};
  for (const Scissor& p : pieces) {
    if (p.Empty()) continue;
    scissorBatches(p, true);
    addCut(in, 0, t);
  }
  scissorBatches({}, false);
}

void Builder::addShadow(const scene::Op& op, float sigma, const Instance& in) {
  const clipRecord& c = stack_.back();
  // For an untransformed shadow the hole lies inside the cast box, inset by 2 plus its largest
  // fitted radius (×1.7 continuous), and the bounds reach 3σ past the shadow.
  if (!NoShadowSplit && !op.Cast.Empty() && !op.Transform.Set && !c.scissor.Empty()) {
    const scene::Float4 cr = scene::FitRadii(op.Cast, op.CastRadii);
    float m = std::max({cr[0], cr[1], cr[2], cr[3]});
    if (op.Continuous) m *= 1.7f;
    const float d = 2 + m;
    const scene::Rect& k = op.Cast;
    const Scissor hole{ceilI(k.X + d), ceilI(k.Y + d), floorI(k.X + k.W - d), floorI(k.Y + k.H - d)};
    const Scissor bounds = grownBox(op.Rect, 3 * sigma).Intersect(c.scissor);
    if (worthSplitting(hole, bounds)) {
      addAround(op.Transform, hole, in);
      return;
    }
  }
  addCut(in, 0, op.Transform);
}

}  // namespace velk::gpu
