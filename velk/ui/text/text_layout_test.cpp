/*
 * Tests TextLayout's offset conversions on a test text system where each rune advances kAdvance,
 * so caret positions are whole multiples of it. They also cover grapheme stops, inline objects and
 * sharing one handle across threads. TextLines is tested untracked, with its fixed-height
 * fallback, on a wrapped text area, and for stopping the process on off-thread reads.
 */
#include "velk/ui/text/text_layout.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "base/strings.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/text.h"
#include "velk/ui/text/editor_test.h"

namespace velk::ui {
namespace {

using edittest::bidiSystem;
using edittest::kAdvance;

std::shared_ptr<TextLayout> layoutOf(std::vector<Span> spans, float width = 0) {
  // The size is set to kLine, so one line is kLine high.
  return detail_newTextLayout(bidiSystem(), spans, {.Width = width, .Size = edittest::kLine});
}
std::shared_ptr<TextLayout> layoutOf(const std::string& s, float width = 0) { return layoutOf({{.Text = s}}, width); }

TEST(TextLayout, OffsetsInsideSurrogatePairSnapDown) {
  // "a😀b": UTF-16 offsets a=0, the pair 1..2, b=3, end 4.
  const auto tl = layoutOf("a\U0001F600b");
  // Offset 2 lies between the halves of the pair.
  EXPECT_EQ(tl->Caret(2), tl->Caret(1)) << "inside the pair: its start";
  EXPECT_EQ(tl->Caret(1).X, kAdvance);
  EXPECT_EQ(tl->Caret(3).X, 2 * kAdvance);
  EXPECT_EQ(tl->Caret(99), tl->Caret(4)) << "clamped to the end";
  EXPECT_EQ(tl->CaretAt({2, 0}), tl->CaretAt({1, 0}));
  // At 1.9 advances the nearest stop is rune 2, which is reported as UTF-16 offset 3.
  EXPECT_EQ(tl->PositionAt({kAdvance * 1.9f, 5}).Index, 3) << "out: a UTF-16 offset";

  const std::vector<platform::TextRange> inside{{2, 3}};
  const std::vector<platform::TextRange> whole{{1, 3}};
  const auto rects = tl->SelectionRects(inside);
  ASSERT_FALSE(rects.empty());
  EXPECT_EQ(rects, tl->SelectionRects(whole)) << "a partial pair is covered whole";
  EXPECT_EQ(rects.front().X, kAdvance);
  EXPECT_EQ(rects.front().W, kAdvance);

  const auto ranges = tl->SelectionRanges({0, 0}, {2, 0});
  ASSERT_EQ(ranges.size(), 1u);
  // End offset 2 snaps down to 1, so only "a" is selected.
  EXPECT_EQ(ranges[0], (platform::TextRange{0, 1})) << "the end snaps down to the pair's start";
  // Stepping right from offset 1 jumps over both units of the pair.
  EXPECT_EQ(tl->MoveCaret({1, 0}, +1).Index, 3) << "one step moves over the pair";
}

TEST(TextLayout, GraphemeClustersAreOneStop) {
  // Rows after the grapheme break test data: the text, and its caret
  // stops in UTF-16 offsets.
  struct Case {
    const char* label;
    std::u32string runes;
    std::vector<int> stops;
  } cases[] = {
      {"a × U+0308 ÷ b", U"a\u0308b", {0, 2, 3}},
      {"two combining marks", U"e\u0301\u0323x", {0, 3, 4}},
      {"emoji ZWJ sequence", U"\U0001F468\u200D\U0001F469\u200D\U0001F467!", {0, 8, 9}},
      {"regional indicator pair", U"\U0001F1E6\U0001F1E8\U0001F1E6", {0, 4, 6}},
      {"CR × LF", U"\r\nx", {0, 2, 3}},
      {"Hangul L × V × T", U"\u1100\u1161\u11A8a", {0, 3, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.label);
    std::string utf8;
    for (char32_t r : c.runes) base::AppendRune(utf8, r);
    const auto tl = layoutOf(utf8);
    std::vector<int> got{0};
    // The walk goes from 0 through NextBoundary until it reaches the last expected stop; the cap
    // of 20 ends a walk that stops advancing.
    for (int i = 0; got.back() < c.stops.back() && got.size() < 20;) got.push_back(i = tl->NextBoundary(i));
    EXPECT_EQ(got, c.stops);
    for (std::size_t k = 1; k < c.stops.size(); ++k) {
      EXPECT_EQ(tl->PreviousBoundary(c.stops[k]), c.stops[k - 1]);
      EXPECT_EQ(tl->Caret(c.stops[k] - 1).X, tl->Caret(c.stops[k - 1]).X) << "an offset inside snaps down";
    }
  }
}

TEST(TextLayout, BoundaryEnds) {
  const auto tl = layoutOf("abc");
  EXPECT_EQ(tl->PreviousBoundary(0), 0);
  EXPECT_EQ(tl->NextBoundary(3), 3);
  // -5 clamps to stop 0, whose next stop is 1.
  EXPECT_EQ(tl->NextBoundary(-5), 1) << "clamped to 0 first";
  const auto empty = layoutOf("");
  // Empty text has the single stop 0 in both directions.
  EXPECT_EQ(empty->NextBoundary(0), 0);
  EXPECT_EQ(empty->PreviousBoundary(0), 0);
  EXPECT_EQ(empty->Size().first, 0);
}

TEST(TextLayout, CaretsAreOnePointWide) {
  // A width of 60 forces the 17-rune text onto several rows.
  const auto tl = layoutOf("hello world wraps", 60);
  for (int i = 0; i <= 17; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(tl->Caret(i).W, 1);
    EXPECT_EQ(tl->CaretAt({i, 1}).W, 1);
    EXPECT_GT(tl->Caret(i).H, 0);
  }
  EXPECT_GT(tl->Size().second, edittest::kLine) << "wrapped onto several lines";
}

TEST(TextLayout, ObjectsStandOnTheBaseline) {
  // The object is the third rune, so its UTF-16 offset is 2 and it sits after two advances.
  std::vector<Span> spans{{.Text = "ab"}, {.Text = "\uFFFC", .ObjectWidth = 12, .ObjectHeight = 20}, {.Text = "c"}};
  const auto tl = layoutOf(spans);
  const auto objs = tl->Objects();
  ASSERT_EQ(objs.size(), 1u);
  EXPECT_EQ(objs[0].Index, 2);
  EXPECT_EQ(objs[0].Rect.X, 2 * kAdvance);
  EXPECT_EQ(objs[0].Rect.W, 12);
  EXPECT_EQ(objs[0].Rect.H, 20);
  // The same text laid out directly: the object's top is 20 above the baseline.
  text::Params p;
  p.Text = "ab\uFFFCc";
  p.Style.Size = edittest::kLine;
  // The spans are encoded the same way the layout does, so the direct shape matches the handle's.
  p.Spans = detail::encodeSpans(spans);
  const text::LayoutRef l = bidiSystem().Shape(p);
  ASSERT_FALSE(l->Lines.empty());
  EXPECT_EQ(objs[0].Rect.Y, l->Lines[0].Baseline - 20);
  EXPECT_TRUE(layoutOf("plain")->Objects().empty());
}

TEST(TextLayout, TwoThreadsShareOneHandle) {
  // The text has 200 runes plus an astral one and is wrapped at 100, so both threads make the
  // caret caches work across many lines.
  const auto tl = layoutOf(std::string(200, 'x') + " y\U0001F600", 100);
  auto work = [&] {
    int sum = 0;
    for (int i = 0; i < 200; ++i) {
      sum += tl->NextBoundary(i) + tl->IndexAt({static_cast<float>(i), 5});
      sum += static_cast<int>(tl->Caret(i).X);
      sum += static_cast<int>(tl->SelectionRanges({0, 0}, {i, 0}).size());
    }
    return sum;
  };
  int a = 0, b = 0;
  std::thread t1([&] { a = work(); });
  std::thread t2([&] { b = work(); });
  t1.join(), t2.join();
  // Equal sums show that neither thread saw answers differing from the other's.
  EXPECT_EQ(a, b);
}

// ---- Line handles ----------------------------------------------------------------

TEST(TextLines, UntrackedHasNoLines) {
  // An untracked handle has no editor, so every read takes its empty answer.
  TextLines tl;
  EXPECT_EQ(tl.Count(), 0);
  EXPECT_EQ(tl.Height(), 0);
  EXPECT_EQ(tl.At(50), 0);
  EXPECT_EQ(tl.Rows(0), std::vector<int>{0});
  EXPECT_EQ(tl.Rows(7), std::vector<int>{0});
}

TEST(TextLines, FallbackLineHeightBeforeLayout) {
  editor ed;
  ed.multiline = true;
  ed.setText("a\nb\nc\nd");
  TextLines tl;
  tl.track(&ed);
  EXPECT_EQ(tl.Count(), 4);
  // No layout yet, so the fallback height is 18 a line.
  EXPECT_EQ(tl.Top(3), 3 * 18.f) << "no layout: 18 a line";
  EXPECT_EQ(tl.At(40), 2);
  EXPECT_EQ(tl.At(1000), 3);
  EXPECT_EQ(tl.At(-5), 0);
  // Once the editor has a layout, the first line's height replaces 18.
  edittest::shapeLine(ed);
  EXPECT_EQ(tl.Top(3), 3 * edittest::kLine) << "the first line's height";
}

TEST(TextLines, AreaLinesAndWrappedRows) {
  // 10 points a rune wrapped at 60: "aaaa bbbb cccc" makes three rows.
  auto ed = edittest::textArea("first\naaaa bbbb cccc\nlast", 60);
  TextLines tl;
  tl.track(ed.get());
  ASSERT_EQ(tl.Count(), 3);
  (void)tl.Rows(1);  // lays the paragraph out, measuring it
  EXPECT_EQ(tl.Rows(1), (std::vector<int>{0, 5, 10}));
  EXPECT_EQ(tl.Rows(0), std::vector<int>{0});
  EXPECT_EQ(tl.Rows(3), std::vector<int>{0}) << "outside: one row at 0";
  EXPECT_EQ(tl.Top(0), 0);
  // The wrapped paragraph is three rows high.
  EXPECT_EQ(tl.Top(2) - tl.Top(1), 3 * edittest::kLine);
  EXPECT_EQ(tl.At(tl.Top(1) + 1), 1);
  EXPECT_EQ(tl.Height(), tl.Top(3));

  ed->buf.replace(0, 0, "new\n");  // the area learns of it on the next question
  EXPECT_EQ(tl.Count(), 4);
  EXPECT_EQ(tl.Rows(2), (std::vector<int>{0, 5, 10}));
}

TEST(TextLinesDeathTest, ReadOffTheUIThreadStops) {
  struct Case {
    const char* op;
    std::function<void(const TextLines&)> read;
  } cases[] = {
      {"Count", [](const TextLines& t) { (void)t.Count(); }},
      {"Top", [](const TextLines& t) { (void)t.Top(1); }},
      {"Height", [](const TextLines& t) { (void)t.Height(); }},
      {"At", [](const TextLines& t) { (void)t.At(3); }},
      {"Rows", [](const TextLines& t) { (void)t.Rows(0); }},
      {"AppendRows", [](const TextLines& t) {
         std::vector<int> rows;
         (void)t.AppendRows(rows, 0);
       }},
  };
  editor ed;
  ed.setText("a\nb");
  TextLines tl;
  tl.track(&ed);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.op);
    // The tracking thread reads without stopping, so a death below comes only from the thread
    // check.
    c.read(tl);  // on the tracking thread: answers
    EXPECT_DEATH(
        {
          std::thread t([&] { c.read(tl); });
          t.join();
        },
        std::string("ui: TextLines.") + c.op + " called off the UI thread; read the lines while building");
  }
  TextLines untracked;
  // An untracked handle keeps the default thread id, so any thread may read it.
  std::thread t([&] { EXPECT_EQ(untracked.Count(), 0) << "an untracked handle belongs to no thread"; });
  t.join();
}

}  // namespace
}  // namespace velk::ui
