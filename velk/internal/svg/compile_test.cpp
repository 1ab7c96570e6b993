/*
 * Tests for Compile, run through ParseAndCompile: each test writes a small SVG document, compiles
 * it and checks the resulting Doc. The checks cover its intrinsic size, the Node tree and its
 * shapes, paints, gradients, clip and mask definitions, the shared path and dash storage, and the
 * hostile-input budgets. The helpers compile, shapes and firstFill turn a document string into
 * those values. Most tests are tables of rows, each traced by name with SCOPED_TRACE so a failure
 * names its row.
 */
#include "velk/internal/svg/compile.h"

#include "velk/internal/svg/flatten.h"

#include <cmath>
#include <functional>

#include <fmt/format.h>
#include <gtest/gtest.h>

namespace velk::svg {
namespace {

// On a parse error this records a failure carrying the error text and returns null, so callers
// assert non-null before dereferencing.
std::unique_ptr<Doc> compile(std::string_view doc) {
  auto d = ParseAndCompile(doc);
  EXPECT_TRUE(d.has_value()) << (d ? "" : d.error().Text());
  return d ? std::move(*d) : nullptr;
}

// The shape nodes of a subtree in drawing order.
void shapes(const Node* n, std::vector<const Node*>& out) {
  // Walks pre-order, a node before its kids, which is the drawing order the tests index into; a
  // null subtree contributes nothing.
  if (n == nullptr) return;
  if (n->Shape != nullptr) out.push_back(n);
  for (const Node* k : n->Kids) shapes(k, out);
}
// Starts the walk at the document's root node.
std::vector<const Node*> shapes(const Doc& d) {
  std::vector<const Node*> out;
  shapes(d.Root, out);
  return out;
}

// The first shape's fill, for paint rows.
Paint firstFill(const Doc& d) {
  auto s = shapes(d);
  return s.empty() ? Paint{.Kind = 255} : s.front()->Shape->Fill;
}

TEST(CompileTest, IntrinsicSize) {
  struct Row {
    std::string doc;
    double w, h;
    Box view;
  };
  // Traced rows: with no size and no viewBox the size is 300 by 150, and a percentage width is
  // ignored. A width of 200 with a 100 by 50 viewBox gives height 200*50/100 = 100, and a height
  // of 100 gives width 200 the same way. A viewBox alone gives its own size. 1in becomes 96, while
  // a negative height leaves H at 0 and View keeps -5. A viewBox of zero width is ignored, so View
  // becomes the 10 by 20 viewport.
  const Row rows[] = {
      {"<svg/>", 300, 150, {0, 0, 300, 150}},
      {R"~(<svg width="50%"/>)~", 300, 150, {0, 0, 300, 150}},
      {R"~(<svg width="200" viewBox="0 0 100 50"/>)~", 200, 100, {0, 0, 100, 50}},
      {R"~(<svg height="100" viewBox="0 0 100 50"/>)~", 200, 100, {0, 0, 100, 50}},
      {R"~(<svg viewBox="1 2 30 40"/>)~", 30, 40, {1, 2, 30, 40}},
      {R"~(<svg width="1in" height="-5"/>)~", 96, 0, {0, 0, 96, -5}},
      {R"~(<svg width="10" height="20" viewBox="0 0 0 5"/>)~", 10, 20, {0, 0, 10, 20}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.doc);
    auto d = compile(r.doc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->W, r.w);
    EXPECT_EQ(d->H, r.h);
    EXPECT_EQ(d->View, r.view);
  }
}

TEST(CompileTest, Structure) {
  struct Row {
    std::string name, doc;
    size_t shapes;
  };
  // A use that would re-enter an element it sits inside draws nothing, so cycles end with finite
  // counts. A switch draws only its first eligible child: one with requiredExtensions is skipped,
  // title is skipped, and an unknown element is picked but draws nothing, hiding the circle after
  // it. Zero or negative sizes, a path not starting with a move and a lone polyline number all
  // give no shape.
  const Row rows[] = {
      {"root display none", R"~(<svg display="none"><rect width="5" height="5"/></svg>)~", 0},
      {"use of its own parent", R"~(<svg><g id="g"><rect width="5" height="5"/><use href="#g"/></g></svg>)~", 1},
      {"use cycle", R"~(<svg><use id="a" href="#b"/><g id="b"><rect width="1" height="1"/><use href="#a"/></g></svg>)~",
       3},
      {"switch skips required extensions",
       R"~(<svg><switch><rect requiredExtensions="x" width="5" height="5"/><circle r="3"/><rect width="1" height="1"/></switch></svg>)~",
       1},
      {"switch ends at a foreign child", R"~(<svg><switch><foo/><circle r="3"/></switch></svg>)~", 0},
      {"switch skips title", R"~(<svg><switch><title>x</title><circle r="3"/></switch></svg>)~", 1},
      {"group of defs", R"~(<svg><g><defs><rect id="r" width="5" height="5"/></defs></g></svg>)~", 0},
      // Hidden shapes are kept, without paint, for their group's bounding box.
      {"group of hidden shapes", R"~(<svg><g><rect visibility="hidden" width="5" height="5"/></g></svg>)~", 1},
      {"hidden in a translucent group",
       R"~(<svg><g opacity="0.5"><rect visibility="hidden" width="5" height="5"/><circle r="2"/></g></svg>)~", 2},
      {"empty outlines",
       R"~(<svg><rect width="0" height="5"/><circle r="-1"/><ellipse rx="0" ry="3"/><ellipse/><path d="L 10 10"/><polyline points="5"/></svg>)~",
       0},
      {"use of a symbol", R"~(<svg><symbol id="s"><rect width="5" height="5"/></symbol><use href="#s"/></svg>)~", 1},
      {"symbols are not drawn in place", R"~(<svg><symbol><rect width="5" height="5"/></symbol></svg>)~", 0},
      {"zero-sized nested svg", R"~(<svg><svg width="0"><rect width="5" height="5"/></svg></svg>)~", 0},
      {"use of a missing id", R"~(<svg><use href="#nothing"/><use href="other.svg#a"/></svg>)~", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = compile(r.doc);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(shapes(*d).size(), r.shapes);
  }
}

TEST(CompileTest, NestedViewportClipsItsContent) {
  // The nested svg becomes a node whose one child carries the x/y translation and a clip rectangle
  // the size of the viewport.
  auto d = compile(R"~(<svg><svg x="10" y="10" width="20" height="20"><rect width="50" height="50"/></svg></svg>)~");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->Root->Kids.size(), 1u);
  const Node* svg = d->Root->Kids[0];
  ASSERT_EQ(svg->Kids.size(), 1u);
  const Node* outer = svg->Kids[0];
  EXPECT_EQ(outer->M, Translate(10, 10));
  ASSERT_NE(outer->Clip, nullptr);
  // BBox false: the clip is in user units, and its rect has no fill because clip geometry is not
  // painted.
  EXPECT_FALSE(outer->Clip->BBox);
  ASSERT_EQ(outer->Clip->Kids.size(), 1u);
  const Shape* rect = outer->Clip->Kids[0]->Shape;
  ASSERT_NE(rect, nullptr);
  EXPECT_EQ(Bounds(*rect->Path), (Box{0, 0, 20, 20}));
  EXPECT_TRUE(outer->Flat);
  EXPECT_EQ(rect->Fill.Kind, kPaintNone);
}

TEST(CompileTest, UseAndTransforms) {
  // The use's x and y become a translation applied inside its own transform: scale(2) after
  // translate(10, 20) gives offsets 20 and 40.
  auto d = compile(
      R"~(<svg><rect id="r" width="4" height="4"/><use href="#r" x="10" y="20" transform="scale(2)"/></svg>)~");
  ASSERT_NE(d, nullptr);
  ASSERT_EQ(d->Root->Kids.size(), 2u);
  const Node* use = d->Root->Kids[1];
  EXPECT_EQ(use->M, (Matrix{2, 0, 0, 2, 20, 40}));  // the transform applies outside the placement
  ASSERT_EQ(use->Kids.size(), 1u);
  EXPECT_TRUE(use->HasBox);
  EXPECT_EQ(use->BBox, (Box{0, 0, 4, 4}));  // in the use's own coordinates
  // The root box is the union of the rect at 0..4 and the used rect mapped by the use's matrix,
  // (20, 40) to (28, 48), giving 0, 0, 28, 48.
  EXPECT_EQ(d->Root->BBox, (Box{0, 0, 28, 48}));
}

TEST(CompileTest, BudgetCountsEveryCompilation) {
  std::string doc = "<svg>";
  // A hundred rects past the budget, which the compiler must drop rather than fail on.
  for (int i = 0; i < kMaxCompilations + 100; ++i) doc += "<rect width=\"1\" height=\"1\"/>";
  doc += "</svg>";
  auto d = compile(doc);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->Root->Kids.size(), static_cast<size_t>(kMaxCompilations));

  // Through use: a use and its rect take one each.
  doc = "<svg><rect id=\"r\" width=\"1\" height=\"1\"/>";
  // The rect drawn in place takes one compilation and each use with its rect takes two. So 1 + 2n
  // must fit in kMaxCompilations, giving n = 65535 uses and 65536 shapes, which is
  // kMaxCompilations / 2.
  for (int i = 0; i < kMaxCompilations; ++i) doc += "<use href=\"#r\"/>";
  doc += "</svg>";
  d = compile(doc);
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(shapes(*d).size(), static_cast<size_t>(kMaxCompilations / 2));
}

TEST(CompileTest, Outlines) {
  struct Row {
    std::string name, shape;
    Box bounds;
  };
  // In the 200 by 100 viewport, 50% is 100 wide and 50 high. A circle's percentage is of
  // sqrt((200² + 100²) / 2) ≈ 158.11, so r is 79.06. An ellipse with rx only uses it as ry too.
  // The cubic peaks at 0.75 * 100 = 75.
  const Row rows[] = {
      {"rect", R"~(<rect x="1" y="2" width="3" height="4"/>)~", {1, 2, 3, 4}},
      {"rect in inches", R"~(<rect x="1in" width="1" height="1"/>)~", {96, 0, 1, 1}},
      {"rect in percent", R"~(<rect width="50%" height="50%"/>)~", {0, 0, 100, 50}},
      {"circle percent of the diagonal", R"~(<circle r="50%"/>)~",
       {-79.05694150420949, -79.05694150420949, 158.11388300841898, 158.11388300841898}},
      {"ellipse with rx only", R"~(<ellipse cx="5" rx="10"/>)~", {-5, -10, 20, 20}},
      {"line", R"~(<line x1="1" y1="2" x2="5" y2="-2"/>)~", {1, -2, 4, 4}},
      {"polygon drops a lone number", R"~(<polygon points="0,0 10,0 10,10 5"/>)~", {0, 0, 10, 10}},
      {"path", R"~(<path d="M0 0 C0 100 100 100 100 0"/>)~", {0, 0, 100, 75}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = compile(R"~(<svg width="200" height="100">)~" + r.shape + "</svg>");
    ASSERT_NE(d, nullptr);
    auto s = shapes(*d);
    ASSERT_EQ(s.size(), 1u);
    ASSERT_TRUE(s[0]->HasBox);
    EXPECT_NEAR(s[0]->BBox.X, r.bounds.X, 1e-9);
    EXPECT_NEAR(s[0]->BBox.Y, r.bounds.Y, 1e-9);
    EXPECT_NEAR(s[0]->BBox.W, r.bounds.W, 1e-9);
    EXPECT_NEAR(s[0]->BBox.H, r.bounds.H, 1e-9);
  }

  auto d = compile(R"~(<svg><polygon points="0,0 10,0 10,10 5"/></svg>)~");
  const Path& tri = *shapes(*d)[0]->Shape->Path;
  // The lone trailing number is dropped, leaving three points and a close.
  EXPECT_EQ(tri.Ops, (std::vector<PathOp>{PathOp::Move, PathOp::Line, PathOp::Line, PathOp::Close}));
}

TEST(CompileTest, CornerRadii) {
  struct Row {
    std::string attrs;
    double rx, ry;  // the first cubic's end point tells the radii
  };
  // The rounded rectangle at (0, 0) starts at (rx, 0) and its first corner
  // ends at (w, ry).
  const Row rows[] = {
      {R"~(width="40" height="20" rx="5")~", 5, 5},
      {R"~(width="40" height="20" ry="3")~", 3, 3},
      {R"~(width="40" height="20" rx="100")~", 20, 10},
      {R"~(width="40" height="20" rx="-5" ry="4")~", 4, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.attrs);
    auto d = compile("<svg><rect " + r.attrs + "/></svg>");
    const Path& p = *shapes(*d)[0]->Shape->Path;
    ASSERT_GE(p.Pts.size(), 5u);
    EXPECT_EQ(p.Pts[0], (Point{r.rx, 0}));
    EXPECT_EQ(p.Pts[4], (Point{40, r.ry}));
  }
  auto square = compile(R"~(<svg><rect width="40" height="20" rx="5" ry="0"/></svg>)~");
  // A zero ry gives square corners, so no cubics are emitted.
  EXPECT_EQ(shapes(*square)[0]->Shape->Path->Ops.size(), 5u);  // move, three lines, close
}

TEST(CompileTest, Paints) {
  const Rgba red{1, 0, 0, 1};
  struct Row {
    std::string name, defs, fill;
    uint8_t kind;
    Rgba color = {};
  };
  // A gradient without stops paints nothing even with a fallback, while a pattern or a missing id
  // uses the fallback. currentColor resolves to a color when color is set and otherwise stays
  // kPaintCurrent.
  const Row rows[] = {
      {"gradient without stops", R"~(<linearGradient id="g"/>)~", "url(#g) red", kPaintNone},
      {"missing id takes the fallback", "", "url(#g) red", kPaintColor, red},
      {"missing id without fallback", "", "url(#g)", kPaintNone},
      {"pattern takes the fallback", R"~(<pattern id="g"/>)~", "url(#g) red", kPaintColor, red},
      {"gradient", R"~(<linearGradient id="g"><stop/></linearGradient>)~", "url(#g) red", kPaintGradient},
      {"currentColor with color set", "", "currentColor\" color=\"red", kPaintColor, red},
      {"currentColor", "", "currentColor", kPaintCurrent},
      {"fallback currentColor", "", "url(#g) currentColor", kPaintCurrent},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = compile("<svg><defs>" + r.defs + "</defs><rect width=\"1\" height=\"1\" fill=\"" + r.fill + "\"/></svg>");
    ASSERT_NE(d, nullptr);
    Paint p = firstFill(*d);
    EXPECT_EQ(p.Kind, r.kind);
    if (r.kind == kPaintColor) {
      EXPECT_EQ(p.Color, r.color);
    }
    // Grad is set exactly for gradient paints in these rows.
    EXPECT_EQ(p.Grad != nullptr, r.kind == kPaintGradient);
  }
}

// Whether the document needs the caller's colour: only when a compiled paint
// or stop really uses it.
TEST(CompileTest, UsesCurrentColor) {
  struct Row {
    std::string name, body;
    bool want;
  };
  // Current is true only where a compiled paint or stop reaches currentColor without a color set
  // on the way. Hidden, display-none and empty shapes do not count, and neither do unreferenced
  // gradients or clip children, which are not painted. Mask content does count.
  const Row rows[] = {
      {"fill currentColor", R"~(<rect width="1" height="1" fill="currentColor"/>)~", true},
      {"an ancestor sets color", R"~(<g color="blue"><rect width="1" height="1" fill="currentColor"/></g>)~", false},
      {"stroke currentColor", R"~(<rect width="1" height="1" stroke="currentColor"/>)~", true},
      {"invisible shape", R"~(<rect visibility="hidden" width="1" height="1" fill="currentColor"/>)~", false},
      {"display none", R"~(<g display="none"><rect width="1" height="1" fill="currentColor"/></g>)~", false},
      {"empty shape", R"~(<rect width="0" height="1" fill="currentColor"/>)~", false},
      {"unreferenced gradient", R"~(<linearGradient id="g"><stop stop-color="currentColor"/></linearGradient>)~", false},
      {"referenced gradient",
       R"~(<linearGradient id="g"><stop stop-color="currentColor"/></linearGradient><rect width="1" height="1" fill="url(#g)"/>)~",
       true},
      {"gradient's own color",
       R"~(<linearGradient id="g" color="red"><stop stop-color="currentColor"/></linearGradient><rect width="1" height="1" fill="url(#g)"/>)~",
       false},
      // The fallback is painted where the box has no area, so it may be used.
      {"a gradient's fallback",
       R"~(<linearGradient id="g"><stop/></linearGradient><rect width="1" height="1" fill="url(#g) currentColor"/>)~",
       true},
      {"clip child paints nothing",
       R"~(<clipPath id="c"><rect width="1" height="1" fill="currentColor"/></clipPath><rect width="1" height="1" clip-path="url(#c)"/>)~",
       false},
      {"mask content",
       R"~(<mask id="m"><rect width="1" height="1" fill="currentColor"/></mask><rect width="1" height="1" mask="url(#m)"/>)~",
       true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto d = compile("<svg>" + r.body + "</svg>");
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(d->Current, r.want);
  }
}

// Null unless the first shape's fill is a gradient, so tests can assert on it directly.
const Gradient* gradientOf(const Doc& d) {
  Paint p = firstFill(d);
  return p.Kind == kPaintGradient ? p.Grad : nullptr;
}

TEST(CompileTest, Gradients) {
  // l takes its stops, units, transform and spread from r, but not r's geometry.
  auto d = compile(R"~(<svg><defs>
    <radialGradient id="r" cx="0.2" gradientUnits="userSpaceOnUse" gradientTransform="scale(2)" spreadMethod="reflect">
      <stop offset="0.5" stop-color="red"/><stop offset="0.2" stop-opacity="0.5"/>
      <stop offset="150%" style="stop-color: blue"/><stop offset="abc"/>
    </radialGradient>
    <linearGradient id="l" href="#r" x1="0.3"/>
  </defs><rect width="1" height="1" fill="url(#l)"/></svg>)~");
  ASSERT_NE(d, nullptr);
  const Gradient* g = gradientOf(*d);
  ASSERT_NE(g, nullptr);
  EXPECT_FALSE(g->Radial);
  EXPECT_FALSE(g->BBox);
  EXPECT_EQ(g->M, Scale(2, 2));
  EXPECT_EQ(g->Spread, 1);
  EXPECT_EQ(g->X1, 0.3);
  // userSpaceOnUse is inherited, so the default x2 of 100% resolves against the 300-wide viewport.
  EXPECT_EQ(g->X2, 300);  // 100% of the 300-wide viewport: no geometry from the radial one
  ASSERT_EQ(g->Stops.size(), 4u);
  // Offsets never decrease: 0.2 after 0.5 is raised to 0.5, 150% clamps to 1, and the unparsable
  // offset is raised to the previous 1.
  EXPECT_EQ(g->Stops[0].Offset, 0.5);
  EXPECT_EQ(g->Stops[0].Color, (Rgba{1, 0, 0, 1}));
  EXPECT_EQ(g->Stops[1].Offset, 0.5);
  EXPECT_EQ(g->Stops[1].Opacity, 0.5);
  EXPECT_EQ(g->Stops[2].Offset, 1);
  EXPECT_EQ(g->Stops[2].Color, (Rgba{0, 0, 1, 1}));
  EXPECT_EQ(g->Stops[3].Offset, 1);
}

TEST(CompileTest, GradientChains) {
  // Two gradients naming each other: no loop, stops from the first that has any.
  auto d = compile(R"~(<svg><linearGradient id="a" href="#b"/><linearGradient id="b" href="#a"><stop/><stop/></linearGradient>
    <rect width="1" height="1" fill="url(#a)"/></svg>)~");
  ASSERT_NE(gradientOf(*d), nullptr);
  EXPECT_EQ(gradientOf(*d)->Stops.size(), 2u);

  // Stops 31 links away are found; 32 links away they are not.
  for (int links : {31, 32}) {
    SCOPED_TRACE(links);
    std::string doc = "<svg>";
    for (int i = 0; i < links; ++i) doc += fmt::format(R"~(<linearGradient id="g{}" href="#g{}"/>)~", i, i + 1);
    doc += fmt::format(R"~(<linearGradient id="g{}"><stop/></linearGradient>)~", links);
    doc += R"~(<rect width="1" height="1" fill="url(#g0)"/></svg>)~";
    auto chain = compile(doc);
    // Limit traced: a chain of 31 hrefs still reaches the stops, while 32 gives no gradient and no
    // paint.
    EXPECT_EQ(firstFill(*chain).Kind, links < 32 ? kPaintGradient : kPaintNone);
  }
}

TEST(CompileTest, RadialFocus) {
  // The focus at distance 1.5 lies outside the 0.5 radius, so it is pulled along the same line to
  // 0.999 of the radius: 0.5 + 0.4995.
  auto d = compile(R"~(<svg><radialGradient id="g" cx="0.5" cy="0.5" r="0.5" fx="2" fy="0.5"><stop/></radialGradient>
    <rect width="1" height="1" fill="url(#g)"/></svg>)~");
  const Gradient* g = gradientOf(*d);
  ASSERT_NE(g, nullptr);
  EXPECT_TRUE(g->Radial);
  EXPECT_NEAR(g->FX, 0.5 + 0.999 * 0.5, 1e-12);
  EXPECT_EQ(g->FY, 0.5);
  auto inside = compile(R"~(<svg><radialGradient id="g" fx="0.6"><stop/></radialGradient>
    <rect width="1" height="1" fill="url(#g)"/></svg>)~");
  // A focus inside the circle is kept, and fy defaults to cy, 0.5.
  EXPECT_EQ(gradientOf(*inside)->FX, 0.6);
  EXPECT_EQ(gradientOf(*inside)->FY, 0.5);
}

TEST(CompileTest, ClipPaths) {
  auto d = compile(R"~(<svg>
    <clipPath id="c" clipPathUnits="objectBoundingBox" transform="scale(2)" clip-rule="evenodd" clip-path="url(#c2)">
      <g><rect width="1" height="1"/></g>
      <use href="#g"/>
      <use href="#r" x="3" y="4"/>
      <rect width="1" height="1" visibility="hidden"/>
      <circle r="1"/>
    </clipPath>
    <clipPath id="c2" clip-path="url(#c)"><rect width="9" height="9"/></clipPath>
    <g id="g"><rect width="1" height="1"/></g>
    <rect id="r" width="2" height="2" display="none"/>
    <rect id="s" width="2" height="2"/>
    <rect width="5" height="5" clip-path="url(#c)"/></svg>)~");
  ASSERT_NE(d, nullptr);
  auto s = shapes(*d);
  ASSERT_FALSE(s.empty());
  const ClipDef* c = s.back()->Clip;
  ASSERT_NE(c, nullptr);
  EXPECT_TRUE(c->BBox);
  EXPECT_EQ(c->M, Scale(2, 2));
  // The group and the use of a group contribute nothing; the use of a
  // display-none rect neither; the circle does, with the clip rule.
  ASSERT_EQ(c->Kids.size(), 1u);
  EXPECT_TRUE(c->Kids[0]->Shape->EvenOdd);
  // c's clip-path leads to c2, whose clip-path back to c resolves to null.
  ASSERT_NE(c->Clip, nullptr);
  EXPECT_EQ(c->Clip->Clip, nullptr);  // the cycle back to c resolves to nothing
  EXPECT_TRUE(s.back()->Flat);

  // A use of a rect inside a clip path keeps its x/y translation, with the rect as its single
  // child.
  auto moved = compile(R"~(<svg><clipPath id="c"><use href="#r" x="3" y="4"/></clipPath>
    <defs><rect id="r" width="2" height="2"/></defs><rect width="5" height="5" clip-path="url(#c)"/></svg>)~");
  const ClipDef* mc = shapes(*moved).back()->Clip;
  ASSERT_NE(mc, nullptr);
  ASSERT_EQ(mc->Kids.size(), 1u);
  EXPECT_EQ(mc->Kids[0]->M, Translate(3, 4));
  ASSERT_EQ(mc->Kids[0]->Kids.size(), 1u);
  EXPECT_NE(mc->Kids[0]->Kids[0]->Shape, nullptr);
}

TEST(CompileTest, Masks) {
  auto d = compile(R"~(<svg><mask id="m" mask-type="alpha"><rect width="1" height="1"/></mask>
    <mask id="u" maskUnits="userSpaceOnUse" maskContentUnits="objectBoundingBox" x="10%" width="5"/>
    <rect width="5" height="5" mask="url(#m)"/><rect width="5" height="5" mask="url(#u)"/></svg>)~");
  ASSERT_NE(d, nullptr);
  auto s = shapes(*d);
  ASSERT_EQ(s.size(), 2u);
  const MaskDef* m = s[0]->Mask;
  ASSERT_NE(m, nullptr);
  // With default units, the region is -10% to 120% of the bounding box.
  EXPECT_TRUE(m->Units);
  EXPECT_FALSE(m->Content);
  EXPECT_TRUE(m->Alpha);
  EXPECT_EQ(m->Region, (Box{-0.1, -0.1, 1.2, 1.2}));
  EXPECT_EQ(m->Kids.size(), 1u);
  const MaskDef* u = s[1]->Mask;
  ASSERT_NE(u, nullptr);
  EXPECT_FALSE(u->Units);
  EXPECT_TRUE(u->Content);
  // In user units against the 300 by 150 viewport: x of 10% is 30, the default y of -10% is -15,
  // width stays 5, and the default height of 120% is 180.
  EXPECT_EQ(u->Region, (Box{30, -15, 5, 180}));
}

TEST(CompileTest, NodeFlags) {
  auto d = compile(R"~(<svg>
    <rect width="1" height="1"/>
    <rect width="1" height="1" stroke="red"/>
    <g><rect width="1" height="1"/></g>
    <g><rect width="1" height="1" stroke="red"/></g>
    <g><rect width="1" height="1"/><rect width="1" height="1"/></g>
  </svg>)~");
  ASSERT_NE(d, nullptr);
  const auto& k = d->Root->Kids;
  ASSERT_EQ(k.size(), 5u);
  // Single holds for a lone unstroked shape or a group of one. It fails with a stroke or with two
  // kids, and a group of two is not Flat either.
  EXPECT_TRUE(k[0]->Single);
  EXPECT_FALSE(k[1]->Single);
  EXPECT_TRUE(k[2]->Single);
  EXPECT_FALSE(k[3]->Single);
  EXPECT_FALSE(k[4]->Single);
  EXPECT_FALSE(k[4]->Flat);
}

TEST(CompileTest, OutlinesAreSharedThroughUse) {
  std::string doc = R"~(<svg><defs><path id="p" d="M0 0 L10 0 L10 10 Z"/></defs>)~";
  for (int i = 0; i < 1000; ++i) doc += R"~(<use href="#p"/>)~";
  doc += "</svg>";
  auto d = compile(doc);
  ASSERT_NE(d, nullptr);
  auto s = shapes(*d);
  ASSERT_EQ(s.size(), 1000u);
  // A thousand uses share one outline held once in Paths.
  EXPECT_EQ(d->Paths.size(), 1u);
  for (const Node* n : s) EXPECT_EQ(n->Shape->Path, s.front()->Shape->Path);
}

TEST(CompileTest, DashListsAreShared) {
  std::string doc = R"~(<svg stroke-dasharray="4 2"><defs><rect id="r" width="1" height="1" stroke-dasharray="1 2 3"/></defs>)~";
  for (int i = 0; i < 100; ++i) doc += R"~(<use href="#r"/><circle r="1"/>)~";
  doc += "</svg>";
  auto d = compile(doc);
  ASSERT_NE(d, nullptr);
  auto s = shapes(*d);
  ASSERT_EQ(s.size(), 200u);
  EXPECT_EQ(d->DashLists.size(), 2u);
  // An odd dash list repeats to even length, so 1 2 3 becomes 1 2 3 1 2 3. The circles inherit 4 2
  // from the root, so only two lists are stored for the 200 shapes.
  EXPECT_EQ(std::vector<double>(s[0]->Shape->Dashes.begin(), s[0]->Shape->Dashes.end()),
            (std::vector<double>{1, 2, 3, 1, 2, 3}));
  EXPECT_EQ(std::vector<double>(s[1]->Shape->Dashes.begin(), s[1]->Shape->Dashes.end()), (std::vector<double>{4, 2}));
}

TEST(CompileTest, PointBudget) {
  // 1,000 points a path; shapes stop once 16,777,216 points are held.
  std::string d = "M0 0";
  // Each path holds the move plus 999 implicit lines, 1,000 points, counted again for every use.
  for (int i = 0; i < 999; ++i) d += " 1 1";
  std::string doc = R"~(<svg><defs><path id="p" d=")~" + d + R"~("/></defs>)~";
  for (int i = 0; i < 20000; ++i) doc += R"~(<use href="#p"/>)~";
  doc += "</svg>";
  auto c = compile(doc);
  ASSERT_NE(c, nullptr);
  // 16,777,216 / 1,000 rounds up to 16,778: the shape that crosses the limit is still kept.
  EXPECT_EQ(shapes(*c).size(), (kMaxShapePoints + 999) / 1000);
}

}  // namespace
}  // namespace velk::svg
