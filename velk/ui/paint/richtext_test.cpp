/*
 * Tests the span cache's reuse of text and key, colour and background lookup by rune, the memo's
 * ring eviction, and the rich text element and painter on a box-glyph window. The steady-frame
 * tests count allocations and layouts made across repeated frames, after some warm-up frames.
 */
#include "velk/ui/paint/richtext.h"

#include <gtest/gtest.h>

#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using Fixture = uitest::BoxGlyphWindow;

// Checks that join returns the same buffer while the texts hold, that End counts runes ("héllo" is
// five runes, so 2+5), that a colour changes paints but not the key, and that a longer first text
// moves later Ends.
TEST(Spans, CacheKeepsKeyAndText) {
  detail::spanCache c;
  std::vector<Span> spans{{.Text = "ab"}, {.Text = "héllo", .Weight = 700}};
  const std::string& t = c.join(spans);
  EXPECT_EQ(t, "abhéllo");
  const char* data = t.data();
  EXPECT_EQ(c.join(spans).data(), data) << "unchanged: the cached string";
  c.update(spans);
  ASSERT_EQ(c.styles.size(), 2u);
  EXPECT_EQ(c.styles[1].End, 2 + 5) << "five runes, six bytes";
  EXPECT_FALSE(c.paints);
  const std::string key = c.key;
  EXPECT_EQ(key, detail::encodeSpans(spans));

  spans[1].Color = RGBA(200, 0, 0);
  c.update(spans);
  EXPECT_EQ(c.key, key) << "a colour is paint only";
  EXPECT_TRUE(c.paints);

  spans[0].Text = "abc";
  EXPECT_EQ(c.join(spans), "abchéllo");
  c.update(spans);
  EXPECT_NE(c.key, key) << "a later End moved";
  EXPECT_EQ(detail::encodeSpans({}), "");
}

// Span Ends are {2,4}, so rune 4 lies past every span. Only span 1 has a background, so exactly
// one fill is expected.
TEST(Spans, PaintColoursAndBackgrounds) {
  std::vector<Span> spans{{.Text = "ab", .Color = RGBA(0, 0, 0, 0)},
                          {.Text = "cd", .Color = RGBA(1, 2, 3), .Background = RGBA(9, 9, 9), .Radius = 4}};
  detail::spanCache c;
  c.update(spans);
  const detail::spanPaint sp{spans, c.styles};
  const Color def = RGBA(7, 7, 7);
  EXPECT_EQ(sp.color(-1, def), def);
  EXPECT_EQ(sp.color(0, def), def) << "alpha 0: the element's colour";
  EXPECT_EQ(sp.color(1, def), RGBA(1, 2, 3));
  EXPECT_EQ(sp.spanAt(1), 0);
  EXPECT_EQ(sp.spanAt(2), 1);
  EXPECT_EQ(sp.spanAt(4), -1);

  Fixture f;
  // The painter is at scale 5, so every expected rectangle value is five times its layout value.
  Painter& p = f.painter(5);
  text::Line line;
  line.Baseline = 30, line.Y = 8, line.Height = 28;
  for (int i = 0; i < 4; ++i) {
    text::Glyph g;
    g.Size = 20, g.X = static_cast<float>(10 * i), g.Advance = 10, g.Cluster = i, g.Runes = 1;
    line.Glyphs.push_back(g);
  }
  sp.backgrounds(p, line, 0, 0);
  ASSERT_EQ(p.s->Ops.size(), 1u);
  const scene::Op& op = p.s->Ops[0];
  // The run covers glyphs 2 and 3, x 20 to 40. The pad is min(0.22×20, 4) = 4, so x = 16 and width
  // = 20 + 2×4. Top = 30 − 0.98×20 = 10.4, height = 1.32×20 = 26.4.
  EXPECT_EQ(op.Rect.X, (20 - 4) * 5) << "padded by 4: 0.22 × 20 capped by the radius";
  EXPECT_EQ(op.Rect.Y, 52) << "19.6 above the baseline";
  EXPECT_EQ(op.Rect.H, 132) << "26.4 high";
  EXPECT_EQ(op.Rect.W, (20 + 8) * 5);
}

TEST(Spans, Memo) {
  Fixture f;
  Painter& p = f.painter();
  detail::richMemo& m = p.richScratch();
  text::Style base;
  base.Size = 14;
  std::vector<std::vector<Span>> lists;
  const int n = detail::kMeasuredSpans + 1;
  // Makes 65 distinct lists, one more than the memo holds.
  for (int i = 0; i < n; ++i) lists.push_back({{.Text = std::string(static_cast<std::size_t>(i + 1), 'x')}});
  const text::Params* first = &m.richParams(lists[0], 100, base);
  EXPECT_EQ(&m.richParams(lists[0], 100, base), first) << "a hit";
  // Misses fill slots 1 to 63, then wrap to slot 0 and evict lists[0], leaving nextMeasured at 1.
  for (int i = 1; i < n; ++i) (void)m.richParams(lists[static_cast<std::size_t>(i)], 100, base);
  EXPECT_EQ(m.nextMeasured, 1);
  (void)m.richParams(lists[0], 100, base);
  EXPECT_EQ(m.nextMeasured, 2) << "one more than the memo holds evicted the first: measuring it again misses";
  text::Style other = base;
  other.Family = "serif";
  (void)m.richParams(lists[0], 100, other);
  EXPECT_EQ(m.nextMeasured, 3) << "a theme font change misses";
  EXPECT_EQ(m.measured[2].p.Style.Family, "serif");
}

// Each call gets a fresh painter. The spans key ignores colour, so the text system is handed the
// same layout parameters and makes no new layout.
TEST(Spans, RichTextKeepsLayoutOnColourChange) {
  Fixture f;
  std::vector<Span> spans{{.Text = "ab"}, {.Text = "cd", .Color = RGBA(200, 0, 0), .Underline = true}};
  Painter& p = f.painter();
  auto [w, h] = p.RichText(0, 0, 200, spans);
  EXPECT_GT(w, 0);
  EXPECT_GT(h, 0);
  ASSERT_EQ(p.s->Glyphs.size(), 4u);
  EXPECT_EQ(p.s->Glyphs[2].Color.R, 200);
  EXPECT_EQ(p.s->Glyphs[0].Color, (scene::Color{p.Theme().Text.R, p.Theme().Text.G, p.Theme().Text.B, p.Theme().Text.A}));
  const std::uint64_t made = f.sys->LayoutsMade();
  spans[1].Color = RGBA(0, 0, 200);
  Painter& q = f.painter();
  q.RichText(0, 0, 200, spans);
  EXPECT_EQ(f.sys->LayoutsMade(), made) << "colour only: the same layout";
  EXPECT_EQ(q.s->Glyphs[2].Color.B, 200);
  bool underline = false;
  // The underline is painted as a fill op.
  for (const scene::Op& op : q.s->Ops) underline |= op.Kind == scene::Kind::Fill;
  EXPECT_TRUE(underline) << "the span's underline";
}

// A rich text element whose second span takes its text and colour from
// the fixture.
struct ElementFixture : uitest::BoxGlyphWindow {
  Color second = RGBA(200, 0, 0);
  std::string tail = "cd";
  std::uint64_t id = 0;
  std::pair<float, float> measured;
  ElementFixture() {
    // The list is a temporary rebuilt on every view call, so the element must keep its own copy.
    // The probe measures through the context in the same build.
    view = [this](Context& c) {
      // A temporary list: the element keeps its own copy.
      id = RichText(c, {{.Text = "ab"}, {.Text = tail, .Color = second, .Background = RGBA(0, 90, 0), .Radius = 2}})
               .ID();
      const Span probe[] = {{.Text = "abcd"}};
      measured = c.MeasureText(200, probe);
    };
  }
  const detail::State& state() { return *engine().state(id); }
};

// Covers colour and background on the first frame, a colour-only change that keeps key and layout,
// and a text change that moves End to 5 runes ("ab", then "cdé").
TEST(Spans, Element) {
  ElementFixture f;
  f.frame();
  const detail::State& st = f.state();
  ASSERT_TRUE(st.spans.peek());
  EXPECT_EQ(st.spans.peek()->text, "abcd");
  const std::string key = st.spans.peek()->key;
  EXPECT_FALSE(key.empty());
  auto glyphColour = [&](std::size_t i) { return f.scene().Glyphs.at(i).Color; };
  ASSERT_EQ(f.scene().Glyphs.size(), 4u);
  EXPECT_EQ(glyphColour(2).R, 200) << "the span's own colour";
  EXPECT_EQ(glyphColour(0).R, f.w->Peek().passTheme.Text.R) << "no colour: the element's";
  bool background = false;
  for (const scene::Op& op : f.scene().Ops) background |= op.Kind == scene::Kind::Fill && op.Color.G == 90;
  EXPECT_TRUE(background) << "the span's rounded background";

  const std::uint64_t made = f.sys->LayoutsMade();
  f.second = RGBA(0, 0, 200);
  f.frame();
  EXPECT_EQ(f.sys->LayoutsMade(), made) << "a colour-only change keeps the key and the layout";
  EXPECT_EQ(f.state().spans.peek()->key, key);
  EXPECT_EQ(glyphColour(2).B, 200);

  f.tail = "cdé";
  f.frame();
  EXPECT_NE(f.state().spans.peek()->key, key) << "a longer span moves its End";
  EXPECT_EQ(f.state().spans.peek()->styles.back().End, 5) << "runes, not bytes";
  EXPECT_GT(f.sys->LayoutsMade(), made);
}

TEST(Spans, ElementSteadyFramesAllocateNothing) {
  ElementFixture f;
  // Three frames warm up the caches and memo before counting.
  for (int i = 0; i < 3; ++i) f.frame();
  const std::uint64_t before = uitest::Allocations();
  const std::uint64_t made = f.sys->LayoutsMade();
  for (int i = 0; i < 5; ++i) f.frame();
  EXPECT_EQ(uitest::Allocations() - before, 0u) << "unchanged spans are neither copied anew nor joined";
  EXPECT_EQ(f.sys->LayoutsMade(), made);
}

// A frame measuring many texts, as a window whose texts give way does
// (each measures its least and its whole): steady frames find every
// measurement in the memo.
TEST(Spans, ManyMeasurementsInSteadyFramesAllocateNothing) {
  ElementFixture f;
  std::vector<Span> probes;
  // 24 probes fit well inside the 64-slot memo, so steady frames should hit on every measurement.
  for (int i = 0; i < 24; ++i) probes.push_back({.Text = "measured text number " + std::to_string(i), .Size = 12});
  f.view = [&](Context& c) {
    for (const Span& s : probes) (void)c.MeasureText(1e6f, std::span<const Span>(&s, 1));
  };
  for (int i = 0; i < 3; ++i) f.frame();
  const std::uint64_t before = uitest::Allocations();
  const std::uint64_t made = f.sys->LayoutsMade();
  for (int i = 0; i < 5; ++i) f.frame();
  EXPECT_EQ(uitest::Allocations() - before, 0u) << "a measurement missing the memo copies, joins and encodes anew";
  EXPECT_EQ(f.sys->LayoutsMade(), made);
}

// The build's measurement of "abcd" at 200 already filled a memo slot, so the painter's
// measurement hits it and nextMeasured does not move.
TEST(Spans, ContextMeasureTextSharesThePaintersMemo) {
  ElementFixture f;
  f.frame();
  EXPECT_GT(f.measured.first, 0);
  EXPECT_GT(f.measured.second, 0);
  Painter& p = f.w->Peek().paintState.get().painter;
  const int next = p.richScratch().nextMeasured;
  const Span probe[] = {{.Text = "abcd"}};
  EXPECT_EQ(p.MeasureText(200, probe), f.measured);
  EXPECT_EQ(p.richScratch().nextMeasured, next) << "the build's measurement is the painter's memo entry";
  EXPECT_EQ(Context{}.MeasureText(200, probe), (std::pair<float, float>{0, 0})) << "outside a frame";
}

}  // namespace
}  // namespace velk::ui
