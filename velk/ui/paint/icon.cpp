/*
 * Parses SVG sources into shared SVG objects, each with its own id, and paints them two ways. As
 * an icon, the document is rasterised in black into an alpha mask that the text system caches
 * under a hashed key, then drawn like a glyph tinted with the icon's colour. As a picture, it is
 * drawn in full colour into an image that the engine keeps in a map keyed by id, size, stretch and
 * colour, within a byte budget that evicts pictures not drawn in the current frame. The element
 * front gives icons a natural size from their text size and the document's aspect.
 */
#include "velk/ui/paint/icon.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <cstring>
#include <numbers>

#define XXH_STATIC_LINKING_ONLY
#include <xxhash.h>

#include "velk/internal/scene/scene.h"
#include "velk/internal/svg/svg.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/binding.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/paint/pathpaint.h"

namespace velk::ui {

namespace {
// Starts at 0 and is pre-incremented, so the first id is 1; being atomic, documents parsed on
// different threads still get distinct ids.
std::atomic<std::uint64_t> nextSVG{0};
}  // namespace

SVG::SVG(std::unique_ptr<svg::Doc> doc) : doc_(std::move(doc)), id_(++nextSVG) {
  const auto [w, h] = doc_->Size();
  w_ = static_cast<float>(w), h_ = static_cast<float>(h);
}
SVG::~SVG() = default;

base::Result<std::shared_ptr<const SVG>> ParseSVG(std::string_view source) {
  // A parse error is returned as it is.
  auto doc = BASE_TRY(svg::Parse(source));
  return std::shared_ptr<const SVG>(new SVG(std::move(doc)));
}

std::shared_ptr<const SVG> MustParseSVG(std::string_view source) {
  auto r = ParseSVG(source);
  // A failed parse is reported as misuse; otherwise the document is returned.
  if (!r) base::Misusef("ui: {}", r.error().Text());
  return *std::move(r);
}

namespace detail {

// Folds the angle into [0, 360) and rounds it to a sixteenth of a degree, so nearly equal angles
// share one cached mask. -90 becomes 270, and 359.99 rounds up to 360 and then wraps to 0.
float iconRotation(float degrees) {
  double r = std::fmod(static_cast<double>(degrees), 360.0);
  if (r < 0) r += 360;
  r = std::round(16 * r) / 16;
  if (r >= 360) r = 0;
  return static_cast<float>(r);
}

// The canvas is the bounding box of the rotated icon, grown so that it differs from the icon's
// size by an even count, which lets drawIcon centre it by a whole pixel, plus a pixel of margin on
// each side. A 10 by 20 icon at 90 degrees gives 20 by 10, returned as 22 by 12.
std::pair<int, int> iconCanvas(int iw, int ih, float r) {
  if (r == 0) return {iw, ih};
  const double a = static_cast<double>(r) * std::numbers::pi / 180;
  const double c = std::abs(std::cos(a)), s = std::abs(std::sin(a));
  auto cw = static_cast<int>(std::ceil(iw * c + ih * s)), ch = static_cast<int>(std::ceil(iw * s + ih * c));
  if ((cw - iw) % 2) ++cw;
  if ((ch - ih) % 2) ++ch;
  return {cw + 2, ch + 2};
}

text::MaskBitmap rasterizeIcon(svgs& s) {
  const iconJob& j = s.job;
  const auto n = static_cast<std::size_t>(j.cw) * static_cast<std::size_t>(j.ch);
  // canvasFor: the one canvas, resized and cleared.
  if (s.canvas.size() < 4 * n) s.canvas.resize(4 * n);
  // Only the first n pixels are cleared; a larger canvas left over from before keeps its storage.
  std::fill_n(s.canvas.begin(), 4 * n, std::uint8_t{0});
  s.canvasW = j.cw, s.canvasH = j.ch;
  const svg::Image dst{std::span(s.canvas.data(), 4 * n), j.cw, j.ch, 4 * static_cast<std::int64_t>(j.cw)};
  const svg::Color black{0, 0, 0, 255};
  if (j.rotate != 0) {
    j.s->Doc().DrawRotated(dst, black, j.w, j.h, static_cast<double>(j.rotate));
  } else {
    j.s->Doc().Draw(dst, black);
  }
  if (s.mask.size() < n) s.mask.resize(n);
  // The mask is the alpha channel of the black rendering.
  for (std::size_t i = 0; i < n; ++i) s.mask[i] = s.canvas[4 * i + 3];
  ++s.rasterized;
  // The mask handed back is a copy, so the scratch buffers can be reused by the next icon.
  return {j.cw, j.ch, std::vector<std::uint8_t>(s.mask.begin(), s.mask.begin() + static_cast<std::ptrdiff_t>(n))};
}

namespace {

// The second half of a picture's key in the engine's map: size, stretch
// and the currentColor stand-in packed in 59 bits (sizes are at most 4096).
std::uint64_t pictureBits(int w, int h, bool stretch, Color c) {
  // Width sits in bits 0 to 12, height in 13 to 25, stretch in bit 26, and the colour's RGBA in
  // bits 27 to 58.
  const std::uint32_t rgba = static_cast<std::uint32_t>(c.R) | static_cast<std::uint32_t>(c.G) << 8 |
                             static_cast<std::uint32_t>(c.B) << 16 | static_cast<std::uint32_t>(c.A) << 24;
  return static_cast<std::uint64_t>(w) | static_cast<std::uint64_t>(h) << 13 |
         static_cast<std::uint64_t>(stretch) << 26 | static_cast<std::uint64_t>(rgba) << 27;
}
// Masks the width, height and stretch bits and leaves out the colour, so two keys with equal
// masked bits have the same shape.
constexpr std::uint64_t kShapeBits = (std::uint64_t{1} << 27) - 1;

std::uint64_t bytesOf(const Picture& p) { return p.img ? p.img->Pix.size() : 0; }

}  // namespace

// A hit marks the picture as drawn in this frame. On a miss, an image is taken over from another
// colour of the same shape, or a new one is made after the budget is enforced. The document is
// then drawn into it and stored under the key.
std::shared_ptr<scene::Image> picture(Engine& e, const SVG& s, int w, int h, Color color, bool stretch) {
  auto& map = e.svgs();
  const std::uint64_t frame = e.frame();
  const std::pair<std::uint64_t, std::uint64_t> key{s.ID(), pictureBits(w, h, stretch, color)};
  if (auto it = map.find(key); it != map.end()) {
    it->second.used = frame;
    return it->second.img;
  }
  std::shared_ptr<scene::Image> img;
  // Another colour of the same shape not drawn in this frame gives its storage.
  for (auto it = map.lower_bound({s.ID(), 0}); it != map.end() && it->first.first == s.ID(); ++it) {
    if ((it->first.second & kShapeBits) == (key.second & kShapeBits) && it->second.used != frame && it->second.img) {
      img = std::move(it->second.img);
      map.erase(it);
      // The taken-over image is cleared because the document is drawn over what is already there.
      // It has the same size as the new picture, so the budget is unchanged.
      std::fill(img->Pix.begin(), img->Pix.end(), std::uint8_t{0});
      break;
    }
  }
  const std::uint64_t need = 4 * static_cast<std::uint64_t>(w) * static_cast<std::uint64_t>(h);
  if (!img) {
    // Keep the engine's pictures within budget: evict those not drawn in
    // this frame, least recently drawn first.
    std::uint64_t total = need;
    for (const auto& [k, p] : map) total += bytesOf(p);
    // Eviction stops when every remaining picture was drawn in this frame, so the total can stay
    // over budget for that frame.
    while (total > kPictureBudget) {
      auto oldest = map.end();
      for (auto it = map.begin(); it != map.end(); ++it) {
        if (it->second.used != frame && (oldest == map.end() || it->second.used < oldest->second.used)) oldest = it;
      }
      if (oldest == map.end()) break;
      total -= bytesOf(oldest->second);
      map.erase(oldest);
    }
    img = std::make_shared<scene::Image>();
    img->Resize(w, h);
  }
  const svg::Image dst{std::span(img->Pix.data(), img->Pix.size()), w, h, 4 * static_cast<std::int64_t>(w)};
  s.Doc().Draw(dst, svg::Color{color.R, color.G, color.B, color.A}, stretch);
  img->Changed();
  e.paintState.get().painter.svgScratch().rendered++;
  map[key] = {img, frame};
  return img;
}

}  // namespace detail

// ---- The element front -----------------------------------------------------------

namespace detail {

// The natural size of an image or icon; (0, 0) for other kinds and until
// images exist.
std::pair<float, float> intrinsicSize(const Node& n) {
  // A raster image's own size is preferred over a document's.
  const PaintExtra& px = extraIn(n);
  if (n.kind == kImage) {
    if (px.image) return {static_cast<float>(px.image->w), static_cast<float>(px.image->h)};
    if (px.svg) return px.svg->Size();
    return {0, 0};
  }
  if (n.kind == kIcon) {
    // An icon is as high as its text and as wide as its picture's aspect.
    const float size = resolvedText(n).size;
    if (px.svg) {
      const auto [w, h] = px.svg->Size();
      // A 24 by 16 document at text size 12 gives an icon 18 wide and 12 high.
      if (h > 0) return {size * w / h, size};
    }
    return {size, size};
  }
  return {0, 0};
}
Node* coreIcon(Engine& e, const SVG* icon, const std::source_location& at) {
  // The building count is raised here; Icon calls endBuild once the node is made.
  ++e.binds.building;
  Node* n = e.newElement(kIcon, at);
  extraOf(*n).svg = icon;
  if (icon && icon->Size().second > 0) n->aspect = icon->Size().first / icon->Size().second;
  return n;
}
}  // namespace detail

Element Icon(Context& c, const SVG* icon, std::source_location at) {
  detail::Engine* e = detail::engineOf(c);
  // Without an engine the result is an empty element.
  if (!e) return {};
  detail::Node* n = detail::coreIcon(*e, icon, at);
  detail::endBuild(*e);
  return e->handle(*n);
}

// ---- The painter's icon and picture steps ---------------------------------------

detail::svgs& Painter::svgScratch() {
  // The scratch is made the first time it is needed.
  if (!svgsScratch) svgsScratch = std::make_unique<detail::svgs>();
  return *svgsScratch;
}

void Painter::Icon(const SVG& icon, Rect r, Color c) { drawIcon(&icon, r, c, 0); }

void Painter::drawIcon(const SVG* svgp, Rect box, Color c, float degrees) {
  // Nothing is drawn without a document, with a transparent colour, or when the box is not
  // visible.
  if (!svgp || c.A == 0 || !visible(box, box.W + box.H)) return;
  const scene::Rect sr = snap(box);
  // Snapped sizes outside 1 to 4096 pixels are not drawn.
  if (!(sr.W >= 1 && sr.W <= 4096 && sr.H >= 1 && sr.H <= 4096)) return;
  const int iw = static_cast<int>(sr.W), ih = static_cast<int>(sr.H);
  const float r = detail::iconRotation(degrees);
  const auto [cw, ch] = detail::iconCanvas(iw, ih, r);
  // The key's bytes are a marker byte, then the document id, width, height and rotation bits, each
  // in little-endian order, hashed with the icon seed.
  std::uint8_t bytes[21];
  bytes[0] = 0x73;
  const std::uint64_t id = svgp->ID();
  for (int i = 0; i < 8; ++i) bytes[1 + i] = static_cast<std::uint8_t>(id >> (8 * i));
  const auto uw = static_cast<std::uint32_t>(iw), uh = static_cast<std::uint32_t>(ih), ur = std::bit_cast<std::uint32_t>(r);
  for (int i = 0; i < 4; ++i) {
    bytes[9 + i] = static_cast<std::uint8_t>(uw >> (8 * i));
    bytes[13 + i] = static_cast<std::uint8_t>(uh >> (8 * i));
    bytes[17 + i] = static_cast<std::uint8_t>(ur >> (8 * i));
  }
  const std::uint64_t key = XXH3_64bits_withSeed(bytes, sizeof bytes, detail::iconSeed());
  detail::svgs& ss = svgScratch();
  // The job must be set before Mask, because the rasterising callback reads it; it is cleared
  // again afterwards.
  ss.job = {svgp, iw, ih, cw, ch, r};
  const text::GlyphImage img = txt->Mask(key, [&ss] { return detail::rasterizeIcon(ss); });
  ss.job.s = nullptr;
  if (!img.OK) return;
  scene::Glyph g;
  // The canvas is centred on the snapped box: a 10 pixel icon on a 22 pixel canvas starts 6 pixels
  // to its left.
  g.X = sr.X - static_cast<float>((cw - iw) / 2);
  g.Y = sr.Y - static_cast<float>((ch - ih) / 2);
  g.W = img.W, g.H = img.H;
  g.U = img.X, g.V = img.Y, g.UW = img.W, g.VH = img.H;
  g.Color = {c.R, c.G, c.B, detail::alphaTimes(c.A, opacity)};
  g.Wide = glyphWide(c);
  const auto at = static_cast<std::int32_t>(s->Glyphs.size());
  s->Glyphs.push_back(g);
  scene::Op op;
  op.Kind = scene::Kind::GlyphRun;
  op.Start = at, op.End = at + 1;
  add(op);
}

void Painter::drawSVG(const SVG* svgp, Rect box, std::array<float, 4> radii, Fit fit, bool gray, Color current) {
  if (!svgp) return;
  const auto [sw, sh] = svgp->Size();
  if (!(sw > 0) || !(sh > 0) || !visible(box, 0)) return;
  Rect d = box;
  // Contain and scale-down fit inside the box (scale-down never enlarges), cover fills it, and
  // none keeps the natural size, each centred. A 20 by 20 document in a 100 by 50 box contains at
  // 50 by 50, 25 in, and covers at 100 by 100, 25 above.
  if (fit != FitFill) {
    float k = 1;
    if (fit == FitContain) k = std::min(box.W / sw, box.H / sh);
    if (fit == FitCover) k = std::max(box.W / sw, box.H / sh);
    if (fit == FitScaleDown) k = std::min({box.W / sw, box.H / sh, 1.0f});
    d = {box.X + (box.W - sw * k) / 2, box.Y + (box.H - sh * k) / 2, sw * k, sh * k};
  }
  const scene::Rect sr = snap(d);
  if (!(sr.W >= 1 && sr.W <= 4096 && sr.H >= 1 && sr.H <= 4096)) return;
  const int iw = static_cast<int>(sr.W), ih = static_cast<int>(sr.H);
  // The colour is part of the picture's key only when the document uses currentColor; otherwise
  // every colour shares one picture.
  const Color key = svgp->Doc().UsesCurrentColor() ? RGBA(current.R, current.G, current.B, current.A) : Color{};
  scene::Op op;
  op.Kind = scene::Kind::Image;
  op.Rect = sr;
  for (std::size_t i = 0; i < 4; ++i) op.Radii[i] = radii[i] * scale;
  op.Image = detail::picture(*rt, *svgp, iw, ih, key, fit == FitFill);
  op.Src = {0, 0, static_cast<float>(iw), static_cast<float>(ih)};
  op.Opacity = opacity;
  op.Grayscale = gray;
  // Cover and none can overflow the box, so the drawn rectangle is cut to the snapped box and the
  // source is offset to match. With no overlap, the rectangle has zero size.
  if (fit == FitCover || fit == FitNone) {
    const scene::Rect b = snap(box);
    const float x0 = std::max(sr.X, b.X), y0 = std::max(sr.Y, b.Y);
    const float x1 = std::min(sr.X + sr.W, b.X + b.W), y1 = std::min(sr.Y + sr.H, b.Y + b.H);
    if (x1 > x0 && y1 > y0) {
      op.Rect = {x0, y0, x1 - x0, y1 - y0};
    } else {
      op.Rect = {x0, y0, 0, 0};
    }
    op.Src = {op.Rect.X - sr.X, op.Rect.Y - sr.Y, op.Rect.W, op.Rect.H};
  }
  add(op);
}

}  // namespace velk::ui
