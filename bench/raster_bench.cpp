// The CPU renderer beside Cairo's image surface and pixman, drawing the same
// primitives into buffers of the same size, and the corpus frame on 1 and 8
// workers. Ratios: velk time / peer time (below 1 is faster than the peer).
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <pixman.h>

#include <cmath>
#include <random>
#include <vector>

#include "velk/internal/raster/blend.h"
#include "velk/internal/raster/pool.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/corpus.h"

namespace {

using namespace velk;

constexpr int kW = 1024, kH = 768;

enum class Prim { Opaque, Translucent, Rounded, Continuous, Dashed, Linear, Conic };

// 200 shapes of 40..240 px at fractional positions, the same for every peer.
struct shapeSpec {
  float x, y, w, h, r;
  scene::Color c;
};
std::vector<shapeSpec> shapes() {
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> pos(0, 900), size(40, 240), rad(4, 20);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<shapeSpec> out;
  for (int i = 0; i < 200; i++) {
    out.push_back({pos(rng) * 0.9f, pos(rng) * 0.6f, size(rng), size(rng), rad(rng),
                   {static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)), static_cast<uint8_t>(byte(rng)),
                    255}});
  }
  return out;
}

scene::Scene primScene(Prim p) {
  scene::Scene s;
  s.Reset(kW, kH, {255, 255, 255, 255});
  s.Stops = {{{255, 0, 0, 255}, 0}, {{0, 255, 0, 255}, 0.5f}, {{0, 0, 255, 255}, 1}};
  for (const auto& sh : shapes()) {
    scene::Op op;
    op.Kind = scene::Kind::Fill;
    op.Rect = {sh.x, sh.y, sh.w, sh.h};
    op.Color = sh.c;
    switch (p) {
      case Prim::Opaque: break;
      case Prim::Translucent: op.Color.A = 140; break;
      case Prim::Rounded: op.Radii = {sh.r, sh.r, sh.r, sh.r}; break;
      case Prim::Continuous:
        op.Radii = {sh.r, sh.r, sh.r, sh.r};
        op.Continuous = true;
        break;
      case Prim::Dashed:
        op.Color.A = 0;
        op.Border = {2, 2, 2, 2};
        op.BorderColor = sh.c;
        op.Dashed = true;
        break;
      case Prim::Linear:
        op.Paint = scene::Paint::Linear;
        op.Color2 = {sh.c.B, sh.c.R, sh.c.G, 255};
        op.Gradient = {sh.x, sh.y, sh.x + sh.w, sh.y + sh.h};
        break;
      case Prim::Conic:
        op.Paint = scene::Paint::Conic;
        op.Stops = {0, 3};
        op.Gradient = {sh.x + sh.w / 2, sh.y + sh.h / 2, 0, 0};
        break;
    }
    s.Ops.push_back(op);
  }
  return s;
}

void velkPrim(benchmark::State& state, Prim p) {
  raster::setProcessors(1);
  scene::Scene s = primScene(p);
  raster::Image img = raster::NewImage(kW, kH);
  for (auto _ : state) {
    raster::Render(img, s);
    benchmark::DoNotOptimize(img.Pix.data());
  }
  raster::setProcessors(0);
}

// ---- Cairo: the same outlines as paths ---------------------------------------

void roundedPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  cairo_new_sub_path(cr);
  cairo_arc(cr, x + w - r, y + r, r, -M_PI / 2, 0);
  cairo_arc(cr, x + w - r, y + h - r, r, 0, M_PI / 2);
  cairo_arc(cr, x + r, y + h - r, r, M_PI / 2, M_PI);
  cairo_arc(cr, x + r, y + r, r, M_PI, 3 * M_PI / 2);
  cairo_close_path(cr);
}

// A continuous corner leaves each edge 1.528665·r from the corner; one cubic
// per corner with its controls pulled toward the corner.
void continuousPath(cairo_t* cr, double x, double y, double w, double h, double r) {
  const double e = std::min({1.528665 * r, w / 2, h / 2}), k = 0.2;
  cairo_new_sub_path(cr);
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

void cairoPrim(benchmark::State& state, Prim p) {
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, kW, kH);
  cairo_t* cr = cairo_create(surf);
  const auto list = shapes();
  for (auto _ : state) {
    cairo_set_source_rgba(cr, 1, 1, 1, 1);
    cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
    cairo_paint(cr);
    cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
    for (const auto& sh : list) {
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
          cairo_set_dash(cr, &dash, 1, 0);
          cairo_set_line_width(cr, 2);
          cairo_rectangle(cr, sh.x + 1, sh.y + 1, sh.w - 2, sh.h - 2);
          cairo_set_source_rgb(cr, r, g, b);
          cairo_stroke(cr);
          cairo_set_dash(cr, nullptr, 0, 0);
          break;
        }
        case Prim::Linear: {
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
          break;
      }
    }
    cairo_surface_flush(surf);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}

// ---- pixman ----------------------------------------------------------------

void pixmanPrim(benchmark::State& state, Prim p) {
  std::vector<uint32_t> buf(static_cast<size_t>(kW * kH));
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8r8g8b8, kW, kH, buf.data(), kW * 4);
  const auto list = shapes();
  const pixman_color_t white{0xffff, 0xffff, 0xffff, 0xffff};
  const pixman_box32_t all{0, 0, kW, kH};
  for (auto _ : state) {
    pixman_image_fill_boxes(PIXMAN_OP_SRC, dst, &white, 1, &all);
    for (const auto& sh : list) {
      const auto a = static_cast<uint16_t>(p == Prim::Translucent ? 140 * 257 : 0xffff);
      auto pre = [&](uint8_t c) { return static_cast<uint16_t>(c * 257 * a / 0xffff); };
      const pixman_color_t c{pre(sh.c.R), pre(sh.c.G), pre(sh.c.B), a};
      if (p == Prim::Conic) {
        const pixman_point_fixed_t centre{pixman_double_to_fixed(sh.x + sh.w / 2), pixman_double_to_fixed(sh.y + sh.h / 2)};
        const pixman_gradient_stop_t stops[3] = {{0, {0xffff, 0, 0, 0xffff}},
                                                 {pixman_double_to_fixed(0.5), {0, 0xffff, 0, 0xffff}},
                                                 {pixman_int_to_fixed(1), {0, 0, 0xffff, 0xffff}}};
        pixman_image_t* src = pixman_image_create_conical_gradient(&centre, 0, stops, 3);
        pixman_image_composite32(PIXMAN_OP_OVER, src, nullptr, dst, static_cast<int>(sh.x), static_cast<int>(sh.y), 0,
                                 0, static_cast<int>(sh.x), static_cast<int>(sh.y), static_cast<int>(sh.w),
                                 static_cast<int>(sh.h));
        pixman_image_unref(src);
        continue;
      }
      // Pixman fills whole pixels only: the rectangle rounded to pixels.
      const pixman_box32_t box{static_cast<int>(sh.x), static_cast<int>(sh.y), static_cast<int>(sh.x + sh.w),
                               static_cast<int>(sh.y + sh.h)};
      pixman_image_fill_boxes(PIXMAN_OP_OVER, dst, &c, 1, &box);
    }
    benchmark::DoNotOptimize(buf.data());
  }
  pixman_image_unref(dst);
}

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
  std::vector<uint8_t> row(kRow * 4, 100);
  const raster::rgba c{0.3f, 0.2f, 0.1f, 0.6f};
  for (auto _ : state) {
    raster::blendSpan(row.data(), 0, kRow, c, 0.9f);
    benchmark::DoNotOptimize(row.data());
  }
  state.SetItemsProcessed(state.iterations() * kRow);
}
BENCHMARK(BM_BlendSpan);

void BM_PixmanOver(benchmark::State& state) {
  std::vector<uint32_t> row(kRow, 0x64646464);
  const raster::spanSource q = raster::quantise({0.3f, 0.2f, 0.1f, 0.6f}, 0.9f);
  const pixman_color_t pc{static_cast<uint16_t>(q.r * 257), static_cast<uint16_t>(q.g * 257),
                          static_cast<uint16_t>(q.b * 257), static_cast<uint16_t>(q.a * 257)};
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
  raster::setProcessors(static_cast<int>(state.range(0)));
  scene::Scene s = raster::rastertest::Dashboard(2880, 1800);
  raster::Image img = raster::NewImage(2880, 1800);
  for (auto _ : state) {
    raster::Render(img, s);
    benchmark::DoNotOptimize(img.Pix.data());
  }
  raster::setProcessors(0);
}
BENCHMARK(BM_CorpusFrame)->Arg(1)->Arg(8)->Unit(benchmark::kMillisecond)->UseRealTime();

// The corpus drawn by Cairo: the same fills (plain or linear sRGB paint),
// borders as even-odd rings (dashed ones stroked), clips and holes.
void cairoScene(cairo_t* cr, const scene::Scene& s) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_rgba(cr, s.Clear.R / 255.0, s.Clear.G / 255.0, s.Clear.B / 255.0, s.Clear.A / 255.0);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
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
  auto rgba = [](scene::Color c, double a = 1) { return std::array<double, 4>{c.R / 255.0, c.G / 255.0, c.B / 255.0, a * c.A / 255.0}; };
  for (const scene::Op& op : s.Ops) {
    switch (op.Kind) {
      case scene::Kind::PushClip:
        cairo_save(cr);
        path(op.Rect, op.Radii, op.Continuous);
        cairo_clip(cr);
        break;
      case scene::Kind::PopClip:
        cairo_restore(cr);
        break;
      case scene::Kind::Hole:
        cairo_set_operator(cr, CAIRO_OPERATOR_DEST_OUT);
        path(op.Rect, op.Radii, op.Continuous);
        cairo_set_source_rgba(cr, 0, 0, 0, op.Opacity == 0 ? 1 : op.Opacity);
        cairo_fill(cr);
        cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
        break;
      case scene::Kind::Fill: {
        if (op.Rect.Empty()) break;
        const double opacity = op.Opacity == 0 ? 1 : op.Opacity;
        cairo_pattern_t* pat = nullptr;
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
        if (op.Color.A > 0 || pat != nullptr) {
          path(op.Rect, op.Radii, op.Continuous);
          cairo_fill(cr);
        }
        if (pat != nullptr) cairo_pattern_destroy(pat);
        const float bw = op.Border[0];
        if (op.BorderColor.A > 0 && bw > 0) {
          const auto bc = rgba(op.BorderColor, opacity);
          cairo_set_source_rgba(cr, bc[0], bc[1], bc[2], bc[3]);
          if (op.Dashed) {
            const double dash = 3 * bw;
            cairo_set_dash(cr, &dash, 1, 0);
            cairo_set_line_width(cr, bw);
            path({op.Rect.X + bw / 2, op.Rect.Y + bw / 2, op.Rect.W - bw, op.Rect.H - bw}, op.Radii, op.Continuous);
            cairo_stroke(cr);
            cairo_set_dash(cr, nullptr, 0, 0);
          } else {
            cairo_set_fill_rule(cr, CAIRO_FILL_RULE_EVEN_ODD);
            path(op.Rect, op.Radii, op.Continuous);
            scene::Float4 inner = op.Radii;
            for (float& v : inner) v = std::max(0.0f, v - bw);
            path({op.Rect.X + op.Border[3], op.Rect.Y + op.Border[0], op.Rect.W - op.Border[1] - op.Border[3],
                  op.Rect.H - op.Border[0] - op.Border[2]},
                 inner, op.Continuous);
            cairo_fill(cr);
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

}  // namespace
