/*
 * Tests translation folding. The first test builds one scene with an op for each folding case and
 * checks the folded copy's rects, transforms, gradients, cast boxes and glyph positions. It also
 * checks that the caller's scene is left unchanged, and that a scene with nothing to fold is
 * returned as the same object. The second test checks Moved once the switch is on.
 */
#include "velk/internal/scene/fold.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::scene {
namespace {

// Every op starts at {10, 20, 30, 40}, so a folded op's expected rect is this rect shifted by (dx,
// dy).
Op translated(Kind kind, float dx, float dy) {
  Op op;
  op.Kind = kind;
  op.Rect = {10, 20, 30, 40};
  op.Transform = Affine::Translate(dx, dy);
  return op;
}

Glyph glyphAt(float x, float y) {
  Glyph g;
  g.X = x;
  g.Y = y;
  g.W = g.H = 8;
  return g;
}

// The process-wide switch only turns on: the test sees it off only when it
// runs first in its process (as under CTest).
TEST(FoldTest, FoldsWholePixelTranslations) {
  Scene s;
  s.Reset(200, 100, {});
  // Glyphs 0 and 1 lie off whole pixels so that rounding can be checked: 1.4 rounds to 1 and
  // becomes 3 after the run's shift of 2, and 2.6 rounds to 3 and becomes 6 after the shift of 3.
  // Glyph 2 carries its own transform.
  s.Glyphs = {glyphAt(1.4f, 2.6f), glyphAt(-0.5f, 3.5f), glyphAt(5, 5)};
  s.Glyphs[2].Transform = Rotation(10);

  // A fill folds even for a half-pixel shift.
  Op fill = translated(Kind::Fill, 0.5f, 0);
  fill.Paint = Paint::Linear;
  fill.Gradient = {0, 0, 10, 0};
  Op conic = translated(Kind::Fill, 2, 3);
  conic.Paint = Paint::ConicOklab;
  // The centre (5, 5) should move to (7, 8), and the entries 1 and 9 should stay.
  conic.Gradient = {5, 5, 1, 9};
  Op shadow = translated(Kind::Shadow, 1, 1);
  shadow.Cast = {0, 0, 4, 4};
  Op empty_cast = translated(Kind::Shadow, 1, 1);
  // This cast box has width 0, so it must not move.
  empty_cast.Cast = {7, 7, 0, 4};
  // This run covers the same glyphs as `run` but does not fold, so those glyphs are shifted only
  // once, by `run`.
  Op half_run = translated(Kind::GlyphRun, 0.5f, 0);
  half_run.Start = 0;
  half_run.End = 2;
  Op run = translated(Kind::GlyphRun, 2, 3);
  run.Start = 0;
  run.End = 2;
  Op own_transform = translated(Kind::GlyphRun, 2, 3);
  own_transform.Start = 2;
  own_transform.End = 3;
  Op bad_range = translated(Kind::GlyphRun, 2, 3);
  bad_range.Start = 1;
  // End 9 is beyond the three glyphs, so this run must not fold.
  bad_range.End = 9;
  s.Ops = {fill,
           conic,
           shadow,
           empty_cast,
           half_run,
           run,
           own_transform,
           bad_range,
           translated(Kind::Image, 1.5f, 0),
           translated(Kind::Image, 2, 0),
           translated(Kind::PushClip, 10, 10),
           translated(Kind::Effect, 1, 1),
           translated(Kind::Hole, 1, 1)};
  // Snapshots used later to prove that Fold leaves `s` unchanged.
  const std::vector<Op> ops_before = s.Ops;
  const std::vector<Glyph> glyphs_before = s.Glyphs;

  TranslationFolder folder;
  // This check runs only when the test is the first in its process to touch the switch.
  if (!TranslationFoldingEnabled()) {
    EXPECT_EQ(&folder.Fold(s), &s) << "folding is off until switched on";
  }

  EnableTranslationFolding();
  // The second call has no further effect; the switch stays on.
  EnableTranslationFolding();
  ASSERT_TRUE(TranslationFoldingEnabled());
  const Scene& f = folder.Fold(s);
  ASSERT_NE(&f, &s);
  EXPECT_EQ(s.Ops, ops_before) << "the caller's ops are unchanged";
  EXPECT_EQ(s.Glyphs, glyphs_before) << "the caller's glyphs are unchanged";
  ASSERT_EQ(f.Ops.size(), s.Ops.size());
  EXPECT_EQ(f.Width, 200);

  struct Row {
    const char* name;
    bool folded;
    Rect rect;
  };
  // The rows follow the order of s.Ops one for one. For each op, `folded` says whether its
  // transform was cleared and `rect` gives the expected position.
  const std::vector<Row> rows = {
      {"fill by half a pixel", true, {10.5f, 20, 30, 40}},
      {"conic fill", true, {12, 23, 30, 40}},
      {"shadow", true, {11, 21, 30, 40}},
      {"shadow without cast", true, {11, 21, 30, 40}},
      {"glyph run by half a pixel", false, {10, 20, 30, 40}},
      {"glyph run", true, {12, 23, 30, 40}},
      {"glyph with its own transform", false, {10, 20, 30, 40}},
      {"glyph run out of range", false, {10, 20, 30, 40}},
      {"image by half a pixel", false, {10, 20, 30, 40}},
      {"image", true, {12, 20, 30, 40}},
      {"push clip", false, {10, 20, 30, 40}},
      {"effect", false, {10, 20, 30, 40}},
      {"hole", false, {10, 20, 30, 40}},
  };
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(rows[i].name);
    EXPECT_EQ(!f.Ops[i].Transform.Set, rows[i].folded);
    EXPECT_EQ(f.Ops[i].Rect, rows[i].rect);
    if (!rows[i].folded) {
      // An op that does not fold keeps the exact transform it had.
      EXPECT_EQ(f.Ops[i].Transform, s.Ops[i].Transform);
    }
  }
  // Both linear gradient endpoints move by the fill's shift of 0.5 in x.
  EXPECT_EQ(f.Ops[0].Gradient, (Float4{0.5f, 0, 10.5f, 0})) << "linear gradient points move";
  EXPECT_EQ(f.Ops[1].Gradient, (Float4{7, 8, 1, 9})) << "a conic centre moves";
  EXPECT_EQ(f.Ops[2].Cast, (Rect{1, 1, 4, 4})) << "a cast box moves";
  EXPECT_EQ(f.Ops[3].Cast, (Rect{7, 7, 0, 4})) << "an empty cast box stays";
  // Glyphs land on whole pixels, halves away from zero.
  EXPECT_EQ(f.Glyphs[0].X, 3);
  EXPECT_EQ(f.Glyphs[0].Y, 6);
  EXPECT_EQ(f.Glyphs[1].X, 1);
  EXPECT_EQ(f.Glyphs[1].Y, 7);
  // Glyph 2 belongs only to the run that does not fold, so it is untouched.
  EXPECT_EQ(f.Glyphs[2], s.Glyphs[2]);

  // Nothing foldable: the very same scene, nothing copied.
  Scene none;
  none.Reset(10, 10, {});
  // Nothing here folds: PushClip never folds, the run is shifted by half a pixel, and the default
  // Op has no transform. The same folder is reused for this call.
  none.Ops = {translated(Kind::PushClip, 1, 1), translated(Kind::GlyphRun, 0.5f, 0), Op{}};
  none.Ops[1].End = 0;
  EXPECT_EQ(&folder.Fold(none), &none);
}

TEST(FoldTest, MovedFollowsTheSwitch) {
  EnableTranslationFolding();
  const std::vector<Glyph> glyphs{glyphAt(0, 0)};
  EXPECT_FALSE(Moved(Op{}, glyphs));
  // The fill folds, so it is not drawn through a transformed path.
  EXPECT_FALSE(Moved(translated(Kind::Fill, 0.5f, 0), glyphs));
  // PushClip never folds, so its set transform still counts as moved.
  EXPECT_TRUE(Moved(translated(Kind::PushClip, 1, 0), glyphs));
  Op rotated;
  rotated.Transform = Rotation(45);
  EXPECT_TRUE(Moved(rotated, glyphs));
  std::vector<Glyph> turned{glyphAt(0, 0)};
  turned[0].Transform = Rotation(5);
  Op run;
  run.Kind = Kind::GlyphRun;
  run.End = 1;
  // The run has no transform of its own; only its rotated glyph makes it Moved, and the same run
  // over a plain glyph is not.
  EXPECT_TRUE(Moved(run, turned));
  EXPECT_FALSE(Moved(run, glyphs));
}

}  // namespace
}  // namespace velk::scene
