/*
 * Tests the SVG icon and picture paths end to end: parsing and ID allocation, the rotation and
 * canvas helpers, the painter's icon masks, fitting pictures into boxes, the engine's picture
 * storage, and icon elements in a window. The Fixture reaches the painter's icon scratch, whose
 * rasterized and rendered counters show whether a mask or a picture was made again rather than
 * reused. Painter-level tests call drawIcon and drawSVG directly and read the scene's Glyphs or
 * Ops. Window-level tests install a box-glyph text system before creating the uitest::Window and
 * set it back to null once the window is attached.
 */
#include "velk/ui/paint/icon.h"

#include <gtest/gtest.h>

#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// A 16 × 16 document filled with currentColor, so its pictures depend on the drawing colour; pixel
// (8, 8) lies inside the circle of radius 6, which the colour checks read.
constexpr std::string_view kDot =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="16" height="16" viewBox="0 0 16 16">)"
    R"(<circle cx="8" cy="8" r="6" fill="currentColor"/></svg>)";
// A 100 × 50 document with a fixed fill and no currentColor; its aspect ratio of 2 drives the fit
// and element-size cases.
constexpr std::string_view kWide =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="100" height="50"><rect width="100" height="50" fill="#0a0"/></svg>)";

struct Fixture : uitest::BoxGlyphWindow {
  // The engine's one painter owns the icon scratch; its counters survive from frame to frame, so a
  // test compares them before and after a draw.
  detail::svgs& scratch() { return engine().paintState.get().painter.svgScratch(); }
};

TEST(Icon, Parse) {
  auto a = ParseSVG(kDot);
  auto b = ParseSVG(kDot);
  ASSERT_TRUE(a && b);
  // Consecutive parses on one thread get consecutive IDs.
  EXPECT_EQ((*b)->ID(), (*a)->ID() + 1);
  EXPECT_EQ((*a)->Size(), (std::pair<float, float>{16, 16}));
  auto bad = ParseSVG("<svg");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with("svg: ")) << bad.error().Text();
  // The reader's own "svg: " text follows the "ui: " prefix.
  EXPECT_DEATH(MustParseSVG("<nope/>"), "ui: svg: ");
}

TEST(Icon, IDsUniqueAcrossThreads) {
  std::vector<std::vector<std::uint64_t>> ids(8);
  std::vector<std::thread> ts;
  for (auto& v : ids) {
    ts.emplace_back([&v] {
      // Each of the 8 threads parses 20 times.
      for (int i = 0; i < 20; ++i) v.push_back((*ParseSVG(kDot))->ID());
    });
  }
  for (auto& t : ts) t.join();
  std::set<std::uint64_t> all;
  for (const auto& v : ids) all.insert(v.begin(), v.end());
  // 8 × 20 = 160 distinct IDs: no two parses share an ID, even when they run in parallel.
  EXPECT_EQ(all.size(), 160u);
}

TEST(Icon, RotationAndCanvas) {
  struct Case {
    float in, out;
  };
  // Rotations round to sixteenths: 45.03 × 16 = 720.48 → 720 → 45; 0.04 × 16 = 0.64 → 1 → 0.0625;
  // 0.03 × 16 = 0.48 → 0; 359.99 rounds up to 360, which wraps to 0, as does -90 to 270.
  for (const Case& c : {Case{-90, 270}, Case{359.99f, 0}, Case{360, 0}, Case{45.03f, 45}, Case{0.04f, 0.0625f}, Case{0.03f, 0}}) {
    SCOPED_TRACE(c.in);
    EXPECT_EQ(detail::iconRotation(c.in), c.out);
  }
  EXPECT_EQ(detail::iconCanvas(32, 32, 45), (std::pair{48, 48})) << "ceil(45.25) = 46, even, plus 2";
  EXPECT_EQ(detail::iconCanvas(32, 32, 0), (std::pair{32, 32}));
}

TEST(Icon, Masks) {
  Fixture f;
  const auto dot = MustParseSVG(kDot);
  Painter& p = f.painter(2);
  // At scale 2 the 16-point icon is 32 device pixels. Turned 45° its canvas is 48, placed (48 −
  // 32) / 2 = 8 pixels up and left of the unrotated spot 2 × 10 = 20.
  p.drawIcon(dot.get(), {10, 10, 16, 16}, RGBA(0, 0, 0), 45);
  ASSERT_EQ(p.s->Glyphs.size(), 1u);
  EXPECT_EQ(p.s->Glyphs[0].X, 20 - 8);
  EXPECT_EQ(p.s->Glyphs[0].Y, 20 - 8);
  EXPECT_EQ(p.s->Glyphs[0].W, 48);
  const std::uint64_t n = f.scratch().rasterized;
  p.drawIcon(dot.get(), {40, 10, 16, 16}, RGBA(200, 0, 0), 45);
  // The mask is shared across colours; only the glyph's colour changes.
  EXPECT_EQ(f.scratch().rasterized, n) << "another colour, the same mask";
  EXPECT_EQ(p.s->Glyphs[1].Color.R, 200);
  p.drawIcon(dot.get(), {40, 10, 16, 16}, RGBA(200, 0, 0), 90);
  EXPECT_EQ(f.scratch().rasterized, n + 1) << "another angle, another mask";
  // 359.99 rounds to 0, so both this draw and the next use one new unrotated mask: n + 2 counts
  // the 90° mask and this one.
  p.drawIcon(dot.get(), {40, 10, 16, 16}, RGBA(200, 0, 0), 359.99f);
  p.drawIcon(dot.get(), {40, 10, 16, 16}, RGBA(200, 0, 0), 0);
  EXPECT_EQ(f.scratch().rasterized, n + 2) << "359.99 draws the unrotated mask";
  // The unrotated canvas is the icon itself: 16 × 2 = 32.
  EXPECT_EQ(p.s->Glyphs.back().W, 32);

  const std::size_t g = p.s->Glyphs.size();
  // Fully transparent colour, a width too small for a pixel, a width of 3000 points and a null
  // document each add no glyph.
  p.drawIcon(dot.get(), {40, 10, 16, 16}, RGBA(0, 0, 0, 0), 0);
  p.drawIcon(dot.get(), {40, 10, 0.1f, 16}, RGBA(0, 0, 0), 0);
  p.drawIcon(dot.get(), {0, 0, 3000, 16}, RGBA(0, 0, 0), 0);
  p.drawIcon(nullptr, {40, 10, 16, 16}, RGBA(0, 0, 0), 0);
  EXPECT_EQ(p.s->Glyphs.size(), g) << "transparent, empty, too large or no icon: nothing";
}

TEST(Picture, Fit) {
  Fixture f;
  const auto wide = MustParseSVG(kWide);
  struct Case {
    std::string name;
    Fit fit;
    Rect box;
    scene::Rect rect, src;
  };
  // Picture 100 × 50. Contain in 50 × 50: k = 0.5, 50 × 25 at y = 12.5, snapped to 13. Cover: k =
  // 1, 100 wide at x = −25, so the middle 50 is shown from x = 25. ScaleDown in 200 × 100: k =
  // min(2, 2, 1) = 1, centred at 50, 25. None in {10, 10, 60, 40}: the picture starts at x = −10,
  // y = 5, so the source starts at 20, 5.
  const std::vector<Case> cases{
      {"contain", FitContain, {0, 0, 50, 50}, {0, 13, 50, 25}, {0, 0, 50, 25}},
      {"cover crops the middle", FitCover, {0, 0, 50, 50}, {0, 0, 50, 50}, {25, 0, 50, 50}},
      {"fill", FitFill, {0, 0, 50, 50}, {0, 0, 50, 50}, {0, 0, 50, 50}},
      {"scale down keeps the size", FitScaleDown, {0, 0, 200, 100}, {50, 25, 100, 50}, {0, 0, 100, 50}},
      {"natural crops", FitNone, {10, 10, 60, 40}, {10, 10, 60, 40}, {20, 5, 60, 40}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Painter& p = f.painter();
    p.drawSVG(wide.get(), c.box, {}, c.fit, false, RGBA(0, 0, 0));
    ASSERT_EQ(p.s->Ops.size(), 1u);
    EXPECT_EQ(p.s->Ops[0].Kind, scene::Kind::Image);
    EXPECT_EQ(p.s->Ops[0].Rect, c.rect);
    EXPECT_EQ(p.s->Ops[0].Src, c.src);
  }
}

TEST(Picture, ColoursShareStorageAndPrune) {
  Fixture f;
  const auto dot = MustParseSVG(kDot);
  const auto wide = MustParseSVG(kWide);
  Painter& p = f.painter();
  p.drawSVG(dot.get(), {0, 0, 16, 16}, {}, FitContain, false, RGBA(255, 0, 0));
  p.drawSVG(wide.get(), {0, 0, 100, 50}, {}, FitContain, false, RGBA(255, 0, 0));
  const auto red = p.s->Ops[0].Image;
  const auto green = p.s->Ops[1].Image;
  // Index 4 × (8 × 16 + 8) is the red byte of pixel (8, 8) in the 16-wide picture.
  EXPECT_EQ(red->Pix[4 * (8 * 16 + 8)], 255) << "currentColor is red";
  const std::uint64_t version = red->Version();

  Painter& q = f.painter();
  q.drawSVG(dot.get(), {0, 0, 16, 16}, {}, FitContain, false, RGBA(0, 0, 255));
  q.drawSVG(wide.get(), {0, 0, 100, 50}, {}, FitContain, false, RGBA(0, 0, 255));
  // Red was not drawn in the frame of q, so blue re-renders into the same image and bumps its
  // version.
  EXPECT_EQ(q.s->Ops[0].Image, red) << "blue takes the storage of red, not drawn this frame";
  EXPECT_GT(red->Version(), version);
  // Offset + 2 is the blue byte of the same pixel.
  EXPECT_EQ(red->Pix[4 * (8 * 16 + 8) + 2], 255);
  EXPECT_EQ(q.s->Ops[1].Image, green) << "a document without currentColor: one picture for any colour";
  q.drawSVG(dot.get(), {0, 0, 16, 16}, {}, FitContain, false, RGBA(255, 0, 0));
  EXPECT_NE(q.s->Ops[2].Image, red) << "blue is drawn this frame: red gets new storage";

  const std::uint64_t rendered = f.scratch().rendered;
  // 31 empty frames age every picture before r draws the wide one again.
  for (int i = 0; i < 31; ++i) f.painter();
  Painter& r = f.painter();
  r.drawSVG(wide.get(), {0, 0, 100, 50}, {}, FitContain, false, RGBA(0, 0, 0));
  EXPECT_EQ(f.scratch().rendered, rendered + 1) << "gone after 31 frames, rendered again";
}

// Icon elements in a window: the text colour (its grey when grayscale) and
// a size from the font size and the document's aspect.
TEST(Icon, Element) {
  text::texttest::BoxGlyphs* eng = nullptr;
  std::unique_ptr<text::System> sys = text::texttest::NewBoxGlyphSystem(&eng);
  detail::setEngineTextSystem(sys.get());
  const auto dot = MustParseSVG(kDot);
  const auto wide = MustParseSVG(kWide);
  std::uint64_t plain = 0, gray = 0, sized = 0, none = 0;
  uitest::Window w;
  w.Attach([&](Context& c) {
    Row(c).AlignItems(AlignStart).Children([&] {
      plain = Icon(c, dot).TextColor(Hex("#2563eb")).ID();
      gray = Icon(c, dot).TextColor(Hex("#2563eb")).Grayscale().ID();
      sized = Icon(c, wide).FontSize(16).ID();
      none = Icon(c, nullptr).ID();
    });
  });
  detail::setEngineTextSystem(nullptr);
  w.Frame();
  const detail::Engine& e = w.Peek();
  // Four icons, three glyphs: the null document draws nothing.
  ASSERT_EQ(e.scene().Glyphs.size(), 3u) << "the icon without a document draws nothing";
  EXPECT_EQ(e.scene().Glyphs[0].Color, (scene::Color{0x25, 0x63, 0xeb, 255}));
  // Luma of (37, 99, 235): 0.2126 × 37 + 0.7152 × 99 + 0.0722 × 235 + 0.5 ≈ 96.1, truncated to 96,
  // as the kIcon case in the painter computes it.
  EXPECT_EQ(e.scene().Glyphs[1].Color, (scene::Color{96, 96, 96, 255})) << "luma of #2563eb";
  const detail::State* s = e.state(sized);
  ASSERT_TRUE(s);
  // Font size 16 sets the height; the document's aspect ratio of 2 gives the width 32.
  EXPECT_EQ(s->w, 32) << "16 points high, twice as wide";
  EXPECT_EQ(s->h, 16);
  const float size = w.Peek().passTheme.FontSize;
  EXPECT_EQ(e.state(plain)->h, size) << "as high as the text";
  EXPECT_EQ(e.state(none)->w, size) << "no document: a square of the font size";
  EXPECT_NE(gray, 0u);
  Context none_ctx;
  // A default Context has no engine, so the element is the zero one.
  EXPECT_FALSE(Icon(none_ctx, dot).Valid()) << "outside a frame: the zero element";
}

// Pictures are pruned by full frames only: paint-only frames (an animation
// repainting) do not age them.
TEST(Picture, PaintOnlyFramesDoNotPrune) {
  text::texttest::BoxGlyphs* eng = nullptr;
  std::unique_ptr<text::System> sys = text::texttest::NewBoxGlyphSystem(&eng);
  detail::setEngineTextSystem(sys.get());
  const auto wide = MustParseSVG(kWide);
  bool show = true;
  uitest::Window w;
  w.Attach([&](Context& c) {
    if (show) Box(c).Size(100, 50).Draw([&](Painter& p, Rect r) { p.Image(*wide, r, FitFill); });
  });
  detail::setEngineTextSystem(nullptr);
  w.Frame();
  detail::Engine& e = w.Peek();
  ASSERT_EQ(e.svgs().size(), 1u);
  show = false;
  w.Invalidate();
  w.Frame();
  // repaintFrame paints without a full frame; these frames must not age the picture.
  for (int i = 0; i < 60; ++i) e.repaintFrame(320, 200, 1);
  EXPECT_EQ(e.svgs().size(), 1u) << "60 paint-only frames";
  // Age counts full frames since the picture's last use: after 30 it stays, and the 31st removes
  // it.
  for (int i = 0; i < 29; ++i) w.Invalidate(), w.Frame();
  EXPECT_EQ(e.svgs().size(), 1u) << "30 full frames since its use";
  w.Invalidate(), w.Frame();
  EXPECT_EQ(e.svgs().size(), 0u) << "31 full frames since its use";
}

// Six pictures of 4000 × ~4000 pixels drawn in six frames, within the
// 30-frame rule: the byte budget evicts the oldest.
TEST(Picture, Budget) {
  Fixture f;
  const auto wide = MustParseSVG(kWide);
  for (int i = 0; i < 6; ++i) {
    Painter& p = f.painter();
    p.clip = {0, 0, 5000, 5000};
    // Each height differs by a pixel, so each draw is a separate picture of about 4000 × 4000 × 4
    // = 64,000,000 bytes (≈ 61 MiB). The clip is widened so the box is visible. Four fit in 256
    // MiB (≈ 244 MiB) and a fifth would not, so the two oldest are evicted.
    p.drawSVG(wide.get(), {0, 0, 4000, 4000 - static_cast<float>(i)}, {}, FitFill, false, RGBA(0, 0, 0));
    ASSERT_EQ(p.s->Ops.size(), 1u);
  }
  std::uint64_t bytes = 0;
  for (const auto& [k, pic] : f.engine().svgs()) bytes += pic.img ? pic.img->Pix.size() : 0;
  EXPECT_LE(bytes, detail::kPictureBudget);
  EXPECT_EQ(f.engine().svgs().size(), 4u) << "four pictures of 61 MiB fit in 256 MiB";
}

}  // namespace
}  // namespace velk::ui
