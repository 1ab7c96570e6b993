/*
 * Holds the scene's shared machinery. Images get unique ids and a resize step, and decoded pixels
 * in several layouts are converted to premultiplied RGBA. Blocks are groups of ops that are sealed
 * once, and their ink and atlas boxes are precomputed. AppendBlock, InlineBlocks and Flat copy a
 * block's contents into a scene, shifting its glyph, stop and wide indices to match. A Block op is
 * accepted inside a sealed block only when the child was sealed first and so has a nonzero ID. The
 * rest is colour math: corner radii fitting, text coverage correction, Oklab conversion and byte
 * quantisation.
 */
#include "velk/internal/scene/scene.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <iterator>
#include <span>

#include "base/error.h"

namespace velk::scene {

namespace {

// Ids start at 1; relaxed ordering is enough because only uniqueness matters.
std::atomic<std::uint64_t> last_image_id{0};

std::size_t bytesPerPixel(ColorModel m) {
  switch (m) {
    case ColorModel::RGBA:
    case ColorModel::NRGBA:
      return 4;
    case ColorModel::RGB:
      return 3;
    case ColorModel::Gray:
    case ColorModel::Alpha:
      return 1;
  }
  // Reached only for a value outside the listed models.
  return 4;
}

// One straight-alpha 8-bit component premultiplied as image/draw does it:
// widened to 16 bits, scaled by the 16-bit alpha, narrowed again.
std::uint8_t premul(std::uint8_t c, std::uint8_t a) {
  // For c = 255 and a = 128: c16 = 65535 and a16 = 32896, the product divided by 0xffff is 32896,
  // and shifting right by 8 gives 128.
  const std::uint32_t c16 = c * 0x101u;
  const std::uint32_t a16 = a * 0x101u;
  return static_cast<std::uint8_t>((c16 * a16 / 0xffff) >> 8);
}

// Declared ahead because visit and visitScene call each other for nested canvases.
void visitScene(const Scene& s, std::vector<const Image*>& seen,
                const std::function<void(const std::shared_ptr<Image>&)>& fn);

void visit(const std::shared_ptr<Image>& im, std::vector<const Image*>& seen,
           const std::function<void(const std::shared_ptr<Image>&)>& fn) {
  if (!im || !im->Scene) return;
  // `seen` stops an image from being reported twice and stops scenes that contain each other from
  // recursing forever. An image is reported only after the canvases inside its own scene.
  if (std::find(seen.begin(), seen.end(), im.get()) != seen.end()) return;
  seen.push_back(im.get());
  visitScene(*im->Scene, seen, fn);
  fn(im);
}

void visitScene(const Scene& s, std::vector<const Image*>& seen,
                const std::function<void(const std::shared_ptr<Image>&)>& fn) {
  // Canvases are reached through Image ops and through the images held by effects.
  for (const Op& op : s.Ops) {
    if (op.Kind == Kind::Image) visit(op.Image, seen, fn);
  }
  for (const EffectOp& e : s.Effects) {
    for (const auto& im : e.Images) visit(im, seen, fn);
  }
}

}  // namespace

Image::Image() : id_(last_image_id.fetch_add(1, std::memory_order_relaxed) + 1) {}

void Image::Resize(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0) {
    base::Misusef("scene: Image.Resize({}, {}): a size cannot be negative", w, h);
  }
  W = w;
  H = h;
  // An image that has a Scene and no pixels keeps an empty Pix. Any other image gets w·h·4 bytes.
  if (!(Scene && Pix.empty())) {
    const auto n = static_cast<std::size_t>(w * h * 4);
    if (Pix.capacity() < n) {
      // Growing allocates a fresh zero-filled buffer instead of copying the old bytes.
      Pix = std::vector<std::uint8_t>(n);
    } else {
      Pix.resize(n);
    }
  }
  // Bumped on every call, even when the size is unchanged.
  ++version_;
}

std::shared_ptr<Image> NewImage(DecodedImage src) {
  // Negative extents clamp to 0. An empty image skips the stride and length checks below.
  const std::int64_t dx = std::max<std::int64_t>(src.Bounds.Dx(), 0);
  const std::int64_t dy = std::max<std::int64_t>(src.Bounds.Dy(), 0);
  const std::size_t bpp = bytesPerPixel(src.Model);
  const auto row = static_cast<std::size_t>(dx) * bpp;
  if (dx > 0 && dy > 0) {
    if (src.Stride < 0 || static_cast<std::size_t>(src.Stride) < row) {
      base::Misusef("scene: NewImage: the stride {} is shorter than a row of {} bytes; pass the "
                    "bytes from one row to the next",
                    src.Stride, row);
    }
    // The last row needs only its own bytes. For example, 3 rows of 12 bytes at stride 16 need
    // 16·2 + 12 = 44 bytes.
    const std::size_t need = static_cast<std::size_t>(src.Stride) * static_cast<std::size_t>(dy - 1) + row;
    if (src.Pix.size() < need) {
      base::Misusef("scene: NewImage: {} bytes of pixels for a {}×{} image of stride {} that needs {}",
                    src.Pix.size(), dx, dy, src.Stride, need);
    }
  }
  auto im = std::make_shared<Image>();
  im->W = dx;
  im->H = dy;
  const auto n = static_cast<std::size_t>(dx * dy * 4);
  // The bytes are already premultiplied RGBA, start at the origin and are tightly packed. They are
  // moved without conversion, and resize trims or pads them to w·h·4.
  if (src.Model == ColorModel::RGBA && src.Bounds.MinX == 0 && src.Bounds.MinY == 0 &&
      static_cast<std::size_t>(src.Stride) == row) {
    im->Pix = std::move(src.Pix);
    im->Pix.resize(n);
    return im;
  }
  im->Pix.resize(n);
  std::uint8_t* out = im->Pix.data();
  for (std::int64_t y = 0; y < dy; ++y) {
    const std::uint8_t* in = src.Pix.data() + static_cast<std::size_t>(y * src.Stride);
    for (std::int64_t x = 0; x < dx; ++x, out += 4, in += bpp) {
      switch (src.Model) {
        case ColorModel::RGBA:
          std::copy(in, in + 4, out);
          break;
        case ColorModel::NRGBA:
          // Straight alpha is premultiplied per channel. RGB and Gray become opaque, and Alpha
          // fills all four channels with its value.
          out[0] = premul(in[0], in[3]);
          out[1] = premul(in[1], in[3]);
          out[2] = premul(in[2], in[3]);
          out[3] = in[3];
          break;
        case ColorModel::RGB:
          out[0] = in[0];
          out[1] = in[1];
          out[2] = in[2];
          out[3] = 255;
          break;
        case ColorModel::Gray:
          out[0] = out[1] = out[2] = in[0];
          out[3] = 255;
          break;
        case ColorModel::Alpha:
          out[0] = out[1] = out[2] = out[3] = in[0];
          break;
      }
    }
  }
  return im;
}

// Scale, Text and the atlases are left as they are. clear() keeps each vector's storage for the
// next frame.
void Scene::Reset(std::int64_t width, std::int64_t height, scene::Color clear) {
  Width = width;
  Height = height;
  Clear = clear;
  Drawn = {};
  Ops.clear();
  Glyphs.clear();
  Stops.clear();
  Effects.clear();
  Words.clear();
  Wide.clear();
  Blocks.clear();
  Canvases.clear();
}

// Gives the block a fresh ID on every call and recomputes Ink and both texel boxes. Returns false
// on a transformed op, an image, an out-of-range Wide, stop or glyph index, a missing or unsealed
// child block, or any other op kind.
bool Block::Seal() {
  static std::atomic<std::uint64_t> last_id{0};
  ID = last_id.fetch_add(1, std::memory_order_relaxed) + 1;
  Ink = {}, MaskTexels = {}, ColorTexels = {};
  bool any = false;
  float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  // The boxes the damage tracker gives these ops, before its reach.
  const auto ink = [&](float x, float y, float w, float h) {
    // Grows the running box; the first box sets it outright.
    x0 = any ? std::min(x0, x) : x, y0 = any ? std::min(y0, y) : y;
    x1 = any ? std::max(x1, x + w) : x + w, y1 = any ? std::max(y1, y + h) : y + h;
    any = true;
  };
  const auto wideOK = [&](std::uint16_t w) { return w <= Wide.size(); };
  for (const Op& op : Ops) {
    if (op.Transform.Set || op.Image || !wideOK(op.Wide)) return false;
    if (HasStops(op.Paint) &&
        !(op.Stops[0] >= 0 && op.Stops[0] <= op.Stops[1] && static_cast<std::size_t>(op.Stops[1]) <= Stops.size())) {
      return false;
    }
    switch (op.Kind) {
      case Kind::Fill:
        ink(op.Rect.X, op.Rect.Y, op.Rect.W, op.Rect.H);
        break;
      case Kind::Shadow:
        if (op.Inset) {
          ink(op.Cast.X, op.Cast.Y, op.Cast.W, op.Cast.H);
        } else {
          // An outer shadow reaches 1.5·blur + 1 pixels past its rect; for example, blur 2 gives
          // 4.
          const float g = 1.5f * op.Blur + 1;
          ink(op.Rect.X - g, op.Rect.Y - g, op.Rect.W + 2 * g, op.Rect.H + 2 * g);
        }
        break;
      case Kind::GlyphRun:
        if (!(op.Start >= 0 && op.Start <= op.End && static_cast<std::size_t>(op.End) <= Glyphs.size())) return false;
        for (auto i = static_cast<std::size_t>(op.Start); i < static_cast<std::size_t>(op.End); ++i) {
          const Glyph& g = Glyphs[i];
          if (g.Transform.Set || !wideOK(g.Wide)) return false;
          // The glyph's box is the larger of its drawn size and its atlas texel size.
          ink(g.X, g.Y, std::max(g.W, static_cast<float>(g.UW)), std::max(g.H, static_cast<float>(g.VH)));
          // Coloured and subpixel glyphs take their texels from the colour atlas; all others come
          // from the mask atlas.
          IRect& texels = g.Colored || g.Subpixel ? ColorTexels : MaskTexels;
          texels = texels.Union({g.U, g.V, g.U + g.UW, g.V + g.VH});
        }
        break;
      case Kind::Block: {
        if (op.Start < 0 || static_cast<std::size_t>(op.Start) >= Blocks.size()) return false;
        const Block* b = Blocks[static_cast<std::size_t>(op.Start)].get();
        if (b == nullptr || b->ID == 0) return false;
        // A child with no ops adds no ink, but its texel boxes are still merged.
        if (!b->Ops.empty()) ink(b->Ink.X, b->Ink.Y, b->Ink.W, b->Ink.H);
        MaskTexels = MaskTexels.Union(b->MaskTexels);
        ColorTexels = ColorTexels.Union(b->ColorTexels);
        break;
      }
      default:
        return false;
    }
  }
  if (any) {
    // A width and height that reach the far edges exactly when added back.
    float w = x1 - x0, h = y1 - y0;
    while (x0 + w < x1) w = std::nextafter(w, HUGE_VALF);
    while (y0 + h < y1) h = std::nextafter(h, HUGE_VALF);
    Ink = {x0, y0, w, h};
  }
  return true;
}

// Appends a copy of the block's glyphs, stops, wide entries and ops to `s`. Glyph, stop and wide
// indices are offset by the sizes `s` had before the call. Each nested Block op is replaced, in
// place and recursively, by its child's contents. If the combined wide table would pass 0xFFFF
// entries, the block's wide entries are dropped and its Wide indices become 0.
void AppendBlock(Scene& s, const Block& b) {
  const auto g0 = static_cast<std::int32_t>(s.Glyphs.size()), st0 = static_cast<std::int32_t>(s.Stops.size());
  const bool wide = !b.Wide.empty() && s.Wide.size() + b.Wide.size() <= 0xFFFF;
  const auto w0 = static_cast<std::uint16_t>(s.Wide.size());
  const auto moved = [&](std::uint16_t w) -> std::uint16_t {
    // A Wide of 0 stays 0. Any other value is offset, so w0 = 5 turns 2 into 7.
    return w == 0 || !wide ? std::uint16_t{0} : static_cast<std::uint16_t>(w + w0);
  };
  const std::size_t gi = s.Glyphs.size();
  s.Glyphs.insert(s.Glyphs.end(), b.Glyphs.begin(), b.Glyphs.end());
  if (!b.Wide.empty()) {
    for (std::size_t i = gi; i < s.Glyphs.size(); ++i) s.Glyphs[i].Wide = moved(s.Glyphs[i].Wide);
    if (wide) s.Wide.insert(s.Wide.end(), b.Wide.begin(), b.Wide.end());
  }
  s.Stops.insert(s.Stops.end(), b.Stops.begin(), b.Stops.end());
  const auto rebase = [&](Op& op) {
    // For example, with g0 = 10 a run of 0..2 becomes 10..12.
    if (op.Kind == Kind::GlyphRun) op.Start += g0, op.End += g0;
    if (HasStops(op.Paint)) op.Stops[0] += st0, op.Stops[1] += st0;
    op.Wide = moved(op.Wide);
  };
  // Without nested blocks, the ops are inserted in one batch and then rebased.
  if (b.Blocks.empty()) {
    const std::size_t oi = s.Ops.size();
    s.Ops.insert(s.Ops.end(), b.Ops.begin(), b.Ops.end());
    for (std::size_t i = oi; i < s.Ops.size(); ++i) rebase(s.Ops[i]);
    return;
  }
  // Ops are appended one at a time here so that each child's contents land where its Block op
  // stood. Block ops with a bad index or a null child are skipped.
  for (const Op& op : b.Ops) {
    if (op.Kind != Kind::Block) {
      rebase(s.Ops.emplace_back(op));
    } else if (op.Start >= 0 && static_cast<std::size_t>(op.Start) < b.Blocks.size() &&
               b.Blocks[static_cast<std::size_t>(op.Start)] != nullptr) {
      AppendBlock(s, *b.Blocks[static_cast<std::size_t>(op.Start)]);
    }
  }
}

namespace {

// Returns nullptr for a non-Block op or an index outside Blocks.
const Block* blockOf(const Scene& s, const Op& op) {
  if (op.Kind != Kind::Block || op.Start < 0 || static_cast<std::size_t>(op.Start) >= s.Blocks.size()) return nullptr;
  return s.Blocks[static_cast<std::size_t>(op.Start)].get();
}

// Appends ops to dst, each Block op among them (a block of `holder`) as
// copies of what it holds.
void appendExpanded(Scene& dst, const Scene& holder, std::span<const Op> ops) {
  for (const Op& op : ops) {
    if (op.Kind != Kind::Block) {
      dst.Ops.push_back(op);
    } else if (const Block* b = blockOf(holder, op)) {
      AppendBlock(dst, *b);
    }
  }
}

}  // namespace

void InlineBlocks(Scene& s, std::size_t from) {
  // `from` is clamped to the op count, and the ops before the first Block op stay in place.
  const auto first = std::find_if(s.Ops.begin() + static_cast<std::ptrdiff_t>(std::min(from, s.Ops.size())),
                                  s.Ops.end(), [](const Op& op) { return op.Kind == Kind::Block; });
  if (first == s.Ops.end()) return;
  // The tail is moved out first because the expansion appends to s.Ops itself. s.Blocks stays
  // intact, so the Block ops can still be resolved.
  const std::vector<Op> tail(std::make_move_iterator(first), std::make_move_iterator(s.Ops.end()));
  s.Ops.erase(first, s.Ops.end());
  appendExpanded(s, s, tail);
}

// Returns `s` itself when it holds no Block op. Otherwise it fills `flat` with a copy of `s` whose
// blocks are expanded and whose Blocks list is emptied; the result is valid while `flat` is
// unchanged.
const Scene& Flat(const Scene& s, Scene& flat) {
  if (std::none_of(s.Ops.begin(), s.Ops.end(), [](const Op& op) { return op.Kind == Kind::Block; })) return s;
  flat.Width = s.Width, flat.Height = s.Height, flat.Scale = s.Scale, flat.Clear = s.Clear;
  flat.Glyphs.assign(s.Glyphs.begin(), s.Glyphs.end());
  flat.Stops.assign(s.Stops.begin(), s.Stops.end());
  flat.Effects.assign(s.Effects.begin(), s.Effects.end());
  flat.Words.assign(s.Words.begin(), s.Words.end());
  flat.Wide.assign(s.Wide.begin(), s.Wide.end());
  flat.Blocks.clear();
  flat.Text = s.Text;
  flat.MaskAtlas = s.MaskAtlas, flat.ColorAtlas = s.ColorAtlas;
  flat.Canvases.assign(s.Canvases.begin(), s.Canvases.end());
  flat.Drawn = s.Drawn;
  flat.Ops.clear();
  appendExpanded(flat, s, s.Ops);
  return flat;
}

WordRun Scene::AddWords(std::size_t n) {
  const std::size_t off = Words.size();
  if (off + n > UINT32_MAX) {
    base::Misusef("scene: AddWords({}): a frame holds at most 2^32 uniform words", n);
  }
  // New words are zero-filled. The returned run is their offset and count.
  Words.resize(off + n, 0);
  return {static_cast<std::uint32_t>(off), static_cast<std::uint32_t>(n)};
}

void Scene::EachCanvas(const std::function<void(const std::shared_ptr<Image>&)>& fn) const {
  std::vector<const Image*> seen;
  // Canvases listed explicitly come first, then those reached through ops and effects. The shared
  // `seen` reports each image at most once.
  for (const auto& im : Canvases) visit(im, seen, fn);
  visitScene(*this, seen, fn);
}

Backdrop Scene::BackdropOf(const scene::Rect& area, float blur, std::int64_t width,
                           std::int64_t height) const {
  // A nonzero Drawn caps the size that is passed on; when both parts are zero, the size is used as
  // given.
  if (Drawn.X != 0 || Drawn.Y != 0) {
    width = std::min(width, Drawn.X);
    height = std::min(height, Drawn.Y);
  }
  return scene::BackdropOf(area, blur, width, height);
}

// One factor f scales all four radii, so the corners keep their ratios. For example, W = 10 with
// top radii 8 + 8 = 16 gives f = 0.625. Negative results clamp to 0.
Float4 FitRadii(const Rect& r, const Float4& radii) {
  float f = 1;
  const auto side = [&f](float length, float sum) {
    if (sum > 0 && length < sum) f = std::min(f, length / sum);
  };
  side(r.W, radii[0] + radii[1]);
  side(r.W, radii[2] + radii[3]);
  side(r.H, radii[0] + radii[3]);
  side(r.H, radii[1] + radii[2]);
  Float4 out;
  for (std::size_t i = 0; i < 4; ++i) out[i] = std::max(radii[i] * f, 0.0f);
  return out;
}

std::pair<Rect, Float4> InnerRadii(const Rect& r, const Float4& radii, const Float4& border) {
  const float top = border[0], right = border[1], bottom = border[2], left = border[3];
  const Rect inner{r.X + left, r.Y + top, r.W - left - right, r.H - top - bottom};
  const Float4 widest{std::max(top, left), std::max(top, right), std::max(bottom, right),
                      std::max(bottom, left)};
  Float4 in;
  bool continuous = false;
  for (std::size_t i = 0; i < 4; ++i) {
    // Each corner loses the wider of its two adjacent borders; for example, radius 10 with top 2
    // and left 4 becomes 6.
    in[i] = std::max(std::abs(radii[i]) - widest[i], 0.0f);
    continuous = continuous || radii[i] < 0;
  }
  Float4 out = FitRadii(inner, in);
  // If any input radius is negative, every output radius is negated.
  if (continuous) {
    for (float& v : out) v = -v;
  }
  return {inner, out};
}

namespace {

float darkness(const std::array<float, 3>& c) {
  // The luma weights give 1 for luma ≤ 0.5 and 0 for luma ≥ 0.75, with a linear ramp between.
  return std::clamp(3 - 4 * (0.30f * c[0] + 0.59f * c[1] + 0.11f * c[2]), 0.0f, 1.0f);
}

float correct(float a, float k, float f, const Float4& g) {
  // For k > 0 this raises coverage: a = 0.5 with k = 1 gives 0.5·2 / 1.5 ≈ 0.667. Both this step
  // and the a1(1 − a1) term keep 0 at 0 and 1 at 1.
  const float a1 = a * (k + 1) / (a * k + 1);
  return std::clamp(a1 + a1 * (1 - a1) * ((g[0] * f + g[1]) * a1 + (g[2] * f + g[3])), 0.0f, 1.0f);
}

float linearByte(std::uint8_t c) {
  const double v = static_cast<double>(c) / 255;
  // The sRGB transfer function: linear below 0.04045 and a 2.4 power curve above it.
  if (v <= 0.04045) return static_cast<float>(v / 12.92);
  return static_cast<float>(std::pow((v + 0.055) / 1.055, 2.4));
}

float cubeRoot(float v) { return static_cast<float>(std::cbrt(static_cast<double>(v))); }

}  // namespace

float TextCoverage(float a, float contrast, float boost, const std::array<float, 3>& c,
                   const Float4& g) {
  const float k = boost + contrast * darkness(c);
  // The colour's brightness, with green weighted twice as much as red and blue.
  const float f = 0.25f * c[0] + 0.5f * c[1] + 0.25f * c[2];
  return correct(a, k, f, g);
}

std::array<float, 3> SubpixelCoverage(const std::array<float, 3>& a, float contrast, float boost,
                                      const std::array<float, 3>& c, const Float4& g) {
  const float k = boost + contrast * darkness(c);
  // Each subpixel channel is corrected with its own coverage and its own colour component.
  return {correct(a[0], k, c[0], g), correct(a[1], k, c[1], g), correct(a[2], k, c[2], g)};
}

std::array<float, 3> Oklab(Color c) {
  // Converts sRGB to Oklab by way of linear RGB, returning L, a and b.
  const float r = linearByte(c.R), g = linearByte(c.G), b = linearByte(c.B);
  const float l = 0.4122214615f * r + 0.5363325477f * g + 0.0514459945f * b;
  const float m = 0.2119034976f * r + 0.6806995273f * g + 0.1073969603f * b;
  const float s = 0.0883024633f * r + 0.2817188501f * g + 0.6299787164f * b;
  const float l1 = cubeRoot(l), m1 = cubeRoot(m), s1 = cubeRoot(s);
  return {0.2104542553f * l1 + 0.7936177850f * m1 - 0.0040720468f * s1,
          1.9779984951f * l1 - 2.4285922050f * m1 + 0.4505937099f * s1,
          0.0259040371f * l1 + 0.7827717662f * m1 - 0.8086757660f * s1};
}

std::uint8_t ToByte(float v) {
  // NaN and values ≤ 0 give 0, and values ≥ 1 give 255. Anything else rounds half up, so 0.5 gives
  // floor(128) = 128.
  if (!(v > 0)) return 0;
  if (v >= 1) return 255;
  return static_cast<std::uint8_t>(std::floor(255 * v + 0.5f));
}

}  // namespace velk::scene
