// Clip paths and masks: one byte per pixel over the dirty rectangle of the
// layer being clipped or masked, multiplied into it before it is composited.
#include <algorithm>
#include <vector>

#include "velk/internal/svg/render.h"

namespace velk::svg {

void Renderer::Clip(Layer& l, const ClipDef& cd, const Matrix& m, const Box& bbox, bool has_box) {
  if (l.Dirty.Empty()) return;
  Scale(l, ClipMask(cd, m, bbox, has_box, l.Dirty));
}

std::vector<uint8_t> Renderer::ClipMask(const ClipDef& cd, const Matrix& m, const Box& bbox, bool has_box,
                                        const Rect& area) {
  std::vector<uint8_t> mask(static_cast<size_t>(area.W() * area.H()), 0);
  Matrix cm = m.Mul(cd.M);
  if (cd.BBox) {
    if (!has_box || bbox.W == 0 || bbox.H == 0) return mask;
    cm = cm.Mul({bbox.W, 0, 0, bbox.H, bbox.X, bbox.Y});
  }
  for (const Node* k : cd.Kids) clipNode(*k, cm, area, mask);
  // The clip path's own clip path; the compiler bounds these chains.
  if (cd.Clip != nullptr) {
    const std::vector<uint8_t> other = ClipMask(*cd.Clip, m, bbox, has_box, area);
    for (size_t i = 0; i < mask.size(); ++i) mask[i] = Div255(uint32_t{mask[i]} * other[i]);
  }
  return mask;
}

void Renderer::clipNode(const Node& n, const Matrix& m, const Rect& area, std::span<uint8_t> mask) {
  const Matrix mm = m.Mul(n.M);
  if (n.Shape == nullptr) {
    for (const Node* k : n.Kids) clipNode(*k, mm, area, mask);
    return;
  }
  if (n.Shape->Path == nullptr) return;
  flat_.Reset();
  Flatten(*n.Shape->Path, true, mm, flat_);
  Rect rect;
  if (!Cover(flat_, n.Shape->EvenOdd, rect)) return;
  const Rect in = rect.Intersect(area);
  for (int64_t y = in.Y0; y < in.Y1; ++y) {
    const uint8_t* c = cov_.data() + (y - rect.Y0) * rect.W() + (in.X0 - rect.X0);
    uint8_t* a = mask.data() + (y - area.Y0) * area.W() + (in.X0 - area.X0);
    for (int64_t x = 0; x < in.W(); ++x) {
      const uint32_t cv = c[x], av = a[x];
      a[x] = static_cast<uint8_t>(av + cv - Div255(av * cv));
    }
  }
}

void Renderer::Mask(Layer& l, const MaskDef& md, const Matrix& m, const Box& bbox, bool has_box) {
  const Rect area = l.Dirty;
  if (area.Empty()) return;
  std::vector<uint8_t> mask(static_cast<size_t>(area.W() * area.H()), 0);
  Box region = md.Region;
  Matrix cm = m;
  if (md.Units || md.Content) {
    if (!has_box || bbox.W == 0 || bbox.H == 0) {
      Scale(l, mask);
      return;
    }
    if (md.Units) {
      region = {bbox.X + region.X * bbox.W, bbox.Y + region.Y * bbox.H, region.W * bbox.W, region.H * bbox.H};
    }
    if (md.Content) cm = m.Mul({bbox.W, 0, 0, bbox.H, bbox.X, bbox.Y});
  }
  {
    // Without a layer for the content (too many alive) the mask is empty and
    // the node draws nothing.
    LayerRef content = Take();
    if (!content) {
      Scale(l, mask);
      return;
    }
    for (const Node* k : md.Kids) DrawNode(*k, *content, cm, 1);
    // The mask's own mask applies to its content, over the same element.
    if (md.Mask != nullptr) Mask(*content, *md.Mask, m, bbox, has_box);
    for (int64_t y = area.Y0; y < area.Y1; ++y) {
      const uint8_t* px = content->Pix.data() + (y * w_ + area.X0) * 4;
      uint8_t* v = mask.data() + (y - area.Y0) * area.W();
      for (int64_t x = 0; x < area.W(); ++x, px += 4) {
        // Luminance of the premultiplied colour (so alpha is in it); the
        // weights sum to 256.
        const uint32_t lum = md.Alpha ? px[3] : (54u * px[0] + 183u * px[1] + 19u * px[2] + 128u) >> 8;
        v[x] = static_cast<uint8_t>(std::min(lum, 255u));
      }
    }
  }
  Path p;
  p.Rect(region.X, region.Y, region.W, region.H, 0, 0);
  flat_.Reset();
  Flatten(p, true, m, flat_);
  Rect rect;
  const bool ok = Cover(flat_, false, rect);
  for (int64_t y = area.Y0; y < area.Y1; ++y) {
    uint8_t* v = mask.data() + (y - area.Y0) * area.W();
    for (int64_t x = area.X0; x < area.X1; ++x) {
      uint8_t& b = v[x - area.X0];
      if (ok && x >= rect.X0 && x < rect.X1 && y >= rect.Y0 && y < rect.Y1) {
        b = Div255(uint32_t{b} * cov_[static_cast<size_t>((y - rect.Y0) * rect.W() + (x - rect.X0))]);
      } else {
        b = 0;
      }
    }
  }
  Scale(l, mask);
}

}  // namespace velk::svg
