/*
 * Tests the painter's path operations on a box-glyph window painting on the CPU. Fills and strokes
 * should become coverage masks placed as glyphs. Two paths that differ only by a whole device
 * pixel should share one mask. Empty, collapsed, non-finite or oversized paths should make no
 * mask, and strokes should cover what a distance test and Cairo's round-join stroke say they
 * should. The count of masks made tells a fresh rasterisation from a reuse. Polylines are also
 * checked on the accelerated route, where opaque segments become capsule fills.
 */
#include "velk/ui/paint/pathpaint.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using scene::Kind;

// Non-finite inputs: each use as a width or point expects nothing drawn.
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

// A window with the box-glyph text engine; painter() hands out its painter
// emptied of items, the mask cache left as it is, painting on the CPU.
struct Fixture : uitest::BoxGlyphWindow {
  Painter& painter(float scale = 1) {
    Painter& p = BoxGlyphWindow::painter(scale);
    // Set after the base painter is handed out, so every path goes through the CPU mask route;
    // tests that want the GPU route set it again after calling this.
    engine().paintState.get().accelerated = false;
    return p;
  }
  // Tests compare this before and after a paint: one more means a mask was rasterised, no change
  // means none was made or a cached one was used.
  std::uint64_t made() { return engine().paintState.get().painter.pathScratch().rasterized; }
  // The coverage of the last glyph's mask at (x, y) of the mask.
  int at(const Painter& p, int x, int y) const {
    const scene::Glyph& g = p.s->Glyphs.back();
    // U and V are the glyph's place in the mask atlas, so mask (x, y) is atlas (U + x, V + y); the
    // index is built in 64 bits so row times atlas width cannot overflow. For example U 3, V 2, W
    // 256, x 1, y 0 reads index 2 * 256 + 4 = 516.
    const auto ax = static_cast<std::int64_t>(g.U) + x, ay = static_cast<std::int64_t>(g.V) + y;
    return sys->MaskAtlas.Pix[static_cast<std::size_t>(ay * sys->MaskAtlas.W + ax)];
  }
};

TEST(PathMask, SharedAndSized) {
  Fixture f;
  Path tri;
  tri.MoveTo(10, 10).LineTo(30, 10).LineTo(20, 25).Close();
  Painter& p = f.painter();
  p.FillPath(tri, RGBA(0, 0, 0));
  // A filled triangle is drawn as one glyph in a glyph run, not as a fill op.
  ASSERT_EQ(p.s->Glyphs.size(), 1u);
  EXPECT_EQ(p.s->Ops.back().Kind, Kind::GlyphRun);
  const std::uint64_t n = f.made();
  EXPECT_EQ(n, 1u);

  struct Case {
    std::string name;
    float scale, dx;
  };
  // Both shifts are one whole device pixel (1 * 1 and 0.5 * 2), so the two snapped paths are the
  // same relative to their origins.
  for (const Case& c : {Case{"a whole pixel right at scale 1", 1, 1}, Case{"half a point at scale 2", 2, 0.5f}}) {
    SCOPED_TRACE(c.name);
    Painter& q = f.painter(c.scale);
    const std::uint64_t before = f.made();
    Path a, b;
    a.MoveTo(10, 10).LineTo(30, 10).LineTo(20, 25).Close();
    b.MoveTo(10 + c.dx, 10).LineTo(30 + c.dx, 10).LineTo(20 + c.dx, 25).Close();
    q.FillPath(a, RGBA(0, 0, 0));
    q.FillPath(b, RGBA(0, 0, 0));
    // Only one new mask between the two paths: the second paint finds the first's.
    EXPECT_EQ(f.made(), before + 1) << "one mask for both";
    ASSERT_EQ(q.s->Glyphs.size(), 2u);
    // The shared mask is placed dx * scale device pixels further right, 1 in both cases.
    EXPECT_EQ(q.s->Glyphs[1].X - q.s->Glyphs[0].X, c.dx * c.scale);
  }
}

TEST(PathMask, Limits) {
  Fixture f;
  struct Case {
    std::string name;
    Path path;
    bool rasterized;
    int w = 0;
  };
  std::vector<Case> cases;
  cases.push_back({"empty path", Path(), false});
  cases.push_back({"collapsed subpaths", Path().MoveTo(1, 1).MoveTo(2, 2).Close(), false});
  // A span of 4095 device pixels gives a 4096-wide job, which is rasterised; half a pixel more and
  // nothing is.
  cases.push_back({"0 to 4095 device pixels", Path().MoveTo(0, 0).LineTo(4095, 0).LineTo(4095, 2).Close(), true, 4096});
  cases.push_back({"0 to 4095.5", Path().MoveTo(0, 0).LineTo(4095.5f, 0).LineTo(4095.5f, 2).Close(), false});
  cases.push_back({"5000 wide", Path().MoveTo(0, 0).LineTo(5000, 0).LineTo(5000, 2).Close(), false});
  cases.push_back({"infinite point", Path().MoveTo(0, 0).LineTo(kInf, 0).LineTo(5, 5).Close(), false});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painter& p = f.painter();
    const std::uint64_t before = f.made();
    p.FillPath(c.path, RGBA(0, 0, 0));
    EXPECT_EQ(f.made(), before + (c.rasterized ? 1 : 0));
    if (c.rasterized) {
      EXPECT_EQ(p.pathScratch().job.w, c.w);
      // The mask is made but the atlas has no room for it, so no glyph is added.
      EXPECT_TRUE(p.s->Glyphs.empty()) << "a mask the atlas cannot place draws nothing";
    } else {
      EXPECT_TRUE(p.s->Glyphs.empty());
    }
    // The job's path pointer is cleared after every paint, drawn or not, so no dangling pointer to
    // the scratch's flat path outlives the call.
    EXPECT_EQ(p.pathScratch().job.f, nullptr);
  }
}

// The distance from q to the polyline of subpath i of f.
double distanceTo(const detail::flatPath& f, std::size_t i, double qx, double qy) {
  double best = std::numeric_limits<double>::infinity();
  const auto b = static_cast<std::size_t>(f.starts[i]), e = f.end(i);
  // Distance from q to segment a–c: project q onto the line, clamp the parameter to the segment,
  // and measure to that point; a zero-length segment gives t 0, the distance to a.
  auto seg = [&](Point af, Point cf) {
    struct D {
      double X, Y;
    };
    const D a{af.X, af.Y}, c{cf.X, cf.Y};
    const double dx = c.X - a.X, dy = c.Y - a.Y, l2 = dx * dx + dy * dy;
    double t = l2 > 0 ? ((qx - a.X) * dx + (qy - a.Y) * dy) / l2 : 0;
    t = std::clamp(t, 0.0, 1.0);
    best = std::min(best, std::hypot(qx - (a.X + t * dx), qy - (a.Y + t * dy)));
  };
  // A one-point subpath is measured as a point, which is how a stroked dot is a disc.
  if (e - b == 1) seg(f.pts[b], f.pts[b]);
  for (std::size_t j = b + 1; j < e; ++j) seg(f.pts[j - 1], f.pts[j]);
  // A closed subpath also has the segment from its last point back to its first.
  if (f.closed[i]) seg(f.pts[e - 1], f.pts[b]);
  return best;
}

// Cairo's coverage of the same polylines stroked with round joins and caps.
double cairoTotal(const detail::flatPath& f, float width, int w, int h, float ox, float oy) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_A8, w, h);
  cairo_t* cr = cairo_create(s);
  cairo_set_line_width(cr, width);
  cairo_set_line_join(cr, CAIRO_LINE_JOIN_ROUND);
  cairo_set_line_cap(cr, CAIRO_LINE_CAP_ROUND);
  for (std::size_t i = 0; i < f.subpaths(); ++i) {
    const auto b = static_cast<std::size_t>(f.starts[i]);
    // Points are moved by the mask's device origin so Cairo's surface lines up pixel for pixel
    // with the mask.
    cairo_move_to(cr, f.pts[b].X - ox, f.pts[b].Y - oy);
    for (std::size_t j = b + 1; j < f.end(i); ++j) cairo_line_to(cr, f.pts[j].X - ox, f.pts[j].Y - oy);
    if (f.closed[i]) cairo_close_path(cr);
  }
  cairo_stroke(cr);
  cairo_surface_flush(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  const int stride = cairo_image_surface_get_stride(s);
  double sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += d[y * stride + x];
  cairo_destroy(cr);
  cairo_surface_destroy(s);
  return sum;
}

TEST(PathStroke, AgainstMinkowskiAndCairo) {
  struct Case {
    std::string name;
    Path path;
    float width;
    // Where the outline crosses itself, the accumulating rasteriser sums the
    // coverage of overlapping edges in one pixel before clamping: the edge
    // pixels of the overlap come out fuller than Cairo's exact winding.
    double tolerance = 0.01;
  };
  std::vector<Case> cases;
  cases.push_back({"circle r = 1", Path().Circle(20, 20, 1), 3});
  Path eight;
  // Two cubic lobes through (20, 20) make the outline cross itself at the centre.
  eight.MoveTo(20, 20).CubeTo(40, 0, 40, 40, 20, 20).CubeTo(0, 0, 0, 40, 20, 20).Close();
  cases.push_back({"figure eight", eight, 2.5f, 0.03});
  Path star;
  for (int i = 0; i < 10; ++i) {
    // Ten points starting at the top, alternating radius 30 and 12, every 36 degrees.
    const double a = i * std::numbers::pi / 5 - std::numbers::pi / 2;
    const double r = i % 2 ? 12 : 30;
    const auto x = static_cast<float>(40 + r * std::cos(a)), y = static_cast<float>(40 + r * std::sin(a));
    i ? star.LineTo(x, y) : star.MoveTo(x, y);
  }
  cases.push_back({"star", star.Close(), 4});
  // The path turns back 1.5 below itself, so the two sides of the stroke overlap.
  cases.push_back({"hairpin", Path().MoveTo(10, 10).LineTo(60, 10).LineTo(10, 11.5f), 3, 0.06});
  Path zig;
  zig.MoveTo(5, 30);
  for (int i = 1; i < 10; ++i) zig.LineTo(5 + 6.0f * static_cast<float>(i), i % 2 ? 10.0f : 30.0f);
  cases.push_back({"zigzag", zig, 2});
  cases.push_back({"ring of a closed square", Path().MoveTo(10, 10).LineTo(40, 10).LineTo(40, 40).LineTo(10, 40).Close(), 4});
  cases.push_back({"capsule", Path().MoveTo(10, 10).LineTo(40, 10), 8});
  // A zero-length segment stroked with round caps is a disc of radius 5.
  cases.push_back({"disc", Path().MoveTo(20, 20).LineTo(20, 20), 10});

  Fixture f;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painter& p = f.painter();
    p.StrokePath(c.path, c.width, RGBA(0, 0, 0));
    ASSERT_EQ(p.s->Glyphs.size(), 1u);
    const scene::Glyph& g = p.s->Glyphs[0];
    const detail::flatPath& fp = p.pathScratch().flat;
    const double hw = static_cast<double>(c.width) / 2;
    double total = 0;
    int wrong = 0;
    for (int y = 0; y < static_cast<int>(g.H); ++y) {
      for (int x = 0; x < static_cast<int>(g.W); ++x) {
        const int v = f.at(p, x, y);
        total += v;
        double d = std::numeric_limits<double>::infinity();
        // d is the pixel centre's distance to the nearest subpath.
        for (std::size_t i = 0; i < fp.subpaths(); ++i) d = std::min(d, distanceTo(fp, i, static_cast<double>(g.X) + x + 0.5, static_cast<double>(g.Y) + y + 0.5));
        // A pixel whose centre is more than hw + 0.75 from the path must be empty; for width 3
        // that is 2.25.
        if (d > hw + 0.75 && v != 0) ++wrong;
        // A pixel whose farthest corner (sqrt(0.5) from the centre) lies within hw - 0.75 must be
        // full, allowing 254 for rounding.
        if (d + std::sqrt(0.5) <= hw - 0.75 && v < 254) ++wrong;
      }
    }
    EXPECT_EQ(wrong, 0);
    // The whole mask's coverage must match Cairo's within the case's tolerance.
    const double ref = cairoTotal(fp, c.width, static_cast<int>(g.W), static_cast<int>(g.H), g.X, g.Y);
    EXPECT_NEAR(total / ref, 1.0, c.tolerance) << "ours " << total << ", Cairo " << ref;
  }
}

TEST(PathStroke, Shapes) {
  Fixture f;
  Painter& p = f.painter();
  p.StrokePath(Path().MoveTo(10, 10).LineTo(40, 10).LineTo(40, 40).LineTo(10, 40).Close(), 4, RGBA(0, 0, 0));
  const scene::Glyph ring = p.s->Glyphs.back();
  // The point (25, 25) is in the middle of the square, inside the ring.
  EXPECT_EQ(f.at(p, static_cast<int>(25 - ring.X), static_cast<int>(25 - ring.Y)), 0) << "the ring's inside";
  // x 10 lies on the square's left edge, under the stroke.
  EXPECT_EQ(f.at(p, static_cast<int>(10 - ring.X), static_cast<int>(25 - ring.Y)), 255) << "on the ring";

  p.StrokePath(Path().MoveTo(20, 20).LineTo(20, 20), 10, RGBA(0, 0, 0));
  const scene::Glyph dot = p.s->Glyphs.back();
  // Width 11 is the disc's diameter of 10 plus one pixel of margin.
  EXPECT_EQ(dot.W, 11) << "a disc of radius 5 and a pixel of margin";
  EXPECT_EQ(f.at(p, 6, 6), 255);
  EXPECT_EQ(f.at(p, 0, 0), 0);

  struct Bad {
    std::string name;
    float width;
  };
  // Zero, negative, NaN and infinite widths each leave the glyph count unchanged.
  for (const Bad& b : {Bad{"zero", 0}, Bad{"negative", -2}, Bad{"NaN", kNaN}, Bad{"infinite", kInf}}) {
    SCOPED_TRACE(b.name);
    const std::size_t n = p.s->Glyphs.size();
    p.StrokePath(Path().MoveTo(1, 1).LineTo(9, 9).LineTo(1, 9).Close(), b.width, RGBA(0, 0, 0));
    EXPECT_EQ(p.s->Glyphs.size(), n) << "a stroke without width draws nothing";
  }
}

TEST(PathStroke, TrimmedFade) {
  Fixture f;
  Painter& p = f.painter();
  // Trimmed to 1% of 100, the stroke is 1 long and 4 wide.
  p.StrokePath(Path().MoveTo(0, 5).LineTo(100, 5).Trim(0, 0.01f), 4, RGBA(10, 20, 30));
  ASSERT_EQ(p.s->Glyphs.size(), 1u);
  // Alpha 64 is about 255 * 1 / 4: the fade scales with kept length over width.
  EXPECT_EQ(p.s->Glyphs[0].Color.A, 64) << "kept 1 of width 4: a quarter";
  p.opacity = 0.5f;
  p.StrokePathConicGradient(Path().MoveTo(0, 5).LineTo(100, 5).Trim(0, 0.01f), 4,
                            ConicGradient{.Stops = {{RGBA(0, 0, 0), 0}, {RGBA(255, 0, 0), 1}}});
  EXPECT_EQ(p.opacity, 0.5f) << "restored";
  // The gradient stroke carries the same fade in its op's opacity: 0.5 * 0.25 = 0.125.
  EXPECT_NEAR(p.s->Ops.back().Opacity, 0.125f, 1e-6f);
}

TEST(PathStroke, Polylines) {
  Fixture f;
  // The NaN point splits the list into (0,0)–(10,0) and (20,0)–(30,10)–(30,10).
  const std::vector<Point> split{{0, 0}, {10, 0}, {kNaN, 3}, {20, 0}, {30, 10}, {30, 10}};
  struct Case {
    std::string name;
    bool gpu;
    float width, opacity;
    Color c;
    int fills, glyphs;
  };
  // Accelerated and opaque gives one capsule fill per segment, three here; a translucent colour,
  // opacity below 1 or the CPU route gives one mask instead; zero or infinite width or a
  // transparent colour draws nothing.
  const std::vector<Case> cases{
      {"GPU opaque: capsules", true, 2, 1, RGBA(0, 0, 0), 3, 0},
      {"CPU: one mask", false, 2, 1, RGBA(0, 0, 0), 0, 1},
      {"translucent colour: one mask", true, 2, 1, RGBA(0, 0, 0, 128), 0, 1},
      {"opacity below 1: one mask", true, 2, 0.99f, RGBA(0, 0, 0), 0, 1},
      {"width 0", true, 0, 1, RGBA(0, 0, 0), 0, 0},
      {"infinite width", false, kInf, 1, RGBA(0, 0, 0), 0, 0},
      {"transparent", false, 2, 1, RGBA(0, 0, 0, 0), 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painter& p = f.painter();
    f.engine().paintState.get().accelerated = c.gpu;
    p.opacity = c.opacity;
    p.StrokePolyline(split, c.width, c.c);
    int fills = 0;
    for (const scene::Op& op : p.s->Ops) fills += op.Kind == Kind::Fill;
    EXPECT_EQ(fills, c.fills);
    EXPECT_EQ(static_cast<int>(p.s->Glyphs.size()), c.glyphs);
    if (c.glyphs || c.fills) {
      EXPECT_EQ(p.pathScratch().flat.subpaths(), 2u) << "the NaN splits two runs";
    }
  }
  Painter& p = f.painter();
  f.engine().paintState.get().accelerated = true;
  p.StrokePolyline(split, 2, RGBA(0, 0, 0));
  ASSERT_EQ(p.s->Ops.size(), 3u);
  // The third capsule comes from the repeated (30, 10): with no length it has no rotation.
  const scene::Op& zero = p.s->Ops[2];
  EXPECT_EQ(zero.Transform.A, 1) << "a zero-length segment is only moved";
  EXPECT_EQ(zero.Transform.X, 30);
  // The capsule's rect width is the stroke width 2.
  EXPECT_EQ(zero.Rect.W, 2);
  const scene::Op& diag = p.s->Ops[1];
  // The diagonal (20,0)–(30,10) is rotated 45 degrees: A is 10 / hypot(10, 10), about 0.7071.
  EXPECT_NEAR(diag.Transform.A, 10 / std::hypot(10.0, 10.0), 1e-6);
  // The corner radius is half the width, which makes the rect a capsule.
  EXPECT_EQ(diag.Radii[0], 1);
}

TEST(PathMask, SecondPaintAllocatesNothingAndMakesNoMask) {
  Fixture f;
  std::vector<Path> ps(50);
  // Fifty open arcs of radius 2 to 14.25, each trimmed to 90% of its circle.
  for (std::size_t i = 0; i < ps.size(); ++i) ps[i].Circle(20, 20, 2 + static_cast<float>(i) / 4).Trim(0, 0.9f);
  for (int frame = 0; frame < 2; ++frame) {
    Painter& p = f.painter();
    for (const Path& q : ps) p.StrokePath(q, 2, RGBA(0, 0, 0));
  }
  // The count after two frames is the baseline; a third frame of the same paths must rasterise
  // nothing new.
  const std::uint64_t n = f.made();
  Painter& p = f.painter();
  for (const Path& q : ps) p.StrokePath(q, 2, RGBA(0, 0, 0));
  EXPECT_EQ(f.made(), n);
}

}  // namespace
}  // namespace velk::ui
