/*
 * Checks the differ and the damage list with small scenes whose pixel bounds can be worked out by
 * hand. Most tests remember one frame, diff a changed copy, and compare the damaged rectangles or
 * the Match and LinedUp answers with expected values. The fixture gives each test a differ with a
 * reach of 1, so an op's bounds are its rectangle grown by one pixel on each side. Tests that need
 * a clean differ per case build their own with the same reach. Other tests cover sealing and
 * flattening blocks, AddDamage on its own, and backdrop widening after a Diff.
 */
#include "velk/internal/scene/differ.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <random>

#include <string>
#include <tuple>
#include <utility>
#include <vector>

namespace velk::scene {
namespace {

// Every fill has the same opaque colour, so two fills compare equal unless a test changes a field.
// That equality is what lets the prefix, the suffix and the line-ups pair them.
Op fill(float x, float y, float w = 20, float h = 20) {
  Op op;
  op.Rect = {x, y, w, h};
  op.Color = {10, 20, 30, 255};
  return op;
}

// Ten fills 30 pixels apart in a 400 × 100 frame; with a reach of 1 the
// bounds of op i are (30i − 1, 9)-(30i + 21, 31), 8 pixels from the next.
Scene row() {
  Scene s;
  s.Reset(400, 100, {255, 255, 255, 255});
  for (int i = 0; i < 10; ++i) s.Ops.push_back(fill(static_cast<float>(30 * i), 10));
  return s;
}

// The frame starts at x = 0, so op 0's bounds (−1, 9)-(21, 31) stick out of it. Tests that expect
// op 0 in the damage use the clipped (0, 9)-(21, 31) instead.
IRect boundsOf(int i) { return {30 * i - 1, 9, 30 * i + 21, 31}; }

// A whole-frame answer fails the test. A comparison with an empty list therefore checks for no
// damage, not for a full redraw.
std::vector<IRect> list(std::optional<std::span<const IRect>> d) {
  if (!d) {
    ADD_FAILURE() << "the whole frame was reported";
    return {};
  }
  return {d->begin(), d->end()};
}

class DifferTest : public ::testing::Test {
 protected:
  // Every fixture test relies on the reach-1 geometry of row and boundsOf.
  DifferTest() { d.Reach = 1; }

  // Diffs and remembers the first frame.
  void remember(const Scene& s) {
    (void)d.Diff(s);
    d.Remember(s);
  }

  Differ d;
};

TEST_F(DifferTest, WholeFrame) {
  Scene s = row();
  EXPECT_FALSE(d.Diff(s).has_value()) << "nothing remembered";
  // Bounds are filled even when the whole frame is reported.
  ASSERT_EQ(d.Bounds().size(), 10u);
  EXPECT_EQ(d.Bounds()[3], boundsOf(3));
  d.Remember(s);
  EXPECT_EQ(list(d.Diff(s)), std::vector<IRect>{}) << "the same scene";

  struct Row {
    std::string name;
    std::function<void(Scene&)> change;
  };
  const std::vector<Row> rows = {
      {"resized", [](Scene& t) { t.Width = 401; }},
      {"clear colour", [](Scene& t) { t.Clear.A = 0; }},
      {"text parameters", [](Scene& t) { t.Text.GammaRatios[2] = 0.1f; }},
  };
  // Each changed row is diffed against s with no Remember in between. Every row is therefore
  // compared with the unchanged scene, and no change carries into the next row.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Scene t = row();
    r.change(t);
    EXPECT_FALSE(d.Diff(t).has_value());
  }
  // After Invalidate the whole frame comes back once; a Remember brings partial answers back.
  d.Invalidate();
  EXPECT_FALSE(d.Diff(s).has_value());
  d.Remember(s);
  EXPECT_TRUE(d.Diff(s).has_value());
  // Release keeps Reach but drops the remembered scene, so the next Diff is whole again.
  d.Release();
  EXPECT_EQ(d.Reach, 1);
  EXPECT_FALSE(d.Diff(s).has_value());
}

// Bounds of an unchanged frame come from the remembered ones; they must be
// what a fresh computation gives, also after the reach changed.
TEST_F(DifferTest, BoundsOfAnUnchangedFrame) {
  Scene s = row();
  Op clip = fill(0, 0, 100, 50);
  clip.Kind = Kind::PushClip;
  s.Ops.insert(s.Ops.begin() + 2, clip);
  Op pop;
  pop.Kind = Kind::PopClip;
  s.Ops.insert(s.Ops.begin() + 5, pop);
  s.Ops[3].Transform = Rotation(20);
  // After the two insertions, ops 2 and 5 are a clip push and pop around the fills now at 3 and 4,
  // and op 3 is rotated. The remembered bounds therefore include a clip and a transformed op.
  remember(s);
  (void)d.Diff(s);
  const std::vector<IRect> again(d.Bounds().begin(), d.Bounds().end());
  Differ fresh;
  fresh.Reach = 1;
  (void)fresh.Diff(s);
  // A second Diff of the same scene reuses the remembered bounds. A differ that never saw the
  // scene computes them afresh, and both must agree.
  EXPECT_EQ(again, std::vector<IRect>(fresh.Bounds().begin(), fresh.Bounds().end()));

  d.Remember(s);
  // With a reach of 2, op 1 (the fill at x = 30) grows to (28, 8)-(52, 32). Bounds remembered with
  // reach 1 must not be reused.
  d.Reach = 2;
  (void)d.Diff(s);
  EXPECT_EQ(d.Bounds()[1], (IRect{28, 8, 52, 32}));
}

TEST_F(DifferTest, ChangedAndMovedOps) {
  remember(row());
  Scene s = row();
  // Only a colour channel changes, so op 5's own bounds are the only damage. With equal op counts,
  // new op 5 still matches old op 5.
  s.Ops[5].Color.G = 99;
  EXPECT_EQ(list(d.Diff(s)), std::vector<IRect>{boundsOf(5)});
  EXPECT_EQ(d.Match(5), 5u);

  s = row();
  // At y = 60 the op's new bounds are (149, 59)-(171, 81), 28 pixels below the old ones. That is
  // too far to merge, so both rectangles are listed.
  s.Ops[5].Rect.Y = 60;
  EXPECT_EQ(list(d.Diff(s)), (std::vector<IRect>{boundsOf(5), {149, 59, 171, 81}}))
      << "old and new bounds";

  // Floats compare as floats: −0 is 0.
  s = row();
  s.Ops[4].Radii = {-0.0f, 0, -0.0f, 0};
  s.Ops[4].Gradient[3] = -0.0f;
  EXPECT_EQ(list(d.Diff(s)), std::vector<IRect>{});

  // Opacity 0 and 1 draw alike but are different fields.
  s = row();
  s.Ops[2].Opacity = 1;
  EXPECT_EQ(list(d.Diff(s)), std::vector<IRect>{boundsOf(2)});
}

TEST_F(DifferTest, InsertionAndRemoval) {
  remember(row());
  Scene s = row();
  // The 5 × 5 op at (155, 50) has bounds (154, 49)-(161, 56). The ops after it shift by one index,
  // and Match finds them through the common suffix: new 6 is old 5, new 10 is old 9.
  s.Ops.insert(s.Ops.begin() + 5, fill(155, 50, 5, 5));
  EXPECT_EQ(list(d.Diff(s)), (std::vector<IRect>{{154, 49, 161, 56}})) << "only the inserted op";
  EXPECT_EQ(d.Match(4), 4u);
  EXPECT_EQ(d.Match(5), std::nullopt);
  EXPECT_EQ(d.Match(6), 5u);
  EXPECT_EQ(d.Match(10), 9u);

  s = row();
  // Removing op 5 leaves its old bounds as the only damage.
  s.Ops.erase(s.Ops.begin() + 5);
  EXPECT_EQ(list(d.Diff(s)), std::vector<IRect>{boundsOf(5)});

  // A changed middle of another length: nothing inside it matches.
  s = row();
  // One old op now faces two new ones in the middle, so new ops 5 and 6 get no Match. New op 7 is
  // old op 6 through the suffix.
  s.Ops[5] = fill(150, 60);
  s.Ops.insert(s.Ops.begin() + 6, fill(180, 60));
  (void)d.Diff(s);
  EXPECT_EQ(d.Match(5), std::nullopt);
  EXPECT_EQ(d.Match(6), std::nullopt);
  EXPECT_EQ(d.Match(7), 6u);
}

// Ops inserted, removed or moved in the middle of a frame that also
// changed before and after them (so that neither the common prefix nor the
// common suffix reaches them): the ops between line up again and only what
// really changed is damaged.
TEST_F(DifferTest, MiddlesLineUp) {
  // A 5 × 5 op below the row, at x.
  const auto dot = [](float x) { return fill(x, 60, 5, 5); };
  const auto dotBounds = [](int x) { return IRect{x - 1, 59, x + 6, 66}; };
  // Recolouring ops 0 and 9 stops the common prefix and suffix at the very ends. The line-up then
  // has to find every other pairing by itself.
  const auto recolour = [](std::vector<Op>& ops, std::size_t i) { ops[i].Color.G = 99; };
  const IRect first{0, 9, 21, 31};  // op 0's bounds, within the frame
  const std::vector<Op> base = row().Ops;
  struct Row {
    std::string name;
    std::function<void(std::vector<Op>&)> change;
    std::vector<IRect> damage;
    // New op index and the remembered op it matches (none: −1).
    std::vector<std::pair<std::size_t, int>> matches;
  };
  const std::vector<Row> rows = {
      {"insertion at the start",
       [&](std::vector<Op>& o) {
         recolour(o, 9);
         o.insert(o.begin(), dot(5));
       },
       {dotBounds(5), boundsOf(9)},
       {{0, -1}, {1, 0}, {9, 8}, {10, -1}}},
      {"insertion in the middle",
       [&](std::vector<Op>& o) {
         recolour(o, 0);
         recolour(o, 9);
         o.insert(o.begin() + 5, dot(155));
       },
       {first, dotBounds(155), boundsOf(9)},
       {{0, -1}, {4, 4}, {5, -1}, {6, 5}, {9, 8}}},
      {"insertion at the end",
       [&](std::vector<Op>& o) {
         recolour(o, 0);
         o.push_back(dot(305));
       },
       {first, dotBounds(305)},
       {{1, 1}, {9, 9}, {10, -1}}},
      {"a run inserted",
       [&](std::vector<Op>& o) {
         recolour(o, 0);
         recolour(o, 9);
         // Three dots at index 3 push old ops 3 to 9 three places on. So new 6 lines up with old
         // 3, new 11 with old 8, and the recoloured old 9 becomes new 12, unpaired.
         o.insert(o.begin() + 3, {dot(95), dot(115), dot(135)});
       },
       {first, dotBounds(95), dotBounds(115), dotBounds(135), boundsOf(9)},
       {{2, 2}, {3, -1}, {5, -1}, {6, 3}, {11, 8}}},
      {"removal",
       [&](std::vector<Op>& o) {
         recolour(o, 0);
         recolour(o, 9);
         // After the removal new op 5 is old op 6, and the removed op's bounds are damaged.
         o.erase(o.begin() + 5);
       },
       {first, boundsOf(5), boundsOf(9)},
       {{4, 4}, {5, 6}, {7, 8}}},
      {"a run removed",
       [&](std::vector<Op>& o) {
         recolour(o, 0);
         recolour(o, 9);
         o.erase(o.begin() + 3, o.begin() + 6);
       },
       {first, boundsOf(3), boundsOf(4), boundsOf(5), boundsOf(9)},
       {{2, 2}, {3, 6}, {5, 8}}},
      {"replacement by two",
       [&](std::vector<Op>& o) {
         recolour(o, 0);
         recolour(o, 9);
         o[5] = fill(150, 60);
         o.insert(o.begin() + 6, fill(180, 60));
       },
       {first, boundsOf(5), {149, 59, 171, 81}, {179, 59, 201, 81}, boundsOf(9)},
       {{4, 4}, {5, -1}, {6, -1}, {7, 6}}},
      {"replacement in place",
       [&](std::vector<Op>& o) { o[5] = dot(155); },
       {boundsOf(5), dotBounds(155)},
       {{4, 4}, {5, 5}, {6, 6}}},
      {"an op moved later in the list",
       [&](std::vector<Op>& o) { std::rotate(o.begin() + 2, o.begin() + 3, o.begin() + 8); },
       {boundsOf(2)},
       {{1, 1}, {2, 3}, {6, 7}, {7, -1}, {8, 8}}},
      {"a run moved earlier, the count changed too",
       [&](std::vector<Op>& o) {
         // The new order is 0, 6, 7, 1, 2, 3, 4, 5, 8, 9, plus a dot. Old ops 6 and 7, now drawn
         // earlier, are left unpaired, and old 1 to 5 line up with new 3 to 7. The dot at x = 305
         // adds (304, 59)-(311, 66).
         std::rotate(o.begin() + 1, o.begin() + 6, o.begin() + 8);
         o.push_back(dot(305));
       },
       {boundsOf(6), boundsOf(7), dotBounds(305)},
       {{0, 0}, {1, -1}, {2, -1}, {3, 1}, {7, 5}, {8, 8}, {10, -1}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Differ fresh;
    fresh.Reach = 1;
    // Each row gets its own differ, which remembers the untouched ten fills.
    Scene a = row();
    a.Ops = base;
    (void)fresh.Diff(a);
    fresh.Remember(a);
    Scene b = row();
    b.Ops = base;
    r.change(b.Ops);
    std::vector<IRect> damage = list(fresh.Diff(b));
    std::vector<IRect> want = r.damage;
    const auto order = [](const IRect& x, const IRect& y) {
      return std::tie(x.MinX, x.MinY, x.MaxX, x.MaxY) < std::tie(y.MinX, y.MinY, y.MaxX, y.MaxY);
    };
    // Only the set of rectangles is checked, so both lists are sorted first.
    std::sort(damage.begin(), damage.end(), order);
    std::sort(want.begin(), want.end(), order);
    EXPECT_EQ(damage, want);
    for (const auto& [j, i] : r.matches) {
      SCOPED_TRACE(j);
      const std::optional<std::size_t> got = fresh.LinedUp(j);
      if (i < 0) {
        EXPECT_EQ(got, std::nullopt);
      } else {
        EXPECT_EQ(got, static_cast<std::size_t>(i));
      }
    }
  }
}

// Random edits of a list of few distinct ops (so that many line-ups are
// equally short): matches keep their order and pair equal ops, and every op
// left unmatched on either side lies inside the damage.
TEST_F(DifferTest, LineUpsOfRandomEdits) {
  // The fixed seed makes every round reproducible.
  std::mt19937 rng(7);
  const auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  // Ops are 10 × 10 boxes at the 32 places of an 8 × 4 grid, all one colour. So equal rectangles
  // mean equal ops, and many line-ups tie.
  const auto op = [&] { return fill(static_cast<float>(40 * pick(8)), static_cast<float>(40 * pick(4)), 10, 10); };
  for (int round = 0; round < 300; ++round) {
    SCOPED_TRACE(round);
    Scene a;
    a.Reset(400, 200, {255, 255, 255, 255});
    for (int i = 0, n = 1 + pick(40); i < n; ++i) a.Ops.push_back(op());
    Scene b = a;
    for (int e = 0, edits = 1 + pick(6); e < edits; ++e) {
      // The position may be one past the end. An insertion there appends; a removal or replacement
      // there does nothing.
      const auto at = b.Ops.begin() + pick(static_cast<int>(b.Ops.size()) + 1);
      switch (pick(3)) {
        case 0:
          b.Ops.insert(at, op());
          break;
        case 1:
          if (at != b.Ops.end()) b.Ops.erase(at);
          break;
        default:
          if (at != b.Ops.end()) *at = op();
          break;
      }
    }
    Differ fresh;
    fresh.Reach = 1;
    (void)fresh.Diff(a);
    fresh.Remember(a);
    const std::vector<IRect> damage = list(fresh.Diff(b));
    const auto damaged = [&](const IRect& r) {
      // A bound counts as damaged when a single damage rectangle holds all of it; empty bounds
      // need nothing.
      return r.Empty() || std::any_of(damage.begin(), damage.end(), [&](const IRect& x) { return x.Contains(r); });
    };
    const std::vector<IRect> old_bounds = [&] {
      // The remembered ops' bounds come from a separate differ that only diffed a, because fresh's
      // Bounds now describe b.
      Differ other;
      other.Reach = 1;
      (void)other.Diff(a);
      return std::vector<IRect>(other.Bounds().begin(), other.Bounds().end());
    }();
    std::vector<bool> kept(a.Ops.size(), false);
    std::optional<std::size_t> last;
    for (std::size_t j = 0; j < b.Ops.size(); ++j) {
      const std::optional<std::size_t> i = fresh.LinedUp(j);
      // A new op counts as kept only when it is lined up with an old op of the same rectangle.
      // Every other new op must lie inside the damage.
      const bool equal = i && *i < a.Ops.size() && a.Ops[*i].Rect == b.Ops[j].Rect;
      if (!equal) {
        EXPECT_TRUE(damaged(fresh.Bounds()[j])) << "new op " << j;
        continue;
      }
      // Kept pairs must rise strictly on both sides, as any line-up made of removals and
      // insertions does.
      EXPECT_TRUE(!last || *i > *last) << "new op " << j << " matches out of order";
      last = i;
      kept[*i] = true;
    }
    for (std::size_t i = 0; i < a.Ops.size(); ++i) {
      // Every remembered op that no new op kept must have its old bounds inside the damage.
      if (!kept[i]) {
        EXPECT_TRUE(damaged(old_bounds[i])) << "remembered op " << i;
      }
    }
  }
}

// Past the most edits the line-up looks through, the changed middle is
// damaged whole, as it is when nothing lines up.
TEST_F(DifferTest, MiddlesTooDifferentToLineUp) {
  Scene a;
  a.Reset(400, 400, {255, 255, 255, 255});
  // These are 300 one-pixel fills along y = 10, with bounds (i − 1, 9)-(i + 2, 12).
  for (int i = 0; i < 300; ++i) a.Ops.push_back(fill(static_cast<float>(i), 10, 1, 1));
  remember(a);
  Scene b = a;
  // Every op but the first and the last moves to y = 200, and one more is inserted at index 150.
  // The middle is then 298 old ops against 299 new ones, with nothing in common.
  for (std::size_t i = 1; i + 1 < b.Ops.size(); ++i) b.Ops[i].Rect.Y = 200;
  b.Ops.insert(b.Ops.begin() + 150, fill(0, 300, 1, 1));
  const std::vector<IRect> damage = list(d.Diff(b));
  // Neighbouring 3-pixel boxes merge, so the old ops give (0, 9)-(300, 12) and the moved ones give
  // (0, 199)-(300, 202). The inserted op's (−1, 299)-(2, 302) is clipped at x = 0.
  EXPECT_EQ(damage, (std::vector<IRect>{{0, 9, 300, 12}, {0, 199, 300, 202}, {0, 299, 2, 302}}));
  // The first and last ops still match through the prefix and the suffix.
  EXPECT_EQ(d.Match(0), 0u);
  EXPECT_EQ(d.Match(1), std::nullopt);
  EXPECT_EQ(d.Match(300), 299u);
}

TEST_F(DifferTest, SideTablesCompareByContent) {
  d.Wide = true;
  // shift puts that many unused entries in front of each side table and the words. The same
  // content then sits at other offsets.
  const auto make = [](int shift) {
    Scene s = row();
    for (int i = 0; i < shift; ++i) {
      s.Glyphs.push_back(Glyph{.X = 99});
      s.Stops.push_back(Stop{{1, 1, 1, 1}, 0.5f});
      s.Wide.push_back(WideColors{.Set = kWideColor2});
      s.AddWords(3);
    }
    // With shift 3, the run's glyphs are entries 3 and 4. The ops are ten fills, the run (op 10),
    // the gradient (op 11) and the effect (op 12).
    const auto g0 = static_cast<std::int32_t>(s.Glyphs.size());
    s.Glyphs.push_back(Glyph{.X = 300, .Y = 50, .W = 8, .H = 10, .UW = 8, .VH = 10});
    s.Glyphs.push_back(Glyph{.X = 310, .Y = 50, .W = 8, .H = 10, .UW = 8, .VH = 10, .Wide = 0});
    Op run;
    run.Kind = Kind::GlyphRun;
    run.Start = g0;
    run.End = g0 + 2;
    s.Ops.push_back(run);

    const auto s0 = static_cast<std::int32_t>(s.Stops.size());
    s.Stops.push_back({{255, 0, 0, 255}, 0});
    s.Stops.push_back({{0, 0, 255, 255}, 1});
    Op grad = fill(300, 70);
    grad.Paint = Paint::LinearStops;
    grad.Stops = {s0, s0 + 2};
    s.Wide.push_back(WideColors{.Color = {1.1f, 0, 0, 1}, .Set = kWideColor});
    // The wide index is the table's size after the push, which is one past the position of the
    // record just added.
    grad.Wide = static_cast<std::uint16_t>(s.Wide.size());
    s.Ops.push_back(grad);

    // One effect object is shared by every scene made here, so the effect is the same everywhere
    // and only the uniform words can differ.
    static const auto kEffect = std::make_shared<const Effect>(Effect{.Name = "tint"});
    EffectOp e;
    e.Effect = kEffect;
    e.Uniforms = s.AddWords(2);
    s.Words[e.Uniforms.Offset + 1] = 42;
    e.WideUniforms = s.AddWords(1);
    s.Words[e.WideUniforms.Offset] = 7;
    Op eff = fill(340, 70);
    eff.Kind = Kind::Effect;
    eff.Start = static_cast<std::int32_t>(s.Effects.size());
    s.Effects.push_back(e);
    s.Ops.push_back(eff);
    return s;
  };
  Scene first = make(0);
  remember(first);
  // The scene's lists are reused for the next frame: the differ kept copies.
  first.Reset(400, 100, first.Clear);
  const Scene moved = make(3);
  EXPECT_EQ(list(d.Diff(moved)), std::vector<IRect>{}) << "ranges moved, content equal";

  Scene changed = make(3);
  changed.Words[changed.Effects[0].Uniforms.Offset + 1] = 43;
  EXPECT_EQ(list(d.Diff(changed)).size(), 1u) << "a uniform word";
  changed = make(3);
  // Moving the gradient's first stop must produce exactly one damage rectangle.
  changed.Stops[static_cast<std::size_t>(changed.Ops[11].Stops[0])].At = 0.1f;
  EXPECT_EQ(list(d.Diff(changed)).size(), 1u) << "a stop";
  changed = make(3);
  // Glyph 4 is the run's second glyph, at x = 310.
  changed.Glyphs[4].X = 311;
  EXPECT_EQ(list(d.Diff(changed)).size(), 1u) << "a glyph";
  changed = make(3);
  changed.Wide.back().Color[0] = 1.2f;
  EXPECT_EQ(list(d.Diff(changed)).size(), 1u) << "a wide colour";
  changed = make(3);
  // A stop range ending at 99 runs past the stops table, and the op then counts as changed.
  changed.Ops[11].Stops[1] = 99;
  EXPECT_EQ(list(d.Diff(changed)).size(), 1u) << "a range outside its list";

  // Without wide colours the wide records do not count.
  Differ narrow;
  narrow.Reach = 1;
  (void)narrow.Diff(make(0));
  narrow.Remember(make(0));
  changed = make(0);
  changed.Wide.back().Color[0] = 1.2f;
  EXPECT_EQ(list(narrow.Diff(changed)), std::vector<IRect>{});
}

TEST_F(DifferTest, ImagesByVersion) {
  Scene s = row();
  auto im = NewImage({{0, 0, 1, 1}, 4, ColorModel::RGBA, std::vector<std::uint8_t>(4)});
  s.Ops[7].Kind = Kind::Image;
  s.Ops[7].Image = im;
  remember(s);
  EXPECT_EQ(list(d.Diff(s)), std::vector<IRect>{});
  // Changed bumps the image's version while the op and its pointer stay the same. That alone
  // damages op 7.
  im->Changed();
  EXPECT_EQ(list(d.Diff(s)), std::vector<IRect>{boundsOf(7)});
}

TEST_F(DifferTest, GlyphsAndAtlasChanges) {
  Atlas mask(1, 64, 64), color(4, 64, 64);
  Scene s = row();
  s.MaskAtlas = &mask;
  s.ColorAtlas = &color;
  // Both glyphs read the 8 × 8 texels from (10, 10); the second one is subpixel.
  s.Glyphs = {Glyph{.X = 100, .Y = 50, .W = 8, .H = 8, .U = 10, .V = 10, .UW = 8, .VH = 8},
              Glyph{.X = 200, .Y = 50, .W = 8, .H = 8, .U = 10, .V = 10, .UW = 8, .VH = 8, .Subpixel = true}};
  Op run;
  run.Kind = Kind::GlyphRun;
  run.End = 1;
  s.Ops.push_back(run);
  run.Start = 1;
  run.End = 2;
  s.Ops.push_back(run);
  remember(s);
  const std::vector<std::uint8_t> px(16 * 4);
  // A write at (40, 40) misses texels 10 to 17. The next write at (16, 16) overlaps them, so only
  // the mask glyph's box (99, 49)-(109, 59) is damaged.
  mask.Put(40, 40, 4, 4, px, 4);
  EXPECT_EQ(list(d.Diff(s)), std::vector<IRect>{}) << "a write elsewhere";
  mask.Put(16, 16, 4, 4, px, 4);
  EXPECT_EQ(list(d.Diff(s)), (std::vector<IRect>{{99, 49, 109, 59}})) << "a write over the glyph";
  // Remember takes in the atlas changes seen so far, so later writes are judged against this
  // point.
  d.Remember(s);
  // The colour-atlas write at (12, 12) overlaps the subpixel glyph's texels, which damages its box
  // at x = 199.
  color.Put(12, 12, 2, 2, px, 8);
  EXPECT_EQ(list(d.Diff(s)), (std::vector<IRect>{{199, 49, 209, 59}}))
      << "a subpixel mask lives in the colour atlas";
  d.Remember(s);
  // After Grow, or with another atlas, the glyph texels can no longer be traced and the whole
  // frame is reported.
  ASSERT_TRUE(mask.Grow());
  EXPECT_FALSE(d.Diff(s).has_value()) << "a grown atlas";
  d.Remember(s);
  Atlas other(1, 64, 64);
  s.MaskAtlas = &other;
  EXPECT_FALSE(d.Diff(s).has_value()) << "another atlas";
}

TEST_F(DifferTest, GlyphRunsAreDamagedWhereTheirGlyphsChanged) {
  // The row, then a run of three 8 × 8 glyphs 10 pixels apart from
  // (100, 50): with a reach of 1, glyph k's box is (99 + 10k, 49)-(109 + 10k, 59).
  const auto glyph = [](int k, float x) {
    // Glyph k reads the texels from u = 8k, so an atlas write at (8, 0) lies under glyph 1 only.
    return Glyph{.X = x, .Y = 50, .W = 8, .H = 8, .U = static_cast<std::uint16_t>(8 * k), .UW = 8, .VH = 8};
  };
  const auto make = [&](Atlas& mask) {
    Scene s = row();
    s.MaskAtlas = &mask;
    for (int k = 0; k < 3; ++k) s.Glyphs.push_back(glyph(k, static_cast<float>(100 + 10 * k)));
    Op run;
    run.Kind = Kind::GlyphRun;
    run.End = 3;
    s.Ops.push_back(run);
    return s;
  };
  const auto runOf = [](Scene& s) -> Op& {
    return *std::find_if(s.Ops.begin(), s.Ops.end(), [](const Op& op) { return op.Kind == Kind::GlyphRun; });
  };
  const auto append = [&](Scene& s, Atlas&) {
    s.Glyphs.push_back(glyph(3, 130));
    runOf(s).End = 4;
  };
  struct Case {
    const char* name;
    std::function<void(Scene&)> both;  // applied to the remembered scene and the next
    // next is applied to the new scene only, and may also write to the atlas.
    std::function<void(Scene&, Atlas&)> next;
    std::vector<IRect> want;
  };
  const Case cases[] = {
      {"a glyph appended", {}, append, {{129, 49, 139, 59}}},
      {"the last glyph removed", {}, [&](Scene& s, Atlas&) { runOf(s).End = 2; }, {{119, 49, 129, 59}}},
      {"a glyph inserted second: it and the ones after",
       {},
       [&](Scene& s, Atlas&) {
         // The old run is 0, 1, 2 at x 100 to 120; the new one is 0, 3, 1, 2 at 100 to 130. Only
         // glyph 0 leads equal, and the last glyphs differ in x. So the old boxes from 109 to 129
         // and the new ones from 109 to 139 join into one.
         s.Glyphs = {glyph(0, 100), glyph(3, 110), glyph(1, 120), glyph(2, 130)};
         runOf(s).End = 4;
       },
       {{109, 49, 139, 59}}},
      {"one glyph recoloured", {}, [](Scene& s, Atlas&) { s.Glyphs[1].Color = {200, 0, 0, 255}; }, {{109, 49, 119, 59}}},
      {"an atlas write under one glyph",
       {},
       [](Scene&, Atlas& mask) { mask.Put(8, 0, 4, 4, std::vector<std::uint8_t>(16), 4); },
       {{109, 49, 119, 59}}},
      {"a glyph appended where its run's clip hides it",
       [&](Scene& s) {
         // The clip ends at x = 125, so the appended glyph at x = 130 is hidden and nothing is
         // damaged.
         s.Ops.insert(s.Ops.end() - 1, Op{.Kind = Kind::PushClip, .Rect = {0, 0, 125, 100}});
         s.Ops.push_back(Op{.Kind = Kind::PopClip});
       },
       append,
       {}},
      // A transformed box is grown by 3 more pixels.
      {"a glyph appended to a moved run",
       [&](Scene& s) { runOf(s).Transform = Affine::Translate(0.5f, 0); },
       append,
       {{126, 46, 143, 62}}},
      {"a glyph's own transform changed",
       [](Scene& s) { s.Glyphs[1].Transform = Affine::Translate(0, 0.25f); },
       [](Scene& s, Atlas&) { s.Glyphs[1].Transform = Affine::Translate(0, 0.5f); },
       {{106, 46, 122, 63}}},
      {"another field of the run: all of it", {}, [&](Scene& s, Atlas&) { runOf(s).Opacity = 0.5f; }, {{99, 49, 129, 59}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh atlas and differ per case keeps one case's atlas writes out of the next.
    Atlas mask(1, 64, 64);
    Differ fresh;
    fresh.Reach = 1;
    Scene before = make(mask);
    if (c.both) c.both(before);
    (void)fresh.Diff(before);
    fresh.Remember(before);
    Scene after = make(mask);
    if (c.both) c.both(after);
    c.next(after, mask);
    // For the moved run, glyph 3 spans x 130.5 to 138.5. That rounds out to 130 to 139 and, grown
    // by 1 + 3, gives (126, 46)-(143, 62). For the own transform, glyph 1's y of 50.25 or 50.5 to
    // 58.5 rounds to 50 to 59, which gives (106, 46)-(122, 63).
    EXPECT_EQ(list(fresh.Diff(after)), c.want);
  }
}

// A shared block of one fill and one glyph run, sealed.
std::shared_ptr<Block> block(float x) {
  auto b = std::make_shared<Block>();
  // The fill's bounds are (x − 1, 49)-(x + 21, 61) and the glyph's box is (x + 29, 49)-(x + 39,
  // 59). A block op's box is therefore (x − 1, 49)-(x + 39, 61).
  b->Glyphs = {Glyph{.X = x + 30, .Y = 50, .W = 8, .H = 8, .U = 10, .V = 10, .UW = 8, .VH = 8}};
  b->Ops.push_back(fill(x, 50, 20, 10));
  Op run;
  run.Kind = Kind::GlyphRun;
  run.End = 1;
  b->Ops.push_back(run);
  // This block must seal, as the first row of SealAndFlat also checks.
  EXPECT_TRUE(b->Seal());
  return b;
}

Op blockOp(std::int32_t i) {
  Op op;
  op.Kind = Kind::Block;
  // Start is the block's index in the scene's Blocks.
  op.Start = i;
  return op;
}

TEST_F(DifferTest, BlocksByIdentity) {
  Atlas mask(1, 64, 64);
  const auto a = block(100), b = block(200);
  // The block's ops' boxes, grown by the reach.
  const IRect boxA{99, 49, 139, 61}, boxB{199, 49, 239, 61};
  auto frame = [&](std::vector<std::shared_ptr<const Block>> blocks) {
    Scene s = row();
    s.MaskAtlas = &mask;
    s.Blocks = std::move(blocks);
    for (std::size_t i = 0; i < s.Blocks.size(); ++i) s.Ops.push_back(blockOp(static_cast<std::int32_t>(i)));
    return s;
  };
  EXPECT_FALSE(d.Diff(frame({a, b})).has_value());
  // The scene has ten fills and one op per block, and a block op's bounds cover all its ops.
  ASSERT_EQ(d.Bounds().size(), 12u);
  EXPECT_EQ(d.Bounds()[10], boxA);
  EXPECT_EQ(d.Bounds()[11], boxB);
  d.Remember(frame({a, b}));
  EXPECT_EQ(list(d.Diff(frame({a, b}))), std::vector<IRect>{}) << "the same blocks";
  EXPECT_EQ(list(d.Diff(frame({a, block(200)}))), std::vector<IRect>{boxB})
      << "another block, however alike, is compared by identity";
  const std::vector<std::uint8_t> px(16 * 4);
  mask.Put(40, 40, 4, 4, px, 4);
  EXPECT_EQ(list(d.Diff(frame({a, b}))), std::vector<IRect>{}) << "an atlas write elsewhere";
  // Both blocks' glyphs read the texels at (10, 10), so one write under them damages both boxes.
  // The boxes are 60 pixels apart, so they stay separate.
  mask.Put(16, 16, 4, 4, px, 4);
  EXPECT_EQ(list(d.Diff(frame({a, b}))), (std::vector<IRect>{boxA, boxB})) << "a write under both glyphs";
  d.Remember(frame({a, b}));
  // Old op 10 held a, so its box is damaged. b was remembered at op 11 and is found at op 10 by
  // its ID.
  EXPECT_EQ(list(d.Diff(frame({b}))), std::vector<IRect>{boxA}) << "one gone; the other, moved up the list, the same";
}

TEST(BlockTest, SealAndFlat) {
  struct sealRow {
    const char* name;
    std::function<void(Block&)> change;
    bool sealed;
  } rows[] = {
      {"fills and glyph runs", [](Block&) {}, true},
      {"a transformed op", [](Block& b) { b.Ops[0].Transform = Affine::Translate(1, 0); }, false},
      {"a glyph with its own transform", [](Block& b) { b.Glyphs[0].Transform = Affine::Translate(1, 0); }, false},
      {"a clip", [](Block& b) { b.Ops[0].Kind = Kind::PushClip; }, false},
      {"a run past the glyphs", [](Block& b) { b.Ops[1].End = 2; }, false},
      {"a wide index past the list", [](Block& b) { b.Ops[0].Wide = 1; }, false},
  };
  for (const sealRow& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row starts from a copy of a sealed block and makes one change. Seal must refuse every
    // change except the first row's.
    Block b = *block(100);
    r.change(b);
    EXPECT_EQ(b.Seal(), r.sealed);
  }

  // A scene referring to a block twice reads, flattened, as its ops copied in place.
  const auto b = block(100);
  Scene s = row();
  s.Glyphs.push_back(Glyph{.X = 1});
  s.Blocks = {b};
  // This puts a block op at index 1 and one at the end, for twelve ops; each block op stands for
  // two.
  s.Ops.insert(s.Ops.begin() + 1, blockOp(0));
  s.Ops.push_back(blockOp(0));
  Scene copy;
  const Scene& f = Flat(s, copy);
  ASSERT_EQ(&f, &copy);
  // The flattened scene has ten fills plus two ops for each of the two block ops.
  ASSERT_EQ(f.Ops.size(), 14u);
  EXPECT_TRUE(f.Ops[1] == b->Ops[0]);
  // The first copy's run is rebased past the scene's own glyph (Start 1). The second copy's run is
  // rebased past that glyph and the first copy's (Start 2).
  EXPECT_EQ(f.Ops[2].Start, 1);
  EXPECT_EQ(f.Ops[13].Start, 2);
  ASSERT_EQ(f.Glyphs.size(), 3u);
  EXPECT_TRUE(f.Glyphs[2] == b->Glyphs[0]);
  EXPECT_EQ(&Flat(f, copy), &f) << "nothing left to flatten";
  // Only block ops from index 2 on are inlined. Op 1 stays a block, and the last block op becomes
  // its two ops: 12 + 1 = 13.
  InlineBlocks(s, 2);
  EXPECT_EQ(s.Ops[1].Kind, Kind::Block) << "before the given op";
  EXPECT_EQ(s.Ops.size(), 13u);
  EXPECT_EQ(s.Ops.back().Kind, Kind::GlyphRun);
}

TEST_F(DifferTest, ClipEnclosingATransformedOp) {
  const auto make = [](bool rotated) {
    Scene s;
    s.Reset(400, 100, {});
    Op clip = fill(0, 0, 200, 100);
    clip.Kind = Kind::PushClip;
    s.Ops.push_back(clip);
    Op inner = fill(50, 50, 10, 10);
    inner.Color = {};
    // The inner op is transparent and differs only in its transform; the op counts are equal.
    if (rotated) inner.Transform = Rotation(45);
    s.Ops.push_back(inner);
    Op pop;
    pop.Kind = Kind::PopClip;
    s.Ops.push_back(pop);
    return s;
  };
  remember(make(true));
  const auto damage = list(d.Diff(make(false)));
  ASSERT_FALSE(damage.empty());
  // The 200 × 100 push grown by 1 is clipped by the frame to (0, 0)-(201, 100). A changed op
  // inside it damages the clip's whole box.
  EXPECT_TRUE(damage[0].Contains({0, 0, 201, 100})) << "the clip itself is damaged";
  EXPECT_EQ(d.Match(0), 0u) << "with equal counts every op keeps its place";
}

// An op whose own fields are unchanged but which now lies under another
// clip, because a push or pop before it was added, removed or moved, draws
// differently: its old and new bounds are damaged.
TEST_F(DifferTest, OpsThatChangeClipsAreDamaged) {
  const auto push = [](float x, float y, float w, float h, float radius = 0) {
    Op c = fill(x, y, w, h);
    c.Kind = Kind::PushClip;
    c.Radii = {radius, radius, radius, radius};
    return c;
  };
  Op pop;
  pop.Kind = Kind::PopClip;
  Op bg = fill(0, 0, 400, 400);
  bg.Color = {255, 255, 255, 255};
  Op red = fill(40, 40, 40, 40);
  red.Color = {255, 0, 0, 255};
  struct Row {
    std::string name;
    std::vector<Op> before, after;
    IRect must;  // pixels that must be damaged
  };
  // In the first row, red spans x 40 to 80 but showed only from 60 under the clip at x = 60. Under
  // the clip from 0 it shows from 40, so 40 to 60 must be damaged. In the last row, the outer clip
  // moving to x = 50 hides 40 to 50.
  const std::vector<Row> rows = {
      {"moves from one clip into another",
       {bg, push(0, 0, 100, 100), pop, push(60, 0, 100, 100), red, pop},
       {bg, push(0, 0, 100, 100), red, pop},
       {40, 40, 60, 80}},
      {"leaves its clip when the push before it goes",
       {bg, push(60, 0, 100, 100), red, pop, fill(300, 300)},
       {bg, red, fill(300, 300)},
       {40, 40, 60, 80}},
      {"enters a clip pushed before it",
       {bg, red, fill(300, 300)},
       {bg, push(60, 0, 100, 100), red, pop, fill(300, 300)},
       {40, 40, 60, 80}},
      {"its clip gets rounded",
       {bg, push(30, 30, 60, 60), red, pop, fill(300, 300)},
       {bg, push(30, 30, 60, 60, 20), red, pop, fill(300, 300)},
       {40, 40, 80, 80}},
      {"an outer clip of two moves",
       {bg, push(0, 0, 200, 200), push(30, 30, 60, 60), red, pop, pop},
       {bg, push(50, 0, 200, 200), push(30, 30, 60, 60), red, pop, pop},
       {40, 40, 50, 80}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Differ fresh;
    fresh.Reach = 1;
    Scene a;
    a.Reset(400, 400, {255, 255, 255, 255});
    a.Ops = r.before;
    (void)fresh.Diff(a);
    fresh.Remember(a);
    Scene b;
    b.Reset(400, 400, {255, 255, 255, 255});
    b.Ops = r.after;
    const auto damage = list(fresh.Diff(b));
    // Only containment of the must-rectangle is checked, not the exact damage.
    const bool held = std::any_of(damage.begin(), damage.end(), [&](const IRect& x) { return x.Contains(r.must); });
    EXPECT_TRUE(held) << "the op's pixels under its new clip are not damaged";
  }
  // Unchanged clips keep the cheap answer.
  Scene same;
  same.Reset(400, 400, {255, 255, 255, 255});
  same.Ops = {bg, push(0, 0, 100, 100), red, pop};
  remember(same);
  EXPECT_EQ(list(d.Diff(same)), std::vector<IRect>{});
}

TEST(DamageTest, MergingAndCollapse) {
  std::vector<IRect> l;
  AddDamage(l, {});
  EXPECT_TRUE(l.empty());
  AddDamage(l, {0, 0, 10, 10});
  // Grown by 8, (0, 0)-(10, 10) reaches x = 18, past 15, so the two merge. The merged box grown by
  // 8 reaches 28, which only touches the next rectangle at 28, so that one stays apart.
  AddDamage(l, {15, 0, 20, 10});
  EXPECT_EQ(l, (std::vector<IRect>{{0, 0, 20, 10}})) << "5 pixels apart merge";
  AddDamage(l, {28, 0, 30, 10});
  EXPECT_EQ(l.size(), 2u) << "8 pixels apart stay apart";
  l.clear();
  for (int i = 0; i < 8; ++i) AddDamage(l, {i * 100, 0, i * 100 + 10, 10});
  EXPECT_EQ(l.size(), 8u);
  // Each adjacent pair of the eight would add 900 pixels (110 × 10 − 200). The first such pair
  // merges in its first slot, and the ninth rectangle is appended.
  AddDamage(l, {900, 50, 910, 60});
  EXPECT_EQ(l, (std::vector<IRect>{{0, 0, 110, 10},
                                   {200, 0, 210, 10},
                                   {300, 0, 310, 10},
                                   {400, 0, 410, 10},
                                   {500, 0, 510, 10},
                                   {600, 0, 610, 10},
                                   {700, 0, 710, 10},
                                   {900, 50, 910, 60}}))
      << "a ninth merges the first of the pairs adding the fewest pixels";
}

// Past eight rectangles, the two whose union draws the fewest pixels beyond
// their own merge; the rest are kept as they are.
TEST(DamageTest, CheapestPairMerges) {
  struct Row {
    const char* name;
    std::vector<IRect> list;  // eight, none within 8 pixels of another
    IRect add;
    std::vector<IRect> want;
  };
  // A strip across the top and small boxes spread below it, as a title line
  // and a few changed cards give.
  const std::vector<IRect> spread{{0, 0, 1440, 52},      {100, 300, 120, 320}, {400, 300, 420, 320},
                                  {700, 300, 720, 320},  {1000, 300, 1020, 320}, {100, 700, 120, 720},
                                  {400, 700, 420, 720},  {700, 700, 720, 720}};
  // A box 10 pixels below another is too far to be absorbed. As a ninth, though, its union with
  // that box adds only 200 pixels, so it merges into that box's slot.
  const Row rows[] = {
      {"a box just below another merges with it", spread, {1000, 330, 1020, 350},
       {{0, 0, 1440, 52},
        {100, 300, 120, 320},
        {400, 300, 420, 320},
        {700, 300, 720, 320},
        {1000, 300, 1020, 350},
        {100, 700, 120, 720},
        {400, 700, 420, 720},
        {700, 700, 720, 720}}},
      {"a bar under the strip stays; two boxes of a row merge instead", spread, {200, 62, 1300, 80},
       {{0, 0, 1440, 52},
        {100, 300, 420, 320},
        {700, 300, 720, 320},
        {1000, 300, 1020, 320},
        {100, 700, 120, 720},
        {400, 700, 420, 720},
        {700, 700, 720, 720},
        {200, 62, 1300, 80}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<IRect> l = r.list;
    // In the second row, joining the bar to the strip would add 20520 pixels, while two boxes of a
    // row would add 5600. Of the equal pairs the first merges into its first slot, and the bar is
    // appended.
    AddDamage(l, r.add);
    EXPECT_EQ(l, r.want);
    EXPECT_LE(l.size(), 8u);
  }
}

TEST_F(DifferTest, BackdropsToAFixpoint) {
  auto glass = std::make_shared<const Effect>(Effect{.Name = "glass", .Backdrop = true});
  auto flat = std::make_shared<const Effect>(Effect{.Name = "flat"});
  Scene s;
  s.Reset(400, 300, {});
  // Two chained backdrop effects: blur 4 reads 14 pixels around each.
  for (float x : {100.0f, 150.0f}) {
    EffectOp e;
    e.Effect = glass;
    e.Blur = 4;
    Op op = fill(x, 100, 40, 40);
    op.Kind = Kind::Effect;
    op.Start = static_cast<std::int32_t>(s.Effects.size());
    s.Effects.push_back(e);
    s.Ops.push_back(op);
  }
  // An effect without backdrop far away adds nothing.
  EffectOp e;
  e.Effect = flat;
  Op op = fill(300, 100, 40, 40);
  op.Kind = Kind::Effect;
  // Start 2 is the flat effect's entry, the third in Effects.
  op.Start = 2;
  s.Effects.push_back(e);
  s.Ops.push_back(op);
  (void)d.Diff(s);

  const std::vector<IRect> damage{{80, 110, 90, 120}};
  // The damage (80, 110)-(90, 120) reaches into the first effect's read region, which starts at x
  // = 86.
  const auto widened = d.AddBackdrops(s, damage);
  // The first effect reads (86, 86)-(154, 154); that touches the second's
  // (136, 86)-(204, 154), pulled in on the next pass.
  EXPECT_EQ(std::vector<IRect>(widened.begin(), widened.end()), (std::vector<IRect>{{80, 86, 204, 154}}));

  const auto same = d.AddBackdrops(s, std::vector<IRect>{{0, 0, 10, 10}});
  EXPECT_EQ(std::vector<IRect>(same.begin(), same.end()), (std::vector<IRect>{{0, 0, 10, 10}}))
      << "damage away from every backdrop";
}

}  // namespace
}  // namespace velk::scene
