/*
 * Checks the shared effect helpers against worked numbers: backdrop geometry from BackdropOf and
 * the Scene's clipped variant, downsampled sizes, source mapping and bilinear sampling. It also
 * covers uniform packing, op equality, word runs, image coverage, blur weights and
 * rounded-rectangle distances. A small EffectPixels implementation at the end exercises Begin
 * followed by Color.
 */
#include "velk/internal/scene/effect.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "velk/internal/scene/scene.h"

namespace velk::scene {
namespace {

TEST(BackdropTest, BackdropOf) {
  struct Row {
    std::string name;
    Rect area;
    float blur;
    Backdrop want;
  };
  // Mirrors the sigma formula in BackdropOf, so the rows check the down factor, reach and area
  // while sharing its rounding.
  const auto sigma = [](double s, double d) { return static_cast<float>(std::sqrt(s * s - d * d / 12) / d); };
  // The frame is 400 × 300 in every row. Blur 3 keeps Down 1, with sigma near 2.99, reach 9 and
  // margin 10. Blur 100 reaches past the whole frame, so the area is the frame. The last row lies
  // beyond the frame and intersects to an empty rectangle.
  const std::vector<Row> rows = {
      {"no blur: one pixel around", {10, 10, 20, 20}, 0, {{9, 9, 31, 31}, 1, 0, 0}},
      {"negative blur", {10, 10, 20, 20}, -3, {{9, 9, 31, 31}, 1, 0, 0}},
      {"blur 3", {50, 50, 10, 10}, 3, {{40, 40, 70, 70}, 1, sigma(3, 1), 9}},
      {"blur 4: margin 14", {50, 50, 10, 10}, 4, {{36, 36, 74, 74}, 2, sigma(4, 2), 6}},
      {"blur 100", {100, 100, 10, 10}, 100, {{0, 0, 400, 300}, 8, sigma(100, 8), 38}},
      {"partly outside", {-5, 290, 20, 20}, 0, {{0, 289, 16, 300}, 1, 0, 0}},
      {"wholly outside", {500, 500, 20, 20}, 0, {{}, 1, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Backdrop b = BackdropOf(r.area, r.blur, 400, 300);
    EXPECT_EQ(b.Area, r.want.Area);
    EXPECT_EQ(b.Down, r.want.Down);
    EXPECT_FLOAT_EQ(b.Sigma, r.want.Sigma);
    EXPECT_EQ(b.Radius, r.want.Radius);
  }
  // Blur 4 with Down 2 gives sqrt(16 − 4/12)/2 ≈ 1.979.
  EXPECT_NEAR(BackdropOf({0, 0, 1, 1}, 4, 10, 10).Sigma, 1.98, 0.005);
  // 8/2 and 8/4 are both at least 2 but 8/8 is not, so Down is 4; blur 16 would keep doubling but
  // stops at the cap of 8.
  EXPECT_EQ(BackdropOf({0, 0, 1, 1}, 8, 99, 99).Down, 4);
  EXPECT_EQ(BackdropOf({0, 0, 1, 1}, 16, 99, 99).Down, 8);

  // A canvas drawn in part works within the drawn part.
  Scene s;
  s.Reset(400, 400, {});
  s.Drawn = {300, 200};
  EXPECT_EQ(s.BackdropOf({250, 150, 100, 100}, 0, 400, 400).Area, (IRect{249, 149, 300, 200}));
  s.Drawn = {};
  EXPECT_EQ(s.BackdropOf({250, 150, 100, 100}, 0, 400, 400).Area, (IRect{249, 149, 351, 251}));
}

TEST(BackdropTest, SizeImageSrcAndSample) {
  // An area of 15 × 11 with Down 4 rounds up to 4 × 3; frame point (18, 24) is 8 and 4 past the
  // area's corner, a quarter of that in image pixels.
  Backdrop b{{10, 20, 25, 31}, 4, 1, 3};
  EXPECT_EQ(b.Size(), (IPoint{4, 3}));
  EXPECT_EQ(b.ImageSrc({18, 24, 8, 4}), (Rect{2, 1, 2, 1}));

  BackdropImage im;
  im.Backdrop = {{0, 0, 2, 2}, 1, 0, 0};
  im.W = 2;
  im.H = 2;
  // Red rises to the right, green downwards.
  im.Pix = {0, 0, 0, 1, 1, 0, 0, 1, 0, 1, 0, 1, 1, 1, 0, 1};
  const auto near = [](std::array<float, 3> got, std::array<float, 3> want) {
    for (std::size_t i = 0; i < 3; ++i) EXPECT_NEAR(got[i], want[i], 1e-6);
  };
  near(im.Sample(0.5f, 0.5f), {0, 0, 0});
  // (1, 1) lies midway between all four pixel centres, so each gets a quarter of the weight.
  near(im.Sample(1, 1), {0.5f, 0.5f, 0});
  near(im.Sample(1.5f, 0.5f), {1, 0, 0});
  // Outside: the nearest edge pixel, not black.
  near(im.Sample(-10, 50), {0, 1, 0});
  // (50, −10) clamps to the top-right pixel, which is red.
  near(im.Sample(50, -10), {1, 0, 0});
  // Through the op's transform.
  im.Transform = Affine::Translate(1, 0);
  // The translation maps x 0.5 to frame x 1.5, the centre of the red pixel.
  near(im.Sample(0.5f, 0.5f), {1, 0, 0});
}

TEST(EffectTest, Pack) {
  // Lanes sit at bytes 0 and 4 of a 6-byte block. The third word has no lane and is dropped, and
  // the preset 9s show that dst is cleared and resized.
  const ShaderLayout layout{{0, 4}, 6};
  std::vector<std::uint8_t> dst{9, 9, 9, 9, 9, 9, 9, 9, 9};
  const auto block = layout.Pack(dst, std::vector<std::uint32_t>{0x04030201, 0x08070605, 0xFFFFFFFF});
  EXPECT_EQ(std::vector<std::uint8_t>(block.begin(), block.end()),
            (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6}))
      << "the word at 4 keeps only its two low bytes";
  EXPECT_EQ(dst.size(), 6u);
  // Only one word is given, so the lane at 0 goes unused and the block is zero except from byte 8.
  const ShaderLayout gaps{{8, 0}, 12};
  gaps.Pack(dst, std::vector<std::uint32_t>{0x11});
  EXPECT_EQ(dst, (std::vector<std::uint8_t>{0, 0, 0, 0, 0, 0, 0, 0, 0x11, 0, 0, 0}));
}

TEST(EffectTest, Same) {
  auto effect = std::make_shared<const Effect>(Effect{.Name = "glass", .Backdrop = true});
  // words_a has one extra leading word, so a's runs sit one offset later than b's yet both read 1,
  // 2, 3 and then 9.
  const std::vector<std::uint32_t> words_a{7, 1, 2, 3, 9};
  const std::vector<std::uint32_t> words_b{1, 2, 3, 9};
  EffectOp a;
  a.Effect = effect;
  a.Blur = 4;
  a.Uniforms = {1, 3};
  a.WideUniforms = {4, 1};
  EffectOp b = a;
  b.Uniforms = {0, 3};
  b.WideUniforms = {3, 1};
  EXPECT_TRUE(a.Same(words_a, b, words_b)) << "runs at other offsets with equal words";

  struct Row {
    std::string name;
    std::function<void(EffectOp&)> change;
  };
  // Each row changes one field of b. "other uniforms" reads 2, 3, 9 from words_b, and "no wide
  // uniforms" compares one word against none.
  const std::vector<Row> rows = {
      {"another effect", [](EffectOp& e) { e.Effect = std::make_shared<const Effect>(); }},
      {"blur", [](EffectOp& e) { e.Blur = 5; }},
      {"params", [](EffectOp& e) { e.Params[4][3] = 1; }},
      {"fewer uniforms", [](EffectOp& e) { e.Uniforms.Count = 2; }},
      {"other uniforms", [](EffectOp& e) { e.Uniforms.Offset = 1; }},
      {"no wide uniforms", [](EffectOp& e) { e.WideUniforms = {}; }},
      {"masked", [](EffectOp& e) { e.Glyphs = {0, 2}; }},
      {"origin", [](EffectOp& e) { e.Origin = {1, 0}; }},
      {"an image", [](EffectOp& e) { e.Images[2] = std::make_shared<Image>(); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EffectOp c = b;
    r.change(c);
    EXPECT_FALSE(a.Same(words_a, c, words_b));
  }
  // Masked by the same number of glyphs, wherever they lie.
  EffectOp m1 = a, m2 = b;
  // Three glyphs each, starting at different indices.
  m1.Glyphs = {0, 3};
  m2.Glyphs = {5, 8};
  EXPECT_TRUE(m1.Same(words_a, m2, words_b));
  EXPECT_TRUE(m1.Masked());
  // An op that binds an image is never the same, not even as itself.
  EffectOp im = a;
  im.Images[0] = std::make_shared<Image>();
  EXPECT_FALSE(im.Same(words_a, im, words_a));
}

TEST(EffectTest, WordRunStaysInside) {
  const std::vector<std::uint32_t> w{1, 2, 3};
  // A run is cut at the list's end; an offset equal to or past the size gives nothing.
  EXPECT_EQ(WordRun({1, 5}).In(w).size(), 2u);
  EXPECT_TRUE(WordRun({3, 1}).In(w).empty());
  EXPECT_TRUE(WordRun({9, 1}).In(w).empty());
  Scene s;
  // AddWords appends zeroed words and returns their run as an offset and count.
  const WordRun r1 = s.AddWords(2);
  s.Words[r1.Offset] = 5;
  const WordRun r2 = s.AddWords(3);
  EXPECT_EQ(r1, (WordRun{0, 2}));
  EXPECT_EQ(r2, (WordRun{2, 3}));
  EXPECT_EQ(r1.In(std::span<const std::uint32_t>(s.Words))[0], 5u) << "earlier runs stay valid";
  EXPECT_EQ(s.Words, (std::vector<std::uint32_t>{5, 0, 0, 0, 0}));
}

TEST(GeometryTest, ImageAreaBlurWeightAndDistance) {
  // PixelBox floors the left and top edges and ceils the right and bottom ones: 2.5 + 5 = 7.5
  // rounds to 8, and 1 + 3.2 rounds to 5.
  EXPECT_EQ(ImageArea({2.5f, 1, 5, 3.2f}, 100, 100), (IRect{2, 1, 8, 5}));
  EXPECT_EQ(ImageArea({7.5f, 1, -5, 3.2f}, 100, 100), (IRect{2, 1, 8, 5})) << "mirrored";
  EXPECT_EQ(ImageArea({7.5f, 4.5f, -5, -3.5f}, 100, 100), (IRect{2, 1, 8, 5})) << "mirrored twice";
  // Clipping to the 100 × 100 image trims −5 to 0 and 110 to 100.
  EXPECT_EQ(ImageArea({-5, 90, 20, 20}, 100, 100), (IRect{0, 90, 15, 100}));

  EXPECT_EQ(BlurWeight(3, 0), 1);
  EXPECT_EQ(BlurWeight(0, 2), 1);
  // i = σ = 2 gives exp(−4/8) = exp(−0.5).
  EXPECT_FLOAT_EQ(BlurWeight(2, 2), static_cast<float>(std::exp(-0.5)));

  EXPECT_FLOAT_EQ(SDRoundRect({0, 0, 10, 10}, 5, 5, {}), -5);
  // The point lies 5 pixels from the centre (4, 4) of the top-left arc along its diagonal, so it
  // is 1 outside the radius-4 corner.
  const float d = 4 - 5 / std::sqrt(2.0f);
  EXPECT_NEAR(SDRoundRect({0, 0, 20, 20}, d, d, {4, 4, 4, 4}), 1, 1e-5);
  // (25, 10) is 5 right of the right edge, level with its middle, where the corners play no part.
  EXPECT_NEAR(SDRoundRect({0, 0, 20, 20}, 25, 10, {4, 4, 4, 4}), 5, 1e-5);
  // Each quadrant takes its own corner's radius; a coordinate of 0 counts as right or below.
  const Float4 radii{1, 2, 3, 4};
  // At a rectangle corner the distance is √2·r − r, so each line shows which radius its quadrant
  // took.
  EXPECT_NEAR(SDRoundRect({0, 0, 20, 20}, 0, 0, radii), std::sqrt(2.0f) * 1 - 1, 1e-5);
  EXPECT_NEAR(SDRoundRect({0, 0, 20, 20}, 20, 0, radii), std::sqrt(2.0f) * 2 - 2, 1e-5);
  EXPECT_NEAR(SDRoundRect({0, 0, 20, 20}, 20, 20, radii), std::sqrt(2.0f) * 3 - 3, 1e-5);
  EXPECT_NEAR(SDRoundRect({0, 0, 20, 20}, 0, 20, radii), std::sqrt(2.0f) * 4 - 4, 1e-5);
  // At the centre the nearest edge is 10 away whatever the radii.
  EXPECT_NEAR(SDRoundRect({0, 0, 20, 20}, 10, 10, radii), -10, 1e-5);
}

// A CPU effect written as a program would: Begin keeps the op's rectangle,
// Color reads only what Begin kept, so several threads may call it at once.
class Gradient final : public EffectPixels {
 public:
  void Begin(const EffectOp&, std::span<const std::uint32_t> uniforms, const Rect& rect,
             const Float4&) override {
    rect_ = rect;
    // The first uniform word is an alpha from 0 to 255; with no words the ramp is opaque.
    alpha_ = uniforms.empty() ? 1 : static_cast<float>(uniforms[0]) / 255;
  }
  Float4 Color(float x, float, const BackdropImage* backdrop) const override {
    // t runs from 0 at the rectangle's left edge to 1 at its right edge.
    const float t = (x - rect_.X) / rect_.W;
    // The backdrop's red at row 0 feeds green; without a backdrop it is 0.
    const float base = backdrop ? backdrop->Sample(x, 0)[0] : 0;
    return {t * alpha_, base * alpha_, 0, alpha_};
  }

 private:
  Rect rect_;
  float alpha_ = 1;
};

TEST(EffectTest, PixelsContract) {
  Effect e{.Name = "ramp", .Pixels = [] { return std::make_unique<Gradient>(); }};
  std::unique_ptr<EffectPixels> px = e.Pixels();
  const std::vector<std::uint32_t> words{255};
  // The rectangle starts at x 10 and is 20 wide, and word 255 makes alpha 1, so x 20 is halfway:
  // red 0.5, and green 0 without a backdrop.
  px->Begin(EffectOp{}, words, {10, 0, 20, 20}, {});
  EXPECT_EQ(px->Color(20, 5, nullptr), (Float4{0.5f, 0, 0, 1}));
}

}  // namespace
}  // namespace velk::scene
