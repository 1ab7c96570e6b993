/*
 * Tests Recording with the painter of a box-glyph window. Drawing that wrote glyph images is not
 * kept. A replay appends what drawing again would append, even after earlier items shift every
 * index, and adjacent glyph runs are merged into one. Plain drawing is shared as a block, while
 * clipped or moved drawing is copied. Replays recorded inside a recording form one item, and any
 * change of scale, clip, opacity, space, background or atlas refuses a replay. scene::Flat expands
 * block references so a replayed scene can be compared op by op with a fresh drawing.
 */
#include "velk/ui/paint/recording.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/paint/glyphs.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

struct Fixture : uitest::BoxGlyphWindow {
  std::vector<Glyph> glyphs;
  // Shaped once; every draw reuses these glyphs.
  Fixture() { glyphs = detail::shapeWith(*sys, "ab", Font{.Size = 10}); }
  // Appends five ops: the fill, a glyph run, and a second run inside the clip's push and pop.
  void draw(Painter& p) {
    p.Fill({1, 2, 30, 4}, 0, RGBA(10, 20, 30));
    p.Glyphs(glyphs, 2, 12, RGBA(200, 0, 0));
    p.Clip({0, 0, 20, 20}, 0, [&] { p.Glyphs(glyphs, 4, 30, RGBA(0, 0, 200)); });
  }
  // A recording made once the glyph images exist.
  Recording recorded() {
    Recording r;
    Painter& p = painter(1);
    // This recording is not held, because the atlas was written while it ran; the second one below
    // is made with the images already in place.
    r.Record(p, [&] { draw(p); });  // the first drawing may write the glyph images
    Painter& q = painter(1);
    r.Record(q, [&] { draw(q); });
    EXPECT_TRUE(r.Held());
    return r;
  }
};

TEST(Recording, DrawingThatWroteGlyphImagesIsNotKept) {
  Fixture f;
  Recording rec;
  Painter& p = f.painter(1);
  rec.Record(p, [&] { f.draw(p); });
  EXPECT_FALSE(p.s->Ops.empty()) << "drawn all the same";
  // The atlas version changed while recording, so end keeps nothing.
  EXPECT_FALSE(rec.Held());
  EXPECT_FALSE(rec.Replay(f.painter(1)));
}

TEST(Recording, ReplaysWhatWasDrawnAfterWhateverCameBefore) {
  Fixture f;
  Recording rec = f.recorded();
  Painter& want = f.painter(1);
  f.draw(want);
  const std::vector<scene::Op> ops = want.s->Ops;
  const std::vector<scene::Glyph> glyphs = want.s->Glyphs;
  ASSERT_EQ(ops.size(), 5U) << "fill, two glyph runs and the clip around the second";

  Painter& p = f.painter(1);
  // One run before the replay, so every op and glyph index of the recording lands shifted.
  p.Glyphs(f.glyphs, 50, 50, RGBA(0, 0, 0));  // something before it shifts every index
  const std::size_t op0 = p.s->Ops.size(), glyph0 = p.s->Glyphs.size();
  ASSERT_TRUE(rec.Replay(p));
  ASSERT_EQ(p.s->Ops.size() - op0, ops.size());
  ASSERT_EQ(p.s->Glyphs.size() - glyph0, glyphs.size());
  for (std::size_t i = 0; i < ops.size(); ++i) {
    SCOPED_TRACE(i);
    scene::Op got = p.s->Ops[op0 + i];
    if (got.Kind == scene::Kind::GlyphRun) {
      // The replayed run's indices are taken back by glyph0 to compare with a scene that had
      // nothing before it.
      got.Start -= static_cast<std::int32_t>(glyph0), got.End -= static_cast<std::int32_t>(glyph0);
    }
    EXPECT_TRUE(got == ops[i]);
  }
  for (std::size_t i = 0; i < glyphs.size(); ++i) EXPECT_TRUE(p.s->Glyphs[glyph0 + i] == glyphs[i]) << i;

  rec.Clear();
  // Clear drops only the held flag, and Replay then refuses.
  EXPECT_FALSE(rec.Replay(p));
}

TEST(Recording, GlyphRunsFollowingOnAreKeptAsOne) {
  Fixture f;
  Recording rec;
  auto draw = [&](Painter& p) {
    p.Glyphs(f.glyphs, 0, 10, RGBA(200, 0, 0));
    p.Glyphs(f.glyphs, 20, 10, RGBA(0, 0, 200));
    p.Fill({0, 0, 4, 4}, 0, RGBA(1, 2, 3));
    p.Glyphs(f.glyphs, 40, 10, RGBA(0, 200, 0));
  };
  // The first pass writes the glyph images, so only the second recording is held.
  for (int i = 0; i < 2; ++i) {
    Painter& p = f.painter(1);
    rec.Record(p, [&] { draw(p); });
  }
  ASSERT_TRUE(rec.Held());
  Painter& want = f.painter(1);
  draw(want);
  const std::vector<scene::Glyph> glyphs = want.s->Glyphs;
  Painter& p = f.painter(1);
  ASSERT_TRUE(rec.Replay(p));
  scene::Scene copy;
  const scene::Scene& s = scene::Flat(*p.s, copy);
  ASSERT_EQ(s.Ops.size(), 3U) << "the first two runs as one, the fill, the last run";
  EXPECT_EQ(s.Ops[0].Kind, scene::Kind::GlyphRun);
  // The first two runs touch and differ only in their ranges, so they merge; the fill between
  // stops the third joining them.
  EXPECT_EQ(s.Ops[0].End - s.Ops[0].Start, 2 * static_cast<std::int32_t>(f.glyphs.size()));
  EXPECT_EQ(s.Ops[1].Kind, scene::Kind::Fill);
  EXPECT_EQ(s.Ops[2].Kind, scene::Kind::GlyphRun);
  // Merging keeps each glyph's own colour: the red and blue runs still draw as before.
  EXPECT_TRUE(s.Glyphs == glyphs) << "every glyph in its own colour, in order";
}

TEST(Recording, PlainDrawingIsReplayedByReferenceOtherDrawingByCopy) {
  struct row {
    const char* name;
    std::function<void(Painter&)> draw;
    bool shared;
  } rows[] = {
      {"fills and glyph runs", [](Painter& p) { p.Fill({0, 0, 4, 4}, 0, RGBA(1, 2, 3)); }, true},
      {"in a moved space",
       [](Painter& p) {
         const scene::Affine saved = p.transform;
         p.transform = scene::Affine::Translate(1, 0);
         p.Fill({0, 0, 4, 4}, 0, RGBA(1, 2, 3));
         p.transform = saved;
       },
       false},
      {"clipped", [](Painter& p) { p.Clip({0, 0, 3, 3}, 0, [&] { p.Fill({0, 0, 4, 4}, 0, RGBA(1, 2, 3)); }); }, false},
  };
  Fixture f;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto draw = [&](Painter& p) {
      r.draw(p);
      p.Glyphs(f.glyphs, 2, 12, RGBA(200, 0, 0));
    };
    Recording rec;
    for (int i = 0; i < 2; ++i) {
      Painter& p = f.painter(1);
      rec.Record(p, [&] { draw(p); });
    }
    ASSERT_TRUE(rec.Held());
    Painter& want = f.painter(1);
    draw(want);
    const std::vector<scene::Op> ops = want.s->Ops;
    const std::vector<scene::Glyph> glyphs = want.s->Glyphs;

    Painter& p = f.painter(1);
    p.Fill({9, 9, 1, 1}, 0, RGBA(0, 0, 0));  // something before it
    ASSERT_TRUE(rec.Replay(p));
    ASSERT_TRUE(rec.Replay(p));
    // Shared means the fill drawn before, then one Block op for each of the two replays.
    const bool shared = p.s->Ops.size() == 3 && p.s->Ops[1].Kind == scene::Kind::Block;
    EXPECT_EQ(shared, r.shared);
    if (shared) {
      ASSERT_EQ(p.s->Blocks.size(), 2U);
      EXPECT_EQ(p.s->Blocks[0], p.s->Blocks[1]) << "the same block, not a copy";
      // The second reference points at the second entry of Blocks, which holds the same block.
      EXPECT_EQ(p.s->Ops[2].Start, 1);
    }
    // Either way, what is drawn is what drawing again draws.
    scene::Scene copy;
    const scene::Scene& s = scene::Flat(*p.s, copy);
    // Flattened: the fill before, then the drawing twice.
    ASSERT_EQ(s.Ops.size(), 1 + 2 * ops.size());
    ASSERT_EQ(s.Glyphs.size(), 2 * glyphs.size());
    for (std::size_t i = 0; i < 2 * ops.size(); ++i) {
      SCOPED_TRACE(i);
      scene::Op got = s.Ops[1 + i];
      if (got.Kind == scene::Kind::GlyphRun && i >= ops.size()) {
        // The second copy's glyphs come after the first copy's, so its run indices are taken back
        // by one drawing's glyph count.
        got.Start -= static_cast<std::int32_t>(glyphs.size()), got.End -= static_cast<std::int32_t>(glyphs.size());
      }
      EXPECT_TRUE(got == ops[i % ops.size()]);
    }
    for (std::size_t i = 0; i < s.Glyphs.size(); ++i) EXPECT_TRUE(s.Glyphs[i] == glyphs[i % glyphs.size()]) << i;
  }
}

TEST(Recording, AGroupOfReplaysIsReplayedAsOneItem) {
  Fixture f;
  auto first = [&](Painter& p) {
    p.Fill({0, 0, 4, 4}, 0, RGBA(1, 2, 3));
    p.Glyphs(f.glyphs, 2, 12, RGBA(200, 0, 0));
  };
  auto second = [&](Painter& p) { p.Glyphs(f.glyphs, 2, 24, RGBA(0, 200, 0)); };
  Recording a, b;
  for (int i = 0; i < 2; ++i) {
    Painter& p = f.painter(1);
    a.Record(p, [&] { first(p); });
    b.Record(p, [&] { second(p); });
  }
  // Each was recorded twice, so both hold plain drawing as blocks.
  ASSERT_TRUE(a.Shared() && b.Shared());
  Painter& want = f.painter(1);
  first(want);
  want.Fill({5, 5, 2, 2}, 0, RGBA(7, 7, 7));
  second(want);
  const std::vector<scene::Op> ops = want.s->Ops;
  const std::vector<scene::Glyph> glyphs = want.s->Glyphs;

  struct row {
    const char* name;
    bool clipped;  // drawing of the group's own that cannot be kept by reference
  } rows[] = {{"plain", false}, {"with a clip of its own", true}};
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    auto group = [&](Painter& p) {
      ASSERT_TRUE(a.Replay(p));
      if (r.clipped) {
        p.Clip({0, 0, 100, 100}, 0, [&] { p.Fill({5, 5, 2, 2}, 0, RGBA(7, 7, 7)); });
      } else {
        p.Fill({5, 5, 2, 2}, 0, RGBA(7, 7, 7));
      }
      ASSERT_TRUE(b.Replay(p));
    };
    Recording all;
    Painter& p = f.painter(1);
    all.Record(p, [&] { group(p); });
    // A clip of the group's own makes the whole group a copy, not a block.
    EXPECT_EQ(all.Shared(), !r.clipped);
    ASSERT_TRUE(all.Held());
    Painter& q = f.painter(1);
    ASSERT_TRUE(all.Replay(q));
    if (!r.clipped) {
      ASSERT_EQ(q.s->Ops.size(), 1U);
      EXPECT_EQ(q.s->Ops[0].Kind, scene::Kind::Block);
      // The inner replays stay as references inside the outer block.
      EXPECT_EQ(q.s->Blocks[0]->Blocks.size(), 2U) << "the replays kept by reference, not copied";
      continue;
    }
    scene::Scene copy;
    const scene::Scene& s = scene::Flat(*q.s, copy);
    std::vector<scene::Kind> kinds;
    for (const scene::Op& op : s.Ops) kinds.push_back(op.Kind);
    // The group's own clip adds a push and a pop around its fill.
    EXPECT_EQ(kinds.size(), ops.size() + 2) << "the clip's push and pop around the fill";
    EXPECT_EQ(s.Glyphs.size(), glyphs.size());
  }
  // Drawn flat, the plain group is what drawing again draws.
  Recording all;
  // Recorded twice, so the inner replays run against images already written.
  for (int i = 0; i < 2; ++i) {
    Painter& p = f.painter(1);
    all.Record(p, [&] {
      ASSERT_TRUE(a.Replay(p));
      p.Fill({5, 5, 2, 2}, 0, RGBA(7, 7, 7));
      ASSERT_TRUE(b.Replay(p));
    });
  }
  Painter& q = f.painter(1);
  ASSERT_TRUE(all.Replay(q));
  scene::Scene copy;
  const scene::Scene& s = scene::Flat(*q.s, copy);
  ASSERT_EQ(s.Ops.size(), ops.size());
  // Flattened, the nested blocks give exactly the ops of drawing afresh.
  for (std::size_t i = 0; i < ops.size(); ++i) EXPECT_TRUE(s.Ops[i] == ops[i]) << i;
  EXPECT_TRUE(s.Glyphs == glyphs);
}

TEST(Recording, RefusesWhereItWouldDrawDifferently) {
  struct row {
    const char* name;
    std::function<void(Painter&)> change;
  } rows[] = {
      {"scale", [](Painter& p) { p.scale = 2; }},
      {"clip", [](Painter& p) { p.clip.W -= 1; }},
      {"opacity", [](Painter& p) { p.opacity = 0.5F; }},
      {"space", [](Painter& p) { p.transform = scene::Affine::Translate(1, 0); }},
      {"background", [](Painter& p) { p.opaque = true; }},
      {"atlas repacked", [](Painter& p) { ASSERT_TRUE(p.s->MaskAtlas->Grow()); }},
  };
  Fixture f;
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    Recording rec = f.recorded();
    Painter& p = f.painter(1);
    ASSERT_TRUE(rec.Replay(p)) << "unchanged";
    // A Place read before any change matches, just as a fresh read does.
    ASSERT_TRUE(rec.Replay(p, Recording::Here(p))) << "unchanged, at a place read once";
    Painter& q = f.painter(1);
    r.change(q);
    EXPECT_FALSE(rec.Replay(q));
    // A Place read after the change differs from the recorded one and is refused too.
    EXPECT_FALSE(rec.Replay(q, Recording::Here(q))) << "at a place read after the change";
    // A refused replay appends nothing at all.
    EXPECT_TRUE(q.s->Ops.empty());
    EXPECT_TRUE(q.s->Glyphs.empty());
  }
}

}  // namespace
}  // namespace velk::ui
