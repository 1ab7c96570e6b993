// The band drawer of the CPU renderer: frame memory, the per-worker band
// state with its clip stack, and the drawer that splits a damage rectangle at
// effects and hands its bands to the workers.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "velk/internal/raster/coverage.h"
#include "velk/internal/raster/paint.h"
#include "velk/internal/raster/pool.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/scene/fold.h"

namespace velk::raster {

// Frame memory: one anonymous mapping, or zeroed heap memory when mapping
// fails. Unmapped when the record goes.
struct pixels {
  std::span<std::uint8_t> b;
  bool mapped = false;

  pixels() = default;
  pixels(const pixels&) = delete;
  pixels& operator=(const pixels&) = delete;
  ~pixels() { free(); }
  void free();

 private:
  friend std::unique_ptr<pixels> allocPixels(std::size_t n);
  std::unique_ptr<std::uint8_t[]> heap_;
};

std::unique_ptr<pixels> allocPixels(std::size_t n);

// One entry of a band's clip stack.
struct clip {
  raster::shape shape;
  scene::Affine transform;
  scene::Affine inverse;
  bool valid = true;   // the transform is invertible
  bool round = false;  // some corner radius is not 0
  std::int64_t spans = -1;  // where the clip's cached rows begin in spanBuf, or -1
  // Under an affine transform: pixels far inside or outside, decided
  // without the distance (every op drawn in the clip asks at each pixel).
  quickCoverage quick;
};

// An image op's source blurred for one draw: the op is drawn from img, with
// src standing for its Src in img's pixels.
struct blurredImage {
  std::shared_ptr<scene::Image> img;
  scene::Rect src;
};

// A spanBuf entry not yet computed.
inline constexpr std::int32_t kSpanUnknown = INT32_MIN;

// The state of one worker while it draws one band.
struct renderer {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  // The glyphs and stops the ops being drawn index: the scene's, or a
  // block's while its ops are drawn.
  std::span<const scene::Glyph> glyphList;
  std::span<const scene::Stop> stopList;
  std::vector<clip> clips;
  scene::IRect area;  // the band, limited to the image
  // The band narrowed to the clips' pixel boxes: no op touches a pixel outside.
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<float> profile;
  std::vector<std::int32_t> spanBuf;
  // Scratch painters, reused op after op so that drawing allocates nothing.
  painter inside;
  std::optional<painter> border;
  std::vector<rgba> colours;
  // A row's pixels outside its solid run, in runs of one coverage: reused
  // by the rows of a shape's body, where they repeat.
  struct edgePixel {
    std::int64_t x, n;
    float k;
  };
  std::vector<edgePixel> edges;
  // A bordered fill's body-row pixels outside its solid run: the colour
  // blended and its coverage; for a dashed border, the colour in a gap, the
  // outer coverage and the border's coverage before the dash mask.
  struct ringPixel {
    std::int64_t x;
    rgba out;
    float k;
    rgba gap;
    float ov, b;
    // The last blend of this column, by which of out (1) and gap (0) it
    // blended: a column whose old pixel repeats takes the same bytes.
    struct {
      std::uint32_t old = 0, res = 0;
      int which = -1;
    } last;

    void draw(std::uint8_t* line, const rgba& c, int which) {
      std::uint8_t* p = line + x * 4;
      std::uint32_t before;
      std::memcpy(&before, p, 4);
      if (which == last.which && before == last.old) {
        std::memcpy(p, &last.res, 4);
        return;
      }
      blend(p, c, k);
      last.old = before;
      last.which = which;
      std::memcpy(&last.res, p, 4);
    }
  };
  std::vector<ringPixel> ring;
  // A dashed border's mask along the row being drawn.
  std::vector<dashPiece> dashes_row;
  // The drawer's blurred copies of the draw under way, indexed like the ops;
  // empty when no op is blurred.
  std::span<const std::unique_ptr<blurredImage>> blurred;

  void render(Image& img, const scene::Scene& scene, const scene::IRect& band, std::span<const scene::IRect> bounds,
              std::size_t from, std::size_t to, const scene::EffectPixels* px, const scene::BackdropImage* b);
  void clear(scene::Color c);
  void updateBounds();
  void pushClip(const scene::Op& op);
  void popClip();

  // The coverage of pixel (x, y) by every clip, multiplied.
  float clipCoverage(std::int64_t x, std::int64_t y) const;
  // Whether every clip is a plain rectangle or one under a scale and a
  // translation: then the pixels of a row that clipCoverage gives exactly 1
  // form one stretch, and clipSolidAt tells them.
  bool runClips() const;
  bool clipSolidAt(std::int64_t x, std::int64_t y) const;
  // The pixels of row y, within x0..x1, that every clip covers fully.
  span clipSolid(std::int64_t y);

  // The untransformed fills, shadows and glyph runs of a block.
  void block(const scene::Block& b);
  void fill(const scene::Op& op);
  // A fill without a border: its inside at the outer shape's coverage.
  void fillInside(const scene::Op& op, const shape& outer, float opacity);
  void hole(const scene::Op& op);

  // Kinds drawn by the shadow, glyph, image, effect and transformed drawers.
  void shadow(const scene::Op& op);
  void insetShadow(const scene::Op& op);
  void glyphs(const scene::Op& op);
  // One opaque, plain-coloured, uncorrected mask glyph over its pixel box
  // (already within the drawing bounds) with its top-left pixel at (gx, gy).
  void maskOpaque(const scene::Glyph& g, const scene::Atlas& atlas, std::int64_t gx, std::int64_t gy,
                  const scene::IRect& box);
  void transformedGlyphs(const scene::Op& op);
  void image(const scene::Op& op);
  void effect(const scene::Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b);
  void maskedEffect(const scene::Op& op, const scene::EffectPixels* px);
  void transformed(const scene::Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b);

  std::uint8_t* row(std::int64_t y) const { return dst->Pix.data() + y * dst->Stride; }
};

// The premultiplied border colour at (x, y): flat without a border painter,
// else the painter's colour tinted by the border colour.
rgba borderAt(const painter* border, scene::Color border_color, const rgba& flat, float x, float y);
// A bordered fill's pixel: the border colour at its coverage b over the
// inside colour at the shape's coverage ov, premultiplied; opacity and clip
// coverage are applied to the result once.
rgba composeBorder(const rgba& inside, float ov, const rgba& border, float b);

// The work of one pass over the bands.
struct bandJob {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  scene::IRect area;
  std::span<const scene::IRect> bounds;
  std::size_t from = 0, to = 0;
  std::int64_t rows = 0;
  const scene::EffectPixels* px = nullptr;
  const scene::BackdropImage* b = nullptr;
};

// The backdrop reader of a drawer: the pixels under an effect averaged down
// and blurred with repeated edges, kept as floats (multiples of 1/255).
struct backdrop {
  scene::BackdropImage img;
  std::vector<float> tmp;
  std::vector<float> weights;
  float total = 0;
  team lines;
  const Image* dst = nullptr;
  int pass = 0;

  // Fills img with the backdrop g of the image.
  void read(const Image& image, const scene::Backdrop& g);
  // Runs pass 0 (averaging), 1 (rows) or 2 (columns) over its lines, on the
  // raster team when the work pays for more than one worker.
  void run(int p, std::int64_t count, std::int64_t work);
  void line(int member, int i);
  void average(std::int64_t y);
  void blur(float* out, const float* in, std::int64_t step, std::int64_t dist, std::int64_t length, std::int64_t i);
};

// The hash of an effect's fallback cache: by the effect's address, which the
// held reference keeps from being reused.
struct effectHash {
  std::size_t operator()(const std::shared_ptr<const scene::Effect>& e) const noexcept {
    return std::hash<const scene::Effect*>{}(e.get());
  }
};

struct drawer {
  std::vector<std::unique_ptr<renderer>> rs;
  team bands;
  bandJob job;
  backdrop bd;
  // Fallbacks by effect. The key holds the effect, so a freed effect is never
  // taken for a new one made at the same address.
  std::unordered_map<std::shared_ptr<const scene::Effect>, std::unique_ptr<scene::EffectPixels>, effectHash> fx;
  std::vector<std::unique_ptr<blurredImage>> blurred;
  scene::TranslationFolder fold;

  // Draws rectangle r of the scene, split at effects.
  void draw(Image& image, const scene::Scene& s, const scene::IRect& r, std::span<const scene::IRect> bounds);
  scene::EffectPixels* pixelsOf(const std::shared_ptr<const scene::Effect>& e);
  // The blurred copies of the image ops drawn over the area (see blurredImage).
  void blurImages(const scene::Scene& s, const scene::IRect& area, std::span<const scene::IRect> bounds);
  void drawOps(Image& image, const scene::Scene& s, const scene::IRect& area, std::span<const scene::IRect> bounds,
               std::size_t from, std::size_t to, const scene::EffectPixels* px, const scene::BackdropImage* b);
  void band(int member, int part);
  // The backdrop an effect op reads, prepared from the image.
  const scene::BackdropImage* readBackdrop(Image& image, const scene::Scene& s, const scene::Op& op,
                                           const scene::EffectOp& eop);
};

// ---- shadows ----

// The error function as the shadows evaluate it: a rational approximation
// good to about 5e-4, the same on every renderer.
float shadowErf(float x);
// The normal density at x for the deviation sigma.
float gaussian(float x, float sigma);
// The blurred box along y: four samples over the reach of three deviations,
// each with its weight and the box's half-width at its height.
struct boxRows {
  float w = 0, h = 0;  // the box's size
  float r = 0;         // its one corner radius
  bool continuous = false;
  contCorner corner;
  float sigma = 0;

  // For the offset dy of a row's centre from the box's centre: weights,
  // half-widths, their sum S and the narrowest half-width m.
  struct row {
    float w[4], c[4];
    float sum = 0, narrowest = 0;
  };
  row at(float dy) const;
};

// The blurred box of a shadow op at a local point, through the op's Rect
// shape (no threshold).
float transformedShadowAt(const scene::Op& op, const shape& sh, float px, float py);

// transformedShadowAt for the many points of one op: what depends on the op
// alone is prepared once, and a row's samples, which depend on the local y
// alone, are kept while the points share it (along a frame row when the map
// neither rotates nor shears).
class shadowSampler {
 public:
  shadowSampler(const scene::Op& op, const shape& sh);
  float at(float px, float py);

 private:
  shape sh_;
  bool sharp_ = false;  // too little blur: the shape's own coverage
  boxRows rows_;
  float cx_ = 0, cy_ = 0, k_ = 0;
  bool has_row_ = false;
  float row_y_ = 0;
  boxRows::row row_;
};

// ---- glyphs and images ----

// The op's filtered, greyed and tinted colour at (u, v) in image pixels; du
// and dv are the source pixels per target pixel.
rgba sampleOp(const scene::Op& op, float u, float v, float du, float dv);
// An image op's sampler, prepared once per op: what sampleOp does at a point.
struct imageSampler {
  const std::uint8_t* pix = nullptr;
  std::int64_t w = 0;
  std::int64_t lo_x = 0, hi_x = 0, lo_y = 0, hi_y = 0;  // the texels Src allows
  bool empty = true;  // Src shares no texel with the image
  bool pixelated = false, grey = false, tint = false;
  float tr = 0, tg = 0, tb = 0, ta = 0;

  rgba at(float u, float v, float du, float dv) const;
};
// The bilinear sample at (u, v) of texels limited to [lo_x, hi_x] × [lo_y, hi_y].
[[gnu::always_inline]] inline rgba bilinearSample(const std::uint8_t* pix, std::int64_t w, std::int64_t lo_x, std::int64_t hi_x,
                                           std::int64_t lo_y, std::int64_t hi_y, float u, float v) {
  const float tu = u - 0.5f, tv = v - 0.5f;
  const float fl_u = std::floor(tu), fl_v = std::floor(tv);
  const std::int64_t i0 = saturateInt(fl_u), j0 = saturateInt(fl_v);
  const float fu = tu - fl_u, fv = tv - fl_v;
  auto col = [&](std::int64_t i) { return std::max(std::min(i, hi_x), lo_x); };
  auto row = [&](std::int64_t j) { return std::max(std::min(j, hi_y), lo_y); };
  const std::int64_t a0 = col(i0), a1 = col(i0 + 1), b0 = row(j0), b1 = row(j0 + 1);
  const std::uint8_t* p00 = pix + (b0 * w + a0) * 4;
  const std::uint8_t* p10 = pix + (b0 * w + a1) * 4;
  const std::uint8_t* p01 = pix + (b1 * w + a0) * 4;
  const std::uint8_t* p11 = pix + (b1 * w + a1) * 4;
  using f4 = detail::f4;
  const auto load = [](const std::uint8_t* p) {
    return f4{static_cast<float>(p[0]), static_cast<float>(p[1]), static_cast<float>(p[2]), static_cast<float>(p[3])};
  };
  const f4 out = ((load(p11) * fu + load(p01) * (1 - fu)) * fv + (1 - fv) * (load(p10) * fu + load(p00) * (1 - fu))) / 255.0f;
  return {out[0], out[1], out[2], out[3]};
}

[[gnu::always_inline]] inline rgba imageSampler::at(float u, float v, float du, float dv) const {
  if (empty) return {};
  if (pixelated) {
    // Enlarged texels keep edges one target pixel wide.
    const auto sharpen = [](float c, float d) {
      const float t = c - 0.5f;
      const float i = std::floor(t);
      const float f = t - i;
      return i + std::clamp((f - 0.5f) / std::clamp(d, 0.00001f, 1.0f) + 0.5f, 0.0f, 1.0f) + 0.5f;
    };
    u = sharpen(u, du);
    v = sharpen(v, dv);
  }
  rgba c = bilinearSample(pix, w, lo_x, hi_x, lo_y, hi_y, u, v);
  if (grey) {
    const float l = 0.2126f * c.r + 0.7152f * c.g + 0.0722f * c.b;
    c.r = c.g = c.b = l;
  }
  if (tint) {
    c.r *= tr;
    c.g *= tg;
    c.b *= tb;
    c.a *= ta;
  }
  return c;
}

// The sampler of an image op whose Image is set.
imageSampler newSampler(const scene::Op& op);
// The bilinear sample at (u, v) of the image's texels within the rectangle
// (x, y, w, h) cut to the image; transparent when they share no texel.
rgba sample(const scene::Image& img, float u, float v, float x, float y, float w, float h);
// Whether the image op has pixels to draw from: an image with a size and the
// pixels for it, and a source rectangle that shares texels with it.
bool drawableImage(const scene::Op& op);

// ---- transforms ----

// Four channels (0..1) of the atlas at (u, v), bilinear, reading only the
// texels of the rectangle (x, y, w, h); channels beyond the atlas's bytes
// per pixel are 0.
std::array<float, 4> atlasSample(const scene::Atlas& atlas, float u, float v, std::int64_t x, std::int64_t y,
                                 std::int64_t w, std::int64_t h);

// ---- blurs ----

// A copy of the image's Src area averaged down and blurred for the blur.
std::unique_ptr<blurredImage> blurImage(const scene::Rect& src, float blur, const scene::Image& img);
// Blurs `lines` lines of `length` pixels (4 floats each) from src into dst,
// taps beyond a line's ends left out; spread over up to 8 threads of its own.
void blurLines(float* dst, const float* src, std::span<const float> weights, float total, std::int64_t step,
               std::int64_t dist, std::int64_t length, std::int64_t lines);
void blurLine(float* dst, const float* src, std::span<const float> weights, float total, std::int64_t step,
              std::int64_t start, std::int64_t length);
// A float as stored in blur buffers: the nearest multiple of 1/255 in 0..1.
inline float quantiseFloat(float v) { return static_cast<float>(toByte(v)) / 255.0f; }

// Draws each canvas the scene shows whose pixels are out of date.
void drawCanvases(const scene::Scene& s);

}  // namespace velk::raster
