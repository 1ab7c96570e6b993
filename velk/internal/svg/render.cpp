/*
 * Rasterises a compiled Doc into an RGBA image. Renderer walks the Node tree through DrawNode and
 * Content; each fill or stroke is flattened and turned by Cover into a coverage mask in cov_,
 * which Paint blends into a Layer. Nodes with a clip, a mask or partial group opacity draw into a
 * separate layer taken from the renderer's free list and composite it onto their parent. Each
 * Layer keeps a Dirty rectangle, so clearing, compositing and the final copy touch only drawn
 * pixels. Begin must run before Take, since it sets the canvas size that layers use.
 */
#include "velk/internal/svg/render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <mutex>
#include <numbers>

#include "base/error.h"
#include "velk/internal/svg/compile.h"
#include "velk/internal/svg/svg.h"

namespace velk::svg {

// Gives premultiplied bytes. Alpha is the colour's alpha times opacity in [0, 1], with NaN
// becoming 0, because clamp passes NaN through. For example, red 1 at alpha 0.5 gives red 128 and
// alpha 128.
std::array<uint8_t, 4> Premul(const Rgba& c, double opacity) noexcept {
  double a = std::clamp(c.A * opacity, 0.0, 1.0);
  if (std::isnan(a)) a = 0;
  auto ch = [a](double v) {
    v = std::isnan(v) ? 0 : std::clamp(v, 0.0, 1.0);
    return static_cast<uint8_t>(v * a * 255 + 0.5);
  };
  return {ch(c.R), ch(c.G), ch(c.B), static_cast<uint8_t>(a * 255 + 0.5)};
}

// Rectangles that do not overlap give the default empty Rect, so callers only need to test Empty.
Rect Rect::Intersect(const Rect& r) const noexcept {
  Rect o{std::max(X0, r.X0), std::max(Y0, r.Y0), std::min(X1, r.X1), std::min(Y1, r.Y1)};
  return o.Empty() ? Rect{} : o;
}

// An empty side is ignored, so a default Dirty unioned with r gives r.
Rect Rect::Union(const Rect& r) const noexcept {
  if (Empty()) return r;
  if (r.Empty()) return *this;
  return {std::min(X0, r.X0), std::min(Y0, r.Y0), std::max(X1, r.X1), std::max(Y1, r.Y1)};
}

// Hands the layer back to the renderer for clearing and reuse; an empty LayerRef does nothing.
LayerRef::~LayerRef() {
  if (l_ != nullptr) r_->release(std::move(l_));
}

// A new size discards the free layers, which were sized for the old canvas. Layers still out are
// dropped when they come back, by release's size test.
void Renderer::Begin(int64_t w, int64_t h, const Rgba& current) {
  if (w != w_ || h != h_) {
    w_ = w;
    h_ = h;
    free_.clear();
  }
  current_ = current;
}

// Returns an empty LayerRef once kMaxLayers are out, so callers must test it. New layers start
// zeroed, and reused ones were cleared by release.
LayerRef Renderer::Take() {
  if (live_ >= kMaxLayers) return {};
  ++live_;
  if (!free_.empty()) {
    std::unique_ptr<Layer> l = std::move(free_.back());
    free_.pop_back();
    return {this, std::move(l)};
  }
  auto l = std::make_unique<Layer>();
  l->Pix.assign(static_cast<size_t>(w_ * h_ * 4), 0);
  return {this, std::move(l)};
}

// Clears only the Dirty rows, so a reused layer is all zero again at a cost that follows the drawn
// area, not the canvas.
void Renderer::release(std::unique_ptr<Layer> l) {
  --live_;
  const Rect d = l->Dirty;
  if (!d.Empty()) {
    for (int64_t y = d.Y0; y < d.Y1; ++y) {
      std::memset(l->Pix.data() + (y * w_ + d.X0) * 4, 0, static_cast<size_t>(d.W() * 4));
    }
  }
  l->Dirty = {};
  // A layer of an earlier size (the canvas changed while it was out) is not kept.
  if (l->Pix.size() == static_cast<size_t>(w_ * h_ * 4)) free_.push_back(std::move(l));
}

// Keeps free layers from the front while their bytes total at most bytes, and always keeps at
// least one. With 4 MiB layers and 64 MiB, sixteen are kept; a single 100 MiB layer is still kept
// alone.
void Renderer::Trim(size_t bytes) {
  size_t keep = 0, total = 0;
  while (keep < free_.size() && (keep == 0 || total + free_[keep]->Pix.size() <= bytes)) {
    total += free_[keep]->Pix.size();
    ++keep;
  }
  free_.resize(keep);
}

// The negated test also drops NaN opacity. An opaque or Single node without clip or mask passes
// its opacity down to its content and needs no layer.
void Renderer::DrawNode(const Node& n, Layer& dst, const Matrix& m, double opacity) {
  const double a = opacity * n.Opacity;
  if (!(a > 0)) return;
  const Matrix mm = m.Mul(n.M);
  if (n.Clip == nullptr && n.Mask == nullptr && (n.Opacity >= 1 || n.Single)) {
    Content(n, dst, mm, a);
    return;
  }
  // With no layer to spare the node is not drawn, which is what bounds live layers under deeply
  // nested opacity.
  LayerRef l = Take();
  if (!l) return;
  // The content is drawn at full opacity; the clip and mask then scale the layer, and only the
  // compositing step applies a.
  Content(n, *l, mm, 1);
  if (n.Clip != nullptr) Clip(*l, *n.Clip, mm, n.BBox, n.HasBox);
  if (n.Mask != nullptr) Mask(*l, *n.Mask, mm, n.BBox, n.HasBox);
  Composite(dst, *l, a);
}

// Groups recurse into their kids; a shape draws its fill and stroke in the order StrokeFirst
// chooses, with the later one on top.
void Renderer::Content(const Node& n, Layer& dst, const Matrix& m, double opacity) {
  if (n.Shape == nullptr) {
    for (const Node* k : n.Kids) DrawNode(*k, dst, m, opacity);
    return;
  }
  if (n.Shape->StrokeFirst) {
    Stroke(*n.Shape, dst, m, opacity, n.BBox);
    Fill(*n.Shape, dst, m, opacity, n.BBox);
  } else {
    Fill(*n.Shape, dst, m, opacity, n.BBox);
    Stroke(*n.Shape, dst, m, opacity, n.BBox);
  }
}

void Renderer::Fill(const svg::Shape& s, Layer& dst, const Matrix& m, double opacity, const Box& bbox) {
  if (s.Fill.Kind == kPaintNone || s.Path == nullptr) return;
  // flat_ and the other Polys members are scratch buffers reused across shapes; each is Reset
  // before being filled.
  flat_.Reset();
  Flatten(*s.Path, true, m, flat_);
  Rect rect;
  if (!Cover(flat_, s.EvenOdd, rect)) return;
  Paint(dst, rect, s.Fill, m, opacity * s.FillOpacity, bbox);
}

// The stroke is built in user space and moved to device space afterwards. The tolerance 0.1/k
// keeps flattening near a tenth of a device pixel; for example, a stretch of 10 gives 0.01 user
// units.
void Renderer::Stroke(const svg::Shape& s, Layer& dst, const Matrix& m, double opacity, const Box& bbox) {
  if (s.Stroke.Kind == kPaintNone || s.Path == nullptr || !(s.Width > 0)) return;
  // A non-finite stretch (a NaN or infinite transform) is no stroke, as a
  // collapsed one is.
  const double k = m.Stretch();
  if (!(k > 0) || !std::isfinite(k)) return;
  flat_.Reset();
  Flatten(*s.Path, false, m, flat_);
  const Polys* src = &flat_;
  if (!s.Dashes.empty()) {
    dashed_.Reset();
    // The number of dashes is capped at kMaxDashes however long the dash list is.
    Dash(flat_, s.Dashes, s.DashOffset, dashed_, kMaxDashes);
    src = &dashed_;
  }
  outline_.Reset();
  stroker_.HW = s.Width / 2;
  stroker_.Join = s.Join;
  stroker_.Cap = s.Cap;
  stroker_.Miter = s.Miter;
  stroker_.Tol = 0.1 / k;
  stroker_.Out = &outline_;
  stroker_.Stroke(*src);
  // The outline to device space (inline: it runs over every outline point).
  for (Point& q : outline_.Pts) q = {m.A * q.X + m.C * q.Y + m.E, m.B * q.X + m.D * q.Y + m.F};
  Rect rect;
  if (!Cover(outline_, false, rect)) return;
  Paint(dst, rect, s.Stroke, m, opacity * s.StrokeOpacity, bbox);
}

// Any point outside ±2^24, or any NaN (which fails every comparison), drops the whole shape. The
// bounds run from floor(min) to ceil(max) + 1; for example, x from 2.3 to 5.7 gives columns 2 to
// 7. They are clipped to the canvas, and points are shifted to that rectangle before the float
// conversion.
bool Renderer::Cover(const Polys& ps, bool even_odd, Rect& rect) {
  if (ps.Len() == 0) return false;
  // Beyond ±2^24 single-precision coordinates stop being whole numbers.
  constexpr double kLimit = 16'777'216;
  double x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  bool first = true;
  for (size_t i = 0; i < ps.Len(); ++i) {
    for (Point p : ps.Poly(i)) {
      if (!(p.X > -kLimit && p.X < kLimit && p.Y > -kLimit && p.Y < kLimit)) return false;
      if (first) {
        x0 = x1 = p.X;
        y0 = y1 = p.Y;
        first = false;
      } else {
        x0 = std::min(x0, p.X);
        x1 = std::max(x1, p.X);
        y0 = std::min(y0, p.Y);
        y1 = std::max(y1, p.Y);
      }
    }
  }
  const Rect bounds{static_cast<int64_t>(std::floor(x0)), static_cast<int64_t>(std::floor(y0)),
                    static_cast<int64_t>(std::ceil(x1)) + 1, static_cast<int64_t>(std::ceil(y1)) + 1};
  rect = bounds.Intersect({0, 0, w_, h_});
  if (rect.Empty()) return false;
  z_.Reset(rect.W(), rect.H());
  const double ox = static_cast<double>(rect.X0), oy = static_cast<double>(rect.Y0);
  for (size_t i = 0; i < ps.Len(); ++i) {
    std::span<const Point> poly = ps.Poly(i);
    z_.MoveTo(static_cast<float>(poly[0].X - ox), static_cast<float>(poly[0].Y - oy));
    for (size_t j = 1; j < poly.size(); ++j) {
      z_.LineTo(static_cast<float>(poly[j].X - ox), static_cast<float>(poly[j].Y - oy));
    }
    z_.ClosePath();
  }
  // cov_ only grows. Its first cov_used_ bytes hold the mask in rows of rect.W() bytes, which
  // Paint reads for the same rect.
  cov_used_ = static_cast<size_t>(rect.W() * rect.H());
  if (cov_.size() < cov_used_) cov_.resize(cov_used_);
  std::span<uint8_t> cov(cov_.data(), cov_used_);
  if (even_odd) {
    z_.MaskEvenOdd(cov, rect.W());
  } else {
    z_.Mask(cov, rect.W());
  }
  return true;
}

// A gradient in bounding-box units over a box of zero width or height falls back to a plain
// colour, or draws nothing. Colours are premultiplied, fully covered opaque pixels are stored
// directly, and everything else blends over with the coverage applied. For example, red 200 at
// coverage 128 contributes about 100.
void Renderer::Paint(Layer& dst, const Rect& rect, const svg::Paint& p, const Matrix& m, double opacity,
                     const Box& bbox) {
  if (p.Kind == kPaintGradient) {
    if (p.Grad == nullptr) return;
    if (p.Grad->BBox && (bbox.W == 0 || bbox.H == 0)) {
      // No box to span: the paint's fallback colour, when it names one.
      if (p.Fallback != kPaintNone) Paint(dst, rect, svg::Paint{.Kind = p.Fallback, .Color = p.FallbackColor}, m, opacity, bbox);
      return;
    }
    paintGradient(dst, rect, *p.Grad, m, opacity, bbox);
    return;
  }
  if (p.Kind != kPaintColor && p.Kind != kPaintCurrent) return;
  const auto [r, g, b, a] = Premul(p.Kind == kPaintCurrent ? current_ : p.Color, opacity);
  if (a == 0) return;
  const int64_t rw = rect.W();
  for (int64_t y = rect.Y0; y < rect.Y1; ++y) {
    const uint8_t* c = cov_.data() + (y - rect.Y0) * rw;
    uint8_t* px = dst.Pix.data() + (y * w_ + rect.X0) * 4;
    for (int64_t x = 0; x < rw; ++x, px += 4) {
      const uint32_t cv = c[x];
      if (cv == 0) continue;
      if (cv == 255 && a == 255) {
        px[0] = r;
        px[1] = g;
        px[2] = b;
        px[3] = 255;
      } else {
        Over(px, Div255(r * cv), Div255(g * cv), Div255(b * cv), Div255(a * cv));
      }
    }
  }
  // Dirty grows by the whole rect, even where coverage was zero.
  dst.Dirty = dst.Dirty.Union(rect);
}

// Opacity becomes a byte factor; 0.9 gives 230. At 255 the source is blended unscaled, and only
// the source's Dirty area is read.
void Renderer::Composite(Layer& dst, const Layer& src, double opacity) const {
  const Rect d = src.Dirty;
  if (d.Empty()) return;
  const double o = std::isnan(opacity) ? 0 : std::clamp(opacity, 0.0, 1.0);
  const uint32_t k = static_cast<uint32_t>(o * 255 + 0.5);
  for (int64_t y = d.Y0; y < d.Y1; ++y) {
    const uint8_t* s = src.Pix.data() + (y * w_ + d.X0) * 4;
    uint8_t* px = dst.Pix.data() + (y * w_ + d.X0) * 4;
    for (int64_t x = d.X0; x < d.X1; ++x, s += 4, px += 4) {
      if (s[3] == 0) continue;
      if (k == 255) {
        Over(px, s[0], s[1], s[2], s[3]);
      } else {
        Over(px, Div255(s[0] * k), Div255(s[1] * k), Div255(s[2] * k), Div255(s[3] * k));
      }
    }
  }
  dst.Dirty = dst.Dirty.Union(d);
}

// The mask must hold one byte per pixel of the layer's Dirty rectangle, row by row with no
// padding, since v advances one byte per visited pixel. Dirty is not reduced, even where the mask
// clears pixels.
void Renderer::Scale(Layer& l, std::span<const uint8_t> mask) const {
  const Rect d = l.Dirty;
  if (d.Empty()) return;
  const uint8_t* v = mask.data();
  for (int64_t y = d.Y0; y < d.Y1; ++y) {
    uint8_t* px = l.Pix.data() + (y * w_ + d.X0) * 4;
    for (int64_t x = d.X0; x < d.X1; ++x, px += 4, ++v) {
      const uint32_t m = *v;
      if (m == 255) continue;
      if (m == 0) {
        std::memset(px, 0, 4);
        continue;
      }
      px[0] = Div255(px[0] * m);
      px[1] = Div255(px[1] * m);
      px[2] = Div255(px[2] * m);
      px[3] = Div255(px[3] * m);
    }
  }
}

namespace {

// Renderers kept between drawings, and free layer bytes each keeps: enough
// for icons and pictures to redraw without allocating, without holding a
// deep document's canvases forever.
constexpr size_t kPooledRenderers = 16;
// 64 MiB is sixteen 1024² layers of 4 MiB each.
constexpr size_t kKeptLayerBytes = size_t{64} << 20;

struct Pool {
  std::mutex mu;
  std::vector<std::unique_ptr<Renderer>> free;
};

Pool& pool() {
  // A leaked singleton, so the pool outlives static destruction.
  static Pool* p = new Pool;  // never destroyed: drawings may run while the process exits
  return *p;
}

}  // namespace

RendererPool::Lease RendererPool::Get() {
  Pool& p = pool();
  {
    std::lock_guard lock(p.mu);
    if (!p.free.empty()) {
      std::unique_ptr<Renderer> r = std::move(p.free.back());
      p.free.pop_back();
      return Lease(std::move(r));
    }
  }
  // An empty pool means a new renderer, created outside the lock.
  return Lease(std::make_unique<Renderer>());
}

RendererPool::Lease::~Lease() {
  if (r_ == nullptr) return;
  // Trimmed before the lock is taken. Beyond kPooledRenderers the renderer is not kept and is
  // destroyed together with the lease.
  r_->Trim(kKeptLayerBytes);
  Pool& p = pool();
  std::lock_guard lock(p.mu);
  if (p.free.size() < kPooledRenderers) p.free.push_back(std::move(r_));
}

base::Result<std::unique_ptr<Doc>> Parse(std::string_view data) { return ParseAndCompile(data); }

void Doc::Draw(const Image& dst, Color current, bool stretch) const {
  // stretch fills the image on both axes regardless of aspect; otherwise the document's own Par
  // applies.
  const Aspect aspect = stretch ? Aspect{.None = true, .AX = 0, .AY = 0, .Slice = false} : Par;
  DrawMatrix(dst, current,
             ViewBoxTransform(View, aspect, static_cast<double>(dst.W), static_cast<double>(dst.H)));
}

void Doc::DrawRotated(const Image& dst, Color current, double w, double h, double degrees) const {
  const double t = degrees * std::numbers::pi / 180.0;
  const Matrix r{std::cos(t), std::sin(t), -std::sin(t), std::cos(t), 0, 0};
  // The matrices apply right to left: the view box is fitted to w×h, the centre of that area is
  // moved to the origin, it is rotated, then it is moved to the image centre. With y pointing
  // down, positive degrees turn clockwise on screen.
  const Matrix m = Translate(static_cast<double>(dst.W) / 2, static_cast<double>(dst.H) / 2)
                       .Mul(r)
                       .Mul(Translate(-w / 2, -h / 2))
                       .Mul(ViewBoxTransform(View, Par, w, h));
  DrawMatrix(dst, current, m);
}

void Doc::DrawMatrix(const Image& dst, Color current, const Matrix& m) const {
  if (dst.W <= 0 || dst.H <= 0 || Root == nullptr) return;
  // The last row needs only W·4 bytes; for example, 10×10 at stride 48 needs 9·48 + 40 = 472
  // bytes.
  if (dst.Stride < dst.W * 4 || dst.Pix.size() < static_cast<size_t>((dst.H - 1) * dst.Stride + dst.W * 4)) {
    base::Misusef("svg: Draw into a {}×{} image of stride {} over {} bytes; give the image (H−1)·Stride + W·4 bytes "
                  "and a stride of at least W·4",
                  dst.W, dst.H, dst.Stride, dst.Pix.size());
  }
  RendererPool::Lease r = RendererPool::Get();
  // The currentColor bytes are scaled to 0..1 for the renderer.
  r->Begin(dst.W, dst.H, {current.R / 255.0, current.G / 255.0, current.B / 255.0, current.A / 255.0});
  LayerRef l = r->Take();
  // The layer is packed at W·4 bytes per row, while the image has its own stride, so the copy
  // below converts the offsets.
  r->DrawNode(*Root, *l, m, 1);
  const Rect d = l->Dirty;
  for (int64_t y = d.Y0; y < d.Y1; ++y) {
    const uint8_t* s = l->Pix.data() + (y * dst.W + d.X0) * 4;
    uint8_t* px = dst.Pix.data() + y * dst.Stride + d.X0 * 4;
    for (int64_t x = d.X0; x < d.X1; ++x, s += 4, px += 4) {
      // Only the Dirty area is touched: opaque pixels replace the image's pixels, partial ones
      // blend over what the image already holds, and transparent ones leave it unchanged.
      if (s[3] == 255) {
        std::memcpy(px, s, 4);
      } else if (s[3] != 0) {
        Over(px, s[0], s[1], s[2], s[3]);
      }
    }
  }
}

}  // namespace velk::svg
