/*
 * Checks the blur of images, the reading of backdrops and the drawing of effect ops. blurImage's
 * tests look at the size and mapped source of the reduced copy, its faded edges, and which ops the
 * drawer's blurImages keeps a copy for. blurLines and backdrop::read are checked for values that
 * are whole 255ths. Several tests run the same work under processorsGuard with 1 and then 8, keep
 * the first run's bytes and require the second run to match them exactly. The effect tests build
 * scenes through effectScene, draw them with draw, Renderer or drawWith, and read an EffectLog for
 * the order and count of Begin and Colour calls.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/raster/rastertest/fixtures.h"
#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/raster/testing_test.h"

namespace velk::raster {
namespace {

using namespace testing;
using rastertest::EffectLog;
using rastertest::TestEffect;
using scene::Color;
using scene::Op;

// Background for the scene in the blurImages checks, which look only at the drawer's copies.
const Color kWhite{255, 255, 255, 255};

// True when every value lies in [0, 1] and, times 255, is within 1e-3 of a whole number: 128/255
// passes, 0.5 (127.5) fails. An empty span passes.
bool multiplesOf255th(std::span<const float> v) {
  for (float f : v) {
    const float q = f * 255;
    if (std::fabs(q - std::round(q)) > 1e-3f || f < 0 || f > 1) return false;
  }
  return true;
}

// An image op drawing the `src` part of `img` into `r`, blurred by `blur`; every other field keeps
// Op's defaults.
Op imageOp(std::shared_ptr<scene::Image> img, scene::Rect r, scene::Rect src, float blur) {
  Op op;
  op.Kind = scene::Kind::Image;
  op.Image = std::move(img);
  op.Rect = r;
  op.Src = src;
  op.Blur = blur;
  return op;
}

// Each case gives the source part, the blur, the expected copy size and where the source lands in
// the copy. Blur 2 keeps the 32 × 32 part at full size, and blur 10 divides it by 4 into 8 × 8.
// With blur 40 the factor is 8: the mirrored width −32 becomes −4 and the height 30 becomes 3.75.
// The x of 40.5 / 8 = 5.0625 lands at 4.0625 because the 5 × 4 copy's first column is source
// column 8, one reduced pixel in.
TEST(BlurImage, CopyReducedAndMapped) {
  const auto img = rastertest::Solid(64, 64, {255, 255, 255, 255});
  struct Case {
    const char* name;
    scene::Rect src;
    float blur;
    std::int64_t w, h;
    scene::Rect want_src;
  };
  const Case cases[] = {
      {"blur 2: not reduced", {8, 8, 32, 32}, 2, 32, 32, {0, 0, 32, 32}},
      {"blur 10: reduced by 4", {8, 8, 32, 32}, 10, 8, 8, {0, 0, 8, 8}},
      {"blur 40: by 8, mirrored", {40.5f, 0, -32, 30}, 40, 5, 4, {4.0625f, 0, -4, 3.75f}},
      {"source outside: empty", {100, 100, 10, 10}, 10, 0, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto out = blurImage(c.src, c.blur, *img);
    EXPECT_EQ(out->img->W, c.w);
    EXPECT_EQ(out->img->H, c.h);
    // Four bytes per pixel, rows packed with no padding.
    EXPECT_EQ(out->img->Pix.size(), static_cast<std::size_t>(c.w * c.h * 4));
    // A source outside the image gives a 0 × 0 copy, whose mapped source is not compared.
    if (c.w > 0) {
      EXPECT_EQ(out->src, c.want_src);
    }
  }
}

TEST(BlurImage, FadesAtTheSourceEdges) {
  const auto img = rastertest::Solid(40, 40, {0, 0, 255, 255});
  const auto out = blurImage({0, 0, 40, 40}, 3, *img);
  ASSERT_EQ(out->img->W, 40);
  // Byte 3, the alpha, of pixel (x, y) in the 40-pixel-wide copy.
  const auto alpha = [&](std::int64_t x, std::int64_t y) { return out->img->Pix[static_cast<std::size_t>((y * 40 + x) * 4 + 3)]; };
  // The centre lies beyond the blur's reach from every edge and stays opaque. A pixel on an edge
  // fades, and the corner, faded along two edges, fades more.
  EXPECT_EQ(alpha(20, 20), 255);
  EXPECT_LT(alpha(0, 20), 200);
  EXPECT_LT(alpha(0, 0), alpha(0, 20));
  // Blur 0 draws from the image itself; the drawer makes no copy.
  scene::Scene s = sceneOf(40, 40, kWhite, {imageOp(img, {0, 0, 40, 40}, {0, 0, 40, 40}, 0)});
  drawer d;
  d.blurImages(s, {0, 0, 40, 40}, std::vector<scene::IRect>{{0, 0, 40, 40}});
  EXPECT_TRUE(d.blurred.empty());
  s.Ops[0].Blur = 3;
  // With blur 3 and damage over the op, `blurred` gets one non-null copy.
  d.blurImages(s, {0, 0, 40, 40}, std::vector<scene::IRect>{{0, 0, 40, 40}});
  ASSERT_EQ(d.blurred.size(), 1u);
  EXPECT_NE(d.blurred[0], nullptr);
  d.blurImages(s, {0, 0, 40, 40}, std::vector<scene::IRect>{{50, 50, 60, 60}});  // drawn elsewhere
  // The copy from the previous call is not kept in `blurred`.
  EXPECT_TRUE(d.blurred.empty());
}

TEST(BlurImage, SameForOneAndEightThreads) {
  // Large enough for blurLines to start threads of its own.
  const auto img = rastertest::Photo(400, 300);
  // The first run's bytes; the second run must match them exactly.
  std::vector<std::uint8_t> one;
  for (int n : {1, 8}) {
    SCOPED_TRACE(n);
    processorsGuard g(n);
    const auto out = blurImage({0, 0, 400, 300}, 3, *img);
    if (one.empty()) {
      one = out->img->Pix;
    } else {
      EXPECT_TRUE(out->img->Pix == one);
    }
  }
  // Every value of the line blur is a multiple of 1/255.
  std::vector<float> src(64 * 4), dst(64 * 4);
  // Sources of i % 7 / 7, such as 1/7, are not whole 255ths, so the check shows that what
  // blurLines writes is.
  for (std::size_t i = 0; i < src.size(); i++) src[i] = static_cast<float>(i % 7) / 7;
  // The 2.6 passed below is these weights' sum counted on both sides of the centre: 1 + 2 × 0.6 +
  // 2 × 0.2.
  const std::vector<float> w = {1, 0.6f, 0.2f};
  blurLines(dst.data(), src.data(), w, 2.6f, 4, 0, 64, 1);
  EXPECT_TRUE(multiplesOf255th(dst));
}

// backdrop::read copies part of a target image into float pixels held in bd.img.
TEST(Backdrop, AveragesAndRepeatsItsEdges) {
  Image target = NewImage(40, 30);
  for (std::size_t i = 0; i < target.Pix.size(); i += 4) {
    target.Pix[i] = 10;  // blue
    target.Pix[i + 1] = 100;
    target.Pix[i + 2] = 200;  // red
    target.Pix[i + 3] = 255;
  }
  backdrop bd;
  // Blurred: an even picture stays even to its edges (edges repeat).
  bd.read(target, scene::BackdropOf({5, 5, 20, 10}, 9, 40, 30));
  ASSERT_GT(bd.img.W, 0);
  EXPECT_TRUE(multiplesOf255th(bd.img.Pix));
  for (std::size_t i = 0; i < bd.img.Pix.size(); i += 4) {
    // Float channel 0 comes from byte 2 and channel 2 from byte 0: 200/255 and 10/255 in every
    // pixel.
    ASSERT_FLOAT_EQ(bd.img.Pix[i], 200.0f / 255);
    ASSERT_FLOAT_EQ(bd.img.Pix[i + 2], 10.0f / 255);
    ASSERT_FLOAT_EQ(bd.img.Pix[i + 3], 1);
  }
  // Radius 0 only averages: a 2 × 2 average of a checkerboard of 0 and 255.
  for (std::int64_t y = 0; y < 30; y++) {
    for (std::int64_t x = 0; x < 40; x++) {
      std::uint8_t* p = target.Pix.data() + y * target.Stride + x * 4;
      const std::uint8_t v = (x + y) % 2 == 0 ? 255 : 0;
      p[0] = p[1] = p[2] = p[3] = v;
    }
  }
  // Down 2 with radius 0. Each 2 × 2 block of the checkerboard holds two 255s and two 0s, an
  // average of 127.5 that becomes 128, stored as 128/255. The 40 × 30 target halves to 20 × 15.
  bd.read(target, scene::Backdrop{{0, 0, 40, 30}, 2, 0, 0});
  ASSERT_EQ(bd.img.W, 20);
  ASSERT_EQ(bd.img.H, 15);
  for (float v : bd.img.Pix) ASSERT_FLOAT_EQ(v, 128.0f / 255);
  // Blur 0: Down 1, Radius 0, the pixels as they are.
  bd.read(target, scene::BackdropOf({0, 0, 4, 4}, 0, 40, 30));
  EXPECT_EQ(bd.img.Backdrop.Radius, 0);
  // Pixel (0, 0) of the checkerboard is 255 and pixel (1, 0) is 0; they read back as 1 and 0, with
  // no averaging.
  EXPECT_FLOAT_EQ(bd.img.Pix[0], 1);
  EXPECT_FLOAT_EQ(bd.img.Pix[4], 0);
}

// The same backdrop read from a drawn 1440 × 900 dashboard with 1 and with 8 processors must give
// identical floats, all whole 255ths.
TEST(Backdrop, SameForOneAndEightWorkers) {
  const scene::Scene s = rastertest::Dashboard(1440, 900);
  const Image target = draw(s);
  std::vector<float> one;
  for (int n : {1, 8}) {
    SCOPED_TRACE(n);
    processorsGuard g(n);
    backdrop bd;
    bd.read(target, scene::BackdropOf({200, 100, 900, 600}, 12, 1440, 900));
    EXPECT_TRUE(multiplesOf255th(bd.img.Pix));
    if (one.empty()) {
      one = bd.img.Pix;
    } else {
      EXPECT_TRUE(bd.img.Pix == one);
    }
  }
}

// A scene with one effect op over `rect` painting the bands of TestEffect.
scene::Scene effectScene(std::shared_ptr<const scene::Effect> e, scene::Rect rect, scene::Float4 radii = {}) {
  // A red background; `at` reads it back as px4 {0, 0, 255, 255}, its bytes in reverse channel
  // order.
  scene::Scene s = sceneOf(64, 64, {255, 0, 0, 255}, {});
  scene::EffectOp eop;
  eop.Effect = std::move(e);
  s.Effects.push_back(eop);
  // A fill over `rect` with no colour, turned into an effect op; Start 0 picks the first entry of
  // s.Effects.
  Op fx = fillOp(rect, {}, radii);
  fx.Kind = scene::Kind::Effect;
  fx.Start = 0;
  s.Ops.push_back(fx);
  return s;
}

TEST(Effect, OpaqueColourReplacesThePixelAndEdgesBlend) {
  auto log = std::make_shared<EffectLog>();
  Op clip;
  clip.Kind = scene::Kind::PushClip;
  clip.Rect = {0, 0, 40.5f, 64};
  scene::Scene s = effectScene(TestEffect(false, log), {4, 4, 56, 56}, {12, 12, 12, 12});
  // Inserted at the front so the clip is pushed before the effect op is drawn.
  s.Ops.insert(s.Ops.begin(), clip);
  const Image img = draw(s);
  const scene::Float4 c = rastertest::TestEffectColour(false, 1, 20.5f, 20.5f, nullptr);
  // The effect colour sampled at the pixel centre, its channels reversed into bytes as px4 holds
  // them, fully replaces the red.
  EXPECT_EQ(at(img, 20, 20), (px4{toByte(c[2]), toByte(c[1]), toByte(c[0]), 255}));
  const px4 edge = at(img, 7, 7);  // on the rounded corner
  EXPECT_NE(edge, (px4{toByte(c[2]), toByte(c[1]), toByte(c[0]), 255}));
  EXPECT_NE(edge, (px4{0, 0, 255, 255}));
  // Pixel 40 is half inside the clip edge at 40.5, so the effect colour is blended at 0.5 over the
  // background.
  const scene::Float4 k = rastertest::TestEffectColour(false, 1, 40.5f, 30.5f, nullptr);
  EXPECT_EQ(at(img, 40, 30), blended({0, 0, 255, 255}, {k[0], k[1], k[2], k[3]}, 0.5f));  // the clip's edge
  EXPECT_EQ(at(img, 50, 30), (px4{0, 0, 255, 255}));  // clipped away
}

TEST(Effect, BeginOncePerOverlappedDamageRectangleBeforeAnyColour) {
  auto log = std::make_shared<EffectLog>();
  // The effect band spans the whole 640-pixel width over rows 20 to 30. Two fills sit inside it
  // and one far below it.
  scene::Scene s = effectScene(TestEffect(false, log), {0, 20, 640, 10});
  s.Width = 640;
  s.Height = 640;
  s.Ops.push_back(fillOp({2, 22, 4, 4}, {0, 0, 0, 255}));
  s.Ops.push_back(fillOp({600, 22, 4, 4}, {0, 0, 0, 255}));
  s.Ops.push_back(fillOp({300, 600, 4, 4}, {0, 0, 0, 255}));
  Renderer r;
  (void)r.Render(s);
  // The first frame calls Begin once, with no Colour before it.
  EXPECT_EQ(log->Snapshot().size(), 1u);
  EXPECT_FALSE(log->ColourBeforeBegin.load());
  // Three damage rectangles: two across the effect, one away from it.
  for (std::size_t i = 1; i < 4; i++) s.Ops[i].Color = {0, 0, 255, 255};
  const auto damage = r.Render(s);
  ASSERT_EQ(damage.size(), 3u);
  const auto begins = log->Snapshot();
  // Entries build up across frames: the first frame's one, plus one for each of the two rectangles
  // over the effect. ColoursBefore grows with each entry.
  ASSERT_EQ(begins.size(), 3u);
  EXPECT_EQ(begins[0].ColoursBefore, 0);
  EXPECT_GT(begins[1].ColoursBefore, begins[0].ColoursBefore);
  EXPECT_GT(begins[2].ColoursBefore, begins[1].ColoursBefore);
  // The rectangle logged with Begin is the effect op's full rectangle, though the damage there is
  // a 4 × 4 fill.
  EXPECT_EQ(begins[2].Rect, (scene::Rect{0, 20, 640, 10}));
}

// An Effect with nothing set draws nothing over its rectangle, and the fill after it is still
// drawn.
TEST(Effect, WithoutFallbackNothingIsDrawnAndLaterOpsAre) {
  auto none = std::make_shared<scene::Effect>();
  scene::Scene s = effectScene(none, {0, 0, 64, 64});
  s.Ops.push_back(fillOp({10, 10, 10, 10}, {0, 255, 0, 255}));
  const Image img = draw(s);
  EXPECT_EQ(at(img, 5, 5), (px4{0, 0, 255, 255}));
  EXPECT_EQ(at(img, 15, 15), (px4{0, 255, 0, 255}));
}

// Draws the scene once with the drawer, as a frame does.
void drawWith(drawer& d, const scene::Scene& s, Image& img) {
  scene::Differ diff;
  diff.Reach = 1;
  (void)diff.Diff(s);
  // Diff's result is not needed; Bounds then gives the damage rectangles passed to draw.
  d.draw(img, s, {0, 0, img.W, img.H}, diff.Bounds());
}

TEST(Effect, FallbacksAreKeptByTheEffectTheyBelongTo) {
  drawer d;
  Image img = NewImage(64, 64);
  int made = 0;
  // Wraps an effect's Pixels so that each call adds one to `made`.
  auto counted = [&made](std::shared_ptr<scene::Effect> e) {
    auto inner = e->Pixels;
    e->Pixels = [inner, &made]() {
      made++;
      return inner();
    };
    return e;
  };
  std::weak_ptr<const scene::Effect> first;
  {
    auto e = counted(TestEffect(false, nullptr));
    first = e;
    drawWith(d, effectScene(e, {0, 0, 8, 8}), img);
    drawWith(d, effectScene(e, {0, 0, 8, 8}), img);
  }
  // Two frames with the same effect called Pixels once: the second frame used what the drawer
  // kept.
  EXPECT_EQ(made, 1);
  // The cache holds the effect: a new one can never take its address.
  EXPECT_FALSE(first.expired());
  auto second = counted(TestEffect(false, nullptr));
  EXPECT_NE(second.get(), first.lock().get());
  // A different effect gets its own Pixels call and its own entry in d.fx, which now holds both.
  drawWith(d, effectScene(second, {0, 0, 8, 8}), img);
  EXPECT_EQ(made, 2);
  EXPECT_EQ(d.fx.size(), 2u);
}

TEST(Effect, MaskedEffectTakesOnlyMaskGlyphs) {
  // Four glyphs, each 2 × 2, lie over an effect op across the top rows: a plain mask glyph at x 2,
  // a colour glyph at 10, a subpixel glyph at 20, and a mask glyph translated by half a pixel at
  // 30.
  scene::Atlas mask(1, 8, 8), colour(4, 8, 8);
  mask.Pix.assign(mask.Pix.size(), 255);
  colour.Pix.assign(colour.Pix.size(), 255);
  scene::Scene s = effectScene(TestEffect(false, nullptr), {0, 0, 64, 16});
  s.MaskAtlas = &mask;
  s.ColorAtlas = &colour;
  scene::Glyph g;
  g.UW = 2;
  g.VH = 2;
  g.Color = {0, 0, 0, 255};
  g.X = 2;
  g.Y = 2;
  s.Glyphs.push_back(g);
  g.X = 10;
  g.Colored = true;
  s.Glyphs.push_back(g);
  g.X = 20;
  g.Colored = false;
  g.Subpixel = true;
  s.Glyphs.push_back(g);
  g.X = 30;
  g.Subpixel = false;
  g.Transform = scene::Affine::Translate(0.5f, 0);
  s.Glyphs.push_back(g);
  // The effect's glyph range covers all four glyphs; only the plain and the transformed mask
  // glyphs show it.
  s.Effects[0].Glyphs = {0, 4};
  s.Effects[0].Origin = {2, 2};
  const Image img = draw(s);
  const px4 background{0, 0, 255, 255};
  const scene::Float4 k = rastertest::TestEffectColour(false, 1, 2.5f, 2.5f, nullptr);
  EXPECT_EQ(at(img, 2, 2), (px4{toByte(k[2]), toByte(k[1]), toByte(k[0]), 255}));
  EXPECT_EQ(at(img, 10, 2), background);  // colour glyph
  EXPECT_EQ(at(img, 20, 2), background);  // subpixel glyph
  EXPECT_NE(at(img, 31, 2), background);  // under its own transform
  // Column 40 holds no glyph, so the effect rectangle alone draws nothing there.
  EXPECT_EQ(at(img, 40, 2), background);
}

TEST(Effect, TransformedEffectAndFrostedPanelsOnManyWorkers) {
  // The frosted corpus scene and a rotated effect, drawn by one and by eight
  // workers: Color is called from several threads at once.
  auto log = std::make_shared<EffectLog>();
  scene::Scene s = rastertest::Frosted();
  scene::EffectOp eop;
  eop.Effect = TestEffect(false, log, 0.7f);
  s.Effects.push_back(eop);
  Op fx = fillOp({20, 300, 200, 80}, {}, {20, 20, 20, 20});
  fx.Kind = scene::Kind::Effect;
  // Start indexes the effect just appended.
  fx.Start = static_cast<std::int32_t>(s.Effects.size() - 1);
  fx.Transform = scene::Rotation(-10);
  s.Ops.push_back(fx);
  std::vector<std::uint8_t> one;
  for (int n : {1, 8}) {
    SCOPED_TRACE(n);
    processorsGuard g(n);
    const Image img = draw(s);
    if (one.empty()) {
      one = bytes(img);
      // Only the first run's image is saved.
      rastertest::Save(img, "frosted-rotated-effect");
    } else {
      EXPECT_TRUE(bytes(img) == one);
    }
  }
  // The log counts the Colour calls of both runs; none of them came before a Begin.
  EXPECT_GT(log->Colours.load(), 10000);
  EXPECT_FALSE(log->ColourBeforeBegin.load());
}

}  // namespace
}  // namespace velk::raster
