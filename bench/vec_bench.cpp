// The path rasteriser beside Cairo's fill (A8 image surface) and FreeType's
// gray rasteriser, on 1,000 icons, one 10,000-edge polygon and thin polylines
// (chart strokes covering about 5 % of their box), the last interleaved with
// Cairo in every iteration with ours ÷ Cairo as a counter.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "velk/internal/vec/rasterizer.h"

namespace {

// A path of lines and quadratic curves, one or more closed contours.
struct seg {
  // With quad set, (cx, cy) is the control point and (x, y) the end point. A line segment leaves
  // cx and cy unused and ends at (x, y).
  bool quad;
  double cx, cy, x, y;
};
// A contour starts at (x0, y0), and each segment runs on from where the previous one ended.
struct contour {
  double x0, y0;
  std::vector<seg> segs;
};
struct path {
  // w and h are the target mask size in pixels, with y growing downward. toFreeType flips y
  // because FreeType's y grows upward.
  int w, h;
  std::vector<contour> contours;
};

// An icon: a wobbly disc of 8 quadratic arcs with a square hole, and a badge.
std::vector<path> icons() {
  // A fixed seed means every run and every rasteriser get the same 1,000 shapes.
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> jitter(-2, 2);
  std::vector<path> out;
  for (int i = 0; i < 1000; i++) {
    path p{48, 48, {}};
    contour disc{24 + 18, 24, {}};
    for (int k = 1; k <= 8; k++) {
      // 0.785398 is π/4, so the eight arcs span 45° each. rc = 18 / cos(π/8) ≈ 19.48 puts the
      // unjittered control point where the tangents at both arc ends meet. Jitter moves only the
      // control point, so the end points stay on the circle and the disc still closes at (42, 24).
      const double a0 = (k - 1) * 0.785398, a1 = k * 0.785398;
      const double am = (a0 + a1) / 2, rc = 18 / std::cos(0.3926991);
      disc.segs.push_back({true, 24 + rc * std::cos(am) + jitter(rng), 24 + rc * std::sin(am) + jitter(rng),
                           24 + 18 * std::cos(a1), 24 + 18 * std::sin(a1)});
    }
    p.contours.push_back(disc);
    // The hole runs the other way round.
    p.contours.push_back({16.5, 16.5, {{false, 0, 0, 16.5, 31.5}, {false, 0, 0, 31.5, 31.5}, {false, 0, 0, 31.5, 16.5}}});
    // This 12 × 12 badge at the top right partly overlaps the disc's edge. Only its start y is
    // jittered, so its first and closing edges slant slightly.
    p.contours.push_back({34, 4 + jitter(rng), {{false, 0, 0, 46, 4}, {false, 0, 0, 46, 16}, {false, 0, 0, 34, 16}}});
    out.push_back(std::move(p));
  }
  return out;
}

path bigPolygon() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> radius(60, 250);
  path p{512, 512, {}};
  contour c{256 + 250, 256, {}};
  // The start point plus 9,999 vertices, with the closing edge back to (506, 256), gives 10,000
  // edges. The random radius between 60 and 250 makes a spiky outline that a scanline crosses many
  // times.
  for (int k = 1; k < 10000; k++) {
    const double a = k * 6.2831853 / 10000, r = radius(rng);
    c.segs.push_back({false, 0, 0, 256 + r * std::cos(a), 256 + r * std::sin(a)});
  }
  p.contours.push_back(std::move(c));
  return p;
}

// 20 chart lines of 400 points across an 800 × 400 box, each stroked 1.5 px
// wide as one closed outline (the upper edge out, the lower edge back).
std::vector<path> polylines() {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> step(-6, 6), start(60, 340);
  std::vector<path> out;
  for (int i = 0; i < 20; i++) {
    std::vector<double> ys;
    double y = start(rng);
    for (int k = 0; k < 400; k++) {
      ys.push_back(y);
      // Clamping to 10..390 keeps the 1.5 px stroke inside the 400 rows.
      y = std::clamp(y + step(rng), 10.0, 390.0);
    }
    constexpr double kHalf = 0.75;
    contour c{0.5, ys[0] - kHalf, {}};
    // Points are 1.995 px apart, so x runs from 0.5 to 0.5 + 399 × 1.995 = 796.5. The stroke is
    // offset vertically by kHalf, not perpendicular to the line, so steep steps come out thinner
    // than 1.5 px.
    for (int k = 1; k < 400; k++) c.segs.push_back({false, 0, 0, 0.5 + k * 1.995, ys[static_cast<size_t>(k)] - kHalf});
    // The return pass goes back through all 400 points. That gives 799 segments, and the contour
    // closes from (0.5, ys[0] + 0.75) to its start.
    for (int k = 399; k >= 0; k--) c.segs.push_back({false, 0, 0, 0.5 + k * 1.995, ys[static_cast<size_t>(k)] + kHalf});
    out.push_back({800, 400, {std::move(c)}});
  }
  return out;
}

// One Rasterizer and one mask are reused for every path, with Reset called before each path.
// Coordinates are narrowed from double to float. Callers size the mask to w × h.
void velkFill(velk::vec::Rasterizer& r, const path& p, std::vector<uint8_t>& mask) {
  r.Reset(p.w, p.h);
  for (const contour& c : p.contours) {
    auto f = [](double v) { return static_cast<float>(v); };
    r.MoveTo(f(c.x0), f(c.y0));
    for (const seg& s : c.segs) {
      if (s.quad) {
        r.QuadTo(f(s.cx), f(s.cy), f(s.x), f(s.y));
      } else {
        r.LineTo(f(s.x), f(s.y));
      }
    }
  }
  r.Mask(mask, p.w);
}

void cairoFill(cairo_t* cr, const path& p) {
  // Clearing the whole surface first means each fill starts from an empty mask, as the memset does
  // for FreeType.
  cairo_set_operator(cr, CAIRO_OPERATOR_CLEAR);
  cairo_paint(cr);
  cairo_set_operator(cr, CAIRO_OPERATOR_OVER);
  for (const contour& c : p.contours) {
    cairo_move_to(cr, c.x0, c.y0);
    // px and py track the current point, which the quadratic-to-cubic conversion needs.
    double px = c.x0, py = c.y0;
    for (const seg& s : c.segs) {
      if (s.quad) {
        // Raising a quadratic to a cubic is exact with controls P0 + 2/3(C − P0) and P + 2/3(C −
        // P). For example, P0 = (0,0), C = (3,0) and P = (3,3) give (2,0) and (3,1).
        cairo_curve_to(cr, px + 2.0 / 3 * (s.cx - px), py + 2.0 / 3 * (s.cy - py), s.x + 2.0 / 3 * (s.cx - s.x),
                       s.y + 2.0 / 3 * (s.cy - s.y), s.x, s.y);
      } else {
        cairo_line_to(cr, s.x, s.y);
      }
      px = s.x;
      py = s.y;
    }
    cairo_close_path(cr);
  }
  // A single fill covers all contours together, so the hole is subtracted by the fill rule.
  cairo_fill(cr);
}

struct ftOutline {
  std::vector<FT_Vector> points;
  std::vector<char> tags;
  std::vector<short> ends;
  int w, h;
};
// FreeType coordinates are in 26.6 fixed point, so each value is multiplied by 64 and rounded,
// with y flipped. For example, y = 16.5 on a 48 px icon gives (48 − 16.5) × 64 = 2016. A quadratic
// control point becomes a conic off-point. ends holds the index of each contour's last point.
ftOutline toFreeType(const path& p) {
  ftOutline o{{}, {}, {}, p.w, p.h};
  auto pt = [&](double x, double y, char tag) {
    o.points.push_back({std::lround(x * 64), std::lround((p.h - y) * 64)});
    o.tags.push_back(tag);
  };
  for (const contour& c : p.contours) {
    pt(c.x0, c.y0, FT_CURVE_TAG_ON);
    for (const seg& s : c.segs) {
      if (s.quad) pt(s.cx, s.cy, FT_CURVE_TAG_CONIC);
      pt(s.x, s.y, FT_CURVE_TAG_ON);
    }
    o.ends.push_back(static_cast<short>(o.points.size() - 1));
  }
  return o;
}

void freetypeFill(FT_Library lib, ftOutline& o, std::vector<uint8_t>& mask) {
  // The mask is cleared on every call so that FreeType, like the others, draws into an empty mask.
  std::memset(mask.data(), 0, mask.size());
  // The outline borrows o's arrays without copying them. FT_Outline takes non-const pointers,
  // which is why o is non-const.
  FT_Outline outline{};
  outline.n_contours = static_cast<short>(o.ends.size());
  outline.n_points = static_cast<short>(o.points.size());
  outline.points = o.points.data();
  outline.tags = o.tags.data();
  outline.contours = o.ends.data();
  FT_Bitmap bm{};
  bm.rows = static_cast<unsigned>(o.h);
  bm.width = static_cast<unsigned>(o.w);
  // A positive pitch with row 0 at the top matches the flipped y, so the mask lines up with the
  // other rasterisers' output.
  bm.pitch = o.w;
  bm.buffer = mask.data();
  bm.num_grays = 256;
  bm.pixel_mode = FT_PIXEL_MODE_GRAY;
  FT_Raster_Params params{};
  params.target = &bm;
  // FT_RASTER_FLAG_AA selects anti-aliased coverage into the 256-level gray bitmap.
  params.flags = FT_RASTER_FLAG_AA;
  FT_Outline_Render(lib, &outline, &params);
}

void BM_Velk_Icons(benchmark::State& state) {
  const auto list = icons();
  velk::vec::Rasterizer r;
  std::vector<uint8_t> mask(48 * 48);
  // Each iteration fills all 1,000 icons into the same mask. DoNotOptimize keeps those writes from
  // being discarded.
  for (auto _ : state) {
    for (const path& p : list) velkFill(r, p, mask);
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_Velk_Icons)->Unit(benchmark::kMicrosecond);

void BM_Cairo_Icons(benchmark::State& state) {
  const auto list = icons();
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, 48, 48);
  cairo_t* cr = cairo_create(surf);
  for (auto _ : state) {
    for (const path& p : list) cairoFill(cr, p);
    // The surface is flushed before its data is read so Cairo's rendering is complete.
    cairo_surface_flush(surf);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}
BENCHMARK(BM_Cairo_Icons)->Unit(benchmark::kMicrosecond);

void BM_FreeType_Icons(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  std::vector<ftOutline> list;
  // Conversion happens before the timed loop, so only rendering is measured.
  for (const path& p : icons()) list.push_back(toFreeType(p));
  std::vector<uint8_t> mask(48 * 48);
  for (auto _ : state) {
    for (ftOutline& o : list) freetypeFill(lib, o, mask);
    benchmark::DoNotOptimize(mask.data());
  }
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeType_Icons)->Unit(benchmark::kMicrosecond);

void BM_Velk_Polygon(benchmark::State& state) {
  const path p = bigPolygon();
  velk::vec::Rasterizer r;
  std::vector<uint8_t> mask(512 * 512);
  for (auto _ : state) {
    velkFill(r, p, mask);
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_Velk_Polygon)->Unit(benchmark::kMicrosecond);

void BM_Cairo_Polygon(benchmark::State& state) {
  const path p = bigPolygon();
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, 512, 512);
  cairo_t* cr = cairo_create(surf);
  for (auto _ : state) {
    cairoFill(cr, p);
    cairo_surface_flush(surf);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
  }
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}
BENCHMARK(BM_Cairo_Polygon)->Unit(benchmark::kMicrosecond);

void BM_FreeType_Polygon(benchmark::State& state) {
  FT_Library lib;
  FT_Init_FreeType(&lib);
  ftOutline o = toFreeType(bigPolygon());
  std::vector<uint8_t> mask(512 * 512);
  for (auto _ : state) {
    freetypeFill(lib, o, mask);
    benchmark::DoNotOptimize(mask.data());
  }
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_FreeType_Polygon)->Unit(benchmark::kMicrosecond);

// This case has no Cairo or FreeType twin here. BM_Interleaved_ThinPolylines gives the comparison
// with Cairo.
void BM_Velk_ThinPolylines(benchmark::State& state) {
  const auto list = polylines();
  velk::vec::Rasterizer r;
  std::vector<uint8_t> mask(800 * 400);
  for (auto _ : state) {
    for (const path& p : list) velkFill(r, p, mask);
    benchmark::DoNotOptimize(mask.data());
  }
}
BENCHMARK(BM_Velk_ThinPolylines)->Unit(benchmark::kMicrosecond);

// Ours and Cairo alternating within every iteration, so that drift in the
// machine's speed hits both; the counters give each side's mean time.
void BM_Interleaved_ThinPolylines(benchmark::State& state) {
  const auto list = polylines();
  velk::vec::Rasterizer r;
  std::vector<uint8_t> mask(800 * 400);
  cairo_surface_t* surf = cairo_image_surface_create(CAIRO_FORMAT_A8, 800, 400);
  cairo_t* cr = cairo_create(surf);
  using clock = std::chrono::steady_clock;
  // These totals accumulate across iterations. The benchmark's own reported time covers both sides
  // together.
  clock::duration ours{}, theirs{};
  for (auto _ : state) {
    const auto t0 = clock::now();
    for (const path& p : list) velkFill(r, p, mask);
    benchmark::DoNotOptimize(mask.data());
    const auto t1 = clock::now();
    for (const path& p : list) cairoFill(cr, p);
    cairo_surface_flush(surf);
    benchmark::DoNotOptimize(cairo_image_surface_get_data(surf));
    const auto t2 = clock::now();
    ours += t1 - t0;
    theirs += t2 - t1;
  }
  // Each total is divided by the iteration count to give a per-iteration mean. For example, 1,200
  // µs and 1,600 µs over 4 iterations give 300 and 400, a ratio of 0.75. Below 1 means ours took
  // less time, and the guard reports 0 when Cairo's time is zero.
  const auto n = static_cast<double>(state.iterations());
  const auto us = [&](clock::duration d) { return std::chrono::duration<double, std::micro>(d).count() / n; };
  state.counters["velk_us"] = us(ours);
  state.counters["cairo_us"] = us(theirs);
  state.counters["velk/cairo"] = us(theirs) > 0 ? us(ours) / us(theirs) : 0;
  cairo_destroy(cr);
  cairo_surface_destroy(surf);
}
BENCHMARK(BM_Interleaved_ThinPolylines)->Unit(benchmark::kMicrosecond);

}  // namespace
