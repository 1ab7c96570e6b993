/*
 * Tests the raster Renderer's incremental drawing. Most tests build a scene::Scene, render it,
 * change some ops, render again, and check the returned damage rectangles and the frame's bytes
 * against a fresh Renderer's whole redraw. Helpers build a 200×100 two-square scene and copy
 * pixels out for byte comparison. Other tests check that pixel memory is reused, that the clear
 * colour is premultiplied, how clips and effect segments interact, when canvases are redrawn, how
 * many workers the drawer uses under setProcessors, and that the rendered corpus matches golden
 * PNGs.
 */
#include "velk/internal/raster/raster.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velk/internal/raster/draw.h"
#include "velk/internal/raster/pool.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/raster/rastertest/random.h"

namespace velk::raster {
namespace {

using scene::Color;
using scene::IRect;
using scene::Kind;
using scene::Op;

// Builds a Fill op from only a rectangle and a colour; every other Op field keeps its default, so
// the fill is plain and unbordered.
Op fillOp(scene::Rect r, Color c) {
  Op op;
  op.Kind = Kind::Fill;
  op.Rect = r;
  op.Color = c;
  return op;
}

// A white 200×100 scene holding a 20×20 red square at (10,10) and a 20×20 blue one at (150,60);
// kWhole below is this scene's full area.
scene::Scene small() {
  scene::Scene s;
  s.Reset(200, 100, {255, 255, 255, 255});
  s.Ops.push_back(fillOp({10, 10, 20, 20}, {255, 0, 0, 255}));
  s.Ops.push_back(fillOp({150, 60, 20, 20}, {0, 0, 255, 255}));
  return s;
}

// Copies the pixel bytes so two images, or one image before and after a render, can be compared by
// value.
std::vector<uint8_t> bytes(const Image& img) { return {img.Pix.begin(), img.Pix.end()}; }

const IRect kWhole{0, 0, 200, 100};

// The first Render of a new Renderer reports one damage rectangle covering the whole frame.
// Rendering the identical scene again reports no damage and must leave the bytes untouched.
TEST(Renderer, FirstFrameAndSameScene) {
  Renderer r;
  scene::Scene s = small();
  auto d = r.Render(s);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], kWhole);
  // Copied before the second render, so the comparison shows whether that render wrote anything.
  const auto first = bytes(r.Image);
  EXPECT_TRUE(r.Render(s).empty());
  EXPECT_EQ(bytes(r.Image), first);
}

// Invalidate, Release and a width change each force one whole-frame damage rectangle; for the
// resize the rectangle shrinks to the new width of 120.
TEST(Renderer, WholeRedraws) {
  struct Case {
    const char* name;
    void (*before)(Renderer&, scene::Scene&);
    IRect want;
  };
  const Case cases[] = {
      {"after Invalidate", [](Renderer& r, scene::Scene&) { r.Invalidate(); }, kWhole},
      {"after Release", [](Renderer& r, scene::Scene&) { r.Release(); }, kWhole},
      {"after a resize", [](Renderer&, scene::Scene& s) { s.Width = 120; }, IRect{0, 0, 120, 100}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Renderer r;
    scene::Scene s = small();
    (void)r.Render(s);
    // Applied between the two renders, so the second render is the one being measured.
    c.before(r, s);
    auto d = r.Render(s);
    ASSERT_EQ(d.size(), 1u);
    EXPECT_EQ(d[0], c.want);
    // The wanted rectangle starts at x 0, so its MaxX equals the width the image must now have.
    EXPECT_EQ(r.Image.W, c.want.MaxX);
  }
}

// allocPixels returns a mapped block of the requested size, and free empties it. When the frame
// shrinks from 200×100 to 100×50, the Renderer keeps the same base pointer and only cuts the size
// to 100·50·4 = 20000 bytes. Release then empties the image.
TEST(Renderer, FrameMemoryIsOneMappingThatNeverShrinks) {
  auto mem = allocPixels(1 << 16);
  EXPECT_TRUE(mem->mapped);
  EXPECT_EQ(mem->b.size(), 1u << 16);
  mem->free();
  EXPECT_TRUE(mem->b.empty());

  Renderer r;
  scene::Scene s = small();
  (void)r.Render(s);
  // Taken after the larger first frame, so the later pointer check shows the buffer was kept
  // rather than reallocated.
  const uint8_t* first = r.Image.Pix.data();
  s.Width = 100;
  s.Height = 50;
  (void)r.Render(s);
  EXPECT_EQ(r.Image.Pix.data(), first);
  EXPECT_EQ(r.Image.Pix.size(), 100u * 50 * 4);
  r.Release();
  EXPECT_TRUE(r.Image.Pix.empty());
}

// A negative width is not an error: one empty damage rectangle comes back, the image has width 0,
// and RGBA() yields no bytes.
TEST(Renderer, NegativeSizeDrawsNothing) {
  scene::Scene s = small();
  s.Width = -5;
  Renderer r;
  auto d = r.Render(s);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_TRUE(d[0].Empty());
  EXPECT_EQ(r.Image.W, 0);
  EXPECT_TRUE(r.Image.RGBA().empty());
}

// Recolouring both squares damages 2·20·20 = 800 of 20000 pixels, far under half the frame. Two
// rectangles therefore come back, ordered left to right (x 10 before x 150).
TEST(Renderer, DamageLessThanHalfIsDrawnInOrder) {
  Renderer r;
  scene::Scene s = small();
  (void)r.Render(s);
  s.Ops[0].Color = {0, 255, 0, 255};
  s.Ops[1].Color = {0, 255, 0, 255};
  auto d = r.Render(s);
  ASSERT_EQ(d.size(), 2u);
  EXPECT_LT(d[0].MinX, d[1].MinX);
  // The result equals a whole redraw.
  Renderer fresh;
  (void)fresh.Render(s);
  // The partly redrawn frame must match a fresh Renderer's whole redraw byte for byte.
  EXPECT_EQ(bytes(r.Image), bytes(fresh.Image));
}

// A Kind::Block op that refers to a shared scene::Block must draw exactly as the scene that
// scene::Flat expands. This holds for the first frame, for a partial redraw over the block, and
// for a block nested inside another block.
TEST(Renderer, SharedBlocksDrawAsTheirOpsInPlace) {
  auto block = std::make_shared<scene::Block>();
  block->Ops.push_back(fillOp({20, 20, 60, 30}, {0, 128, 0, 200}));
  Op grad = fillOp({40, 30, 60, 40}, {});
  grad.Paint = scene::Paint::LinearStops;
  grad.Gradient = {40, 0, 100, 0};
  // The gradient takes its stops by index range from the block's own two-entry Stops list; the
  // scene's single stop placed ahead of them checks that these indices are not mixed with the
  // scene's.
  grad.Stops = {0, 2};
  block->Ops.push_back(grad);
  block->Stops = {{{255, 0, 0, 255}, 0}, {{0, 0, 255, 255}, 1}};
  // Seal must succeed before the block is used; the group case below also reads the Ink bounds it
  // computes.
  ASSERT_TRUE(block->Seal());
  scene::Scene s = small();
  s.Stops = {{{9, 9, 9, 255}, 0}};  // the scene's own stops come first
  s.Blocks = {block};
  Op ref;
  ref.Kind = Kind::Block;
  // The reference is placed between the two squares, so the block draws after the red square and
  // before the blue one.
  s.Ops.insert(s.Ops.begin() + 1, ref);
  s.Ops.push_back(fillOp({60, 35, 10, 10}, {255, 255, 0, 255}));
  scene::Scene copy;
  // Flat writes the expanded scene into copy; the later edit and render of copy rely on copy
  // holding that flat scene.
  const scene::Scene& flat = scene::Flat(s, copy);
  Renderer a, b;
  (void)a.Render(s);
  (void)b.Render(flat);
  EXPECT_EQ(bytes(a.Image), bytes(b.Image));
  // Damage drawn over a block draws its ops again, the same.
  s.Ops.back().Color = {0, 255, 255, 255};
  copy.Ops.back().Color = {0, 255, 255, 255};
  EXPECT_EQ(a.Render(s).size(), 1u);
  (void)b.Render(copy);
  EXPECT_EQ(bytes(a.Image), bytes(b.Image));

  // A block holding that block between ops of its own (with stops of its
  // own, indexed apart from the inner block's) draws as all of them flat.
  auto group = std::make_shared<scene::Block>();
  // Reuses the gradient op with a new rectangle; its stop range {0, 2} now indexes group->Stops,
  // not the inner block's stops.
  Op own = grad;
  own.Rect = {10, 60, 50, 20};
  own.Stops = {0, 2};
  group->Stops = {{{0, 0, 0, 255}, 0}, {{255, 255, 255, 255}, 1}};
  group->Ops.push_back(own);
  group->Ops.push_back(ref);
  group->Ops.push_back(fillOp({0, 0, 15, 15}, {200, 100, 0, 255}));
  group->Blocks = {block};
  ASSERT_TRUE(group->Seal());
  // Ink is expected to start at x 0, where the group's own 15×15 fill sits.
  EXPECT_EQ(group->Ink.X, 0);
  EXPECT_EQ(group->Ink.Y + group->Ink.H, 80) << "the inner block's ink is the group's";
  scene::Scene g = small();
  g.Stops = {{{9, 9, 9, 255}, 0}};
  g.Blocks = {group};
  g.Ops.insert(g.Ops.begin() + 1, ref);
  scene::Scene gcopy;
  const scene::Scene& gflat = scene::Flat(g, gcopy);
  // small's two fills, plus the group's gradient and fill, plus the inner block's two ops make
  // six; neither reference op is left in the flat scene.
  EXPECT_EQ(gflat.Ops.size(), small().Ops.size() + 4) << "the group's two ops and the inner block's two";
  Renderer c, d;
  (void)c.Render(g);
  (void)d.Render(gflat);
  EXPECT_EQ(bytes(c.Image), bytes(d.Image));
  // The nested scene must differ from the single-block scene, so the equality check just above
  // compares frames that really contain the group's ops.
  EXPECT_NE(bytes(c.Image), bytes(a.Image));
}

// Each case recolours a small fill drawn over a panel, and the partial redraw must equal a whole
// redraw. The cases vary the panel's corners, translucency, gradient, border and clip, so the
// panel does not cover all of the damaged area opaquely and the stripes beneath it must still be
// drawn.
TEST(Renderer, DamageUnderAnOpaqueFillDrawsWhatAWholeRedrawDraws) {
  const scene::Rect panel{50, 20, 100, 60};
  struct Case {
    const char* name;
    std::function<void(Op&)> cover;  // made from an opaque square fill over `panel`
    scene::Rect changed;             // what changes colour, drawn over the panel
    scene::Rect clip;                // a clip around the panel; empty for none
  } cases[] = {
      {"opaque, damage inside", [](Op&) {}, {80, 40, 10, 10}, {}},
      {"rounded, damage in a corner outside its arc", [](Op& op) { op.Radii = {20, 20, 20, 20}; }, {51, 21, 6, 6}, {}},
      {"continuous corners, damage near one",
       [](Op& op) {
         op.Radii = {16, 16, 16, 16};
         op.Continuous = true;
       },
       {53, 23, 6, 6}, {}},
      {"translucent", [](Op& op) { op.Color.A = 200; }, {80, 40, 10, 10}, {}},
      {"a gradient", [](Op& op) { op.Paint = scene::Paint::Linear, op.Color2 = {0, 0, 0, 100}, op.Gradient = {50, 0, 150, 0}; },
       {80, 40, 10, 10}, {}},
      {"bordered, damage on the translucent border",
       [](Op& op) {
         op.Border = {6, 6, 6, 6};
         op.BorderColor = {0, 0, 0, 90};
       },
       {52, 40, 6, 6}, {}},
      {"under a clip narrower than the damage", [](Op&) {}, {80, 40, 10, 10}, {82, 42, 4, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // top is the changed fill's colour; reference wraps every op in a translated clip, so the
    // comparison render draws all ops without treating any of them as covering.
    auto make = [&](Color top, bool reference) {
      scene::Scene s;
      s.Reset(200, 100, {255, 255, 255, 255});
      // A reference is drawn inside a turned clip around everything, under
      // which no op counts as covering anything.
      if (reference) {
        Op all;
        all.Kind = Kind::PushClip;
        all.Rect = {0, 0, 200, 100};
        all.Transform = scene::Affine::Translate(0, 0);
        s.Ops.push_back(all);
      }
      // Twenty 6-wide vertical stripes every 10 pixels, each with a different red, give the area
      // under the panel content that varies across it.
      for (int i = 0; i < 20; ++i) {
        s.Ops.push_back(fillOp({static_cast<float>(i * 10), 0, 6, 100}, {static_cast<std::uint8_t>(i * 12), 90, 40, 255}));
      }
      if (!c.clip.Empty()) {
        Op clip;
        clip.Kind = Kind::PushClip;
        clip.Rect = c.clip;
        s.Ops.push_back(clip);
      }
      Op cover = fillOp(panel, {240, 240, 230, 255});
      c.cover(cover);
      s.Ops.push_back(cover);
      // The clip is popped before the changed fill, so the clip limits only the panel.
      if (!c.clip.Empty()) s.Ops.push_back(Op{.Kind = Kind::PopClip});
      s.Ops.push_back(fillOp(c.changed, top));
      if (reference) s.Ops.push_back(Op{.Kind = Kind::PopClip});
      return s;
    };
    // The first frame uses an opaque red top and the second a translucent blue one (alpha 120), so
    // what lies under the change shows through and must be redrawn correctly.
    Renderer r;
    (void)r.Render(make({255, 0, 0, 255}, false));
    const scene::Scene after = make({0, 0, 255, 120}, false);
    const auto damage = r.Render(after);
    // Only the top fill differs between the two frames, so exactly one damage rectangle is
    // expected.
    ASSERT_EQ(damage.size(), 1u);
    Renderer whole;
    (void)whole.Render(make({0, 0, 255, 120}, true));
    EXPECT_EQ(bytes(r.Image), bytes(whole.Image));
  }
}

// A small damaged area skips the content of clips that miss it; a clip whose
// antialiased edge reaches into the area, or that ends before content that
// does, still draws as a whole redraw draws.
TEST(Renderer, DamageBesideAClipDrawsWhatAWholeRedrawDraws) {
  // Moves the clip edges from 14 to 22 in tenths of a pixel, so fractional, antialiased edges fall
  // before, across and past the gray square at 17–31 and the changed square at 20–28.
  for (int step = 0; step <= 80; ++step) {
    const float edge = 14 + 0.1f * static_cast<float>(step);  // the clips' near edges, around the damage's
    SCOPED_TRACE(edge);
    // The same scene is built for both frames; only the top colour changes.
    auto make = [&](Color top) {
      scene::Scene s;
      s.Reset(48, 48, {255, 255, 255, 255});
      // Clips left of and above the damage (ending at `edge`), one nested
      // in the other, and one right of it (starting at 48 - edge).
      s.Ops.push_back(Op{.Kind = Kind::PushClip, .Rect = {2, 2, edge - 2, 44}});
      s.Ops.push_back(Op{.Kind = Kind::PushClip, .Rect = {2, 2, 44, edge - 2}});
      s.Ops.push_back(fillOp({0, 0, 48, 48}, {200, 30, 30, 255}));
      s.Ops.push_back(Op{.Kind = Kind::PopClip});
      s.Ops.push_back(fillOp({0, 30, 48, 18}, {30, 200, 30, 255}));
      s.Ops.push_back(Op{.Kind = Kind::PopClip});
      s.Ops.push_back(Op{.Kind = Kind::PushClip, .Rect = {48 - edge, 2, edge - 2, 44}});
      s.Ops.push_back(fillOp({0, 0, 48, 48}, {30, 30, 200, 255}));
      s.Ops.push_back(Op{.Kind = Kind::PopClip});
      // Content after the clips, under the change.
      s.Ops.push_back(fillOp({17, 17, 14, 14}, {120, 120, 120, 160}));
      s.Ops.push_back(fillOp({20, 20, 8, 8}, top));
      return s;
    };
    Renderer r;
    (void)r.Render(make({255, 0, 0, 255}));
    const auto damage = r.Render(make({0, 0, 255, 120}));
    ASSERT_EQ(damage.size(), 1u);
    Renderer whole;
    (void)whole.Render(make({0, 0, 255, 120}));
    // ASSERT rather than EXPECT stops at the first failing edge position, instead of reporting all
    // 81 steps.
    ASSERT_EQ(bytes(r.Image), bytes(whole.Image));
  }
}

TEST(Renderer, GlyphEditsDrawWhatAWholeRedrawDraws) {
  // Two lines of overlapping glyphs (each 7 wide, 5.5 apart, at quarter
  // pixels) over a filled panel: one under a rounded clip that cuts it, one
  // turned with some glyphs turned again on their own. Random edits of the
  // lines and of the atlas under them, each frame drawn partly and compared
  // byte for byte with a whole redraw.
  scene::Atlas mask(1, 64, 16);
  rastertest::Random r(7);
  std::vector<std::uint8_t> ink(64 * 16);
  for (std::uint8_t& b : ink) b = static_cast<std::uint8_t>(r.Int(4) == 0 ? 0 : r.Int(256));
  mask.Put(0, 0, 64, 16, ink, 64);
  struct line {
    std::vector<scene::Glyph> glyphs;
    scene::Affine transform;
  };
  // Each glyph is 7×9 and samples one of eight atlas slots 8 pixels apart. Its red is random and
  // its alpha lies between 128 and 255.
  const auto glyph = [&](float x, float y) {
    const auto slot = static_cast<std::uint16_t>(r.Int(8));
    return scene::Glyph{.X = x, .Y = y, .W = 7, .H = 9, .U = static_cast<std::uint16_t>(8 * slot), .UW = 7, .VH = 9,
                        .Color = {static_cast<std::uint8_t>(r.Int(256)), 40, 90, static_cast<std::uint8_t>(128 + r.Int(128))}};
  };
  line lines[2];
  lines[1].transform = scene::Rotation(9).Mul(scene::Affine::Translate(8, 4));
  for (int k = 0; k < 12; ++k) {
    lines[0].glyphs.push_back(glyph(6 + 5.5f * static_cast<float>(k), 8.25f));
    lines[1].glyphs.push_back(glyph(4 + 5.5f * static_cast<float>(k), 30.5f));
  }
  const auto make = [&] {
    scene::Scene s;
    s.Reset(96, 64, {255, 255, 255, 255});
    s.MaskAtlas = &mask;
    s.Ops.push_back(fillOp({2, 2, 92, 60}, {230, 220, 200, 255}));
    s.Ops.push_back(Op{.Kind = Kind::PushClip, .Rect = {4.5f, 6.25f, 47.5f, 12}, .Radii = {4, 4, 4, 4}});
    for (int i = 0; i < 2; ++i) {
      Op run;
      run.Kind = Kind::GlyphRun;
      run.Start = static_cast<std::int32_t>(s.Glyphs.size());
      s.Glyphs.insert(s.Glyphs.end(), lines[i].glyphs.begin(), lines[i].glyphs.end());
      run.End = static_cast<std::int32_t>(s.Glyphs.size());
      run.Transform = lines[i].transform;
      s.Ops.push_back(run);
      if (i == 0) s.Ops.push_back(Op{.Kind = Kind::PopClip});
    }
    return s;
  };
  Renderer partial;
  (void)partial.Render(make());
  std::vector<std::string> edits;
  for (int e = 0; e < 160; ++e) {
    line& l = lines[r.Int(2)];
    const auto n = static_cast<std::int64_t>(l.glyphs.size());
    // at may equal the glyph count so that an insert can append. The other edits skip that case
    // with continue, which also skips the render and comparison for that iteration.
    const auto at = static_cast<std::size_t>(r.Int(n + 1));
    // A line emptied by erases gives a new glyph y 8.
    const float y = l.glyphs.empty() ? 8 : l.glyphs[0].Y;
    switch (r.Int(6)) {
      case 0:  // typed: a glyph inserted, the ones after it pushed on
        // A new glyph is placed 5.5 past the previous glyph, or at x 6 when inserted first.
        l.glyphs.insert(l.glyphs.begin() + static_cast<std::ptrdiff_t>(at), glyph(at == 0 ? 6 : l.glyphs[at - 1].X + 5.5f, y));
        for (std::size_t k = at + 1; k < l.glyphs.size(); ++k) l.glyphs[k].X += 5.5f;
        edits.push_back(fmt::format("insert at {}", at));
        break;
      case 1:  // erased: a glyph removed, the ones after it pulled back
        if (at >= l.glyphs.size()) continue;
        l.glyphs.erase(l.glyphs.begin() + static_cast<std::ptrdiff_t>(at));
        for (std::size_t k = at; k < l.glyphs.size(); ++k) l.glyphs[k].X -= 5.5f;
        edits.push_back(fmt::format("erase {}", at));
        break;
      case 2:  // nudged by a quarter pixel
        if (at >= l.glyphs.size()) continue;
        l.glyphs[at].X += r.Chance(0.5) ? 0.25f : -0.25f;
        edits.push_back(fmt::format("nudge {}", at));
        break;
      case 3:  // recoloured
        if (at >= l.glyphs.size()) continue;
        l.glyphs[at].Color.R = static_cast<std::uint8_t>(r.Int(256));
        edits.push_back(fmt::format("recolour {}", at));
        break;
      case 4:  // turned on its own, or back
        if (at >= l.glyphs.size()) continue;
        // Toggles between no transform and a −20 rotation, depending on whether Transform.Set is
        // already true.
        l.glyphs[at].Transform = l.glyphs[at].Transform.Set ? scene::Affine{} : scene::Rotation(-20);
        edits.push_back(fmt::format("turn {}", at));
        break;
      // Overwrites a random 4×4 patch of the atlas (x below 60, y below 12) with no op changing,
      // so a redraw must still notice that the glyphs sampling it changed.
      default: {  // the atlas rewritten under some glyph images
        const auto x = r.Int(60), y0 = r.Int(12);
        std::vector<std::uint8_t> px(16);
        for (std::uint8_t& b : px) b = static_cast<std::uint8_t>(r.Int(256));
        mask.Put(x, y0, 4, 4, px, 4);
        edits.push_back(fmt::format("atlas at ({}, {})", x, y0));
        break;
      }
    }
    const scene::Scene s = make();
    (void)partial.Render(s);
    // The reference comes from the free Render function into a new image, so it shares no state
    // with the incremental renderer.
    Image whole = NewImage(s.Width, s.Height);
    Render(whole, s);
    if (bytes(partial.Image) != bytes(whole)) {
      const std::string path = rastertest::SaveSideBySide(partial.Image, whole, "glyph-edits");
      // Only the last six edits are listed, to keep the failure message short.
      const std::size_t from = edits.size() > 6 ? edits.size() - 6 : 0;
      FAIL() << "after edit " << e << " (the last edits: "
             << fmt::format("{}", fmt::join(edits.begin() + static_cast<std::ptrdiff_t>(from), edits.end(), "; "))
             << "); partial, whole and difference side by side in " << path;
    }
  }
}

// A 120×90 fill covers 10800 of 20000 pixels, more than half the frame, so recolouring it makes
// Render return the whole frame as one rectangle.
TEST(Renderer, DamageOfHalfOrMoreIsOneWholeRectangle) {
  Renderer r;
  scene::Scene s = small();
  s.Ops.push_back(fillOp({0, 0, 120, 90}, {0, 0, 0, 255}));
  (void)r.Render(s);
  s.Ops.back().Color = {9, 9, 9, 255};
  auto d = r.Render(s);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d[0], kWhole);
}

// Clear colour (255,0,0,128) must be stored premultiplied: red scales to 128, and the bytes read
// 0,0,128,128 in the blue, green, red, alpha order shown by the next test.
TEST(Renderer, ClearColourIsPremultiplied) {
  scene::Scene s;
  s.Reset(4, 4, {255, 0, 0, 128});
  Renderer r;
  (void)r.Render(s);
  for (size_t i = 0; i < r.Image.Pix.size(); i += 4) {
    ASSERT_EQ((std::array<int, 4>{r.Image.Pix[i], r.Image.Pix[i + 1], r.Image.Pix[i + 2], r.Image.Pix[i + 3]}),
              (std::array<int, 4>{0, 0, 128, 128}));
  }
}

// Pix holds blue, green, red, alpha: RGBA() swaps bytes 0 and 2 of each pixel. Shrinking keeps and
// cuts the buffer with a Stride of 4 bytes per pixel, growing yields zeroed bytes, and copying an
// Image copies its pixels.
TEST(Image, RGBAAndResize) {
  Image img = NewImage(2, 1);
  const uint8_t px[8] = {10, 20, 30, 40, 1, 2, 3, 4};
  std::copy(px, px + 8, img.Pix.begin());
  EXPECT_EQ(img.RGBA(), (std::vector<uint8_t>{30, 20, 10, 40, 3, 2, 1, 4}));
  const uint8_t* before = img.Pix.data();
  img.Resize(1, 1);
  EXPECT_EQ(img.Pix.data(), before);  // kept, cut
  EXPECT_EQ(img.Pix.size(), 4u);
  EXPECT_EQ(img.Stride, 4);
  img.Resize(4, 4);
  EXPECT_EQ(img.Pix.size(), 64u);
  EXPECT_EQ(img.Pix[0], 0);  // new zeroed memory
  Image copy = img;
  copy.Pix[0] = 9;
  EXPECT_EQ(img.Pix[0], 0);
}

// A fallback that paints its area opaque green.
class greenPixels : public scene::EffectPixels {
 public:
  // Counts Begin calls so the test can check that the effect was started exactly once.
  void Begin(const scene::EffectOp&, std::span<const uint32_t>, const scene::Rect&, const scene::Float4&) override {
    begun++;
  }
  // Opaque green at every position; the backdrop is ignored.
  scene::Float4 Color(float, float, const scene::BackdropImage*) const override { return {0, 1, 0, 1}; }
  int begun = 0;
};

// The clip pushed before the effect op must limit the ops drawn in the effect's segment. The red
// fill shows inside the 20×20 clip, while (30,30) outside it keeps the white clear colour.
TEST(Renderer, PushClipBeforeAnEffectSegmentStillClips) {
  auto effect = std::make_shared<scene::Effect>();
  effect->Name = "green";
  greenPixels* made = nullptr;
  // The factory records the object it makes, so after rendering the test can check both that it
  // was called and how often Begin ran.
  effect->Pixels = [&made]() {
    auto p = std::make_unique<greenPixels>();
    made = p.get();
    return p;
  };
  scene::Scene s;
  s.Reset(40, 40, {255, 255, 255, 255});
  Op clip;
  clip.Kind = Kind::PushClip;
  clip.Rect = {0, 0, 20, 20};
  s.Ops.push_back(clip);
  scene::EffectOp eop;
  eop.Effect = effect;
  s.Effects.push_back(eop);
  Op fx;
  fx.Kind = Kind::Effect;
  fx.Rect = {0, 0, 40, 40};
  fx.Start = 0;
  s.Ops.push_back(fx);
  s.Ops.push_back(fillOp({0, 0, 40, 40}, {255, 0, 0, 255}));  // drawn in the effect's segment
  Op pop;
  pop.Kind = Kind::PopClip;
  s.Ops.push_back(pop);
  Renderer r;
  (void)r.Render(s);
  ASSERT_NE(made, nullptr);
  EXPECT_EQ(made->begun, 1);
  auto px = [&](int x, int y) {
    const uint8_t* p = r.Image.Pix.data() + y * r.Image.Stride + x * 4;
    return std::array<int, 4>{p[0], p[1], p[2], p[3]};
  };
  // Blue, green, red, alpha byte order: this is the opaque red fill.
  EXPECT_EQ(px(5, 5), (std::array<int, 4>{0, 0, 255, 255}));
  EXPECT_EQ(px(30, 30), (std::array<int, 4>{255, 255, 255, 255}));
}

// A canvas whose PixVersion equals Version() is not redrawn, even after Invalidate. Calling
// Changed() makes it stale, so the next render draws its scene again.
TEST(Renderer, CanvasUpToDateIsNotRedrawn) {
  auto canvas = std::make_shared<scene::Image>();
  canvas->W = 4;
  canvas->H = 4;
  canvas->Scene = std::make_shared<scene::Scene>();
  canvas->Scene->Reset(4, 4, {0, 0, 255, 255});
  scene::Scene s;
  s.Reset(8, 8, {0, 0, 0, 0});
  s.Canvases.push_back(canvas);
  Renderer r;
  (void)r.Render(s);
  // 4×4 RGBA is 64 bytes; byte 2 is the first pixel's blue.
  ASSERT_EQ(canvas->Pix.size(), 64u);
  EXPECT_EQ(canvas->Pix[2], 255);  // RGBA: blue
  EXPECT_EQ(canvas->PixVersion, canvas->Version());
  canvas->Pix[2] = 7;  // up to date: left alone
  r.Invalidate();
  (void)r.Render(s);
  EXPECT_EQ(canvas->Pix[2], 7);
  canvas->Changed();
  r.Invalidate();
  (void)r.Render(s);
  EXPECT_EQ(canvas->Pix[2], 255);
}

// Restores the processor count whatever a test set.
struct processorsGuard {
  // A processor count of 0 is what the destructor sets back after each test.
  explicit processorsGuard(int n) { setProcessors(n); }
  ~processorsGuard() { setProcessors(0); }
};

// The drawer's worker count follows the damaged area's pixel count. 131071 pixels stay on the
// calling thread. 2048×128 = 262144 pixels get two workers even with 8 processors. 1440×900 gets
// one worker per processor.
TEST(Workers, CountFollowsTheDamagedArea) {
  struct Case {
    const char* name;
    int processors;
    int64_t w, h;
    size_t want;
  };
  const Case cases[] = {
      {"131071 pixels: the calling thread", 8, 131071, 1, 1},
      {"262144 pixels, 128 rows, 2 processors", 2, 2048, 128, 2},
      {"262144 pixels, 128 rows, 8 processors", 8, 2048, 128, 2},
      {"the dashboard frame, 8 processors", 8, 1440, 900, 8},
      {"the dashboard frame, 1 processor", 1, 1440, 900, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    processorsGuard g(c.processors);
    scene::Scene s;
    s.Reset(c.w, c.h, {1, 2, 3, 255});
    Image img = NewImage(c.w, c.h);
    drawer d;
    d.draw(img, s, {0, 0, c.w, c.h}, {});
    EXPECT_EQ(d.rs.size(), c.want);
    // The clear colour's blue, 3, lands in the first byte, showing the draw ran whatever the
    // worker count.
    EXPECT_EQ(img.Pix[0], 3);
  }
}

// Each corpus scene must give identical bytes with 1, 2 and 8 processors; the first count's result
// is the reference.
TEST(Workers, SameBytesForOneTwoAndEightWorkers) {
  for (auto& [name, s] : rastertest::Corpus()) {
    SCOPED_TRACE(name);
    std::vector<uint8_t> want;
    for (int n : {1, 2, 8}) {
      SCOPED_TRACE(n);
      processorsGuard g(n);
      Renderer r;
      (void)r.Render(s);
      if (want.empty()) {
        want = bytes(r.Image);
      } else {
        EXPECT_TRUE(bytes(r.Image) == want);
      }
    }
  }
}

// Three edits at a half, a third and a quarter of the op list (a recolour, a 3.5-pixel shift and
// an erase); the redraw must equal a fresh Renderer's whole frame.
TEST(Workers, PartialRedrawsEqualWholeOnes) {
  processorsGuard g(8);
  for (auto& [name, s] : rastertest::Corpus()) {
    SCOPED_TRACE(name);
    Renderer r;
    (void)r.Render(s);
    // A few small changes: a colour, a moved op, a removed op.
    const std::size_t n = s.Ops.size();
    s.Ops[n / 2].Color = {255, 0, 0, 255};
    s.Ops[n / 3].Rect.X += 3.5f;
    // The erase runs last, so the two edits above keep the indices they were computed for.
    s.Ops.erase(s.Ops.begin() + static_cast<std::ptrdiff_t>(n / 4));
    auto d = r.Render(s);
    ASSERT_FALSE(d.empty());
    Renderer fresh;
    (void)fresh.Render(s);
    EXPECT_TRUE(bytes(r.Image) == bytes(fresh.Image));
    // Saved for inspection; the byte comparison above is the check.
    rastertest::Save(r.Image, name + "-partial");
  }
}

// Runs the raster-dump tool from the build tree into a per-process temporary directory. It then
// checks that a readable PNG with the scene's width was written for every corpus scene.
TEST(RasterDump, WritesTheCorpus) {
  const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
  if (dir == nullptr) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  const auto out = std::filesystem::temp_directory_path() / fmt::format("raster-dump-{}", ::getpid());
  const std::string cmd = fmt::format("{}/velk/internal/raster/rastertest/raster-dump -o {} >/dev/null", dir,
                                      out.string());
  // The tool's output is discarded; a nonzero exit fails the test and prints the command.
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  for (auto& [name, s] : rastertest::Corpus()) {
    SCOPED_TRACE(name);
    auto img = rastertest::ReadPNG((out / (name + ".png")).string());
    ASSERT_TRUE(img.has_value());
    EXPECT_EQ(img->W, s.Width);
  }
  // Removes the temporary directory only when every assertion above passed.
  std::filesystem::remove_all(out);
}

// Goldens: regenerate with VELK_UPDATE_GOLDEN=1 and look at the files.
TEST(Golden, Corpus) {
  // Each render is saved before comparison, so a failure leaves its image next to the golden file.
  for (auto& [name, s] : rastertest::Corpus()) {
    SCOPED_TRACE(name);
    Renderer r;
    (void)r.Render(s);
    rastertest::Save(r.Image, name);
    const base::Error err = rastertest::CompareGolden(r.Image, "testdata/" + name + ".png", 2);
    EXPECT_TRUE(err.ok()) << err.Text();
  }
}

}  // namespace
}  // namespace velk::raster
