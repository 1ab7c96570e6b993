/*
 * Tests canvases, effect items and the effect layer against a test window's painter. It covers
 * canvas sizes, clipping and image versions, and how EffectColor, EffectWords, Effect,
 * ShaderEffect and EffectBackdrop record scene items. It also covers how ShaderFill splits glyph
 * runs, and how elements with an effect or blur are painted through a layer. Checks count ops and
 * use a recording effect, an allocation counter and golden images.
 */
#include "velk/ui/paint/effect.h"

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/scene/effect.h"
#include "velk/internal/scene/scene.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/paint/bitmap.h"
#include "velk/ui/paint/canvas.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using scene::Kind;
using Fixture = uitest::BoxGlyphWindow;

// Counts the ops of one kind in s.Ops.
int count(const scene::Scene& s, Kind k) {
  int n = 0;
  for (const scene::Op& op : s.Ops) n += op.Kind == k;
  return n;
}

// The fills of one colour (the window's root paints its own background).
int fills(const scene::Scene& s, Color c) {
  int n = 0;
  for (const scene::Op& op : s.Ops) n += op.Kind == Kind::Fill && op.Color == scene::Color{c.R, c.G, c.B, c.A};
  return n;
}

// An effect carrying only a name, enough for items that just record the pointer.
std::shared_ptr<const scene::Effect> anEffect() {
  auto e = std::make_shared<scene::Effect>();
  e->Name = "test";
  return e;
}

// ---- Canvas ---------------------------------------------------------------------

TEST(Canvas, SizesPartsAndVersions) {
  Fixture f;
  Painter& p = f.painter();
  // A 0 × 0 request becomes 1 × 1, and the constructor sizes the image directly, so its version is
  // 1.
  Canvas empty(0, 0);
  EXPECT_EQ(empty.Size(), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  EXPECT_EQ(empty.image()->Version(), 1u);

  Canvas c(128, 64);
  const auto img = c.image();
  const std::uint64_t v = img->Version();
  // Drawing 100 × 50 of a 128 × 64 canvas is a part: Drawn records that size and one clip is
  // pushed around the fill. Changed bumps the version, and the canvas is listed in the window's
  // scene.
  c.drawPart(p, 1, 100, 50, [](Painter& q) { q.Fill({0, 0, 200, 200}, 0, RGBA(255, 0, 0)); });
  EXPECT_EQ(img->Scene->Drawn.X, 100);
  EXPECT_EQ(img->Scene->Drawn.Y, 50);
  EXPECT_EQ(count(*img->Scene, Kind::PushClip), 1);
  EXPECT_EQ(count(*img->Scene, Kind::Fill), 1);
  EXPECT_EQ(img->Version(), v + 1);
  ASSERT_EQ(p.s->Canvases.size(), 1u);
  EXPECT_EQ(p.s->Canvases[0], img);

  // A whole-surface draw resets Drawn and pushes no clip; the empty callback leaves no fill. The
  // canvas is listed a second time and shares the window's mask atlas.
  c.Draw(p, [](Painter&) {});
  EXPECT_EQ(img->Scene->Drawn.X, 0);
  EXPECT_EQ(count(*img->Scene, Kind::PushClip), 0);
  EXPECT_EQ(count(*img->Scene, Kind::Fill), 0);
  EXPECT_EQ(img->Version(), v + 2);
  EXPECT_EQ(p.s->Canvases.size(), 2u);
  EXPECT_EQ(img->Scene->MaskAtlas, p.s->MaskAtlas);

  const auto bm = c.Bitmap();
  // resize makes a new bitmap and leaves the pixel-less image without pixels.
  c.resize(0, 0);
  EXPECT_EQ(c.Size(), std::make_pair(std::int64_t{1}, std::int64_t{1}));
  EXPECT_NE(c.Bitmap(), bm);
  EXPECT_TRUE(img->Pix.empty());  // scene-backed without pixels stays so
}

// ---- Effect items ---------------------------------------------------------------

TEST(Effects, ColorsWordsAndItems) {
  Fixture f;
  Painter& p = f.painter(2);
  // Without wide components, both arrays are the plain ones (51/255 is 0.2), and nothing is added
  // to Wide.
  const auto [plain, same] = p.EffectColor(RGBA(255, 0, 51, 255));
  EXPECT_FLOAT_EQ(plain[0], 1);
  EXPECT_FLOAT_EQ(plain[2], 0.2f);
  EXPECT_EQ(plain, same);
  EXPECT_TRUE(p.s->Wide.empty());

  Color wide = RGBA(255, 0, 0, 128);
  wide.wide = {9000, -100, 0};
  // Wide channels are divided by 8192 and take the plain alpha, 128/255.
  const auto [s1, w1] = p.EffectColor(wide);
  EXPECT_FLOAT_EQ(w1[0], 9000.0f / 8192);
  EXPECT_FLOAT_EQ(w1[1], -100.0f / 8192);
  EXPECT_FLOAT_EQ(w1[3], 128.0f / 255);
  (void)p.EffectColor(wide);  // the same as the last entry: not added again
  EXPECT_EQ(p.s->Wide.size(), 1u);
  // Alpha 0 also gives the plain values for both, with no new entry.
  Color clear = wide;
  clear.A = 0;
  EXPECT_EQ(p.EffectColor(clear).first, p.EffectColor(clear).second);
  EXPECT_EQ(p.s->Wide.size(), 1u);

  EXPECT_TRUE(p.EffectWords(0).empty());
  auto words = p.EffectWords(3);
  EXPECT_EQ(words.size(), 3u);
  EXPECT_EQ(p.s->Words.size(), 3u);
  // The window's font loading runs on a thread: a forked child would lack it.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH((void)p.EffectWords(-1), "cannot be negative");

  const auto e = anEffect();
  // A null effect and a zero width each add no op.
  p.Effect(nullptr, {0, 0, 10, 10}, {}, 0, {});
  p.Effect(e, {0, 0, 0, 10}, {}, 0, {});
  EXPECT_TRUE(p.s->Ops.empty());
  p.opacity = 0.5f;
  // At scale 2, the rect {10, 10, 20, 10} becomes {20, 20, 40, 20} and radii 4 become 8; the
  // record keeps the blur and parameters as given.
  p.Effect(e, {10, 10, 20, 10}, {4, 4, 0, 0}, 3, {{{1, 2, 3, 4}}});
  ASSERT_EQ(p.s->Ops.size(), 1u);
  const scene::Op& op = p.s->Ops[0];
  EXPECT_EQ(op.Kind, Kind::Effect);
  EXPECT_EQ(op.Radii, (scene::Float4{8, 8, 0, 0}));
  EXPECT_EQ(op.Rect, (scene::Rect{20, 20, 40, 20}));
  EXPECT_TRUE(op.Continuous);
  EXPECT_FLOAT_EQ(op.Opacity, 0.5f);
  ASSERT_EQ(p.s->Effects.size(), 1u);
  EXPECT_FLOAT_EQ(p.s->Effects[0].Blur, 3);
  EXPECT_FLOAT_EQ(p.s->Effects[0].Params[0][3], 4);

  auto img = std::make_shared<scene::Image>();
  const Bitmap bm(img);
  ShaderInput in;
  in.Images[2] = &bm;
  // The Uniforms are referred to at {0, 3}, while the outside WideUniforms are copied to {3, 2},
  // putting 8 at Words[4]. Radius 2 becomes 4 on every corner, and Start is 1, after the first
  // effect's record.
  in.Uniforms = words;  // already in the scene's words: referred to, not copied
  const std::uint32_t extra[] = {7, 8};
  in.WideUniforms = extra;
  p.ShaderEffect(e, {0, 0, 5, 5}, 2, in);
  ASSERT_EQ(p.s->Effects.size(), 2u);
  const scene::EffectOp& rec = p.s->Effects[1];
  EXPECT_EQ(rec.Images[2], img);
  EXPECT_EQ(rec.Images[0], nullptr);
  EXPECT_EQ(rec.Uniforms, (scene::WordRun{0, 3}));
  EXPECT_EQ(rec.WideUniforms, (scene::WordRun{3, 2}));
  EXPECT_EQ(p.s->Words[4], 8u);
  EXPECT_EQ(p.s->Ops.back().Radii, (scene::Float4{4, 4, 4, 4}));
  EXPECT_EQ(p.s->Ops.back().Start, 1);
}

TEST(Effects, BackdropGeometry) {
  // A 320 × 200 window at scale 2, whose scene is 640 × 400 pixels; r in device pixels is {20, 40,
  // 60, 30}.
  Fixture f({320, 200, 2});
  Painter& p = f.painter(2);
  p.s->Width = 640, p.s->Height = 400;
  const Rect r{10, 20, 30, 15};
  const EffectBackdrop plain = p.EffectBackdrop(r, 0, {2, 3});
  const scene::Backdrop want = p.s->BackdropOf({20, 40, 60, 30}, 0, 640, 400);
  EXPECT_EQ(plain.Origin.X, static_cast<float>(want.Area.MinX));
  EXPECT_EQ(plain.Down, static_cast<float>(want.Down));
  EXPECT_EQ(plain.W, (want.Area.Dx() + want.Down - 1) / want.Down);
  // Untransformed: (u, v) lands at (o.x + 2u, o.y + 2v) with o = (20 + 4, 40 + 6).
  EXPECT_EQ(plain.ToFrame[0], (std::array<float, 3>{2, 0, 24}));
  EXPECT_EQ(plain.ToFrame[1], (std::array<float, 3>{0, 2, 46}));
  // Moved by (5, 0) points: 10 device pixels more on x.
  p.transform = scene::Affine::Translate(5, 0);
  const EffectBackdrop moved = p.EffectBackdrop(r, 0, {2, 3});
  EXPECT_EQ(moved.ToFrame[0], (std::array<float, 3>{2, 0, 34}));
  EXPECT_EQ(moved.ToFrame[1], (std::array<float, 3>{0, 2, 46}));
  // With a blur, only loose bounds are checked: a factor of at least 1 and an area starting no
  // further right than the rect.
  const EffectBackdrop blurred = p.EffectBackdrop(r, 8, {});
  EXPECT_GE(blurred.Down, 1);
  EXPECT_LE(blurred.Origin.X, 20);
}

TEST(Effects, ShaderFillTakesSharedBlocksApart) {
  Fixture f;
  Painter& p = f.painter();
  // A sealed block holding a fill and a one-glyph run, drawn by a Block op referring to it;
  // ShaderFill must take the block apart to reach the glyph.
  auto block = std::make_shared<scene::Block>();
  block->Ops.push_back(scene::Op{.Kind = Kind::Fill, .Rect = {0, 0, 5, 5}});
  block->Glyphs.push_back(scene::Glyph{.X = 10, .Y = 4, .W = 8, .H = 9});
  block->Ops.push_back(scene::Op{.Kind = Kind::GlyphRun, .Start = 0, .End = 1});
  ASSERT_TRUE(block->Seal());
  p.ShaderFill(anEffect(), {0, 0, 50, 20}, {}, [&] {
    p.s->Blocks.push_back(block);
    p.s->Ops.push_back(scene::Op{.Kind = Kind::Block, .Start = 0});
  });
  ASSERT_EQ(p.s->Ops.size(), 2u) << "the block's fill, and its glyphs filled through the shader";
  EXPECT_EQ(p.s->Ops[0].Kind, Kind::Fill);
  EXPECT_EQ(p.s->Ops[1].Kind, Kind::Effect);
}

TEST(Effects, ShaderFillSplitsGlyphRuns) {
  Fixture f;
  Painter& p = f.painter();
  const auto e = anEffect();
  // opaque is on before the call, off inside draw, and on again afterwards.
  p.opaque = true;
  bool opaqueInside = true;
  p.ShaderFill(e, {0, 0, 50, 20}, {}, [&] {
    opaqueInside = p.opaque;
    p.Fill({0, 0, 5, 5}, 0, RGBA(0, 0, 0));
    scene::Op run;
    run.Kind = Kind::GlyphRun;
    run.Start = static_cast<std::int32_t>(p.s->Glyphs.size());
    // Three glyphs at x 10.5, 20.5 and 30.5; the middle one is coloured.
    for (int i = 0; i < 3; ++i) {
      scene::Glyph g;
      g.X = 10.5f + 10 * static_cast<float>(i), g.Y = 4.2f, g.W = 8, g.H = 9;
      g.Colored = i == 1;
      p.s->Glyphs.push_back(g);
    }
    run.End = static_cast<std::int32_t>(p.s->Glyphs.size());
    p.s->Ops.push_back(run);
  });
  EXPECT_FALSE(opaqueInside);
  EXPECT_TRUE(p.opaque);
  ASSERT_EQ(p.s->Ops.size(), 3u);
  EXPECT_EQ(p.s->Ops[0].Kind, Kind::Fill);
  const scene::Op& fx = p.s->Ops[1];
  EXPECT_EQ(fx.Kind, Kind::Effect);
  EXPECT_FALSE(fx.Continuous);
  EXPECT_EQ(fx.Rect, (scene::Rect{10, 4, 29, 10}));  // floors 10 and 30, +W+1
  const scene::EffectOp& rec = p.s->Effects.at(0);
  // Glyphs 0 to 2 are the originals; the two plain copies are 3 and 4, and the colour copy is 5.
  EXPECT_EQ(rec.Glyphs, (std::array<std::int32_t, 2>{3, 5}));
  EXPECT_FALSE(p.s->Glyphs[3].Colored);
  EXPECT_FALSE(p.s->Glyphs[4].Colored);
  const scene::Op& colour = p.s->Ops[2];
  EXPECT_EQ(colour.Kind, Kind::GlyphRun);
  ASSERT_EQ(colour.End - colour.Start, 1);
  EXPECT_TRUE(p.s->Glyphs[static_cast<std::size_t>(colour.Start)].Colored);
}

// ---- The effect layer -----------------------------------------------------------

struct Recorder : Effect {
  // Records the margin, the number of paints, each argument PaintEffect got, and the painter's
  // transform at that time.
  Point margin;
  int paints = 0;
  std::int64_t layerW = 0, layerH = 0, canvasW = 0, canvasH = 0;
  Point offset;
  Rect box;
  bool flip = false;
  scene::Affine transform;  // the painter's when PaintEffect ran
  Point EffectMargin() override { return margin; }
  void PaintEffect(Painter& p, Rect b, Bitmap& layer, Point at) override {
    ++paints;
    transform = p.transform;
    // layer.w and layer.h are the part painted; img->W and img->H are the canvas's size.
    layerW = layer.w, layerH = layer.h, canvasW = layer.img->W, canvasH = layer.img->H, offset = at, box = b;
    // With flip, the layer is drawn mirrored over its own area: the destination starts at the box
    // corner minus the offset in layout units, and spans the layer's size over the scale.
    if (flip) {
      ImageOptions o;
      o.FlipX = true;
      const float s = p.Scale();
      p.ImageRegion(&layer, {0, 0, static_cast<float>(layer.w), static_cast<float>(layer.h)},
                    {b.X - at.X / s, b.Y - at.Y / s, static_cast<float>(layer.w) / s, static_cast<float>(layer.h) / s},
                    o);
    }
  }
};

TEST(EffectLayer, Table) {
  Fixture f({320, 200, 2});
  Recorder r;
  float w = 100;
  f.view = [&](Context& c) { Box(c).Absolute().Left(10).Top(10).Size(w, 50).Background(RGBA(0, 128, 255)).Effect(&r); };
  f.frame();
  EXPECT_EQ(r.paints, 1);
  // The layer is 200 × 100 device pixels on a 256 × 128 canvas. With no margin the offset is 0,
  // and the blue fill lies only in the layer's scene.
  EXPECT_EQ(std::make_pair(r.layerW, r.layerH), std::make_pair(std::int64_t{200}, std::int64_t{100}));
  EXPECT_EQ(std::make_pair(r.canvasW, r.canvasH), std::make_pair(std::int64_t{256}, std::int64_t{128}));
  EXPECT_EQ(r.offset.X, 0);
  EXPECT_EQ(r.offset.Y, 0);
  EXPECT_EQ(fills(f.scene(), RGBA(0, 128, 255)), 0);  // the element went into the layer
  w = 150;
  f.frame();
  // At width 150 the layer needs 300 pixels, so the canvas grows to 320. Back at 100 it keeps 320,
  // since 120 spare pixels are fewer than 128.
  EXPECT_EQ(std::make_pair(r.canvasW, r.canvasH), std::make_pair(std::int64_t{320}, std::int64_t{128}));
  w = 100;
  f.frame();
  EXPECT_EQ(std::make_pair(r.canvasW, r.canvasH), std::make_pair(std::int64_t{320}, std::int64_t{128}));
  EXPECT_EQ(r.layerW, 200);

  r.margin = {-5, 10};
  f.frame();
  // Margin (−5, 10) counts as (0, 10): the height is (50 + 20) × 2 = 140, and the box starts 20
  // pixels down.
  EXPECT_EQ(std::make_pair(r.layerW, r.layerH), std::make_pair(std::int64_t{200}, std::int64_t{140}));
  EXPECT_EQ(r.offset.Y, 20);

  const int before = r.paints;
  // Width 5000 at scale 2 exceeds the 8192-pixel limit.
  w = 5000;
  f.frame();
  EXPECT_EQ(r.paints, before);  // 10,000 pixels: painted normally
  EXPECT_EQ(fills(f.scene(), RGBA(0, 128, 255)), 1);
}

TEST(EffectLayer, BlurAndPrecedence) {
  Fixture f({320, 200, 2});
  Recorder r;
  bool withEffect = false;
  f.view = [&](Context& c) {
    // A 40 × 20 box blurred by 4 at scale 2; the Recorder effect is added on the second frame.
    auto b = Box(c).Absolute().Left(10).Top(10).Size(40, 20).Background(RGBA(255, 0, 0)).Blur(4);
    if (withEffect) b.Effect(&r);
  };
  f.frame();
  const scene::Scene& s = f.scene();
  EXPECT_EQ(fills(s, RGBA(255, 0, 0)), 0);
  ASSERT_EQ(count(s, Kind::Image), 1);
  ASSERT_EQ(s.Ops.back().Kind, Kind::Image);
  const scene::Op& op = s.Ops.back();
  // The image op carries blur 4 × 2 = 8 and takes its source from the 128 × 88 part of the layer.
  EXPECT_FLOAT_EQ(op.Blur, 8);
  EXPECT_EQ(op.Rect, (scene::Rect{-4, -4, 80 + 48, 40 + 48}));  // 12-point margins at scale 2
  EXPECT_EQ(op.Src, (scene::Rect{0, 0, 128, 88}));
  // The layer's image is the one canvas listed in the scene, and it is Transient.
  ASSERT_EQ(s.Canvases.size(), 1u);
  EXPECT_EQ(s.Canvases[0], op.Image);
  EXPECT_TRUE(op.Image->Transient);
  withEffect = true;
  f.frame();
  EXPECT_EQ(r.paints, 1);
  EXPECT_EQ(count(f.scene(), Kind::Image), 0);  // the effect alone draws
}

TEST(EffectLayer, NestedAndRotated) {
  Fixture f;
  Recorder outer, inner;
  f.view = [&](Context& c) {
    // An outer box rotated 30° with an effect, holding a box rotated 10° with its own effect; at
    // this fixture's scale a 100-point side is 100 pixels.
    Box(c).Absolute().Left(20).Top(20).Size(100, 60).Rotate(30).Effect(&outer).Children([&] {
      Box(c).Size(30, 30).Background(RGBA(0, 0, 0)).Rotate(10).Effect(&inner);
    });
  };
  f.frame();
  EXPECT_EQ(outer.paints, 1);
  EXPECT_EQ(inner.paints, 1);  // painted into the outer element's layer
  // The outer layer is upright: the element's unrotated size.
  EXPECT_EQ(outer.layerW, 100);
  EXPECT_EQ(outer.layerH, 60);
  // The inner layer is listed in the outer layer's scene, the outer in the window's.
  const scene::Scene& s = f.scene();
  ASSERT_EQ(s.Canvases.size(), 1u);
  EXPECT_EQ(s.Canvases[0]->Scene->Canvases.size(), 1u);
  // The inner element keeps its own rotation, relative to the outer one.
  const scene::Scene& layer = *s.Canvases[0]->Scene;
  int turned = 0;
  for (const scene::Op& op : layer.Ops) turned += op.Transform.Set;
  EXPECT_EQ(turned, 0);  // the inner element itself went into its own layer
  EXPECT_EQ(inner.layerW, 30);
  // Each effect is drawn under its element's rotation: the outer one in the
  // window, the inner one relative to the outer element in its layer.
  EXPECT_NEAR(outer.transform.A, std::cos(30 * 3.14159265f / 180), 1e-4);
  EXPECT_NEAR(inner.transform.A, std::cos(10 * 3.14159265f / 180), 1e-4);
}

// Painting an element through its layer at a steady size allocates nothing.
TEST(EffectLayer, SteadyPaintAllocatesNothing) {
  Fixture f({320, 200, 2});
  Recorder r;
  // A blurred box and a box with an effect, so two layers are painted on each pass.
  f.view = [&](Context& c) {
    Box(c).Size(320, 200).Children([&] {
      Box(c).Absolute().Left(40).Top(30).Size(200, 100).Background(RGBA(30, 90, 220)).Blur(4);
      Box(c).Absolute().Left(10).Top(10).Size(50, 50).Background(RGBA(0, 0, 0)).Effect(&r);
    });
  };
  // Two frames first, so the layers and scene lists reach their sizes.
  f.frame();
  f.frame();
  detail::Engine& e = f.w->Peek();
  Painter& p = e.paintState.get().painter;
  // Each pass clears the scene's lists, resets the painter's opacity, transform and clip, and
  // paints the root again, as a frame would.
  auto pass = [&] {
    p.s->Ops.clear(), p.s->Canvases.clear(), p.s->Effects.clear();
    p.opacity = 1, p.transform = {}, p.clip = {0, 0, 320, 200};
    p.element(*e.root());
  };
  // One pass before counting, then five counted passes.
  pass();
  const std::uint64_t before = uitest::Allocations();
  for (int i = 0; i < 5; ++i) pass();
  EXPECT_EQ(uitest::Allocations() - before, 0u);
  EXPECT_EQ(p.s->Canvases.size(), 2u);
}

// Compares an image with the stored golden of that name, failing the test with the error's text on
// a mismatch.
void golden(const raster::Image& img, const std::string& name) {
  const base::Error err = uitest::Golden(img, name);
  EXPECT_TRUE(err.ok()) << err.Text() << " (VELK_UPDATE_GOLDENS=1 rewrites it)";
}

// Drawn by the CPU renderer; VELK_UPDATE_GOLDENS=1 rewrites the goldens.
TEST(EffectLayer, Goldens) {
  {
    // A blurred, rounded blue box with a yellow child square, on white, at scale 2.
    uitest::Window w({160, 100, 2});
    w.Attach([](Context& c) {
      Box(c).Size(160, 100).Background(RGBA(255, 255, 255)).Children([&] {
        Box(c).Absolute().Left(30).Top(25).Size(100, 50).Background(RGBA(30, 90, 220)).Radius(8).Blur(4).Children([&] {
          Box(c).Absolute().Left(10).Top(10).Size(30, 30).Background(RGBA(250, 200, 20));
        });
      });
    });
    w.Frame();
    golden(w.Capture(), "effect-blur");
  }
  {
    // A blue box whose Recorder draws its layer flipped horizontally.
    Recorder mirror;
    mirror.flip = true;
    uitest::Window w({160, 100, 2});
    w.Attach([&](Context& c) {
      Box(c).Size(160, 100).Background(RGBA(255, 255, 255)).Children([&] {
        Box(c).Absolute().Left(30).Top(25).Size(100, 50).Background(RGBA(30, 90, 220)).Effect(&mirror).Children([&] {
          Box(c).Absolute().Left(10).Top(10).Size(30, 30).Background(RGBA(250, 200, 20));
        });
      });
    });
    w.Frame();
    golden(w.Capture(), "effect-mirror");
  }
}

}  // namespace
}  // namespace velk::ui
