// The paint pass: the engine fills its scene by walking the laid-out tree
// with its one Painter, element by element (shadows, background, custom
// drawing, content, clipped children, scrollbars, late border, overlay
// drawing, debug outlines, focus ring), culling subtrees by their ink and
// tracking which areas lie on an opaque background.
#include "velk/ui/paint/paint.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/paint/pathpaint.h"
#include "velk/ui/paint/richtext.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numbers>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/core/transform.h"
#include "velk/ui/core/lazy_impl.h"

namespace velk::ui {
namespace {

using detail::kClipX;
using detail::kClipY;
using detail::kScrollX;
using detail::kScrollY;
using detail::Node;

scene::Color sc(Color c) { return {c.R, c.G, c.B, c.A}; }

// Scales the four corner radii from points to device pixels.
scene::Float4 times(const std::array<float, 4>& a, float k) { return {a[0] * k, a[1] * k, a[2] * k, a[3] * k}; }

bool anyAbove0(const std::array<float, 4>& a) { return a[0] > 0 || a[1] > 0 || a[2] > 0 || a[3] > 0; }

// An empty intersection keeps its origin (x0, y0) with zero size: {0, 0, 10, 10} and {20, 0, 5, 5}
// give {20, 0, 0, 0}. The negated comparisons also treat NaN edges as empty.
Rect intersect(Rect a, Rect b) {
  const float x0 = std::max(a.X, b.X), y0 = std::max(a.Y, b.Y);
  const float x1 = std::min(a.X + a.W, b.X + b.W), y1 = std::min(a.Y + a.H, b.Y + b.H);
  if (!(x1 > x0) || !(y1 > y0)) return {x0, y0, 0, 0};
  return {x0, y0, x1 - x0, y1 - y0};
}

Rect fromScene(const scene::Rect& r) { return {r.X, r.Y, r.W, r.H}; }
scene::Rect toScene(Rect r) { return {r.X, r.Y, r.W, r.H}; }

bool finite(const scene::Rect& r) {
  return std::isfinite(r.X) && std::isfinite(r.Y) && std::isfinite(r.W) && std::isfinite(r.H);
}

// The largest distance an outer shadow reaches beyond the box.
float shadowReach(const Node& n) {
  float m = 0;
  for (const detail::Shadow& sh : n.shadows) {
    if (!sh.inset) m = std::max(m, std::abs(sh.x) + std::abs(sh.y) + sh.blur + sh.spread);
  }
  return m;
}

bool clipsOrScrolls(const Node& n) { return (n.flags & (kClipX | kClipY | kScrollX | kScrollY)) != 0; }

// Only a plain colour fill (kind 0) at full alpha counts as opaque; gradients, stripes and
// materials never do.
bool opaqueFill(const Node& n) { return n.fill == 0 && n.bg.A == 255; }

// The laid-out text of a text element.
const text::Layout* laidOutText(const Node& n) { return n.tl.get(); }

// The scrollable content size and the scroll offsets of a container.
struct ScrollFacts {
  double contentW = 0, contentH = 0, x = 0, y = 0;
};
// A node without state reports zero scroll offsets.
ScrollFacts scrollFacts(const Node& n) {
  return {n.contentW, n.contentH, n.st ? n.st->scrollX : 0, n.st ? n.st->scrollY : 0};
}

bool hovered(const detail::Engine& e, const Node& n) {
  // The hover list holds element states, so a node without state is never hovered.
  const auto& h = e.committed.hover;
  return n.st && std::find(h.begin(), h.end(), n.st) != h.end();
}

// A positive width becomes a whole number of device pixels, at least 1: 0.3 at scale 2 → 1, 1.3 at
// scale 2 → 3. Zero and negative widths pass unchanged.
float devWidth(float w, float scale) { return w > 0 ? std::max(1.0f, std::round(w * scale)) : w; }

}  // namespace

namespace detail {

template class Lazy<PaintState>;

// ---- Node paint parts ------------------------------------------------------

PaintExtra& extraOf(Node& n) {
  // Created on first use in the engine's arena by placement new, so nodes that never set an image,
  // gradient or divider carry no extra.
  if (!n.px) n.px = ::new (n.rt->arena().Alloc(sizeof(PaintExtra), alignof(PaintExtra))) PaintExtra{};
  return *n.px;
}

const PaintExtra& extraIn(const Node& n) {
  // Readers get defaults for a node without extras and never allocate.
  static const PaintExtra blank;
  return n.px ? *n.px : blank;
}

LinearView viewOf(const LinearGradient& g) { return {g.From, g.To, g.Angle, g.Start, g.End, g.Oklab, g.Stops}; }
ConicView viewOf(const ConicGradient& g) { return {g.Stops, g.Center, g.Angle, g.Oklab}; }

void GlyphBatch::clear() {
  font.reset();
  ids.clear(), pens.clear(), glyphs.clear();
}

// ---- Geometry ------------------------------------------------------------------

std::pair<Rect, std::array<float, 4>> clipRect(const Node& n) {
  // The padding box: the border box minus the four borders (top, right, bottom, left).
  Rect r{n.x + n.border[3], n.y + n.border[0], n.w - n.border[3] - n.border[1], n.h - n.border[0] - n.border[2]};
  const bool scrolls = (n.flags & (kScrollX | kScrollY)) != 0;
  const bool both = (n.flags & (kClipX | kClipY)) == (kClipX | kClipY);
  // Scrolling or clipping both axes rounds the clip: each inner radius is the outer radius minus
  // the larger adjoining border, at least 0. Radius 8 with borders 2 and 3 gives 5.
  if (scrolls || both) {
    const auto& b = n.border;
    const auto& rad = n.radius;
    return {r,
            {std::max(0.0f, rad[0] - std::max(b[0], b[3])), std::max(0.0f, rad[1] - std::max(b[0], b[1])),
             std::max(0.0f, rad[2] - std::max(b[2], b[1])), std::max(0.0f, rad[3] - std::max(b[2], b[3]))}};
  }
  // Clipping one axis only opens the other to ±1,000,000 points so it never cuts, with square
  // corners.
  if (!(n.flags & kClipX)) r.X = -1'000'000, r.W = 2'000'000;
  if (!(n.flags & kClipY)) r.Y = -1'000'000, r.H = 2'000'000;
  return {r, {0, 0, 0, 0}};
}

Rect contentBox(const Node& n) {
  return {n.x + n.border[3] + n.pad[3], n.y + n.border[0] + n.pad[0],
          n.w - n.border[3] - n.border[1] - n.pad[3] - n.pad[1], n.h - n.border[0] - n.border[2] - n.pad[0] - n.pad[2]};
}

scene::Affine transformAt(const Node& n) { return transformAt(n, n.x, n.y); }

// The ink is the box grown by the shadow reach plus 4, then widened by the children's ink, so
// children must be done first. noCull marks subtrees whose painting reaches beyond what ink
// bounds, such as text with inline children, blur, effects, dividers, debug outlines and leaving
// children; it spreads upward to the ancestors.
void setInk(Node& n, Rect box) {
  const float m = shadowReach(n) + 4;
  n.ink = {box.X - m, box.Y - m, box.X + box.W + m, box.Y + box.H + m};
  n.noCull = (n.parent && n.parent->kind == kText) || (n.kind == kText && n.first) || n.blur > 0 || n.effect ||
             (n.flags & (kDividers | kDebug)) != 0 || n.ghosts || n.leaving != 0;
  for (const Node* c = n.first; c; c = c->next) {
    n.ink[0] = std::min(n.ink[0], c->ink[0]), n.ink[1] = std::min(n.ink[1], c->ink[1]);
    n.ink[2] = std::max(n.ink[2], c->ink[2]), n.ink[3] = std::max(n.ink[3], c->ink[3]);
    n.noCull = n.noCull || c->noCull;
  }
}

namespace {

// World transforms and ink of a subtree, children first: what the commit
// of a full frame fixes for painting.
void commitInk(Node& n, const scene::Affine& parent) {
  // Children recurse with this node's world transform before the box is taken, because setInk
  // reads their finished ink.
  n.world = parent.Mul(transformAt(n));
  for (Node* c = n.first; c; c = c->next) commitInk(*c, n.world);
  const Rect box{n.x, n.y, n.w, n.h};
  // Under a transform the ink starts from the bounds of the transformed box.
  setInk(n, n.world.Set ? fromScene(n.world.Bounds(toScene(box))) : box);
}

}  // namespace

// Scales the picture by k, centres it in the box and crops it to the box; src is the shown part as
// fractions of the picture. FitNone keeps k = 1. Example: 100 × 50 covering 50 × 50 gives k = 1
// and ix = −25, so dest is {0, 0, 50, 50} and src is {0.25, 0, 0.5, 1}. A crop with no area
// returns an empty dest and src.
Fitted fitIn(Fit fit, Rect box, float iw, float ih) {
  if (fit == FitFill) return {box, {0, 0, 1, 1}};
  float k = 1;
  switch (fit) {
    case FitContain: k = std::min(box.W / iw, box.H / ih); break;
    case FitCover: k = std::max(box.W / iw, box.H / ih); break;
    case FitScaleDown: k = std::min({box.W / iw, box.H / ih, 1.0f}); break;
    default: break;
  }
  const float sw = iw * k, sh = ih * k;
  const float ix = box.X + (box.W - sw) / 2, iy = box.Y + (box.H - sh) / 2;
  const Rect dest = intersect({ix, iy, sw, sh}, box);
  if (!(dest.W > 0) || !(dest.H > 0)) return {{dest.X, dest.Y, 0, 0}, {0, 0, 0, 0}};
  return {dest, {(dest.X - ix) / sw, (dest.Y - iy) / sh, dest.W / sw, dest.H / sh}};
}

// A bar appears only when scrolling is on for its axis and the content exceeds the view by more
// than half a point. With both bars a corner of t + 3 is kept free at the end of each track.
Bars scrollBars(std::uint32_t flags, float x, float y, float w, float h, double contentW, double contentH,
                double scrollX, double scrollY, float t, bool rtl, std::array<float, 4> inset) {
  Bars b;
  b.v = (flags & kScrollY) && static_cast<double>(h) + 0.5 < contentH;
  b.h = (flags & kScrollX) && static_cast<double>(w) + 0.5 < contentW;
  const float corner = b.v && b.h ? t + 3 : 0;
  // Thumb length and position along a usable length a.
  auto thumb = [](float view, double content, double offset, float a) {
    // The thumb length is proportional to view over content, at least 24 and at most the track:
    // view 100, content 400, track 96 → 24. Its position maps the offset over the scrollable
    // range: offset 150 of 300 with 72 free → 36.
    const float len =
        std::min(std::max(static_cast<float>(static_cast<double>(view) * static_cast<double>(a) / content), 24.0f), a);
    const float free = a - len;
    float pos = 0;
    if (content > static_cast<double>(view)) {
      pos = std::max(
          0.0f, std::min(static_cast<float>(offset * static_cast<double>(free) / (content - static_cast<double>(view))),
                         free));
    }
    return std::pair{len, pos};
  };
  if (b.v) {
    // The track excludes insets and the corner; the thumb gets l − 4 so it sits 2 from each end.
    // The track is 6 wider than the thumb and starts 3 before it.
    const float l = std::max(0.0f, h - inset[0] - inset[2] - corner);
    const float e = rtl ? x + inset[3] : x + w - inset[1] - t;
    b.vTrack = rtl ? Rect{x + inset[3], y + inset[0], t + 6, l} : Rect{e - 6, y + inset[0], t + 6, l};
    auto [len, pos] = thumb(h, contentH, scrollY, l - 4);
    b.vThumb = {rtl ? x + inset[3] + 3 : e - 3, y + inset[0] + 2 + pos, t, len};
  }
  if (b.h) {
    const float l = std::max(0.0f, w - inset[3] - inset[1] - corner);
    const float f = y + h - inset[2] - t;
    b.hTrack = {x + inset[3] + (rtl ? corner : 0), f - 6, l, t + 6};
    auto [len, pos] = thumb(w, contentW, scrollX, l - 4);
    // Right to left, the horizontal thumb is measured from the track's right end.
    const float tx = rtl ? b.hTrack.X + b.hTrack.W - 2 - pos - len : x + inset[3] + 2 + pos;
    b.hThumb = {tx, f - 3, len, t};
  }
  return b;
}

// Buckets linear luminance into 0 to 3: 4l + 0.5 capped at 3, then truncated. White (l = 1) gives
// 3, black gives 0.
std::uint8_t shadeOf(Color c) {
  const auto& lin = text::SRGBToLinear;
  const float l = 0.2126f * lin[c.R] + 0.7152f * lin[c.G] + 0.0722f * lin[c.B];
  return static_cast<std::uint8_t>(std::min(4 * l + 0.5f, 3.0f));
}

// NaN or non-positive products give 0: alpha 128 at opacity 0.5 gives 0.251 × 255 + 0.5 → 64.
std::uint8_t alphaTimes(std::uint8_t alpha, float opacity) {
  const float a = opacity * static_cast<float>(alpha) / 255;
  if (!(a > 0)) return 0;
  if (a >= 1) return 255;
  return static_cast<std::uint8_t>(a * 255 + 0.5f);
}

// ---- The frame's paint ------------------------------------------------------------

void Engine::paint(float scale) {
  PaintState& ps = paintState.get();
  // World transforms and ink are committed once per frame; culling below relies on them being
  // current.
  if (root_ && ps.inkFrame != frame_) {
    commitInk(*root_, {});
    if (overlay_ && !overlay_->parent) commitInk(*overlay_, {});
    ps.inkFrame = frame_, ps.inkStale = false;
  }
  text_.BeginFrame();
  ps.focusRead = false;
  auto once = [&] {
    ++ps.paints;
    // The scene is the window's size in points times scale, rounded up, so a fractional edge keeps
    // a pixel.
    scene_.Reset(static_cast<std::int64_t>(std::ceil(static_cast<double>(scale) * static_cast<double>(w))),
                 static_cast<std::int64_t>(std::ceil(static_cast<double>(scale) * static_cast<double>(h))), {});
    scene_.Scale = scale;
    scene_.MaskAtlas = &text_.MaskAtlas;
    scene_.ColorAtlas = &text_.ColorAtlas;
    scene_.Text = text_.TextParams();
    Painter& p = ps.painter;
    if (!root_) return;
    const bool rootOpaque = opaqueFill(*root_) && (!root_->opacitySet || root_->opacity >= 1);
    p.rt = this, p.s = &scene_, p.txt = &text_, p.scale = scale, p.opacity = 1;
    p.clip = {0, 0, w, h}, p.transform = {}, p.inlineNode = nullptr, p.opaque = rootOpaque;
    ps.under.clear(), ps.holes.clear();
    // An opaque root makes the whole window an opaque area with no holes before it (hole index 0).
    if (rootOpaque) ps.under.push_back({{0, 0, w, h}, 0});
    p.under = &ps.under, p.holes = &ps.holes, p.cull = !ps.inkStale;
    p.element(*root_);
    if (overlay_ && !overlay_->parent) p.element(*overlay_);
    // The value drag's image, painted over everything, is never culled.
    p.cull = false;
    paintDrag(*this, p, w, h);
    ps.under.clear(), ps.holes.clear();
  };
  once();
  // A full glyph atlas: make room and paint the frame again, at most twice.
  for (int i = 0; i < 2 && text_.Full(); ++i) {
    text_.MakeRoom();
    once();
  }
  // A frame that looked at the focus is painted again when the window's
  // focus changes.
  if (ps.focusRead) in.focusRead = true;
}

}  // namespace detail

using detail::Node;
using detail::PaintExtra;
using detail::PaintState;

// ---- Paths ------------------------------------------------------------

// ---- The painter's primitives -------------------------------------------------

Painter::Painter() = default;
Painter::~Painter() = default;

void Painter::add(scene::Op& op) {
  // Geometry that is not finite would reach a float-to-integer conversion
  // in the renderers.
  if (!finite(op.Rect)) return;
  // The op's own transform is applied first, then the painter's, converted to device pixels.
  if (transform.Set) op.Transform = transform.Pixels(scale).Mul(op.Transform);
  s->Ops.push_back(op);
}

// Both edges are rounded, not the size, so boxes that touch still touch: x 0.3, w 1.4 at scale 2
// gives x 1 and w round(3.4) − 1 = 2.
scene::Rect Painter::snap(float x, float y, float w, float h) const {
  const float x0 = std::round(x * scale), y0 = std::round(y * scale);
  return {x0, y0, std::round((x + w) * scale) - x0, std::round((y + h) * scale) - y0};
}

// Tests the box's world bounds, grown by m, against the clip; boxes that only touch the clip's
// edge do not count.
bool Painter::visible(Rect r, float m) const {
  const Rect b = transform.Set ? fromScene(transform.Bounds(toScene(r))) : r;
  return b.X - m < clip.X + clip.W && b.Y - m < clip.Y + clip.H && clip.X < b.X + b.W + m && clip.Y < b.Y + b.H + m;
}

// Searches from the innermost opaque box outward. r is covered when one box contains it and no
// hole recorded after that box overlaps it. An empty r counts as covered.
bool Painter::covered(Rect r) const {
  if (!(r.W > 0) || !(r.H > 0)) return true;
  for (std::size_t i = under->size(); i-- > 0;) {
    const detail::OpaqueBox& b = (*under)[i];
    if (b.r.X <= r.X && b.r.Y <= r.Y && r.X + r.W <= b.r.X + b.r.W && r.Y + r.H <= b.r.Y + b.r.H) {
      for (std::size_t j = static_cast<std::size_t>(b.holes); j < holes->size(); ++j) {
        const Rect o = intersect((*holes)[j], r);
        if (o.W > 0 && o.H > 0) return false;
      }
      return true;
    }
  }
  return false;
}

// The painter's clip follows in world bounds, intersected with the old clip and empty with its
// origin kept when they miss. The op's rectangle stays local; add applies the transform.
void Painter::pushClip(Rect r, std::array<float, 4> radii) {
  const Rect b = transform.Set ? fromScene(transform.Bounds(toScene(r))) : r;
  const Rect c = intersect(clip, b);
  clip = c.W > 0 && c.H > 0 ? c : Rect{c.X, c.Y, 0, 0};
  scene::Op op;
  op.Kind = scene::Kind::PushClip;
  op.Rect = snap(r);
  op.Radii = times(radii, scale);
  op.Continuous = true;
  add(op);
}

// The caller passes the clip it saved before pushClip.
void Painter::popClip(Rect saved) {
  scene::Op op;
  op.Kind = scene::Kind::PopClip;
  add(op);
  clip = saved;
}

// Applies t about (ox, oy): move the origin there, apply t, move back, then compose with the
// current transform.
void Painter::applyTransform(const ui::Transform& t, float ox, float oy) {
  const scene::Affine m = t.flat();
  if (!m.Set) return;
  transform = transform.Mul(scene::Affine::Translate(ox, oy).Mul(m).Mul(scene::Affine::Translate(-ox, -oy)));
}


const ui::Theme& Painter::Theme() const { return rt->passTheme; }

// ---- Backgrounds, borders, gradients and shadows ---------------------------------

void Painter::fill(Rect r, std::array<float, 4> radii, Color c, float bw, Color bc, bool dashed) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Continuous = true;
  op.Rect = snap(r);
  op.Radii = times(radii, scale);
  op.Color = sc(c);
  op.BorderColor = sc(bc);
  if (bw > 0) {
    const float d = devWidth(bw, scale);
    op.Border = {d, d, d, d};
    op.Dashed = dashed;
  }
  op.Wide = wide(c, nullptr, bw > 0 ? &bc : nullptr);
  op.Opacity = opacity;
  add(op);
}

// The fill kinds seen here are 0 plain colour, 1 linear gradient, 2 stripes, 3 material and 4
// conic. takes is true when this call draws a visible border itself.
void Painter::background(const Node& n, Rect box, bool withBorder) {
  const PaintExtra& px = detail::extraIn(n);
  const bool gradBorder = px.borderPaint != 0;
  const bool takes = withBorder && anyAbove0(n.border) && (n.borderC.A > 0 || gradBorder);
  if (n.fill == 3) {
    // The material paints the background; the border still shows.
    if (n.material) n.material->PaintMaterial(*this, box, n.radius);
    if (takes) border(n, box);
    return;
  }
  // A gradient border cannot share one op with the fill, so the background is drawn without it and
  // border adds a separate op.
  if (takes && gradBorder) {
    background(n, box, false);
    border(n, box);
    return;
  }
  auto stopsShow = [](std::span<const GradientStop> st) {
    return std::any_of(st.begin(), st.end(), [](const GradientStop& g) { return g.Color.A > 0; });
  };
  const detail::Rare& rare = detail::rareIn(n);
  bool any = false;
  switch (n.fill) {
    case 0: any = n.bg.A > 0; break;
    case 1: any = px.grad.From.A > 0 || px.grad.To.A > 0 || stopsShow(px.grad.Stops); break;
    case 2: any = n.bg.A > 0 || rare.stripes.color.A > 0; break;
    case 4: any = stopsShow(px.conic.Stops); break;
    default: break;
  }
  // Nothing visible to fill and no border: no op.
  if (!any && !takes) return;
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Continuous = true;
  op.Rect = snap(box);
  op.Radii = times(n.radius, scale);
  op.Color = sc(n.bg);
  if (takes) {
    op.Border = {devWidth(n.border[0], scale), devWidth(n.border[1], scale), devWidth(n.border[2], scale),
                 devWidth(n.border[3], scale)};
    op.BorderColor = sc(n.borderC);
    op.Dashed = n.borderStyle == BorderDashed;
  }
  const Color* border_c = takes ? &n.borderC : nullptr;
  switch (n.fill) {
    case 1:
      gradient(op, px.grad);
      op.Wide = px.grad.Stops.empty() ? wide(px.grad.From, &px.grad.To, border_c) : wide({}, nullptr, border_c);
      break;
    case 2: {
      const detail::Stripes& st = rare.stripes;
      // The angle becomes a unit direction; a stripe is at least half a device pixel wide and
      // repeats every width plus gap.
      const double a = static_cast<double>(st.angle) * std::numbers::pi / 180;
      const float sw = std::max(st.width * scale, 0.5f), gap = std::max(st.gap * scale, 0.0f);
      op.Paint = scene::Paint::Stripes;
      op.Color = sc(st.color);
      op.Color2 = sc(n.bg);
      op.Gradient = {static_cast<float>(std::cos(a)), static_cast<float>(std::sin(a)), sw, sw + gap};
      op.Wide = wide(st.color, &n.bg, border_c);
      break;
    }
    case 4:
      conic(op, px.conic.Stops, px.conic.Center, px.conic.Angle, px.conic.Oklab);
      op.Wide = wide({}, nullptr, border_c);
      break;
    default: op.Wide = wide(n.bg, nullptr, border_c); break;
  }
  op.Opacity = opacity;
  add(op);
}

void Painter::border(const Node& n, Rect box) {
  const PaintExtra& px = detail::extraIn(n);
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Continuous = true;
  op.Rect = snap(box);
  op.Radii = times(n.radius, scale);
  op.Border = {devWidth(n.border[0], scale), devWidth(n.border[1], scale), devWidth(n.border[2], scale),
               devWidth(n.border[3], scale)};
  op.Dashed = n.borderStyle == BorderDashed;
  if (px.borderPaint == 0) {
    op.BorderColor = sc(n.borderC);
    op.Wide = wide({}, nullptr, &n.borderC);
  } else {
    op.BorderPaint = true;
    op.BorderColor = {255, 255, 255, 255};
    if (px.borderPaint == 1) {
      detail::LinearView g = px.borderLinear;
      std::array<GradientStop, 2> two{};
      // A two-colour gradient border becomes two stops; Start = End = 0 means the whole length, 0
      // to 1.
      if (g.Stops.empty()) {
        const bool whole = g.Start == 0 && g.End == 0;
        two = {GradientStop{g.From, whole ? 0 : g.Start}, GradientStop{g.To, whole ? 1 : g.End}};
        g.Stops = two;
      }
      gradient(op, g);
    } else {
      conic(op, px.borderConic.Stops, px.borderConic.Center, px.borderConic.Angle, px.borderConic.Oklab);
    }
  }
  op.Opacity = opacity;
  add(op);
}

// The gradient line runs through the box centre along the angle, with half-length l, the
// half-projection of the box, so its ends reach the corners. At 0° it runs bottom to top with l =
// h/2; at 90° left to right with l = w/2.
void Painter::gradient(scene::Op& op, const detail::LinearView& g) {
  const double th = static_cast<double>(g.Angle) * std::numbers::pi / 180;
  const double dx = std::sin(th), dy = -std::cos(th);
  const auto x = static_cast<double>(op.Rect.X), y = static_cast<double>(op.Rect.Y);
  const auto w = static_cast<double>(op.Rect.W), h = static_cast<double>(op.Rect.H);
  const double l = 0.5 * (std::abs(w * std::sin(th)) + std::abs(h * std::cos(th)));
  const double cx = x + w / 2, cy = y + h / 2;
  double p0x = cx - l * dx, p0y = cy - l * dy, p1x = cx + l * dx, p1y = cy + l * dy;
  auto f = [](double v) { return static_cast<float>(v); };
  if (!g.Stops.empty()) {
    op.Paint = g.Oklab ? scene::Paint::LinearStopsOklab : scene::Paint::LinearStops;
    // A line under half a device pixel is stretched to 0.5 along the direction, so its two points
    // never coincide.
    if (l < 0.25) p1x = p0x + 0.5 * dx, p1y = p0y + 0.5 * dy;
    op.Stops = stops(g.Stops);
    op.Gradient = {f(p0x), f(p0y), f(p1x), f(p1y)};
    return;
  }
  double st = static_cast<double>(g.Start), e = static_cast<double>(g.End);
  // Start = End = 0 means the full line.
  if (st == 0 && e == 0) e = 1;
  op.Paint = g.Oklab ? scene::Paint::LinearOklab : scene::Paint::Linear;
  op.Color = sc(g.From);
  op.Color2 = sc(g.To);
  const double q0x = p0x + st * (p1x - p0x), q0y = p0y + st * (p1y - p0y);
  double q1x = p0x + e * (p1x - p0x), q1y = p0y + e * (p1y - p0y);
  // A span shorter than half a device pixel over the line's length is stretched the same way.
  if (e - st < 0.5 / std::max(2 * l, 1.0)) q1x = q0x + 0.5 * dx, q1y = q0y + 0.5 * dy;
  op.Gradient = {f(q0x), f(q0y), f(q1x), f(q1y)};
}

void Painter::conic(scene::Op& op, std::span<const GradientStop> list, Point center, float angle, bool oklab) {
  // A centre of (0, 0) is read as unset and becomes the middle; positions are fractions of the
  // box, and the angle is passed in radians.
  if (center.X == 0 && center.Y == 0) center = {0.5f, 0.5f};
  op.Paint = oklab ? scene::Paint::ConicOklab : scene::Paint::Conic;
  op.Gradient = {op.Rect.X + center.X * op.Rect.W, op.Rect.Y + center.Y * op.Rect.H,
                 static_cast<float>(static_cast<double>(angle) * std::numbers::pi / 180), 0};
  op.Stops = stops(list);
}

// Copies at most 32 stops into the scene's shared list, forcing positions to be non-decreasing:
// 0.5 then 0.2 becomes 0.5, 0.5. The result is the [first, last) index range.
std::array<std::int32_t, 2> Painter::stops(std::span<const GradientStop> list) {
  const auto before = static_cast<std::int32_t>(s->Stops.size());
  float prev = -std::numeric_limits<float>::infinity();
  for (const GradientStop& g : list.first(std::min<std::size_t>(list.size(), 32))) {
    prev = std::max(g.At, prev);
    s->Stops.push_back({sc(g.Color), prev});
  }
  return {before, static_cast<std::int32_t>(s->Stops.size())};
}

void Painter::shadow(Rect box, std::array<float, 4> radii, float x, float y, float blur, float spread, Color c) {
  // The shape is the box moved by (x, y) and grown by spread on each side. Rounded corners grow
  // with it, never below 0, while square corners stay square. The box itself is passed as Cast.
  const Rect shape{box.X + x - spread, box.Y + y - spread, box.W + 2 * spread, box.H + 2 * spread};
  std::array<float, 4> r = radii;
  for (float& v : r) v = v > 0 ? std::max(0.0f, v + spread) : v;
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Continuous = true;
  op.Rect = snap(shape);
  op.Radii = times(r, scale);
  op.Color = sc(c);
  op.Wide = wide(c, nullptr, nullptr);
  op.Blur = blur * scale;
  op.Cast = snap(box);
  op.CastRadii = times(radii, scale);
  op.Opacity = opacity;
  add(op);
}

void Painter::insetShadow(Rect box, std::array<float, 4> radii, std::array<float, 4> bw, float x, float y, float blur,
                          float spread, Color c) {
  // The inset shadow lives inside the inner border edge; nothing is drawn when no inner area is
  // left.
  scene::Rect sr = snap(box);
  scene::Float4 r = scene::FitRadii(sr, times(radii, scale));
  if (anyAbove0(bw)) {
    std::tie(sr, r) = scene::InnerRadii(
        sr, r, {devWidth(bw[0], scale), devWidth(bw[1], scale), devWidth(bw[2], scale), devWidth(bw[3], scale)});
  }
  if (!(sr.W > 0) || !(sr.H > 0)) return;
  const float k = scale, sk = spread * k;
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Inset = true;
  op.Continuous = true;
  // The inner shape shrinks by spread and moves by the rounded offset.
  op.Rect = {sr.X + std::round(x * k) + sk, sr.Y + std::round(y * k) + sk, std::max(0.0f, sr.W - 2 * sk),
             std::max(0.0f, sr.H - 2 * sk)};
  for (std::size_t i = 0; i < 4; ++i) op.Radii[i] = r[i] > 0 ? std::max(0.0f, r[i] - sk) : r[i];
  op.Color = sc(c);
  op.Wide = wide(c, nullptr, nullptr);
  op.Blur = blur * scale;
  op.Cast = sr;
  op.CastRadii = r;
  op.Opacity = opacity;
  add(op);
}

void Painter::dividers(const Node& n) {
  const PaintExtra& px = detail::extraIn(n);
  if (!px.dividers) return;
  // A row not marked as a list gets vertical lines between its children, others horizontal ones.
  const bool vertical = n.row && !n.list;
  // The container's inner extent on the cross axis.
  const float inner0 = vertical ? n.y + n.border[0] : n.x + n.border[3];
  const float inner1 = vertical ? n.y + n.h - n.border[2] : n.x + n.w - n.border[1];
  const Node* prev = nullptr;
  for (const Node* c = n.first; c; c = c->next) {
    // Absolutely placed children are out of the flow and get no divider.
    if (c->flags & detail::kAbsolute) continue;
    if (prev) {
      const float pm0 = vertical ? prev->x : prev->y, pm1 = pm0 + (vertical ? prev->w : prev->h);
      const float cm0 = vertical ? c->x : c->y, cm1 = cm0 + (vertical ? c->w : c->h);
      const float pc0 = vertical ? prev->y : prev->x, pc1 = pc0 + (vertical ? prev->h : prev->w);
      const float cc0 = vertical ? c->y : c->x, cc1 = cc0 + (vertical ? c->h : c->w);
      const bool sameLine = pc0 < cc1 && cc0 < pc1;
      // In a wrapping container, a divider goes only between neighbours on the same line, that is,
      // overlapping on the cross axis.
      if (!n.wrap || sameLine) {
        // The line sits midway in the gap, whichever child comes first on the main axis.
        const float pos = cm0 < pm0 ? (cm1 + pm0) / 2 : (pm1 + cm0) / 2;
        const float from = std::min({inner0, inner1, pc0, cc0});
        const float to = std::max({inner0, inner1, pc1, cc1});
        divider(vertical, pos, from, to, px.dividerW, px.dividerC);
      }
    }
    prev = c;
  }
}

void Painter::divider(bool vertical, float pos, float from, float to, float width, Color c) {
  // The width is a whole number of device pixels, at least 1, centred on pos: width 1 at scale 1.5
  // → 2, and pos 10 → 15 − 1 = 14.
  const float wd = std::max(1.0f, std::round(width * scale));
  const float p0 = std::round(pos * scale - wd / 2);
  const float a = std::round(from * scale), b = std::round(to * scale);
  // The same line back in points, used only for the visibility test.
  const Rect layout =
      vertical ? Rect{p0 / scale, from, wd / scale, to - from} : Rect{from, p0 / scale, to - from, wd / scale};
  if (!visible(layout, 0)) return;
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = vertical ? scene::Rect{p0, a, wd, b - a} : scene::Rect{a, p0, b - a, wd};
  op.Color = sc(c);
  op.Wide = wide(c, nullptr, nullptr);
  op.Opacity = opacity;
  add(op);
}

// Outlines every visible node in the subtree at full opacity: margin box orange, content box
// green, border box blue. An infinite margin counts as 0.
void Painter::debug(const Node& root) {
  const float saved = opacity;
  opacity = 1;
  auto walk = [&](auto& self, const Node& n) -> void {
    if (n.flags & detail::kInvisible) return;
    const auto& m = n.margin;
    if (m[1] + m[3] > 0 || m[0] + m[2] > 0) {
      const float left = std::isinf(m[3]) && m[3] > 0 ? 0 : m[3], top = std::isinf(m[0]) && m[0] > 0 ? 0 : m[0];
      const float mx = (std::isinf(m[1]) ? 0 : m[1]) + left, my = (std::isinf(m[2]) ? 0 : m[2]) + top;
      fill({n.x - left, n.y - top, n.w + mx, n.h + my}, {}, {}, 1, RGBA(249, 115, 22, 204));
    }
    if (n.pad[1] + n.pad[3] + n.border[1] + n.border[3] > 0 || n.pad[0] + n.pad[2] + n.border[0] + n.border[2] > 0) {
      fill(detail::contentBox(n), {}, {}, 1, RGBA(34, 197, 94, 204));
    }
    fill({n.x, n.y, n.w, n.h}, {}, {}, 1, RGBA(59, 130, 246, 230));
    for (const Node* c = n.first; c; c = c->next) self(self, *c);
  };
  walk(walk, root);
  opacity = saved;
}

// ---- Images and scrollbars ---------------------------------------------------------

void Painter::image(const Node& n) {
  const PaintExtra& px = detail::extraIn(n);
  if (px.svg) {
    // A picture in an image element uses the element's text colour for currentColor.
    drawSVG(px.svg, detail::contentBox(n), n.radius, px.fit, px.gray, detail::resolvedText(n).color);
  } else if (px.image && px.image->w != 0 && px.image->h != 0) {
    drawBitmap(*px.image, detail::contentBox(n), px.fit, px.gray, n.radius);
  }
}

void Painter::drawBitmap(const Bitmap& bm, Rect box, Fit fit, bool gray, std::array<float, 4> radii) {
  if (!bm.img || bm.img->W <= 0 || bm.img->H <= 0) return;
  const float bw = static_cast<float>(bm.w), bh = static_cast<float>(bm.h);
  const detail::Fitted f = detail::fitIn(fit, box, bw, bh);
  if (!(f.dest.W > 0) || !(f.dest.H > 0)) return;
  // Source pixels per device pixel on the tighter axis: a 200-wide bitmap shown 50 device pixels
  // wide gives 4, and smaller picks a mipmap level for it.
  const float r = std::min(f.src.W * bw / (scale * f.dest.W), f.src.H * bh / (scale * f.dest.H));
  const std::shared_ptr<scene::Image>& level = bm.smaller(r);
  // f.src is in fractions, so times the bitmap size it is in bitmap pixels; kx and ky then rescale
  // to the chosen level's pixels.
  const float kx = bw * static_cast<float>(level->W) / static_cast<float>(bm.img->W);
  const float ky = bh * static_cast<float>(level->H) / static_cast<float>(bm.img->H);
  scene::Op op;
  op.Kind = scene::Kind::Image;
  op.Continuous = true;
  op.Rect = snap(f.dest);
  op.Radii = times(radii, scale);
  op.Image = level;
  op.Src = {f.src.X * kx, f.src.Y * ky, f.src.W * kx, f.src.H * ky};
  op.Grayscale = gray;
  // Pixelated sampling applies only when the bitmap is not reduced (r ≤ 1).
  op.Pixelated = bm.pixelated && r <= 1;
  op.Opacity = opacity;
  add(op);
}

// Vector pictures arrive with the vector renderer.

void Painter::scrollbars(const Node& n) {
  PaintState& ps = rt->paintState.get();
  const bool dragged = n.st && ps.scrollDrag.st == n.st;
  // Scrollbars show only while the container is hovered or its bar is being dragged.
  if (!dragged && !hovered(*rt, n)) return;
  const ui::Theme& th = Theme();
  const float t = th.ScrollbarWidth > 0 ? th.ScrollbarWidth : 6;
  ScrollFacts f = scrollFacts(n);
  if (dragged) {
    // The content size when the drag began, so the thumb holds still while
    // the content grows.
    auto rebase = [](double offset, double captured, double current, double view) {
      // Maps the current offset into the content range captured at drag start: offset 300,
      // captured 600, current 1000, view 100 → 300 × 500 / 900 ≈ 167.
      return current > view ? offset * (captured - view) / (current - view) : 0.0;
    };
    f.x = rebase(f.x, ps.scrollDrag.contentW, f.contentW, static_cast<double>(n.w));
    f.y = rebase(f.y, ps.scrollDrag.contentH, f.contentH, static_cast<double>(n.h));
    f.contentW = ps.scrollDrag.contentW, f.contentH = ps.scrollDrag.contentH;
  }
  const detail::Bars b = detail::scrollBars(n.flags, n.x, n.y, n.w, n.h, f.contentW, f.contentH, f.x, f.y, t,
                                            (n.dir & 1) != 0, n.barInset);
  if (b.v) {
    Rect r = b.vThumb;
    // The thumb being dragged grows 2 points, toward the left for a vertical bar and upward for a
    // horizontal one.
    if (dragged && !ps.scrollDrag.horizontal) r.X -= 2, r.W += 2;
    const float rad = r.W / 2;
    fill(r, {rad, rad, rad, rad}, th.Scrollbar, 0, {});
  }
  if (b.h) {
    Rect r = b.hThumb;
    if (dragged && ps.scrollDrag.horizontal) r.Y -= 2, r.H += 2;
    const float rad = r.H / 2;
    fill(r, {rad, rad, rad, rad}, th.Scrollbar, 0, {});
  }
}

// ---- Elements -------------------------------------------------------------------

void Painter::element(Node& n) {
  // Restores transform and inline state on every return path, early ones included.
  struct Restore {
    Painter& p;
    scene::Affine transform;
    const Node* inl;
    bool moved;
    ~Restore() { p.transform = transform, p.inlineNode = inl, p.inlineMoved = moved; }
  } restore{*this, transform, inlineNode, inlineMoved};
  transform = n.world, inlineNode = nullptr, inlineMoved = false;
  if (n.rare && n.rare->styleFn) n.rare->styleFn(n);
  if (n.flags & detail::kInvisible) return;
  const PaintExtra& px = detail::extraIn(n);
  if (detail::backHidden(n)) return;
  // Inline children are painted at their place in their text's runs.
  if (n.parent && n.parent->kind == detail::kText) {
    paintInline(n);
    return;
  }
  if (paintEffect(n)) return;

  if (n.st && n.st->trec) detail::animateColorsOf(*rt, n);
  const float savedOpacity = opacity;
  float o = opacity;
  if (n.flags & detail::kDisabled) o *= 0.5f;
  if (n.opacitySet) o *= n.opacity;
  if (n.pose && n.pose->fade > 0) o *= 1 - n.pose->fade;
  // Elements that end up almost transparent are skipped with their whole subtree.
  if (!(o > 0.001f)) return;
  opacity = o;

  PaintState& ps = rt->paintState.get();
  const bool savedOpaque = opaque;
  const std::size_t savedUnder = under->size();
  const Rect box{n.x, n.y, n.w, n.h};
  // An opaque box at full opacity is recorded with the current hole count, and removed again at
  // the end of this call.
  if (opaqueFill(n) && opacity >= 1) under->push_back({box, static_cast<std::int64_t>(holes->size())});
  // Subpixel glyphs need a known opaque background drawn at full strength:
  // not inside a translucent or transformed element.
  opaque = opacity >= 1 && covered(intersect(box, clip)) && !n.world.Set;

  const float reach = shadowReach(n);
  const bool clips = clipsOrScrolls(n);
  // A clipping container with children draws its border after them, so they cannot cover it.
  const bool late = clips && n.first && anyAbove0(n.border) && (n.borderC.A > 0 || px.borderPaint != 0);
  // A text off screen still paints when a transformed inline child of it
  // is moved into view.
  const bool vis = visible(box, reach + 4) || (n.kind == detail::kText && n.first && inlineVisible(n));
  const detail::Rare& rare = detail::rareIn(n);

  if (vis) {
    if (n.kind == detail::kTextInput) detail::inputStyleFn(n);
    for (const detail::Shadow& sh : n.shadows) {
      if (!sh.inset) shadow(box, n.radius, sh.x, sh.y, sh.blur, sh.spread, sh.color);
    }
    background(n, box, !late);
    for (const detail::Shadow& sh : n.shadows) {
      if (sh.inset) insetShadow(box, n.radius, n.border, sh.x, sh.y, sh.blur, sh.spread, sh.color);
    }
    if (rare.paintFn) rare.paintFn(*this, box);
    if (n.webView) hole(n);  // the page shows through instead of content
    switch (n.kind) {
      case detail::kText:
        if (const text::Layout* l = laidOutText(n)) {
          const detail::TextStyle ts = detail::resolvedText(n);
          inlineNode = &n;
          inlineMoved = n.first && inlineTransforms();
          detail::spanPaint sp;
          spansNow = detail::paintSpans(n, sp);
          const float tx = n.x + n.border[3] + n.pad[3], ty = n.y + n.border[0] + n.pad[0];
          if (!(n.contentSet && detail::contentText(*this, n, tx, ty, ts))) textLayout(l, tx, ty, ts.color, ts);
          spansNow = nullptr;
          inlineNode = nullptr, inlineMoved = false;
        }
        break;
      case detail::kImage:
        if (!(n.contentSet && detail::contentImage(*this, n))) image(n);
        break;
      case detail::kIcon: {
        Color c = detail::resolvedText(n).color;
        if (px.gray) {
          // Greyscale uses luma with the channels in 0–255, rounded and keeping alpha.
          const auto l = static_cast<std::uint8_t>(0.2126f * c.R + 0.7152f * c.G + 0.0722f * c.B + 0.5f);
          c = Color{l, l, l, c.A, {}};
        }
        if (!(n.contentSet && detail::contentIcon(*this, n, detail::contentBox(n), c))) {
          drawIcon(px.svg, detail::contentBox(n), c, px.rotate);
        }
        break;
      }
      case detail::kTextInput: detail::paintInput(n, *this); break;
      default: break;
    }
  }

  const Rect savedClip = clip;
  bool skip = false;
  if (clips) {
    const auto [r, radii] = detail::clipRect(n);
    pushClip(r, radii);
    skip = !(clip.W > 0) || !(clip.H > 0);
  }
  if (!skip) {
    auto child = [&](Node& c) {
      // A child whose committed ink misses the clip is skipped, unless its subtree is marked
      // noCull.
      if (cull && !c.noCull &&
          !(c.ink[0] < clip.X + clip.W && c.ink[1] < clip.Y + clip.H && clip.X < c.ink[2] && clip.Y < c.ink[3])) {
        ++ps.culled;
        return;
      }
      element(c);
    };
    // Leaving children (always absolutely placed) paint first, unculled.
    if (n.ghosts) {
      for (Node* c = n.first; c; c = c->next) {
        if (c->leaving) element(*c);
      }
    }
    // Flow children paint first, then dividers, then absolutely placed children on top.
    for (Node* c = n.first; c; c = c->next) {
      if (!(c->flags & detail::kAbsolute)) child(*c);
    }
    if ((n.flags & detail::kDividers) && !n.grid) dividers(n);
    for (Node* c = n.first; c; c = c->next) {
      if ((c->flags & detail::kAbsolute) && !c->leaving) child(*c);
    }
  }
  if (clips) popClip(savedClip);

  if (vis && (n.flags & (detail::kScrollX | detail::kScrollY))) scrollbars(n);
  if (vis && late) border(n, box);
  if (vis && rare.paintAfterFn) rare.paintAfterFn(*this, box);
  if ((n.flags & detail::kDebug) && !(n.parent && (n.parent->flags & detail::kDebug))) debug(n);
  // The ring shows only for the focused element with a nonzero id, while focus is visible;
  // focusRead is set even when the window is unfocused, so a change of window focus repaints.
  if (vis && n.kind != detail::kTextInput && (n.flags & detail::kFocusable) && !(n.flags & detail::kNoRing) &&
      rt->committed.focused == n.id && n.id != 0 && ps.focusVisible) {
    ps.focusRead = true;
    if (ps.windowFocused) FocusRing(box, n.radius);
  }
  opacity = savedOpacity, opaque = savedOpaque;
  under->resize(savedUnder);
}

// ---- Public drawing ---------------------------------------------------------------

void Painter::Fill(Rect r, float radius, Color c) { fill(r, {radius, radius, radius, radius}, c, 0, {}); }

void Painter::FillGradient(Rect r, float radius, const LinearGradient& g) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Continuous = true;
  op.Rect = snap(r);
  op.Radii = times({radius, radius, radius, radius}, scale);
  gradient(op, detail::viewOf(g));
  // Stop gradients pass 0 for Wide.
  op.Wide = g.Stops.empty() ? wide(g.From, &g.To, nullptr) : 0;
  op.Opacity = opacity;
  add(op);
}

void Painter::FillConicGradient(Rect r, const ConicGradient& g, float radius) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Continuous = true;
  op.Rect = snap(r);
  op.Radii = times({radius, radius, radius, radius}, scale);
  conic(op, g.Stops, g.Center, g.Angle, g.Oklab);
  op.Opacity = opacity;
  add(op);
}

void Painter::Stroke(Rect r, float radius, float width, Color c) {
  if (!(width > 0)) return;
  fill(r, {radius, radius, radius, radius}, {}, width, c);
}

void Painter::StrokeDashed(Rect r, float radius, float width, Color c) {
  if (!(width > 0)) return;
  fill(r, {radius, radius, radius, radius}, {}, width, c, true);
}

void Painter::Shadow(Rect r, float radius, float x, float y, float blur, float spread, Color c) {
  shadow(r, {radius, radius, radius, radius}, x, y, blur, spread, c);
}

// Draws only axis-aligned rectangles along the longer axis: (0, 0) to (10, 3) with width 2 becomes
// {0, −1, 10, 2}.
void Painter::Line(float ax, float ay, float bx, float by, float width, Color c) {
  const float dx = std::abs(bx - ax), dy = std::abs(by - ay);
  if (dx >= dy) {
    fill({std::min(ax, bx), std::min(ay, by) - width / 2, dx, width}, {}, c, 0, {});
  } else {
    fill({std::min(ax, bx) - width / 2, std::min(ay, by), width, dy}, {}, c, 0, {});
  }
}

void Painter::Image(const ImageSource& src, Rect r, Fit fit) {
  if (src.bitmap && src.bitmap->w > 0 && src.bitmap->h > 0) {
    drawBitmap(*src.bitmap, r, fit, false, {});
  } else if (src.svg) {
    // Pictures drawn by program code take the theme's text colour for currentColor.
    drawSVG(src.svg, r, {}, fit, false, Theme().Text);
  }
}

void Painter::ImageRegion(const Bitmap* bm, Rect src, Rect dst, const ImageOptions& o) {
  if (!bm || !bm->img || bm->w <= 0 || bm->h <= 0 || bm->img->W <= 0 || bm->img->H <= 0) return;
  if (!(dst.W > 0) || !(dst.H > 0) || !visible(dst, 1)) return;
  // An empty source region means the whole bitmap.
  if (!(src.W > 0) || !(src.H > 0)) src = {0, 0, static_cast<float>(bm->w), static_cast<float>(bm->h)};
  const float r = std::min(src.W / (dst.W * scale), src.H / (dst.H * scale));
  const std::shared_ptr<scene::Image>& level = bm->smaller(r);
  const float kx = static_cast<float>(level->W) / static_cast<float>(bm->img->W);
  const float ky = static_cast<float>(level->H) / static_cast<float>(bm->img->H);
  scene::Rect from{src.X * kx, src.Y * ky, src.W * kx, src.H * ky};
  // A flip moves the origin to the far edge and makes the size negative.
  if (o.FlipX) from.X += from.W, from.W = -from.W;
  if (o.FlipY) from.Y += from.H, from.H = -from.H;
  scene::Op op;
  op.Kind = scene::Kind::Image;
  // Under a transform the rectangle is scaled but not snapped.
  op.Rect = transform.Set ? scene::Rect{dst.X * scale, dst.Y * scale, dst.W * scale, dst.H * scale} : snap(dst);
  op.Image = level;
  op.Src = from;
  op.Color = o.Tint == Color{} ? scene::Color{} : sc(o.Tint);
  op.Pixelated = bm->pixelated && r <= 1;
  op.Opacity = opacity;
  add(op);
}

// A 2-point stroke 3 points outside the box, with radii grown by 3 so it follows the corners.
void Painter::FocusRing(Rect r, std::array<float, 4> radii) {
  for (float& v : radii) v += 3;
  fill({r.X - 3, r.Y - 3, r.W + 6, r.H + 6}, radii, {}, 2, Theme().Focus);
}

base::Time Painter::Now() const { return rt->now; }
bool Painter::Accelerated() const {
  // Tests force the answer through the paint state; otherwise the window says.
  return rt->paintState.get().accelerated || rt->host().accelerated();
}
void Painter::AnimationFrame() { rt->setRepainting(); }
void Painter::After(base::Duration d) { rt->setRepaintAt(rt->now.Add(d)); }

// The clip in the painter's local coordinates, through the inverse transform; a transform without
// an inverse falls back to the world clip.
Rect Painter::Visible() const {
  if (transform.Set) {
    if (auto inv = transform.Inverse()) return fromScene(inv->Bounds(toScene(clip)));
  }
  return clip;
}

}  // namespace velk::ui
