// The renderer: walks a document's drawable tree and draws it on the
// processor into premultiplied RGBA layers. Shapes are flattened, covered by
// the path rasteriser and painted through that coverage; group opacity, clip
// paths and masks draw on offscreen layers that are composited back.
//
// Internal to the package; svg.h is the public face. Tests reach the pieces
// (the byte arithmetic, the layers, the stroker) through here.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velk/internal/svg/drawable.h"
#include "velk/internal/svg/flatten.h"
#include "velk/internal/svg/stroke.h"
#include "velk/internal/vec/rasterizer.h"

namespace velk::svg {

// Layers alive at once in one drawing, the drawing's own included. Each is a
// full canvas: without a bound, nested groups with opacity, clips or masks
// would hold canvas after canvas. A node that needs one more draws nothing.
inline constexpr int kMaxLayers = 16;

// Rounded t/255 for t a product of two bytes.
constexpr uint8_t Div255(uint32_t t) noexcept {
  return static_cast<uint8_t>((t + ((t + 128) >> 8) + 128) >> 8);
}

// Source-over of one premultiplied pixel onto px[0..3].
inline void Over(uint8_t* px, uint8_t r, uint8_t g, uint8_t b, uint8_t a) noexcept {
  uint32_t inv = 255u - a;
  px[0] = static_cast<uint8_t>(r + Div255(px[0] * inv));
  px[1] = static_cast<uint8_t>(g + Div255(px[1] * inv));
  px[2] = static_cast<uint8_t>(b + Div255(px[2] * inv));
  px[3] = static_cast<uint8_t>(a + Div255(px[3] * inv));
}

// c premultiplied by its alpha times opacity, each channel clamped to 0..1.
std::array<uint8_t, 4> Premul(const Rgba& c, double opacity) noexcept;

// An integer rectangle, half-open; empty when X0 ≥ X1 or Y0 ≥ Y1.
struct Rect {
  int64_t X0 = 0, Y0 = 0, X1 = 0, Y1 = 0;
  bool Empty() const noexcept { return X0 >= X1 || Y0 >= Y1; }
  int64_t W() const noexcept { return X1 - X0; }
  int64_t H() const noexcept { return Y1 - Y0; }
  // (0, 0, 0, 0) when they do not meet.
  Rect Intersect(const Rect& r) const noexcept;
  Rect Union(const Rect& r) const noexcept;
  friend bool operator==(const Rect&, const Rect&) = default;
};

// An offscreen canvas: W·H·4 bytes, premultiplied. Every byte outside Dirty
// is 0.
struct Layer {
  std::vector<uint8_t> Pix;
  Rect Dirty;
};

// The gradient parameter at (x, y) of gradient space after the spread
// method; none where the gradient is undefined.
bool GradientAt(const Gradient& g, double x, double y, double& t) noexcept;
// The 256 premultiplied colours of t = i/255.
void GradientTable(const Gradient& g, std::span<std::array<uint8_t, 4>, 256> table, const Rgba& current,
                   double opacity) noexcept;

class Renderer;

// A layer taken from a renderer, given back when the holder goes.
class LayerRef {
 public:
  LayerRef() = default;
  LayerRef(Renderer* r, std::unique_ptr<Layer> l) noexcept : r_(r), l_(std::move(l)) {}
  LayerRef(LayerRef&& o) noexcept = default;
  LayerRef& operator=(LayerRef&&) = delete;
  LayerRef(const LayerRef&) = delete;
  LayerRef& operator=(const LayerRef&) = delete;
  ~LayerRef();
  explicit operator bool() const noexcept { return l_ != nullptr; }
  Layer& operator*() const noexcept { return *l_; }
  Layer* operator->() const noexcept { return l_.get(); }

 private:
  Renderer* r_ = nullptr;
  std::unique_ptr<Layer> l_;
};

// One drawing's working state, reused from drawing to drawing: the
// rasteriser, coverage and polygon buffers and the cleared layers only grow.
// A renderer serves one drawing at a time.
class Renderer {
 public:
  // Sets the canvas size (dropping layers of another size) and the caller's
  // colour, each channel in 0..1.
  void Begin(int64_t w, int64_t h, const Rgba& current);
  int64_t Width() const noexcept { return w_; }
  int64_t Height() const noexcept { return h_; }

  // A cleared canvas-sized layer; an empty reference when kMaxLayers are
  // taken.
  LayerRef Take();
  int LiveLayers() const noexcept { return live_; }
  // Keeps at most `bytes` of free layers (one at least).
  void Trim(size_t bytes);

  void DrawNode(const Node& n, Layer& dst, const Matrix& m, double opacity);
  void Content(const Node& n, Layer& dst, const Matrix& m, double opacity);
  void Fill(const svg::Shape& s, Layer& dst, const Matrix& m, double opacity, const Box& bbox);
  void Stroke(const svg::Shape& s, Layer& dst, const Matrix& m, double opacity, const Box& bbox);
  // Rasterises ps into the coverage buffer over the returned rectangle;
  // false when nothing of it can show.
  bool Cover(const Polys& ps, bool even_odd, Rect& rect);
  std::span<const uint8_t> Coverage() const noexcept { return {cov_.data(), cov_used_}; }
  // Blends p through the coverage into dst over rect.
  void Paint(Layer& dst, const Rect& rect, const svg::Paint& p, const Matrix& m, double opacity, const Box& bbox);
  // Source-over of src's dirty pixels onto dst, scaled by opacity.
  void Composite(Layer& dst, const Layer& src, double opacity) const;
  // Multiplies l's dirty pixels by a mask of one byte per dirty pixel.
  void Scale(Layer& l, std::span<const uint8_t> mask) const;
  void Clip(Layer& l, const ClipDef& cd, const Matrix& m, const Box& bbox, bool has_box);
  std::vector<uint8_t> ClipMask(const ClipDef& cd, const Matrix& m, const Box& bbox, bool has_box, const Rect& area);
  void Mask(Layer& l, const MaskDef& md, const Matrix& m, const Box& bbox, bool has_box);

 private:
  friend class LayerRef;
  void release(std::unique_ptr<Layer> l);
  void paintGradient(Layer& dst, const Rect& rect, const Gradient& g, const Matrix& m, double opacity,
                     const Box& bbox);
  void clipNode(const Node& n, const Matrix& m, const Rect& area, std::span<uint8_t> mask);

  int64_t w_ = 0;
  int64_t h_ = 0;
  Rgba current_;
  vec::Rasterizer z_;
  std::vector<uint8_t> cov_;
  size_t cov_used_ = 0;
  Polys flat_;
  Polys dashed_;
  Polys outline_;
  Stroker stroker_;
  std::vector<std::unique_ptr<Layer>> free_;
  int live_ = 0;
};

// The process-wide pool of renderers. A drawing takes one and gives it back
// when done, however it ends.
class RendererPool {
 public:
  class Lease {
   public:
    explicit Lease(std::unique_ptr<Renderer> r) noexcept : r_(std::move(r)) {}
    Lease(const Lease&) = delete;
    Lease& operator=(const Lease&) = delete;
    ~Lease();
    Renderer& operator*() const noexcept { return *r_; }
    Renderer* operator->() const noexcept { return r_.get(); }

   private:
    std::unique_ptr<Renderer> r_;
  };
  static Lease Get();
};

}  // namespace velk::svg
