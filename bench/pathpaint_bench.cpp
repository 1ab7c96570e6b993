// Path painting: fill and stroke masks beside FreeType's gray rasteriser and
// Cairo on the same flattened outline (the test window's allocation counter counts
// operator new), a mask-cache hit beside flattening
// and hashing alone, and unchanged rich-text spans beside encoding them
// anew. After the runs it prints each of our times over the peer's (below
// the goal given there: on target). The allocation benchmarks report
// allocs_per_paint, which must be 0.
#include <benchmark/benchmark.h>
#include <cairo.h>
#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_OUTLINE_H
#include FT_STROKER_H

#include <cmath>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <numbers>
#include <string>
#include <vector>

#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/paint/pathpaint.h"
#include "velk/ui/paint/richtext.h"
#include "velk/ui/uitest/uitest.h"
#include "ratios.h"

namespace {

using velk::ui::Path;
using velk::ui::Point;
using velk::ui::detail::flatPath;

// Places 2 × points vertices at equal angle steps, starting straight up (angle −π/2) and
// alternating the outer radius r0 on even steps with the inner radius r1 on odd ones. For example,
// points = 5 gives 10 vertices 36° apart.
Path star(float cx, float cy, float r0, float r1, int points) {
  Path p;
  for (int i = 0; i < 2 * points; ++i) {
    const double a = i * std::numbers::pi / points - std::numbers::pi / 2;
    const double r = static_cast<double>(i % 2 ? r1 : r0);
    const auto x = cx + static_cast<float>(r * std::cos(a)), y = cy + static_cast<float>(r * std::sin(a));
    // The first vertex opens the contour and each later one adds a straight edge; Close then joins
    // the last vertex back to the first.
    i ? p.LineTo(x, y) : p.MoveTo(x, y);
  }
  return p.Close();
}

// 1,000 icon-sized shapes: stars, circles and rounded blobs within 24 × 24.
std::vector<flatPath> icons() {
  // The shape kind cycles with i % 3 and k = i % 7 shrinks the radii. Stars get 5 to 8 points from
  // i % 4. Every shape stays inside 24 × 24 around the centre (12, 12).
  std::vector<flatPath> out(1000);
  for (std::size_t i = 0; i < out.size(); ++i) {
    Path p;
    const float k = static_cast<float>(i % 7);
    if (i % 3 == 0) {
      p = star(12, 12, 11 - k / 2, 5, 5 + static_cast<int>(i % 4));
    } else if (i % 3 == 1) {
      p.Circle(12, 12, 10 - k / 2).Circle(12, 12, 4);
    } else {
      p.MoveTo(2, 12).CubeTo(2, 2 + k, 22, 2, 22, 12).QuadTo(12, 24 - k, 2, 12).Close();
    }
    // Each shape is flattened once here, outside any timed loop, so the benchmarks time only mask
    // drawing.
    p.flatten(out[i], 1);
  }
  return out;
}

// A coverage mask of w × h bytes, read row after row with a row length of w. Cairo may grow pix
// past w × h to fit its own stride.
struct Mask {
  int w = 0, h = 0;
  std::vector<std::uint8_t> pix;
};

// The bounds come only from the largest coordinates, so the outline must lie at non-negative
// coordinates. The half width hw widens the mask for strokes. For bigCircle with hw = 4: 132 + 124
// + 4 = 260, so the mask is 261 × 261.
Mask sizeFor(const flatPath& f, float hw) {
  float x1 = 0, y1 = 0;
  for (const Point& q : f.pts) x1 = std::max(x1, q.X), y1 = std::max(y1, q.Y);
  Mask m;
  m.w = static_cast<int>(std::ceil(x1 + hw)) + 1, m.h = static_cast<int>(std::ceil(y1 + hw)) + 1;
  m.pix.resize(static_cast<std::size_t>(m.w) * static_cast<std::size_t>(m.h));
  return m;
}

// ---- Ours ----

struct Ours {
  // The rasterizer and the loop buffer are members, so each fill or stroke reuses them instead of
  // building new ones.
  velk::vec::Rasterizer r;
  std::vector<Point> loop;
  void fill(const flatPath& f, Mask& m) {
    // Reset before every shape, so nothing from the previous mask carries over.
    r.Reset(m.w, m.h);
    velk::ui::detail::fillInto(r, f, 0, 0);
    r.Mask(m.pix, m.w);
  }
  void stroke(const flatPath& f, float hw, Mask& m) {
    r.Reset(m.w, m.h);
    velk::ui::detail::strokeInto(r, f, hw, 0, 0, loop);
    r.Mask(m.pix, m.w);
  }
};

// ---- FreeType ----

struct FT {
  // pts, tags and ends are reused scratch buffers. An outline returned by outline() points into
  // them, so it stays valid only until the next call.
  FT_Library lib{};
  FT_Stroker stroker{};
  std::vector<FT_Vector> pts;
  std::vector<char> tags;
  std::vector<short> ends;
  FT() {
    FT_Init_FreeType(&lib);
    FT_Stroker_New(lib, &stroker);
  }
  ~FT() {
    FT_Stroker_Done(stroker);
    FT_Done_FreeType(lib);
  }
  FT_Outline outline(const flatPath& f, int h) {
    pts.clear(), tags.clear(), ends.clear();
    for (std::size_t i = 0; i < f.subpaths(); ++i) {
      for (std::size_t j = static_cast<std::size_t>(f.starts[i]); j < f.end(i); ++j) {
        // 26.6 fixed point, y up.
        pts.push_back({static_cast<FT_Pos>(f.pts[j].X * 64), static_cast<FT_Pos>((static_cast<float>(h) - f.pts[j].Y) * 64)});
        // Flattened paths hold only straight segments, so every point is tagged on-curve.
        tags.push_back(FT_CURVE_TAG_ON);
      }
      // Each contour end is the index of its last point, not a count.
      ends.push_back(static_cast<short>(pts.size() - 1));
    }
    FT_Outline o{};
    // These casts to short hold only while the outline has fewer than 32768 points and contours.
    o.n_contours = static_cast<short>(ends.size());
    o.n_points = static_cast<short>(pts.size());
    o.points = pts.data();
    o.tags = tags.data();
    o.contours = ends.data();
    return o;
  }
  void render(FT_Outline* o, Mask& m) {
    // The buffer is cleared first, so each timed draw writes a fresh mask like the other two
    // subjects do.
    std::memset(m.pix.data(), 0, m.pix.size());
    FT_Bitmap bm{};
    bm.rows = static_cast<unsigned>(m.h);
    bm.width = static_cast<unsigned>(m.w);
    bm.pitch = m.w;
    bm.buffer = m.pix.data();
    // 256 gray levels into a pitch of m.w bytes, matching the Mask layout.
    bm.num_grays = 256;
    bm.pixel_mode = FT_PIXEL_MODE_GRAY;
    FT_Raster_Params params{};
    params.target = &bm;
    params.flags = FT_RASTER_FLAG_AA;
    FT_Outline_Render(lib, o, &params);
  }
  void fill(const flatPath& f, Mask& m) {
    FT_Outline o = outline(f, m.h);
    render(&o, m);
  }
  void stroke(const flatPath& f, float hw, Mask& m) {
    FT_Outline o = outline(f, m.h);
    // The radius hw is given in 26.6 as well. Round caps and joins match the Cairo settings below,
    // so both peers draw the same stroke shape.
    FT_Stroker_Set(stroker, static_cast<FT_Fixed>(hw * 64), FT_STROKER_LINECAP_ROUND, FT_STROKER_LINEJOIN_ROUND, 0);
    FT_Stroker_ParseOutline(stroker, &o, 0);
    // The stroker reports its counts first, so the outline can be allocated exactly. Export
    // appends after n_points and n_contours, which is why both are reset to 0. The outline is
    // allocated and freed on every stroke, inside the timed work.
    FT_UInt np = 0, nc = 0;
    FT_Stroker_GetCounts(stroker, &np, &nc);
    FT_Outline out{};
    FT_Outline_New(lib, np, static_cast<FT_Int>(nc), &out);
    out.n_points = 0, out.n_contours = 0;
    FT_Stroker_Export(stroker, &out);
    render(&out, m);
    FT_Outline_Done(lib, &out);
  }
};

// ---- Cairo ----

void cairoPath(cairo_t* cr, const flatPath& f) {
  // starts[i] is the first point of subpath i and end(i) is one past its last. Only subpaths
  // marked closed get cairo_close_path.
  for (std::size_t i = 0; i < f.subpaths(); ++i) {
    const auto b = static_cast<std::size_t>(f.starts[i]);
    cairo_move_to(cr, static_cast<double>(f.pts[b].X), static_cast<double>(f.pts[b].Y));
    for (std::size_t j = b + 1; j < f.end(i); ++j) cairo_line_to(cr, static_cast<double>(f.pts[j].X), static_cast<double>(f.pts[j].Y));
    if (f.closed[i]) cairo_close_path(cr);
  }
}

void cairoDraw(const flatPath& f, float hw, Mask& m) {
  std::memset(m.pix.data(), 0, m.pix.size());
  // A8 rows in Cairo are padded to a multiple of 4 bytes, so the stride can exceed w. For w = 26
  // the stride is 28, and pix grows to hold stride × h bytes.
  const int stride = cairo_format_stride_for_width(CAIRO_FORMAT_A8, m.w);
  if (static_cast<int>(m.pix.size()) < stride * m.h) m.pix.resize(static_cast<std::size_t>(stride * m.h));
  // The surface and the context are created and destroyed on every draw, so their cost counts in
  // Cairo's time.
  cairo_surface_t* s = cairo_image_surface_create_for_data(m.pix.data(), CAIRO_FORMAT_A8, m.w, m.h, stride);
  cairo_t* cr = cairo_create(s);
  cairoPath(cr, f);
  // A positive hw selects a stroke of full width 2 × hw. Zero selects a nonzero-winding fill.
  if (hw > 0) {
    cairo_set_line_width(cr, 2 * static_cast<double>(hw));
    cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
    cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
    cairo_stroke(cr);
  } else {
    cairo_set_fill_rule(cr, CAIRO_FILL_RULE_WINDING);
    cairo_fill(cr);
  }
  cairo_destroy(cr);
  cairo_surface_destroy(s);
}

// ---- Subjects ----

template <class F>
void runIcons(benchmark::State& state, F&& draw) {
  // All 1,000 icons draw into one shared 26 × 26 mask. Its buffer of 26 × 28 bytes already fits
  // Cairo's padded stride, so Cairo never resizes it. One iteration draws every icon.
  const std::vector<flatPath> list = icons();
  Mask m;
  m.w = 26, m.h = 26, m.pix.resize(26 * 28);
  for (auto _ : state) {
    for (const flatPath& f : list) draw(f, m);
    benchmark::DoNotOptimize(m.pix.data());
  }
}

void BM_FillIcons_velk(benchmark::State& s) {
  Ours o;
  runIcons(s, [&](const flatPath& f, Mask& m) { o.fill(f, m); });
}
void BM_FillIcons_FreeType(benchmark::State& s) {
  FT ft;
  runIcons(s, [&](const flatPath& f, Mask& m) { ft.fill(f, m); });
}
void BM_FillIcons_Cairo(benchmark::State& s) {
  runIcons(s, [&](const flatPath& f, Mask& m) { cairoDraw(f, 0, m); });
}
BENCHMARK(BM_FillIcons_velk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillIcons_FreeType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillIcons_Cairo)->Unit(benchmark::kMicrosecond);

// Twelve points with outer radius 126 around (128, 128), so x and y span from 2 to 254.
flatPath bigStar() {
  flatPath f;
  star(128, 128, 126, 50, 12).flatten(f, 1);
  return f;
}
// The circle spans 8 to 256, leaving room on every side for a stroke with half width 4.
flatPath bigCircle() {
  flatPath f;
  Path().Circle(132, 132, 124).flatten(f, 1);
  return f;
}

template <class F>
void runOne(benchmark::State& state, const flatPath& f, float hw, F&& draw) {
  // The mask is sized once, before timing.
  Mask m = sizeFor(f, hw);
  for (auto _ : state) {
    draw(f, m);
    benchmark::DoNotOptimize(m.pix.data());
  }
}

void BM_FillStar_velk(benchmark::State& s) {
  Ours o;
  runOne(s, bigStar(), 0, [&](const flatPath& f, Mask& m) { o.fill(f, m); });
}
void BM_FillStar_FreeType(benchmark::State& s) {
  FT ft;
  runOne(s, bigStar(), 0, [&](const flatPath& f, Mask& m) { ft.fill(f, m); });
}
void BM_FillStar_Cairo(benchmark::State& s) {
  runOne(s, bigStar(), 0, [&](const flatPath& f, Mask& m) { cairoDraw(f, 0, m); });
}
BENCHMARK(BM_FillStar_velk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillStar_FreeType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_FillStar_Cairo)->Unit(benchmark::kMicrosecond);

void BM_StrokeCircle_velk(benchmark::State& s) {
  Ours o;
  runOne(s, bigCircle(), 4, [&](const flatPath& f, Mask& m) { o.stroke(f, 4, m); });
}
void BM_StrokeCircle_FreeType(benchmark::State& s) {
  FT ft;
  runOne(s, bigCircle(), 4, [&](const flatPath& f, Mask& m) { ft.stroke(f, 4, m); });
}
void BM_StrokeCircle_Cairo(benchmark::State& s) {
  runOne(s, bigCircle(), 4, [&](const flatPath& f, Mask& m) { cairoDraw(f, 4, m); });
}
BENCHMARK(BM_StrokeCircle_velk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrokeCircle_FreeType)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StrokeCircle_Cairo)->Unit(benchmark::kMicrosecond);

// A painter of a test window over the box-glyph text engine.
struct Window {
  // eng is declared before sys, so its nullptr initializer runs first. NewBoxGlyphSystem then
  // fills eng through the pointer. In the reverse order the initializer would run last and
  // overwrite that value.
  velk::text::texttest::BoxGlyphs* eng = nullptr;
  std::unique_ptr<velk::text::System> sys = velk::text::texttest::NewBoxGlyphSystem(&eng);
  std::unique_ptr<velk::ui::uitest::Window> w;
  Window() {
    // The engine sees the box-glyph text system only while the test window is built and attached.
    // Frame then runs once to create the paint state that painter() reads.
    velk::ui::detail::setEngineTextSystem(sys.get());
    w = std::make_unique<velk::ui::uitest::Window>();
    w->Attach([](velk::ui::Context&) {});
    velk::ui::detail::setEngineTextSystem(nullptr);
    w->Frame();
  }
  velk::ui::Painter& painter() {
    // Each call clears the recorded ops and glyphs and resets scale, opacity, transform and a 320
    // × 200 clip, so every paint starts from the same state.
    velk::ui::Painter& p = w->Peek().paintState.get().painter;
    p.s->Ops.clear(), p.s->Glyphs.clear();
    p.scale = 1, p.opacity = 1, p.transform = {}, p.clip = {0, 0, 320, 200};
    return p;
  }
};

Path hundredPoints() {
  Path p;
  for (int i = 0; i < 100; ++i) {
    const double a = i * 2 * std::numbers::pi / 100;
    const double r = i % 2 ? 20 : 24;
    const auto x = static_cast<float>(30 + r * std::cos(a)), y = static_cast<float>(30 + r * std::sin(a));
    i ? p.LineTo(x, y) : p.MoveTo(x, y);
  }
  return p.Close();
}

// The untimed first fill caches the mask, so each timed fill of the same path is a hit. The lists
// are cleared on every iteration so they do not grow.
void BM_MaskHit_velk(benchmark::State& state) {
  Window w;
  const Path p = hundredPoints();
  velk::ui::Painter& pt = w.painter();
  pt.FillPath(p, velk::ui::RGBA(0, 0, 0));
  for (auto _ : state) {
    pt.s->Ops.clear(), pt.s->Glyphs.clear();
    pt.FillPath(p, velk::ui::RGBA(0, 0, 0));
  }
}
void BM_MaskHit_FlattenAndHash(benchmark::State& state) {
  const Path p = hundredPoints();
  flatPath f;
  for (auto _ : state) {
    // The peer repeats only flattening the path and computing its key, the work done before a
    // cached mask can be looked up.
    p.flatten(f, 1);
    benchmark::DoNotOptimize(velk::ui::detail::pathKey(f, 0, 0, 0));
  }
}
BENCHMARK(BM_MaskHit_velk);
BENCHMARK(BM_MaskHit_FlattenAndHash);

std::vector<velk::ui::Span> hundredSpans() {
  std::vector<velk::ui::Span> s(100);
  for (std::size_t i = 0; i < s.size(); ++i) {
    s[i].Text = "span " + std::to_string(i) + " ";
    s[i].Weight = i % 2 ? 700 : 0;
    s[i].Color = velk::ui::RGBA(static_cast<std::uint8_t>(i), 0, 0);
  }
  return s;
}

void BM_Spans_velk(benchmark::State& state) {
  const auto spans = hundredSpans();
  velk::ui::detail::spanCache c;
  // One untimed join and update primes the cache, so the loop measures spans that have not
  // changed.
  c.join(spans), c.update(spans);
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.join(spans).data());
    c.update(spans);
    benchmark::DoNotOptimize(c.key.data());
  }
}
void BM_Spans_EncodeAnew(benchmark::State& state) {
  const auto spans = hundredSpans();
  for (auto _ : state) {
    std::string t;
    // The peer rebuilds the joined text and the encoding on every iteration.
    for (const auto& s : spans) t += s.Text;
    benchmark::DoNotOptimize(t.data());
    benchmark::DoNotOptimize(velk::ui::detail::encodeSpans(spans));
  }
}
BENCHMARK(BM_Spans_velk);
BENCHMARK(BM_Spans_EncodeAnew);

// A second paint of 1,000 paths and 100 unchanged spans: no allocation.
void BM_SecondPaintAllocations(benchmark::State& state) {
  Window w;
  std::vector<Path> paths(1000);
  // Outer radii run from 20 to 26.125 in steps of 1/8, one for each of the 50 values of i % 50.
  // For example, i = 9 gives 21.125. The same 50 shapes repeat across all 1,000 paths.
  for (std::size_t i = 0; i < paths.size(); ++i) paths[i] = star(30, 30, 20 + static_cast<float>(i % 50) / 8, 8, 5);
  const auto spans = hundredSpans();
  velk::ui::detail::spanCache c;
  auto paint = [&] {
    velk::ui::Painter& p = w.painter();
    for (const Path& q : paths) p.FillPath(q, velk::ui::RGBA(0, 0, 0));
    benchmark::DoNotOptimize(c.join(spans).data());
    c.update(spans);
  };
  // Warm up as frames do: a paint that filled the atlas makes room and
  // paints again.
  for (int i = 0; i < 4; ++i) {
    // Four warm-up frames. Whenever a paint fills the text system, MakeRoom runs and the next
    // frame paints again, so the timed paints start from settled caches.
    w.sys->BeginFrame();
    paint();
    if (w.sys->Full()) w.sys->MakeRoom();
  }
  std::int64_t allocs = 0, paints = 0;
  for (auto _ : state) {
    // Only allocations counted during paint() itself go into the total.
    const std::int64_t before = static_cast<std::int64_t>(velk::ui::uitest::Allocations());
    paint();
    allocs += static_cast<std::int64_t>(velk::ui::uitest::Allocations()) - before;
    ++paints;
  }
  // The count is averaged over all timed paints. Any value above 0 means a repeated paint still
  // allocates.
  state.counters["allocs_per_paint"] = static_cast<double>(allocs) / static_cast<double>(paints);
}
BENCHMARK(BM_SecondPaintAllocations)->Unit(benchmark::kMicrosecond);

// The console output, then each subject's velk time over each peer's.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    // Goals are looked up by "subject impl". A pair with no goal prints 0.0.
    static const std::map<std::string, double> goals = {
        {"FillIcons FreeType", 1.5}, {"FillIcons Cairo", 1},  {"FillStar FreeType", 1.5},
        {"FillStar Cairo", 1},       {"StrokeCircle FreeType", 2}, {"StrokeCircle Cairo", 2},
        {"MaskHit FlattenAndHash", 1.5}, {"Spans EncodeAnew", 0.3}};
    GetOutputStream() << "\nvelk time / peer time (goal: at most)\n";
    // bySubject maps each subject to its implementations' times in seconds. Subjects without a
    // velk time are skipped, and peers at zero or below are skipped so that no division by zero
    // occurs.
    for (const auto& [subject, impls] : bySubject()) {
      auto ours = impls.find("velk");
      if (ours == impls.end()) continue;
      for (const auto& [impl, secs] : impls) {
        if (impl == "velk" || secs <= 0) continue;
        const auto g = goals.find(subject + " " + impl);
        // velk time over peer time. For example, velk at 3 µs and FreeType at 2 µs prints 1.50
        // beside the goal 1.5.
        line("  %-14s %-14s %6.2f  (%.1f)\n", subject.c_str(), impl.c_str(), ours->second / secs,
             g == goals.end() ? 0.0 : g->second);
      }
    }
  }
};

}  // namespace

// The Ratios reporter prints the usual console table, then the ratio lines after all runs.
int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
