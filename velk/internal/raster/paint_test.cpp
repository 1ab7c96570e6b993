/*
 * Checks the painter that turns a scene paint op into one premultiplied colour per point, and the
 * helpers it leans on: the sRGB encoding table, conic angles, border dashes and the pixel blends.
 * Each paint test builds an Op with gradientOp and fills a painter with newPainter from that op,
 * an opacity and a stops vector. Some tests then call prepare with a shape's area so Oklab paints
 * may switch to a mixing table. Every test samples with at and quantises the result to bytes.
 * Expected bytes are written blue, green, red, alpha, so {0, 0, 255, 255} is opaque red. The blend
 * tests hold blendSpan to pixman's OVER byte for byte, and blend to within one level of blendSpan.
 */
#include "velk/internal/raster/paint.h"

#include <pixman.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

#include "velk/internal/raster/blend.h"

namespace velk::raster {
namespace {

using scene::Color;
using scene::Op;
using scene::Paint;

// Bytes in pixel order (blue first), so expectations read like the stored pixel; the defaulted ==
// lets EXPECT_EQ compare whole pixels.
struct bytes4 {
  int b, g, r, a;
  friend bool operator==(const bytes4&, const bytes4&) = default;
};
bytes4 quant(const rgba& c) { return {toByte(c.b), toByte(c.g), toByte(c.r), toByte(c.a)}; }
// Found by gtest by name, so a failing comparison prints the four bytes instead of raw memory.
void PrintTo(const bytes4& v, std::ostream* os) { *os << "(" << v.b << ", " << v.g << ", " << v.r << ", " << v.a << ")"; }

// Sets both colours and the four gradient numbers at once; for Linear paints the cases below treat
// them as start point then end point, e.g. {10, 0, 20, 0} runs from x 10 to x 20.
Op gradientOp(Paint p, Color c1, Color c2, scene::Float4 g) {
  Op op;
  op.Paint = p;
  op.Color = c1;
  op.Color2 = c2;
  op.Gradient = g;
  return op;
}

TEST(Paint, Table) {
  const Color black{0, 0, 0, 255}, white{255, 255, 255, 255}, red{255, 0, 0, 255}, blue{0, 0, 255, 255};
  // Two stops, red at a quarter and blue at three quarters; the stop ops below index into this
  // vector.
  std::vector<scene::Stop> stops = {{red, 0.25f}, {blue, 0.75f}};
  struct Case {
    const char* name;
    Op op;
    float x, y;
    bytes4 want;
  };
  // A stop gradient from (0, 0) to (100, 0), so t is x / 100; {0, 2} selects both stops above,
  // while bad_range's {1, 5} reaches past the vector's two entries.
  Op stop_op = gradientOp(Paint::LinearStops, {}, {}, {0, 0, 100, 0});
  stop_op.Stops = {0, 2};
  Op coincide_stops = stop_op;
  coincide_stops.Gradient = {5, 5, 5, 5};
  Op bad_range = stop_op;
  bad_range.Stops = {1, 5};
  Op conic = gradientOp(Paint::Conic, {}, {}, {0, 0, 0, 0});
  conic.Stops = {0, 2};
  // Worked cases: at x 50 on stop_op, t = 0.5 sits halfway between the stops at 0.25 and 0.75,
  // giving half red and half blue (128, 0, 128). At x 10, t = 0.1 lies before the first stop and
  // keeps red; x 90 lies past the last and keeps blue. Black to white at 0.5 gives 128 when mixed
  // in sRGB but 99 when mixed in Oklab.
  const Case cases[] = {
      {"plain", gradientOp(Paint::Plain, red, blue, {}), 3, 3, {0, 0, 255, 255}},
      {"coinciding points: Color", gradientOp(Paint::Linear, red, blue, {5, 5, 5, 5}), 50, 50, {0, 0, 255, 255}},
      {"coinciding points, Oklab", gradientOp(Paint::LinearOklab, red, blue, {5, 5, 5, 5}), 50, 50, {0, 0, 255, 255}},
      {"coinciding points, stops at t = 0", coincide_stops, 80, 80, {0, 0, 255, 255}},
      {"before the start", gradientOp(Paint::Linear, red, blue, {10, 0, 20, 0}), 0, 0, {0, 0, 255, 255}},
      {"past the end", gradientOp(Paint::Linear, red, blue, {10, 0, 20, 0}), 99, 0, {255, 0, 0, 255}},
      {"sRGB black to white at 0.5", gradientOp(Paint::Linear, black, white, {0, 0, 10, 0}), 5, 0, {128, 128, 128, 255}},
      {"Oklab black to white at 0.5", gradientOp(Paint::LinearOklab, black, white, {0, 0, 10, 0}), 5, 0, {99, 99, 99, 255}},
      {"Oklab between transparent ends", gradientOp(Paint::LinearOklab, {255, 0, 0, 0}, {0, 0, 255, 0}, {0, 0, 10, 0}), 5, 0, {0, 0, 0, 0}},
      {"first stop before its position", stop_op, 10, 0, {0, 0, 255, 255}},
      {"last stop after its position", stop_op, 90, 0, {255, 0, 0, 255}},
      {"between stops", stop_op, 50, 0, {128, 0, 128, 255}},
      {"invalid stop range: transparent", bad_range, 50, 0, {0, 0, 0, 0}},
  };
  // One painter serves every case; each newPainter call refills it from the case's op, so no state
  // from an earlier case may leak into the next.
  painter p;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    newPainter(p, c.op, 1, stops);
    EXPECT_EQ(quant(p.at(c.x, c.y)), c.want);
  }
  // Opacity lies in every colour.
  newPainter(p, gradientOp(Paint::Plain, red, {}, {}), 0.5f, stops);
  // Opacity 0.5 halves every premultiplied channel of opaque red: red byte 128, alpha 128.
  EXPECT_EQ(quant(p.at(0, 0)), (bytes4{0, 0, 128, 128}));
}

// The encoding gradients use per pixel reads the power from a table: it
// stays within a thousandth of a byte step of the exact encoding everywhere
// in [−0.1, 1.1], and Oklab gradients keep the bytes the exact power gives
// up to one step where a value sits on a rounding boundary.
TEST(Paint, TableEncodingMatchesThePower) {
  float worst = 0;
  // 1.2 million samples, one millionth apart; the bound 2e-6 is about half of a thousandth of a
  // byte step (1/255/1000 ≈ 3.9e-6).
  for (int i = -100000; i <= 1100000; i++) {
    const float v = static_cast<float>(i) / 1000000;
    const float want = std::clamp(toSRGB(v), 0.0f, 1.0f);
    worst = std::max(worst, std::fabs(encodeClamped(v) - want));
  }
  EXPECT_LT(worst, 2e-6f);
  // Out-of-range and NaN input must clamp rather than index past the table.
  EXPECT_EQ(encodeClamped(std::nanf("")), 0.0f);
  EXPECT_EQ(encodeClamped(1e30f), 1.0f);
  EXPECT_EQ(encodeClamped(-1e30f), 0.0f);

  // A fixed seed keeps every failure repeatable.
  std::mt19937 rng(7);
  std::uniform_int_distribution<int> byte(0, 255);
  int changed = 0;
  for (int n = 0; n < 200; n++) {
    const Color a{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                  static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng))};
    const Color b{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                  static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng))};
    painter p;
    newPainter(p, gradientOp(Paint::LinearOklab, a, b, {0, 0, 100, 0}), 1, {});
    for (int x = 0; x < 100; x++) {
      // The sample sits at the pixel centre, so over a 100 px gradient pixel x has t = (x + 0.5) /
      // 100, e.g. 0.005 at x 0.
      const float t = (static_cast<float>(x) + 0.5f) / 100;
      const float alpha = p.c1.a * (1 - t) + p.c2.a * t;
      const bytes4 got = quant(p.at(static_cast<float>(x) + 0.5f, 0));
      bytes4 want{0, 0, 0, 0};
      if (alpha > 0) {
        // The painter's lab1 and lab2 are divided by the mixed alpha here, so they are taken as
        // premultiplied; the reference then clamps fromOklab's channels to [0, 1] and
        // premultiplies them by alpha again.
        const std::array<float, 3> lab = {(p.lab1[0] * (1 - t) + p.lab2[0] * t) / alpha,
                                          (p.lab1[1] * (1 - t) + p.lab2[1] * t) / alpha,
                                          (p.lab1[2] * (1 - t) + p.lab2[2] * t) / alpha};
        const auto c = fromOklab(lab);
        auto enc = [&](float v) { return std::clamp(v, 0.0f, 1.0f) * alpha; };
        want = quant({enc(c[0]), enc(c[1]), enc(c[2]), alpha});
      }
      SCOPED_TRACE(testing::Message() << "gradient " << n << " at x " << x);
      EXPECT_LE(std::abs(got.b - want.b), 1);
      EXPECT_LE(std::abs(got.g - want.g), 1);
      EXPECT_LE(std::abs(got.r - want.r), 1);
      // Alpha is mixed linearly without the table, so it must match exactly, while colour bytes
      // may move by one step.
      EXPECT_EQ(got.a, want.a);
      // Counts pixels whose bytes moved at all; the bound below allows fewer than 20 of the 20 000
      // samples.
      if (!(got == want)) changed++;
    }
  }
  // A byte moves only where the exact value sits within a hair of a rounding boundary.
  EXPECT_LT(changed, 20);
}

// Oklab paints over large shapes mix through a table: every pixel stays
// within one byte step of the exact mix and almost all keep its bytes; a
// painter reused for another paint rebuilds its table, giving what a new
// painter of that paint gives.
TEST(Paint, OklabTableKeepsTheBytes) {
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  // The opaque flag forces alpha 255, so half the gradients test the opaque path and half the
  // translucent one.
  auto colour = [&](bool opaque) {
    return Color{static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(byte(rng)),
                 static_cast<std::uint8_t>(byte(rng)), static_cast<std::uint8_t>(opaque ? 255 : byte(rng))};
  };
  struct row {
    const char* name;
    Paint paint;
  };
  const row rows[] = {{"linear", Paint::LinearOklab}, {"stops", Paint::LinearStopsOklab}, {"conic", Paint::ConicOklab}};
  // Outlives the loop over rows, so each newPainter on it follows a painter built for another
  // paint or other colours; its table must be rebuilt and not reused.
  painter reused;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    int changed = 0, total = 0;
    for (int n = 0; n < 40; n++) {
      const bool opaque = n % 2 == 0;
      const std::vector<scene::Stop> stops = {{colour(opaque), 0}, {colour(opaque), 0.4f}, {colour(opaque), 1}};
      Op op = gradientOp(r.paint, colour(opaque), colour(opaque), {10.5f, 20.25f, 150, 90});
      op.Stops = {0, 3};
      // Never prepared, so it mixes every pixel exactly and serves as the reference.
      painter exact;
      newPainter(exact, op, 1, stops);
      newPainter(reused, op, 1, stops);
      // A huge area makes the painter pick the table; the assert that follows guarantees the table
      // path is what gets measured.
      reused.prepare(1 << 30);
      ASSERT_TRUE(reused.lab_tabled);
      painter fresh;
      newPainter(fresh, op, 1, stops);
      fresh.prepare(1 << 30);
      // Every seventh row, 18 rows of 180 pixels, so 3240 samples per gradient and 129 600 per
      // paint.
      for (int y = 0; y < 120; y += 7) {
        for (int x = 0; x < 180; x++) {
          const float px = static_cast<float>(x) + 0.5f, py = static_cast<float>(y) + 0.5f;
          const bytes4 want = quant(exact.at(px, py));
          const bytes4 got = quant(reused.at(px, py));
          // The reused and the fresh painter must agree byte for byte, proving the rebuilt table
          // equals a new one.
          ASSERT_EQ(got, quant(fresh.at(px, py))) << "at " << x << ", " << y;
          ASSERT_LE(std::abs(got.b - want.b), 1) << "at " << x << ", " << y;
          ASSERT_LE(std::abs(got.g - want.g), 1) << "at " << x << ", " << y;
          ASSERT_LE(std::abs(got.r - want.r), 1) << "at " << x << ", " << y;
          ASSERT_LE(std::abs(got.a - want.a), 1) << "at " << x << ", " << y;
          total++;
          if (!(got == want)) changed++;
        }
      }
    }
    // changed · 200 < total means fewer than half a percent of pixels moved.
    EXPECT_LT(changed * 200, total) << changed << " of " << total << " pixels changed";
  }
  // A small shape mixes exactly.
  painter small;
  newPainter(small, gradientOp(Paint::LinearOklab, {0, 0, 0, 255}, {255, 255, 255, 255}, {0, 0, 10, 0}), 1, {});
  // A small area, 2000 here, keeps the exact per-pixel mix.
  small.prepare(2000);
  EXPECT_FALSE(small.lab_tabled);
}

TEST(Paint, AtMost32Stops) {
  std::vector<scene::Stop> stops;
  // Stop i has red byte i and sits at i / 39, so across a gradient 39 px long stop i falls at x =
  // i.
  for (int i = 0; i < 40; i++) stops.push_back({{static_cast<uint8_t>(i), 0, 0, 255}, static_cast<float>(i) / 39});
  Op op = gradientOp(Paint::LinearStops, {}, {}, {0, 0, 39, 0});
  op.Stops = {0, 40};
  painter p;
  newPainter(p, op, 1, stops);
  EXPECT_EQ(p.stops.size(), 32u);
  // At x 39, t = 1 lies past every kept stop, so the colour is stop 31's and its red byte reads
  // 31.
  EXPECT_EQ(quant(p.at(39, 0)).r, 31);  // the 32nd stop's colour holds to the end
}

TEST(Paint, Conic) {
  struct Case {
    const char* name;
    float dx, dy, start, want;
  };
  // conicT gives turns clockwise from straight up, with y growing downward: right 0.25, below 0.5,
  // left 0.75. A start of π/2 radians moves the zero to the right.
  const Case cases[] = {
      {"right", 10, 0, 0, 0.25f}, {"below", 0, 10, 0, 0.5f}, {"left", -10, 0, 0, 0.75f}, {"above", 0, -10, 0, 0},
      {"start a quarter turn on", 10, 0, 1.5707964f, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(conicT(c.dx, c.dy, c.start), c.want, 1e-6f);
  }
}

TEST(Paint, Stripes) {
  // Sample points: x 2 lands in red, x 7 in blue, and x 4 mixes the two evenly.
  const Op op = gradientOp(Paint::Stripes, {255, 0, 0, 255}, {0, 0, 255, 255}, {1, 0, 4, 10});
  painter p;
  newPainter(p, op, 1, {});
  EXPECT_EQ(quant(p.at(2, 0)), (bytes4{0, 0, 255, 255}));
  EXPECT_EQ(quant(p.at(7, 0)), (bytes4{255, 0, 0, 255}));
  EXPECT_EQ(quant(p.at(4, 0)), (bytes4{128, 0, 128, 255}));
}

TEST(Paint, Visible) {
  painter p;
  // A Plain paint shows only its first colour, so a transparent first colour hides it whatever the
  // second is.
  newPainter(p, gradientOp(Paint::Plain, {255, 0, 0, 0}, {0, 0, 255, 255}, {}), 1, {});
  EXPECT_FALSE(p.visible());
  // A Linear paint can show either colour, so the opaque second one makes it visible.
  newPainter(p, gradientOp(Paint::Linear, {255, 0, 0, 0}, {0, 0, 255, 255}, {}), 1, {});
  EXPECT_TRUE(p.visible());
}

TEST(Dash, NineDashesOnAHundredPixels) {
  const scene::Rect r{0, 0, 100, 40};
  const scene::Float4 w{2, 0, 0, 0};
  // The 100 px top edge is cut into 17 equal segments; an odd count starts and ends on a dash,
  // giving 9 dashes and 8 gaps.
  const float q = 100.0f / 17;
  // Along the top border: dash, gap, dash ... 17 segments of 100/17.
  int dashes = 0;
  bool in = false;
  // Sampling every 0.1 px and counting only rising edges counts each dash once.
  for (float x = 0.05f; x < 100; x += 0.1f) {
    const bool d = dash(r, w, x, 1) > 0.5f;
    if (d && !in) dashes++;
    in = d;
  }
  EXPECT_EQ(dashes, 9);
  EXPECT_EQ(dash(r, w, q / 2, 1), 1);        // middle of the first dash
  EXPECT_EQ(dash(r, w, q * 1.5f, 1), 0);     // middle of the first gap
  EXPECT_NEAR(dash(r, w, q, 1), 0.5f, 1e-4f);  // a dash's end
}

// toByte scales by 255 and rounds to the nearest byte, clamping to 0..255 with NaN mapped to 0:
// 0.5 gives 127.5, which rounds to 128, and 1/255 gives 1.
TEST(Blend, OneByteRule) {
  EXPECT_EQ(toByte(-1), 0);
  EXPECT_EQ(toByte(0), 0);
  EXPECT_EQ(toByte(std::nanf("")), 0);
  EXPECT_EQ(toByte(1), 255);
  EXPECT_EQ(toByte(2), 255);
  EXPECT_EQ(toByte(0.5f), 128);
  EXPECT_EQ(toByte(1.0f / 255), 1);
}

TEST(Blend, Pixel) {
  uint8_t px[4] = {0, 0, 0, 0};
  // Opaque red over a transparent pixel at coverage 0.5 leaves half red: red byte 128, alpha 128.
  blend(px, {1, 0, 0, 1}, 0.5f);
  EXPECT_EQ((bytes4{px[0], px[1], px[2], px[3]}), (bytes4{0, 0, 128, 128}));
  uint8_t same[4] = {10, 20, 30, 40};
  blend(same, {1, 1, 1, 1}, 0);  // nothing at coverage 0
  EXPECT_EQ((bytes4{same[0], same[1], same[2], same[3]}), (bytes4{10, 20, 30, 40}));
}

TEST(Blend, Subpixel) {
  uint8_t px[4] = {0, 0, 0, 255};
  // The destination starts opaque black and receives opaque white; the channels come out 255 for
  // red, 0 for green and 128 for blue.
  blendSubpixel(px, 1, 1, 1, 1, 0, 0.5f, 1);
  EXPECT_EQ((bytes4{px[0], px[1], px[2], px[3]}), (bytes4{128, 0, 255, 255}));
}

TEST(BlendSpan, OpaqueOverwrites) {
  std::vector<uint8_t> row(40, 77);
  // A span from pixel 2 up to, but not including, pixel 8. An opaque colour at full coverage
  // replaces those pixels: 0.2, 0.4 and 0.6 become red 51, green 102 and blue 153. Every byte
  // outside the span keeps 77.
  blendSpan(row.data(), 2, 8, {0.2f, 0.4f, 0.6f, 1}, 1);
  for (int x = 0; x < 10; x++) {
    SCOPED_TRACE(x);
    const bytes4 got{row[static_cast<size_t>(x * 4)], row[static_cast<size_t>(x * 4 + 1)],
                     row[static_cast<size_t>(x * 4 + 2)], row[static_cast<size_t>(x * 4 + 3)]};
    const bytes4 want = (x >= 2 && x < 8) ? bytes4{153, 102, 51, 255} : bytes4{77, 77, 77, 77};
    EXPECT_EQ(got, want);
  }
}

// blendSpan is pixman's OVER of a solid source, byte for byte.
TEST(BlendSpan, MatchesPixman) {
  std::mt19937 rng(12345);
  std::uniform_real_distribution<float> unit(0, 1);
  std::uniform_int_distribution<int> byte(0, 255);
  constexpr int kW = 61;
  for (int round = 0; round < 2000; round++) {
    SCOPED_TRACE(round);
    // Every tenth colour is opaque and every seventh coverage is full, so those exact paths are
    // tested among the random ones.
    const float a = round % 10 == 0 ? 1.0f : unit(rng);
    const rgba c{unit(rng) * a, unit(rng) * a, unit(rng) * a, a};
    const float k = round % 7 == 0 ? 1.0f : unit(rng);
    std::vector<uint32_t> ours(kW), theirs(kW);
    for (int x = 0; x < kW; x++) {
      // Premultiplied destination pixels.
      const auto da = static_cast<uint32_t>(byte(rng));
      // Each channel is kept at or below the pixel's alpha so the destination is valid
      // premultiplied data; alpha 0 forces all channels to 0.
      auto ch = [&] { return da == 0 ? 0u : static_cast<uint32_t>(byte(rng)) % (da + 1); };
      // Blue in the low byte and alpha in the high one is pixman's a8r8g8b8 word layout; blendSpan
      // reads the same words as bytes.
      ours[static_cast<size_t>(x)] = ch() | ch() << 8 | ch() << 16 | da << 24;
    }
    theirs = ours;
    blendSpan(reinterpret_cast<uint8_t*>(ours.data()), 0, kW, c, k);
    // The byte source blendSpan blends with, colour and coverage folded together; pixman is fed
    // the same bytes so both start alike.
    const spanSource s = quantise(c, k);
    if (s.a == 0) continue;  // blendSpan draws nothing then; pixman would add the colour
    // pixman colours are 16-bit, and multiplying by 257 maps byte 255 to 65535 exactly.
    pixman_color_t pc{static_cast<uint16_t>(s.r * 257), static_cast<uint16_t>(s.g * 257),
                      static_cast<uint16_t>(s.b * 257), static_cast<uint16_t>(s.a * 257)};
    pixman_image_t* src = pixman_image_create_solid_fill(&pc);
    pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, 1, theirs.data(), kW * 4);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kW, 1);
    pixman_image_unref(src);
    pixman_image_unref(dst);
    ASSERT_EQ(ours, theirs);
  }
}

// blend (float) stays within one level of blendSpan's integer form.
TEST(BlendSpan, BlendWithinOneLevel) {
  std::mt19937 rng(7);
  std::uniform_real_distribution<float> unit(0, 1);
  std::uniform_int_distribution<int> byte(0, 255);
  // Coverage 1 throughout, so only the float versus integer rounding of the OVER blend is
  // compared.
  for (int round = 0; round < 20000; round++) {
    const float a = unit(rng);
    const rgba c{unit(rng) * a, unit(rng) * a, unit(rng) * a, a};
    const auto da = static_cast<uint8_t>(byte(rng));
    uint8_t p1[4] = {static_cast<uint8_t>(byte(rng) % (da + 1)), static_cast<uint8_t>(byte(rng) % (da + 1)),
                     static_cast<uint8_t>(byte(rng) % (da + 1)), da};
    uint8_t p2[4] = {p1[0], p1[1], p1[2], p1[3]};
    blend(p1, c, 1);
    blendSpan(p2, 0, 1, c, 1);
    for (int i = 0; i < 4; i++) ASSERT_LE(std::abs(p1[i] - p2[i]), 1) << "round " << round << " byte " << i;
  }
}

}  // namespace
}  // namespace velk::raster
