#include <gtest/gtest.h>

#include "velk/internal/text/system_state.h"
#include "velk/internal/text/system_test_peer.h"
#include "velk/internal/text/texttest/bitmaps.h"

namespace velk::text {
namespace {

using texttest::BitmapOptions;
using texttest::Bitmaps;
using texttest::GlyphArt;

struct fixture : engineSystem<Bitmaps> {
  explicit fixture(BitmapOptions o = texttest::Joining()) : engineSystem(o) {
    font = sys->Layout({.Text = "a"})->Lines[0].Glyphs[0].Font;
  }
  // The run's pixels, row by row, from the mask atlas.
  std::vector<std::vector<int>> pixels(const GlyphImage& g) {
    std::vector<std::vector<int>> rows;
    for (int y = 0; y < g.H; y++) {
      auto& row = rows.emplace_back();
      for (int x = 0; x < g.W; x++) row.push_back(sys->MaskAtlas.Pix[static_cast<size_t>((g.Y + y) * 256 + g.X + x)]);
    }
    return rows;
  }

  FontRef font;
};

TEST(GlyphRunTest, KeyAndPlace) {
  fixture f;
  EXPECT_TRUE(f.sys->JoinsGlyphs());
  const uint32_t ids[] = {36, 37};
  const float xs[] = {10.2f, 17.6f};
  const GlyphImage run = f.sys->GlyphRun(f.font, ids, xs, 1, 0, false);
  ASSERT_TRUE(run.OK);
  ASSERT_EQ(f.state().runs.size(), 1u);
  EXPECT_EQ(f.state().runs.begin()->first.key, "2560 36@0+0 37@8+0");

  // The first glyph's box starts a pixel left of its pen, the second's on
  // its (rounded up) pixel: one box from -1 to 17, six rows high.
  EXPECT_EQ(run.Left, -1);
  EXPECT_EQ(run.Top, -6);
  EXPECT_EQ(run.W, 18);
  EXPECT_EQ(run.H, 6);
  EXPECT_FALSE(run.Subpixel || run.Colored);

  // Moved by whole pixels, and with a fraction that falls in the same bins:
  // the same key, the same place.
  const float moved[] = {110.3f, 117.7f};
  EXPECT_EQ(f.sys->GlyphRun(f.font, ids, moved, 1, 0, false), run);
  EXPECT_EQ(f.state().runs.size(), 1u);
  // Another shade of an unshaded font is the same image too; another scale is not.
  EXPECT_EQ(f.sys->GlyphRun(f.font, ids, xs, 1, 2, false), run);
  EXPECT_NE(f.sys->GlyphRun(f.font, ids, xs, 2, 0, false), run);
  EXPECT_EQ(f.state().runs.size(), 2u);
}

TEST(GlyphRunTest, OverlapsAreSummedAndClamped) {
  for (const int ink : {100, 150}) {
    SCOPED_TRACE(ink);
    BitmapOptions o = texttest::Joining();
    o.Default.Ink = static_cast<uint8_t>(ink);
    fixture f(o);
    const uint32_t ids[] = {1, 2};
    const float xs[] = {0, 8};  // boxes [-1, 9) and [7, 17)
    const GlyphImage run = f.sys->GlyphRun(f.font, ids, xs, 1, 0, false);
    ASSERT_TRUE(run.OK);
    const int both = std::min(2 * ink, 255);
    std::vector<int> row(18, ink);
    row[8] = row[9] = both;
    EXPECT_EQ(f.pixels(run), std::vector<std::vector<int>>(6, row));
  }
}

TEST(GlyphRunTest, RunsWithoutAnImage) {
  fixture f;
  const uint32_t two[] = {1, 2};
  const float one_x[] = {0};
  const float far[] = {0, 4087};  // boxes [-1, 9) and [4086, 4096): 4097 wide
  const float near[] = {0, 8};
  struct Row {
    std::string label;
    std::span<const uint32_t> ids;
    std::span<const float> xs;
    FontRef font;
  };
  const Row rows[] = {
      {"no ids", {}, {}, f.font},
      {"fewer xs than ids", two, one_x, f.font},
      {"a box 4097 pixels wide", two, far, f.font},
      {"no font", two, near, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_FALSE(f.sys->GlyphRun(r.font, r.ids, r.xs, 1, 0, false).OK);
    EXPECT_TRUE(f.state().runs.empty());
    EXPECT_FALSE(f.sys->Full());
  }

  BitmapOptions o = texttest::Joining();
  o.Default.W = 0;
  fixture none(o);
  EXPECT_FALSE(none.sys->GlyphRun(none.font, two, near, 1, 0, false).OK) << "glyphs without images";
  EXPECT_TRUE(none.state().runs.empty());
}

TEST(GlyphRunTest, Shares) {
  BitmapOptions o = texttest::Joining();
  o.Art[2] = GlyphArt{.W = 10, .H = 6, .Ink = 0};  // no ink at all
  o.Art[3] = GlyphArt{.W = 10, .H = 6, .Color = true};
  o.Art[4] = GlyphArt{.W = 10, .H = 6, .Subpixel = true};
  o.Subpixel = true;
  fixture f(o);
  (void)f.sys->TextParams();
  const GlyphImage inked = f.sys->Glyph(f.font, 1, 1, 0, 0, false);
  const GlyphImage blank = f.sys->Glyph(f.font, 2, 1, 0, 0, false);
  const GlyphImage color = f.sys->Glyph(f.font, 3, 1, 0, 0, false);
  const GlyphImage sub = f.sys->Glyph(f.font, 4, 1, 0, 0, true);
  ASSERT_TRUE(sub.Subpixel);
  struct Row {
    std::string label;
    GlyphImage a;
    float ax;
    GlyphImage b;
    float bx;
    bool want;
  };
  const Row rows[] = {
      {"overlapping ink", inked, 0, inked, 5, true},
      {"touching at an edge", inked, 0, inked, 10, false},
      {"positions truncated toward zero", inked, -0.9f, inked, 9.9f, true},
      {"overlapping boxes, no ink in one", inked, 0, blank, 5, false},
      {"a colour image", inked, 0, color, 5, false},
      {"a subpixel and a mask image", sub, 0, inked, 5, false},
      {"two subpixel images", sub, 0, sub, 5, true},
      {"no image", GlyphImage{}, 0, inked, 0, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(f.sys->Shares(r.a, r.ax, 0, r.b, r.bx, 0), r.want);
    EXPECT_EQ(f.sys->Shares(r.b, r.bx, 0, r.a, r.ax, 0), r.want);
  }
}

TEST(GlyphRunTest, KindsOfImages) {
  BitmapOptions o = texttest::Joining();
  o.Art[3] = GlyphArt{.Left = -1, .Top = -6, .W = 10, .H = 6, .Color = true};
  o.Art[4] = GlyphArt{.Left = -1, .Top = -6, .W = 10, .H = 6, .Subpixel = true, .Ink = 100};
  o.Subpixel = true;
  fixture f(o);
  (void)f.sys->TextParams();
  const float xs[] = {0, 8};
  // A colour glyph among masks has other pixels: it is left out.
  const uint32_t mixed[] = {1, 3};
  const GlyphImage masks = f.sys->GlyphRun(f.font, mixed, xs, 1, 0, false);
  EXPECT_EQ(std::tie(masks.OK, masks.W, masks.Subpixel), std::tuple(true, 10, false));
  // Subpixel glyphs make a subpixel run in the colour atlas.
  // The colour atlas grew to 16 × 16 for its first glyphs: the run finds
  // room only after MakeRoom, in the repaint.
  const uint32_t subs[] = {4, 4};
  EXPECT_FALSE(f.sys->GlyphRun(f.font, subs, xs, 1, 0, true).OK);
  EXPECT_TRUE(f.sys->Full());
  EXPECT_TRUE(f.state().runs.contains(runKey{f.font, "2560 1@0+0 3@8+0"}));
  f.sys->MakeRoom();
  const GlyphImage sub = f.sys->GlyphRun(f.font, subs, xs, 1, 0, true);
  ASSERT_TRUE(sub.OK);
  EXPECT_TRUE(sub.Subpixel);
  EXPECT_EQ(sub.W, 18);
  EXPECT_TRUE(f.state().runs.contains(runKey{f.font, "2560s 4@0+0 4@8+0"}));
  const scene::Atlas& a = f.sys->ColorAtlas;
  auto byte = [&](int x, int c) { return a.Pix[static_cast<size_t>((sub.Y * a.W + sub.X + x) * 4 + c)]; };
  EXPECT_EQ(byte(0, 0), 100);
  EXPECT_EQ(byte(8, 3), 200) << "overlapping columns, every channel";
}

TEST(GlyphRunTest, NotJoinedByTheStub) {
  auto sys = newSystem([] { return std::make_unique<stubEngine>(); });
  EXPECT_FALSE(sys->JoinsGlyphs());
}

}  // namespace
}  // namespace velk::text
