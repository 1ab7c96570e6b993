/*
 * Tests of paragraph layout. A table of requests is laid out on the stub engine, and each request
 * comes with a check of its lines, glyphs, metrics, truncation and alignment. Fake engines with
 * their own shape functions record what they are asked, so tests can see which text was shaped and
 * with which spans. Layouts made from an earlier layout are compared field by field with the same
 * request laid out afresh, for plain edits and for edits that bring in right-to-left text. Rune
 * decoding, including reuse of an earlier text's runes, and the plainLTR rule are checked for
 * every input shown.
 */
#include <gtest/gtest.h>

#include <functional>
#include <limits>

#include "base/strings.h"
#include "velk/internal/text/system_state.h"
#include "velk/internal/text/texttest/fake.h"
#include "velk/internal/text/unicode_tables.h"

namespace velk::text {
namespace {

using texttest::Fake;

// Each line's [Start, End) in order, so expected wrapping and truncation can be written as one
// list of pairs.
std::vector<std::pair<int, int>> ranges(const Layout& l) {
  std::vector<std::pair<int, int>> out;
  for (const Line& ln : l.Lines) out.emplace_back(ln.Start, ln.End);
  return out;
}

// Rebuilds a line's text from its glyphs, writing only the first rune of each cluster.
std::string glyphText(const Layout& l, const Line& ln) {
  std::string s;
  for (const Glyph& g : ln.Glyphs) {
    // An ellipsis glyph has Runes 0 and its Cluster set to the line's End, which need not index a
    // rune of the mark, so it is written as the mark itself; a two-rune mark therefore prints as
    // two of them.
    if (g.Runes == 0) {
      s += "…";
    } else {
      base::AppendRune(s, l.Runes[static_cast<size_t>(g.Cluster)]);
    }
  }
  return s;
}

// Every case of paragraph layout on the stub engine, at size 14: each rune
// 7 wide, ascent 11.2, descent 2.8, line height 14.
TEST(LayoutTest, OnTheStubEngine) {
  const std::string hebrew = "\xd7\x90\xd7\x91";  // alef, bet
  // Rune 0 is plain text and rune 1 an inline object 20 wide and 30 high; a rune past End 2 finds
  // no span in objectAt, so it stays text.
  const std::string objects = EncodeSpans({Span{.End = 1}, Span{.End = 2, .ObjectWidth = 20, .ObjectHeight = 30}});
  struct Row {
    std::string label;
    Params p;
    std::function<void(const Layout&)> check;
  };
  const Row rows[] = {
      {"empty text", {},
       [](const Layout& l) {
         // A paragraph with no runes still gets one empty shaped line, so the empty text has
         // exactly one line.
         ASSERT_EQ(l.Lines.size(), 1u);
         const Line& ln = l.Lines[0];
         EXPECT_EQ(std::make_pair(ln.Start, ln.End), std::make_pair(0, 0));
         EXPECT_TRUE(ln.Glyphs.empty());
         EXPECT_EQ(ln.Width, 0);
         EXPECT_EQ(ln.Height, 14);
         // Baseline = 0 + (14 - 11.2 - 2.8) / 2 + 11.2 = 11.2, as the line height leaves no extra
         // space.
         EXPECT_FLOAT_EQ(ln.Baseline, 11.2f);
         EXPECT_EQ(l.Height, 14);
         EXPECT_EQ(l.Width, 0);
         EXPECT_FALSE(l.Truncated);
       }},
      {"a line feed ends a paragraph", {.Text = "a\n"},
       [](const Layout& l) {
         // After the line feed at 1, start becomes 2, which is still <= n = 2, so an empty last
         // paragraph gets its own line.
         EXPECT_EQ(ranges(l), (std::vector<std::pair<int, int>>{{0, 1}, {2, 2}}));
         EXPECT_EQ(l.Height, 28);
         EXPECT_EQ(l.Lines[1].Y, 14);
         // The second line starts at y 14, so its baseline is 14 + 11.2.
         EXPECT_FLOAT_EQ(l.Lines[1].Baseline, 25.2f);
       }},
      {"a carriage return before the line feed", {.Text = "ab\r\nc"},
       [](const Layout& l) {
         // Runes are a0 b1 \r2 \n3 c4: the paragraph ends at 3, the \r before it is dropped from
         // shaping (two glyphs, width 14), but the line's End is still set to 3.
         EXPECT_EQ(ranges(l), (std::vector<std::pair<int, int>>{{0, 3}, {4, 5}}));
         EXPECT_EQ(l.Lines[0].Glyphs.size(), 2u);
         EXPECT_EQ(l.Lines[0].Width, 14);
         // Clusters of the second paragraph are offset by its start, so the c glyph carries 4, not
         // 0.
         EXPECT_EQ(l.Lines[1].Glyphs[0].Cluster, 4);
       }},
      {"a lone carriage return stays in its line", {.Text = "a\rb"},
       [](const Layout& l) {
         // Only a \r right before the paragraph's end is dropped; this one is inside the paragraph
         // and shaped as a glyph.
         EXPECT_EQ(ranges(l), (std::vector<std::pair<int, int>>{{0, 3}}));
         EXPECT_EQ(l.Lines[0].Glyphs.size(), 3u);
       }},
      {"trailing spaces", {.Text = "ab  "},
       [](const Layout& l) {
         // Without KeepSpaces the two trailing spaces lose their glyphs and width, while End still
         // covers them.
         EXPECT_EQ(l.Lines[0].Width, 14);
         EXPECT_EQ(l.Lines[0].End, 4);
         EXPECT_EQ(l.Lines[0].Glyphs.size(), 2u);
       }},
      {"trailing spaces kept", {.Text = "ab  ", .KeepSpaces = true},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].Width, 28); }},
      {"trailing no-break space and next line", {.Text = "a\u00a0\u0085"},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].Width, 7); }},
      {"glyph positions", {.Text = "abc", .Style = {.Size = 20}},
       [](const Layout& l) {
         const Line& ln = l.Lines[0];
         ASSERT_EQ(ln.Glyphs.size(), 3u);
         for (int i = 0; i < 3; i++) {
           const Glyph& g = ln.Glyphs[static_cast<size_t>(i)];
           // At size 20 the stub gives advance 10 (7 per 14 of size), ascent 16 and descent 4.
           EXPECT_EQ(g.X, 10.0f * static_cast<float>(i));
           EXPECT_EQ(g.Advance, 10);
           // Glyph Y is the baseline: 0 + (20 - 16 - 4) / 2 + 16 = 16.
           EXPECT_EQ(g.Y, 16);
           EXPECT_EQ(g.Size, 20);
           EXPECT_EQ(g.Runes, 1);
           EXPECT_EQ(g.Cluster, i);
         }
         EXPECT_EQ(ln.Width, 30);
         EXPECT_EQ(ln.Ascent, 16);
         EXPECT_EQ(ln.Descent, 4);
         EXPECT_EQ(ln.Height, 20);
       }},
      {"line height splits the extra space", {.Text = "a", .Style = {.LineHeight = 2}},
       [](const Layout& l) {
         // LineHeight 2 doubles the stub's 14 to 28; the extra 14 is split evenly, so the baseline
         // is 7 + 11.2.
         EXPECT_EQ(l.Lines[0].Height, 28);
         EXPECT_FLOAT_EQ(l.Lines[0].Baseline, 7 + 11.2f);
       }},
      {"invalid UTF-8 as one U+FFFD a byte", {.Text = "a\xff\xfe"},
       [](const Layout& l) {
         // Each of the two invalid bytes becomes its own U+FFFD.
         EXPECT_EQ(l.Runes, (std::vector<char32_t>{'a', 0xFFFD, 0xFFFD}));
         EXPECT_EQ(l.Lines[0].End, 3);
       }},
      {"MaxLines 1 with text after", {.Text = "a\nb", .MaxLines = 1},
       [](const Layout& l) {
         ASSERT_EQ(l.Lines.size(), 1u);
         // The only paragraph line equals the one allowed line, but the paragraph ends at 1 < 3,
         // so text follows and the layout is truncated.
         EXPECT_TRUE(l.Truncated);
         EXPECT_EQ(ranges(l), (std::vector<std::pair<int, int>>{{0, 1}}));
         EXPECT_EQ(glyphText(l, l.Lines[0]), "a…");
         // With no width the whole tail "a" stays; the mark glyph has cluster -1 from ellipsizing,
         // which line() turns into the line's End, 1.
         EXPECT_EQ(l.Lines[0].Glyphs[1].Cluster, 1);
         EXPECT_EQ(l.Lines[0].Glyphs[1].Runes, 0);
         // The mark sits after the one 7-wide rune, and the line is 7 + 7 wide.
         EXPECT_EQ(l.Lines[0].Glyphs[1].X, 7);
         EXPECT_EQ(l.Lines[0].Width, 14);
       }},
      {"MaxLines 2 leaves it whole", {.Text = "a\nb", .MaxLines = 2},
       [](const Layout& l) {
         // The second paragraph is allowed 2 - 1 = 1 line and ends the text, so nothing is
         // truncated.
         EXPECT_EQ(l.Lines.size(), 2u);
         EXPECT_FALSE(l.Truncated);
       }},
      {"MaxLines 1 before a last empty paragraph", {.Text = "a\n", .MaxLines = 1},
       [](const Layout& l) {
         // Only an empty paragraph follows, yet end 1 < n 2 counts as more text, so the line still
         // ends in the mark.
         ASSERT_EQ(l.Lines.size(), 1u);
         EXPECT_TRUE(l.Truncated);
         EXPECT_EQ(glyphText(l, l.Lines[0]), "a…");
       }},
      {"MaxLines 2 of three paragraphs", {.Text = "a\nb\nc", .MaxLines = 2},
       [](const Layout& l) {
         // The second paragraph gets 2 - 1 = 1 line with text after it, so its line is ellipsized
         // and the third paragraph is never laid out.
         ASSERT_EQ(l.Lines.size(), 2u);
         EXPECT_TRUE(l.Truncated);
         EXPECT_EQ(glyphText(l, l.Lines[1]), "b…");
         EXPECT_EQ(ranges(l), (std::vector<std::pair<int, int>>{{0, 1}, {2, 3}}));
         // Two lines of 14: the third paragraph adds no height.
         EXPECT_EQ(l.Height, 28);
       }},
      {"a width that is not a number leaves the mark alone",
       {.Text = "a\nb", .Width = std::numeric_limits<float>::quiet_NaN(), .MaxLines = 1},
       [](const Layout& l) { EXPECT_EQ(glyphText(l, l.Lines[0]), "…"); }},
      {"MaxLines 1 narrower than the mark and a rune", {.Text = "a\nb", .Width = 5, .MaxLines = 1},
       [](const Layout& l) {
         ASSERT_EQ(l.Lines.size(), 1u);
         // The mark alone is 7 > 5, so not even the first grapheme fits: cut is 0 and the line is
         // empty apart from the mark.
         EXPECT_EQ(ranges(l), (std::vector<std::pair<int, int>>{{0, 0}}));
         EXPECT_EQ(glyphText(l, l.Lines[0]), "…");
         // The mark glyph takes the line's End, 0.
         EXPECT_EQ(l.Lines[0].Glyphs[0].Cluster, 0);
       }},
      {"MaxLines 1 with a mark of its own and room", {.Text = "abc d\nb", .Width = 35, .MaxLines = 1, .Ellipsis = ".."},
       [](const Layout& l) {
         // 14 for the mark leaves 21: "abc", and the space before the cut goes.
         EXPECT_EQ(glyphText(l, l.Lines[0]), "abc……");
         // Trace: mark 14, then a 21, b 28, c 35 <= 35, and the space would make 42, so the cut is
         // 3 and the line ends there.
         EXPECT_EQ(l.Lines[0].End, 3);
       }},
      {"the mark alone keeps no spaces", {.Text = "  \nb", .Width = 100, .MaxLines = 1},
       [](const Layout& l) {
         // Both spaces fit in 100, but spaces before the cut are always removed, leaving only the
         // mark.
         EXPECT_EQ(glyphText(l, l.Lines[0]), "…");
         EXPECT_EQ(ranges(l), (std::vector<std::pair<int, int>>{{0, 0}}));
       }},
      {"Align 2 on a left-to-right line", {.Text = "abcd", .Width = 100, .Align = 2},
       [](const Layout& l) {
         // The line is 4 x 7 = 28 wide, so moving it to the far side of the 100 box shifts it by
         // 72.
         EXPECT_EQ(l.Lines[0].X, 72);
         EXPECT_EQ(l.Lines[0].Glyphs[0].X, 72);
         // Glyphs move with the line: the fourth glyph goes from 21 to 72 + 21 = 93.
         EXPECT_EQ(l.Lines[0].Glyphs[3].X, 93);
       }},
      {"Align 2 on a right-to-left line", {.Text = hebrew + hebrew, .Width = 100, .Align = 2},
       [](const Layout& l) {
         // Two copies of the two Hebrew letters make four runes, also 28 wide; the first letter
         // decides the direction.
         EXPECT_TRUE(l.Lines[0].RTL);
         EXPECT_EQ(l.Lines[0].X, 0);
       }},
      {"Align 0 on a right-to-left line", {.Text = hebrew + hebrew, .Width = 100, .Align = 0},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, 72); }},
      {"Align 4 on a left-to-right line", {.Text = "abcd", .Width = 100, .Align = 4},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, 72); }},
      {"Align 4 on a right-to-left line", {.Text = hebrew + hebrew, .Width = 100, .Align = 4},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, 72); }},
      {"Align 1 centres", {.Text = "abcd", .Width = 100, .Align = 1},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, 36); }},
      {"Align 3 never moves", {.Text = "abcd", .Width = 100, .Align = 3},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, 0); }},
      {"Align 7 never moves", {.Text = hebrew, .Width = 100, .Align = 7},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, 0); }},
      {"Align without a width uses the widest line", {.Text = "abcd\nab", .Align = 2},
       [](const Layout& l) {
         // Without a width the box is the widest line, 28, so that line does not move.
         EXPECT_EQ(l.Lines[0].X, 0);
         // The two-rune line is 14 wide and moves by 28 - 14 = 14.
         EXPECT_EQ(l.Lines[1].X, 14);
       }},
      {"a line wider than the box, centred", {.Text = "abcd", .Width = 10, .Align = 1},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, -9); }},
      {"a line wider than the box, Align 2", {.Text = "abcd", .Width = 10, .Align = 2},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, -18); }},
      {"a line wider than the box, Align 4", {.Text = "abcd", .Width = 10, .Align = 4},
       [](const Layout& l) { EXPECT_EQ(l.Lines[0].X, -18); }},
      {"digits then Hebrew is right to left", {.Text = "12 " + hebrew},
       [](const Layout& l) {
         // Digits and the space are neither right-to-left script nor letters, so isRTL reaches the
         // Hebrew letter.
         EXPECT_TRUE(l.Lines[0].RTL);
         // The glyph direction comes from the engine, not from the paragraph.
         EXPECT_TRUE(l.Lines[0].Glyphs[0].RTL);
       }},
      {"Latin first is left to right", {.Text = "a" + hebrew, .RTL = true},
       [](const Layout& l) { EXPECT_FALSE(l.Lines[0].RTL); }},
      {"digits only: the default decides", {.Text = "12.5", .RTL = true},
       [](const Layout& l) { EXPECT_TRUE(l.Lines[0].RTL); }},
      {"digits only, left to right by default", {.Text = "12.5"},
       [](const Layout& l) { EXPECT_FALSE(l.Lines[0].RTL); }},
      {"each paragraph has its direction", {.Text = hebrew + "\nab"},
       [](const Layout& l) {
         // Direction is found per paragraph from its own runes only.
         EXPECT_TRUE(l.Lines[0].RTL);
         EXPECT_FALSE(l.Lines[1].RTL);
       }},
      {"an inline object", {.Text = "axb", .Spans = objects},
       [](const Layout& l) {
         const Line& ln = l.Lines[0];
         const Glyph& g = ln.Glyphs[1];
         EXPECT_TRUE(g.Object);
         EXPECT_EQ(g.ID, 0u);
         // An object glyph takes the span's ObjectWidth as its advance in place of the shaped
         // rune's 7.
         EXPECT_EQ(g.Advance, 20);
         EXPECT_FALSE(ln.Glyphs[0].Object);
         EXPECT_FALSE(ln.Glyphs[2].Object);
         // The object's height 30 raises the line's ascent above the font's 11.2.
         EXPECT_EQ(ln.Ascent, 30);
         // 7 + 20 + 7 = 34.
         EXPECT_EQ(ln.Width, 34);
         // 30 + 2.8 = 32.8, above the 14 line height.
         EXPECT_EQ(ln.Height, 32.8f);
       }},
      {"an inline object in a later paragraph", {.Text = "q\naxb", .Spans = EncodeSpans({Span{.End = 3}, Span{.End = 4, .ObjectWidth = 20}})},
       [](const Layout& l) {
         // Spans are clipped to the paragraph and counted from its start: [0, 3) and [3, 4) become
         // [0, 1) and [1, 2) in the paragraph starting at 2, so its rune 1 (text index 3) is the
         // object.
         EXPECT_TRUE(l.Lines[1].Glyphs[1].Object);
         EXPECT_FALSE(l.Lines[1].Glyphs[0].Object);
       }},
  };
  // A system of its own over the stub (the shared one has the platform engine).
  auto own = newSystem([] { return std::make_unique<stubEngine>(); });
  for (System* sys : {own.get()}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(r.label);
      const LayoutRef l = sys->Layout(r.p);
      ASSERT_TRUE(l);
      // A NaN width is unequal to itself under float comparison, so the stored request is compared
      // only when it holds none.
      if (!holdsNaN(r.p)) {
        EXPECT_EQ(l->Params, r.p);
      }
      r.check(*l);
    }
  }
}

TEST(LayoutTest, SharedSystem) {
  System& s = Shared();
  // Shared hands out one system every time.
  EXPECT_EQ(&s, &Shared());
  // The platform's engine: its fonts are the machine's, so only the shape
  // of the answers is known.
  const LayoutRef l = s.Layout(Params{.Text = "abc", .Style = {.Size = 20}});
  ASSERT_EQ(l->Lines.size(), 1u);
  EXPECT_GT(l->Lines[0].Width, 0);
  const FontMetrics m = s.Metrics(Style{.Size = 20});
  EXPECT_GT(m.Ascent, 0);
  EXPECT_GT(m.LineHeight, 0);
}

// Glyph clusters, line breaks and span styles the stub cannot show.
std::span<const shapedLine> clusters002(shapeScratch& s, std::span<const char32_t> runes, const Style&,
                                         std::span<const Span>, float, bool, bool) {
  // Three glyphs whatever the text: clusters 0, 0 and 2, at x 100, 105 and 110, each 5 wide.
  const size_t g = s.glyphRoom(3);
  const int cl[] = {0, 0, 2};
  for (size_t i = 0; i < 3; i++) {
    s.glyphs[g + i].Cluster = cl[i];
    s.glyphs[g + i].X = static_cast<float>(i) * 5 + 100;
    s.glyphs[g + i].Advance = 5;
  }
  // One run without a font covers all the runes, and one line covers the run.
  s.addRun(nullptr, 0, static_cast<int>(runes.size()));
  s.addLine(0, static_cast<int>(runes.size()));
  return s.result();
}

TEST(LayoutTest, ClustersAndRunsWithoutFont) {
  Fake* fake = nullptr;
  auto sys = newSystem([&] {
    auto f = std::make_unique<Fake>(texttest::Options{.Shape = clusters002});
    fake = f.get();
    return f;
  });
  const LayoutRef l = sys->Layout(Params{.Text = "abcd", .Style = {.Size = 10}});
  ASSERT_EQ(l->Lines[0].Glyphs.size(), 3u);
  for (const Glyph& g : l->Lines[0].Glyphs) {
    // For "abcd" the cluster starts are {0, 2}: both glyphs of cluster 0 run to the next start, 2,
    // and the glyph of cluster 2 runs to the run's end, 4, so each counts 2 runes.
    EXPECT_EQ(g.Runes, 2);
    EXPECT_EQ(g.Size, 10);  // a run without a font takes the style's size
  }
  // The smallest X, 100, is subtracted from every glyph, so they land at 0, 5 and 10.
  EXPECT_EQ(l->Lines[0].Glyphs[0].X, 0);  // the leftmost glyph moves to 0
  EXPECT_EQ(l->Lines[0].Glyphs[2].X, 10);
  ASSERT_NE(fake, nullptr);
}

// A system over the stub engine that wraps lines, every whole number of
// runes that fits; `fake` points at the engine once it is made.
std::unique_ptr<System> wrappingSystem(Fake*& fake) {
  // The factory writes through the captured reference when the system makes its engine, so the
  // caller's pointer must outlive the system.
  return newSystem([&fake] {
    auto f = std::make_unique<Fake>(texttest::Options{.Wrap = true});
    fake = f.get();
    return f;
  });
}

TEST(LayoutTest, WrappedParagraphs) {
  Fake* fake = nullptr;
  auto sys = wrappingSystem(fake);
  struct Row {
    const char* label;
    Params p;
    std::vector<std::pair<int, int>> want;
    bool truncated;
  };
  const Row rows[] = {
      {"three lines", {.Text = "abcdefg", .Width = 21}, {{0, 3}, {3, 6}, {6, 7}}, false},
      {"the last line takes the carriage return", {.Text = "abcd\r\nx", .Width = 21}, {{0, 3}, {3, 5}, {6, 7}}, false},
      {"no wrapping", {.Text = "abcdefg", .Width = 21, .NoWrap = true}, {{0, 7}}, false},
      {"MaxLines inside a paragraph", {.Text = "abcdefg", .Width = 21, .MaxLines = 2}, {{0, 3}, {3, 5}}, true},
      {"MaxLines equal to the lines", {.Text = "abcdefg", .Width = 21, .MaxLines = 3}, {{0, 3}, {3, 6}, {6, 7}}, false},
  };
  // At width 21 three 7-wide runes fit a line; with MaxLines 2 the second line is ellipsized, and
  // its 7-wide mark leaves room for two runes, giving [3, 5).
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const LayoutRef l = sys->Layout(r.p);
    EXPECT_EQ(ranges(*l), r.want);
    EXPECT_EQ(l->Truncated, r.truncated);
  }
  // Truncated text after the paragraph is never shaped.
  fake->Calls.clear();
  (void)sys->Layout(Params{.Text = "abcdefg\nzzz", .Width = 21, .MaxLines = 2});
  // The first paragraph alone needs three lines, more than the two allowed, so layout stops before
  // the second paragraph and no call may mention it.
  for (const std::string& c : fake->Calls) EXPECT_EQ(c.find("zzz"), std::string::npos) << c;
}

// A layout's runes are the text decoded rune by rune, each invalid byte
// becoming U+FFFD, for well-formed and broken text alike.
TEST(LayoutTest, RunesAreTheTextDecoded) {
  auto sys = newSystem([] { return std::make_unique<Fake>(); });
  const std::string texts[] = {
      "plain",
      "\xc3\xa9t\xc3\xa9 \xe7\x99\xbb\xe5\xbd\x95 \xf0\x9f\x98\x80 \xef\xbc\x8c",  // 2, 3 and 4 bytes
      "\xe0\x80\x80 \xe0\xa0\x80",                                                  // overlong, then the first valid
      "\xed\xa0\x80 \xed\x9f\xbf",                                                  // a surrogate, then the last before them
      "\xe7\x99",                                                                      // cut short at the end
      "\xe7\x99x \xc3",                                                               // cut short before a letter, and at the end
      "\x80\xbf \xc0\xaf \xc1\xbf \xf5\x80 \xff",                                // stray, overlong two-byte, too high
      "\xf4\x90\x80\x80 \xf0\x80\x80\x80",                                      // past U+10FFFF, overlong four-byte
  };
  for (const std::string& t : texts) {
    // The expected runes come from decoding byte by byte, the way a layout without an earlier one
    // decodes.
    std::vector<char32_t> want;
    for (size_t i = 0; i < t.size();) {
      const base::RuneAt r = base::DecodeRune(std::string_view(t).substr(i));
      want.push_back(r.rune);
      i += r.width;
    }
    EXPECT_EQ(sys->Layout(Params{.Text = t})->Runes, want) << t;
    // Laid out after a text that differs from some byte on, inside a rune
    // or an invalid sequence as well: the same runes. Later bytes can change
    // how earlier ones decode ("\xe7\x99" then "x" or a continuation).
    for (size_t i = 0; i <= t.size(); i++) {
      // Each inserted byte is plain ASCII, a continuation byte (10xxxxxx), or a lead byte of a
      // three-byte sequence, so the shared bytes can end inside a rune or an invalid sequence.
      for (const std::string_view with : {"q", "\x80", "\xe7"}) {
        const std::string other = t.substr(0, i) + std::string(with) + t.substr(i);
        const Params p{.Text = t, .Width = 200};
        // The text is laid out from a layout of the longer text, so only the runes of their shared
        // prefix are taken over and the rest is decoded; width 200 also lets lines be kept.
        EXPECT_EQ(sys->Shape(p, sys->Shape(Params{.Text = other, .Width = 200}))->Runes, want) << i << " " << with;
        std::vector<char32_t> otherRunes;
        for (size_t j = 0; j < other.size();) {
          const base::RuneAt r = base::DecodeRune(std::string_view(other).substr(j));
          otherRunes.push_back(r.rune);
          j += r.width;
        }
        // The other direction: the longer text laid out from the original must decode as if on its
        // own.
        EXPECT_EQ(sys->Shape(Params{.Text = other, .Width = 200}, sys->Shape(p))->Runes, otherRunes) << i << " " << with;
      }
    }
  }
}

// Every field of two layouts' lines, caret caches aside.
void expectSameLayout(const Layout& got, const Layout& want) {
  EXPECT_EQ(got.Runes, want.Runes);
  EXPECT_EQ(got.Width, want.Width);
  EXPECT_EQ(got.Height, want.Height);
  EXPECT_EQ(got.Truncated, want.Truncated);
  // An assertion here returns from this helper, so the glyph loop below never indexes past either
  // line.
  ASSERT_EQ(got.Lines.size(), want.Lines.size());
  for (size_t i = 0; i < got.Lines.size(); i++) {
    SCOPED_TRACE("line " + std::to_string(i));
    const Line& a = got.Lines[i];
    const Line& b = want.Lines[i];
    EXPECT_EQ(std::make_pair(a.Start, a.End), std::make_pair(b.Start, b.End));
    EXPECT_EQ(a.X, b.X);
    EXPECT_EQ(a.Y, b.Y);
    EXPECT_EQ(a.Width, b.Width);
    EXPECT_EQ(a.Height, b.Height);
    EXPECT_EQ(a.Baseline, b.Baseline);
    ASSERT_EQ(a.Glyphs.size(), b.Glyphs.size());
    for (size_t j = 0; j < a.Glyphs.size(); j++) {
      const Glyph& g = a.Glyphs[j];
      const Glyph& h = b.Glyphs[j];
      EXPECT_TRUE(g.Font == h.Font && g.ID == h.ID && g.X == h.X && g.Y == h.Y && g.Advance == h.Advance &&
                  g.Cluster == h.Cluster && g.Runes == h.Runes && g.Size == h.Size)
          << "glyph " << j;
    }
  }
}

// A layout made from the one before an edit keeps the lines ahead of the
// edit, shapes only the rest, and is the layout made afresh.
TEST(LayoutTest, AnEditKeepsTheLinesAheadOfIt) {
  Fake* fake = nullptr;
  auto sys = wrappingSystem(fake);
  // Three runes a line at width 21.
  struct Row {
    const char* label;
    Params before;
    std::string after;
    std::vector<std::string> shaped;  // what the edit's layout shapes
  };
  const Params wrapped{.Width = 21};
  // A copy of p with other text, so rows share width and flags.
  auto with = [](Params p, std::string text) {
    p.Text = std::move(text);
    return p;
  };
  const Row rows[] = {
      {"typing at the end", with(wrapped, "abcdefghijklmnopqrstu"), "abcdefghijklmnopqrstuv", {"shape mnopqrstuv"}},
      {"deleting at the end", with(wrapped, "abcdefghijklmnopqrstu"), "abcdefghijklmnopqrst", {"shape mnopqrst"}},
      {"typing in the middle", with(wrapped, "abcdefghijklmnopqrstu"), "abcdefghijkXlmnopqrstu",
       {"shape defghijkXlmnopqrstu"}},
      {"a line a digit starts is not shaped from", with(wrapped, "abc123def456ghi789"), "abc123def456ghi789x",
       {"shape def456ghi789x"}},
      {"an edit within reach of the start", with(wrapped, "abcdefghi"), "abXcdefghi", {"shape abXcdefghi"}},
      {"a paragraph ahead is kept whole", with(wrapped, "abcdefghijkl\nmno"), "abcdefghijkl\nmnoX",
       {"shape ghijkl", "shape mnoX"}},
      {"a line feed typed", with(wrapped, "abcdefghijklmnopqrstu"), "abcdefghijklmnopqrstu\nv",
       {"shape mnopqrstu", "shape v"}},
      {"the same text", with(wrapped, "abcdefghijklmnopqrstu"), "abcdefghijklmnopqrstu", {"shape mnopqrstu"}},
      {"spans", with(Params{.Width = 21, .Spans = EncodeSpans({Span{.End = 100}})}, "abcdefghijklmnopqrstu"),
       "abcdefghijklmnopqrstuv", {"shape abcdefghijklmnopqrstuv"}},
      {"a line limit", with(Params{.Width = 21, .MaxLines = 20}, "abcdefghijklmnopqrstu"), "abcdefghijklmnopqrstuv",
       {"shape abcdefghijklmnopqrstuv"}},
      {"no wrapping", with(Params{.Width = 21, .NoWrap = true}, "abcdefghijklmnopqrstu"), "abcdefghijklmnopqrstuv",
       {"shape abcdefghijklmnopqrstuv"}},
      {"centred lines", with(Params{.Width = 22, .Align = AlignCenter}, "abcdefghijklmnopqrst"),
       "abcdefghijklmnopqrstu", {"shape mnopqrstu"}},
  };
  // Each row lays out the before text, then the edited text from it, and checks which shape calls
  // were made.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    const LayoutRef before = sys->Shape(r.before);
    Params p = r.before;
    p.Text = r.after;
    fake->Calls.clear();
    const LayoutRef got = sys->Shape(p, before);  // still held: its lines are copied
    std::vector<std::string> shaped;
    for (const std::string& c : fake->Calls) {
      if (c.starts_with("shape ")) shaped.push_back(c);
    }
    EXPECT_EQ(shaped, r.shaped);
    // The kept lines and the resumed shaping must give exactly the layout made from scratch.
    expectSameLayout(*got, *sys->Shape(p));
  }
  // Another width, style or generation keeps nothing.
  const LayoutRef before = sys->Shape(with(wrapped, "abcdefghijklmnopqrstu"));
  // A different width or style fails keep's checks, so the whole text is shaped again.
  const Params others[] = {
      Params{.Text = "abcdefghijklmnopqrstuv", .Width = 28},
      Params{.Text = "abcdefghijklmnopqrstuv", .Style = {.Size = 20}, .Width = 21},
  };
  for (const Params& p : others) {
    fake->Calls.clear();
    expectSameLayout(*sys->Shape(p, before), *sys->Shape(p));
    EXPECT_NE(std::find(fake->Calls.begin(), fake->Calls.end(), "shape abcdefghijklmnopqrstuv"), fake->Calls.end());
  }
  // A language change gives the system another generation, which an older layout no longer
  // matches, so nothing is kept.
  sys->SetLanguage("ja");
  fake->Calls.clear();
  (void)sys->Shape(with(wrapped, "abcdefghijklmnopqrstuv"), before);
  EXPECT_NE(std::find(fake->Calls.begin(), fake->Calls.end(), "shape abcdefghijklmnopqrstuv"), fake->Calls.end());
}

// A chain of edits checks each time only the text past what the layout
// before knew to be plain left to right; a right-to-left letter, typed or
// standing in the text shared, still makes the paragraph laid out whole.
TEST(LayoutTest, EditsAfterEditsFindRightToLeftText) {
  Fake* fake = nullptr;
  auto sys = wrappingSystem(fake);
  struct Row {
    const char* label;
    std::vector<std::string> texts;  // each laid out from the one before
    std::string shaped;              // what the last one shapes
  };
  // Trace of the first row: the second layout records plainLTR_ 22, so the third checks only rune
  // 22 and resumes at 15, the letter-started line before the one holding safe 18.
  const Row rows[] = {
      {"plain throughout", {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstuv", "abcdefghijklmnopqrstuvw"},
       "shape pqrstuvw"},
      {"a Hebrew letter typed", {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstuv", "abcdefghijklmnopqrstuv\u05D0"},
       "shape abcdefghijklmnopqrstuv\u05D0"},
      {"a Hebrew letter in the shared text",
       {"abcdefghij\u05D0lmnopqrstu", "abcdefghij\u05D0lmnopqrstuv", "abcdefghij\u05D0lmnopqrstuvw"},
       "shape abcdefghij\u05D0lmnopqrstuvw"},
      {"a direction mark replacing a letter",
       {"abcdefghijklmnopqrstu", "abcdefghijklmnopqrstuv", "abcdefghijklmnopqrstu\u200F"},
       "shape abcdefghijklmnopqrstu\u200F"},
  };
  // With Hebrew in the shared text, no layout records a plain prefix, so each one checks the whole
  // paragraph and lays it out whole.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    LayoutRef l;
    Params p{.Width = 21};
    for (const std::string& t : r.texts) {
      p.Text = t;
      if (fake) fake->Calls.clear();  // the engine is made at the first layout
      // On the first text l is still empty, so nothing is taken over.
      l = sys->Shape(p, l);
    }
    std::vector<std::string> shaped;
    for (const std::string& c : fake->Calls) {
      if (c.starts_with("shape ")) shaped.push_back(c);
    }
    EXPECT_EQ(shaped, std::vector<std::string>{r.shaped});
    expectSameLayout(*l, *sys->Shape(p));
  }
}

TEST(LayoutTest, MarkTakesTheStyleBeforeIt) {
  std::vector<std::vector<Span>> shaped_spans;
  std::vector<std::string> shaped_texts;
  texttest::Options o;
  // Shapes one glyph per rune, each half the font size wide, and records the text and spans of
  // every call.
  o.Shape = [&](shapeScratch& s, std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                float, bool, bool) {
    shaped_texts.push_back(texttest::utf8(runes));
    shaped_spans.emplace_back(spans.begin(), spans.end());
    const size_t g = s.glyphRoom(runes.size());
    for (size_t i = 0; i < runes.size(); i++) {
      s.glyphs[g + i].Cluster = static_cast<int>(i);
      s.glyphs[g + i].Advance = base.FontSize() / 2;
      s.glyphs[g + i].X = static_cast<float>(i) * base.FontSize() / 2;
    }
    s.addRun(nullptr, 0, static_cast<int>(runes.size()));
    s.addLine(0, static_cast<int>(runes.size()));
    return s.result();
  };
  auto sys = newSystem([&] { return std::make_unique<Fake>(o); });
  struct Row {
    const char* label;
    std::vector<Span> spans;
    std::vector<Span> want;  // the spans of the ellipsized line
  };
  // With no width the cut keeps all of "abc" (cut 3); a span ending at 3 is stretched over the
  // one-rune mark to 4, one ending earlier leaves the mark in the base style, and End 50 is first
  // clipped to the paragraph's 3.
  const Row rows[] = {
      {"a span reaching the cut", {Span{.End = 1}, Span{.End = 3, .Size = 20}}, {Span{.End = 1}, Span{.End = 4, .Size = 20}}},
      {"a span ending before the cut", {Span{.End = 1, .Size = 20}}, {Span{.End = 1, .Size = 20}}},
      {"a span past the text", {Span{.End = 50, .Weight = 700}}, {Span{.End = 4, .Weight = 700}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    shaped_spans.clear();
    shaped_texts.clear();
    const LayoutRef l = sys->Layout(Params{.Text = "abc\nd", .MaxLines = 1, .Spans = EncodeSpans(r.spans)});
    ASSERT_FALSE(shaped_texts.empty());
    // The ellipsized line is the last thing shaped: the mark and the tail are shaped on their own
    // before it.
    EXPECT_EQ(shaped_texts.back(), "abc…");
    EXPECT_EQ(shaped_spans.back(), r.want);
    EXPECT_TRUE(l->Truncated);
  }
}

// Text asked about a rune at a time agrees with the plain rule (no letter of
// a right-to-left script, no direction control) for every code point, the
// ones the quick ranges pass over included.
TEST(LayoutTest, PlainLeftToRightIsTheRuleForEveryRune) {
  for (char32_t r = 0; r <= 0x10FFFF; r++) {
    const bool control = (r >= 0x200E && r <= 0x200F) || (r >= 0x202A && r <= 0x202E) || (r >= 0x2066 && r <= 0x2069);
    const bool want = !control && unicode::Script(unicode::Props(r)) != unicode::scriptRTL;
    // The letter before and the CJK rune after fall in ranges plainLTR passes over, so its answer
    // depends only on r.
    const char32_t one[] = {U'a', r, U'\u4e2d'};
    ASSERT_EQ(plainLTR(one), want) << std::hex << static_cast<std::uint32_t>(r);
  }
}

}  // namespace
}  // namespace velk::text
