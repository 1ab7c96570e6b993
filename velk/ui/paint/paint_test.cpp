/*
 * Tests the paint pass through the scene it records: most cases build a view in a box-glyph test
 * window, run a frame and look for ops by kind or fill colour, comparing indices to check paint
 * order. Others take the fixture's Painter, clear its scene and call an engine-side operation such
 * as background, shadow, textForeground or drawBitmap on its own, checking the exact items it
 * adds. The paint state is read and written between frames (inkStale, focusVisible, windowFocused,
 * scrollDrag) before a repaintFrame to reach states the view alone cannot set. Most table cases
 * build a new Fixture, because culled counts and glyph images already asked of the text engine
 * carry over.
 */
#include "velk/ui/paint/paint.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>
#include <memory>
#include <vector>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/bitmaps.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/paint/glyphs.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;
using scene::Kind;

// A box-glyph window with direct access to the engine's paint state, which tests read (culled,
// focusRead) and write (inkStale, focusVisible, scrollDrag) between frames.
struct Fixture : uitest::BoxGlyphWindow {
  using BoxGlyphWindow::BoxGlyphWindow;
  detail::PaintState& ps() { return engine().paintState.get(); }
};

// Copies the components one by one, so a test colour can be compared with an op's colour.
scene::Color sc(Color c) { return {c.R, c.G, c.B, c.A}; }

// Pointers into s.Ops, valid only until the scene's op list changes.
std::vector<const scene::Op*> opsOf(const scene::Scene& s, Kind k) {
  std::vector<const scene::Op*> out;
  for (const scene::Op& op : s.Ops)
    if (op.Kind == k) out.push_back(&op);
  return out;
}

// The index of the first fill item of colour c, or -1.
int fillIndex(const scene::Scene& s, Color c) {
  for (std::size_t i = 0; i < s.Ops.size(); ++i)
    if (s.Ops[i].Kind == Kind::Fill && s.Ops[i].Color == sc(c)) return static_cast<int>(i);
  return -1;
}

// from lets a search resume past an earlier match to find a later item of the same kind.
int indexOf(const scene::Scene& s, Kind k, int from = 0) {
  for (std::size_t i = static_cast<std::size_t>(from); i < s.Ops.size(); ++i)
    if (s.Ops[i].Kind == k) return static_cast<int>(i);
  return -1;
}

// Three distinct opaque colours, so each element's fill can be picked out of the scene by its
// colour alone.
constexpr Color kRed = RGBA(220, 40, 40), kGreen = RGBA(40, 180, 60), kBlue = RGBA(40, 80, 220);

// ---- The element walk ------------------------------------------------------

TEST(ElementWalk, WhatIsPaintedAndInWhichOrder) {
  // A case builds its view, runs one frame in a new fixture, then checks the scene or paint state.
  struct Case {
    const char* name;
    std::function<void(Context&)> view;
    std::function<void(Fixture&)> check;
  };
  const std::vector<Case> cases = {
      {"opacity 0.0005 paints nothing, children neither",
       [](Context& c) {
         // The green child is fully opaque yet absent, so an element this transparent skips its
         // whole subtree, not only its own background.
         Box(c).Size(50, 50).Background(kRed).Opacity(0.0005f).Children(
             [&] { Box(c).Size(10, 10).Background(kGreen); });
       },
       [](Fixture& f) {
         EXPECT_EQ(fillIndex(f.scene(), kRed), -1);
         EXPECT_EQ(fillIndex(f.scene(), kGreen), -1);
       }},
      {"disabled at opacity 0.002 paints nothing",
       [](Context& c) { Box(c).Size(50, 50).Background(kRed).Opacity(0.002f).Disabled(true); },
       [](Fixture& f) { EXPECT_EQ(fillIndex(f.scene(), kRed), -1); }},
      {"disabled halves the opacity",
       [](Context& c) { Box(c).Size(50, 50).Background(kRed).Opacity(0.5f).Disabled(true); },
       [](Fixture& f) {
         int i = fillIndex(f.scene(), kRed);
         ASSERT_GE(i, 0);
         // Disabled halves the element's opacity: 0.5 becomes 0.25 on the fill item. The case
         // above halves 0.002 to 0.001, which paints nothing.
         EXPECT_FLOAT_EQ(f.scene().Ops[static_cast<std::size_t>(i)].Opacity, 0.25f);
       }},
      {"a NaN opacity is unset", [](Context& c) { Box(c).Size(50, 50).Background(kRed).Opacity(std::nanf("")); },
       [](Fixture& f) {
         int i = fillIndex(f.scene(), kRed);
         ASSERT_GE(i, 0);
         // A NaN opacity leaves it unset, so the fill keeps the full opacity of 1.
         EXPECT_FLOAT_EQ(f.scene().Ops[static_cast<std::size_t>(i)].Opacity, 1);
       }},
      {"absolute children paint after their flow siblings",
       [](Context& c) {
         Box(c).Size(100, 100).Children([&] {
           // The absolute child is declared first but painted last: green and blue in declaration
           // order, then red.
           Box(c).Absolute().Size(10, 10).Background(kRed);
           Box(c).Size(10, 10).Background(kGreen);
           Box(c).Size(10, 10).Background(kBlue);
         });
       },
       [](Fixture& f) {
         EXPECT_LT(fillIndex(f.scene(), kGreen), fillIndex(f.scene(), kBlue));
         EXPECT_LT(fillIndex(f.scene(), kBlue), fillIndex(f.scene(), kRed));
       }},
      {"a clipped-away child is culled and counted",
       [](Context& c) {
         // The child starts at y 300, wholly below its 100-high clipping parent, so the walk skips
         // it and adds one to the culled count.
         Box(c).Size(100, 100).Clip().Children([&] { Box(c).Absolute().Top(300).Size(10, 10).Background(kRed); });
       },
       [](Fixture& f) {
         EXPECT_EQ(fillIndex(f.scene(), kRed), -1);
         EXPECT_EQ(f.ps().culled, 1u);
       }},
      {"a shadow's reach keeps the child",
       [](Context& c) {
         // The shadow's offset of -250 moves it from y 300 up to y 50, inside the clip, so the
         // child's ink meets the visible area and nothing is culled.
         Box(c).Size(100, 100).Clip().Children(
             [&] { Box(c).Absolute().Top(300).Size(10, 10).Background(kRed).Shadow(0, -250, 0, 0, kBlue); });
       },
       [](Fixture& f) {
         EXPECT_EQ(f.ps().culled, 0u);
         EXPECT_EQ(opsOf(f.scene(), Kind::Shadow).size(), 1u);
       }},
      {"ClipX alone bounds only horizontally, with square corners",
       [](Context& c) { Box(c).Size(100, 100).Radius(8).ClipX().Children([&] { Box(c).Size(10, 10); }); },
       [](Fixture& f) {
         // ClipX clips x from 0 to 100 only: y runs from -1,000,000 over a height of 2,000,000,
         // and the corners are square despite Radius(8).
         auto push = opsOf(f.scene(), Kind::PushClip);
         ASSERT_EQ(push.size(), 1u);
         EXPECT_EQ(push[0]->Rect.X, 0);
         EXPECT_EQ(push[0]->Rect.W, 100);
         EXPECT_EQ(push[0]->Rect.Y, -1'000'000);
         EXPECT_EQ(push[0]->Rect.H, 2'000'000);
         EXPECT_EQ(push[0]->Radii, (scene::Float4{0, 0, 0, 0}));
       }},
      {"an empty padding box still pushes and pops, and skips the children",
       [](Context& c) {
         // Size 10 less a border of 5 on each side leaves a 0×0 padding box: the push and pop are
         // still emitted, but the child is not painted.
         Box(c).Size(10, 10).Border(5, kBlue).Clip().Children([&] { Box(c).Size(4, 4).Background(kRed); });
       },
       [](Fixture& f) {
         EXPECT_EQ(opsOf(f.scene(), Kind::PushClip).size(), 1u);
         EXPECT_EQ(opsOf(f.scene(), Kind::PopClip).size(), 1u);
         EXPECT_EQ(fillIndex(f.scene(), kRed), -1);
       }},
      {"an element's clip spares its shadows, background and callbacks",
       [](Context& c) {
         // Shadow, background and the Draw callback land before the push and the DrawOver fill
         // after the pop, so the element's own clip bounds only its children. kBlue is both the
         // shadow and the DrawOver colour, but fillIndex matches only Fill items.
         Box(c)
             .Size(60, 60)
             .Clip()
             .Background(kRed)
             .Shadow(0, 2, 4, 0, kBlue)
             .Draw([](Painter& p, Rect r) { p.Fill(r, 0, kGreen); })
             .DrawOver([](Painter& p, Rect r) { p.Fill(r, 0, kBlue); })
             .Children([&] { Box(c).Size(10, 10); });
       },
       [](Fixture& f) {
         const auto& s = f.scene();
         const int push = indexOf(s, Kind::PushClip), pop = indexOf(s, Kind::PopClip);
         ASSERT_GE(push, 0);
         EXPECT_LT(indexOf(s, Kind::Shadow), push);
         EXPECT_LT(fillIndex(s, kRed), push);
         EXPECT_LT(fillIndex(s, kGreen), push);
         EXPECT_GT(fillIndex(s, kBlue), pop);
       }},
      {"the late border follows the children of a clipping element",
       [](Context& c) {
         Box(c).Size(60, 60).Clip().Background(kRed).Border(2, kBlue).Children(
             [&] { Box(c).Size(10, 10).Background(kGreen); });
       },
       [](Fixture& f) {
         // With children, the border is split off: the background item has zero border, and the
         // item just after the pop carries the blue border with a transparent fill, drawn over the
         // children.
         const auto& s = f.scene();
         const int bg = fillIndex(s, kRed);
         ASSERT_GE(bg, 0);
         EXPECT_EQ(s.Ops[static_cast<std::size_t>(bg)].Border, (scene::Float4{0, 0, 0, 0}));
         const int pop = indexOf(s, Kind::PopClip);
         ASSERT_EQ(static_cast<std::size_t>(pop) + 1 < s.Ops.size(), true);
         const scene::Op& late = s.Ops[static_cast<std::size_t>(pop) + 1];
         EXPECT_EQ(late.BorderColor, sc(kBlue));
         EXPECT_EQ(late.Color.A, 0);
       }},
      {"without children the border stays in the background item",
       [](Context& c) { Box(c).Size(60, 60).Clip().Background(kRed).Border(2, kBlue); },
       [](Fixture& f) {
         // With no children to cover it, the 2-unit border stays on the background item.
         const int bg = fillIndex(f.scene(), kRed);
         ASSERT_GE(bg, 0);
         EXPECT_EQ(f.scene().Ops[static_cast<std::size_t>(bg)].Border, (scene::Float4{2, 2, 2, 2}));
       }},
      {"one set of debug outlines per Debug subtree",
       [](Context& c) { Box(c).Size(60, 60).Debug().Children([&] { Box(c).Size(10, 10).Debug(); }); },
       [](Fixture& f) {
         // Counts items in the debug outline colour; the two nested boxes each ask for Debug, and
         // the count of 2 means each is outlined once.
         int boxes = 0;
         for (const scene::Op& op : f.scene().Ops) boxes += op.BorderColor == scene::Color{59, 130, 246, 230};
         EXPECT_EQ(boxes, 2);
       }},
  };
  // Each case gets a new fixture, so culled counts and paint state do not carry over from the case
  // before.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.view = k.view;
    f.frame();
    k.check(f);
  }
}

TEST(ElementWalk, NothingIsCulledWhileInkIsStale) {
  Fixture f;
  f.view = [](Context& c) {
    Box(c).Size(100, 100).Clip().Children([&] { Box(c).Absolute().Top(300).Size(10, 10).Background(kRed); });
  };
  f.frame();
  // culled is a running total over passes; after the first frame the clipped-away child accounts
  // for 1.
  ASSERT_EQ(f.ps().culled, 1u);
  // With ink stale the walk cannot trust the recorded ink, so the repaint culls nothing and the
  // total stays at 1.
  f.ps().inkStale = true;
  f.engine().repaintFrame(320, 200, 1);
  EXPECT_EQ(f.ps().culled, 1u);
}

TEST(ElementWalk, LeavingChildrenPaintFirstAndOnce) {
  Fixture f;
  Node* leaving = nullptr;
  f.view = [&](Context& c) {
    Box(c).Size(100, 100).Children([&] {
      Box(c).Size(10, 10).Background(kGreen);
      leaving = detail::nodeOf(Box(c).Absolute().Size(10, 10).Background(kRed));
      Box(c).Size(10, 10).Background(kBlue);
    });
  };
  f.frame();
  // What an exit transition leaves: the child marked leaving, its parent
  // carrying ghosts.
  leaving->leaving = 1;
  // Together with the leaving mark, this is what the walk reads to paint the leaving child before
  // its siblings.
  leaving->parent->ghosts = true;
  f.engine().repaintFrame(320, 200, 1);
  // Red, declared between green and blue, is painted first; the count below shows it is not
  // painted a second time in its usual place.
  EXPECT_LT(fillIndex(f.scene(), kRed), fillIndex(f.scene(), kGreen));
  int reds = 0;
  for (const scene::Op& op : f.scene().Ops) reds += op.Color == sc(kRed);
  EXPECT_EQ(reds, 1);
}

// Subpixel glyph images are asked for only where text lies on an opaque background, with no
// translucent or transformed element above it.
TEST(ElementWalk, SubpixelTextOnlyOverOpaqueBackgrounds) {
  struct Case {
    const char* name;
    std::function<void(Context&)> view;
    bool subpixel;
  };
  const std::vector<Case> cases = {
      {"on the opaque root", [](Context& c) { Text(c, "ab"); }, true},
      {"inside a translucent element", [](Context& c) { Box(c).Opacity(0.5f).Children([&] { Text(c, "ab"); }); },
       false},
      {"inside a transformed element", [](Context& c) { Box(c).Translate(1, 0).Children([&] { Text(c, "ab"); }); },
       false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.view = k.view;
    f.frame();
    // f.eng->Glyphs lists the glyph images asked of the text engine; Subpixel records how the
    // first was asked.
    ASSERT_FALSE(f.eng->Glyphs.empty());
    EXPECT_EQ(f.eng->Glyphs[0].Subpixel, k.subpixel);
  }
}

TEST(ElementWalk, FocusRingNeedsWindowFocusButReadsFocusAnyway) {
  Fixture f;
  std::uint64_t focused = 0;
  f.view = [&](Context& c) { focused = Box(c).Size(40, 20).Focusable().ID(); };
  f.frame();
  f.engine().committed.focused = focused;
  f.ps().focusVisible = true;
  f.ps().windowFocused = false;
  f.engine().repaintFrame(320, 200, 1);
  // With the window unfocused no ring is drawn, yet painting still looked at the focus state.
  EXPECT_TRUE(f.ps().focusRead);
  const Color ring = f.engine().passTheme.Focus;
  for (const scene::Op& op : f.scene().Ops) EXPECT_NE(op.BorderColor, sc(ring));
  f.ps().windowFocused = true;
  f.engine().repaintFrame(320, 200, 1);
  int rings = 0;
  for (const scene::Op& op : f.scene().Ops) {
    if (op.BorderColor != sc(ring)) continue;
    ++rings;
    // The 40×20 box grown by 3 on every side: 1 unit of gap plus the ring's 2-unit width.
    EXPECT_EQ(op.Rect, (scene::Rect{-3, -3, 46, 26}));
    EXPECT_EQ(op.Border, (scene::Float4{2, 2, 2, 2}));
  }
  EXPECT_EQ(rings, 1);
}

TEST(Painter, SnapsEdgesAndTracksOpaqueBackgrounds) {
  Fixture f;
  Painter& p = f.painter(2);
  // At scale 2 the left edge 0.3 is 0.6 pixels, snapped to 1; the right edge 10.6 is 21.2, snapped
  // to 21; the width is 21 − 1 = 20 and the height 1 becomes 2.
  EXPECT_EQ(p.snap(0.3f, 0, 10.3f, 1), (scene::Rect{1, 0, 20, 2}));

  // A hole punched after an opaque box makes later areas over it non-opaque.
  p.under->assign({detail::OpaqueBox{{0, 0, 100, 100}, 0}});
  p.holes->clear();
  EXPECT_TRUE(p.covered({10, 10, 20, 20}));
  // The hole lies inside the queried 10..30 square, so that square is no longer covered; the
  // 50..70 square does not meet the hole and stays covered.
  p.holes->push_back({15, 15, 5, 5});
  EXPECT_FALSE(p.covered({10, 10, 20, 20}));
  EXPECT_TRUE(p.covered({50, 50, 20, 20}));
  EXPECT_FALSE(p.covered({90, 90, 20, 20})) << "not inside any opaque box";
  // under and holes are the paint state's shared lists, cleared so later uses of this painter
  // start empty.
  p.under->clear(), p.holes->clear();
}

// ---- Decoration -------------------------------------------------------------

TEST(Decoration, SceneItems) {
  // A case sets fields on a fresh node's paint record, then background is called directly at the
  // case's scale on a 100 × n->h box.
  struct Case {
    const char* name;
    float scale;
    std::function<void(Node&, detail::PaintExtra&)> set;
    std::function<void(const scene::Scene&)> check;
  };
  const std::vector<Case> cases = {
      {"transparent background without border: nothing", 1, [](Node&, detail::PaintExtra&) {},
       [](const scene::Scene& s) { EXPECT_TRUE(s.Ops.empty()); }},
      {"transparent background with border: a ring", 1,
       [](Node& n, detail::PaintExtra&) {
         // A border on a transparent background gives one item whose fill alpha is 0 and whose
         // border is 1 on every side.
         n.border = {1, 1, 1, 1}, n.borderC = kBlue;
       },
       [](const scene::Scene& s) {
         ASSERT_EQ(s.Ops.size(), 1u);
         EXPECT_EQ(s.Ops[0].Color.A, 0);
         EXPECT_EQ(s.Ops[0].Border, (scene::Float4{1, 1, 1, 1}));
       }},
      {"a 0.2 border at scale 2 is one pixel; a 0 side has none", 2,
       [](Node& n, detail::PaintExtra&) {
         // 0.2 units at scale 2 is 0.4 pixels, widened to a full pixel; the side set to 0 keeps no
         // border.
         n.bg = kRed, n.border = {0.2f, 0, 0.2f, 0.2f}, n.borderC = kBlue;
       },
       [](const scene::Scene& s) {
         ASSERT_EQ(s.Ops.size(), 1u);
         EXPECT_EQ(s.Ops[0].Border, (scene::Float4{1, 0, 1, 1}));
         EXPECT_FALSE(s.Ops[0].Dashed);
       }},
      {"a border style other than dashed draws solid", 1,
       [](Node& n, detail::PaintExtra&) {
         // Any border style other than dashed, here 7, draws solid.
         n.border = {1, 1, 1, 1}, n.borderC = kBlue, n.borderStyle = 7;
       },
       [](const scene::Scene& s) { EXPECT_FALSE(s.Ops.at(0).Dashed); }},
      {"Start = End = 0.5: a half-pixel edge in the middle", 1,
       [](Node& n, detail::PaintExtra& px) {
         n.fill = 1;
         // At angle 90 the gradient runs across the 100-wide box; Start and End both at 0.5 put
         // the line at x 50, and it is given 0.5 pixels of length instead of none.
         px.grad = {kRed, kBlue, 90, 0.5f, 0.5f, false, {}};
       },
       [](const scene::Scene& s) {
         const scene::Op& op = s.Ops.at(0);
         EXPECT_EQ(op.Paint, scene::Paint::Linear);
         EXPECT_NEAR(op.Gradient[0], 50, 1e-4);
         EXPECT_NEAR(op.Gradient[2] - op.Gradient[0], 0.5, 1e-4);
       }},
      {"Start = End = 0 spans the whole line", 1,
       [](Node& n, detail::PaintExtra& px) {
         n.fill = 1;
         // Start and End both 0 spread the line over the full width, 0 to 100; the set Oklab flag
         // picks the LinearOklab paint.
         px.grad = {kRed, kBlue, 90, 0, 0, true, {}};
       },
       [](const scene::Scene& s) {
         const scene::Op& op = s.Ops.at(0);
         EXPECT_EQ(op.Paint, scene::Paint::LinearOklab);
         EXPECT_NEAR(op.Gradient[0], 0, 1e-4);
         EXPECT_NEAR(op.Gradient[2], 100, 1e-4);
       }},
  };
  // Forty evenly spaced stops, except that stops 1 to 3 are set to 0.5, 0.2 and 0.8 out of order.
  static const std::vector<GradientStop> forty = [] {
    std::vector<GradientStop> v;
    for (int i = 0; i < 40; ++i) v.push_back({kRed, static_cast<float>(i) / 40});
    v[1].At = 0.5f, v[2].At = 0.2f, v[3].At = 0.8f;
    return v;
  }();
  static const std::vector<GradientStop> two = {{kRed, 0}, {kBlue, 1}};
  std::vector<Case> more = {
      {"40 stops use the first 32, kept monotone", 1,
       [](Node& n, detail::PaintExtra& px) {
         n.fill = 1;
         px.grad.Stops = forty;
       },
       [](const scene::Scene& s) {
         const scene::Op& op = s.Ops.at(0);
         EXPECT_EQ(op.Paint, scene::Paint::LinearStops);
         // Only the first 32 stops are sent, taking scene stop entries from 0; stop 2's 0.2 is
         // raised to stop 1's 0.5, so positions never decrease.
         EXPECT_EQ(op.Stops, (std::array<std::int32_t, 2>{0, 32}));
         EXPECT_EQ(s.Stops[1].At, 0.5f);
         EXPECT_EQ(s.Stops[2].At, 0.5f);
         EXPECT_EQ(s.Stops[3].At, 0.8f);
       }},
      {"a stops gradient on a box 0.2 pixels high still has a half-pixel line", 1,
       [](Node& n, detail::PaintExtra& px) {
         // The box is 0.2 high and the stops gradient's default angle of 0 runs upward; the line
         // is still given a length of 0.5, with x unchanged.
         n.fill = 1, n.h = 0.2f;
         px.grad.Stops = two;
       },
       [](const scene::Scene& s) {
         const scene::Op& op = s.Ops.at(0);
         EXPECT_NEAR(op.Gradient[1] - op.Gradient[3], 0.5, 1e-5) << "angle 0 runs upwards";
         EXPECT_EQ(op.Gradient[0], op.Gradient[2]);
       }},
      {"conic centre (0, 0) is the middle", 1,
       [](Node& n, detail::PaintExtra& px) {
         // An unset conic centre is the box's middle: (50, 20) for the 100×40 box.
         n.fill = 4;
         px.conic.Stops = two;
       },
       [](const scene::Scene& s) {
         EXPECT_EQ(s.Ops.at(0).Paint, scene::Paint::Conic);
         EXPECT_EQ(s.Ops[0].Gradient[0], 50);
         EXPECT_EQ(s.Ops[0].Gradient[1], 20);
       }},
      {"conic centre (0, 0.0001) is the top-left corner", 1,
       [](Node& n, detail::PaintExtra& px) {
         n.fill = 4;
         // A centre just off (0, 0) counts as set and is read as fractions of the box: 0.0001 × 40
         // is about 0.004, near the top-left corner, so only an exact (0, 0) means the middle.
         px.conic.Stops = two, px.conic.Center = {0, 0.0001f};
       },
       [](const scene::Scene& s) {
         EXPECT_EQ(s.Ops.at(0).Gradient[0], 0);
         EXPECT_NEAR(s.Ops[0].Gradient[1], 0, 0.01);
       }},
      {"a gradient border is its own item", 1,
       [](Node& n, detail::PaintExtra& px) {
         n.bg = kRed, n.border = {2, 2, 2, 2};
         // A gradient border becomes a second item: the background loses its border, and the
         // border item uses the LinearStops paint with a white border colour and two stops built
         // from From and To.
         px.borderPaint = 1, px.borderLinear = {kRed, kBlue, 0, 0, 0, false, {}};
       },
       [](const scene::Scene& s) {
         ASSERT_EQ(s.Ops.size(), 2u);
         EXPECT_EQ(s.Ops[0].Border, (scene::Float4{0, 0, 0, 0}));
         EXPECT_TRUE(s.Ops[1].BorderPaint);
         EXPECT_EQ(s.Ops[1].Paint, scene::Paint::LinearStops);
         EXPECT_EQ(s.Ops[1].BorderColor, (scene::Color{255, 255, 255, 255}));
         EXPECT_EQ(s.Stops.size(), 2u);
       }},
      {"stripes: width 0.1 is half a pixel, a negative gap is 0", 1,
       [](Node& n, detail::PaintExtra&) {
         n.fill = 2, n.bg = kRed;
         // A stripe width of 0.1 is raised to half a pixel and the gap of -3 is taken as 0; the
         // expectations read 0.5 in both the third and fourth gradient fields.
         detail::rareOf(n).stripes = {kBlue, 0.1f, -3, 0};
       },
       [](const scene::Scene& s) {
         EXPECT_EQ(s.Ops.at(0).Paint, scene::Paint::Stripes);
         EXPECT_EQ(s.Ops[0].Gradient[2], 0.5f);
         EXPECT_EQ(s.Ops[0].Gradient[3], 0.5f);
       }},
  };
  // One fixture serves both lists; each case runs its own frame to get a node of that pass.
  Fixture f;
  for (const std::vector<Case>* list : std::initializer_list<const std::vector<Case>*>{&cases, &more}) {
    for (const Case& k : *list) {
      SCOPED_TRACE(k.name);
      Painter& p = f.painter(k.scale);
      // A node of this pass, so that rare parts go to the pass arena.
      Node* n = nullptr;
      f.view = [&](Context& c) { n = detail::nodeOf(Box(c)); };
      f.frame();
      // Drops what the frame painted, so the checks see only what background adds.
      p.s->Ops.clear(), p.s->Stops.clear();
      detail::PaintExtra px;
      // px lives on the stack for this iteration only; the node points at it for the case and is
      // reset to null afterwards.
      n->px = &px;
      n->x = 0, n->y = 0, n->w = 100, n->h = 40;
      k.set(*n, px);
      p.background(*n, {0, 0, 100, n->h}, true);
      k.check(*p.s);
      n->px = nullptr;
      f.view = [](Context&) {};
    }
  }
}

TEST(Decoration, Shadows) {
  Fixture f;
  Painter& p = f.painter(1);
  // A spread of -10 shrinks the 30×30 box to 10×10 at (10, 10) and the 20 radii to 10, while the
  // zero corner stays 0; the cast rectangle stays the original box.
  p.shadow({0, 0, 30, 30}, {20, 20, 20, 0}, 0, 0, 4, -10, kBlue);
  const scene::Op& op = p.s->Ops.at(0);
  EXPECT_EQ(op.Rect, (scene::Rect{10, 10, 10, 10}));
  EXPECT_EQ(op.Radii, (scene::Float4{10, 10, 10, 0})) << "a square corner stays square";
  EXPECT_EQ(op.Cast, (scene::Rect{0, 0, 30, 30}));

  p.s->Ops.clear();
  // An inset spread of 20 is past half of 30, so the inner rectangle shrinks to zero width and the
  // whole box is shadowed.
  p.insetShadow({0, 0, 30, 30}, {}, {}, 0, 0, 2, 20, kBlue);
  EXPECT_EQ(p.s->Ops.at(0).Rect.W, 0) << "a spread past half the box shadows all of it";

  p.s->Ops.clear();
  // With 2-unit borders the shadow is cast within the padding box (2, 2, 26, 26), and the (1, 1)
  // offset moves the rectangle to (3, 3).
  p.insetShadow({0, 0, 30, 30}, {}, {2, 2, 2, 2}, 1, 1, 2, 0, kBlue);
  EXPECT_EQ(p.s->Ops.at(0).Cast, (scene::Rect{2, 2, 26, 26})) << "confined to the padding box";
  EXPECT_EQ(p.s->Ops.at(0).Rect, (scene::Rect{3, 3, 26, 26}));
}

TEST(Decoration, DividersSkipWrappedLines) {
  Fixture f;
  f.view = [](Context& c) {
    // In 100 units only two 40-wide boxes fit on a line, so the third wraps; no divider is drawn
    // across the wrap.
    Row(c).Wrap().Width(100).Dividers(2, kRed).Children([&] {
      Box(c).Size(40, 10);
      Box(c).Size(40, 10);
      Box(c).Size(40, 10);  // on the second line
    });
  };
  f.frame();
  std::vector<const scene::Op*> lines;
  for (const scene::Op& op : f.scene().Ops)
    if (op.Kind == Kind::Fill && op.Color == sc(kRed)) lines.push_back(&op);
  ASSERT_EQ(lines.size(), 1u);
  // The one divider sits on the boundary at x 40: 2 units wide and centred, it runs from 39 to 41.
  EXPECT_EQ(lines[0]->Rect.X, 39);
  EXPECT_EQ(lines[0]->Rect.W, 2);
}

// ---- Text ----------------------------------------------------------------------

TEST(TextPainting, GlyphsShadesAndCulling) {
  detail::TextStyle ts;

  struct Case {
    const char* name;
    Color c;
    float opacity;
    bool opaque;
    Rect clip;
    bool rotated;
    std::size_t glyphs;
    std::uint8_t alpha, shade;
    bool subpixel;
  };
  // "ab cd" in 20 units makes two lines of two glyphs. Alpha 128 at opacity 0.5 gives 64; a clip
  // starting at y 12 drops the first line, unless the painter is rotated, which turns culling off;
  // a clip starting at x 16 drops two glyphs.
  const std::vector<Case> cases = {
      {"alpha 128 at opacity 0.5 is 64", RGBA(0, 0, 0, 128), 0.5f, false, {0, 0, 320, 200}, false, 4, 64, 0, false},
      {"white is shade 3", RGBA(255, 255, 255), 1, false, {0, 0, 320, 200}, false, 4, 255, 3, false},
      {"mid grey is shade 1", RGBA(128, 128, 128), 1, false, {0, 0, 320, 200}, false, 4, 255, 1, false},
      {"subpixel over an opaque background", RGBA(0, 0, 0), 1, true, {0, 0, 320, 200}, false, 4, 255, 0, true},
      {"a line above the clip is culled", RGBA(0, 0, 0), 1, false, {0, 12, 320, 200}, false, 2, 255, 0, false},
      {"none culled under rotation", RGBA(0, 0, 0), 1, false, {0, 12, 320, 200}, true, 4, 255, 0, false},
      {"glyphs left of the clip are culled", RGBA(0, 0, 0), 1, false, {16, 0, 320, 200}, false, 2, 255, 0, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // A new text system each time: glyph images are asked of the engine once.
    Fixture f;
    Painter& p = f.painter(1);
    text::Params params;
    params.Text = "ab cd";
    params.Style.Size = 10;
    params.Width = 20;  // two lines of two letters
    const text::LayoutRef l = f.sys->Layout(params);
    ASSERT_EQ(l->Lines.size(), 2u);
    f.eng->Glyphs.clear();
    // The painter's state is set directly, as the walk would before painting text.
    p.opacity = k.opacity, p.opaque = k.opaque, p.clip = k.clip;
    p.transform = k.rotated ? scene::Rotation(0.5f) : scene::Affine{};
    p.textForeground(l.get(), 0, 0, k.c, ts);
    EXPECT_EQ(p.s->Glyphs.size(), k.glyphs);
    ASSERT_FALSE(f.eng->Glyphs.empty());
    EXPECT_EQ(f.eng->Glyphs[0].Shade, k.shade);
    EXPECT_EQ(f.eng->Glyphs[0].Subpixel, k.subpixel);
    EXPECT_EQ(p.s->Glyphs.at(0).Color.A, k.alpha);
    // The kept glyphs form exactly one glyph run item spanning all of them.
    ASSERT_EQ(p.s->Ops.size(), 1u);
    EXPECT_EQ(p.s->Ops[0].Kind, Kind::GlyphRun);
    EXPECT_EQ(p.s->Ops[0].End - p.s->Ops[0].Start, static_cast<std::int32_t>(k.glyphs));
  }
}

TEST(TextPainting, DecorationsAndPlaceholders) {
  Fixture f;
  Painter& p = f.painter(1);
  text::Params params;
  params.Text = "xab";
  params.Style.Size = 10;
  // Rune 0 is an 8×8 inline object, which takes up space but gives no glyph.
  params.Spans = text::EncodeSpans({text::Span{.End = 1, .ObjectWidth = 8, .ObjectHeight = 8}});
  const text::LayoutRef l = f.sys->Layout(params);
  detail::TextStyle ts;
  ts.underline = true;
  ts.decoColor = RGBA(0, 0, 0, 0);  // falls back to the text colour
  p.textForeground(l.get(), 0, 0, kGreen, ts);
  EXPECT_EQ(p.s->Glyphs.size(), 2u) << "the inline object is not a glyph";
  EXPECT_GE(fillIndex(*p.s, kGreen), 0) << "the underline in the text colour";

  p.s->Ops.clear();
  ts.wavy = true;
  p.textForeground(l.get(), 0, 0, kGreen, ts);
  // Glyphs was not cleared, so the 5 are the first call's 2, the same 2 again and one stroked mask
  // for the wave.
  EXPECT_EQ(p.s->Glyphs.size(), 5u) << "the two glyphs again and the wave, one stroked mask";

  p.s->Ops.clear(), p.s->Glyphs.clear();
  // The wave from x 0 to 40 at y 10, thickness 1, is one glyph image added as a glyph run.
  p.wave(0, 40, 10, 1, kRed);
  ASSERT_EQ(p.s->Glyphs.size(), 1u);
  EXPECT_EQ(p.s->Ops.back().Kind, scene::Kind::GlyphRun);
  EXPECT_GE(p.s->Glyphs[0].W, 40) << "the wave spans its run";
}

TEST(TextPainting, Selection) {
  Fixture f;
  Painter& p = f.painter(1);
  text::Params params;
  params.Text = "abcd";
  params.Style.Size = 10;
  const text::LayoutRef l = f.sys->Layout(params);
  detail::TextStyle ts;
  // Start equal to end selects nothing.
  p.selection(l.get(), 10, 0, 2, 2, ts);
  EXPECT_TRUE(p.s->Ops.empty()) << "an empty selection shows nothing";
  // The range 3..1 is taken as runes 1 to 3: x 10 plus one 5-unit rune gives 15, and two runes
  // give the 10-unit width.
  p.selection(l.get(), 10, 0, 3, 1, ts);
  ASSERT_EQ(p.s->Ops.size(), 1u);
  EXPECT_EQ(p.s->Ops[0].Rect, (scene::Rect{15, 0, 10, 10}));
  EXPECT_EQ(p.s->Ops[0].Color, sc(f.engine().passTheme.Selection));
  // Setting ts.selection along with that bit in ts.set replaces the theme's selection colour.
  ts.selection = kRed, ts.set = 0x4000;
  p.selection(l.get(), 10, 0, 0, 1, ts);
  EXPECT_EQ(p.s->Ops.at(1).Color, sc(kRed));
}

TEST(TextPainting, JoinedGlyphsBecomeOneImage) {
  // A text engine that draws overlapping glyphs as one image: glyphs 8
  // pixels apart overlap in two columns.
  auto sys = text::newSystem([] { return std::make_unique<text::texttest::Bitmaps>(text::texttest::Joining()); });
  detail::setEngineTextSystem(sys.get());
  uitest::Window w;
  w.Attach([](Context&) {});
  detail::setEngineTextSystem(nullptr);
  w.Frame();
  Painter& p = w.Peek().paintState.get().painter;
  p.s->Ops.clear(), p.s->Glyphs.clear();
  text::Params params;
  params.Text = "abc";
  params.Style.Size = 16;
  const text::LayoutRef l = sys->Layout(params);
  p.textForeground(l.get(), 0, 0, RGBA(0, 0, 0), detail::TextStyle{});
  ASSERT_EQ(p.s->Glyphs.size(), 1u);
  // Three 10-pixel glyphs 8 apart: 8 + 8 + 10 = 26 pixels wide.
  EXPECT_EQ(p.s->Glyphs[0].W, 26) << "three glyphs of 10 joined, 8 apart";
  ASSERT_EQ(p.s->Ops.size(), 1u);
  EXPECT_EQ(p.s->Ops[0].End - p.s->Ops[0].Start, 1);

  // A colour change breaks the run.
  p.s->Ops.clear(), p.s->Glyphs.clear();
  std::vector<ui::Glyph> gs = detail::shapeWith(*sys, "abc", Font{.Size = 16});
  // Two calls with different colours cannot join, giving two glyph images and two runs.
  p.Glyphs(gs, 0, 10, RGBA(0, 0, 0));
  p.Glyphs(gs, 0, 30, RGBA(200, 0, 0));
  EXPECT_EQ(p.s->Glyphs.size(), 2u);
  EXPECT_EQ(p.s->Ops.size(), 2u);
}

// ---- Images and scrollbars -----------------------------------------------------------

TEST(Images, FitIn) {
  struct Case {
    const char* name;
    Fit fit;
    float iw, ih;
    Rect dest, src;
  };
  // In a 100×100 box a 200×100 image contains as 100×50 at y 25; cover, and none at its natural
  // size, both show the middle half (0.25 wide, 0.5 across); scale down shrinks large images like
  // contain but keeps a 50×50 one centred at (25, 25).
  const std::vector<Case> cases = {
      {"contain", FitContain, 200, 100, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"cover", FitCover, 200, 100, {0, 0, 100, 100}, {0.25f, 0, 0.5f, 1}},
      {"fill", FitFill, 200, 100, {0, 0, 100, 100}, {0, 0, 1, 1}},
      {"scale down shrinks", FitScaleDown, 200, 100, {0, 25, 100, 50}, {0, 0, 1, 1}},
      {"none crops the middle", FitNone, 200, 100, {0, 0, 100, 100}, {0.25f, 0, 0.5f, 1}},
      {"scale down keeps a small image", FitScaleDown, 50, 50, {25, 25, 50, 50}, {0, 0, 1, 1}},
      {"contain grows a small image", FitContain, 50, 50, {0, 0, 100, 100}, {0, 0, 1, 1}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    const detail::Fitted got = detail::fitIn(k.fit, {0, 0, 100, 100}, k.iw, k.ih);
    EXPECT_EQ(got.dest, k.dest);
    EXPECT_EQ(got.src, k.src);
  }
  // An empty box gives an empty destination.
  EXPECT_EQ(detail::fitIn(FitContain, {0, 0, 0, 0}, 10, 10).dest.W, 0);
}

TEST(Images, PixelatedOnlyWhenNotShrinking) {
  Fixture f;
  Painter& p = f.painter(1);
  auto img = std::make_shared<scene::Image>();
  img->Resize(10, 10);
  const Bitmap bm(img, true);
  // Drawn at 20×20 the 10×10 bitmap is enlarged and pixelated; at 5×5 it shrinks and is smoothed.
  p.drawBitmap(bm, {0, 0, 20, 20}, FitFill, false, {});
  p.drawBitmap(bm, {0, 0, 5, 5}, FitFill, false, {});
  ASSERT_EQ(p.s->Ops.size(), 2u);
  EXPECT_TRUE(p.s->Ops[0].Pixelated);
  EXPECT_FALSE(p.s->Ops[1].Pixelated);
  const Bitmap empty(std::make_shared<scene::Image>(), true);
  // A bitmap of zero size adds no item.
  p.drawBitmap(empty, {0, 0, 5, 5}, FitFill, false, {});
  EXPECT_EQ(p.s->Ops.size(), 2u) << "a bitmap of zero size draws nothing";
}

TEST(Scrollbars, Geometry) {
  using detail::kScrollX;
  using detail::kScrollY;
  const std::array<float, 4> none{};
  struct Case {
    const char* name;
    std::uint32_t flags;
    double cw, ch, sx, sy;
    bool rtl;
    std::function<void(const detail::Bars&)> check;
  };
  // Every case uses a 100×100 box at (0, 0) with thickness 6. Content only 0.5 taller than the
  // view gets no bar; 10000 would make a thumb about 1 tall, so it is held at 24, placed at x 91
  // (100 − 3 − 6) in a 12-wide track starting at 88.
  const std::vector<Case> cases = {
      {"0.5 over the view shows no bar", kScrollY, 100, 100.5, 0, 0, false,
       [](const detail::Bars& b) { EXPECT_FALSE(b.v); }},
      {"a thumb of at least 24", kScrollY, 100, 10000, 0, 0, false,
       [](const detail::Bars& b) {
         ASSERT_TRUE(b.v);
         EXPECT_EQ(b.vThumb, (Rect{91, 2, 6, 24}));
         EXPECT_EQ(b.vTrack, (Rect{88, 0, 12, 100}));
       }},
      {"scrolled to the end the thumb ends 2 from the track's end", kScrollY, 100, 10000, 0, 9900, false,
       [](const detail::Bars& b) { EXPECT_EQ(b.vThumb.Y + b.vThumb.H, 98); }},
      {"both bars leave a corner of 9", kScrollX | kScrollY, 1000, 1000, 0, 0, false,
       [](const detail::Bars& b) {
         // With both bars each track stops 9 short of the far edge, leaving a corner.
         EXPECT_EQ(b.vTrack.H, 91);
         EXPECT_EQ(b.hTrack.W, 91);
       }},
      {"right to left: the vertical bar on the left, the thumb from the right", kScrollX | kScrollY, 1000, 1000, 0, 0,
       true,
       [](const detail::Bars& b) {
         // Right to left puts the vertical track at x 0, its thumb 3 in; at scroll 0 the
         // horizontal thumb sits at the right end, ending at 98.
         EXPECT_EQ(b.vTrack.X, 0);
         EXPECT_EQ(b.vThumb.X, 3);
         EXPECT_EQ(b.hTrack.X, 9);
         EXPECT_EQ(b.hThumb.X + b.hThumb.W, 98);
       }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    k.check(detail::scrollBars(k.flags, 0, 0, 100, 100, k.cw, k.ch, k.sx, k.sy, 6, k.rtl, none));
  }
}

TEST(Scrollbars, DraggedThumbHoldsWhileContentGrows) {
  Fixture f;
  Node* scroller = nullptr;
  double content = 1000;
  f.view = [&](Context& c) {
    scroller =
        detail::nodeOf(Scroll(c).Size(100, 100).Children([&] { Box(c).Size(100, static_cast<float>(content)); }));
  };
  f.frame();
  ASSERT_NE(scroller, nullptr);
  scroller->st->scrollY = 450;
  // The drag records the container with content 100×1000 at the press; start and from stay 0.
  f.ps().scrollDrag = {scroller->st, 100, 1000, false};
  f.engine().repaintFrame(320, 200, 1);
  const Color bar = f.engine().passTheme.Scrollbar;
  // Takes the first item in the theme's scrollbar colour as the thumb.
  auto thumb = [&] {
    for (const scene::Op& op : f.scene().Ops)
      if (op.Color == sc(bar)) return op.Rect;
    return scene::Rect{};
  };
  const scene::Rect before = thumb();
  // The thumb is 8 wide: 2 wider than the normal 6 while dragged.
  EXPECT_EQ(before.W, 8) << "a dragged thumb is 2 wider";
  // The content doubles during the drag; the offset keeps its place.
  scroller->contentH = 2000;
  scroller->st->scrollY = 950;
  f.engine().repaintFrame(320, 200, 1);
  // The content doubled and so did the offset (450 to 950); the thumb keeps its place because its
  // geometry uses the size recorded at the press.
  EXPECT_EQ(thumb(), before);
  f.ps().scrollDrag = {};
}

// ---- Drawing operations ------------------------------------------------------------

TEST(DrawingOperations, Table) {
  struct Case {
    const char* name;
    float scale;
    std::function<void(Painter&)> draw;
    std::function<void(const scene::Scene&)> check;
  };
  // A 40×20 image; bm is static, so the case lambdas, which capture nothing, can still reach it.
  auto img = std::make_shared<scene::Image>();
  img->Resize(40, 20);
  static Bitmap bm;
  bm = Bitmap(img);
  const std::vector<Case> cases = {
      {"Line slanted becomes a horizontal bar", 1, [](Painter& p) { p.Line(0, 0, 10, 10, 2, kRed); },
       [](const scene::Scene& s) {
         // From (0, 0) to (10, 10) the axes are equally long and the bar is horizontal: 10 wide, 2
         // thick, centred on y 0.
         EXPECT_EQ(s.Ops.at(0).Rect, (scene::Rect{0, -1, 10, 2}));
       }},
      {"Line vertical", 1, [](Painter& p) { p.Line(5, 0, 5, 20, 2, kRed); },
       [](const scene::Scene& s) {
         // A vertical bar is centred on x 5: from 4 to 6.
         EXPECT_EQ(s.Ops.at(0).Rect, (scene::Rect{4, 0, 2, 20}));
       }},
      {"Stroke 0.3 at scale 2 is one pixel", 2,
       [](Painter& p) {
         // 0.3 units at scale 2 is 0.6 pixels, widened to 1.
         p.Stroke({0, 0, 10, 10}, 0, 0.3f, kRed);
       },
       [](const scene::Scene& s) {
         EXPECT_EQ(s.Ops.at(0).Border, (scene::Float4{1, 1, 1, 1}));
       }},
      {"Stroke 0 draws nothing", 1,
       [](Painter& p) {
         p.Stroke({0, 0, 10, 10}, 0, 0, kRed);
       },
       [](const scene::Scene& s) { EXPECT_TRUE(s.Ops.empty()); }},
      {"ImageRegion flipped", 1,
       [](Painter& p) {
         // FlipX turns source x 10..30 into x 30 with width -20.
         p.ImageRegion(&bm, {10, 0, 20, 20}, {0, 0, 20, 20}, {.FlipX = true});
       },
       [](const scene::Scene& s) {
         EXPECT_EQ(s.Ops.at(0).Src, (scene::Rect{30, 0, -20, 20}));
       }},
      {"ImageRegion whole", 1,
       [](Painter& p) {
         // An empty source rectangle stands for the whole 40×20 bitmap.
         p.ImageRegion(&bm, {}, {0, 0, 40, 20});
       },
       [](const scene::Scene& s) {
         EXPECT_EQ(s.Ops.at(0).Src, (scene::Rect{0, 0, 40, 20}));
       }},
      {"FocusRing around a square rectangle", 1,
       [](Painter& p) {
         p.FocusRing({0, 0, 100, 20}, {});
       },
       [](const scene::Scene& s) {
         // The ring sits 1 unit out and is 2 thick, so it grows the box by 3 on each side; square
         // corners get radius 3.
         EXPECT_EQ(s.Ops.at(0).Rect, (scene::Rect{-3, -3, 106, 26}));
         EXPECT_EQ(s.Ops[0].Radii, (scene::Float4{3, 3, 3, 3}));
       }},
      {"Clip that draws nothing is balanced", 1,
       [](Painter& p) {
         // The push and pop come in a pair even when fn draws nothing; Clip's restore object pops
         // in its destructor.
         p.Clip({0, 0, 10, 10}, 2, [] {});
       },
       [](const scene::Scene& s) {
         ASSERT_EQ(s.Ops.size(), 2u);
         EXPECT_EQ(s.Ops[0].Kind, Kind::PushClip);
         EXPECT_EQ(s.Ops[1].Kind, Kind::PopClip);
       }},
      {"Text lays the string out and paints its glyphs", 1, [](Painter& p) { p.Text("ab c", 10, 10, 10, kRed); },
       [](const scene::Scene& s) {
         // The glyph's image top is 7 above the baseline, which is 0.8 × 10 below y 10, at 18.
         EXPECT_EQ(s.Glyphs.size(), 3u) << "the space has no image";
         EXPECT_EQ(s.Glyphs.at(0).X, 10);
         EXPECT_EQ(s.Glyphs[0].Y, 18 - 7) << "on the first baseline, 0.8 of the size down";
       }},
      {"Image of a bitmap fits it in the rectangle", 1,
       [](Painter& p) {
         p.Image(bm, {0, 0, 20, 20}, FitContain);
       },
       [](const scene::Scene& s) {
         EXPECT_EQ(s.Ops.at(0).Kind, Kind::Image);
         // A 40×20 bitmap contained in 20×20 becomes 20×10, centred at y 5.
         EXPECT_EQ(s.Ops[0].Rect, (scene::Rect{0, 5, 20, 10}));
       }},
      {"Transform applies about its origin", 1,
       [](Painter& p) {
         Transform t = Scaling(2, 2);
         // Scaling by 2 about (10, 10) leaves that point fixed and maps (0, 0) to (-10, -10).
         p.Transform(t, 10, 10, [&] { p.Fill({0, 0, 10, 10}, 0, kRed); });
       },
       [](const scene::Scene& s) {
         const scene::Affine& m = s.Ops.at(0).Transform;
         EXPECT_EQ(m.Point(10, 10), (scene::Vec{10, 10}));
         EXPECT_EQ(m.Point(0, 0), (scene::Vec{-10, -10}));
       }},
  };
  Fixture f;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Painter& p = f.painter(k.scale);
    // Saved so each case can check that Clip and Transform put the clip and transform back.
    const Rect clip = p.clip;
    const scene::Affine t = p.transform;
    k.draw(p);
    k.check(*p.s);
    EXPECT_EQ(p.clip, clip);
    EXPECT_EQ(p.transform, t);
  }
}

TEST(DrawingOperations, AfterKeepsTheEarlierTime) {
  for (bool reverse : {false, true}) {
    SCOPED_TRACE(reverse ? "100 ms first" : "1 s first");
    Fixture f;
    f.view = [&](Context& c) {
      Box(c).Size(10, 10).Draw([reverse](Painter& p, Rect) {
        p.After(reverse ? std::chrono::milliseconds(100) : std::chrono::seconds(1));
        p.After(reverse ? std::chrono::seconds(1) : std::chrono::milliseconds(100));
      });
    };
    // The clock is read before the frame, whose frame time it matches; both request orders must
    // come due 100 ms after it.
    base::Time frameAt = f.w->Clock().Now();
    f.frame();
    EXPECT_EQ(f.w->Clock().NextDue(), frameAt.Add(std::chrono::milliseconds(100)));
  }
}

// ---- Glyph runs and text lines --------------------------------------------------------

TEST(GlyphRuns, ShapeMetricsAndDrawing) {
  Fixture f;
  Font font{.Size = 10};
  // The box-glyph font's line gap is never negative, here 0.
  EXPECT_EQ(detail::metricsWith(*f.sys, font).LineGap, 0) << "never negative";

  // The space is kept as a glyph with its advance, the newline gives none, so "a b\ncd" makes 5
  // glyphs.
  const std::vector<Glyph> gs = detail::shapeWith(*f.sys, "a b\ncd", font);
  ASSERT_EQ(gs.size(), 5u);
  EXPECT_EQ(gs[1].X, 5) << "the space is a glyph with its advance";
  EXPECT_EQ(gs[1].Advance, 5);
  EXPECT_EQ(gs[3].X, 0) << "X restarts after the line break";

  Painter& p = f.painter(1);
  f.eng->Glyphs.clear();
  Font thick{.Size = 10, .Thicken = true};
  p.Glyphs(detail::shapeWith(*f.sys, "ab", thick), 0, 10, RGBA(0, 0, 0));
  ASSERT_FALSE(f.eng->Glyphs.empty());
  // Thickened glyphs are asked for as shade 4, past the luminance shades 0 to 3.
  EXPECT_EQ(f.eng->Glyphs[0].Shade, 4);
  p.s->Glyphs.clear();
  p.opacity = 0.5f;
  p.Glyphs(gs, 0, 10, RGBA(0, 0, 0));
  // 255 × 0.5 = 127.5, stored as 128.
  EXPECT_EQ(p.s->Glyphs.at(0).Color.A, 128);
  p.opacity = 1;

  // TextLine draws the first line only, from x whatever the line's indent.
  text::Params params;
  params.Text = "ab\ncd";
  params.Style.Size = 10;
  params.Width = 100;
  params.Align = text::AlignCenter;
  const text::LayoutRef l = f.sys->Layout(params);
  p.s->Glyphs.clear();
  // TextLine keeps a pointer to this lambda, so it must be a named object that outlives the call.
  auto colour = [](int) { return kRed; };
  p.TextLine(l.get(), 20, 10, colour);
  ASSERT_EQ(p.s->Glyphs.size(), 2u);
  // The first line's glyphs start at x 20 even though centring within 100 units indents that line.
  EXPECT_EQ(p.s->Glyphs[0].X, 20);
}

TEST(GlyphRuns, VisibleInTheElementsOwnUnits) {
  Fixture f;
  Rect seen;
  f.view = [&](Context& c) {
    // Scaled by 2 about the top-left, the 320×200 window is 160×100 in the element's own units.
    Box(c).Size(320, 200).Scale(2, 2).TransformOrigin(0, 0).Draw([&](Painter& p, Rect) { seen = p.Visible(); });
  };
  f.frame();
  EXPECT_EQ(seen, (Rect{0, 0, 160, 100}));
}

// ---- Setters --------------------------------------------------------------------

TEST(PaintSetters, Table) {
  struct Case {
    const char* name;
    std::function<Element(Context&)> build;
    std::function<void(const Node&)> check;
  };
  const std::vector<Case> cases = {
      {"Radius with 2 values changes nothing", [](Context& c) { return Box(c).Radius(3).Radius(1, 2); },
       [](const Node& n) {
         // A two-value Radius leaves the earlier 3 on every corner.
         EXPECT_EQ(n.radius, (std::array<float, 4>{3, 3, 3, 3}));
       }},
      {"Blur NaN is unset", [](Context& c) { return Box(c).Blur(2).Blur(std::nanf("")); },
       [](const Node& n) { EXPECT_EQ(n.blur, 2); }},
      {"Opacity NaN is unset", [](Context& c) { return Box(c).Opacity(std::nanf("")); },
       [](const Node& n) { EXPECT_FALSE(n.opacitySet); }},
      {"Selected false after true keeps the accent", [](Context& c) { return Box(c).Selected(true).Selected(false); },
       [](const Node& n) {
         EXPECT_EQ(n.bg, LightTheme()->Accent);
         EXPECT_EQ(n.ts.color, LightTheme()->AccentText);
         EXPECT_EQ(detail::rareIn(n).checked, 1);
       }},
      {"Level clamps at 0", [](Context& c) { return Box(c).Level(-2); },
       [](const Node& n) { EXPECT_EQ(detail::extraIn(n).level, 0); }},
      {"Background after LinearGradient is solid",
       [](Context& c) { return Box(c).LinearGradient({.From = kRed, .To = kBlue}).Background(kGreen); },
       [](const Node& n) { EXPECT_EQ(n.fill, 0); }},
      {"ConicGradient copies its stops",
       [](Context& c) {
         return Box(c).ConicGradient({.Stops = {{kRed, 0}, {kBlue, 1}}});
       },
       [](const Node& n) {
         EXPECT_EQ(n.fill, 4);
         // The two stops are copied into the pass arena, so they outlive the builder's temporary
         // list.
         ASSERT_EQ(detail::extraIn(n).conic.Stops.size(), 2u);
         EXPECT_EQ(detail::extraIn(n).conic.Stops[1].Color, kBlue);
       }},
      {"TransformOrigin 0, 1 pivots at the bottom-left", [](Context& c) { return Box(c).TransformOrigin(0, 1); },
       [](const Node& n) {
         EXPECT_EQ(detail::extraIn(n).originX, 0);
         EXPECT_EQ(detail::extraIn(n).originY, 1);
       }},
      {"Translate composes", [](Context& c) { return Box(c).Translate(1, 2).Translate(3, 4); },
       [](const Node& n) {
         // Translations add up: (1, 2) then (3, 4) gives (4, 6).
         EXPECT_EQ(detail::extraIn(n).transform.m.X, 4);
         EXPECT_EQ(detail::extraIn(n).transform.m.Y, 6);
       }},
      {"ActiveDescendant of another window is none", [](Context& c) { return Box(c).ActiveDescendant(Element{}); },
       [](const Node& n) { EXPECT_EQ(detail::extraIn(n).activeDescendant, nullptr); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    Node* got = nullptr;
    f.view = [&](Context& c) { got = detail::nodeOf(k.build(c)); };
    f.frame();
    ASSERT_NE(got, nullptr);
    k.check(*got);
  }
}

TEST(PaintSettersDeathTest, TransformValuesMustBeFinite) {
  auto run = [](std::function<void(Context&)> view) {
    Fixture f;
    f.view = std::move(view);
    f.frame();
  };
  // A non-finite TransformOrigin or Rotate value, or a Perspective distance of 0, ends the process
  // with these messages.
  EXPECT_DEATH(run([](Context& c) { Box(c).TransformOrigin(std::nanf(""), 0); }),
               "ui: transform values must be finite");
  EXPECT_DEATH(run([](Context& c) { Box(c).Rotate(std::numeric_limits<float>::infinity()); }),
               "ui: transform values must be finite");
  EXPECT_DEATH(run([](Context& c) { Box(c).Perspective(0); }), "ui: Perspective's distance must be positive");
}

TEST(Painter, SkipsItemsThatAreNotFinite) {
  Fixture f;
  Painter& p = f.painter(1);
  // A NaN x or an infinite width makes Fill add nothing to the scene.
  p.Fill({std::nanf(""), 0, 10, 10}, 0, kRed);
  p.Fill({0, 0, std::numeric_limits<float>::infinity(), 10}, 0, kRed);
  EXPECT_TRUE(p.s->Ops.empty());
}

}  // namespace
}  // namespace velk::ui
