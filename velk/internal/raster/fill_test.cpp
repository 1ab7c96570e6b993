/*
 * Renders small scenes into fresh images and checks chosen pixels for fills, borders, dashes,
 * holes and linear gradients. sceneOf builds a scene from a clear colour and an op list, fillOp
 * makes a Fill op, draw sizes an image to the scene and calls Render, and at reads one pixel's
 * four bytes in B, G, R, A order. Some tests work out their expected bytes with the same painter,
 * blend and premul helpers the renderer uses. One test calls renderer::render on a single band and
 * checks that nothing outside the band and clip is written.
 */
#include <gtest/gtest.h>

#include <algorithm>

#include "velk/internal/raster/draw.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/png.h"

namespace velk::raster {
namespace {

using scene::Color;
using scene::Kind;
using scene::Op;

// Pixel bytes held as ints so that gtest compares and prints them as numbers; the field order
// follows the image's memory order, blue first.
struct px4 {
  int b, g, r, a;
  friend bool operator==(const px4&, const px4&) = default;
};
// Lets gtest print a failing pixel as a tuple rather than as raw bytes.
void PrintTo(const px4& v, std::ostream* os) { *os << "(" << v.b << ", " << v.g << ", " << v.r << ", " << v.a << ")"; }

// No bounds check: callers keep x and y inside the image. Stride is bytes per row and each pixel
// takes four bytes.
px4 at(const Image& img, int64_t x, int64_t y) {
  const uint8_t* p = img.Pix.data() + y * img.Stride + x * 4;
  return {p[0], p[1], p[2], p[3]};
}

scene::Scene sceneOf(int64_t w, int64_t h, Color clear, std::vector<Op> ops) {
  scene::Scene s;
  s.Reset(w, h, clear);
  s.Ops = std::move(ops);
  return s;
}

Op fillOp(scene::Rect r, Color c) {
  Op op;
  op.Kind = Kind::Fill;
  op.Rect = r;
  op.Color = c;
  return op;
}

// The image takes the scene's own size, so the coordinates used by the cases must lie inside that
// scene.
Image draw(const scene::Scene& s) {
  Image img = NewImage(s.Width, s.Height);
  Render(img, s);
  return img;
}

TEST(Fill, Table) {
  const Color white{255, 255, 255, 255}, black{0, 0, 0, 255}, clear{0, 0, 0, 0};
  // Black at alpha 128 over a white inside gives 255·(1 − 128/255) = 127 per colour byte and keeps
  // alpha at 255, as the ring case expects.
  Op ring = fillOp({2, 2, 16, 16}, white);
  ring.Border = {4, 4, 4, 4};
  ring.BorderColor = {0, 0, 0, 128};
  // A border with alpha 0 and BorderPaint set: the case at (3, 9) expects plain white, so neither
  // the border colour nor the linear paint reaches the border.
  Op invisible_border = fillOp({2, 2, 16, 16}, white);
  invisible_border.Border = {4, 4, 4, 4};
  invisible_border.BorderColor = {255, 0, 0, 0};
  invisible_border.BorderPaint = true;
  invisible_border.Paint = scene::Paint::Linear;
  invisible_border.Color2 = black;
  // The fill colour is clear but Color is set to blue just below, so the stripe paint is blue in
  // both colours; the border pixel comes out blue ({255, 0, 0, 255} in B, G, R order) instead of
  // the white BorderColor.
  Op paint_border = fillOp({2, 2, 16, 16}, clear);
  paint_border.Border = {4, 4, 4, 4};
  paint_border.BorderColor = white;
  paint_border.BorderPaint = true;
  paint_border.Paint = scene::Paint::Stripes;
  paint_border.Color = {0, 0, 255, 255};
  paint_border.Color2 = {0, 0, 255, 255};
  paint_border.Gradient = {1, 0, 2, 4};
  // A 10-pixel border on a 16-pixel box meets itself, so even the centre pixel (9, 9) is border
  // black.
  Op wide_border = fillOp({2, 2, 16, 16}, white);
  wide_border.Border = {10, 10, 10, 10};
  wide_border.BorderColor = black;
  // Opacity 0 is expected to behave as full opacity, not as invisible.
  Op opacity0 = fillOp({2, 2, 16, 16}, {255, 0, 0, 255});
  opacity0.Opacity = 0;
  // Half opacity halves every premultiplied byte: red 255 becomes 128 and alpha 255 becomes 128.
  Op half = fillOp({2, 2, 16, 16}, {255, 0, 0, 255});
  half.Opacity = 0.5f;
  struct Case {
    const char* name;
    Op op;
    int64_t x, y;
    px4 want;
  };
  // Colours are given as R, G, B, A and the expected pixels as B, G, R, A; for example {10, 20,
  // 30} comes back as {30, 20, 10}. For the anti-aliased case, the left edge at 2.5 covers half of
  // column 2, so white becomes 128 in all four bytes.
  const Case cases[] = {
      {"opaque plain fill writes its colour exactly", fillOp({2, 2, 16, 16}, {10, 20, 30, 255}), 9, 9, {30, 20, 10, 255}},
      {"outside stays clear", fillOp({2, 2, 16, 16}, {10, 20, 30, 255}), 0, 0, {0, 0, 0, 0}},
      {"anti-aliased edge", fillOp({2.5f, 2, 16, 16}, {255, 255, 255, 255}), 2, 9, {128, 128, 128, 128}},
      {"border over the inside: mid grey", ring, 3, 9, {127, 127, 127, 255}},
      {"inside of a bordered fill", ring, 9, 9, {255, 255, 255, 255}},
      {"transparent border never drawn", invisible_border, 3, 9, {255, 255, 255, 255}},
      {"border paint under an opaque white border colour", paint_border, 3, 9, {255, 0, 0, 255}},
      {"border paint: the inside is plain Color", paint_border, 9, 9, {255, 0, 0, 255}},
      {"border wider than the box: all border", wide_border, 9, 9, {0, 0, 0, 255}},
      {"opacity 0 stands for 1", opacity0, 9, 9, {0, 0, 255, 255}},
      {"opacity 0.5", half, 9, 9, {0, 0, 128, 128}},
      {"zero width draws nothing", fillOp({2, 2, 0, 16}, {255, 0, 0, 255}), 2, 9, {0, 0, 0, 0}},
      {"negative height draws nothing", fillOp({2, 2, 4, -16}, {255, 0, 0, 255}), 3, 1, {0, 0, 0, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a 20×20 scene of its own, so no case can see another's output.
    const Image img = draw(sceneOf(20, 20, clear, {c.op}));
    EXPECT_EQ(at(img, c.x, c.y), c.want);
  }
}

// A linear sRGB gradient's whole pixels take, four at a time, the bytes of
// its paint at each pixel centre: written where the colour is opaque,
// blended where it is not; for opaque and translucent ends, directions
// along and across the row, a gradient of no length, and runs whose length
// is no multiple of four.
TEST(Fill, LinearRunsTakeThePaintOfEachPixel) {
  struct row {
    const char* name;
    Color c1, c2;
    scene::Float4 g;
    // w is the fill width. Every width in the table is a whole number that is not a multiple of
    // four, so the last run of each row is shorter than four pixels.
    float w;
  };
  // The "no length" row puts both gradient ends at the same point.
  const row rows[] = {
      {"opaque along x", {255, 0, 40, 255}, {0, 90, 255, 255}, {3, 0, 250, 0}, 253},
      {"opaque diagonal", {10, 200, 40, 255}, {250, 90, 5, 255}, {0, 0, 120, 60}, 130},
      {"translucent end", {255, 0, 40, 255}, {0, 90, 255, 100}, {-20, 0, 300, 0}, 301},
      {"both translucent", {255, 0, 40, 30}, {0, 90, 255, 200}, {0, 5, 7, 90}, 77},
      {"no length", {40, 50, 60, 255}, {200, 0, 0, 255}, {9, 9, 9, 9}, 6},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Op op = fillOp({2, 1, r.w, 20}, r.c1);
    op.Paint = scene::Paint::Linear;
    op.Color2 = r.c2;
    op.Gradient = r.g;
    // The background is translucent, so a pixel whose paint is not opaque gets a blended result
    // that differs from simply writing the paint.
    const scene::Scene s = sceneOf(320, 24, {30, 60, 90, 200}, {op});
    Image img = NewImage(320, 24);
    Render(img, s);
    painter p;
    // A painter built from the same op at opacity 1 with no stops gives the expected colour at
    // each pixel centre.
    newPainter(p, op, 1, {});
    // The fill starts at (2, 1), so (0, 0) keeps the rendered background.
    const px4 clear = at(img, 0, 0);  // outside the fill
    for (int64_t y = 1; y < 21; y++) {
      for (int64_t x = 2; x < 2 + static_cast<int64_t>(r.w); x++) {
        std::uint8_t want[4] = {static_cast<std::uint8_t>(clear.b), static_cast<std::uint8_t>(clear.g),
                                static_cast<std::uint8_t>(clear.r), static_cast<std::uint8_t>(clear.a)};
        const rgba c = p.at(static_cast<float>(x) + 0.5f, static_cast<float>(y) + 0.5f);
        // An opaque paint colour is written as bytes; anything else is blended over the background
        // bytes at coverage 1.
        if (c.a == 1.0f) {
          want[0] = toByte(c.b);
          want[1] = toByte(c.g);
          want[2] = toByte(c.r);
          want[3] = 255;
        } else {
          blend(want, c, 1);
        }
        // ASSERT stops the row at its first wrong pixel instead of reporting the thousands after
        // it.
        ASSERT_EQ(at(img, x, y), (px4{want[0], want[1], want[2], want[3]})) << "at " << x << ", " << y;
      }
    }
  }
}

TEST(Fill, DashedBorderHasNineDashes) {
  Op op = fillOp({0, 0, 100, 40}, {0, 0, 0, 0});
  // Only the top border is set, 2 pixels tall across a width of 100, so row 0 runs through every
  // dash.
  op.Border = {2, 0, 0, 0};
  op.BorderColor = {0, 0, 0, 255};
  op.Dashed = true;
  const Image img = draw(sceneOf(100, 40, {255, 255, 255, 255}, {op}));
  // Writes the image out through the PNG test helper so the dashes can be looked at.
  rastertest::Save(img, "fill-dashes");
  int dashes = 0;
  bool in = false;
  for (int64_t x = 0; x < 100; x++) {
    // A pixel counts as dash when its blue byte has dropped below half over the white background,
    // and a dash is counted where such a run begins.
    const bool d = at(img, x, 0).b < 128;
    if (d && !in) dashes++;
    in = d;
  }
  EXPECT_EQ(dashes, 9);
  // The fill colour is clear, so row 10 inside the box must stay the white background.
  for (int64_t x = 0; x < 100; x++) EXPECT_EQ(at(img, x, 10), (px4{255, 255, 255, 255})) << x;  // never inside
}

TEST(Hole, ErasesByOpacity) {
  Op hole;
  hole.Kind = Kind::Hole;
  hole.Rect = {2, 2, 16, 16};
  struct Case {
    const char* name;
    float opacity;
    px4 want;
  };
  // Halving the fill {255, 100, 200} premultiplied gives B 100, G 50, R 128 and alpha 128, with
  // 255/2 rounding up.
  const Case cases[] = {{"opacity 1", 1, {0, 0, 0, 0}}, {"opacity 0 stands for 1", 0, {0, 0, 0, 0}},
                        {"opacity 0.5 halves", 0.5f, {100, 50, 128, 128}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    hole.Opacity = c.opacity;
    const Image img = draw(sceneOf(20, 20, {0, 0, 0, 0}, {fillOp({0, 0, 20, 20}, {255, 100, 200, 255}), hole}));
    EXPECT_EQ(at(img, 9, 9), c.want);
    // (0, 0) lies outside the hole, so it keeps the full fill in B, G, R order.
    EXPECT_EQ(at(img, 0, 0), (px4{200, 100, 255, 255}));
  }
}

// Drawers touch nothing outside the band's narrowed bounds.
TEST(Fill, NothingOutsideTheBand) {
  constexpr int64_t kW = 64, kH = 48;
  scene::Scene s = sceneOf(kW, kH, {0, 0, 0, 0}, {});
  Op clip;
  clip.Kind = Kind::PushClip;
  clip.Rect = {10.5f, 5.5f, 40, 30};
  clip.Radii = {6, 6, 6, 6};
  s.Ops.push_back(clip);
  Op big = fillOp({-10.3f, -7.7f, 90, 70}, {20, 200, 90, 200});
  big.Radii = {30, 30, 30, 30};
  big.Border = {5, 5, 5, 5};
  big.BorderColor = {0, 0, 0, 255};
  big.Paint = scene::Paint::Linear;
  big.Color2 = {255, 0, 0, 255};
  big.Gradient = {0, 0, 64, 48};
  s.Ops.push_back(big);
  Op dashed = big;
  dashed.Dashed = true;
  dashed.Rect = {0, 0, 64, 48};
  s.Ops.push_back(dashed);
  Op hole;
  hole.Kind = Kind::Hole;
  hole.Rect = {-5, -5, 80, 80};
  hole.Opacity = 0.3f;
  s.Ops.push_back(hole);

  Image img = NewImage(kW, kH);
  // 0xA7 is a marker byte: any pixel the drawers touch would be unlikely to keep it in all four
  // bytes.
  std::fill(img.Pix.begin(), img.Pix.end(), uint8_t{0xA7});
  // Each op's bounds cover the whole image, so only the band and the clip can narrow the drawing.
  const std::vector<scene::IRect> bounds(s.Ops.size(), scene::IRect{0, 0, kW, kH});
  renderer r;
  // A band of rows 16..32, from the second op on (so no clear), clip pushed.
  r.render(img, s, {0, 16, kW, 32}, bounds, 1, s.Ops.size(), nullptr, nullptr);
  for (int64_t y = 0; y < kH; y++) {
    for (int64_t x = 0; x < kW; x++) {
      // The band covers rows 16 to 31. The clip spans 10.5 to 50.5, so columns 10 to 50 may be
      // touched. Only pixels outside that region are checked.
      const bool inside = y >= 16 && y < 32 && x >= 10 && x < 51;
      if (!inside) {
        ASSERT_EQ(at(img, x, y), (px4{0xA7, 0xA7, 0xA7, 0xA7})) << "x " << x << " y " << y;
      }
    }
  }
}

// A fill with a border is one element at its opacity: the border is laid
// over the inside first, then the pair is blended at opacity times the clip's
// coverage, so an opaque border at 80 % shows 80 % border over the
// background, never the fill through it.
TEST(Fill, BorderedFillsTakeTheirOpacityOnce) {
  const Color white{255, 255, 255, 255};
  struct Row {
    const char* name;
    float opacity;
    bool clipped;  // under a clip whose left edge halves column 10
    bool rotated;  // drawn under a whole-turn rotation (the transformed drawer)
    float want_k;   // the coverage the border pixel (10, 20) takes
  };
  // In the clipped row, the clip's left edge at 10.5 covers half of column 10, so the border pixel
  // takes 0.5 · 0.5 = 0.25.
  const Row rows[] = {
      {"opacity 0.8", 0.8f, false, false, 0.8f},
      {"opacity 0.5 at a clip's half-covered edge", 0.5f, true, false, 0.25f},
      {"opacity 0.8, transformed", 0.8f, false, true, 0.8f},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Op f = fillOp({10, 20, 40, 8}, {200, 30, 0, 255});
    f.Border = {2, 2, 2, 2};
    f.BorderColor = {20, 60, 220, 255};
    f.Opacity = r.opacity;
    if (r.rotated) {
      // A half turn about the fill's centre: the same pixels, drawn by the
      // transformed drawer.
      f.Transform = scene::Affine{-1, 0, 0, -1, 60, 48, 0, 0, true};
    }
    std::vector<Op> ops;
    if (r.clipped) {
      Op c;
      c.Kind = Kind::PushClip;
      c.Rect = {10.5f, 0, 100, 100};
      ops.push_back(c);
    }
    ops.push_back(f);
    const Image img = draw(sceneOf(64, 40, white, ops));
    px4 want{255, 255, 255, 255};
    {
      std::uint8_t p[4] = {255, 255, 255, 255};
      // Expected border pixel: the opaque border colour blended over white at exactly want_k, with
      // no fill colour mixed in.
      blend(p, premul(f.BorderColor, 1), r.want_k);
      want = {p[0], p[1], p[2], p[3]};
    }
    const px4 got = at(img, 10, 20);
    // One step of slack per channel for rounding between the renderer and this reference blend.
    EXPECT_NEAR(got.b, want.b, 1);
    EXPECT_NEAR(got.g, want.g, 1);
    EXPECT_NEAR(got.r, want.r, 1);
    EXPECT_EQ(got.a, 255);
    // Inside the border the fill shows at the opacity over white.
    std::uint8_t q[4] = {255, 255, 255, 255};
    // (30, 24) is inside the border, right of the clip edge, and maps to itself under the half
    // turn, so it shows the fill at plain opacity in every row.
    blend(q, premul(f.Color, 1), r.opacity);
    const px4 inside = at(img, 30, 24);
    EXPECT_NEAR(inside.r, q[2], 1);
    EXPECT_NEAR(inside.g, q[1], 1);
  }
}

}  // namespace
}  // namespace velk::raster
