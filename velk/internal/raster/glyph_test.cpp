#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "velk/internal/raster/rastertest/fixtures.h"
#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/raster/testing_test.h"

namespace velk::raster {
namespace {

using namespace testing;
using scene::Color;
using scene::Op;

const Color kWhite{255, 255, 255, 255};
const px4 kWhitePx{255, 255, 255, 255};

// A scene over small atlases: a mask atlas and a colour atlas of 16 × 16,
// filled by the test.
struct glyphScene {
  scene::Atlas mask{1, 16, 16};
  scene::Atlas colour{4, 16, 16};
  scene::Scene s;

  explicit glyphScene(std::int64_t w = 24, std::int64_t h = 8, Color clear = kWhite) {
    s.Reset(w, h, clear);
    s.MaskAtlas = &mask;
    s.ColorAtlas = &colour;
  }
  // Puts a mask glyph of the bytes (one row) at atlas (0, 0).
  scene::Glyph maskGlyph(std::initializer_list<std::uint8_t> row, float x, float y, Color c) {
    mask.Pix.assign(mask.Pix.size(), 0);
    std::copy(row.begin(), row.end(), mask.Pix.begin());
    scene::Glyph g;
    g.X = x;
    g.Y = y;
    g.UW = static_cast<std::uint16_t>(row.size());
    g.VH = 1;
    g.Color = c;
    return g;
  }
  // Appends a run of the glyphs and returns its op.
  Op& run(std::initializer_list<scene::Glyph> gs) {
    Op op;
    op.Kind = scene::Kind::GlyphRun;
    op.Start = static_cast<std::int32_t>(s.Glyphs.size());
    s.Glyphs.insert(s.Glyphs.end(), gs.begin(), gs.end());
    op.End = static_cast<std::int32_t>(s.Glyphs.size());
    op.Rect = {0, 0, static_cast<float>(s.Width), static_cast<float>(s.Height)};
    s.Ops.push_back(op);
    return s.Ops.back();
  }
};

TEST(Glyphs, PixelOrigin) {
  struct Case {
    const char* name;
    float x;
    std::int64_t first;  // the pixel showing the glyph's first texel
  };
  const Case cases[] = {{"10.5 rounds up", 10.5f, 11}, {"-0.5 rounds away from zero", -0.5f, -1}, {"3.49", 3.49f, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    glyphScene g;
    g.run({g.maskGlyph({255, 0, 255}, c.x, 2, {0, 0, 0, 255})});
    const Image img = draw(g.s);
    for (std::int64_t x = 0; x < img.W; x++) {
      const bool inked = x == c.first || x == c.first + 2;
      EXPECT_EQ(at(img, x, 2), (inked ? px4{0, 0, 0, 255} : kWhitePx)) << x;
    }
  }
}

TEST(Glyphs, OpaqueFastPathEqualsTheGeneralPath) {
  // The same glyph through the integer path (plain colour) and through the
  // float path (a gradient of one colour).
  const Color c{200, 60, 20, 255};
  glyphScene fast(24, 4, {30, 120, 240, 200});
  fast.run({fast.maskGlyph({0, 1, 17, 64, 128, 200, 254, 255}, 3, 1, c)});
  glyphScene general(24, 4, {30, 120, 240, 200});
  Op& op = general.run({general.maskGlyph({0, 1, 17, 64, 128, 200, 254, 255}, 3, 1, c)});
  op.Paint = scene::Paint::Linear;
  op.Color = c;
  op.Color2 = c;
  op.Gradient = {0, 0, 24, 0};
  const Image a = draw(fast.s), b = draw(general.s);
  EXPECT_EQ(bytes(a), bytes(b));
  EXPECT_EQ(at(a, 10, 1), (px4{20, 60, 200, 255}));  // byte 255 writes the colour
  EXPECT_EQ(at(a, 3, 1), at(draw(glyphScene(24, 4, {30, 120, 240, 200}).s), 3, 1));  // byte 0 leaves it
}

TEST(Glyphs, EmptyStretchesOfAMaskAreSkippedWhole) {
  // A translucent glyph (the general path) whose covered bytes follow empty
  // stretches of 7 and 8 bytes, with an empty stretch reaching the end of a
  // row, draws what each covered byte draws as a glyph of its own.
  const Color c{200, 60, 20, 128};
  const std::uint8_t row[16] = {0, 0, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0};
  glyphScene whole(40, 4, {30, 120, 240, 200});
  scene::Glyph g = whole.maskGlyph({0, 0, 0, 0, 0, 0, 0, 90, 0, 0, 0, 0, 0, 0, 0, 0}, 3, 1, c);
  whole.mask.Pix[1 * 16 + 8] = 17;  // a second row: nine empty bytes, then more
  whole.mask.Pix[1 * 16 + 15] = 255;
  g.VH = 2;
  whole.run({g});
  const Image a = draw(whole.s);

  const Image before = draw(glyphScene(40, 4, {30, 120, 240, 200}).s);
  auto single = [&](std::uint8_t m, float x, float y) {
    glyphScene one(40, 4, {30, 120, 240, 200});
    one.run({one.maskGlyph({m}, x, y, c)});
    return draw(one.s);
  };
  const Image p7 = single(row[7], 10, 1), p8 = single(17, 11, 2), p15 = single(255, 18, 2);
  EXPECT_EQ(at(a, 10, 1), at(p7, 10, 1));
  EXPECT_EQ(at(a, 11, 2), at(p8, 11, 2));
  EXPECT_EQ(at(a, 18, 2), at(p15, 18, 2));
  for (std::int64_t y = 0; y < 4; y++) {
    for (std::int64_t x = 0; x < 40; x++) {
      if ((x == 10 && y == 1) || (x == 11 && y == 2) || (x == 18 && y == 2)) continue;
      EXPECT_EQ(at(a, x, y), at(before, x, y)) << "at " << x << ", " << y;
    }
  }
}

TEST(Glyphs, SubpixelCoveragePerChannel) {
  glyphScene g;
  g.colour.Pix.assign(g.colour.Pix.size(), 0);
  const std::uint8_t texels[] = {255, 0, 128, 255, 0, 0, 0, 0};
  std::copy(std::begin(texels), std::end(texels), g.colour.Pix.begin());
  scene::Glyph gl;
  gl.X = 4;
  gl.Y = 3;
  gl.UW = 2;
  gl.VH = 1;
  gl.Subpixel = true;
  gl.Color = {0, 0, 0, 255};
  g.run({gl});
  const Image img = draw(g.s);
  const px4 p = at(img, 4, 3);
  EXPECT_EQ(p.r, 0);     // red covered fully
  EXPECT_EQ(p.g, 255);   // green not at all
  EXPECT_NEAR(p.b, 127, 1);
  EXPECT_EQ(at(img, 5, 3), kWhitePx);  // all three 0: untouched
}

TEST(Glyphs, ThinIsCorrectedWithZeroTextParameters) {
  glyphScene thin, plain;
  scene::Glyph a = thin.maskGlyph({128}, 2, 2, {0, 0, 0, 255});
  a.Thin = true;
  thin.run({a});
  plain.run({plain.maskGlyph({128}, 2, 2, {0, 0, 0, 255})});
  const float t = scene::TextCoverage(128.0f / 255, 0, 0.5f, {0, 0, 0}, {});
  EXPECT_GT(t, 128.0f / 255);
  EXPECT_EQ(at(draw(thin.s), 2, 2), blended(kWhitePx, {0, 0, 0, 1}, t));
  EXPECT_EQ(at(draw(plain.s), 2, 2), blended(kWhitePx, {0, 0, 0, 1}, 128.0f / 255));
}

TEST(Glyphs, OnlyPaintedTextFollowsOpacity) {
  auto drawn = [](scene::Paint paint, float opacity) {
    glyphScene g;
    Op& op = g.run({g.maskGlyph({255}, 2, 2, {0, 0, 0, 255})});
    op.Paint = paint;
    op.Color = {0, 0, 0, 255};
    op.Color2 = {0, 0, 0, 255};
    op.Gradient = {0, 0, 10, 0};
    op.Opacity = opacity;
    return at(draw(g.s), 2, 2);
  };
  EXPECT_EQ(drawn(scene::Paint::Plain, 0.5f), drawn(scene::Paint::Plain, 1));
  EXPECT_EQ(drawn(scene::Paint::Linear, 1), (px4{0, 0, 0, 255}));
  EXPECT_EQ(drawn(scene::Paint::Linear, 0.5f), blended(kWhitePx, {0, 0, 0, 1}, 0.5f));
}

TEST(Glyphs, ColourGlyphAtHalfStrength) {
  glyphScene g(8, 8, {0, 0, 0, 0});
  const std::uint8_t texel[] = {200, 100, 50, 255};
  std::copy(std::begin(texel), std::end(texel), g.colour.Pix.begin());
  scene::Glyph gl;
  gl.X = 1;
  gl.Y = 1;
  gl.UW = 1;
  gl.VH = 1;
  gl.Colored = true;
  gl.Color = {0, 255, 0, 128};  // red, green and blue do not tint
  g.run({gl});
  const float a = 128.0f / 255;
  EXPECT_EQ(at(draw(g.s), 1, 1),
            (px4{toByte(50.0f / 255 * a), toByte(100.0f / 255 * a), toByte(200.0f / 255 * a), toByte(a)}));
}

TEST(Glyphs, MissingAtlasOrRunOutsideDrawsNothing) {
  glyphScene g;
  g.run({g.maskGlyph({255}, 2, 2, {0, 0, 0, 255}), g.maskGlyph({255}, 200, 2, {0, 0, 0, 255})});
  g.s.MaskAtlas = nullptr;
  const Image img = draw(g.s);
  for (std::size_t i = 0; i < img.Pix.size(); i++) ASSERT_EQ(img.Pix[i], 255);
}

// ---- images -------------------------------------------------------------

// A w × h image whose texel (x, y) is (x, y, 7, 255), in an allocation of
// exactly its size.
std::shared_ptr<scene::Image> ramp(std::int64_t w, std::int64_t h) {
  auto img = std::make_shared<scene::Image>();
  img->W = w;
  img->H = h;
  img->Pix = std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4));
  for (std::int64_t y = 0; y < h; y++) {
    for (std::int64_t x = 0; x < w; x++) {
      std::uint8_t* p = img->Pix.data() + (y * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x);
      p[1] = static_cast<std::uint8_t>(y);
      p[2] = 7;
      p[3] = 255;
    }
  }
  return img;
}

Op imageOp(std::shared_ptr<scene::Image> img, scene::Rect r, scene::Rect src) {
  Op op;
  op.Kind = scene::Kind::Image;
  op.Image = std::move(img);
  op.Rect = r;
  op.Src = src;
  return op;
}

TEST(Images, MirroredSource) {
  const auto img = ramp(100, 1);
  const Image fwd = draw(sceneOf(100, 1, kWhite, {imageOp(img, {0, 0, 100, 1}, {0, 0, 100, 1})}));
  const Image back = draw(sceneOf(100, 1, kWhite, {imageOp(img, {0, 0, 100, 1}, {100, 0, -100, 1})}));
  for (std::int64_t x = 0; x < 100; x++) {
    ASSERT_EQ(at(back, x, 0), at(fwd, 99 - x, 0)) << x;
    ASSERT_EQ(at(fwd, x, 0).r, x);  // stored blue, green, red: red is texel x
  }
}

TEST(Images, PixelatedEdgesAreOnePixelWide) {
  // Two texels enlarged 4×: every target pixel shows one of them but the one
  // pixel of each transition.
  auto img = std::make_shared<scene::Image>();
  img->W = 4;
  img->H = 1;
  img->Pix = {0, 0, 0, 255, 255, 255, 255, 255, 0, 0, 0, 255, 255, 255, 255, 255};
  Op op = imageOp(img, {0, 0, 16, 4}, {0, 0, 4, 1});
  op.Pixelated = true;
  const Image sharp = draw(sceneOf(16, 4, kWhite, {op}));
  op.Pixelated = false;
  const Image smooth = draw(sceneOf(16, 4, kWhite, {op}));
  auto between = [](const Image& im) {
    int n = 0;
    for (std::int64_t x = 0; x < 16; x++) {
      const int v = at(im, x, 1).r;
      if (v != 0 && v != 255) n++;
    }
    return n;
  };
  EXPECT_LE(between(sharp), 3);  // three transitions
  EXPECT_GT(between(smooth), 6);
}

TEST(Images, Tint) {
  const auto img = rastertest::Solid(4, 4, {200, 100, 50, 255});
  struct Case {
    const char* name;
    Color tint;
    px4 want;
  };
  const float h = 128.0f / 255;
  const Case cases[] = {
      {"none", {0, 0, 0, 0}, {50, 100, 200, 255}},
      {"white at 128", {255, 255, 255, 128}, {toByte(50.0f / 255 * h), toByte(100.0f / 255 * h), toByte(200.0f / 255 * h), toByte(h)}},
      {"white at 0: invisible", {255, 255, 255, 0}, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Op op = imageOp(img, {0, 0, 4, 4}, {0, 0, 4, 4});
    op.Color = c.tint;
    const px4 got = at(draw(sceneOf(4, 4, {0, 0, 0, 0}, {op})), 2, 2);
    EXPECT_NEAR(got.b, c.want.b, 1);
    EXPECT_NEAR(got.g, c.want.g, 1);
    EXPECT_NEAR(got.r, c.want.r, 1);
    EXPECT_NEAR(got.a, c.want.a, 1);
  }
}

TEST(Images, SourcesReachingOutsideTheImageReadOnlyItsTexels) {
  // The image's pixels end exactly where its allocation ends, so that under
  // AddressSanitizer a read before or past them faults.
  const auto img = ramp(100, 80);
  ASSERT_EQ(img->Pix.capacity(), img->Pix.size());
  struct Case {
    const char* name;
    scene::Rect src;
    bool draws;
  };
  const Case cases[] = {
      {"half above and left", {-50, -40, 100, 80}, true},
      {"half below and right", {50, 40, 100, 80}, true},
      {"wholly left", {-200, 0, 100, 80}, false},
      {"wholly right", {150, 0, 100, 80}, false},
      {"wholly below, mirrored", {100, 300, -100, -80}, false},
      {"inside", {10, 10, 50, 40}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Image out = draw(sceneOf(100, 80, {0, 0, 0, 0}, {imageOp(img, {0, 0, 100, 80}, c.src)}));
    bool any = false;
    for (std::uint8_t b : out.Pix) any = any || b != 0;
    EXPECT_EQ(any, c.draws);
  }
  // Where the source overlaps the image the texels are the image's own; the
  // rest repeats its edge.
  const Image half = draw(sceneOf(100, 80, {0, 0, 0, 0}, {imageOp(img, {0, 0, 100, 80}, {-50, -40, 100, 80})}));
  EXPECT_EQ(at(half, 75, 60), (px4{7, 20, 25, 255}));  // texel (25, 20)
  EXPECT_EQ(at(half, 10, 10), (px4{7, 0, 0, 255}));   // texel (0, 0), repeated
  EXPECT_EQ(sample(*img, 5, 5, -10, -10, 5, 5).a, 0);
  EXPECT_EQ(sample(*img, 5, 5, 100, 0, 10, 10).a, 0);
}

TEST(Images, SamplingStaysInsideSrc) {
  // A green 4 × 4 source inside a red border; enlarged, no red shows.
  auto img = rastertest::Solid(8, 8, {255, 0, 0, 255});
  for (int y = 2; y < 6; y++) {
    for (int x = 2; x < 6; x++) {
      std::uint8_t* p = img->Pix.data() + (y * 8 + x) * 4;
      p[0] = 0;
      p[1] = 255;
    }
  }
  for (bool pixelated : {false, true}) {
    SCOPED_TRACE(pixelated);
    Op op = imageOp(img, {0, 0, 37, 29}, {2, 2, 4, 4});
    op.Pixelated = pixelated;
    const Image out = draw(sceneOf(37, 29, {0, 0, 0, 0}, {op}));
    for (std::int64_t y = 0; y < 29; y++) {
      for (std::int64_t x = 0; x < 37; x++) ASSERT_EQ(at(out, x, y).r, 0) << x << ", " << y;
    }
  }
}

TEST(Images, RoundedGreyAndClipped) {
  auto img = rastertest::Solid(10, 10, {255, 0, 0, 255});
  Op op = imageOp(img, {0, 0, 40, 40}, {0, 0, 10, 10});
  op.Radii = {20, 20, 20, 20};
  op.Grayscale = true;
  const Image out = draw(sceneOf(40, 40, {0, 0, 0, 0}, {op}));
  const int grey = toByte(0.2126f);
  EXPECT_EQ(at(out, 20, 20), (px4{grey, grey, grey, 255}));
  EXPECT_EQ(at(out, 0, 0), (px4{}));  // outside the round corner
}

}  // namespace
}  // namespace velk::raster
