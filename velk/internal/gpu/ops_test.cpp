// Conversion of op kinds the CPU renderer's second part draws: glyph runs,
// shadows, images with and without blur, effects and their backdrops; and
// the culling and clip cases that involve them.
#include <gtest/gtest.h>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/gpu/gputest/ops.h"
#include "velk/internal/raster/raster.h"

namespace velk::gpu {
namespace {

using scene::Kind;
using scene::Op;

struct Fixture {
  scene::Scene s;
  scene::Atlas mask{1, 64, 64};
  scene::Atlas colour{4, 64, 64};
  Builder b;
  gputest::Emulator e;
  std::vector<std::pair<std::int64_t, std::int64_t>> blurred;

  Fixture() {
    s.Reset(400, 300, {255, 255, 255, 255});
    s.MaskAtlas = &mask;
    s.ColorAtlas = &colour;
    b.BlurredImage = [this](const scene::Image&, const scene::Backdrop& bd) -> std::uintptr_t {
      blurred.emplace_back(bd.Area.Dx(), bd.Down);
      return 999;
    };
  }
  void build() { (void)b.Build(s, e.ImageTexture()); }
  void glyph(float x, bool colored, scene::Color c) {
    scene::Glyph g;
    g.X = x;
    g.Y = 10.5f;
    g.UW = 8;
    g.VH = 10;
    g.Colored = colored;
    g.Color = c;
    s.Glyphs.push_back(g);
  }
};

Op fill(scene::Rect r, std::uint8_t alpha = 255) { return gputest::Fill(r, {1, 2, 3, alpha}); }

TEST(Glyphs, PaintsAndColourGlyphs) {
  for (const scene::Paint paint : {scene::Paint::Stripes, scene::Paint::Linear}) {
    SCOPED_TRACE(static_cast<int>(paint));
    Fixture f;
    f.glyph(10, false, {255, 0, 0, 255});
    f.glyph(20.5f, true, {0, 0, 0, 128});
    Op run;
    run.Kind = Kind::GlyphRun;
    run.Start = 0;
    run.End = 2;
    run.Paint = paint;
    run.Color = {0, 255, 0, 255};
    run.Color2 = {0, 0, 255, 255};
    run.Opacity = 0.5f;
    f.s.Ops.push_back(run);
    f.build();
    ASSERT_EQ(f.b.Instances.size(), 2u);
    const Instance& mask = f.b.Instances[0];
    const Instance& colour = f.b.Instances[1];
    EXPECT_EQ(mask.Rect, (Lane{10, 11, 8, 10}));  // 10.5 rounds away from zero
    EXPECT_EQ(colour.Params[0], kKindColorGlyph);
    EXPECT_EQ(colour.Params[3], 1);
    if (paint == scene::Paint::Stripes) {
      EXPECT_EQ(mask.Color, (Lane{1, 0, 0, 1}));
      EXPECT_EQ(mask.Params[3], 1);
    } else {
      EXPECT_EQ(mask.Color, (Lane{0, 1, 0, 1}));
      EXPECT_EQ(mask.Params[2], 1);
      EXPECT_EQ(mask.Params[3], 0.5f);
    }
  }
}

TEST(Images, TintAndBlur) {
  Fixture f;
  auto img = std::make_shared<scene::Image>();
  img->Resize(100, 50);
  Op op;
  op.Kind = Kind::Image;
  op.Image = img;
  op.Rect = {0, 0, 100, 50};
  op.Src = {20, 10, 40, 20};
  f.s.Ops.push_back(op);
  op.Color = {255, 255, 255, 128};
  op.Blur = 8;
  f.s.Ops.push_back(op);
  f.build();
  ASSERT_EQ(f.b.Instances.size(), 2u);
  EXPECT_EQ(f.b.Instances[0].Color, (Lane{1, 1, 1, 1}));
  EXPECT_EQ(f.b.Instances[0].UV, (Lane{0.2f, 0.2f, 0.6f, 0.6f}));
  ASSERT_EQ(f.blurred.size(), 1u);
  const auto [width, down] = f.blurred[0];
  EXPECT_EQ(width, 40);
  const float w = static_cast<float>((40 + down - 1) / down);
  EXPECT_FLOAT_EQ(f.b.Instances[1].UV[2], (40.0f / static_cast<float>(down)) / w);
  EXPECT_FLOAT_EQ(f.b.Instances[1].Color[3], 128.0f / 255);
  EXPECT_EQ(f.b.Batches.back().Image, 999u);
}

TEST(Images, SourcesWithoutTexelsDrawNothing) {
  auto img = std::make_shared<scene::Image>();
  img->Resize(100, 50);
  struct Row {
    const char* name;
    scene::Rect src;
    std::size_t instances;
  };
  const Row rows[] = {
      {"inside", {20, 10, 40, 20}, 1},
      {"half outside, above and left", {-50, -25, 100, 50}, 1},
      {"right of the image", {110, 0, 40, 20}, 0},
      {"below the image", {0, 50, 40, 20}, 0},
      {"mirrored, wholly left of it", {0, 0, -40, 20}, 0},
      {"mirrored, reaching into it", {10, 0, -40, 20}, 1},
      {"zero width", {20, 10, 0, 20}, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    Op op;
    op.Kind = Kind::Image;
    op.Image = img;
    op.Rect = {0, 0, 100, 50};
    op.Src = r.src;
    f.s.Ops.push_back(op);
    f.build();
    EXPECT_EQ(f.b.Instances.size(), r.instances);
  }
}

// A source edge inside a texel (as a blurred copy's is when its source is
// not a multiple of the downsampling) still reads that texel up to the edge.
TEST(Images, FractionalSourceEdgeReadsItsTexel) {
  auto img = std::make_shared<scene::Image>();
  img->Resize(2, 1);
  img->Pix = {255, 0, 0, 255, 0, 0, 255, 255};
  Op op;
  op.Kind = Kind::Image;
  op.Image = img;
  op.Rect = {0, 0, 30, 1};
  op.Src = {0, 0, 1.5f, 1};
  scene::Scene s;
  s.Reset(30, 1, {255, 255, 255, 255});
  s.Ops.push_back(op);
  Builder b;
  gputest::Emulator e;
  const raster::Image got = gputest::Render(b, e, s);
  raster::Image want = raster::NewImage(30, 1);
  raster::Render(want, s);
  // The last column samples at 1.475 texels: nearly all blue, where clamping
  // to the source's edge less half a texel would mix red and blue evenly.
  for (std::size_t i = 0; i < want.Pix.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(got.Pix[i], want.Pix[i], 1);
  }
  EXPECT_LE(got.Pix[29 * 4 + 2], 7);  // red, in the target's blue, green, red order
}

TEST(Shadows, SplitAroundTheCard) {
  for (const bool no_split : {false, true}) {
    Fixture f;
    f.b.NoShadowSplit = no_split;
    Op sh;
    sh.Kind = Kind::Shadow;
    sh.Rect = {40, 40, 300, 200};
    sh.Radii = {12, 12, 12, 12};
    sh.Cast = sh.Rect;
    sh.CastRadii = sh.Radii;
    sh.Blur = 16;
    sh.Color = {0, 0, 0, 90};
    f.s.Ops.push_back(sh);
    sh.Inset = true;
    f.s.Ops.push_back(sh);
    f.build();
    EXPECT_EQ(f.b.Instances.size(), no_split ? 2u : 5u);
    EXPECT_EQ(f.b.Instances.back().Params[1], 1);  // the inner shadow, never split
  }
}

TEST(Effects, BackdropsAndBarriers) {
  Fixture f;
  auto fx = std::make_shared<scene::Effect>();
  fx->Backdrop = true;
  scene::EffectOp e;
  e.Effect = fx;
  e.Blur = 10;
  f.s.Effects.push_back(e);
  Op op;
  op.Kind = Kind::Effect;
  op.Rect = {10, 10, 50, 50};
  f.s.Ops = {fill({100, 100, 10, 10}), op, op, fill({0, 0, 400, 300})};
  op.Rect = {1000, 1000, 50, 50};
  f.s.Ops.insert(f.s.Ops.begin() + 3, op);  // outside the frame: draws nothing
  f.build();
  ASSERT_EQ(f.b.Backdrops.size(), 2u);
  std::vector<std::int64_t> backdrops;
  for (const Batch& b : f.b.Batches) {
    if (b.Effect != nullptr) backdrops.push_back(b.Backdrop);
  }
  EXPECT_EQ(backdrops, (std::vector<std::int64_t>{1, 2}));
  EXPECT_EQ(f.b.OpStart[2], f.b.OpStart[3] - 1);
  // The full-frame fill hides the first fill, but the backdrops between read it.
  EXPECT_EQ(f.b.Culled, 0);
  f.s.Ops = {fill({100, 100, 10, 10}), fill({0, 0, 400, 300})};
  f.build();
  EXPECT_EQ(f.b.Culled, 1);
}

TEST(Cull, GlyphQuadsNineOccludersAndOpStart) {
  {
    Fixture f;
    f.glyph(100, false, {0, 0, 0, 255});
    Op run;
    run.Kind = Kind::GlyphRun;
    run.Start = 0;
    run.End = 1;
    f.s.Ops = {run, fill({95, 5, 20, 20})};
    f.build();
    EXPECT_EQ(f.b.Culled, 1);
    EXPECT_EQ(f.b.OpStart, (std::vector<std::int32_t>{0, 0, 1}));
    f.s.Ops[1] = fill({99, 9, 10, 12});  // the quad plus a pixel reaches out of it
    f.build();
    EXPECT_EQ(f.b.Culled, 0);
  }
  // Nine occluders of growing area after an op only the smallest would hold.
  Fixture f;
  f.s.Ops.push_back(fill({2, 2, 4, 4}));
  f.s.Ops.push_back(fill({0, 0, 30, 30}));  // the smallest, offered last
  for (int i = 0; i < 8; i++) {
    const float x = 40 + static_cast<float>(i) * 40;
    f.s.Ops.push_back(fill({x, 100, 35, 35 + static_cast<float>(i)}));
  }
  f.build();
  EXPECT_EQ(f.b.Culled, 0);
  std::swap(f.s.Ops[1], f.s.Ops.back());  // now the smallest is offered first and dropped
  f.build();
  EXPECT_EQ(f.b.Culled, 0);
}

TEST(Clips, LocalModeUnderATranslatedSquareClip) {
  Fixture f;
  Op outer;
  outer.Kind = Kind::PushClip;
  outer.Rect = {0, 0, 200, 200};
  outer.Radii = {20, 20, 20, 20};
  outer.Transform = scene::Rotation(5);
  Op inner = outer;
  inner.Rect = {10, 10, 50, 50};
  inner.Radii = {};
  inner.Transform = scene::Affine::Translate(5, 7);
  f.s.Ops = {outer, inner, fill({20, 20, 20, 20})};
  f.build();
  ASSERT_EQ(f.b.Instances.size(), 1u);
  const Instance& in = f.b.Instances[0];
  EXPECT_EQ(in.Transform1[3], 2);
  EXPECT_EQ(in.Clip, (Lane{15, 17, 50, 50}));
  EXPECT_GT(in.ClipRadii[2], 0);
  EXPECT_NE(f.b.Batches[0].ClipMask, 0u);
}

}  // namespace
}  // namespace velk::gpu
