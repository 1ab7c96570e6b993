// The canvas's geometry with the numbers of its design: the canvas width
// beside the panels, the tree layout, fitting, centring, connector paths,
// the grid's fade and canvas input.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/view.h"
#include "velk/internal/scene/scene.h"
#include "velk/ui/uitest/uitest.h"

namespace app {
namespace {

model::Member member(std::string id, std::string parent = "", bool removed = false) {
  model::Member m;
  m.ID = id;
  m.Name = id;
  m.Parent = std::move(parent);
  m.Removed = removed;
  return m;
}

model::Team teamOf(std::vector<model::Member> ms) {
  model::Team t;
  t.Members = std::move(ms);
  return t;
}

// Each row gives a window width and the open panels, and expects the width left to the canvas; a
// wide card panel leaves 0, and the tolerance allows for fractional results such as 580.8.
TEST(Canvas, Width) {
  struct Row {
    const char* name;
    float W;
    Panels p;
    float want;
  } rows[] = {
      {"side panel at its narrowest", 1000, {.side = true}, 556},
      {"side panel at its widest", 2000, {.side = true}, 2000 - 520 - 24},
      {"card selected", 1440, {.selected = true}, 580.8f},
      {"card panel wide", 1440, {.selected = true, .wide = true}, 0},
      {"card panel kept from the left edge", 800, {.selected = true}, 800 - 476 - 24},
      {"nothing open", 1440, {}, 1440},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The expected widths in the rows follow the same subtraction: 2000 - 520 - 24 leaves 1456,
    // and 800 - 476 - 24 leaves 300.
    EXPECT_NEAR(canvasWidth(r.W, r.p), r.want, 0.01);
  }
}

TEST(Canvas, LayoutTree) {
  {
    SCOPED_TRACE("one root");
    // A lone root sits at the origin with the card size, 300 by 180, and the layout's bounds are
    // that one card.
    TreeLayout l = layoutTree(teamOf({member("a")}));
    ASSERT_NE(l.Find("a"), nullptr);
    EXPECT_EQ(*l.Find("a"), (ui::Rect{0, 0, 300, 180}));
    EXPECT_EQ(l.bounds, (ui::Rect{0, 0, 300, 180}));
  }
  {
    SCOPED_TRACE("three children");
    // Three 300-point cards with 32-point gaps span 3 * 300 + 2 * 32 = 964. The parent is centred
    // over them at (964 - 300) / 2 = 332, and the child row starts at 252, which is 180 plus a
    // 72-point gap.
    TreeLayout l = layoutTree(teamOf({member("a"), member("b", "a"), member("c", "a"), member("d", "a")}));
    EXPECT_EQ(l.bounds.W, 964);
    EXPECT_EQ(l.Find("a")->X, 332);
    EXPECT_EQ(l.Find("b")->X, 0);
    EXPECT_EQ(l.Find("c")->X, 332);
    EXPECT_EQ(l.Find("d")->X, 664);
    EXPECT_EQ(l.Find("d")->Y, 252);
  }
  {
    SCOPED_TRACE("loose row under the tree");
    // The removed Member "x" and the Building are both placed in the loose row rather than in the
    // tree.
    model::Team t = teamOf({member("a"), member("b", "a"), member("c", "a"), member("d", "a"), member("x", "", true)});
    t.Building = member(std::string(model::kBuilding));
    TreeLayout l = layoutTree(t);
    // Two cards: 632 wide, centred under 964.
    EXPECT_EQ(*l.Find("x"), (ui::Rect{166, 504, 300, 180}));
    EXPECT_EQ(*l.Find(model::kBuilding), (ui::Rect{498, 504, 300, 180}));
    EXPECT_EQ(l.bounds.H, 684);
  }
  {
    SCOPED_TRACE("loose row alone");
    // With no tree above it, the loose row starts at the origin.
    TreeLayout l = layoutTree(teamOf({member("x", "", true)}));
    EXPECT_EQ(*l.Find("x"), (ui::Rect{0, 0, 300, 180}));
  }
  {
    SCOPED_TRACE("unreached Members get no place");
    // "b" names a parent that is not in the Team, so no walk from a root reaches it.
    TreeLayout l = layoutTree(teamOf({member("a"), member("b", "nobody")}));
    EXPECT_EQ(l.Find("b"), nullptr);
  }
}

TEST(Canvas, Fit) {
  App a;
  TreeLayout one = layoutTree(teamOf({member("a")}));
  // One 300 by 180 card in a 1440 by 800 area fits at zoom 1, centred: panX = (1440 - 300) / 2 =
  // 570 and panY = (800 - 180) / 2 = 310.
  a.fit(one, 1440, 800);
  EXPECT_FLOAT_EQ(a.zoom, 1);
  EXPECT_FLOAT_EQ(a.panX, 570);
  EXPECT_FLOAT_EQ(a.panY, 310);
  EXPECT_TRUE(a.fitted);
  EXPECT_FALSE(a.refit);

  App empty;
  empty.fit(TreeLayout{}, 1440, 800);
  EXPECT_TRUE(empty.refit) << "an empty tree leaves the fit pending";

  // Only the width changes here, so the pan stays at 570.
  a.fit(one, 1000, 800);
  EXPECT_FALSE(a.refit || a.glide) << "a width change alone does not refit";
  // With the new height the fit is redone, and the card is centred in the new width: (1000 - 300)
  // / 2 = 350. fitH records the height that was fitted.
  a.fit(one, 1000, 700);
  EXPECT_TRUE(a.glide) << "a height change refits with a glide";
  EXPECT_FLOAT_EQ(a.panX, 350);
  EXPECT_FLOAT_EQ(a.fitH, 700);

  // A tree that grows while fitted (the Member an approved proposal added)
  // is fitted again, with a glide; once the user moved it, it stays put.
  a.glide = false;
  // Two children span 2 * 300 + 32 = 632, so centring them in the 1000-wide area puts the pan at
  // 184.
  const TreeLayout three = layoutTree(teamOf({member("a"), member("b", "a"), member("c", "a")}));
  a.fit(three, 1000, 700);
  EXPECT_TRUE(a.glide) << "the tree grew";
  EXPECT_FLOAT_EQ(a.panX, (1000 - 632) / 2.f) << "the new card in view";
  // Fitting the same layout again leaves the pan where it was.
  a.fit(three, 1000, 700);
  EXPECT_FLOAT_EQ(a.panX, (1000 - 632) / 2.f);
  // A drag clears fitted, as the Input test checks. The next fit with a smaller tree then keeps
  // the drag's offset instead of refitting.
  a.dragged(5, 5);
  a.glide = false;
  a.fit(one, 1000, 700);
  EXPECT_FALSE(a.refit || a.glide) << "moved by the user: no refit";
  EXPECT_FLOAT_EQ(a.panX, (1000 - 632) / 2.f + 5);
}

TEST(Canvas, Center) {
  // The same four-card tree as in LayoutTree is used: it has bounds of 964 by 432.
  TreeLayout l = layoutTree(teamOf({member("a"), member("b", "a"), member("c", "a"), member("d", "a")}));
  App a;
  // fitted is set first so the test can see center clear it.
  a.fitted = true;
  // Card "b" is at X 0 and is 300 wide, so centring it puts its middle, 150, at the window's
  // centre 720. The tree is 432 tall, giving (800 - 432) / 2 = 184.
  a.center(l, "b", 1440, 800);
  EXPECT_FALSE(a.fitted);
  EXPECT_FLOAT_EQ(a.zoom, 1);
  EXPECT_FLOAT_EQ(a.panX, 720 - 150);
  EXPECT_FLOAT_EQ(a.panY, 184) << "the whole tree fits: centred vertically";

  // Too tall for the area: the card is centred as far as the tree reaches,
  // its bottom left no higher than the area's bottom margin (56) and its top
  // no lower than a fit's (42), so that a card near either end is not left
  // under the composer.
  struct Row {
    const char* name;
    std::string_view id;
    float height, panY;
  };
  // Every row expects zoom 0.85. "d" is at Y 252 and the middle of its card is at 252 + 90. A
  // centred card places that scaled middle at half the area's height, for example 200 / 2 = 100.
  const Row rows[] = {
      {"a child of a tree a little too tall: the tree's bottom on the margin", "d", 400, 400 - 56 - 0.85f * 432},
      {"the root of it: the tree's top where a fit puts it", "a", 400, 42},
      {"a child of a tree far too tall: centred", "d", 200, 100 - 0.85f * (252 + 90)},
      {"the root of it: centred", "a", 120, 60 - 0.85f * 90},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // The App is reused across rows. Each expected panY depends only on that row's area, not on
    // the previous call.
    a.center(l, r.id, 1440, r.height);
    EXPECT_FLOAT_EQ(a.zoom, 0.85f);
    EXPECT_FLOAT_EQ(a.panY, r.panY);
  }

  // A fresh App is used so that the unknown id is checked against untouched state.
  App b;
  b.fitted = true;
  b.center(l, "nobody", 1440, 800);
  EXPECT_TRUE(b.fitted) << "an unknown card changes nothing";
}

TEST(Canvas, Elbow) {
  // Each row is a connector from (ax, ay) to (cx, cy) with its expected number of path commands.
  // An offset of half a point counts as straight down and yields 2 commands. Square corners yield
  // 4 and rounded corners 6.
  struct Row {
    const char* name;
    float ax, ay, cx, cy;
    bool square;
    size_t cmds;
  } rows[] = {
      {"straight below 1 point", 150, 180, 150.5f, 252, false, 2},
      {"square corners", 150, 180, 482, 252, true, 4},
      {"rounded corners", 150, 180, 482, 252, false, 6},
      {"rounded to the left", 482, 180, 150, 252, false, 6},
  };
  // The one path is reused for every row. The exact counts hold only because elbow starts the path
  // afresh on each call.
  ui::Path p;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    elbow(p, r.ax, r.ay, r.cx, r.cy, r.square);
    EXPECT_EQ(p.Cmds().size(), r.cmds);
    const ui::Rect b = p.Bounds();
    // The bounds span exactly from ax to cx, so rounded corners never reach past either end, in
    // either direction.
    EXPECT_FLOAT_EQ(b.X, std::min(r.ax, r.cx));
    EXPECT_FLOAT_EQ(b.X + b.W, std::max(r.ax, r.cx));
  }
}

TEST(Canvas, GridFade) {
  // The step is 22 times the zoom. The expected values lie on a linear ramp from step 8, with fade
  // 0, to step 16, with fade 1. Zoom 0.5 gives step 11, and (11 - 8) / 8 = 0.375. Larger zooms
  // stay at 1, and NaN yields 0.
  EXPECT_EQ(gridFade(0.36f), 0) << "step 7.92: no grid";
  EXPECT_FLOAT_EQ(gridFade(0.5f), 0.375f);
  EXPECT_FLOAT_EQ(gridFade(16.f / 22.f), 1);
  EXPECT_FLOAT_EQ(gridFade(1.6f), 1);
  EXPECT_EQ(gridFade(std::numeric_limits<float>::quiet_NaN()), 0);
}

TEST(Canvas, GridIsReplayedWhileItDrawsTheSame) {
  // The global theme is swapped for a copy with a dotted, visible grid. It is restored at the end
  // so later tests see the saved theme.
  look::Theme dots = *current;
  dots.Pattern = look::GridDots;
  dots.Grid = ui::RGBA(90, 90, 90);
  const look::Theme* saved = current;
  current = &dots;
  ui::uitest::ViewWindow w;
  GridCache cache;
  // One frame's grid, flattened: its ops and glyphs.
  auto draw = [&](float panX, GridCache* with) {
    ui::Painter& p = w.painter(1);
    drawGrid(p, {0, 0, 60, 40}, panX, 0, 1, with);  // a mask the test window's small atlas holds
    // The painter's scene is flattened into a local copy, so that ops and glyphs can be compared
    // between frames. The first member of the result is the count of unflattened top-level ops.
    velk::scene::Scene copy;
    const velk::scene::Scene& flat = velk::scene::Flat(*p.s, copy);
    return std::pair{p.s->Ops.size(), std::pair{flat.Ops, flat.Glyphs}};
  };
  (void)draw(0, nullptr);  // the dots' mask made once
  // This is the baseline: a frame drawn without a cache once the mask already exists.
  const auto fresh = draw(0, nullptr).second;
  (void)draw(0, &cache);  // recorded
  // The second cached frame is the one replayed from the cache.
  const auto [items, replayed] = draw(0, &cache);
  EXPECT_EQ(items, 1U) << "the grid replayed as one item";
  EXPECT_TRUE(replayed == fresh) << "draws what drawing afresh draws";
  // Panning by 5 with the cache must not reuse the stale dot positions. The cached frame has to
  // match an uncached one at the same pan.
  const auto moved = draw(5, &cache).second;
  EXPECT_FALSE(moved.second == fresh.second) << "a pan draws the dots where they now lie";
  EXPECT_TRUE(moved == draw(5, nullptr).second);
  current = saved;
}

TEST(Canvas, Input) {
  const float nan = std::numeric_limits<float>::quiet_NaN(), inf = std::numeric_limits<float>::infinity();
  App a;
  // Both flags are set so that the drag can be seen clearing them.
  a.glide = a.fitted = true;
  a.dragged(10, -5);
  EXPECT_FLOAT_EQ(a.panX, 10);
  EXPECT_FLOAT_EQ(a.panY, -5);
  EXPECT_FALSE(a.glide || a.fitted);

  // A plain scroll moves the pan against its deltas: 10 - 4 = 6 and -5 - 6 = -11.
  a.scrolled(0, 0, 4, 6, false);
  EXPECT_FLOAT_EQ(a.panX, 6);
  EXPECT_FLOAT_EQ(a.panY, -11);

  // Non-finite deltas are ignored: they would make the pan NaN for good.
  for (float bad : {nan, inf, -inf}) {
    a.dragged(bad, 1);
    a.scrolled(0, 0, 1, bad, false);
    a.scrolled(0, 0, 0, bad, true);
  }
  EXPECT_FLOAT_EQ(a.panX, 6);
  EXPECT_FLOAT_EQ(a.panY, -11);
  EXPECT_FLOAT_EQ(a.zoom, 1);

  // Command-scroll zooms about the pointer, up to 1.6.
  App z;
  z.zoom = 1.5f;
  z.panX = 100, z.panY = 50;
  // The zoom is capped at 1.6. The canvas point under the pointer stays put: (300 - 100) / 1.5 is
  // scaled by 1.6 and subtracted from 300.
  z.scrolled(300, 200, 0, -100, true);
  EXPECT_FLOAT_EQ(z.zoom, 1.6f);
  EXPECT_FLOAT_EQ(z.panX, 300 - 200 * 1.6f / 1.5f);
  const float px = z.panX, py = z.panY;
  // A second zoom-in at the cap changes neither the zoom nor the pan.
  z.scrolled(300, 200, 0, -100, true);
  EXPECT_FLOAT_EQ(z.zoom, 1.6f);
  EXPECT_FLOAT_EQ(z.panX, px) << "at the limit the pan stays";
  EXPECT_FLOAT_EQ(z.panY, py);
}

TEST(Canvas, ZoomButtons) {
  App a;
  // zoomBy zooms about the view's centre, so the view size must be set. Here the centre is 500,
  // and the pan goes from 0 to 500 - 500 * 1.6 / 1.5.
  a.viewW = 1000, a.viewH = 800;
  a.fitted = true;
  a.zoom = 1.5f;
  a.zoomBy(1.2f);
  EXPECT_FLOAT_EQ(a.zoom, 1.6f);
  EXPECT_FLOAT_EQ(a.panX, 500 - 500 * 1.6f / 1.5f) << "the window's centre stays";
  EXPECT_TRUE(a.glide);
  EXPECT_FALSE(a.fitted);
  a.zoom = 0.45f;
  // 0.45 * 5 / 6 is 0.375, which is clamped to the lower bound 0.4.
  a.zoomBy(5.f / 6.f);
  EXPECT_FLOAT_EQ(a.zoom, 0.4f);
}

}  // namespace
}  // namespace app
