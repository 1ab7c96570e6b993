#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <set>

#include "velk/internal/raster/rastertest/fixtures.h"
#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/raster/testing_test.h"
#include "velk/internal/scene/effect.h"

namespace velk::raster {
namespace {

using namespace testing;
using scene::Affine;
using scene::Color;
using scene::Op;

const Color kWhite{255, 255, 255, 255};
const Color kBlack{0, 0, 0, 255};
const px4 kWhitePx{255, 255, 255, 255};

Affine about(const Affine& m, float cx, float cy) {
  return Affine::Translate(cx, cy).Mul(m).Mul(Affine::Translate(-cx, -cy));
}

TEST(Transformed, RotatedEdgesInSixteenths) {
  Op op = fillOp({20, 20, 40, 40}, kWhite);
  op.Transform = about(scene::Rotation(45), 40, 40);
  const Image img = draw(sceneOf(80, 80, kBlack, {op}));
  std::set<int> allowed;
  for (int n = 0; n <= 16; n++) allowed.insert(toByte(static_cast<float>(n) * 0.0625f));
  for (std::int64_t y = 0; y < 80; y++) {
    for (std::int64_t x = 0; x < 80; x++) ASSERT_TRUE(allowed.count(at(img, x, y).r)) << x << ", " << y;
  }
  EXPECT_EQ(at(img, 40, 40), kWhitePx);
  EXPECT_EQ(at(img, 40, 15), kWhitePx);  // inside the turned corner
  EXPECT_EQ(at(img, 20, 20).r, 0);
}

TEST(Transformed, WithoutAnInverseNothingIsDrawn) {
  const Affine flat{0, 0, 0, 0, 5, 5, 0, 0, true};
  for (scene::Kind k : {scene::Kind::Fill, scene::Kind::Shadow, scene::Kind::Image, scene::Kind::Hole}) {
    SCOPED_TRACE(static_cast<int>(k));
    Op op = fillOp({0, 0, 20, 20}, kBlack);
    op.Kind = k;
    op.Blur = 4;
    op.Image = rastertest::Solid(2, 2, {0, 0, 0, 255});
    op.Src = {0, 0, 2, 2};
    op.Transform = flat;
    const Image img = draw(sceneOf(20, 20, kWhite, {op}));
    for (std::uint8_t b : img.Pix) ASSERT_EQ(b, 255);
  }
  // One singular glyph of a run leaves the others drawn.
  scene::Atlas mask(1, 8, 8);
  mask.Pix.assign(mask.Pix.size(), 255);
  scene::Scene s = sceneOf(20, 10, kWhite, {});
  s.MaskAtlas = &mask;
  scene::Glyph g;
  g.UW = 2;
  g.VH = 2;
  g.Color = {0, 0, 0, 255};
  g.X = 2;
  g.Y = 2;
  g.Transform = flat;
  s.Glyphs.push_back(g);
  g.X = 10;
  g.Transform = Affine::Translate(0.25f, 0);
  s.Glyphs.push_back(g);
  Op run;
  run.Kind = scene::Kind::GlyphRun;
  run.Start = 0;
  run.End = 2;
  run.Rect = {0, 0, 20, 10};
  s.Ops.push_back(run);
  const Image img = draw(s);
  EXPECT_EQ(at(img, 2, 2), kWhitePx);
  EXPECT_EQ(at(img, 10, 2).a, 255);
  EXPECT_LT(at(img, 10, 2).r, 255);
}

TEST(Transformed, BehindTheEyeIsUntouched) {
  // w = 1 + x/100: local points left of x = −100 lie behind the eye; frame
  // pixels right of 100 map there.
  Op op = fillOp({-100000, -100000, 200000, 200000}, kBlack);
  op.Transform = Affine{1, 0, 0, 1, 0, 0, 0.01f, 0, true};
  const Image img = draw(sceneOf(200, 10, kWhite, {op}));
  for (std::int64_t x = 0; x < 200; x++) {
    if (x > 100) {
      ASSERT_EQ(at(img, x, 5), kWhitePx) << x;
    } else if (x < 98) {
      ASSERT_EQ(at(img, x, 5), (px4{0, 0, 0, 255})) << x;
    }
  }
}

TEST(Transformed, ShadowStaysWithinItsGrownRectAndScales) {
  // Scaled 2× about the origin: drawn within (Rect grown by 1.5·Blur + 1)·2.
  Op sh = shadowOp({30, 30, 40, 30}, {0, 0, 0, 255}, 8);
  sh.Transform = Affine{2, 0, 0, 2, 0, 0, 0, 0, true};
  const Image img = draw(sceneOf(200, 180, kWhite, {sh}));
  const std::int64_t e = 13;  // 1.5·Blur + 1
  for (std::int64_t y = 0; y < img.H; y++) {
    for (std::int64_t x = 0; x < img.W; x++) {
      const bool inside = x >= (30 - e) * 2 && x < (70 + e) * 2 && y >= (30 - e) * 2 && y < (60 + e) * 2;
      if (!inside) {
        ASSERT_EQ(at(img, x, y), kWhitePx) << x << ", " << y;
      }
    }
  }
  // Twice as wide a ramp: 10 frame pixels out is as dark as 5 untransformed.
  const Image plain = draw(sceneOf(200, 180, kWhite, {shadowOp({30, 30, 40, 30}, {0, 0, 0, 255}, 8)}));
  EXPECT_NEAR(at(img, 150, 90).r, at(plain, 75, 45).r, 3);
}

TEST(Transformed, SubpixelGlyphsAreGrey) {
  scene::Atlas colour(4, 8, 8);
  colour.Pix.assign(colour.Pix.size(), 0);
  for (std::size_t i = 0; i < 4 * 4; i += 4) {
    colour.Pix[i] = 255;  // red covered, green and blue not
    colour.Pix[i + 3] = 255;
  }
  scene::Scene s = sceneOf(20, 10, kWhite, {});
  s.ColorAtlas = &colour;
  scene::Glyph g;
  g.X = 4;
  g.Y = 4;
  g.UW = 4;
  g.VH = 1;
  g.Subpixel = true;
  g.Color = {0, 0, 0, 255};
  g.Transform = Affine::Translate(0.5f, 0.0f);
  s.Glyphs.push_back(g);
  Op run;
  run.Kind = scene::Kind::GlyphRun;
  run.End = 1;
  run.Rect = {0, 0, 20, 10};
  s.Ops.push_back(run);
  const Image img = draw(s);
  const px4 p = at(img, 6, 4);
  EXPECT_LT(p.r, 255);
  EXPECT_EQ(p.r, p.g);
  EXPECT_EQ(p.g, p.b);
}

TEST(Transformed, EnlargedGlyphReadsOnlyItsOwnTexels) {
  // Every texel of the atlas but the glyph's is 255; the glyph is empty.
  scene::Atlas mask(1, 16, 16);
  mask.Pix.assign(mask.Pix.size(), 255);
  for (int y = 4; y < 8; y++) {
    for (int x = 4; x < 8; x++) mask.Pix[static_cast<std::size_t>(y * 16 + x)] = 0;
  }
  for (float angle : {0.0f, 30.0f}) {
    SCOPED_TRACE(angle);
    scene::Scene s = sceneOf(40, 40, kWhite, {});
    s.MaskAtlas = &mask;
    scene::Glyph g;
    g.X = 10;
    g.Y = 10;
    g.U = 4;
    g.V = 4;
    g.UW = 4;
    g.VH = 4;
    g.Color = {0, 0, 0, 255};
    g.Transform = about(scene::Rotation(angle).Mul(Affine{2, 0, 0, 2, 0, 0, 0, 0, true}), 12, 12);
    s.Glyphs.push_back(g);
    Op run;
    run.Kind = scene::Kind::GlyphRun;
    run.End = 1;
    run.Rect = {0, 0, 40, 40};
    s.Ops.push_back(run);
    const Image img = draw(s);
    for (std::uint8_t b : img.Pix) ASSERT_EQ(b, 255);
  }
  const auto v = atlasSample(mask, 4.1f, 4.1f, 4, 4, 4, 4);
  EXPECT_EQ(v[0], 0);
  EXPECT_EQ(v[1], 0);  // one byte per pixel: the other channels are 0
}

// Pixels far inside or outside a transformed shape skip the distance; each
// must be what the full evaluation gives, along the straight edges past
// large corners as well as near them.
TEST(Transformed, QuickCoverageMatchesTheFullEvaluation) {
  const auto scale = [](float sx, float sy) { return Affine{sx, 0, 0, sy, 0, 0, 0, 0, true}; };
  struct Row {
    const char* name;
    Affine m;
    scene::Float4 radii;
    bool continuous;
  };
  const Row rows[] = {
      // An even zoom is drawn as the untransformed fill of the scaled shape.
      {"zoomed unevenly, continuous corners", Affine::Translate(3.25f, 2.5f).Mul(scale(0.8f, 0.81f)), {14, 14, 14, 14}, true},
      {"zoomed unevenly, round corners", Affine::Translate(3.25f, 2.5f).Mul(scale(0.8f, 0.81f)), {14, 4, 0, 9}, false},
      {"enlarged, continuous corners", scale(1.7f, 1.3f), {10, 20, 10, 5}, true},
      {"turned, continuous corners", about(scene::Rotation(30), 60, 45), {16, 16, 16, 16}, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Op op = fillOp({20, 15, 90, 60}, kWhite, r.radii);
    op.Continuous = r.continuous;
    op.Transform = r.m;
    const Image img = draw(sceneOf(170, 120, kBlack, {op}));
    scene::Float4 radii = scene::FitRadii(op.Rect, op.Radii);
    if (r.continuous) {
      for (float& v : radii) v = -v;
    }
    const shape sh = newShape(op.Rect, radii);
    const auto inv = r.m.Inverse();
    ASSERT_TRUE(inv);
    for (std::int64_t y = 0; y < img.H; y++) {
      for (std::int64_t x = 0; x < img.W; x++) {
        const float c =
            transformedCoverage(sh, r.m, *inv, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        ASSERT_EQ(at(img, x, y), blended({0, 0, 0, 255}, {1, 1, 1, 1}, c)) << x << ", " << y;
      }
    }
  }
}

// The signed distance of a continuous or circular-cornered shape.
float distanceIn(const shape& sh, float x, float y) {
  return sh.continuous ? sh.contDist(x, y).first : scene::SDRoundRect(sh.r, x, y, sh.radii);
}

// The sixteen-sample count as every transform takes it: each sample's local
// point, inside where the shape's distance is at most 0.
float sixteenSamples(const shape& sh, const Affine& inv, float x, float y) {
  const scene::Vec p = inv.Point(x, y);
  const float d = distanceIn(sh, p.X, p.Y);
  const scene::Vec a = inv.VectorAt(x, y, 0.5f, 0.5f), b = inv.VectorAt(x, y, 0.5f, -0.5f);
  const float reach = 2 * std::max(std::fabs(a.X) + std::fabs(a.Y), std::fabs(b.X) + std::fabs(b.Y));
  if (d < -reach) return 1;
  if (d > reach) return 0;
  int count = 0;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      const scene::Vec q = inv.Point(x - 0.5f + (static_cast<float>(j) + 0.5f) / 4,
                                     y - 0.5f + (static_cast<float>(i) + 0.5f) / 4);
      if (distanceIn(sh, q.X, q.Y) <= 0) count++;
    }
  }
  return static_cast<float>(count) * 0.0625f;
}

TEST(Transformed, ScaledCoverageCountsAsTheSixteenSamples) {
  // A zoomed canvas: every scale the zoom bar reaches and some between,
  // uneven scales, and shapes from a card to a one-point border's inside.
  const float scales[][2] = {{0.36f, 0.36f}, {0.5f, 0.5f}, {0.61f, 0.61f}, {0.82f, 0.82f}, {1, 1},
                             {1.2f, 1.2f},   {1.6f, 1.6f}, {0.7f, 1.3f},   {2.5f, 0.45f}};
  struct Row {
    const char* name;
    scene::Rect r;
    scene::Float4 radii;
    bool continuous = true;
  };
  const Row rows[] = {
      {"card", {20.25f, 15.5f, 90, 60}, {12, 12, 12, 12}},
      {"uneven corners", {20, 15, 90, 60}, {14, 4, 0, 9}},
      {"corners past half a side", {21.3f, 17.7f, 30, 12}, {20, 20, 20, 20}},
      {"thin bar", {30.1f, 20, 2.5f, 40}, {0.75f, 0.75f, 0.75f, 0.75f}},
      {"one round corner", {25.5f, 22.25f, 40, 30}, {0, 0, 10, 0}},
      {"glyph quad", {31, 17, 7, 13}, {0, 0, 0, 0}, false},
      {"round corners (counted in full)", {20, 15, 90, 60}, {14, 4, 0, 9}, false},
  };
  for (const auto& sc : scales) {
    for (const Row& r : rows) {
      SCOPED_TRACE(::testing::Message() << r.name << " at " << sc[0] << " × " << sc[1]);
      const Affine m = Affine::Translate(3.3f, -2.6f).Mul(Affine{sc[0], 0, 0, sc[1], 0, 0, 0, 0, true});
      const auto inv = m.Inverse();
      ASSERT_TRUE(inv);
      scene::Float4 radii = scene::FitRadii(r.r, r.radii);
      if (r.continuous) {
        for (float& v : radii) v = -v;
      }
      const shape sh = newShape(r.r, radii);
      ASSERT_EQ(sh.continuous, r.continuous);
      const scene::Rect b = m.Bounds(r.r);
      for (std::int64_t y = floorInt(b.Y) - 2; y < ceilInt(b.Y + b.H) + 2; y++) {
        for (std::int64_t x = floorInt(b.X) - 2; x < ceilInt(b.X + b.W) + 2; x++) {
          const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
          ASSERT_EQ(transformedCoverage(sh, m, *inv, cx, cy), sixteenSamples(sh, *inv, cx, cy)) << x << ", " << y;
        }
      }
    }
  }
}

TEST(Transformed, ZoomedClipKeepsItsCoverage) {
  // A card's rounded clip on a zoomed canvas: a fill inside it takes, pixel
  // for pixel, the clip's coverage as transformedCoverage gives it, also
  // where the clip decides a pixel without the distance.
  const Affine m = Affine::Translate(2.75f, 1.5f).Mul(Affine{0.61f, 0, 0, 0.61f, 0, 0, 0, 0, true});
  Op clip;
  clip.Kind = scene::Kind::PushClip;
  clip.Rect = {10.5f, 8, 150, 110};
  clip.Radii = {12, 12, 12, 12};
  clip.Continuous = true;
  clip.Transform = m;
  Op pop;
  pop.Kind = scene::Kind::PopClip;
  const Image img = draw(sceneOf(120, 90, kBlack, {clip, fillOp({0, 0, 120, 90}, kWhite), pop}));
  scene::Float4 radii = scene::FitRadii(clip.Rect, clip.Radii);
  for (float& v : radii) v = -v;
  const shape sh = newShape(clip.Rect, radii);
  const auto inv = m.Inverse();
  ASSERT_TRUE(inv);
  for (std::int64_t y = 0; y < img.H; y++) {
    for (std::int64_t x = 0; x < img.W; x++) {
      const float c = transformedCoverage(sh, m, *inv, static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
      ASSERT_EQ(at(img, x, y), blended({0, 0, 0, 255}, {1, 1, 1, 1}, c)) << x << ", " << y;
    }
  }
}

TEST(Transformed, ZoomedBorderedFillInsideAClip) {
  // A card on a canvas zoomed unevenly (an even zoom draws it untransformed):
  // bordered, at some opacity, inside a zoomed clip that cuts it. Wherever
  // the card's shape and its border's inner edge cover the whole pixel, the
  // pixel is the inside colour at the opacity times the clip's coverage, the
  // clip's edge and outside included.
  const Affine m = Affine::Translate(1.25f, 2.5f).Mul(Affine{0.61f, 0, 0, 0.62f, 0, 0, 0, 0, true});
  Op clip;
  clip.Kind = scene::Kind::PushClip;
  clip.Rect = {40.3f, 10, 150, 120};
  clip.Radii = {12, 12, 12, 12};
  clip.Continuous = true;
  clip.Transform = m;
  Op pop;
  pop.Kind = scene::Kind::PopClip;
  const Color surface{250, 248, 240, 255};
  Op card = fillOp({10.5f, 20.25f, 150, 100}, surface, {12, 12, 12, 12});
  card.Continuous = true;
  card.Border = {1.5f, 1.5f, 1.5f, 1.5f};
  card.BorderColor = {200, 80, 20, 255};
  card.Opacity = 0.55f;
  card.Transform = m;
  const Color ground{30, 40, 50, 255};
  const Image img = draw(sceneOf(120, 90, ground, {clip, card, pop}));
  const auto shapeOf = [](const scene::Rect& r, const scene::Float4& radii) {
    scene::Float4 f = scene::FitRadii(r, radii);
    for (float& v : f) v = -v;
    return newShape(r, f);
  };
  const shape outer = shapeOf(card.Rect, card.Radii), clip_shape = shapeOf(clip.Rect, clip.Radii);
  const auto [inner_rect, inner_radii] =
      scene::InnerRadii(card.Rect, scene::FitRadii(card.Rect, card.Radii), card.Border);
  scene::Float4 inner_fitted = inner_radii;
  for (float& v : inner_fitted) v = -v;
  const shape inner = newShape(inner_rect, inner_fitted);
  const auto inv = m.Inverse();
  ASSERT_TRUE(inv);
  int checked = 0;
  for (std::int64_t y = 0; y < img.H; y++) {
    for (std::int64_t x = 0; x < img.W; x++) {
      const float cx = static_cast<float>(x) + 0.5f, cy = static_cast<float>(y) + 0.5f;
      if (transformedCoverage(outer, m, *inv, cx, cy) != 1 || transformedCoverage(inner, m, *inv, cx, cy) != 1) continue;
      const float k = transformedCoverage(clip_shape, m, *inv, cx, cy);
      ASSERT_EQ(at(img, x, y), blended({ground.B, ground.G, ground.R, 255}, premul(surface, 1), k * 0.55f))
          << x << ", " << y;
      checked++;
    }
  }
  EXPECT_GT(checked, 3000);
}

TEST(Transformed, AnEvenZoomDrawsTheScaledOpUntransformed) {
  // What an op under an even zoom and a move draws is the untransformed op
  // with its geometry scaled: rectangle, corners, border, shadow blur and
  // cast, gradient line. Other transforms and paints keep the mapped path.
  const float k = 0.79f;
  const Affine m = Affine::Translate(3.5f, 1.25f).Mul(Affine{k, 0, 0, k, 0, 0, 0, 0, true});
  auto place = [&](scene::Rect r) { return scene::Rect{r.X * k + 3.5f, r.Y * k + 1.25f, r.W * k, r.H * k}; };
  Op card = fillOp({20, 15, 90, 60}, {250, 248, 240, 255}, {12, 12, 12, 12});
  card.Continuous = true;
  card.Border = {1.5f, 1.5f, 1.5f, 1.5f};
  card.BorderColor = {200, 80, 20, 255};
  card.Opacity = 0.8f;
  Op band = fillOp({10, 90, 120, 12}, {255, 0, 0, 255}, {});
  band.Paint = scene::Paint::Linear;
  band.Color2 = {0, 0, 255, 255};
  band.Gradient = {10, 0, 130, 0};
  Op shade;
  shade.Kind = scene::Kind::Shadow;
  shade.Rect = {30, 20, 80, 50};
  shade.Radii = {8, 8, 8, 8};
  shade.Blur = 6;
  shade.Color = {0, 0, 0, 120};
  Op inset = shade;
  inset.Inset = true;
  inset.Cast = {34, 24, 72, 42};
  inset.CastRadii = {6, 6, 6, 6};
  std::vector<Op> zoomed = {shade, card, band, inset}, drawn = zoomed;
  for (Op& op : zoomed) op.Transform = m;
  for (Op& op : drawn) {
    op.Rect = place(op.Rect);
    op.Cast = place(op.Cast);
    for (float& v : op.Radii) v *= k;
    for (float& v : op.CastRadii) v *= k;
    for (float& v : op.Border) v *= k;
    op.Blur *= k;
  }
  drawn[2].Gradient = {10 * k + 3.5f, 1.25f, 130 * k + 3.5f, 1.25f};
  const Image a = draw(sceneOf(130, 110, kBlack, zoomed));
  const Image b = draw(sceneOf(130, 110, kBlack, drawn));
  EXPECT_TRUE(std::ranges::equal(a.Pix, b.Pix));
  // Zoomed unevenly, the same ops are mapped pixel by pixel: not the same bytes.
  for (Op& op : zoomed) op.Transform = Affine::Translate(3.5f, 1.25f).Mul(Affine{k, 0, 0, k + 0.01f, 0, 0, 0, 0, true});
  const Image c = draw(sceneOf(130, 110, kBlack, zoomed));
  EXPECT_FALSE(std::ranges::equal(c.Pix, b.Pix));
}

TEST(Transformed, HalfPixelTranslationMatchesTheUntransformedPath) {
  Op moved = fillOp({10, 10, 30, 20}, {40, 90, 200, 255});
  moved.Transform = Affine::Translate(0.5f, 0.25f);
  moved.Border = {2, 2, 2, 2};
  moved.BorderColor = {250, 200, 20, 255};
  Op plain = moved;
  plain.Transform = {};
  plain.Rect = {10.5f, 10.25f, 30, 20};
  EXPECT_LE(maxDiff(draw(sceneOf(50, 40, kWhite, {moved})), draw(sceneOf(50, 40, kWhite, {plain}))), 1);
}

TEST(Transformed, HoleClearsAndImageMirrors) {
  Op hole = fillOp({5, 5, 20, 20}, {});
  hole.Kind = scene::Kind::Hole;
  hole.Transform = about(scene::Rotation(10), 15, 15);
  const Image cleared = draw(sceneOf(30, 30, kWhite, {hole}));
  EXPECT_EQ(at(cleared, 15, 15), (px4{}));
  EXPECT_EQ(at(cleared, 1, 1), kWhitePx);

  auto img = std::make_shared<scene::Image>();
  img->W = 2;
  img->H = 1;
  img->Pix = {255, 0, 0, 255, 0, 0, 255, 255};  // red, blue
  Op im;
  im.Kind = scene::Kind::Image;
  im.Image = img;
  im.Rect = {0, 0, 20, 10};
  im.Src = {2, 0, -2, 1};
  im.Transform = Affine{1, 0, 0, 1, 0, 0, 0, 0, true}.Mul(Affine{1, 0, 0, 1.0001f, 0, 0, 0, 0, true});
  const Image mirrored = draw(sceneOf(20, 10, kWhite, {im}));
  EXPECT_EQ(at(mirrored, 1, 5).b, 255);  // blue on the left
  EXPECT_EQ(at(mirrored, 18, 5).r, 255);
}

}  // namespace
}  // namespace velk::raster
