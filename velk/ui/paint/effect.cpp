// Custom effect items, shader fills and the effect layer that paints an
// element through an off-screen canvas.
#include "velk/ui/paint/effect.h"

#include <algorithm>
#include <cmath>

#include "base/error.h"
#include "velk/internal/scene/effect.h"
#include "velk/internal/scene/scene.h"
#include "velk/ui/paint/bitmap.h"
#include "velk/ui/paint/canvas.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

using detail::Node;

namespace {

// The largest layer side in device pixels; a larger element is painted without its effect.
constexpr std::int64_t kMaxLayer = 8192;

// The coefficients of a transform, the identity's when it is unset.
scene::Affine full(const scene::Affine& t) {
  if (t.Set) return t;
  scene::Affine id;
  id.A = 1, id.D = 1, id.Set = true;
  return id;
}

// Rounds a side up to a multiple of 64, e.g. 200 → 256 and 300 → 320, so a layer whose element
// changes size slightly keeps its canvas.
std::int64_t roundUp64(std::int64_t v) { return (v + 63) / 64 * 64; }

float nonNegative(float v) { return v > 0 ? v : 0; }  // NaN too

template <class F>
void eachNode(Node& n, F&& f) {
  // Visits in pre-order, node before children. paintEffect saves and restores world transforms by
  // index in this order, so both walks must stay the same.
  f(n);
  for (Node* c = n.first; c; c = c->next) eachNode(*c, f);
}

// The words of a shader input as a run of the scene's Words: words already in
// the list (from EffectWords) are referred to where they are, others copied.
scene::WordRun wordsOf(scene::Scene& s, std::span<const std::uint32_t> words) {
  // An empty input yields an empty run without touching the word list.
  if (words.empty()) return {};
  const std::uint32_t* begin = s.Words.data();
  // A span lying wholly inside Words, as EffectWords returns, becomes its offset and length: three
  // words at the start give {0, 3}. Two outside words are appended instead and give {3, 2}.
  if (!s.Words.empty() && words.data() >= begin && words.data() + words.size() <= begin + s.Words.size()) {
    return {static_cast<std::uint32_t>(words.data() - begin), static_cast<std::uint32_t>(words.size())};
  }
  const scene::WordRun run = s.AddWords(words.size());
  std::copy(words.begin(), words.end(), s.Words.begin() + run.Offset);
  return run;
}

std::array<std::shared_ptr<scene::Image>, 4> imagesOf(const ShaderInput& in) {
  std::array<std::shared_ptr<scene::Image>, 4> out;
  for (std::size_t i = 0; i < 4; ++i) {
    if (in.Images[i] != nullptr) out[i] = in.Images[i]->img;
  }
  return out;
}

}  // namespace

namespace detail {

bool nearIdentity(const scene::Affine& a) {
  auto small = [](float v) { return std::fabs(v) < 0.0001f; };
  return small(a.A - 1) && small(a.B) && small(a.C) && small(a.D - 1) && small(a.X) && small(a.Y) && small(a.G) &&
         small(a.H);
}

void unworld(Node& n, const scene::Affine& w0, float ox, float oy) {
  // An unset or non-invertible w0 leaves the subtree's transforms as they are.
  if (!w0.Set) return;
  const std::optional<scene::Affine> inv = w0.Inverse();
  if (!inv) return;
  // m = T(ox, oy) · w0⁻¹, and each world becomes m · world · T(−ox, −oy). For the subtree's root,
  // world is w0, so the result is the identity and the root is painted upright in the layer, while
  // descendants keep their transforms relative to it.
  const scene::Affine m = (ox == 0 && oy == 0) ? *inv : scene::Affine::Translate(ox, oy).Mul(*inv);
  const scene::Affine back = scene::Affine::Translate(-ox, -oy);
  eachNode(n, [&](Node& d) {
    if (!d.world.Set) return;
    const scene::Affine w = m.Mul(d.world).Mul(back);
    // A result within tolerance of the identity is stored as an unset transform, so rounding
    // leftovers do not count as a transform.
    d.world = nearIdentity(full(w)) ? scene::Affine{} : w;
  });
}

// Moves a laid-out subtree's boxes by (dx, dy).
void shift(Node& n, float dx, float dy) {
  eachNode(n, [&](Node& d) { d.x += dx, d.y += dy; });
}

}  // namespace detail

// ---- Effect items ------------------------------------------------------------------

std::pair<std::array<float, 4>, std::array<float, 4>> Painter::EffectColor(Color c) {
  const std::array<float, 4> plain{static_cast<float>(c.R) / 255, static_cast<float>(c.G) / 255,
                                   static_cast<float>(c.B) / 255, static_cast<float>(c.A) / 255};
  // A colour without wide components, or a fully transparent one, returns the 8-bit values twice
  // and adds no entry.
  if (c.wide.Zero() || c.A == 0) return {plain, plain};
  const std::array<float, 4> wide{static_cast<float>(c.wide.R) / 8192, static_cast<float>(c.wide.G) / 8192,
                                  static_cast<float>(c.wide.B) / 8192, plain[3]};
  scene::WideColors entry;
  entry.Color = {wide[0], wide[1], wide[2], wide[3]};
  entry.Set = scene::kWideColor;
  // An entry equal to the last one is not appended again, and the list stops growing at 65535
  // entries.
  if ((s->Wide.empty() || !(s->Wide.back() == entry)) && s->Wide.size() < 65535) s->Wide.push_back(entry);
  return {plain, wide};
}

std::span<std::uint32_t> Painter::EffectWords(int n) {
  // A negative count stops the program. The returned span lies in s->Words, so wordsOf later
  // refers to it where it is.
  if (n < 0) base::Misusef("ui: EffectWords({}): a word count cannot be negative", n);
  const scene::WordRun run = s->AddWords(static_cast<std::size_t>(n));
  return run.In(std::span<std::uint32_t>(s->Words));
}

void Painter::Effect(const std::shared_ptr<const scene::Effect>& e, Rect r, std::array<float, 4> radii, float blur,
                     const std::array<std::array<float, 4>, 5>& params) {
  if (!e || !(r.W > 0) || !(r.H > 0)) return;
  scene::Op op;
  op.Kind = scene::Kind::Effect;
  op.Rect = snap(r);
  // Radii go to device pixels: radius 4 at scale 2 is 8.
  op.Radii = {radii[0] * scale, radii[1] * scale, radii[2] * scale, radii[3] * scale};
  op.Continuous = true;
  op.Start = static_cast<std::int32_t>(s->Effects.size());
  op.Opacity = opacity;
  const std::size_t before = s->Ops.size();
  add(op);
  // Start was taken as the index of the record about to be pushed; when add appended nothing, no
  // record is kept, so later Starts still match Effects.
  if (s->Ops.size() == before) return;
  scene::EffectOp rec;
  rec.Effect = e;
  rec.Blur = blur;
  for (std::size_t i = 0; i < 5; ++i) rec.Params[i] = {params[i][0], params[i][1], params[i][2], params[i][3]};
  s->Effects.push_back(std::move(rec));
}

ui::EffectBackdrop Painter::EffectBackdrop(Rect r, float blur, Point offset) const {
  const scene::Rect sr = snap(r);
  const scene::Affine t = full(transform.Set ? transform.Pixels(scale) : scene::Affine{});
  const scene::Backdrop bd = s->BackdropOf(t.Bounds(sr), blur, s->Width, s->Height);
  ui::EffectBackdrop out;
  // Down is at least 1, so W and H are the area's sides divided by it, rounding up.
  const std::int64_t down = std::max<std::int64_t>(bd.Down, 1);
  out.W = static_cast<int>((bd.Area.Dx() + down - 1) / down);
  out.H = static_cast<int>((bd.Area.Dy() + down - 1) / down);
  out.Origin = {static_cast<float>(bd.Area.MinX), static_cast<float>(bd.Area.MinY)};
  out.Down = static_cast<float>(down);
  const float ox = sr.X + offset.X * scale, oy = sr.Y + offset.Y * scale;
  // The rows map (u, v) to window pixels. At scale 2, with sr at (20, 40) and offset (2, 3), the
  // first row is {2, 0, 24}; a translation by 5 points adds 10 to its last entry.
  out.ToFrame = {{{t.A * scale, t.C * scale, t.A * ox + t.C * oy + t.X},
                  {t.B * scale, t.D * scale, t.B * ox + t.D * oy + t.Y}}};
  return out;
}

void Painter::ShaderEffect(const std::shared_ptr<const scene::Effect>& e, Rect r, float radius, const ShaderInput& in) {
  if (!e || !(r.W > 0) || !(r.H > 0)) return;
  scene::Op op;
  op.Kind = scene::Kind::Effect;
  op.Rect = snap(r);
  op.Radii = {radius * scale, radius * scale, radius * scale, radius * scale};
  op.Continuous = true;
  op.Start = static_cast<std::int32_t>(s->Effects.size());
  op.Opacity = opacity;
  const std::size_t before = s->Ops.size();
  add(op);
  if (s->Ops.size() == before) return;
  scene::EffectOp rec;
  rec.Effect = e;
  rec.Blur = in.Blur;
  rec.Uniforms = wordsOf(*s, in.Uniforms);
  rec.WideUniforms = wordsOf(*s, in.WideUniforms);
  rec.Images = imagesOf(in);
  s->Effects.push_back(std::move(rec));
}

void Painter::ShaderFill(const std::shared_ptr<const scene::Effect>& e, Rect r, const ShaderInput& in,
                         const std::function<void()>& draw) {
  if (!e || !draw) return;
  const bool savedOpaque = opaque;
  opaque = false;  // glyphs without subpixel coverage: the shader fills their coverage
  const std::size_t mark = s->Ops.size();
  draw();
  opaque = savedOpaque;
  // Kept drawing replayed by reference is taken apart: its glyph runs are
  // filled through the shader here.
  scene::InlineBlocks(*s, mark);
  const scene::Rect sr = snap(r);
  const scene::Affine t = transform.Set ? transform.Pixels(scale) : scene::Affine{};
  // The items draw appended, put back one by one; glyph runs become effect items.
  std::vector<scene::Op> drawn(std::make_move_iterator(s->Ops.begin() + static_cast<std::ptrdiff_t>(mark)),
                               std::make_move_iterator(s->Ops.end()));
  s->Ops.resize(mark);
  for (scene::Op& op : drawn) {
    // Items other than glyph runs, and empty runs, go back unchanged.
    if (op.Kind != scene::Kind::GlyphRun || op.Start >= op.End) {
      s->Ops.push_back(std::move(op));
      continue;
    }
    const auto first = static_cast<std::int32_t>(s->Glyphs.size());
    float x0 = 0, y0 = 0, x1 = 0, y1 = 0;
    bool colour = false;
    // Plain glyphs are copied to the end of Glyphs, forming the effect's range [first, last); the
    // run's original glyphs stay where they were.
    for (std::int32_t i = op.Start; i < op.End; ++i) {
      const scene::Glyph g = s->Glyphs[static_cast<std::size_t>(i)];
      if (g.Colored) {
        colour = true;
        continue;
      }
      const float gx = std::floor(g.X), gy = std::floor(g.Y);
      const bool none = static_cast<std::int32_t>(s->Glyphs.size()) == first;
      // The box spans from the floored glyph positions to position + size + 1. Glyphs of 8 × 9 at
      // x 10.5 and 30.5, y 4.2, give {10, 4, 29, 10}.
      x0 = none ? gx : std::min(x0, gx), y0 = none ? gy : std::min(y0, gy);
      x1 = none ? gx + g.W + 1 : std::max(x1, gx + g.W + 1), y1 = none ? gy + g.H + 1 : std::max(y1, gy + g.H + 1);
      s->Glyphs.push_back(g);
    }
    const auto last = static_cast<std::int32_t>(s->Glyphs.size());
    if (last == first) {  // colour glyphs only
      s->Ops.push_back(std::move(op));
      continue;
    }
    // The effect's origin: s's top-left corner in the run's own space.
    std::array<float, 2> origin{sr.X, sr.Y};
    // When the run has its own transform, sr's corner is taken to device space by the painter's
    // transform and back by the inverse of the run's. A non-invertible run transform keeps sr's
    // corner.
    if (!(op.Transform == t)) {
      if (const std::optional<scene::Affine> inv = full(op.Transform).Inverse()) {
        const scene::Vec dev = full(t).Point(sr.X, sr.Y);
        const scene::Vec local = inv->Point(dev.X, dev.Y);
        origin = {local.X, local.Y};
      }
    }
    scene::Op fx;
    fx.Kind = scene::Kind::Effect;
    fx.Rect = {x0, y0, x1 - x0, y1 - y0};
    fx.Transform = op.Transform;
    fx.Start = static_cast<std::int32_t>(s->Effects.size());
    fx.Opacity = opacity;
    s->Ops.push_back(fx);
    scene::EffectOp rec;
    rec.Effect = e;
    rec.Blur = in.Blur;
    rec.Uniforms = wordsOf(*s, in.Uniforms);
    rec.WideUniforms = wordsOf(*s, in.WideUniforms);
    rec.Images = imagesOf(in);
    rec.Glyphs = {first, last};
    rec.Origin = origin;
    s->Effects.push_back(std::move(rec));
    // Colour glyphs get a fresh copy and a glyph run of their own after the effect item, keeping
    // the original run's other settings.
    if (colour) {
      scene::Op run = op;
      run.Start = static_cast<std::int32_t>(s->Glyphs.size());
      for (std::int32_t i = op.Start; i < op.End; ++i) {
        const scene::Glyph g = s->Glyphs[static_cast<std::size_t>(i)];
        if (g.Colored) s->Glyphs.push_back(g);
      }
      run.End = static_cast<std::int32_t>(s->Glyphs.size());
      s->Ops.push_back(std::move(run));
    }
  }
}

// ---- The effect layer ---------------------------------------------------------------

bool Painter::paintEffect(Node& n) {
  // Returns false when the caller should paint the element itself: no effect and no blur, this
  // node already being painted into its layer (the layer's painter reaches it again through
  // element), a layer too large, or no st. Returns true when handled, including when nothing needs
  // drawing.
  if ((n.effect == nullptr && !(n.blur > 0)) || n.effecting) return false;
  float mx = 0, my = 0;
  if (n.effect != nullptr) {
    const Point m = n.effect->EffectMargin();
    mx = nonNegative(m.X), my = nonNegative(m.Y);
  } else {
    // A blur alone uses a margin of three times the blur: blur 4 gives 12 points.
    mx = my = 3 * n.blur;
  }
  // An empty box, or one outside the visible area padded by its margin plus 4, draws nothing but
  // counts as painted.
  if (!(n.w > 0) || !(n.h > 0)) return true;
  const Rect box{n.x, n.y, n.w, n.h};
  if (!visible(box, std::max(mx, my) + 4)) return true;
  const float k = scale;
  // The layer covers the box and margins in device pixels, floored and ceiled. Box x 10, width
  // 100, no margin, at scale 2 gives x0 20, x1 220 and W 200.
  const auto x0 = static_cast<std::int64_t>(std::floor((n.x - mx) * k));
  const auto y0 = static_cast<std::int64_t>(std::floor((n.y - my) * k));
  const auto x1 = static_cast<std::int64_t>(std::ceil((n.x + n.w + mx) * k));
  const auto y1 = static_cast<std::int64_t>(std::ceil((n.y + n.h + my) * k));
  const std::int64_t W = x1 - x0, H = y1 - y0;
  if (W <= 0 || H <= 0 || W > kMaxLayer || H > kMaxLayer || n.st == nullptr) return false;

  std::shared_ptr<Canvas>& layer = n.st->effectLayer;
  if (!layer) {
    layer = std::make_shared<Canvas>(roundUp64(W), roundUp64(H));
    layer->image()->Transient = true;
  } else {
    const auto [cw, ch] = layer->Size();
    // The canvas is remade when too small, or when at least 128 pixels larger than needed on a
    // side. W 300 on a 256 canvas gives 320; going back to 200 keeps 320, with 120 spare.
    if (W > cw || H > ch || cw - W >= 128 || ch - H >= 128) layer->resize(roundUp64(W), roundUp64(H));
  }

  const float ox = static_cast<float>(-x0) / k, oy = static_cast<float>(-y0) / k;
  layer->drawPart(*this, k, W, H, [&](Painter& q) {
    // effecting keeps element(n) from routing n into a layer again. The subtree is shifted and, if
    // n is turned, its worlds are saved and made relative to n; after painting, everything is
    // undone in reverse order.
    n.effecting = true;
    detail::shift(n, ox, oy);
    const bool turned = n.world.Set;
    // savedWorlds is used as a stack: mark lets a nested effect push and pop only its own worlds.
    const std::size_t mark = q.savedWorlds.size();
    if (turned) {
      eachNode(n, [&](Node& d) { q.savedWorlds.push_back(d.world); });
      detail::unworld(n, n.world, ox, oy);
    }
    q.element(n);
    if (turned) {
      std::size_t i = mark;
      eachNode(n, [&](Node& d) { d.world = q.savedWorlds[i++]; });
      q.savedWorlds.resize(mark);
    }
    detail::shift(n, -ox, -oy);
    n.effecting = false;
  });

  const float fx = static_cast<float>(x0), fy = static_cast<float>(y0);
  if (n.effect != nullptr) {
    Bitmap& bm = *layer->partBitmap(W, H);
    // The effect gets the W × H part of the canvas, and the box's corner in layer pixels, which is
    // the margin times the scale: 20 for a margin of 10 at scale 2.
    n.effect->PaintEffect(*this, box, bm, {n.x * k - fx, n.y * k - fy});
    return true;
  }
  // With blur alone, the layer is drawn as a blurred image over the margin area, with the blur in
  // device pixels. A 40 × 20 box at (10, 10) with blur 4 at scale 2 gives the rect {−4, −4, 128,
  // 88}.
  scene::Op op;
  op.Kind = scene::Kind::Image;
  op.Rect = transform.Set ? scene::Rect{fx, fy, static_cast<float>(W), static_cast<float>(H)}
                          : snap(fx / k, fy / k, static_cast<float>(W) / k, static_cast<float>(H) / k);
  op.Image = layer->image();
  op.Src = {0, 0, static_cast<float>(W), static_cast<float>(H)};
  op.Opacity = opacity;
  op.Blur = n.blur * k;
  add(op);
  return true;
}

// ---- Node setters -------------------------------------------------------------------

namespace detail::ops {

// Only the pointer is stored; the effect must outlive the frames that paint the element.
void Effect(Node& n, ui::Effect* e) { n.effect = e; }

}  // namespace detail::ops

}  // namespace velk::ui
