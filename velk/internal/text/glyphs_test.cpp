#include <gtest/gtest.h>

#include <thread>

#include "velk/internal/text/system_state.h"
#include "velk/internal/text/system_test_peer.h"
#include "velk/internal/text/texttest/bitmaps.h"

namespace velk::text {
namespace {

using texttest::BitmapOptions;
using texttest::Bitmaps;
using texttest::GlyphArt;

// A system over a bitmap engine (Font() makes the engine).
struct fixture : engineSystem<Bitmaps> {
  explicit fixture(BitmapOptions o = {}) : engineSystem(o) {}
  // The engine's font for size 14, with the options' flags.
  FontRef Font() { return sys->Layout({.Text = "a"})->Lines[0].Glyphs[0].Font; }
  // Ends the frame and starts the next one.
  void nextFrame() {
    sys->EndFrame();
    sys->BeginFrame();
  }
  // How often the engine drew glyph `id`.
  int drawn(uint32_t id) const {
    int n = 0;
    for (const auto& c : eng->Glyphs) n += c.ID == id;
    return n;
  }
};

TEST(GlyphTest, SubpixelBins) {
  struct Row {
    std::string label;
    int bins;
    bool round;
    float x;
    float offset;  // the pen offset the engine draws at
    float left;    // the image's Left (its art starts at the pen)
  };
  const Row rows[] = {
      {"rounding up to the next pixel", 3, true, 10.9f, 0, 1},
      {"rounding to the nearest bin", 3, true, 10.5f, 2.0f / 3, 0},
      {"a whole pixel", 3, true, 11, 0, 0},
      {"truncating never reaches the bin count", 3, false, 10.99f, 2.0f / 3, 0},
      {"truncating", 4, false, 10.3f, 0.25f, 0},
      {"no bins answered: one", 0, true, 10.4f, 0, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fixture f({.Default = {.Left = 0}, .Bins = r.bins, .Round = r.round});
    const GlyphImage img = f.sys->Glyph(f.Font(), 7, 1, r.x, 0, false);
    ASSERT_TRUE(img.OK);
    ASSERT_EQ(f.eng->Glyphs.size(), 1u);
    EXPECT_FLOAT_EQ(f.eng->Glyphs[0].X, r.offset);
    EXPECT_EQ(img.Left, r.left);
  }

  // The pen at 10.9 and at 11 share one image; the cached entry keeps the
  // unshifted offset. The engine is asked for bins once per font and scale.
  fixture f({.Default = {.Left = -2}, .Bins = 3, .Round = true});
  const FontRef font = f.Font();
  const GlyphImage a = f.sys->Glyph(font, 7, 1, 10.9f, 0, false);
  const GlyphImage b = f.sys->Glyph(font, 7, 1, 11.0f, 0, false);
  EXPECT_EQ(f.drawn(7), 1);
  EXPECT_EQ(a.Left, -1);
  EXPECT_EQ(b.Left, -2);
  EXPECT_EQ(std::tie(a.X, a.Y), std::tie(b.X, b.Y));
  (void)f.sys->Glyph(font, 7, 2, 11.0f, 0, false);
  EXPECT_EQ(f.eng->PositionCalls, 2) << "one per scale";
}

TEST(GlyphTest, ABatchAnswersAsGlyphByGlyph) {
  fixture f;
  const FontRef font = f.Font();
  const FontRef none;
  const System::GlyphAsk asks[] = {{&font, 1, 0.0f, 0}, {&font, 7, 10.9f, 2}, {&none, 1, 0, 0}, {&font, 1, 0.0f, 0}};
  GlyphImage batch[4];
  f.sys->Glyphs(asks, 1, false, batch);
  EXPECT_FALSE(batch[2].OK) << "no font, no image";
  for (int i : {0, 1, 3}) {
    const System::GlyphAsk& a = asks[i];
    const GlyphImage one = f.sys->Glyph(*a.font, a.id, 1, a.x, a.shade, false);
    EXPECT_TRUE(batch[i].OK) << i;
    EXPECT_EQ(batch[i].X, one.X) << i;
    EXPECT_EQ(batch[i].Y, one.Y) << i;
    EXPECT_EQ(batch[i].W, one.W) << i;
    EXPECT_EQ(batch[i].Left, one.Left) << i;
  }
  EXPECT_EQ(f.drawn(1), 1) << "a glyph asked twice in a batch is drawn once";
}

TEST(GlyphTest, ShadesAreNormalisedAgainstTheFont) {
  struct Row {
    std::string label;
    bool shaded, thickens;
    Shade asked, drawn;
  };
  const Row rows[] = {
      {"unshaded: every shade is 0", false, false, 2, 0},
      {"unshaded: thickened too", false, false, 4, 0},
      {"unshaded but thickening: 4 stays", false, true, 4, 4},
      {"shaded: 0 to 3 stay", true, false, 2, 2},
      {"shaded: flat stays", true, false, 5, 5},
      {"shaded without thickening: 4 is 3", true, false, 4, 3},
      {"shaded: anything else is 3", true, false, 9, 3},
      {"shaded and thickening: 4 stays", true, true, 4, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fixture f({.Shaded = r.shaded, .Thickens = r.thickens});
    (void)f.sys->Glyph(f.Font(), 1, 1, 0, r.asked, false);
    ASSERT_EQ(f.eng->Glyphs.size(), 1u);
    EXPECT_EQ(f.eng->Glyphs[0].Shade, r.drawn);
  }
  // An unshaded font shares one image among all shades.
  fixture f;
  const FontRef font = f.Font();
  for (Shade s = 0; s < 6; s++) (void)f.sys->Glyph(font, 1, 1, 0, s, false);
  EXPECT_EQ(f.drawn(1), 1);
}

TEST(GlyphTest, Images) {
  fixture f({.Art = {{1, {.Left = 1, .Top = -7, .W = 5, .H = 7, .Ink = 9}},
                     {2, {.W = 2049, .H = 10}},
                     {3, {.W = 0, .H = 0}},
                     {4, {.W = 20, .H = 10, .Color = true}},
                     {5, {.W = 3, .H = 3, .Subpixel = true}}},
             .Thin = true,
             .Subpixel = true});
  const FontRef font = f.Font();

  const GlyphImage mask = f.sys->Glyph(font, 1, 1, 0, 0, false);
  EXPECT_EQ(mask, (GlyphImage{.OK = true, .Thin = true, .X = 0, .Y = 0, .W = 5, .H = 7, .Left = 1, .Top = -7}));
  EXPECT_EQ(f.sys->MaskAtlas.Pix[0], 9);

  for (uint32_t id : {2u, 3u}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(f.sys->Glyph(font, id, 1, 0, 0, false).OK);
    EXPECT_FALSE(f.sys->Glyph(font, id, 1, 0, 0, false).OK);
    EXPECT_EQ(f.drawn(id), 1) << "no image is an answer too, kept";
  }
  EXPECT_FALSE(f.sys->Full());

  // The first colour glyph grows the 1 × 1 colour atlas to hold it and its
  // padding (21 × 11): 32 × 32.
  ASSERT_EQ(f.sys->ColorAtlas.W, 1);
  const GlyphImage color = f.sys->Glyph(font, 4, 1, 0, 0, false);
  EXPECT_EQ(color, (GlyphImage{.OK = true, .Colored = true, .W = 20, .H = 10, .Top = -8}));
  EXPECT_EQ(f.sys->ColorAtlas.W, 32);
  EXPECT_EQ(f.sys->ColorAtlas.H, 32);
  EXPECT_EQ(std::vector<uint8_t>(f.sys->ColorAtlas.Pix.begin(), f.sys->ColorAtlas.Pix.begin() + 4),
            (std::vector<uint8_t>{200, 200, 200, 255}));

  // Subpixel coverage is used only when the engine said so (TextParams)
  // and the caller asks for it.
  EXPECT_FALSE(f.sys->Glyph(font, 5, 1, 0, 0, true).Subpixel || f.eng->Glyphs.back().Subpixel);
  (void)f.sys->TextParams();
  (void)f.sys->Glyph(font, 5, 1, 0, 0, true);
  EXPECT_TRUE(f.eng->Glyphs.back().Subpixel);
  EXPECT_EQ(f.drawn(5), 2) << "the two coverages are two images";

  // The cache holds the fonts it names, so that no other font can come to
  // live at a freed one's address and find its images.
  FontRef own = std::make_shared<const Font>(Font{.Size = 14});
  const std::weak_ptr<const Font> held = own;
  (void)f.sys->Glyph(own, 1, 1, 0, 0, false);
  own.reset();
  EXPECT_FALSE(held.expired());

  EXPECT_FALSE(f.sys->Glyph(nullptr, 1, 1, 0, 0, false).OK);
  EXPECT_EQ(f.sys->Baseline(2.5f), 3);
}

// Four 100 × 100 glyphs fill the 256 × 256 mask atlas; a fifth finds no
// room until MakeRoom grows it.
TEST(GlyphTest, MakeRoomKeepsTheFramesImagesAndGrows) {
  fixture f({.Default = {.Left = 0, .Top = -100, .W = 100, .H = 100}});
  const FontRef font = f.Font();
  f.sys->BeginFrame();
  std::vector<GlyphImage> placed;
  for (uint32_t id = 1; id <= 4; id++) placed.push_back(f.sys->Glyph(font, id, 1, 0, 0, false));
  for (const GlyphImage& g : placed) ASSERT_TRUE(g.OK);
  // One not used in this frame, drawn in the last.
  f.nextFrame();
  for (uint32_t id = 1; id <= 3; id++) (void)f.sys->Glyph(font, id, 1, 0, 0, false);
  EXPECT_FALSE(f.sys->Glyph(font, 5, 1, 0, 0, false).OK);
  EXPECT_TRUE(f.sys->Full());

  f.sys->MakeRoom();
  EXPECT_FALSE(f.sys->Full());
  EXPECT_EQ(f.sys->MaskAtlas.W, 512) << "twice the area of four padded glyphs";
  // The repaint: the kept glyphs from the cache, moved with their pixels;
  // the one that found no room drawn again; the unused one dropped.
  for (uint32_t id = 1; id <= 3; id++) {
    const GlyphImage g = f.sys->Glyph(font, id, 1, 0, 0, false);
    EXPECT_EQ(f.sys->MaskAtlas.Pix[static_cast<size_t>(g.Y * f.sys->MaskAtlas.W + g.X)], 200);
  }
  EXPECT_TRUE(f.sys->Glyph(font, 5, 1, 0, 0, false).OK);
  EXPECT_EQ(f.drawn(5), 2);
  EXPECT_EQ(f.drawn(1), 1);
  (void)f.sys->Glyph(font, 4, 1, 0, 0, false);
  EXPECT_EQ(f.drawn(4), 2);
  EXPECT_FALSE(f.sys->Full());
}

TEST(GlyphTest, ASecondMakeRoomInAFrameGrows) {
  fixture f;
  (void)f.Font();
  systemState& s = f.state();
  f.sys->BeginFrame();
  auto failSmall = [&] {
    s.full[0] = true;
    s.want[0] = 4;
    s.wantSize[0] = {2, 2};
  };
  failSmall();
  f.sys->MakeRoom();
  EXPECT_EQ(f.sys->MaskAtlas.W, 256) << "the area rule alone keeps the size";
  failSmall();
  f.sys->MakeRoom();
  EXPECT_EQ(f.sys->MaskAtlas.W, 512);
  f.nextFrame();
  failSmall();
  f.sys->MakeRoom();
  EXPECT_EQ(f.sys->MaskAtlas.W, 512) << "a new frame starts counting again";
}

// When the images the frame uses do not fit even the largest atlas, the
// atlas starts afresh and every image that lay in it is drawn again.
TEST(GlyphTest, AFailedRepackDropsTheAtlasImages) {
  fixture f({.Art = {{9, {.W = 10, .H = 10, .Subpixel = true}}}, .Default = {.W = 2000, .H = 2000}, .Subpixel = true});
  const FontRef font = f.Font();
  systemState& s = f.state();
  f.sys->BeginFrame();
  (void)f.sys->TextParams();
  const GlyphImage sub = f.sys->Glyph(font, 9, 1, 0, 0, true);  // in the colour atlas: kept
  ASSERT_TRUE(sub.Subpixel);
  ASSERT_TRUE(f.sys->Glyph(font, 1, 1, 0, 0, false).OK);
  EXPECT_FALSE(f.sys->Glyph(font, 2, 1, 0, 0, false).OK);
  f.sys->MakeRoom();
  ASSERT_EQ(f.sys->MaskAtlas.W, 4096);
  ASSERT_TRUE(f.sys->Glyph(font, 1, 1, 0, 0, false).OK);
  ASSERT_TRUE(f.sys->Glyph(font, 2, 1, 0, 0, false).OK);
  // A third image of that size used in this frame cannot be packed with them.
  for (const auto& [key, e] : s.glyphs) {
    if (key.id == 1) s.runs.insert_or_assign(runKey{font, "third"}, e);
  }
  for (auto& [key, e] : s.runs) e.used = s.frame;
  EXPECT_FALSE(f.sys->Glyph(font, 3, 1, 0, 0, false).OK);
  s.masks.insert_or_assign(uint64_t{7}, atlasEntry{{.OK = true, .W = 1, .H = 1}, s.frame});
  f.sys->MakeRoom();
  EXPECT_TRUE(s.runs.empty());
  EXPECT_TRUE(s.masks.empty());
  for (const auto& [key, e] : s.glyphs) EXPECT_TRUE(e.image.Subpixel) << key.id;
  EXPECT_TRUE(f.sys->Glyph(font, 1, 1, 0, 0, false).OK);
  EXPECT_EQ(f.drawn(1), 2);
  (void)f.sys->Glyph(font, 9, 1, 0, 0, true);
  EXPECT_EQ(f.drawn(9), 1) << "the colour atlas kept its image";
}

TEST(MaskTest, TransientThenPermanent) {
  fixture f;
  int draws = 0;
  auto draw = [&] {
    draws++;
    return MaskBitmap{4, 3, std::vector<uint8_t>(12, 77)};
  };
  f.sys->BeginFrame();
  const GlyphImage first = f.sys->Mask(1, draw);
  EXPECT_EQ(f.sys->Mask(1, draw), first);
  EXPECT_EQ(draws, 1) << "drawn once a frame";
  EXPECT_EQ(first, (GlyphImage{.OK = true, .X = 0, .Y = 252, .W = 4, .H = 3})) << "on a transient shelf";
  EXPECT_EQ(f.sys->MaskAtlas.Pix[252 * 256], 77);

  f.nextFrame();
  const GlyphImage second = f.sys->Mask(1, draw);
  EXPECT_EQ(draws, 2);
  EXPECT_EQ(second.Y, 0) << "seen again: on a permanent shelf";
  f.nextFrame();
  EXPECT_EQ(f.sys->Mask(1, draw), second);
  EXPECT_EQ(draws, 2);

  // Nothing drawn, nothing kept.
  int empties = 0;
  auto none = [&] {
    empties++;
    return MaskBitmap{};
  };
  EXPECT_FALSE(f.sys->Mask(2, none).OK);
  EXPECT_FALSE(f.sys->Mask(2, none).OK);
  EXPECT_EQ(empties, 2);
}

TEST(MaskTest, RecurringWithinEightFrames) {
  struct Row {
    int later;
    bool permanent;
  };
  for (const Row r : {Row{1, true}, Row{8, true}, Row{9, false}, Row{20, false}}) {
    SCOPED_TRACE(r.later);
    fixture f;
    auto draw = [] { return MaskBitmap{2, 2, std::vector<uint8_t>(4, 1)}; };
    f.sys->BeginFrame();
    (void)f.sys->Mask(5, draw);
    for (int i = 0; i < r.later; i++) f.nextFrame();
    const GlyphImage g = f.sys->Mask(5, draw);
    EXPECT_EQ(g.Y < 128, r.permanent);
    EXPECT_EQ(f.state().masks.count(5), r.permanent ? 1u : 0u);
  }
}

TEST(MaskTest, MakeRoomKeepsOnlyTheFramesMasks) {
  fixture f;
  auto draw = [] { return MaskBitmap{10, 10, std::vector<uint8_t>(100, 1)}; };
  f.sys->BeginFrame();
  (void)f.sys->Mask(1, draw);
  (void)f.sys->Mask(2, draw);
  f.nextFrame();
  (void)f.sys->Mask(1, draw);  // permanent now
  (void)f.sys->Mask(2, draw);  // permanent now
  f.nextFrame();
  (void)f.sys->Mask(1, draw);  // used in this frame
  (void)f.sys->Mask(3, draw);  // transient
  // A mask too large for the atlas's free band fails and marks it full.
  EXPECT_FALSE(f.sys->Mask(4, [] { return MaskBitmap{300, 10, std::vector<uint8_t>(3000, 1)}; }).OK);
  EXPECT_TRUE(f.sys->Full());
  f.sys->MakeRoom();
  systemState& s = f.state();
  EXPECT_EQ(s.masks.size(), 1u);
  EXPECT_EQ(s.masks.count(1), 1u);
  EXPECT_TRUE(s.transient.empty());
  EXPECT_GE(f.sys->MaskAtlas.W, 301);
  EXPECT_TRUE(f.sys->Mask(4, [] { return MaskBitmap{300, 10, std::vector<uint8_t>(3000, 1)}; }).OK);
}

// Any thread may paint: glyphs, runs, masks and the frame cycle from four
// threads at once stay consistent (run under ThreadSanitizer).
TEST(GlyphTest, FromManyThreads) {
  BitmapOptions o = texttest::Joining();
  o.Bins = 4;
  fixture f(o);
  const FontRef font = f.Font();
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 200; i++) {
        const auto id = static_cast<uint32_t>(i % 17);
        const GlyphImage g = f.sys->Glyph(font, id, 1, static_cast<float>(i) * 0.37f, 0, false);
        const uint32_t ids[] = {id, id + 1};
        const float xs[] = {0, 8};
        const GlyphImage run = f.sys->GlyphRun(font, ids, xs, 1, 0, false);
        (void)f.sys->Shares(g, 0, 0, run, 3, 0);
        auto draw = [] { return MaskBitmap{3, 3, std::vector<uint8_t>(9, 5)}; };
        (void)f.sys->Mask(static_cast<uint64_t>(t * 1000 + i % 5), draw);
        if (t == 0 && i % 20 == 0) {
          if (f.sys->Full()) f.sys->MakeRoom();
          f.sys->EndFrame();
          f.sys->BeginFrame();
        }
      }
    });
  }
  for (std::thread& th : threads) th.join();
  EXPECT_TRUE(f.sys->Glyph(font, 3, 1, 0, 0, false).OK);
}

TEST(MaskDeathTest, AShortPixelListStopsTheProcess) {
  fixture f;
  EXPECT_DEATH((void)f.sys->Mask(1, [] { return MaskBitmap{4, 4, std::vector<uint8_t>(15, 1)}; }),
               "returned 15 pixels for a 4×4 mask");
}

}  // namespace
}  // namespace velk::text
