#include <algorithm>
#include <cmath>
#include <iterator>
#include <optional>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/util.h"
#include "velk/internal/raster/raster.h"

namespace velk::gpu {

namespace {

bool transformedOp(const scene::Scene& s, const scene::Op& op) {
  if (op.Transform.Set) return true;
  if (op.Kind != scene::Kind::GlyphRun) return false;
  const auto first = static_cast<std::size_t>(std::max(op.Start, 0));
  const std::size_t end = std::min(static_cast<std::size_t>(std::max(op.End, 0)), s.Glyphs.size());
  for (std::size_t k = first; k < end; k++) {
    if (s.Glyphs[k].Transform.Set) return true;
  }
  return false;
}

// Whether the frame rectangle b reaches into a corner of the rounded clip c:
// the square of the fitted radius at each corner (1.7 times it for continuous
// corners), where the clip's coverage falls below the scissor's.
bool reachesCorner(const clipRecord& c, const scene::Rect& b) {
  if (b.Empty()) return false;
  const scene::Rect& r = c.rect;
  const float f = anyNegative(c.radii) ? 1.7f : 1.0f;
  const float x[4] = {r.X, r.X + r.W, r.X + r.W, r.X};
  const float y[4] = {r.Y, r.Y, r.Y + r.H, r.Y + r.H};
  const float sx[4] = {1, -1, -1, 1}, sy[4] = {1, 1, -1, -1};
  for (std::size_t k = 0; k < 4; k++) {
    const float e = std::fabs(c.radii[k]) * f;
    if (e <= 0) continue;
    const float x0 = sx[k] > 0 ? x[k] : x[k] - e, y0 = sy[k] > 0 ? y[k] : y[k] - e;
    if (b.X < x0 + e && x0 < b.X + b.W && b.Y < y0 + e && y0 < b.Y + b.H) return true;
  }
  return false;
}

bool round(const scene::Float4& r) { return r[0] != 0 || r[1] != 0 || r[2] != 0 || r[3] != 0; }

// The pixel column (or row) that a fractional edge at e cuts, or none for a
// whole-pixel edge, which the scissor applies exactly.
std::optional<std::int64_t> cutColumn(float e) {
  const float f = std::floor(e);
  if (f == e || !std::isfinite(e)) return std::nullopt;
  return static_cast<std::int64_t>(f);
}

// Whether the analytic clips of an unmoved stack (the ancestors above the
// root, then the new clip c) cover the pixels inside `box` as the product of
// their own coverages does when c stands for them all, clipping to its
// rectangle: for a square c, its rectangle being their intersection; for a
// rounded c, no ancestor's edge crossing it at all. Per axis a pixel's
// coverage by an axis-aligned rectangle is its overlap; the product equals
// the intersection's overlap unless two clips' fractional edges cut the same
// column or row.
bool oneRectangleDoes(std::span<const clipRecord> stack, const clipRecord& c, const scene::Rect& own,
                      const scene::IRect& box) {
  const bool rounded = round(c.radii);
  for (int axis = 0; axis < 2; axis++) {
    const std::int64_t lo = axis == 0 ? box.MinX : box.MinY, hi = axis == 0 ? box.MaxX : box.MaxY;
    // Columns cut by some clip's fractional edge inside the box, with the
    // index of the clip (the new one as stack.size()).
    std::int64_t cuts[2 * 16];
    std::size_t who[2 * 16];
    std::size_t n = 0;
    for (std::size_t k = 1; k <= stack.size(); k++) {
      const scene::Rect& r = k < stack.size() ? stack[k].rect : own;
      const float a = axis == 0 ? r.X : r.Y, b = axis == 0 ? r.X + r.W : r.Y + r.H;
      for (const float e : {a, b}) {
        const auto col = cutColumn(e);
        if (!col || *col < lo || *col >= hi) continue;
        // A rounded clip keeps its own shape: any ancestor cutting into it
        // needs the mask.
        if (rounded && k < stack.size()) return false;
        for (std::size_t i = 0; i < n; i++) {
          if (cuts[i] == *col && who[i] != k) return false;
        }
        if (n == std::size(cuts)) return false;
        cuts[n] = *col;
        who[n++] = k;
      }
    }
  }
  return true;
}

}  // namespace

void Builder::markEnclosing(const scene::Scene& s) {
  encloses_.assign(s.Ops.size(), 0);
  pushes_.clear();
  for (std::size_t i = 0; i < s.Ops.size(); i++) {
    const scene::Op& op = s.Ops[i];
    if (op.Kind == scene::Kind::PopClip) {
      if (!pushes_.empty()) pushes_.pop_back();
      continue;
    }
    if (transformedOp(s, op)) {
      for (std::size_t k = pushes_.size(); k-- > 0;) {
        if (encloses_[pushes_[k]] != 0) break;
        encloses_[pushes_[k]] = 1;
      }
    }
    if (op.Kind == scene::Kind::PushClip) pushes_.push_back(i);
  }
}

clipRecord Builder::pushed(std::span<const clipRecord> stack, const scene::Op& op, bool encloses) const {
  const clipRecord& parent = stack.back();
  clipRecord c;
  const scene::Rect b = op.Transform.Set ? op.Transform.Bounds(op.Rect) : op.Rect;
  c.bounds = b.Intersect(parent.bounds);
  c.rect = op.Rect;
  c.radii = fittedRadii(op.Rect, op.Radii, op.Continuous);
  c.shape = {op.Rect, op.Radii, op.Transform, op.Continuous};
  c.moved = parent.moved || op.Transform.Set;
  c.masked = c.moved || (encloses && (parent.masked || round(c.radii)));
  // Content of an analytic clip is clipped by its own shape alone, with the
  // ancestors acting through the scissor; where the clip reaches a rounded
  // ancestor's corner the scissor would let content leak past the curve, so
  // such a clip takes a mask of the whole stack.
  if (!c.masked) {
    for (std::size_t k = 1; k < stack.size() && !c.masked; k++) {
      if (round(stack[k].radii) && reachesCorner(stack[k], c.bounds)) c.masked = true;
    }
  }
  if (!c.bounds.Empty()) {
    c.scissor = {floorI(c.bounds.X), floorI(c.bounds.Y), ceilI(c.bounds.X + c.bounds.W),
                 ceilI(c.bounds.Y + c.bounds.H)};
  }
  // The ancestors of an analytic clip act through the scissor, which is
  // exact only at whole-pixel edges. A square clip stands for them all as
  // the intersection of their rectangles; where that would cover some pixel
  // otherwise than their product (two fractional edges in one pixel), or an
  // ancestor's fractional edge crosses a rounded clip, the clip takes a mask.
  if (!c.masked && stack.size() > 1 && !c.scissor.Empty()) {
    const scene::IRect box{c.scissor.Left, c.scissor.Top, c.scissor.Right, c.scissor.Bottom};
    if (!oneRectangleDoes(stack, c, op.Rect, box)) {
      c.masked = true;
    } else if (!round(c.radii)) {
      for (std::size_t k = 1; k < stack.size(); k++) c.rect = c.rect.Intersect(stack[k].rect);
    }
  }
  return c;
}

bool Builder::prepare(Instance& in, const scene::Affine& t, clipRecord& c) {
  prepared_mask_ = 0;
  if (c.scissor.Empty() || !(in.Rect[2] > 0) || !(in.Rect[3] > 0)) return false;
  if (t.Set && !t.Inverse()) return false;
  if (t.Set) {
    in.Transform0 = {t.A, t.C, t.X, 1};
    in.Transform1 = {t.B, t.D, t.Y, 0};
    in.Transform2 = {t.G, t.H, 0, 0};
  } else {
    in.Transform0 = {1, 0, 0, 0};
    in.Transform1 = {0, 1, 0, 0};
    in.Transform2 = {0, 0, 0, 0};
  }
  in.Clip = rectLane(c.rect);
  in.ClipRadii = c.radii;
  if (!c.masked) return true;
  const scene::Affine& ct = c.shape.Transform;
  std::optional<scene::Vec> offset;
  bool local = c.shape.Radii == scene::Float4{} && stack_.size() >= 2 && &c == &stack_.back() &&
               stack_[stack_.size() - 2].masked;
  if (local) {
    if (t.Set) {
      local = t == ct;
    } else {
      offset = ct.Translation();
      local = offset.has_value();
    }
  }
  std::uintptr_t tex = 0;
  if (local) {
    clipRecord& parent = stack_[stack_.size() - 2];
    tex = clipTexture(parent, std::span<const scene::ClipShape>(clip_shapes_).first(clip_shapes_.size() - 1));
    const scene::Vec o = offset.value_or(scene::Vec{});
    in.Clip = {c.rect.X + o.X, c.rect.Y + o.Y, c.rect.W, c.rect.H};
    const Scissor& ps = parent.scissor;
    in.ClipRadii = {static_cast<float>(ps.Left), static_cast<float>(ps.Top), static_cast<float>(ps.Right - ps.Left),
                    static_cast<float>(ps.Bottom - ps.Top)};
    in.Transform1[3] = 2;
  } else {
    tex = clipTexture(c, clip_shapes_);
    const Scissor& s = c.scissor;
    in.Clip = {static_cast<float>(s.Left), static_cast<float>(s.Top), static_cast<float>(s.Right - s.Left),
               static_cast<float>(s.Bottom - s.Top)};
    in.ClipRadii = {};
    in.Transform1[3] = 1;
  }
  prepared_mask_ = tex;
  return tex != 0;
}

std::uintptr_t Builder::clipTexture(clipRecord& c, std::span<const scene::ClipShape> shapes) {
  if (c.maskTexture != 0) return c.maskTexture;
  const scene::IRect area{std::min(c.scissor.Left, c.scissor.Right), std::min(c.scissor.Top, c.scissor.Bottom),
                          std::max(c.scissor.Left, c.scissor.Right), std::max(c.scissor.Top, c.scissor.Bottom)};
  clipMaskSlot* slot = nullptr;
  for (clipMaskSlot& m : mask_slots_) {
    if (m.area == area && std::equal(m.shapes.begin(), m.shapes.end(), shapes.begin(), shapes.end())) {
      slot = &m;
      break;
    }
  }
  if (slot == nullptr) {
    for (clipMaskSlot& m : mask_slots_) {
      if (m.frame + 1 == frame_ && m.slot == c.maskSlot) {
        slot = &m;
        break;
      }
    }
    if (slot == nullptr) slot = &mask_slots_.emplace_back();
    slot->image = raster::ClipMask(std::move(slot->image), shapes, area);
    slot->area = area;
    slot->shapes.assign(shapes.begin(), shapes.end());
  }
  slot->frame = frame_;
  slot->slot = c.maskSlot;
  std::uintptr_t tex = 0;
  if (image_texture_ != nullptr && *image_texture_ && slot->image != nullptr) tex = (*image_texture_)(*slot->image);
  c.maskTexture = tex;
  return tex;
}

void Builder::dropIdleMasks(std::int64_t budget) {
  // Most recent first; an insertion sort keeps equal frames in order and allocates nothing.
  for (std::size_t i = 1; i < mask_slots_.size(); i++) {
    for (std::size_t j = i; j > 0 && mask_slots_[j - 1].frame < mask_slots_[j].frame; j--) {
      std::swap(mask_slots_[j - 1], mask_slots_[j]);
    }
  }
  for (std::size_t i = 0; i < mask_slots_.size(); i++) {
    const clipMaskSlot& m = mask_slots_[i];
    if (m.frame == frame_) continue;
    budget -= m.image != nullptr ? static_cast<std::int64_t>(m.image->Pix.size()) : 0;
    if (budget < 0) {
      mask_slots_.erase(mask_slots_.begin() + static_cast<std::ptrdiff_t>(i), mask_slots_.end());
      return;
    }
  }
}

void Builder::markFill(Instance& in, bool transformed, const clipRecord& c) const {
  if (transformed) return;
  const bool border = in.UV[0] > 0 || in.UV[1] > 0 || in.UV[2] > 0 || in.UV[3] > 0;
  if (GeneralFill && in.Params[2] < 0.5f && !border && in.UV == Lane{}) in.UV = {1e-6f, 0, 0, 0};
  if (ClipSkip && !NoClipSkip && in.Transform1[3] == 0 && !c.masked && c.radii == scene::Float4{}) {
    const scene::Rect& k = c.rect;
    const float x = in.Rect[0], y = in.Rect[1], w = in.Rect[2], h = in.Rect[3];
    if (k.X <= x - 3 && k.Y <= y - 3 && x + w + 3 <= k.X + k.W && y + h + 3 <= k.Y + k.H) in.Transform1[3] = 3;
  }
}

}  // namespace velk::gpu
