// The corpus scenes of one subject each: shadows, text, images, transforms,
// a frosted panel, and everything over the dashboard.
#include <cmath>
#include <string_view>

#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/raster/rastertest/fixtures.h"
#include "velk/internal/raster/rastertest/palette.h"

namespace velk::raster::rastertest {

namespace {

using namespace palette;

using scene::Affine;
using scene::Color;
using scene::Float4;
using scene::Kind;
using scene::Op;
using scene::Paint;
using scene::Rect;

constexpr Color kInk{34, 38, 52, 255};

Float4 all(float r) { return {r, r, r, r}; }

Op fill(Rect r, Color c, Float4 radii = {}, bool continuous = false) {
  Op op;
  op.Kind = Kind::Fill;
  op.Rect = r;
  op.Color = c;
  op.Radii = radii;
  op.Continuous = continuous;
  return op;
}

Op shadow(Rect r, Float4 radii, Color c, float blur, Rect cast = {}, Float4 cast_radii = {}) {
  Op op;
  op.Kind = Kind::Shadow;
  op.Rect = r;
  op.Radii = radii;
  op.Color = c;
  op.Blur = blur;
  op.Cast = cast;
  op.CastRadii = cast_radii;
  return op;
}

Op insetShadow(Rect box, Float4 box_radii, Rect hole, Float4 hole_radii, Color c, float blur) {
  Op op = shadow(hole, hole_radii, c, blur, box, box_radii);
  op.Inset = true;
  return op;
}

Op image(std::shared_ptr<scene::Image> img, Rect r, Rect src, Float4 radii = {}) {
  Op op;
  op.Kind = Kind::Image;
  op.Image = std::move(img);
  op.Rect = r;
  op.Src = src;
  op.Radii = radii;
  return op;
}

Op clip(Rect r, Float4 radii = {}, bool continuous = false) {
  Op op = fill(r, {}, radii, continuous);
  op.Kind = Kind::PushClip;
  return op;
}

Op pop() {
  Op op;
  op.Kind = Kind::PopClip;
  return op;
}

Rect grow(Rect r, float d) { return {r.X - d, r.Y - d, r.W + 2 * d, r.H + 2 * d}; }
Rect moved(Rect r, float dx, float dy) { return {r.X + dx, r.Y + dy, r.W, r.H}; }

// m applied about the point (cx, cy).
Affine about(const Affine& m, float cx, float cy) {
  return Affine::Translate(cx, cy).Mul(m).Mul(Affine::Translate(-cx, -cy));
}
Affine about(const Affine& m, const Rect& r) { return about(m, r.X + r.W / 2, r.Y + r.H / 2); }
Affine scale(float sx, float sy) { return Affine{sx, 0, 0, sy, 0, 0, 0, 0, true}; }
Affine tilt(float g, float h) { return Affine{1, 0, 0, 1, 0, 0, g, h, true}; }

// An elevated card: its shadow knocked out under it, then the card.
void card(scene::Scene& s, Rect r, float radius, float blur, float dy, Color shade, Color face,
          bool continuous = false) {
  Op sh = shadow(moved(r, 0, dy), all(radius), shade, blur, r, all(radius));
  sh.Continuous = continuous;
  s.Ops.push_back(sh);
  s.Ops.push_back(fill(r, face, all(radius), continuous));
}

void text(scene::Scene& s, std::string_view t, float x, float y, float size, Color c,
          GlyphKind kind = GlyphKind::Mask, bool thin = false) {
  s.Ops.push_back(SharedGlyphs().Text(s, t, x, y, size, c, kind, thin));
}

const char* const kParagraph[] = {
    "the quick brown fox jumps over the lazy dog.",
    "sphinx of black quartz, judge my vow.",
    "pack my box with five dozen liquor jugs.",
    "how vexingly quick daft zebras jump.",
};

}  // namespace

scene::Scene Shadows() {
  scene::Scene s;
  s.Reset(640, 420, {236, 239, 244, 255});
  const Color shade{20, 30, 60, 90};
  // Elevated cards: the shadow is knocked out under each (the last two
  // cards are translucent, so the knock-out shows).
  card(s, {30, 30, 120, 100}, 12, 12, 6, shade, kWhite);
  card(s, {180, 30, 120, 100}, 12, 32, 12, {20, 30, 60, 120}, {255, 255, 255, 170});
  {
    const Rect r{330, 30, 120, 100};
    const Float4 radii{4, 0, 12, 0};
    s.Ops.push_back(shadow(moved(r, 0, 8), radii, shade, 16, r, radii));
    s.Ops.push_back(fill(r, kWhite, radii));
  }
  card(s, {480, 30, 120, 100}, 24, 20, 10, {60, 20, 120, 110}, {255, 255, 255, 150}, true);
  // Sharp shadows: a plain offset, and one with a caster.
  s.Ops.push_back(shadow({36, 196, 120, 90}, all(10), {0, 0, 0, 70}, 0));
  s.Ops.push_back(fill({30, 190, 120, 90}, kWhite, all(10)));
  {
    const Rect r{180.5f, 190.25f, 120, 90};
    s.Ops.push_back(shadow(moved(r, 5.5f, 5.5f), all(10), {0, 0, 0, 90}, 0.8f, r, all(10)));
    s.Ops.push_back(fill(r, {255, 255, 255, 120}, all(10)));
  }
  // A spread far beyond the blur: the cast box starts inside the constant span.
  {
    const Rect r{350, 200, 90, 70};
    s.Ops.push_back(shadow(grow(r, 24), all(20), {30, 60, 200, 110}, 8, r, all(8)));
    s.Ops.push_back(fill(r, {255, 255, 255, 90}, all(8)));
  }
  // A coloured glow, cut by a round clip.
  s.Ops.push_back(clip({470, 170, 150, 140}, all(40)));
  s.Ops.push_back(shadow({495, 205, 100, 70}, all(35), kIndigo, 40));
  s.Ops.push_back(fill({495, 205, 100, 70}, {255, 255, 255, 230}, all(35)));
  s.Ops.push_back(pop());
  // Inset shadows: a field, an empty hole, a hole equal to the box, a sharp one.
  {
    const Rect f{30, 330, 130, 60};
    s.Ops.push_back(fill(f, kWhite, all(8)));
    s.Ops.push_back(insetShadow(f, all(8), moved(f, 0, 3), all(8), {0, 0, 0, 90}, 6));
    const Rect e{180, 330, 130, 60};
    s.Ops.push_back(insetShadow(e, all(8), {0, 0, 0, 0}, {}, {244, 63, 94, 140}, 6));
    const Rect same{330, 330, 130, 60};
    s.Ops.push_back(fill(same, kWhite, all(16)));
    s.Ops.push_back(insetShadow(same, all(16), same, all(16), {99, 102, 241, 200}, 12));
    const Rect sharp{480, 330, 130, 60};
    s.Ops.push_back(fill(sharp, kWhite, all(20)));
    Op in = insetShadow(sharp, all(20), moved(grow(sharp, -6), 4, 4), all(14), {0, 0, 0, 110}, 0);
    in.Continuous = true;
    s.Ops.push_back(in);
  }
  return s;
}

scene::Scene Text() {
  scene::Scene s;
  s.Reset(640, 360, kWhite);
  SharedGlyphs().Attach(s);
  // A heading painted with a gradient.
  Op heading = SharedGlyphs().Text(s, "glyphs from the atlas", 20, 14, 28, kInk);
  heading.Paint = Paint::LinearOklab;
  heading.Color = kIndigo;
  heading.Color2 = kRose;
  heading.Gradient = {20, 0, 480, 0};
  s.Ops.push_back(heading);
  // A paragraph at fractional positions.
  for (int i = 0; i < 4; i++) {
    text(s, kParagraph[i], 20.5f + static_cast<float>(i) * 0.25f, 60 + static_cast<float>(i) * 18, 13, kInk);
  }
  text(s, "translucent ink over white", 20, 136, 13, {34, 38, 52, 120});
  text(s, "subpixel glyphs: one coverage per channel", 20, 156, 13, kInk, GlyphKind::Subpixel);
  // Thin white text on a dark band.
  s.Ops.push_back(fill({12, 178, 616, 26}, {30, 33, 45, 255}, all(6)));
  text(s, "thin white text, boosted", 20, 184, 13, kWhite, GlyphKind::Mask, true);
  text(s, "subpixel on dark", 340, 184, 13, {250, 220, 120, 255}, GlyphKind::Subpixel);
  // Colour glyphs, the last ones at half strength.
  s.Ops.push_back(SharedGlyphs().Text(s, "abcde", 20, 214, 24, kWhite, GlyphKind::Colour));
  s.Ops.push_back(SharedGlyphs().Text(s, "fgh", 170, 214, 24, {255, 255, 255, 128}, GlyphKind::Colour));
  // Opacity: painted text follows it, plain text does not.
  Op half = SharedGlyphs().Text(s, "painted at half opacity", 20, 252, 16, kInk);
  half.Paint = Paint::Linear;
  half.Color = kEmerald;
  half.Color2 = kSky;
  half.Gradient = {20, 0, 300, 0};
  half.Opacity = 0.5f;
  s.Ops.push_back(half);
  Op plain = SharedGlyphs().Text(s, "plain ignores opacity", 330, 252, 16, kInk);
  plain.Opacity = 0.5f;
  s.Ops.push_back(plain);
  // Text cut by a rounded clip.
  s.Ops.push_back(fill({14, 284, 612, 64}, {238, 242, 255, 255}, all(12)));
  s.Ops.push_back(clip({60.5f, 290, 400, 40}, all(20), true));
  text(s, "clipped by a continuous rounded rectangle", 20, 300, 18, kIndigo);
  s.Ops.push_back(pop());
  return s;
}

scene::Scene Images() {
  scene::Scene s;
  s.Reset(660, 420, {244, 245, 248, 255});
  const auto photo = Photo(160, 100);
  const auto sprite = Sprite();
  const float w = 140, h = 88, xs[4] = {20, 180, 340, 500};
  auto at = [&](int col, float y) { return Rect{xs[col], y, w, h}; };
  // Row 1: as is, enlarged, mirrored, reduced.
  s.Ops.push_back(image(photo, at(0, 20), {0, 0, 160, 100}));
  s.Ops.push_back(image(photo, at(1, 20), {40, 25, 70, 44}, all(10)));
  s.Ops.push_back(image(photo, at(2, 20), {160, 0, -160, 100}, all(16)));
  s.Ops.push_back(image(photo, {500, 40, 70, 44}, {0, 0, 160, 100}));
  s.Ops.push_back(image(photo, {575, 40, 70, 44}, {0, 100, 160, -100}));
  // Row 2: a sprite enlarged smoothly and pixelated, two blurs.
  s.Ops.push_back(image(sprite, {20, 140, 96, 96}, {0, 0, 12, 12}));
  Op pixels = image(sprite, {130, 140, 96, 96}, {0, 0, 12, 12});
  pixels.Pixelated = true;
  s.Ops.push_back(pixels);
  Op soft = image(photo, {240, 144, w, h}, {0, 0, 160, 100});
  soft.Blur = 6;
  s.Ops.push_back(soft);
  Op softer = image(photo, {400, 144, w, h}, {0, 0, 160, 100}, all(20));
  softer.Continuous = true;
  softer.Blur = 24;
  s.Ops.push_back(softer);
  Op part = image(photo, {560, 144, 80, 88}, {100, 0, 40, 100});
  part.Blur = 3;
  s.Ops.push_back(part);
  // Row 3: grey, tinted, translucent over stripes, a source half outside.
  Op grey = image(photo, at(0, 260), {0, 0, 160, 100});
  grey.Grayscale = true;
  s.Ops.push_back(grey);
  Op tint = image(photo, at(1, 260), {0, 0, 160, 100});
  tint.Color = {255, 140, 60, 255};
  s.Ops.push_back(tint);
  Op stripes = fill(at(2, 260), kIndigo, all(8));
  stripes.Paint = Paint::Stripes;
  stripes.Color2 = kAmber;
  stripes.Gradient = {0.70710677f, 0.70710677f, 6, 12};
  s.Ops.push_back(stripes);
  Op half = image(photo, grow(at(2, 260), -8), {0, 0, 160, 100}, all(6));
  half.Opacity = 0.5f;
  half.Color = {255, 255, 255, 200};
  s.Ops.push_back(half);
  // Half the source lies above and left of the image: only its inside shows.
  s.Ops.push_back(fill(at(3, 260), {220, 224, 232, 255}));
  s.Ops.push_back(image(photo, at(3, 260), {-80, -50, 160, 100}));
  // A whole source right of the image draws nothing.
  s.Ops.push_back(image(photo, {500, 360, 140, 40}, {170, 0, 40, 20}));
  return s;
}

scene::Scene Transforms() {
  scene::Scene s;
  s.Reset(640, 420, {241, 243, 247, 255});
  SharedGlyphs().Attach(s);
  // A card rotated by 30°: shadow, gradient face, border, label.
  {
    const Rect r{40, 50, 160, 110};
    const Affine m = about(scene::Rotation(30), r);
    Op sh = shadow(moved(r, 0, 8), all(16), {20, 30, 60, 110}, 18, r, all(16));
    sh.Transform = m;
    s.Ops.push_back(sh);
    Op face = fill(r, kIndigo, all(16));
    face.Paint = Paint::Linear;
    face.Color2 = kViolet;
    face.Gradient = {r.X, r.Y, r.X + r.W, r.Y + r.H};
    face.Border = all(3);
    face.BorderColor = {255, 255, 255, 200};
    face.Transform = m;
    s.Ops.push_back(face);
    Op label = SharedGlyphs().Text(s, "rotated", 60, 70, 18, kWhite);
    label.Transform = m;
    s.Ops.push_back(label);
  }
  // An image scaled and turned, with rounded corners.
  {
    const Rect r{260, 40, 120, 75};
    Op img = image(Photo(160, 100), r, {0, 0, 160, 100}, all(12));
    img.Transform = about(scene::Rotation(-12).Mul(scale(1.5f, 1.5f)), r);
    s.Ops.push_back(img);
  }
  // A card tilted in perspective, with text: drawn about its own centre,
  // where the divisor stays positive.
  {
    const Rect r{-80, -60, 160, 120};
    const Affine m = Affine::Translate(530, 100).Mul(tilt(0.0035f, 0.001f));
    Op face = fill(r, kWhite, all(14));
    face.Border = all(2);
    face.BorderColor = kEmerald;
    face.Transform = m;
    s.Ops.push_back(face);
    Op t = SharedGlyphs().Text(s, "perspective", -68, -40, 16, kInk);
    t.Transform = m;
    s.Ops.push_back(t);
    const Rect well{r.X + 20, r.Y + 60, r.W - 40, 40};
    Op in = insetShadow(well, all(8), moved(well, 0, 3), all(8), {0, 0, 0, 100}, 6);
    in.Transform = m;
    s.Ops.push_back(in);
  }
  // A skewed panel with a dashed border.
  {
    const Rect r{40, 230, 170, 100};
    Op p = fill(r, {254, 243, 199, 255}, all(10));
    p.Border = all(2);
    p.BorderColor = kAmber;
    p.Dashed = true;
    p.Transform = about(Affine{1, 0, -0.35f, 1, 0, 0, 0, 0, true}, r);
    s.Ops.push_back(p);
  }
  // A hole turned by 45° in a panel, and a sharp rotated shadow.
  {
    const Rect r{250, 220, 150, 150};
    s.Ops.push_back(fill(r, kSky, all(16)));
    Op h = fill(grow(r, -40), {}, all(6));
    h.Kind = Kind::Hole;
    h.Transform = about(scene::Rotation(45), r);
    s.Ops.push_back(h);
    Op sh = shadow(moved(grow(r, -50), 6, 6), all(4), {0, 0, 0, 120}, 0);
    sh.Transform = about(scene::Rotation(20), r);
    s.Ops.push_back(sh);
  }
  // Glyphs with their own transforms: enlarged twice, and turned.
  {
    const float x = 440, y = 230;
    const auto first = static_cast<std::int32_t>(s.Glyphs.size());
    const std::string_view word = "scaled";
    for (std::size_t i = 0; i < word.size(); i++) {
      scene::Glyph g = SharedGlyphs().Letter(word[i], 14);
      g.X = x + static_cast<float>(i) * GlyphAtlas::Advance(14);
      g.Y = y;
      g.Color = kRose;
      g.Transform = about(scale(2, 2), x, y);
      s.Glyphs.push_back(g);
    }
    const std::string_view turned = "turned";
    for (std::size_t i = 0; i < turned.size(); i++) {
      scene::Glyph g = SharedGlyphs().Letter(turned[i], 14, GlyphKind::Subpixel);
      g.X = x + static_cast<float>(i) * GlyphAtlas::Advance(14);
      g.Y = y + 70;
      g.Color = kInk;
      g.Transform = about(scene::Rotation(-20), g.X + 5, g.Y + 7);
      s.Glyphs.push_back(g);
    }
    Op run;
    run.Kind = Kind::GlyphRun;
    run.Start = first;
    run.End = static_cast<std::int32_t>(s.Glyphs.size());
    run.Rect = {x - 10, y - 10, 200, 120};
    s.Ops.push_back(run);
  }
  return s;
}

scene::Scene Frosted() {
  scene::Scene s;
  s.Reset(640, 400, {255, 255, 255, 255});
  SharedGlyphs().Attach(s);
  Op bg = fill({0, 0, 640, 400}, kSky);
  bg.Paint = Paint::LinearOklab;
  bg.Color2 = kViolet;
  bg.Gradient = {0, 0, 640, 400};
  s.Ops.push_back(bg);
  s.Ops.push_back(fill({60, 40, 180, 180}, kAmber, all(90)));
  s.Ops.push_back(fill({380, 180, 220, 200}, kRose, all(100)));
  s.Ops.push_back(fill({250, 250, 120, 120}, kEmerald, all(24)));
  s.Ops.push_back(image(Photo(160, 100), {400, 30, 200, 125}, {0, 0, 160, 100}, all(12)));
  for (int i = 0; i < 4; i++) text(s, kParagraph[i], 24, 250 + static_cast<float>(i) * 20, 14, kWhite);
  // The frosted panel: its shadow, the effect reading the blurred backdrop,
  // and text on it.
  const Rect panel{150, 100, 340, 200};
  s.Ops.push_back(shadow(moved(panel, 0, 10), all(28), {20, 20, 60, 90}, 30, panel, all(28)));
  scene::EffectOp frost;
  frost.Effect = TestEffect(true, nullptr);
  frost.Blur = 12;
  s.Effects.push_back(frost);
  Op fx = fill(panel, {}, all(28), true);
  fx.Kind = Kind::Effect;
  fx.Start = 0;
  s.Ops.push_back(fx);
  text(s, "a frosted panel", 178, 124, 22, kInk);
  text(s, "reads the pixels drawn under it,", 178, 162, 13, {60, 64, 80, 255});
  text(s, "averaged down and blurred.", 178, 182, 13, {60, 64, 80, 255});
  // An effect painting bands, and the same effect through glyph masks.
  scene::EffectOp bands;
  bands.Effect = TestEffect(false, nullptr, 0.85f);
  s.Effects.push_back(bands);
  Op b = fill({178, 220, 120, 56}, {}, all(12));
  b.Kind = Kind::Effect;
  b.Start = 1;
  s.Ops.push_back(b);
  scene::EffectOp masked;
  masked.Effect = bands.Effect;
  const auto first = static_cast<std::int32_t>(s.Glyphs.size());
  (void)SharedGlyphs().Text(s, "masked", 318, 228, 32, kWhite);
  masked.Glyphs = {first, static_cast<std::int32_t>(s.Glyphs.size())};
  masked.Origin = {318, 228};
  s.Effects.push_back(masked);
  Op m;
  m.Kind = Kind::Effect;
  m.Start = 2;
  m.Rect = {317, 227, 160, 34};
  s.Ops.push_back(m);
  return s;
}

scene::Scene Faults() {
  scene::Scene s;
  s.Reset(420, 260, {250, 245, 245, 255});
  // Bordered fills at 80 % and under a clip's anti-aliased edge: the border
  // lies over the inside and the pair takes the opacity once, so an opaque
  // border shows the background through it, never the fill.
  const auto bordered = [](Rect r, Color c, Color border, float width, float opacity, float radius = 0) {
    Op f = fill(r, c, all(radius));
    f.Border = all(width);
    f.BorderColor = border;
    f.Opacity = opacity;
    return f;
  };
  s.Ops.push_back(bordered({10, 20, 40, 8}, {200, 30, 0, 255}, {40, 90, 220, 255}, 2, 0.8f));
  s.Ops.push_back(bordered({10, 40, 90, 40}, {200, 30, 0, 255}, {40, 90, 220, 255}, 4, 0.8f, 10));
  s.Ops.push_back(bordered({110, 20, 90, 60}, {20, 160, 90, 255}, {34, 38, 52, 140}, 6, 0.6f, 14));
  s.Ops.push_back(clip({220.5f, 15.5f, 80, 70}, all(18)));
  s.Ops.push_back(bordered({210, 10, 70, 50}, {250, 200, 40, 255}, {34, 38, 52, 255}, 3, 0.9f));
  s.Ops.push_back(bordered({250, 40, 70, 60}, {40, 90, 220, 255}, {200, 30, 0, 255}, 3, 1));
  s.Ops.push_back(pop());
  // A square clip with fractional edges around another clip: its edges stay
  // anti-aliased.
  s.Ops.push_back(clip({320.3f, 10.6f, 80.4f, 70.2f}));
  s.Ops.push_back(clip({300, 0, 120, 100}));
  s.Ops.push_back(fill({300, 0, 120, 100}, {30, 60, 140, 255}));
  s.Ops.push_back(pop());
  s.Ops.push_back(pop());
  // A flat shadow with continuous corners at fractional geometry: the rows
  // past its reach have no depth, not a NaN one.
  Op flat = shadow({118, 192, 152.057f, 6.32784f}, {11.58f, 12.24f, 11.58f, 11.58f}, {40, 40, 40, 255}, 26.35f);
  flat.Continuous = true;
  s.Ops.push_back(flat);
  // Shadows whose radius passes half a side: no coverage where the blurred
  // box's half-width goes negative, never a lighter background.
  s.Ops.push_back(shadow({40, 120, 24, 70}, {0, 24, 0, 0}, {40, 40, 40, 255}, 4));
  Op wide = shadow({330, 120, 24, 70}, {0, 24, 0, 0}, {40, 40, 40, 255}, 4);
  wide.Continuous = true;
  s.Ops.push_back(wide);
  return s;
}

scene::Scene Everything(std::int64_t w, std::int64_t h) {
  scene::Scene s = Dashboard(w, h);
  SharedGlyphs().Attach(s);
  const float k = static_cast<float>(w) / 1440, ky = static_cast<float>(h) / 900;
  auto at = [&](float x, float y, float rw, float rh) { return Rect{x * k, y * ky, rw * k, rh * ky}; };
  // A floating panel with a shadow, a paragraph of glyphs and two images.
  const Rect panel = at(300, 560, 520, 300);
  s.Ops.push_back(shadow(moved(panel, 0, 16 * ky), all(18 * k), {15, 20, 40, 100}, 48 * k, panel, all(18 * k)));
  s.Ops.push_back(fill(panel, kWhite, all(18 * k), true));
  for (int i = 0; i < 4; i++) {
    text(s, kParagraph[i], panel.X + 24 * k, panel.Y + (24 + static_cast<float>(i) * 20) * ky, 13 * k, kInk);
  }
  const auto photo = Photo(160, 100);
  s.Ops.push_back(image(photo, at(324, 680, 200, 150), {0, 0, 160, 100}, all(12 * k)));
  Op blurred = image(photo, at(540, 680, 256, 150), {0, 0, 160, 100}, all(12 * k));
  blurred.Blur = 10 * k;
  s.Ops.push_back(blurred);
  // A rotated and a tilted card.
  const Rect turned = at(880, 600, 200, 120);
  Op face = fill(turned, kIndigo, all(16 * k));
  face.Paint = Paint::Linear;
  face.Color2 = kRose;
  face.Gradient = {turned.X, turned.Y, turned.X + turned.W, turned.Y};
  face.Transform = about(scene::Rotation(-8), turned);
  Op sh = shadow(moved(turned, 0, 10 * ky), all(16 * k), {20, 20, 60, 110}, 24 * k, turned, all(16 * k));
  sh.Transform = face.Transform;
  s.Ops.push_back(sh);
  s.Ops.push_back(face);
  const Rect tilted = at(-110, -70, 220, 140);
  Op card = fill(tilted, kWhite, all(14 * k));
  card.Border = all(2 * k);
  card.BorderColor = kEmerald;
  card.Transform = Affine::Translate(1230 * k, 670 * ky).Mul(tilt(0.003f / k, 0));
  s.Ops.push_back(card);
  Op t = SharedGlyphs().Text(s, "perspective", tilted.X + 16 * k, tilted.Y + 20 * ky, 16 * k, kInk);
  t.Transform = card.Transform;
  s.Ops.push_back(t);
  // A frosted panel over the card grid.
  scene::EffectOp frost;
  frost.Effect = TestEffect(true, nullptr);
  frost.Blur = 16 * k;
  s.Effects.push_back(frost);
  Op fx = fill(at(980, 120, 360, 220), {}, all(28 * k), true);
  fx.Kind = Kind::Effect;
  fx.Start = static_cast<std::int32_t>(s.Effects.size() - 1);
  s.Ops.push_back(fx);
  text(s, "frosted over the grid", 1004 * k, 144 * ky, 20 * k, kInk);
  return s;
}

}  // namespace velk::raster::rastertest
