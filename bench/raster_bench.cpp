// The CPU renderer beside Cairo's image surface and pixman, drawing the same
// primitives into buffers of the same size, and the corpus frame on 1 and 8
// workers. Ratios: velk time / peer time (below 1 is faster than the peer).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "velk/internal/raster/blend.h"
#include "velk/internal/raster/draw.h"
#include "velk/internal/raster/pool.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/raster/rastertest/fixtures.h"

namespace {

using namespace velk;

// The frame is 1024 × 768. Shapes from shapes() start at x below 810 and y below 540 and are up to
// 240 px on a side, so some reach as far as x 1050 or y 780 and cross the right or bottom edge.
constexpr int kW = 1024, kH = 768;

// Each benchmark family builds one of these variants. Conic is registered only for velk and
// pixman, and pixman has no Rounded, Continuous, Dashed or Linear runs.
enum class Prim { Opaque, Translucent, Rounded, Continuous, Dashed, Linear, Conic };

// 200 shapes of 40..240 px at fractional positions, the same for every peer.
struct shapeSpec {
  // Position, size and corner radius in pixels, all fractional.
  float x, y, w, h, r;
  scene::Color c;
};
// Every call builds the list afresh from the same seed. Each benchmark calls it on its own and
// still gets the identical 200 shapes in the same order.
std::vector<shapeSpec> shapes() {
  // A fixed seed, so runs and peers see the same geometry.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> pos(0, 900), size(40, 240), rad(4, 20);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<shapeSpec> out;
  for (int i = 0; i < 200; i++) {
    // Draws from 0..900 are scaled to x in [0, 810) and y in [0, 540), keeping each shape's origin
    // inside the frame. Colours are opaque; translucency is applied later per primitive.
    out.push_back({pos(rng) * 0.9f, pos(rng) * 0.6f, size(rng), size(rng), rad(rng),
                   {static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                    255}});
  }
  return out;
}

// One Fill op per shape on a white frame. The switch turns the same rectangle into the variant
// being measured, so only the primitive's cost differs between scenes.
scene::Scene primScene(Prim p) {
  scene::Scene s;
  s.Reset(kW, kH, {255, 255, 255, 255});
  // Red, green and blue at 0, 0.5 and 1: the same three stops pixman's conic gradient is given
  // further down.
  s.Stops = {{{255, 0, 0, 255}, 0}, {{0, 255, 0, 255}, 0.5f}, {{0, 0, 255, 255}, 1}};
  for (const auto& sh : shapes()) {
    scene::Op op;
    op.Kind = scene::Kind::Fill;
    op.Rect = {sh.x, sh.y, sh.w, sh.h};
    op.Color = sh.c;
    switch (p) {
      case Prim::Opaque: break;
      // Alpha 140 matches Cairo's 140/255 and pixman's 140 × 257.
      case Prim::Translucent: op.Color.A = 140; break;
      case Prim::Rounded: op.Radii = {sh.r, sh.r, sh.r, sh.r}; break;
      case Prim::Continuous:
        op.Radii = {sh.r, sh.r, sh.r, sh.r};
        op.Continuous = true;
        break;
      case Prim::Dashed:
        // A zero fill alpha leaves only the 2-px dashed border. Cairo strokes a 2-px line inset by
        // 1 px, covering the same band.
        op.Color.A = 0;
        op.Border = {2, 2, 2, 2};
        op.BorderColor = sh.c;
        op.Dashed = true;
        break;
      case Prim::Linear:
        op.Paint = scene::Paint::Linear;
        // The end colour is the start's channels rotated (B, R, G), as Cairo's second stop (b, r,
        // g) is.
        op.Color2 = {sh.c.B, sh.c.R, sh.c.G, 255};
        // The gradient runs from the shape's top-left corner to its bottom-right corner.
        op.Gradient = {sh.x, sh.y, sh.x + sh.w, sh.y + sh.h};
        break;
      case Prim::Conic:
        op.Paint = scene::Paint::Conic;
        op.Stops = {0, 3};
        // The conic gradient is centred on the shape, e.g. (110, 60) for a 100 × 40 shape at (60,
        // 40).
        op.Gradient = {sh.x + sh.w / 2, sh.y + sh.h / 2, 0, 0};
        break;
    }
    s.Ops.push_back(op);
  }
  return s;
}

// Draws the whole scene once per iteration with `workers` raster workers.
void renderLoop(benchmark::State& state, const scene::Scene& s, int workers) {
  // The worker count is set before timing starts and set back to 0 once the loop ends. interleaved
  // and BM_Velk_BackdropBlur do the same around their own loops.
  raster::setProcessors(workers);
  // The target is allocated once, outside the timed loop, so only drawing is measured.
  raster::Image img = raster::NewImage(s.Width, s.Height);
  for (auto _ : state) {
    raster::Render(img, s);
    // Keeps the render from being optimised away as unused.
    benchmark::DoNotOptimize(img.Pix.data());
  }
  raster::setProcessors(0);
}

void velkPrim(benchmark::State& state, Prim p) {
  // Always one worker, so these runs set a single raster thread against each peer's single call.
  renderLoop(state, primScene(p), 1);
}

// ---- Cairo: the same outlines as paths ---------------------------------------

void roundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // A new sub-path keeps the first arc from being joined by a line to the previous point. Each
  // cairo_arc after it draws the straight edge from the last arc's end to its own start.
  cairo_new_sub_path(cr);
  // Corners are drawn clockwise from the top-right. Each arc is a quarter circle around a centre
  // inset by r; with r = 10, the top-right centre is (x + w − 10, y + 10).
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A continuous corner leaves each edge 1.528665·r from the corner; one cubic
// per corner with its controls pulled toward the corner.
void continuousPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  // e is clamped to half the width and height so opposite corners never overlap. For r = 10, e =
  // 15.28665; for a 20 × 60 shape it drops to 10. k = 0.2 puts both control points 0.2·e from the
  // corner.
  const double e = std::min({1.528665 * r, w / 2, h / 2}), k = 0.2;
  cairo_new_sub_path(cr);
  // The path starts just after the top-left corner and goes clockwise. Each curve runs from one
  // edge's end to the next edge's start.
  cairo_move_to(cr, x + e, y);
  cairo_line_to(cr, x + w - e, y);
  cairo_curve_to(cr, x + w - e * k, y, x + w, y + e * k, x + w, y + e);
  cairo_line_to(cr, x + w, y + h - e);
  cairo_curve_to(cr, x + w, y + h - e * k, x + w - e * k, y + h, x + w - e, y + h);
  cairo_line_to(cr, x + e, y + h);
  cairo_curve_to(cr, x + e * k, y + h, x, y + h - e * k, x, y + h - e);
  cairo_line_to(cr, x, y + e);
  cairo_curve_to(cr, x, y + e * k, x + e * k, y, x + e, y);
  cairo_close_path(cr);
}

// One frame of the primitive drawn by Cairo.
void cairoFrame(cairo_t* cr, cairo_surface_t* surf, const std::vector<shapeSpec>& list, Prim p) {
  cairo_set_source_rgba(cr, 1, 1, 1, 1);
  // SOURCE replaces every pixel with white, whatever the last frame left. OVER is then restored
  // for the shapes.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const auto& sh : list) {
    // Cairo takes channels in 0..1, so 8-bit values are divided by 255.
    const double r = sh.c.R / 255.0, g = sh.c.G / 255.0, b = sh.c.B / 255.0;
    switch (p) {
      case Prim::Opaque:
      case Prim::Translucent:
        cairo_rectangle(cr, sh.x, sh.y, sh.w, sh.h);
        cairo_set_source_rgba(cr, r, g, b, p == Prim::Opaque ? 1 : 140 / 255.0);
        cairo_fill(cr);
        break;
      case Prim::Rounded:
        roundedPath(cr, sh.x, sh.y, sh.w, sh.h, sh.r);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_fill(cr);
        break;
      case Prim::Continuous:
        continuousPath(cr, sh.x, sh.y, sh.w, sh.h, sh.r);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_fill(cr);
        break;
      case Prim::Dashed: {
        const double dash = 6;
        // With a single entry, on and off are both 6 units long.
        cairo_set_dash(cr, &dash, 1, 0);
        cairo_set_line_width(cr, 2);
        // The stroke is centred on the path, so a 1-px inset keeps the 2-px line inside the
        // shape's rectangle.
        cairo_rectangle(cr, sh.x + 1, sh.y + 1, sh.w - 2, sh.h - 2);
        cairo_set_source_rgb(cr, r, g, b);
        cairo_stroke(cr);
        // Turns dashing off again so that no later drawing on cr inherits it.
        cairo_set_dash(cr, nullptr, 0, 0);
        break;
      }
      case Prim::Linear: {
        // A pattern is created and destroyed for every shape inside the timed frame, so its setup
        // counts in Cairo's time.
        cairo_pattern_t* pat = cairo_pattern_create_linear(sh.x, sh.y, sh.x + sh.w, sh.y + sh.h);
        cairo_pattern_add_color_stop_rgb(pat, 0, r, g, b);
        cairo_pattern_add_color_stop_rgb(pat, 1, b, r, g);
        cairo_rectangle(cr, sh.x, sh.y, sh.w, sh.h);
        cairo_set_source(cr, pat);
        cairo_fill(cr);
        cairo_pattern_destroy(pat);
        break;
      }
      case Prim::Conic:
        // No Cairo benchmark passes Conic, so this case is never timed.
        break;
    }
  }
  // Flushes pending drawing before the pixel data is handed to DoNotOptimize.
  cairo_surface_flush(surf);
  benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
}

void cairoPrim(benchmark::State& state, Prim p) {
  // The surface, context and shape list are made once. Each iteration redraws the whole frame,
  // including the white clear.
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surf);
  const auto list = shapes();
  for (auto _ : state) cairoFrame(cr, surf, list, p);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}

// Ours and Cairo alternating within every iteration, so that drift in the
// machine's speed hits both: the iteration time is the sum, and the
// counters give each side's mean time per frame and ours ÷ Cairo.
void interleaved(benchmark::State& state, Prim p) {
  // A single worker, the same as the separate velk primitive runs.
  raster::setProcessors(1);
  const scene::Scene s = primScene(p);
  raster::Image img = raster::NewImage(s.Width, s.Height);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surf);
  const auto list = shapes();
  using clock = std::chrono::steady_clock;
  // Time per side is accumulated across every iteration and divided by the iteration count only at
  // the end.
  clock::duration ours{}, theirs{};
  for (auto _ : state) {
    // Three timestamps split each iteration between the two renderers with no gap between them.
    const auto t0 = clock::now();
    raster::Render(img, s);
    benchmark::DoNotOptimize(img.Pix.data());
    const auto t1 = clock::now();
    cairoFrame(cr, surf, list, p);
    const auto t2 = clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  // Example: 2 s of our time over 1000 iterations gives 2000 µs per frame. Against 1000 µs for
  // Cairo, velk/cairo is 2.0.
  const auto n = static_cast<double>(state.iterations());
  const auto us = [&](clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["velk_us"] = us(ours);
  state.counters["cairo_us"] = us(theirs);
  // The guard reports 0 rather than dividing by zero when Cairo's time came to nothing.
  state.counters["velk/cairo"] = us(theirs) > 0 ? us(ours) / us(theirs) : 0;
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  raster::setProcessors(0);
}

// Conic is left out because cairoFrame draws nothing for it.
#define INTERLEAVED(name, prim)                                                  \
  void BM_Interleaved_##name(benchmark::State& s) { interleaved(s, prim); }      \
  BENCHMARK(BM_Interleaved_##name)->Unit(benchmark::kMicrosecond);
INTERLEAVED(Opaque, Prim::Opaque)
INTERLEAVED(Translucent, Prim::Translucent)
INTERLEAVED(Rounded, Prim::Rounded)
INTERLEAVED(Continuous, Prim::Continuous)
INTERLEAVED(Dashed, Prim::Dashed)
INTERLEAVED(Linear, Prim::Linear)
#undef INTERLEAVED

// ---- pixman ----------------------------------------------------------------

void pixmanPrim(benchmark::State& state, Prim p) {
  // A packed buffer of kW × kH 32-bit pixels. The stride passed below is kW × 4 bytes.
  std::vector<uint32_t> buf(static_cast<size_t>(kW * kH));
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, buf.data(), kW * 4);
  const auto list = shapes();
  // Pixman colours are 16 bits per channel, so full white is 0xffff each.
  const pixman_color_t white{0xffff, 0xffff, 0xffff, 0xffff};
  const pixman_box32_t all{0, 0, kW, kH};
  for (auto _ : state) {
    // SRC overwrites the frame with white at the start of each iteration, as Cairo's clear does.
    pixman_image_fill_boxes(PIXMAN_OP_SRC, dst, &white, 1, &all);
    for (const auto& sh : list) {
      // 140 × 257 = 35980 is the 8-bit alpha 140 widened to 16 bits.
      const auto a = static_cast<uint16_t>(p == Prim::Translucent ? 140 * 257 : 0xffff);
      // Widens an 8-bit channel by ×257 and premultiplies it by a. Example: channel 200 with a =
      // 35980 gives 51400 × 35980 / 65535 = 28219.
      auto pre = [&](uint8_t c) { return static_cast<uint16_t>(c * 257 * a / 0xffff); };
      const pixman_color_t c{pre(sh.c.R), pre(sh.c.G), pre(sh.c.B), a};
      if (p == Prim::Conic) {
        // The centre is in frame coordinates. Source and destination offsets below are both the
        // shape's corner, so it lands at the shape's centre.
        const pixman_point_fixed_t centre{pixman_double_to_fixed(sh.x + sh.w / 2), pixman_double_to_fixed(sh.y + sh.h / 2)};
        const pixman_gradient_stop_t stops[3] = {{0, {0xffff, 0, 0, 0xffff}},
                                                 {pixman_double_to_fixed(0.5), {0, 0xffff, 0, 0xffff}},
                                                 {pixman_int_to_fixed(1), {0, 0, 0xffff, 0xffff}}};
        // A new gradient image per shape, unreferenced right after compositing, so its creation is
        // inside the timed loop.
        pixman_image_t* src = pixman_image_create_conical_gradient(&centre, 0, stops, 3);
        // Covers the shape's box with its corner and size truncated to whole pixels.
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, static_cast<int>(sh.x), static_cast<int>(sh.y), 0,
                                 0, static_cast<int>(sh.x), static_cast<int>(sh.y), static_cast<int>(sh.w),
                                 static_cast<int>(sh.h));
        pixman_image_unref(src);
        continue;
      }
      // Pixman fills whole pixels only: the rectangle rounded to pixels.
      const pixman_box32_t box{static_cast<int>(sh.x), static_cast<int>(sh.y), static_cast<int>(sh.x + sh.w),
                               static_cast<int>(sh.y + sh.h)};
      // OVER with the premultiplied colour c, so opaque shapes replace and translucent ones blend.
      pixman_image_fill_boxes(PIXMAN_OP_OVER, dst, &c, 1, &box);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  pixman_image_unref(dst);
}

// Defined twice, once per implementation prefix, each time undefined after use.
#define PRIMS(name, prim)                                                         \
  void BM_Velk_##name(benchmark::State& s) { velkPrim(s, prim); }                 \
  BENCHMARK(BM_Velk_##name)->Unit(benchmark::kMicrosecond);
PRIMS(Opaque, Prim::Opaque)
PRIMS(Translucent, Prim::Translucent)
PRIMS(Rounded, Prim::Rounded)
PRIMS(Continuous, Prim::Continuous)
PRIMS(Dashed, Prim::Dashed)
PRIMS(Linear, Prim::Linear)
PRIMS(Conic, Prim::Conic)
#undef PRIMS
#define PRIMS(name, prim)                                                         \
  void BM_Cairo_##name(benchmark::State& s) { cairoPrim(s, prim); }               \
  BENCHMARK(BM_Cairo_##name)->Unit(benchmark::kMicrosecond);
PRIMS(Opaque, Prim::Opaque)
PRIMS(Translucent, Prim::Translucent)
PRIMS(Rounded, Prim::Rounded)
PRIMS(Continuous, Prim::Continuous)
PRIMS(Dashed, Prim::Dashed)
PRIMS(Linear, Prim::Linear)
#undef PRIMS
void BM_Pixman_Opaque(benchmark::State& s) { pixmanPrim(s, Prim::Opaque); }
BENCHMARK(BM_Pixman_Opaque)->Unit(benchmark::kMicrosecond);
void BM_Pixman_Translucent(benchmark::State& s) { pixmanPrim(s, Prim::Translucent); }
BENCHMARK(BM_Pixman_Translucent)->Unit(benchmark::kMicrosecond);
void BM_Pixman_Conic(benchmark::State& s) { pixmanPrim(s, Prim::Conic); }
BENCHMARK(BM_Pixman_Conic)->Unit(benchmark::kMicrosecond);

// ---- blendSpan against pixman's OVER of a solid source -----------------------

constexpr int kRow = 1920;

void BM_BlendSpan(benchmark::State& state) {
  // 1920 pixels with every byte 100. The row is blended in place, so later iterations start from
  // already-blended bytes.
  std::vector<uint8_t> row(kRow * 4, 100);
  const raster::rgba c{0.3f, 0.2f, 0.1f, 0.6f};
  for (auto _ : state) {
    // The same colour and 0.9 are given to quantise in BM_PixmanOver.
    raster::blendSpan(row.data(), 0, kRow, c, 0.9f);
    benchmark::DoNotOptimize(row.data());
  }
  // Throughput is counted in pixels per second.
  state.SetItemsProcessed(state.iterations() * kRow);
}
BENCHMARK(BM_BlendSpan);

void BM_PixmanOver(benchmark::State& state) {
  // Every byte is 100, the same start as BM_BlendSpan's row.
  std::vector<uint32_t> row(kRow, 0x64646464);
  // The ×257 below widens each field so that 255 becomes 0xffff.
  const raster::spanSource q = raster::quantise({0.3f, 0.2f, 0.1f, 0.6f}, 0.9f);
  const pixman_color_t pc{static_cast<uint16_t>(q.r * 257), static_cast<uint16_t>(q.g * 257),
                          static_cast<uint16_t>(q.b * 257), static_cast<uint16_t>(q.a * 257)};
  // The solid source and the one-row destination are created once; only the composite is timed.
  pixman_image_t* src = pixman_image_create_solid_fill(&pc);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kRow, 1, row.data(), kRow * 4);
  for (auto _ : state) {
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, 0, 0, 0, 0, 0, 0, kRow, 1);
    benchmark::DoNotOptimize(row.data());
  }
  pixman_image_unref(src);
  pixman_image_unref(dst);
  state.SetItemsProcessed(state.iterations() * kRow);
}
BENCHMARK(BM_PixmanOver);

// ---- the corpus frame --------------------------------------------------------

void BM_CorpusFrame(benchmark::State& state) {
  // The dashboard corpus at 2880 × 1800, with the worker count taken from the benchmark argument:
  // 1 or 8.
  renderLoop(state, raster::rastertest::Dashboard(2880, 1800), static_cast<int>(state.range(0)));
}
// Real time is reported because with 8 workers the calling thread's CPU time would leave out the
// workers' time.
BENCHMARK(BM_CorpusFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The corpus drawn by Cairo: the same fills (plain or linear sRGB paint),
// borders as even-odd rings (dashed ones stroked), clips and holes.
void cairoScene(cairo_t* cr, const scene::Scene& s) {
  // The frame is cleared to the scene's Clear colour with SOURCE, so its alpha is written as
  // given. OVER is then restored.
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, s.Clear.R / 255.0, s.Clear.G / 255.0, s.Clear.B / 255.0, s.Clear.A / 255.0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  // Only radii[0] is used for all four corners, clamped to half the shorter side: a 30 × 20 rect
  // with radius 16 gets 10. A radius at or below 0 gives a plain rectangle.
  auto path = [&](const scene::Rect& r, const scene::Float4& radii, bool cont) {
    const double rad = std::min<double>(radii[0], std::min(r.W, r.H) / 2);
    if (rad <= 0) {
      cairo_rectangle(cr, r.X, r.Y, r.W, r.H);
    } else if (cont) {
      continuousPath(cr, r.X, r.Y, r.W, r.H, rad);
    } else {
      roundedPath(cr, r.X, r.Y, r.W, r.H, rad);
    }
  };
  // Scales the colour's own alpha by a, the op's opacity.
  auto rgba = [](scene::Color c, double a = 1) { return std::array<double, 4>{c.R / 255.0, c.G / 255.0, c.B / 255.0, a * c.A / 255.0}; };
  for (const scene::Op& op : s.Ops) {
    switch (op.Kind) {
      case scene::Kind::PushClip:
        // The save pairs with the restore at PopClip. That undoes the clip, so pushes and pops
        // must balance for later ops to draw unclipped.
        cairo_save(cr);
        path(op.Rect, op.Radii, op.Continuous);
        cairo_clip(cr);
        break;
      case scene::Kind::PopClip:
        cairo_restore(cr);
        break;
      case scene::Kind::Hole:
        // DEST_OUT removes destination alpha in proportion to the source alpha. The source colour
        // itself is ignored. OVER is put back afterwards.
        cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
        path(op.Rect, op.Radii, op.Continuous);
        cairo_set_source_rgba(cr, 0, 0, 0, op.Opacity == 0 ? 1 : op.Opacity);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        break;
      case scene::Kind::Fill: {
        // Empty rectangles draw neither fill nor border.
        if (op.Rect.Empty()) break;
        // An opacity of 0 is read as full opacity. Fill, gradient and border all use it.
        const double opacity = op.Opacity == 0 ? 1 : op.Opacity;
        cairo_pattern_t* pat = nullptr;
        // Any non-plain paint is drawn as a linear gradient between the op's two colours, unless
        // BorderPaint is set.
        if (op.Paint != scene::Paint::Plain && !op.BorderPaint) {
          pat = cairo_pattern_create_linear(op.Gradient[0], op.Gradient[1], op.Gradient[2], op.Gradient[3]);
          const auto a = rgba(op.Color, opacity), b = rgba(op.Color2, opacity);
          cairo_pattern_add_color_stop_rgba(pat, 0, a[0], a[1], a[2], a[3]);
          cairo_pattern_add_color_stop_rgba(pat, 1, b[0], b[1], b[2], b[3]);
          cairo_set_source(cr, pat);
        } else {
          const auto a = rgba(op.Color, opacity);
          cairo_set_source_rgba(cr, a[0], a[1], a[2], a[3]);
        }
        // The fill is skipped when the colour is fully transparent and there is no gradient. That
        // is how border-only ops skip the fill.
        if (op.Color.A > 0 || pat != nullptr) {
          path(op.Rect, op.Radii, op.Continuous);
          cairo_fill(cr);
        }
        if (pat != nullptr) cairo_pattern_destroy(pat);
        // The top width stands for the whole border when choosing whether to draw, the dash length
        // and the stroke width.
        const float bw = op.Border[0];
        if (op.BorderColor.A > 0 && bw > 0) {
          const auto bc = rgba(op.BorderColor, opacity);
          cairo_set_source_rgba(cr, bc[0], bc[1], bc[2], bc[3]);
          if (op.Dashed) {
            // Dashes and gaps are each three border widths: 6 px for a 2-px border.
            const double dash = 3 * bw;
            cairo_set_dash(cr, &dash, 1, 0);
            cairo_set_line_width(cr, bw);
            // The stroke path is inset by half the width, so the line lies exactly inside the
            // rect.
            path({op.Rect.X + bw / 2, op.Rect.Y + bw / 2, op.Rect.W - bw, op.Rect.H - bw}, op.Radii, op.Continuous);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
          } else {
            // Outer and inner outlines are filled together with even-odd, so only the ring between
            // them is painted.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            path(op.Rect, op.Radii, op.Continuous);
            scene::Float4 inner = op.Radii;
            for (float& v : inner) v = std::max(0.0f, v - bw);
            // Inset per side: left Border[3], top Border[0], right Border[1], bottom Border[2]. A
            // 100 × 50 rect with 2-px borders gives an inner 96 × 46 at (+2, +2). Inner radii
            // shrink by bw, floored at 0, so 16 becomes 14.
            path({op.Rect.X + op.Border[3], op.Rect.Y + op.Border[0], op.Rect.W - op.Border[1] - op.Border[3],
                  op.Rect.H - op.Border[0] - op.Border[2]},
                 inner, op.Continuous);
            cairo_fill(cr);
            // Winding is restored so later fills are not affected.
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
          }
        }
        break;
      }
      default:
        break;
    }
  }
}

void BM_CairoCorpusFrame(benchmark::State& state) {
  // The scene is built once outside the timed loop, as velk's corpus run does.
  scene::Scene s = raster::rastertest::Dashboard(2880, 1800);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, 2880, 1800);
  cairo_t* cr = cairo_create(surf);
  for (auto _ : state) {
    cairoScene(cr, s);
    cairo_surface_flush(surf);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}
BENCHMARK(BM_CairoCorpusFrame)->Unit(benchmark::kMillisecond)->UseRealTime();


// ---- part two: shadows, images, glyphs, backdrops ----------------------------

// A pixman image holding a copy of a velk frame (both are premultiplied
// B, G, R, A bytes in memory on little-endian machines: a8r8g8b8).
struct pixmanFrame {
  // buf is declared before img, so it is destroyed after the destructor has released the image
  // that points into it.
  std::vector<uint32_t> buf;
  pixman_image_t* img = nullptr;
  pixmanFrame(int w, int h) : buf(static_cast<size_t>(w * h)) {
    img = pixman_image_create_bits(PIXMAN_a8r8g8b8, w, h, buf.data(), w * 4);
  }
  ~pixmanFrame() { pixman_image_unref(img); }
  // Copying is deleted: a copy would unreference the same image twice, and its pixels would live
  // in the other object's buffer.
  pixmanFrame(const pixmanFrame&) = delete;
  pixmanFrame& operator=(const pixmanFrame&) = delete;
};

// Pixman's separable Gaussian: its kernel has σ = √2/2 at scale 1.
void setGaussian(pixman_image_t* src, double sigma) {
  int n = 0;
  // Pixman's kernel scale is σ divided by √2/2. For σ 16 that is 16 / 0.7071 ≈ 22.63.
  const pixman_fixed_t scale = pixman_double_to_fixed(sigma / (M_SQRT2 / 2));
  pixman_fixed_t* params = pixman_filter_create_separable_convolution(
      &n, scale, scale, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_IMPULSE, PIXMAN_KERNEL_GAUSSIAN, PIXMAN_KERNEL_GAUSSIAN, 0, 0);
  // The filter applies whenever this image is used as a source. Here that is the composite in each
  // timed loop.
  pixman_image_set_filter(src, PIXMAN_FILTER_SEPARABLE_CONVOLUTION, params, n);
  free(params);
}

// A 600 × 400 shape plus a 64-px margin on each side: 728 × 528.
constexpr int kShadowW = 600 + 2 * 64, kShadowH = 400 + 2 * 64;

// A 600 × 400 rounded shadow at blur 32 (σ 16), drawn analytically.
void BM_Velk_Shadow(benchmark::State& state) {
  scene::Scene s;
  s.Reset(kShadowW, kShadowH, {255, 255, 255, 255});
  scene::Op op;
  op.Kind = scene::Kind::Shadow;
  op.Rect = {64, 64, 600, 400};
  op.Radii = {16, 16, 16, 16};
  op.Color = {0, 0, 0, 160};
  op.Blur = 32;
  s.Ops.push_back(op);
  renderLoop(state, s, 1);
}
BENCHMARK(BM_Velk_Shadow)->Unit(benchmark::kMillisecond);

// The same rounded rectangle filled by Cairo, then blurred by pixman's
// separable Gaussian convolution into the frame.
void BM_CairoPixman_Shadow(benchmark::State& state) {
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kShadowW, kShadowH);
  cairo_t* cr = cairo_create(surf);
  pixmanFrame dst(kShadowW, kShadowH);
  // The pixman source wraps Cairo's own pixels with Cairo's stride. The flush in the loop must
  // come before pixman reads them.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, kShadowW, kShadowH,
                                                 reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(surf)),
                                                 cairo_image_surface_get_stride(surf));
  setGaussian(src, 16);
  const pixman_color_t white{0xffff, 0xffff, 0xffff, 0xffff};
  const pixman_box32_t all{0, 0, kShadowW, kShadowH};
  for (auto _ : state) {
    // CLEAR makes the surface transparent again, so the blur sees only this frame's shape.
    cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    roundedPath(cr, 64, 64, 600, 400, 16);
    cairo_set_source_rgba(cr, 0, 0, 0, 160 / 255.0);
    cairo_fill(cr);
    cairo_surface_flush(surf);
    // A white background, then the blurred shape composited over it into the frame.
    pixman_image_fill_boxes(PIXMAN_OP_SRC, dst.img, &white, 1, &all);
    pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst.img, 0, 0, 0, 0, 0, 0, kShadowW, kShadowH);
    benchmark::DoNotOptimize(dst.buf.data());
  }
  pixman_image_unref(src);
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}
BENCHMARK(BM_CairoPixman_Shadow)->Unit(benchmark::kMillisecond);

constexpr int kImageFrameW = 1280, kImageFrameH = 1024;

// A 400 × 300 photograph scaled 2× and rotated 30° about the frame's centre.
scene::Affine imageTransform() {
  const scene::Affine centre = scene::Affine::Translate(kImageFrameW / 2.0f, kImageFrameH / 2.0f);
  // Applied right to left: shift the photo's centre (200, 150) to the origin, scale by 2, rotate
  // 30°, then move to the frame centre. The photo's centre ends at (640, 512).
  return centre.Mul(scene::Rotation(30)).Mul(scene::Affine{2, 0, 0, 2, 0, 0, 0, 0, true}).Mul(scene::Affine::Translate(-200, -150));
}

void BM_Velk_ImageRotated(benchmark::State& state) {
  scene::Scene s;
  s.Reset(kImageFrameW, kImageFrameH, {255, 255, 255, 255});
  scene::Op op;
  op.Kind = scene::Kind::Image;
  op.Image = raster::rastertest::Photo(400, 300);
  op.Rect = {0, 0, 400, 300};
  op.Src = {0, 0, 400, 300};
  op.Transform = imageTransform();
  s.Ops.push_back(op);
  renderLoop(state, s, 1);
}
BENCHMARK(BM_Velk_ImageRotated)->Unit(benchmark::kMillisecond);

void BM_Cairo_ImageRotated(benchmark::State& state) {
  const auto photo = raster::rastertest::Photo(400, 300);
  // Cairo's ARGB32 is premultiplied B, G, R, A in memory: swap red and blue.
  std::vector<uint8_t> bgra(photo->Pix.size());
  for (size_t i = 0; i < bgra.size(); i += 4) {
    bgra[i] = photo->Pix[i + 2];
    bgra[i + 1] = photo->Pix[i + 1];
    bgra[i + 2] = photo->Pix[i];
    bgra[i + 3] = photo->Pix[i + 3];
  }
  // The stride is 400 × 4 = 1600 bytes. The surface borrows bgra, which outlives it.
  cairo_surface_t* pic = cairo_image_surface_create_for_data(bgra.data(), CAIRO_FORMAT_ARGB32, 400, 300, 1600);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kImageFrameW, kImageFrameH);
  cairo_t* cr = cairo_create(surf);
  for (auto _ : state) {
    // Transforms accumulate on cr, so the identity is restored before painting white and repeating
    // the same four steps as imageTransform.
    cairo_identity_matrix(cr);
    cairo_set_source_rgb(cr, 1, 1, 1);
    cairo_paint(cr);
    cairo_translate(cr, kImageFrameW / 2.0, kImageFrameH / 2.0);
    cairo_rotate(cr, 30 * M_PI / 180);
    cairo_scale(cr, 2, 2);
    cairo_translate(cr, -200, -150);
    cairo_set_source_surface(cr, pic, 0, 0);
    // Bilinear filtering for the scaled, rotated image.
    cairo_pattern_set_filter(cairo_get_source(cr), CAIRO_FILTER_BILINEAR);
    cairo_rectangle(cr, 0, 0, 400, 300);
    cairo_fill(cr);
    cairo_surface_flush(surf);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
  cairo_surface_destroy(pic);
}
BENCHMARK(BM_Cairo_ImageRotated)->Unit(benchmark::kMillisecond);

constexpr int kGlyphFrameW = 1920, kGlyphFrameH = 1080, kGlyphs = 10000;

// 10,000 mask glyphs of 13-pixel letters in rows over the frame, the same
// atlas rectangles for both.
struct glyphBench {
  raster::rastertest::GlyphAtlas atlas;
  scene::Scene s;
  glyphBench() {
    s.Reset(kGlyphFrameW, kGlyphFrameH, {255, 255, 255, 255});
    atlas.Attach(s);
    const char* text = "the quick brown fox jumps over the lazy dog ";
    float x = 4, y = 4;
    // The 44-character sentence is cycled until kGlyphs glyphs exist. Spaces advance x without
    // adding a glyph.
    for (int i = 0; s.Glyphs.size() < kGlyphs; i++) {
      const char ch = text[i % 44];
      if (ch != ' ') {
        scene::Glyph g = atlas.Letter(ch, 13);
        g.X = x;
        g.Y = y;
        g.Color = {30, 34, 48, 255};
        s.Glyphs.push_back(g);
      }
      x += raster::rastertest::GlyphAtlas::Advance(13);
      // A line wraps when it passes 16 px from the right edge. Rows are 17 px apart, and from y 4
      // the last row fits at 1058. After that, rows start again at 4 and draw over earlier text.
      if (x > kGlyphFrameW - 16) {
        x = 4;
        y += 17;
        if (y > kGlyphFrameH - 20) y = 4;
      }
    }
    scene::Op run;
    run.Kind = scene::Kind::GlyphRun;
    // One run covering every glyph, bounded by the whole frame.
    run.End = static_cast<int32_t>(s.Glyphs.size());
    run.Rect = {0, 0, kGlyphFrameW, kGlyphFrameH};
    s.Ops.push_back(run);
  }
};

void BM_Velk_Glyphs(benchmark::State& state) {
  glyphBench b;
  renderLoop(state, b.s, 1);
  state.SetItemsProcessed(state.iterations() * kGlyphs);
}
BENCHMARK(BM_Velk_Glyphs)->Unit(benchmark::kMillisecond);

void BM_Pixman_Glyphs(benchmark::State& state) {
  glyphBench b;
  pixmanFrame dst(kGlyphFrameW, kGlyphFrameH);
  // An 8-bit mask over the atlas pixels, with a stride of one byte per pixel in width.
  pixman_image_t* mask = pixman_image_create_bits(PIXMAN_a8, static_cast<int>(b.atlas.Mask.W),
                                                  static_cast<int>(b.atlas.Mask.H),
                                                  reinterpret_cast<uint32_t*>(b.atlas.Mask.Pix.data()),
                                                  static_cast<int>(b.atlas.Mask.W));
  // The same ink as every glyph's colour (30, 34, 48).
  const pixman_color_t ink{30 * 257, 34 * 257, 48 * 257, 0xffff};
  pixman_image_t* src = pixman_image_create_solid_fill(&ink);
  const pixman_color_t white{0xffff, 0xffff, 0xffff, 0xffff};
  const pixman_box32_t all{0, 0, kGlyphFrameW, kGlyphFrameH};
  for (auto _ : state) {
    pixman_image_fill_boxes(PIXMAN_OP_SRC, dst.img, &white, 1, &all);
    for (const scene::Glyph& g : b.s.Glyphs) {
      // Source coordinates are 0 because the source is solid. The mask is read at the glyph's
      // atlas rect, and the destination is its position rounded to whole pixels.
      pixman_image_composite32(PIXMAN_OP_OVER, src, mask, dst.img, 0, 0, g.U, g.V, static_cast<int>(std::round(g.X)),
                               static_cast<int>(std::round(g.Y)), g.UW, g.VH);
    }
    benchmark::DoNotOptimize(dst.buf.data());
  }
  state.SetItemsProcessed(state.iterations() * kGlyphs);
  pixman_image_unref(src);
  pixman_image_unref(mask);
}
BENCHMARK(BM_Pixman_Glyphs)->Unit(benchmark::kMillisecond);

// The backdrop of a whole 1440 × 900 frame at blur 12, against pixman's
// separable Gaussian of the frame at σ 12.
void BM_Velk_BackdropBlur(benchmark::State& state) {
  // The worker count comes from the benchmark argument, 1 or 8, and is set back to 0 after the
  // loop.
  raster::setProcessors(static_cast<int>(state.range(0)));
  const scene::Scene s = raster::rastertest::Dashboard(1440, 900);
  raster::Image frame = raster::NewImage(1440, 900);
  // The frame is rendered once outside the loop; only the backdrop read is timed.
  raster::Render(frame, s);
  // One backdrop object is reused by every iteration.
  raster::backdrop bd;
  const scene::Backdrop g = scene::BackdropOf({0, 0, 1440, 900}, 12, 1440, 900);
  for (auto _ : state) {
    bd.read(frame, g);
    benchmark::DoNotOptimize(bd.img.Pix.data());
  }
  raster::setProcessors(0);
}
BENCHMARK(BM_Velk_BackdropBlur)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Pixman_BackdropBlur(benchmark::State& state) {
  const scene::Scene s = raster::rastertest::Dashboard(1440, 900);
  raster::Image frame = raster::NewImage(1440, 900);
  raster::Render(frame, s);
  // Pixman reads the velk frame's pixels directly, with no copy.
  pixman_image_t* src = pixman_image_create_bits(PIXMAN_a8r8g8b8, 1440, 900,
                                                 reinterpret_cast<uint32_t*>(frame.Pix.data()), 1440 * 4);
  setGaussian(src, 12);
  pixmanFrame dst(1440, 900);
  for (auto _ : state) {
    // SRC overwrites every destination pixel, so no clear is needed between iterations.
    pixman_image_composite32(PIXMAN_OP_SRC, src, nullptr, dst.img, 0, 0, 0, 0, 0, 0, 1440, 900);
    benchmark::DoNotOptimize(dst.buf.data());
  }
  pixman_image_unref(src);
}
BENCHMARK(BM_Pixman_BackdropBlur)->Unit(benchmark::kMillisecond);

// The corpus frame with every op kind at 2880 × 1800 on 1 and 8 workers.
void BM_EverythingFrame(benchmark::State& state) {
  // The same size and worker counts as BM_CorpusFrame, with a scene that uses every op kind.
  renderLoop(state, raster::rastertest::Everything(2880, 1800), static_cast<int>(state.range(0)));
}
BENCHMARK(BM_EverythingFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
