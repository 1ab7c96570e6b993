/*
 * Plans occlusion culling before a scene's ops are converted. A forward pass replays the clip
 * stack and records, per op, the pixels it can touch, the pixels it surely covers opaquely when it
 * is a plain fill, and whether it is a backdrop effect. A backward pass keeps up to eight opaque
 * rectangles from later ops. It marks in culled_ each earlier op that fits inside one of them and
 * counts it in Culled.
 */
#include <algorithm>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/util.h"

namespace velk::gpu {

namespace {

// When no op passes this check, occluderOf could find no occluder, so planCull skips planning.
bool canOcclude(const scene::Op& op) {
  return op.Kind == scene::Kind::Fill && op.Paint == scene::Paint::Plain && op.Color.A == 255 && !op.Transform.Set &&
         (op.Opacity == 0 || op.Opacity == 1);
}

scene::Rect boundsOf(const scene::Op& op, const scene::Rect& r) {
  return op.Transform.Set ? op.Transform.Bounds(r) : r;
}

}  // namespace

// Grows b by reach, rounds outward and clips to s: b = {10.2, 5, 20, 10} with reach 1 gives
// columns 9..32 and rows 4..16.
Scissor visibleOf(const Scissor& s, const scene::Rect& b, float reach) {
  if (s.Empty()) return {};
  const Scissor v{std::max(floorI(b.X - reach), s.Left), std::max(floorI(b.Y - reach), s.Top),
                  std::min(ceilI(b.X + b.W + reach), s.Right), std::min(ceilI(b.Y + b.H + reach), s.Bottom)};
  return v.Empty() ? Scissor{} : v;
}

Scissor glyphsVisible(const scene::Scene& s, const scene::Op& op, const Scissor& sc) {
  // A reversed, empty or out-of-range glyph range yields no visible pixels, so the run is never
  // culled.
  if (sc.Empty() || op.Start < 0 || op.End > static_cast<std::int64_t>(s.Glyphs.size()) || op.End <= op.Start) {
    return {};
  }
  bool any = false, set = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  for (auto k = static_cast<std::size_t>(op.Start); k < static_cast<std::size_t>(op.End); k++) {
    const scene::Glyph& g = s.Glyphs[k];
    const scene::Affine t = op.Transform.Mul(g.Transform);
    scene::Rect q{std::round(g.X), std::round(g.Y), static_cast<float>(g.UW), static_cast<float>(g.VH)};
    if (t.Set) {
      q = t.Bounds(q);
      set = true;
    }
    if (!any) {
      x0 = q.X, y0 = q.Y, x1 = q.X + q.W, y1 = q.Y + q.H;
      any = true;
    } else {
      x0 = std::min(x0, q.X), y0 = std::min(y0, q.Y), x1 = std::max(x1, q.X + q.W), y1 = std::max(y1, q.Y + q.H);
    }
  }
  return visibleOf(sc, {x0, y0, x1 - x0, y1 - y0}, set ? 3.0f : 1.0f);
}

// Only untransformed, plain, opaque fills under an unmasked, square-cornered, non-empty clip
// qualify.
Scissor Builder::occluderOf(const scene::Scene& s, const scene::Op& op, const clipRecord& c) const {
  if (op.Transform.Set || op.Paint != scene::Paint::Plain || op.Color.A != 255 ||
      !(op.Opacity == 0 || op.Opacity == 1) || c.masked || c.radii != scene::Float4{} || c.scissor.Empty()) {
    return {};
  }
  if (Wide && op.Wide >= 1 && op.Wide <= s.Wide.size()) {
    const scene::WideColors& w = s.Wide[op.Wide - 1u];
    if ((w.Set & scene::kWideColor) && w.Color[3] != 1) return {};
  }
  const scene::Rect& r = op.Rect;
  const scene::Float4 radii = scene::FitRadii(r, op.Radii);
  float m = std::max({radii[0], radii[1], radii[2], radii[3]});
  if (op.Continuous) m *= 1.7f;
  // Corners are kept out by insetting two pixels plus the largest fitted radius, times 1.7 for
  // continuous corners: r = {10, 10, 100, 50} with radii 8 gives columns 20..100 and rows 20..50.
  const float d = 2 + m;
  Scissor core{ceilI(r.X + d), ceilI(r.Y + d), floorI(r.X + r.W - d), floorI(r.Y + r.H - d)};
  const scene::Float4 widths = op.BorderColor.A == 0 ? scene::Float4{} : op.Border;
  const float widest = std::max({widths[0], widths[1], widths[2], widths[3]});
  if (widest > 0) {
    const std::int32_t k = ceilI(widest);
    core = {core.Left + k, core.Top + k, core.Right - k, core.Bottom - k};
  }
  // A square fill reaching past a clip edge with no border on that side extends to that edge;
  // widths run top, right, bottom, left.
  if (radii == scene::Float4{}) {
    const Scissor& sc = c.scissor;
    if (r.X <= static_cast<float>(sc.Left) && widths[3] <= 0) core.Left = sc.Left;
    if (r.Y <= static_cast<float>(sc.Top) && widths[0] <= 0) core.Top = sc.Top;
    if (r.X + r.W >= static_cast<float>(sc.Right) && widths[1] <= 0) core.Right = sc.Right;
    if (r.Y + r.H >= static_cast<float>(sc.Bottom) && widths[2] <= 0) core.Bottom = sc.Bottom;
  }
  const Scissor inside{ceilI(c.rect.X), ceilI(c.rect.Y), floorI(c.rect.X + c.rect.W), floorI(c.rect.Y + c.rect.H)};
  const Scissor out = core.Intersect(c.scissor).Intersect(inside);
  return out.Empty() ? Scissor{} : out;
}

void Builder::planCull(const scene::Scene& s) {
  // Reset before any early return, so culled_ always has one entry per op.
  culled_.assign(s.Ops.size(), 0);
  Culled = 0;
  planned_ = false;
  if (NoCull || s.Ops.size() < 2 || std::none_of(s.Ops.begin(), s.Ops.end(), canOcclude)) return;
  plan_.assign(s.Ops.size(), cullInfo{});
  plan_stack_.clear();
  plan_stack_.push_back(rootClip(s));
  bool occluders = false;
  for (std::size_t i = 0; i < s.Ops.size(); i++) {
    const scene::Op& op = s.Ops[i];
    const clipRecord& c = plan_stack_.back();
    const float reach = op.Transform.Set ? 3.0f : 1.0f;
    cullInfo& p = plan_[i];
    switch (op.Kind) {
      case scene::Kind::Fill:
        if (op.Rect.Empty()) break;
        p.vis = visibleOf(c.scissor, boundsOf(op, op.Rect), reach);
        p.occ = occluderOf(s, op, c);
        occluders = occluders || !p.occ.Empty();
        break;
      case scene::Kind::Shadow: {
        const bool inner = op.Inset && !op.Cast.Empty();
        if (op.Rect.Empty() && !inner) break;
        const scene::Rect r = op.Inset ? op.Cast : op.Rect;
        const float e = 1 + 2 * std::max(op.Blur, 0.0f);
        // Shadow bounds grow by one pixel plus twice the blur: Blur 16 adds 33 on each side.
        p.vis = visibleOf(c.scissor, boundsOf(op, {r.X - e, r.Y - e, r.W + 2 * e, r.H + 2 * e}), reach);
        break;
      }
      case scene::Kind::GlyphRun:
        // Tighter glyph bounds are computed only in the backward pass, when an occluder could cull
        // the run.
        p.vis = c.scissor;
        break;
      case scene::Kind::Image:
      case scene::Kind::Hole:
        if (!op.Rect.Empty()) p.vis = visibleOf(c.scissor, boundsOf(op, op.Rect), reach);
        break;
      case scene::Kind::PushClip: {
        clipRecord k = pushed(plan_stack_, op, encloses_[i] != 0);
        plan_stack_.push_back(k);
        break;
      }
      case scene::Kind::PopClip:
        if (plan_stack_.size() > 1) plan_stack_.pop_back();
        break;
      case scene::Kind::Effect:
        if (op.Start >= 0 && static_cast<std::size_t>(op.Start) < s.Effects.size()) {
          const auto& e = s.Effects[static_cast<std::size_t>(op.Start)].Effect;
          // A backdrop effect reads what lies beneath it, so it ends the reach of later occluders.
          p.barrier = e != nullptr && e->Backdrop;
        }
        break;
      case scene::Kind::Block:
        break;  // none left once flattened
    }
  }
  planned_ = true;
  if (!occluders) return;
  occluders_.clear();
  // Walking backwards, occluders_ only holds rectangles of ops drawn after op i.
  for (std::size_t i = s.Ops.size(); i-- > 0;) {
    const cullInfo& p = plan_[i];
    if (p.barrier) {
      occluders_.clear();
      continue;
    }
    if (!occluders_.empty()) {
      const Scissor v = s.Ops[i].Kind == scene::Kind::GlyphRun ? glyphsVisible(s, s.Ops[i], p.vis) : p.vis;
      if (!v.Empty()) {
        for (const auto& [o, area] : occluders_) {
          // Ops with empty visibility, such as clip pushes and pops, are never culled.
          if (o.Left <= v.Left && o.Top <= v.Top && v.Right <= o.Right && v.Bottom <= o.Bottom) {
            culled_[i] = 1;
            Culled++;
            break;
          }
        }
      }
    }
    // The occluder is added after the test, so an op never culls itself.
    if (p.occ.Empty()) continue;
    const std::int64_t area = p.occ.Area();
    // When eight are held, a larger occluder replaces the smallest by area.
    if (occluders_.size() < 8) {
      occluders_.emplace_back(p.occ, area);
      continue;
    }
    std::size_t smallest = 0;
    for (std::size_t k = 1; k < occluders_.size(); k++) {
      if (occluders_[k].second < occluders_[smallest].second) smallest = k;
    }
    if (occluders_[smallest].second < area) occluders_[smallest] = {p.occ, area};
  }
}

}  // namespace velk::gpu
