/*
 * Checks the renderer at two depths. The byte arithmetic is checked against exact rounding, and
 * the paint, composite and scale steps against pixman. Layers are checked for their bound and for
 * coming back cleared. Whole documents, built by doc and drawn by render through the svgtest
 * helpers, are checked at chosen pixels for groups, gradients, clips, masks, dashes, rotation,
 * current colour and concurrent drawing.
 */
#include "velk/internal/svg/render.h"

#include <pixman.h>

#include <cmath>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/svg/svg.h"
#include "velk/internal/svg/svgtest/svgtest.h"

namespace velk::svg {
namespace {

using svgtest::Pixels;

// The root gets the given width and height, with extra attributes placed before the body; the ~
// raw-string delimiter lets the markup carry double quotes unescaped.
std::string doc(int w, int h, std::string_view body, std::string_view attrs = "") {
  return fmt::format(R"~(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}" {}>{}</svg>)~", w, h, attrs,
                     body);
}

// The canvas matches the document's width and height, so one user unit is one pixel and the
// coordinates in the markup can be read directly as pixel positions.
Pixels render(std::string_view body, int w = 40, int h = 40, Color c = svgtest::kBlack) {
  return svgtest::RenderText(doc(w, h, body), w, h, c);
}

// Copies the four R, G, B, A bytes of pixel (x, y) into a vector so that EXPECT_EQ can compare and
// print them.
std::vector<uint8_t> px(const Pixels& p, int x, int y) { return {p.At(x, y), p.At(x, y) + 4}; }

// Random premultiplied pixels.
void randomLayer(std::mt19937& rng, std::span<uint8_t> pix) {
  // Each colour channel is drawn from 0..a, so every pixel is valid premultiplied data (no channel
  // above alpha); for a = 0 the whole pixel is 0.
  for (size_t i = 0; i < pix.size(); i += 4) {
    uint8_t a = static_cast<uint8_t>(rng());
    pix[i + 3] = a;
    for (int c = 0; c < 3; ++c) pix[i + static_cast<size_t>(c)] = static_cast<uint8_t>(rng() % (a + 1u));
  }
}

// A pixman image over bytes in the order R, G, B, A.
pixman_image_t* wrap(std::span<uint8_t> pix, int w, int h) {
  // a8b8g8r8 keeps red in the low byte of each 32-bit word, so on a little-endian machine memory
  // reads R, G, B, A. The image uses pix in place with a stride of w·4 bytes, so pix must outlive
  // it.
  return pixman_image_create_bits(PIXMAN_a8b8g8r8, w, h, reinterpret_cast<uint32_t*>(pix.data()), w * 4);
}

TEST(BlendTest, ByteArithmetic) {
  // Worked: 128·255 = 32640; (32640 + 128) >> 8 = 128; (32640 + 128 + 128) >> 8 = 128.
  EXPECT_EQ(Div255(255 * 255), 255);
  EXPECT_EQ(Div255(128 * 255), 128);
  EXPECT_EQ(Div255(0), 0);
  // All 65536 byte products are checked. Since 255 is odd, a·b/255 never lands exactly on .5, so
  // lround's tie rule plays no part.
  for (uint32_t a = 0; a < 256; ++a) {
    for (uint32_t b = 0; b < 256; ++b) {
      ASSERT_EQ(Div255(a * b), static_cast<uint8_t>(std::lround(a * b / 255.0))) << a << "·" << b;
    }
  }
  // Values round to nearest: alpha 0.5·255 = 127.5 → 128, red 1·0.5 → 128, green 0.5·0.5·255 =
  // 63.75 → 64.
  EXPECT_EQ(Premul({1, 0.5, 0, 0.5}, 1), (std::array<uint8_t, 4>{128, 64, 0, 128}));
  // Opacity scales alpha and, through premultiplication, every channel: 0.5·255 → 128.
  EXPECT_EQ(Premul({1, 1, 1, 1}, 0.5), (std::array<uint8_t, 4>{128, 128, 128, 128}));
  // Out-of-range inputs clamp: 2 → 255, −1 → 0, a NaN channel → 0, and opacity 2 on alpha 1 still
  // gives 255.
  EXPECT_EQ(Premul({2, -1, std::nan(""), 1}, 2), (std::array<uint8_t, 4>{255, 0, 0, 255}));
  // A NaN opacity gives transparent black rather than undefined bytes.
  EXPECT_EQ(Premul({1, 1, 1, 1}, std::nan("")), (std::array<uint8_t, 4>{0, 0, 0, 0}));
}

// The paint, composite and scale steps equal pixman's OVER and SRC with an
// a8 mask, whose rounding is the same division by 255.
TEST(BlendTest, MatchesPixman) {
  constexpr int kW = 61, kH = 37;
  // A fixed seed makes every round, and any failure, reproducible.
  std::mt19937 rng(7);
  Renderer r;
  r.Begin(kW, kH, {0.2, 0.4, 0.6, 0.8});
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    // Random coverage from a random star polygon.
    Polys ps;
    // Coordinates run past every edge of the 61×37 canvas, so Cover has to clip to it.
    std::uniform_real_distribution<double> coord(-10, 70);
    ps.Start({coord(rng), coord(rng)});
    for (int i = 0; i < 9; ++i) ps.Add({coord(rng), coord(rng)});
    // Ten points closed into one polygon that usually crosses itself, so the nonzero rule and the
    // even-odd rule (odd rounds) give different coverage.
    ps.End(true);
    Rect rect;
    // Cover returns false when nothing can show, so this assertion needs the polygon to reach the
    // canvas.
    ASSERT_TRUE(r.Cover(ps, round % 2 == 1, rect));
    std::vector<uint8_t> mask(kW * kH, 0);
    for (int64_t y = rect.Y0; y < rect.Y1; ++y) {
      for (int64_t x = rect.X0; x < rect.X1; ++x) {
        // The coverage buffer is rect-sized and row-major with rows rect.W() long; it is spread
        // into a canvas-sized mask that is 0 outside rect.
        mask[static_cast<size_t>(y * kW + x)] = r.Coverage()[static_cast<size_t>((y - rect.Y0) * rect.W() + x - rect.X0)];
      }
    }
    // With no data pointer pixman allocates the bits and picks a stride rounded to whole 32-bit
    // words, which is why rows are copied one at a time using its stride rather than kW.
    pixman_image_t* pm = pixman_image_create_bits(PIXMAN_a8, kW, kH, nullptr, kW);
    for (int y = 0; y < kH; ++y) {
      std::copy_n(mask.data() + y * kW, kW,
                  reinterpret_cast<uint8_t*>(pixman_image_get_data(pm)) + y * pixman_image_get_stride(pm));
    }

    // Paint of a solid colour (round 0: opaque, to take the fast path).
    LayerRef l = r.Take();
    randomLayer(rng, l->Pix);
    // The whole canvas is marked dirty, which keeps the rule that bytes outside Dirty are 0 while
    // the random pixels are in place.
    l->Dirty = {0, 0, kW, kH};
    std::vector<uint8_t> want = l->Pix;
    Paint paint{.Kind = kPaintColor, .Color = {0.9, 0.3, 0.1, round == 0 ? 1.0 : 0.7}};
    // Premul at opacity 1 gives the same source bytes that Paint uses at opacity 1.
    std::array<uint8_t, 4> c = Premul(paint.Color, 1);
    // A solid colour needs no matrix or box, so the identity and an empty box do.
    r.Paint(*l, rect, paint, {}, 1, {});
    pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8b8g8r8, 1, 1, nullptr, 4);
    std::copy_n(c.data(), 4, reinterpret_cast<uint8_t*>(pixman_image_get_data(src)));
    // Repeating the 1×1 image makes it a solid source over the whole area.
    pixman_image_set_repeat(src, PIXMAN_REPEAT_NORMAL);
    pixman_image_t* dst = wrap(want, kW, kH);
    // OVER through the a8 mask: each channel becomes src·m + dst·(1 − src.a·m), which Paint has to
    // reproduce byte for byte.
    pixman_image_composite32(PIXMAN_OP_OVER, src, pm, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    EXPECT_EQ(l->Pix, want) << "paint";

    // Composite at k: OVER with a solid mask of alpha k.
    LayerRef top = r.Take();
    randomLayer(rng, top->Pix);
    top->Dirty = {0, 0, kW, kH};
    // Round 1 takes opacity exactly 1; the other rounds take a random opacity.
    const double opacity = round == 1 ? 1.0 : std::uniform_real_distribution<double>(0, 1)(rng);
    // The byte pixman sees: 0.5 → 128. The comparison holds only if Composite rounds opacity to
    // the same byte.
    const uint8_t k = static_cast<uint8_t>(opacity * 255 + 0.5);
    // Both sides restart from the painted layer, so a paint mismatch does not carry into the
    // composite check; dst is pixman's view of want.
    want = l->Pix;
    r.Composite(*l, *top, opacity);
    pixman_image_t* topi = wrap(top->Pix, kW, kH);
    // A 1×1 a8 mask with a four-byte stride, repeated to act as a constant alpha of k.
    pixman_image_t* ki = pixman_image_create_bits(PIXMAN_a8, 1, 1, nullptr, 4);
    *reinterpret_cast<uint8_t*>(pixman_image_get_data(ki)) = k;
    pixman_image_set_repeat(ki, PIXMAN_REPEAT_NORMAL);
    pixman_image_composite32(PIXMAN_OP_OVER, topi, ki, dst, 0, 0, 0, 0, 0, 0, kW, kH);
    EXPECT_EQ(l->Pix, want) << "composite at " << int{k};

    // Scale by a mask: SRC through an a8 mask.
    std::vector<uint8_t> scaled(want.size());
    pixman_image_t* out = wrap(scaled, kW, kH);
    // SRC through the coverage mask multiplies every byte of the composited pixels by m/255. Dirty
    // spans the whole canvas, so the canvas-sized mask is exactly one byte per dirty pixel, as
    // Scale expects.
    pixman_image_composite32(PIXMAN_OP_SRC, dst, pm, out, 0, 0, 0, 0, 0, 0, kW, kH);
    r.Scale(*l, mask);
    EXPECT_EQ(l->Pix, scaled) << "scale";

    // The images over vectors only borrow their bytes; unref frees the pixman allocations.
    for (pixman_image_t* i : {pm, src, dst, topi, ki, out}) pixman_image_unref(i);
  }
}

TEST(RenderTest, LayersAreBoundedAndCleared) {
  Renderer r;
  r.Begin(8, 8, {});
  {
    std::vector<LayerRef> held;
    // The drawing's own layer counts among the kMaxLayers, so exactly that many takes succeed.
    for (int i = 0; i < kMaxLayers; ++i) {
      held.push_back(r.Take());
      ASSERT_TRUE(held.back());
    }
    EXPECT_FALSE(r.Take());
    // Destroying a LayerRef hands its layer back and frees one slot; the reference that Take
    // returns on the next line is a temporary, given back at the end of that statement.
    held.pop_back();
    EXPECT_TRUE(r.Take());
  }
  // Once every holder is gone, no layer is counted live.
  EXPECT_EQ(r.LiveLayers(), 0);
  {
    LayerRef l = r.Take();
    // Byte (1·8 + 2)·4 is the red byte of pixel (2, 1), inside the marked dirty rectangle.
    l->Pix[(1 * 8 + 2) * 4] = 200;
    l->Dirty = {1, 1, 3, 3};
  }
  LayerRef l = r.Take();
  // A layer given back dirty must come out of the next Take all zero, with an empty dirty
  // rectangle.
  EXPECT_EQ(l->Pix, std::vector<uint8_t>(8 * 8 * 4, 0));
  EXPECT_TRUE(l->Dirty.Empty());
}

// Nested groups that each need a layer: the first 15 below the drawing's own
// draw, deeper ones draw nothing; memory stays at 16 canvases.
TEST(RenderTest, NestedGroupsHoldAtMostSixteenLayers) {
  std::string body;
  for (int i = 0; i < 256; ++i) {
    // Each level has opacity 0.99, so each group needs a layer, and holds a 1×4 bar at column i
    // plus a zero-size rect that draws nothing; bar i sits at depth i + 1.
    body += fmt::format(R"~(<g opacity="0.99"><rect x="{}" y="0" width="1" height="4"/><rect width="0" height="0"/>)~", i);
  }
  body += std::string(256 * 4, ' ');
  for (int i = 0; i < 256; ++i) body += "</g>";
  Pixels p = render(body, 256, 4);
  for (int x = 0; x < 256; ++x) {
    SCOPED_TRACE(x);
    // Bar x needs layer x + 2, counting the drawing's own. Bar 14 takes the sixteenth and draws;
    // bar 15 would need a seventeenth, so it and everything deeper draw nothing.
    EXPECT_EQ(p.At(x, 1)[3] != 0, x < kMaxLayers - 1);
  }
}

TEST(RenderTest, Walk) {
  // Two overlapping opaque squares in a half-transparent group: one alpha.
  Pixels p = render(R"~(<g opacity="0.5"><rect x="5" y="5" width="20" height="20" fill="red"/>)~"
                    R"~(<rect x="15" y="15" width="20" height="20" fill="red"/></g>)~");
  // Both squares paint into the group's one layer, which is composited once at 0.5, so overlap and
  // non-overlap alike are 0.5·255 → 128.
  EXPECT_EQ(px(p, 10, 10), (std::vector<uint8_t>{128, 0, 0, 128}));
  EXPECT_EQ(px(p, 20, 20), px(p, 10, 10));
  EXPECT_EQ(px(p, 30, 30), px(p, 10, 10));

  // Opacity 0 here or above draws nothing.
  EXPECT_EQ(render(R"~(<g opacity="0"><rect width="10" height="10"/></g>)~"), Pixels(40, 40));
  // The child's opacity 0 hides it even inside a group that is itself visible.
  EXPECT_EQ(render(R"~(<g opacity="0.5"><rect width="10" height="10" opacity="0"/></g>)~"), Pixels(40, 40));

  // The last 2^24 boundary: a point at 16,777,215.5 draws, at 16,777,216 the whole shape is gone.
  p = render(R"~(<path d="M0 0 H16777215.5 V10 H0 Z"/>)~");
  EXPECT_EQ(p.At(5, 5)[3], 255);
  p = render(R"~(<path d="M0 0 H16777216 V10 H0 Z"/>)~");
  EXPECT_EQ(p.At(5, 5)[3], 0);
  // Shapes across the canvas's edges are clipped to it.
  p = render(R"~(<rect x="-10" y="-10" width="60" height="60" fill="blue"/>)~");
  EXPECT_EQ(px(p, 0, 0), (std::vector<uint8_t>{0, 0, 255, 255}));
  EXPECT_EQ(px(p, 39, 39), (std::vector<uint8_t>{0, 0, 255, 255}));
}

// A single-paint shape at opacity 0.5 draws straight into its parent's
// layer: even with every layer taken it still draws, where a group with a
// fill and a stroke cannot.
TEST(RenderTest, SinglePaintTakesNoLayer) {
  const struct {
    const char* name;
    const char* body;
    // Column 1 lies fully inside the fill. For the stroke, x = 1.5 and the default width of 1 make
    // the left edge cover x 1..2 exactly.
    int alpha;  // at (1, 5)
  } rows[] = {
      {"fill only", R"~(<rect x="1" y="1" width="10" height="10" opacity="0.5"/>)~", 128},
      {"stroke only", R"~(<rect x="1.5" y="1" width="10" height="10" fill="none" stroke="red" opacity="0.5"/>)~", 128},
      {"fill and stroke", R"~(<rect x="1" y="1" width="10" height="10" stroke="red" opacity="0.5"/>)~", 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = svgtest::MustParse(doc(20, 20, r.body));
    Renderer rr;
    rr.Begin(20, 20, {0, 0, 0, 1});
    std::vector<LayerRef> held;
    // Every layer is taken before drawing, so any Take inside DrawNode gets an empty reference;
    // the drawing goes into the last held layer.
    for (int i = 0; i < kMaxLayers; ++i) held.push_back(rr.Take());
    rr.DrawNode(*d->Root, *held.back(), {}, 1);
    // 3 + 4·(20·5 + 1) is the alpha byte of pixel (1, 5) in a 20-pixel-wide layer. The
    // fill-and-stroke row stays 0 because its group layer could not be taken.
    EXPECT_EQ(held.back()->Pix[3 + 4 * (20 * 5 + 1)], r.alpha);
  }
}

TEST(DocTest, Draw) {
  auto d = svgtest::MustParse(doc(100, 50, R"~(<rect width="100" height="50" fill="#0f0"/>)~"));
  // Empty bounds leave the destination alone.
  std::vector<uint8_t> bytes(16, 7);
  d->Draw(Image{bytes, 0, 1, 16}, svgtest::kBlack);
  d->Draw(Image{bytes, 4, 0, 16}, svgtest::kBlack);
  EXPECT_EQ(bytes, std::vector<uint8_t>(16, 7));

  // Letterboxed by xMidYMid meet: 25 rows above and below; stretched: all of it.
  Pixels p = svgtest::Render(*d, 100, 100);
  EXPECT_EQ(p.At(50, 24)[3], 0);
  // A 100×50 drawing fitted into 100×100 keeps scale 1 and centres vertically, so rows 25..74 are
  // painted.
  EXPECT_EQ(p.At(50, 25)[3], 255);
  EXPECT_EQ(p.At(50, 74)[3], 255);
  EXPECT_EQ(p.At(50, 75)[3], 0);
  p = svgtest::Render(*d, 100, 100, svgtest::kBlack, true);
  EXPECT_EQ(p.At(50, 0)[3], 255);
  EXPECT_EQ(p.At(50, 99)[3], 255);

  // Drawing lays over what is there: twice is darker.
  auto half = svgtest::MustParse(doc(10, 10, R"~(<rect width="10" height="10" fill-opacity="0.5"/>)~"));
  p = svgtest::Render(*half, 10, 10);
  EXPECT_EQ(p.At(5, 5)[3], 128);
  half->Draw(p.View(), svgtest::kBlack);
  // Second draw: 128 + Div255(128·127) = 128 + 64 = 192, since 16256/255 = 63.75 rounds to 64.
  EXPECT_EQ(p.At(5, 5)[3], 192);

  // A root with display none parses and draws nothing.
  auto none = svgtest::MustParse(doc(10, 10, R"~(<rect width="10" height="10"/>)~", R"~(display="none")~"));
  EXPECT_EQ(svgtest::Render(*none, 10, 10), Pixels(10, 10));

  // A stride wider than the row: the padding is left alone.
  std::vector<uint8_t> padded(3 * 48 - 8, 9);
  auto red = svgtest::MustParse(doc(10, 3, R"~(<rect width="10" height="3" fill="red"/>)~"));
  red->Draw(Image{padded, 10, 3, 48}, svgtest::kBlack);
  // Byte 40 is the first padding byte of row 0; byte 48 is the red byte of row 1's first pixel.
  EXPECT_EQ(padded[40], 9);
  EXPECT_EQ(padded[48], 255);
}

TEST(DocTest, DrawRotated) {
  // An arrow: a bar along the top left.
  auto d = svgtest::MustParse(doc(20, 20, R"~(<rect width="10" height="4" fill="red"/>)~"));
  Pixels plain = svgtest::Render(*d, 20, 20);
  Pixels turned(20, 20);
  // A rotation of 0 must give exactly the plain drawing.
  d->DrawRotated(turned.View(), svgtest::kBlack, 20, 20, 0);
  EXPECT_EQ(turned, plain);
  Pixels quarter(20, 20);
  d->DrawRotated(quarter.View(), svgtest::kBlack, 20, 20, 90);
  // Clockwise on screen: (x, y) goes to (W − 1 − y, x).
  for (int y = 0; y < 20; ++y) {
    for (int x = 0; x < 20; ++x) {
      // Worked: the top-left pixel (0, 0) lands at (19, 0), the top-right corner of the quarter
      // turn.
      ASSERT_EQ(px(quarter, 19 - y, x), px(plain, x, y)) << x << "," << y;
    }
  }
  svgtest::Save(quarter, "doc-rotated-90");
}

TEST(DocTest, SizesAndReuse) {
  auto d = svgtest::MustParse(doc(16, 16,
                                  R"~(<circle cx="8" cy="8" r="6" fill="none" stroke="black" stroke-dasharray="3 1"/>)~"
                                  R"~(<g opacity="0.5"><rect width="8" height="8" fill="red"/></g>)~",
                                  R"~(viewBox="0 0 16 16")~"));
  Pixels a = svgtest::Render(*d, 32, 32);
  Pixels small = svgtest::Render(*d, 16, 16);
  Pixels b = svgtest::Render(*d, 32, 32);
  // A 16-pixel draw runs between the two 32-pixel draws; drawing at another size in between must
  // not change the second 32-pixel result.
  EXPECT_EQ(a, b);
  EXPECT_NE(small.At(1, 1)[3], 0);
  // Size reports the document's own width and height, not any size it was drawn at.
  auto [w, h] = d->Size();
  EXPECT_EQ(w, 16);
  EXPECT_EQ(h, 16);
}

TEST(DocTest, CurrentColor) {
  const struct {
    const char* name;
    const char* body;
    bool uses;
  } rows[] = {
      {"fill currentColor", R"~(<rect width="4" height="4" fill="currentColor"/>)~", true},
      {"an ancestor sets color", R"~(<g color="red"><rect width="4" height="4" fill="currentColor"/></g>)~", false},
      {"plain colours", R"~(<rect width="4" height="4" fill="red"/>)~", false},
      {"a stop", R"~(<linearGradient id="g"><stop stop-color="currentColor"/></linearGradient>)~"
                 R"~(<rect width="4" height="4" fill="url(#g)"/>)~", true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = svgtest::MustParse(doc(4, 4, r.body));
    EXPECT_EQ(d->UsesCurrentColor(), r.uses);
    Pixels blue = svgtest::Render(*d, 4, 4, {0, 0, 255, 255});
    Pixels green = svgtest::Render(*d, 4, 4, {0, 255, 0, 255});
    // Two draws with different caller colours differ exactly when the document reads currentColor.
    EXPECT_EQ(blue == green, !r.uses);
    if (r.uses) {
      EXPECT_EQ(px(green, 1, 1), (std::vector<uint8_t>{0, 255, 0, 255}));
    }
  }
}

TEST(DocTest, ParseErrors) {
  EXPECT_TRUE(base::Is(Parse("<html/>").error(), ErrNoSVG));
  // An unclosed element must fail with a SyntaxError whose text starts with the package prefix.
  auto bad = Parse("<svg><g>");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(base::As<SyntaxError>(bad.error()) != nullptr) << bad.error().Text();
  EXPECT_TRUE(bad.error().Text().starts_with("svg: ")) << bad.error().Text();
}

TEST(GradientTest, Parameter) {
  Gradient lin{.Radial = false, .BBox = false, .X1 = 0, .Y1 = 0, .X2 = 100, .Y2 = 0};
  double t = -1;
  ASSERT_TRUE(GradientAt(lin, 50.5, 3, t));
  // 50.5 along a gradient running 0..100 is t = 0.505, and round(0.505·255) = round(128.775) =
  // 129, the entry expected in the paint row for column 50.
  EXPECT_DOUBLE_EQ(t, 0.505);
  EXPECT_EQ(static_cast<int>(t * 255 + 0.5), 129);

  const struct {
    uint8_t spread;
    double want;
  } spreads[] = {{0, 1}, {1, 0.75}, {2, 0.25}};
  for (const auto& s : spreads) {
    SCOPED_TRACE(int{s.spread});
    lin.Spread = s.spread;
    // Raw t here is 1.25: spread 0 clamps it to 1, spread 1 mirrors it to 0.75, spread 2 wraps it
    // to 0.25.
    ASSERT_TRUE(GradientAt(lin, 125, 0, t));
    EXPECT_DOUBLE_EQ(t, s.want);
  }
  // Coinciding endpoints give t = 1 everywhere rather than a division by zero.
  Gradient same{.X1 = 5, .Y1 = 5, .X2 = 5, .Y2 = 5};
  ASSERT_TRUE(GradientAt(same, 40, 2, t));
  EXPECT_EQ(t, 1);
  Gradient r0{.Radial = true, .CX = 5, .CY = 5, .R = 0};
  ASSERT_TRUE(GradientAt(r0, 40, 2, t));
  EXPECT_EQ(t, 1);
  // A focal circle equal to the end circle leaves no parameter anywhere.
  Gradient flat{.Radial = true, .CX = 5, .CY = 5, .R = 3, .FX = 5, .FY = 5, .FR = 3};
  EXPECT_FALSE(GradientAt(flat, 6, 6, t));
  // With the focus outside the end circle, the point (0, 10) has no value.
  Gradient outside{.Radial = true, .CX = 0, .CY = 0, .R = 1, .FX = 5, .FY = 0};
  EXPECT_FALSE(GradientAt(outside, 0, 10, t));
  // Non-finite coordinates give no value rather than a wild index.
  EXPECT_FALSE(GradientAt(Gradient{.X2 = 1}, std::nan(""), 0, t));
}

TEST(GradientTest, Table) {
  // Two stops share offset 0.3, making a hard red-to-blue edge. The last stop is green at stop
  // opacity 0.5; its third field, set in the second case, takes the caller's colour.
  Gradient g{.Stops = {{0.3, {1, 0, 0, 1}}, {0.3, {0, 0, 1, 1}}, {1, {0, 1, 0, 1}, false, 0.5}}};
  std::array<std::array<uint8_t, 4>, 256> table;
  GradientTable(g, table, {}, 1);
  for (int i = 0; i < 256; ++i) {
    SCOPED_TRACE(i);
    // Everything before the first stop pads with red; from 0.3 onward the red channel is 0,
    // because the coinciding blue stop takes over.
    if (i / 255.0 < 0.3) {
      EXPECT_EQ(table[static_cast<size_t>(i)], (std::array<uint8_t, 4>{255, 0, 0, 255}));
    } else {
      EXPECT_EQ(table[static_cast<size_t>(i)][0], 0);
    }
  }
  // Green at half opacity, premultiplied: 0.5·255 → 128 in both green and alpha.
  EXPECT_EQ(table[255], (std::array<uint8_t, 4>{0, 128, 0, 128}));
  Gradient cur{.Stops = {{0, {}, true, 0.5}}};
  GradientTable(cur, table, {0, 0, 1, 1}, 1);
  // A single stop fills the whole table with the caller's blue at half opacity; entry 77 is just
  // one sample.
  EXPECT_EQ(table[77], (std::array<uint8_t, 4>{0, 0, 128, 128}));
}

TEST(GradientTest, Paint) {
  const struct {
    const char* name;
    const char* body;
    int x, y;
    std::vector<uint8_t> want;
  } rows[] = {
      {"column 50 takes entry 129",
       R"~(<linearGradient id="g" gradientUnits="userSpaceOnUse" x2="100"><stop stop-color="#000"/>)~"
       R"~(<stop offset="1" stop-color="#f00"/></linearGradient><rect width="100" height="10" fill="url(#g)"/>)~",
       50, 5, {129, 0, 0, 255}},
      {"coinciding points paint the last stop",
       R"~(<linearGradient id="g" x1="0.5" x2="0.5"><stop stop-color="#000"/><stop offset="1" stop-color="#f00"/>)~"
       R"~(</linearGradient><rect width="100" height="10" fill="url(#g)"/>)~",
       3, 5, {255, 0, 0, 255}},
      {"r 0 paints the last stop",
       R"~(<radialGradient id="g" r="0"><stop stop-color="#000"/><stop offset="1" stop-color="#f00"/>)~"
       R"~(</radialGradient><rect width="100" height="10" fill="url(#g)"/>)~",
       3, 5, {255, 0, 0, 255}},
      {"fr = r at the centre paints nothing",
       R"~(<radialGradient id="g" fr="0.5"><stop stop-color="#000"/><stop offset="1" stop-color="#f00"/>)~"
       R"~(</radialGradient><rect width="100" height="10" fill="url(#g)"/>)~",
       50, 5, {0, 0, 0, 0}},
      {"a zero-height box paints nothing",
       R"~(<linearGradient id="g"><stop stop-color="#f00"/></linearGradient>)~"
       R"~(<path d="M0 5 H100" stroke="url(#g)" stroke-width="4"/>)~",
       50, 5, {0, 0, 0, 0}},
      {"a collapsed gradient transform paints nothing",
       R"~(<linearGradient id="g" gradientTransform="scale(0 1)"><stop stop-color="#f00"/></linearGradient>)~"
       R"~(<rect width="100" height="10" fill="url(#g)"/>)~",
       50, 5, {0, 0, 0, 0}},
      {"a currentColor stop follows the caller",
       R"~(<linearGradient id="g"><stop stop-color="currentColor"/></linearGradient>)~"
       R"~(<rect width="100" height="10" fill="url(#g)"/>)~",
       50, 5, {0, 0, 255, 255}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // The caller's colour is blue, so only the currentColor row should produce a blue pixel.
    Pixels p = render(r.body, 100, 10, {0, 0, 255, 255});
    EXPECT_EQ(px(p, r.x, r.y), r.want);
  }
}

TEST(ClipMaskTest, Pixels) {
  const struct {
    const char* name;
    const char* body;
    int x, y;
    std::vector<uint8_t> want;
  } rows[] = {
      {"union without a seam",
       R"~(<clipPath id="c"><rect width="20.5" height="40"/><rect x="10.25" width="29.75" height="40"/></clipPath>)~"
       R"~(<rect width="40" height="40" fill="red" clip-path="url(#c)"/>)~",
       20, 20, {255, 0, 0, 255}},
      {"a clip child's fill none still clips",
       R"~(<clipPath id="c"><rect width="20" height="40" fill="none"/></clipPath>)~"
       R"~(<rect width="40" height="40" fill="red" clip-path="url(#c)"/>)~",
       10, 10, {255, 0, 0, 255}},
      {"outside the clip hidden",
       R"~(<clipPath id="c"><rect width="20" height="40"/></clipPath>)~"
       R"~(<rect width="40" height="40" fill="red" clip-path="url(#c)"/>)~",
       30, 10, {0, 0, 0, 0}},
      {"evenodd clip rule leaves a hole",
       R"~(<clipPath id="c"><path d="M0 0H40V40H0Z M10 10H30V30H10Z" clip-rule="evenodd"/></clipPath>)~"
       R"~(<rect width="40" height="40" fill="red" clip-path="url(#c)"/>)~",
       20, 20, {0, 0, 0, 0}},
      {"a clip path on the clipPath intersects",
       R"~(<clipPath id="a"><rect width="40" height="20"/></clipPath>)~"
       R"~(<clipPath id="c" clip-path="url(#a)"><rect width="20" height="40"/></clipPath>)~"
       R"~(<rect width="40" height="40" fill="red" clip-path="url(#c)"/>)~",
       10, 30, {0, 0, 0, 0}},
      {"zero-width box with bounding-box units clipped away",
       R"~(<clipPath id="c" clipPathUnits="objectBoundingBox"><rect width="1" height="1"/></clipPath>)~"
       R"~(<path d="M20 0 V40" stroke="red" stroke-width="6" clip-path="url(#c)"/>)~",
       20, 20, {0, 0, 0, 0}},
      {"grey 128 masks to 128",
       R"~(<mask id="m"><rect width="40" height="40" fill="rgb(128,128,128)"/></mask>)~"
       R"~(<rect width="40" height="40" fill="#fff" mask="url(#m)"/>)~",
       20, 20, {128, 128, 128, 128}},
      {"white keeps, black hides",
       R"~(<mask id="m"><rect width="20" height="40" fill="#fff"/><rect x="20" width="20" height="40"/></mask>)~"
       R"~(<rect width="40" height="40" fill="red" mask="url(#m)"/>)~",
       10, 20, {255, 0, 0, 255}},
      {"alpha mask of opaque black keeps",
       R"~(<mask id="m" mask-type="alpha"><rect width="40" height="40"/></mask>)~"
       R"~(<rect width="40" height="40" fill="red" mask="url(#m)"/>)~",
       20, 20, {255, 0, 0, 255}},
      {"outside the mask region hidden",
       R"~(<mask id="m" maskUnits="userSpaceOnUse" x="0" y="0" width="20" height="40">)~"
       R"~(<rect width="40" height="40" fill="#fff"/></mask><rect width="40" height="40" fill="red" mask="url(#m)"/>)~",
       30, 20, {0, 0, 0, 0}},
      {"mask with bounding-box units on a line hides it",
       R"~(<mask id="m"><rect width="40" height="40" fill="#fff"/></mask>)~"
       R"~(<path d="M0 20 H40" stroke="red" stroke-width="6" mask="url(#m)"/>)~",
       20, 20, {0, 0, 0, 0}},
      {"a mask on the mask intersects",
       R"~(<mask id="a" maskUnits="userSpaceOnUse"><rect width="40" height="20" fill="#fff"/></mask>)~"
       R"~(<mask id="m" mask="url(#a)"><rect width="40" height="40" fill="#fff"/></mask>)~"
       R"~(<rect width="40" height="40" fill="red" mask="url(#m)"/>)~",
       10, 30, {0, 0, 0, 0}},
      {"a mask on the mask keeps what both keep",
       R"~(<mask id="a" maskUnits="userSpaceOnUse"><rect width="40" height="20" fill="#fff"/></mask>)~"
       R"~(<mask id="m" mask="url(#a)"><rect width="40" height="40" fill="#fff"/></mask>)~"
       R"~(<rect width="40" height="40" fill="red" mask="url(#m)"/>)~",
       10, 10, {255, 0, 0, 255}},
      {"hidden shapes keep their place in the group's box",
       R"~(<clipPath id="c" clipPathUnits="objectBoundingBox"><rect width="0.5" height="1"/></clipPath>)~"
       R"~(<g clip-path="url(#c)"><rect width="20" height="40" fill="red"/>)~"
       R"~(<rect x="20" width="20" height="40" fill="blue" visibility="hidden"/></g>)~",
       15, 20, {255, 0, 0, 255}},
      {"collapsed shapes too",
       R"~(<mask id="m" maskContentUnits="objectBoundingBox"><rect width="0.5" height="1" fill="#fff"/></mask>)~"
       R"~(<g mask="url(#m)"><rect width="20" height="40" fill="red"/>)~"
       R"~(<rect x="20" width="20" height="40" fill="blue" visibility="collapse"/></g>)~",
       15, 20, {255, 0, 0, 255}},
      {"a gradient on a zero-height box paints its fallback colour",
       R"~(<linearGradient id="g"><stop stop-color="red"/></linearGradient>)~"
       R"~(<path d="M0 20 H40" stroke="url(#g) #00ff00" stroke-width="6"/>)~",
       20, 20, {0, 255, 0, 255}},
      {"clip then mask, composited once at 0.5",
       R"~(<clipPath id="c"><rect width="20" height="40"/></clipPath>)~"
       R"~(<mask id="m"><rect width="40" height="40" fill="#fff"/></mask>)~"
       R"~(<g opacity="0.5" clip-path="url(#c)" mask="url(#m)"><rect width="40" height="40" fill="red"/>)~"
       R"~(<rect width="40" height="40" fill="red"/></g>)~",
       10, 20, {128, 0, 0, 128}},
  };
  // Each row's picture is saved under its name, and one pixel is compared.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Pixels p = render(r.body);
    svgtest::Save(p, std::string("clipmask-") + r.name);
    EXPECT_EQ(px(p, r.x, r.y), r.want);
  }
  // A fractional mask-region edge is anti-aliased.
  Pixels p = render(R"~(<mask id="m" maskUnits="userSpaceOnUse" x="0" y="0" width="20.5" height="40">)~"
                    R"~(<rect width="40" height="40" fill="#fff"/></mask><rect width="40" height="40" mask="url(#m)"/>)~");
  // The region ends at 20.5, so half of pixel 20 lies inside it and its alpha lands within 1 of
  // 128.
  EXPECT_NEAR(p.At(20, 5)[3], 128, 1);
}

// Dashes drawn: the dash that closes a dashed rectangle joins the first one
// at the start corner (no notch), and a zero-length dash at the very end of
// a line shows its round cap. Pixels are written out, not computed.
TEST(StrokePixels, DashJoinsAndEndDots) {
  const struct {
    const char* name;
    const char* body;
    int x, y;
    std::vector<uint8_t> want;
  } rows[] = {
      {"the start corner of a dashed rectangle is mitred",
       R"~(<rect x="5" y="5" width="30" height="30" fill="none" stroke="red" stroke-width="4" stroke-dasharray="25 10"/>)~",
       3, 3, {255, 0, 0, 255}},
      {"a gap of the pattern stays a gap",
       R"~(<rect x="5" y="5" width="30" height="30" fill="none" stroke="red" stroke-width="4" stroke-dasharray="25 10"/>)~",
       33, 5, {0, 0, 0, 0}},
      {"the tenth dot of 0 4 on a 36-unit line",
       R"~(<path d="M2 20 H38" stroke="red" stroke-width="4" stroke-linecap="round" stroke-dasharray="0 4"/>)~",
       38, 20, {255, 0, 0, 255}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Pixels p = render(r.body);
    svgtest::Save(p, std::string("dash-") + r.name);
    EXPECT_EQ(px(p, r.x, r.y), r.want);
  }
}

TEST(ClipMaskTest, LongClipChain) {
  std::string body;
  for (int i = 0; i < 100000; ++i) {
    // Link i is 40 − i % 30 wide and clips with link i + 1.
    body += fmt::format(R"~(<clipPath id="c{}" clip-path="url(#c{})"><rect width="{}" height="40"/></clipPath>)~", i,
                        i + 1, 40 - i % 30);
  }
  body += R"~(<rect width="40" height="40" fill="red" clip-path="url(#c0)"/>)~";
  Pixels p = render(body);
  // The chain is cut after 16 links: the narrowest of those, 25 wide, wins.
  EXPECT_EQ(p.At(24, 5)[3], 255);
  EXPECT_EQ(p.At(25, 5)[3], 0);
}

// Eight threads drawing shared and distinct documents at mixed sizes get
// the pixels of serial draws.
TEST(DocTest, ConcurrentDraws) {
  std::vector<std::unique_ptr<Doc>> docs;
  for (int i = 0; i < 4; ++i) {
    // Four documents differ in circle radius and line end, and each uses the caller's colour
    // through a gradient stop and a stroke.
    docs.push_back(svgtest::MustParse(doc(
        24, 24,
        fmt::format(R"~(<linearGradient id="g"><stop stop-color="red"/><stop offset="1" stop-color="currentColor"/>)~"
                    R"~(</linearGradient><g opacity="0.7"><circle cx="12" cy="12" r="{}" fill="url(#g)"/>)~"
                    R"~(<path d="M2 2 L22 {}" stroke="currentColor" stroke-width="2" stroke-dasharray="3 1"/></g>)~",
                    4 + i * 2, 10 + i * 3),
        R"~(viewBox="0 0 24 24")~")));
  }
  const int sizes[] = {16, 24, 48, 37};
  std::vector<Pixels> want;
  for (size_t d = 0; d < docs.size(); ++d) {
    // Serial reference pixels are pushed document by document, four sizes each, so document d at
    // size s sits at index d·4 + s.
    for (int s : sizes) want.push_back(svgtest::Render(*docs[d], s, s, {0, 0, 255, 255}));
  }
  std::vector<std::thread> threads;
  std::vector<int> bad(8, 0);
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Document and size are chosen from both thread and round, so threads mix shared documents
        // with different sizes at the same time.
        size_t d = static_cast<size_t>((t + round) % 4);
        size_t s = static_cast<size_t>((t * 3 + round) % 4);
        // Each thread counts only into its own slot, so no counter is written by two threads.
        if (!(svgtest::Render(*docs[d], sizes[s], sizes[s], {0, 0, 255, 255}) == want[d * 4 + s])) ++bad[static_cast<size_t>(t)];
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(bad, std::vector<int>(8, 0));
}

}  // namespace
}  // namespace velk::svg
