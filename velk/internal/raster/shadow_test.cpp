/*
 * Tests the shadow op by drawing small scenes through the test helpers and checking whole images
 * byte for byte, single pixels, or per-pixel values rebuilt from the raster helpers (shadowErf,
 * transformedShadowAt, coverage, blend). Outer shadows, their casters, opacity, inset shadows and
 * clipped drawing split over several workers each get cases. A blur below 1 is expected to draw a
 * sharp shape, and from 1 up a Gaussian falloff whose σ is half the blur.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/raster/testing_test.h"

namespace velk::raster {
namespace {

using namespace testing;
using scene::Color;
using scene::Op;

const Color kWhite{255, 255, 255, 255};
// Only its green byte is high, so any pixel a shadow writes to stands out against it. Stored as b,
// g, r it reads {30, 200, 10, 255}.
const Color kCanary{10, 200, 30, 255};

TEST(Shadow, ErrorFunctionAndGaussian) {
  EXPECT_EQ(shadowErf(0), 0);
  for (float x : {0.1f, 0.5f, 1.0f, 1.7f, 2.6f, 4.0f}) {
    SCOPED_TRACE(x);
    EXPECT_EQ(shadowErf(-x), -shadowErf(x));
    // Negating the input must give exactly the negated result, and each value must stay within
    // 6e-4 of std::erf.
    EXPECT_NEAR(shadowErf(x), std::erf(x), 6e-4);
  }
  EXPECT_NEAR(shadowErf(2.6f), 0.99955f, 1e-5);
  // 2.5066283 is √(2π), so the value at the centre with σ = 1 is 1/√(2π). At x = 2 with σ = 2 the
  // exponent is -x²/2σ² = -0.5.
  EXPECT_FLOAT_EQ(gaussian(0, 1), 1 / 2.5066283f);
  EXPECT_NEAR(gaussian(2, 2), std::exp(-0.5) / (2 * 2.5066283), 1e-7);
}

TEST(Shadow, SharpWithoutCasterIsAPlainFill) {
  struct Case {
    const char* name;
    float blur;
    scene::Float4 radii;
    bool continuous;
    float opacity;
  };
  const Case cases[] = {
      {"square, no blur", 0, {}, false, 0},
      {"round, blur 0.5", 0.5f, {8, 8, 8, 8}, false, 0},
      {"continuous, blur 0.99, half opacity", 0.99f, {12, 4, 12, 4}, true, 0.5f},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Every blur here is below 1, so the shadow takes its sharp coverage path. The fractional rect
    // puts anti-aliased edges on every side.
    Op sh = shadowOp({10.3f, 12.6f, 60.5f, 40.2f}, {20, 40, 200, 160}, c.blur, c.radii);
    sh.Continuous = c.continuous;
    sh.Opacity = c.opacity;
    // The copy keeps rect, colour, radii, Continuous and opacity. Only its kind and blur change,
    // so any byte that differs comes from the shadow path.
    Op f = sh;
    f.Kind = scene::Kind::Fill;
    f.Blur = 0;
    EXPECT_EQ(bytes(draw(sceneOf(90, 70, kWhite, {sh}))), bytes(draw(sceneOf(90, 70, kWhite, {f}))));
  }
}

TEST(Shadow, SharpCasterKnocksOut) {
  // The caster spans x 20.5 to 50.5. Pixel 20 (centre 20.5) lies on its edge at half coverage.
  // Pixel 15 lies outside it but inside the shadow rect, and takes full colour.
  Op sh = shadowOp({10, 10, 60, 60}, {0, 0, 0, 200}, 0.8f);
  sh.Cast = {20.5f, 20, 30, 30};
  const Image img = draw(sceneOf(80, 80, kWhite, {sh}));
  const px4 white{255, 255, 255, 255};
  EXPECT_EQ(at(img, 30, 30), white);  // fully under the caster
  EXPECT_EQ(at(img, 20, 30), blended(white, premul(sh.Color, 1), 0.5f));  // its anti-aliased edge
  EXPECT_EQ(at(img, 15, 30), blended(white, premul(sh.Color, 1), 1));
}

TEST(Shadow, BlurredBoxHasOneRadius) {
  // Radii (4, 0, 12, 0) round every corner of the blurred box at 12.
  const Op a = shadowOp({40, 40, 120, 80}, {30, 30, 90, 255}, 8, {4, 0, 12, 0});
  const Op b = shadowOp({40, 40, 120, 80}, {30, 30, 90, 255}, 8, {12, 12, 12, 12});
  EXPECT_EQ(bytes(draw(sceneOf(200, 160, kWhite, {a}))), bytes(draw(sceneOf(200, 160, kWhite, {b}))));
}

TEST(Shadow, NothingBeyondThreeSigmaNorAtOrBelowTheThreshold) {
  struct Case {
    const char* name;
    scene::Float4 radii;
    bool continuous;
  };
  const Case cases[] = {{"square", {}, false}, {"round", {16, 16, 16, 16}, false}, {"continuous", {16, 16, 16, 16}, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // With blur 20, σ is 10, so 3σ is 30 px past the rect, which spans 100.5–200.5 by
    // 90.25–150.25. The fractional origin keeps pixel centres off the edges.
    Op sh = shadowOp({100.5f, 90.25f, 100, 60}, {0, 0, 0, 255}, 20, c.radii);
    sh.Continuous = c.continuous;
    const Image img = draw(sceneOf(400, 260, kCanary, {sh}));
    rastertest::Save(img, std::string("shadow-reach-") + c.name);
    // Radii are fitted and negated for continuous corners, the same sign convention the renderer
    // uses, so box matches the drawn shape.
    scene::Float4 r = scene::FitRadii(sh.Rect, sh.Radii);
    if (c.continuous) {
      for (float& v : r) v = -v;
    }
    const shape box = newShape(sh.Rect, r);
    const px4 canary{30, 200, 10, 255};
    int touched = 0;
    for (std::int64_t y = 0; y < img.H; y++) {
      for (std::int64_t x = 0; x < img.W; x++) {
        const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
        const bool far = px < 100.5f - 30 || px > 200.5f + 30 || py < 90.25f - 30 || py > 150.25f + 30;
        // Below this value the blend is required to leave the canary byte for byte.
        const bool faint = transformedShadowAt(sh, box, px, py) < 0.0019f;
        if (far || faint) {
          ASSERT_EQ(at(img, x, y), canary) << x << ", " << y;
        } else if (!(at(img, x, y) == canary)) {
          touched++;
        }
      }
    }
    // The shadow must reach past its own 100×60 area, not only cover it.
    EXPECT_GT(touched, 100 * 60);
    EXPECT_EQ(at(img, 150, 120), (px4{0, 0, 0, 255}));
  }
}

TEST(Shadow, SpreadBeyondTheConstantSpanStillKnocksOut) {
  // σ = 4: the caster starts well inside the span where every sample sees
  // the whole box.
  const scene::Rect cast{100.5f, 100.5f, 80, 60};
  // The box reaches 40 px past the caster on every side. With σ = 4 the shadow is solid there, so
  // the drawn value is set by the caster's coverage.
  Op sh = shadowOp({cast.X - 40, cast.Y - 40, cast.W + 80, cast.H + 80}, {40, 20, 120, 200}, 8);
  sh.Cast = cast;
  sh.CastRadii = {10, 10, 10, 10};
  const Image img = draw(sceneOf(280, 260, kWhite, {sh}));
  const px4 white{255, 255, 255, 255};
  const rgba c = premul(sh.Color, 1);
  const shape caster = newShape(cast, scene::FitRadii(cast, sh.CastRadii));
  const shape box = newShape(sh.Rect, {});
  EXPECT_EQ(at(img, 140, 130), white);  // in the caster's solid span
  struct Probe {
    const char* name;
    std::int64_t x, y;
  };
  const Probe probes[] = {{"left edge", 100, 130}, {"top edge", 140, 100}, {"rounded corner", 102, 102},
                          {"outside the caster", 90, 130}, {"bottom-right corner", 178, 158}};
  for (const Probe& p : probes) {
    SCOPED_TRACE(p.name);
    const float px = static_cast<float>(p.x) + 0.5f, py = static_cast<float>(p.y) + 0.5f;
    // Expected strength is the shadow value scaled by the part of the pixel the rounded caster
    // leaves uncovered.
    const float v = transformedShadowAt(sh, box, px, py) * (1 - coverage(caster, px, py));
    const px4 want = blended(white, c, v), got = at(img, p.x, p.y);
    // Up to 3 in summed r, g, b error is allowed for float rounding between the two paths.
    EXPECT_LE(std::abs(got.r - want.r) + std::abs(got.g - want.g) + std::abs(got.b - want.b), 3)
        << ::testing::PrintToString(got) << " want " << ::testing::PrintToString(want);
  }
}

TEST(Shadow, Opacity) {
  Op full = shadowOp({20, 20, 60, 40}, {200, 30, 30, 255}, 10);
  Op zero = full;
  // The full-opacity image must equal this one, so an opacity of 0 draws as 1.
  zero.Opacity = 0;
  full.Opacity = 1;
  EXPECT_EQ(bytes(draw(sceneOf(100, 80, kWhite, {full}))), bytes(draw(sceneOf(100, 80, kWhite, {zero}))));
  Op half = full;
  half.Opacity = 0.5f;
  Op alpha = full;
  // 128/255 ≈ 0.502, so opacity 0.5 and alpha 128 may differ by at most one byte.
  alpha.Color.A = 128;
  EXPECT_LE(maxDiff(draw(sceneOf(100, 80, kWhite, {half})), draw(sceneOf(100, 80, kWhite, {alpha}))), 1);
}

TEST(InsetShadow, HoleCases) {
  const scene::Rect box{20, 20, 100, 60};
  const Color colour{99, 102, 241, 255};
  // Without a hole the whole box takes the colour.
  Op empty = shadowOp({0, 0, 0, 0}, colour, 12);
  empty.Inset = true;
  empty.Cast = box;
  empty.CastRadii = {10, 10, 10, 10};
  const Image filled = draw(sceneOf(140, 100, kWhite, {empty}));
  EXPECT_LE(maxDiff(filled, draw(sceneOf(140, 100, kWhite, {fillOp(box, colour, {10, 10, 10, 10})}))), 1);

  // A blurred hole equal to the box: a soft rim inside the edges, nothing in
  // the middle or outside.
  Op same = shadowOp(box, colour, 12, {10, 10, 10, 10});
  same.Inset = true;
  same.Cast = box;
  same.CastRadii = same.Radii;
  const Image rim = draw(sceneOf(140, 100, kWhite, {same}));
  rastertest::Save(rim, "inset-rim");
  const px4 white{255, 255, 255, 255};
  // The box centre is far inside the blurred hole, and x 10 and x 125 lie outside the cast box, so
  // all three stay white.
  EXPECT_EQ(at(rim, 70, 50), white);
  EXPECT_EQ(at(rim, 10, 50), white);
  EXPECT_EQ(at(rim, 125, 50), white);
  EXPECT_LT(at(rim, 21, 50).r, 200);  // just inside the left edge
  EXPECT_LT(at(rim, 70, 21).r, 200);
  EXPECT_LT(at(rim, 21, 50).r, at(rim, 26, 50).r);  // fading inward

  // A sharp hole: the hole's solid span untouched, the ring filled.
  Op sharp = shadowOp({30, 30, 80, 40}, colour, 0);
  sharp.Inset = true;
  sharp.Cast = box;
  const Image ring = draw(sceneOf(140, 100, kWhite, {sharp}));
  EXPECT_EQ(at(ring, 70, 50), white);
  EXPECT_EQ(at(ring, 25, 50), blended(white, premul(colour, 1), 1));
}

TEST(Shadow, ClippedAndBanded) {
  // A clip through the shadow, drawn in bands by several workers, equals
  // the same drawn by one.
  Op clip;
  clip.Kind = scene::Kind::PushClip;
  clip.Rect = {50.5f, 40, 300, 600};
  clip.Radii = {40, 40, 40, 40};
  clip.Continuous = true;
  // The shadow runs past the clip's bottom, and the inset op straddles it, so each band must clip
  // both the same way.
  Op sh = shadowOp({80, 60, 240, 600}, {0, 0, 0, 160}, 30, {24, 24, 24, 24});
  sh.Cast = {80, 60, 240, 580};
  Op in = shadowOp({120, 400, 100, 100}, {0, 0, 0, 160}, 16, {12, 12, 12, 12});
  in.Inset = true;
  in.Cast = {100, 380, 140, 140};
  Op pop;
  pop.Kind = scene::Kind::PopClip;
  const scene::Scene s = sceneOf(600, 800, kWhite, {clip, sh, in, pop});
  Image one, eight;
  {
    // The guard sets the worker count and puts 0 back when the scope ends, before the next draw.
    processorsGuard g(1);
    one = draw(s);
  }
  {
    processorsGuard g(8);
    eight = draw(s);
  }
  EXPECT_EQ(bytes(one), bytes(eight));
  // Pixel 20 is left of the clip's edge at 50.5, so nothing may reach it.
  EXPECT_EQ(at(one, 20, 300), (px4{255, 255, 255, 255}));  // outside the clip
}

}  // namespace
}  // namespace velk::raster
