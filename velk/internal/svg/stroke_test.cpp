#include "velk/internal/svg/stroke.h"

#include <cmath>
#include <limits>
#include <numbers>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/svg/render.h"
#include "velk/internal/svg/svgtest/svgtest.h"

namespace velk::svg {
namespace {

using svgtest::Pixels;

Polys line(std::vector<Point> pts, bool closed = false) {
  Polys p;
  p.Start(pts[0]);
  for (size_t i = 1; i < pts.size(); ++i) p.Add(pts[i]);
  p.End(closed);
  return p;
}

struct Bounds {
  double x0 = 1e9, y0 = 1e9, x1 = -1e9, y1 = -1e9;
};

Bounds bounds(const Polys& p) {
  Bounds b;
  for (Point q : p.Pts) {
    b.x0 = std::min(b.x0, q.X);
    b.y0 = std::min(b.y0, q.Y);
    b.x1 = std::max(b.x1, q.X);
    b.y1 = std::max(b.y1, q.Y);
  }
  return b;
}

Polys outline(const Polys& in, double width, uint8_t cap, uint8_t join = 0, double miter = 4, double tol = 0.1) {
  Polys out;
  Stroker s;
  s.HW = width / 2;
  s.Cap = cap;
  s.Join = join;
  s.Miter = miter;
  s.Tol = tol;
  s.Out = &out;
  s.Stroke(in);
  return out;
}

// The summed coverage of an image, in pixels.
double area(const Pixels& p) {
  double a = 0;
  for (size_t i = 3; i < p.Pix.size(); i += 4) a += p.Pix[i] / 255.0;
  return a;
}

std::string doc(int w, int h, std::string_view body) {
  return fmt::format(R"~(<svg xmlns="http://www.w3.org/2000/svg" width="{}" height="{}">{}</svg>)~", w, h, body);
}

TEST(StrokerTest, CapExtents) {
  const struct {
    const char* name;
    uint8_t cap;
    Bounds want;
    double tol;  // round corners sit a little beyond the radius, keeping the area
  } rows[] = {
      {"butt", 0, {0, 4, 10, 6}, 1e-9},
      {"round", 1, {-1, 4, 11, 6}, 0.06},
      {"square", 2, {-1, 4, 11, 6}, 1e-9},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Bounds b = bounds(outline(line({{0, 5}, {10, 5}}), 2, r.cap));
    EXPECT_NEAR(b.x0, r.want.x0, r.tol);
    EXPECT_NEAR(b.y0, r.want.y0, 1e-9);
    EXPECT_NEAR(b.x1, r.want.x1, r.tol);
    EXPECT_NEAR(b.y1, r.want.y1, 1e-9);
  }
}

TEST(StrokerTest, RoundPiecesKeepTheirArea) {
  // A 40-wide line of length 100 with round caps: a rectangle and a disc.
  Pixels p = svgtest::RenderText(
      doc(200, 100, R"~(<path d="M50 50 H150" stroke="black" stroke-width="40" stroke-linecap="round"/>)~"), 200, 100);
  const double exact = 100 * 40 + std::numbers::pi * 20 * 20;
  EXPECT_NEAR(area(p), exact, exact * 0.005);
  // A disc from a single point, M x y Z, of radius 8.
  p = svgtest::RenderText(
      doc(40, 40, R"~(<path d="M20 20 Z" stroke="black" stroke-width="16" stroke-linecap="round"/>)~"), 40, 40);
  EXPECT_NEAR(area(p), std::numbers::pi * 64, std::numbers::pi * 64 * 0.005);
}

TEST(StrokerTest, WedgeSegments) {
  const struct {
    double hw, tol, sweep;
    int want;
  } rows[] = {
      {10, 0.1, std::numbers::pi, 12},     {10, 0.1, 2 * std::numbers::pi, 23},
      {1, 0.1, 2 * std::numbers::pi, 8},   {10, 0.01, std::numbers::pi, 36},
      {10, 0.01, 2 * std::numbers::pi, 71}, {1e-300, 0.1, std::numbers::pi, 1},
      {10, 1e-300, std::numbers::pi, 1}, {10, 1e-7, std::numbers::pi, 256}, {10, std::nan(""), std::numbers::pi, 1},
      {10, 0.1, std::nan(""), 1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(fmt::format("hw {} tol {} sweep {}", r.hw, r.tol, r.sweep));
    Polys out;
    Stroker s;
    s.HW = r.hw;
    s.Tol = r.tol;
    s.Out = &out;
    EXPECT_EQ(s.WedgeSegments(r.sweep), r.want);
    if (std::isnan(r.sweep) || std::isnan(r.tol)) continue;
    s.Wedge({0, 0}, {r.hw, 0}, r.sweep);
    ASSERT_EQ(out.Len(), 1u);
    // A full disc has one corner per segment; a partial one adds the centre
    // and its two exact ends.
    const bool full = r.sweep >= 2 * std::numbers::pi;
    EXPECT_EQ(out.Poly(0).size(), static_cast<size_t>(full ? r.want : r.want + 2));
  }
}

TEST(StrokerTest, MiterLimit) {
  // A closed square: a 90° turn has a miter of 1/cos 45° = 1.41421 widths.
  // The outer corner pixel (8, 8) is covered by a miter, not by a bevel.
  const struct {
    const char* name;
    const char* attrs;
    int corner;
  } rows[] = {
      {"miter at 1.4143", R"~(stroke-miterlimit="1.4143")~", 255},
      {"beveled at 1.4", R"~(stroke-miterlimit="1.4")~", 0},
      {"bevel", R"~(stroke-linejoin="bevel")~", 0},
      {"miter-clip is drawn as a miter", R"~(stroke-linejoin="miter-clip")~", 255},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Pixels p = svgtest::RenderText(
        doc(40, 40, fmt::format(R"~(<rect x="10" y="10" width="20" height="20" fill="none" stroke="black" )~"
                                R"~(stroke-width="4" {}/>)~",
                                r.attrs)),
        40, 40);
    EXPECT_EQ(p.At(8, 8)[3], r.corner);
    EXPECT_EQ(p.At(9, 10)[3], 255);
  }
  // With the default limit 4 a turn beyond about 151° is beveled: an inner
  // angle of 20° would reach 5.76 half widths past the vertex.
  Bounds sharp = bounds(outline(line({{0, 0}, {100, 0}, {0, 35.3}}), 2, 0, 0, 4));
  EXPECT_LE(sharp.x1, 101);
  Bounds blunt = bounds(outline(line({{0, 0}, {100, 0}, {0, 60}}), 2, 0, 0, 4));
  EXPECT_GT(blunt.x1, 101.5);
}

TEST(StrokerTest, Shapes) {
  // Each row draws a body into a 40 × 40 image and checks pixels: (x, y, alpha).
  struct Probe {
    int x, y;
    int alpha;
  };
  const struct {
    const char* name;
    const char* body;
    double area;  // the painted area, ±1 %; negative to skip
    std::vector<Probe> probes;
  } rows[] = {
      {"M Z round: a disc of radius 2", R"~(<path d="M10 10 Z" stroke="black" stroke-width="4" stroke-linecap="round"/>)~",
       std::numbers::pi * 4, {{10, 10, 255}, {13, 10, 0}}},
      {"M Z butt: nothing", R"~(<path d="M10 10 Z" stroke="black" stroke-width="4"/>)~", 0, {}},
      {"M Z square: 4 × 4 on the user axes",
       R"~(<path d="M10 10 Z" stroke="black" stroke-width="4" stroke-linecap="square"/>)~", 16,
       {{8, 8, 255}, {11, 11, 255}, {7, 10, 0}, {12, 10, 0}}},
      {"M Z square turned with the transform",
       R"~(<path d="M20 20 Z" stroke="black" stroke-width="8" stroke-linecap="square" transform="rotate(45 20 20)"/>)~",
       64, {{20, 16, 255}, {15, 15, 0}}},
      {"figure eight solid where it crosses",
       R"~(<path d="M5 5 L35 35 L35 5 L5 35 Z" stroke="black" stroke-width="6" fill="none"/>)~", -1,
       {{20, 20, 255}, {19, 20, 255}, {20, 19, 255}}},
      {"doubling back, round: a half disc at the turn",
       R"~(<path d="M10 20 L30 20 L10 20" stroke="black" stroke-width="8" stroke-linejoin="round" fill="none"/>)~",
       20 * 8 + std::numbers::pi * 16 / 2, {{32, 20, 255}, {34, 16, 0}}},
      {"doubling back, miter: no spike",
       R"~(<path d="M10 20 L30 20 L10 20" stroke="black" stroke-width="8" fill="none"/>)~", 20 * 8, {{30, 20, 0}}},
      {"dots 0 4 with round caps",
       R"~(<path d="M2 20 H38" stroke="black" stroke-width="2" stroke-dasharray="0 4" stroke-linecap="round"/>)~",
       // Ten dots: the pattern's last gap ends on the line's end, where a
       // dash of no length starts and shows its caps.
       10 * std::numbers::pi, {{2, 20, 198}, {6, 20, 198}, {4, 20, 0}, {38, 20, 198}}},
      {"dots 0 4 with butt caps: nothing",
       R"~(<path d="M2 20 H38" stroke="black" stroke-width="2" stroke-dasharray="0 4"/>)~", 0, {}},
      {"stroke-first paint order: the fill covers the inner half",
       R"~(<rect x="10" y="10" width="20" height="20" fill="#00f" stroke="#f00" stroke-width="4" paint-order="stroke"/>)~",
       24 * 24, {{9, 20, 255}, {11, 20, 255}}},
      {"width 0: nothing", R"~(<path d="M2 20 H38" stroke="black" stroke-width="0"/>)~", 0, {}},
      {"scale 0: nothing", R"~(<path d="M2 20 H38" stroke="black" stroke-width="4" transform="scale(0)"/>)~", 0, {}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Pixels p = svgtest::RenderText(doc(40, 40, r.body), 40, 40);
    svgtest::Save(p, std::string("stroker-") + r.name);
    if (r.area >= 0) {
      EXPECT_NEAR(area(p), r.area, std::max(r.area * 0.01, 0.01));
    }
    for (const Probe& q : r.probes) {
      EXPECT_NEAR(p.At(q.x, q.y)[3], q.alpha, 2) << "at " << q.x << "," << q.y;
    }
  }
  // Stroke-first: the stroke's inner half is under the blue fill.
  Pixels p = svgtest::RenderText(doc(40, 40, rows[9].body), 40, 40);
  EXPECT_EQ(p.At(11, 20)[2], 255);
  EXPECT_EQ(p.At(9, 20)[0], 255);
}

// A transform whose stretch is not a positive finite number strokes
// nothing: a NaN passes a "k ≤ 0" test, and an infinite one would ask for
// round pieces of no tolerance.
TEST(StrokerTest, NonFiniteStretchDrawsNothing) {
  auto d = svgtest::MustParse(doc(40, 40, R"~(<path d="M5 5 L30 30" stroke="black" stroke-width="4" )~"
                                          R"~(stroke-linecap="round" stroke-linejoin="round"/>)~"));
  const Node* n = d->Root;
  while (n->Shape == nullptr) n = n->Kids.front();
  const double nan = std::nan(""), inf = std::numeric_limits<double>::infinity();
  const Matrix rows[] = {{nan, 0, 0, 1, 0, 0}, {inf, 0, 0, 1, 0, 0}, {1, 0, 0, 1, nan, 0}, {0, 0, 0, 0, 0, 0}};
  for (const Matrix& m : rows) {
    SCOPED_TRACE(fmt::format("{} {} {} {} {} {}", m.A, m.B, m.C, m.D, m.E, m.F));
    Renderer r;
    r.Begin(40, 40, {0, 0, 0, 1});
    LayerRef l = r.Take();
    r.Stroke(*n->Shape, *l, m, 1, n->BBox);
    EXPECT_TRUE(l->Dirty.Empty());
    EXPECT_EQ(l->Pix, std::vector<uint8_t>(40 * 40 * 4, 0));
  }
}

TEST(DashTest, Pieces) {
  const std::vector<double> five{5, 5};
  const struct {
    const char* name;
    double offset;
    std::vector<std::pair<double, double>> want;
  } rows[] = {
      {"offset 0", 0, {{0, 5}, {10, 15}}},
      {"offset 2", 2, {{0, 3}, {8, 13}, {18, 20}}},
      {"offset -2", -2, {{2, 7}, {12, 17}}},
      {"offset 12 wraps", 12, {{0, 3}, {8, 13}, {18, 20}}},
      {"offset NaN counts as 0", std::nan(""), {{0, 5}, {10, 15}}},
      {"offset infinite counts as 0", std::numeric_limits<double>::infinity(), {{0, 5}, {10, 15}}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Polys out;
    Dash(line({{0, 0}, {20, 0}}), five, r.offset, out, kMaxDashes);
    ASSERT_EQ(out.Len(), r.want.size());
    for (size_t i = 0; i < out.Len(); ++i) {
      EXPECT_NEAR(out.Poly(i).front().X, r.want[i].first, 1e-9) << i;
      EXPECT_NEAR(out.Poly(i).back().X, r.want[i].second, 1e-9) << i;
      EXPECT_FALSE(out.Closed[i]);
    }
  }
}

// The dash that runs into the start of a closed subpath joins the first
// dash when the pattern is on at the start; a zero-length dash that falls
// exactly on the end of an open subpath is kept.
TEST(DashTest, JoinsAtTheStartAndKeepsAnEndingDot) {
  {
    SCOPED_TRACE("closed square of side 10, 15 on 5 off from offset 10: on at both ends");
    Polys out;
    const std::vector<double> d{15, 5};
    // Offset 10: 5 on, 5 off, 15 on, 5 off, then 10 on back to the start.
    Dash(line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), d, 10, out, kMaxDashes);
    ASSERT_EQ(out.Len(), 2u);
    EXPECT_EQ(out.Poly(0).front(), (Point{10, 0}));
    // The last dash runs (0, 10) -> (0, 0) -> (5, 0): one piece round the corner.
    const std::span<const Point> last = out.Poly(1);
    ASSERT_EQ(last.size(), 3u);
    EXPECT_EQ(last[0], (Point{0, 10}));
    EXPECT_EQ(last[1], (Point{0, 0}));
    EXPECT_EQ(last[2], (Point{5, 0}));
  }
  {
    SCOPED_TRACE("one dash longer than the whole loop closes it");
    Polys out;
    const std::vector<double> d{100, 5};
    Dash(line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), d, 0, out, kMaxDashes);
    ASSERT_EQ(out.Len(), 1u);
    EXPECT_TRUE(out.Closed[0]);
    EXPECT_EQ(out.Poly(0).size(), 4u);
  }
  {
    SCOPED_TRACE("0 4 on a 36-unit line: 10 dots, the last at the end");
    Polys out;
    const std::vector<double> d{0, 4};
    Dash(line({{0, 0}, {36, 0}}), d, 0, out, kMaxDashes);
    ASSERT_EQ(out.Len(), 10u);
    EXPECT_EQ(out.Poly(9).front(), (Point{36, 0}));
    EXPECT_EQ(out.Poly(9).back(), (Point{36, 0}));
  }
}

TEST(DashTest, ClosedPolygonsAndLimits) {
  // A closed square of side 10 with 15 on, 5 off: the closing side is cut
  // too, and the first and last dashes stay apart.
  Polys out;
  const std::vector<double> d{15, 5};
  Dash(line({{0, 0}, {10, 0}, {10, 10}, {0, 10}}, true), d, 0, out, kMaxDashes);
  ASSERT_EQ(out.Len(), 2u);
  EXPECT_EQ(out.Poly(0).size(), 3u);  // (0,0) (10,0) (10,5)
  EXPECT_EQ(out.Poly(1).front(), (Point{10, 10}));
  EXPECT_EQ(out.Poly(1).back(), (Point{0, 5}));
  // A dash ending exactly at a vertex goes on into the next segment.
  out.Reset();
  const std::vector<double> ten{10, 10};
  Dash(line({{0, 0}, {10, 0}, {10, 10}}), ten, 0, out, kMaxDashes);
  ASSERT_EQ(out.Len(), 1u);
  EXPECT_EQ(out.Poly(0).back(), (Point{10, 0}));
  // Tiny dashes on a long line stop at the limit.
  out.Reset();
  const std::vector<double> tiny{1e-9, 1e-9};
  Dash(line({{0, 0}, {1e9, 0}}), tiny, 0, out, 1000);
  EXPECT_EQ(out.Len(), 1000u);
}

TEST(StrokerTest, OutlineStopsWhenFull) {
  // 2 million segments of a zigzag: the outline stops at its bound.
  Polys in;
  in.Start({0, 0});
  for (int i = 1; i < 1'000'000; ++i) in.Add({static_cast<double>(i), static_cast<double>(i % 2)});
  in.End(false);
  Polys out = outline(in, 2, 1, 1);
  EXPECT_LE(out.Pts.size(), kMaxOutlinePoints + kMaxArcSegments + 2);
}

}  // namespace
}  // namespace velk::svg
