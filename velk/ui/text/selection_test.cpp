#include <gtest/gtest.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <set>
#include <sstream>

#include "base/strings.h"
#include "velk/ui/text/editor_test.h"

namespace velk::ui {
namespace {

using namespace edittest;

TEST(Selection, Logical) {
  auto e = line("abcdefg");
  e->sel.anchor = 2, e->sel.caret = 5;
  EXPECT_EQ(e->selectedRanges(), (std::vector<text::Range>{{2, 5}}));
  EXPECT_EQ(e->selectedText(), "cde");
  e->sel.anchor = 5;
  EXPECT_TRUE(e->selectedRanges().empty());
  EXPECT_EQ(e->selectedText(), "");
}

// Mixed Arabic and English in one line: an extending pointer move from the
// middle of an English word into the Arabic one selects two logical ranges,
// read in text order.
TEST(Selection, VisualAcrossDirections) {
  // "abc " then three Arabic letters: shown as "abc " then the letters
  // right to left.
  auto e = line("abc \u0627\u0644\u0643");
  e->press(11, 5, 1, 0);  // between a and b
  EXPECT_EQ(e->sel.caret, 1);
  e->drag(51, 5);  // inside the Arabic word, right of its first visual letter
  EXPECT_TRUE(e->sel.visualSelection);
  EXPECT_EQ(e->selectedRanges(), (std::vector<text::Range>{{1, 4}, {6, 7}}));
  EXPECT_EQ(e->selectedText(), "bc \u0643");
  EXPECT_EQ(e->span(), std::pair(1, 7));
  // Shift+Home makes it logical again; Shift+Left visual.
  site s;
  apply(*e, s, keyEvent(KeyHome, ModShift));
  EXPECT_FALSE(e->sel.visualSelection);
  apply(*e, s, keyEvent(KeyLeft, ModShift));
  EXPECT_TRUE(e->sel.visualSelection);
}

// Left over a selection whose anchor lies visually right of the caret lands
// on the caret.
TEST(Selection, CollapseInsideRightToLeft) {
  auto e = line("\u05d0\u05d1\u05d2\u05d3");  // right to left: index 0 at the right edge
  e->sel.anchor = 1, e->sel.caret = 3;
  const text::CaretPosition left = e->collapseVisual(-1);
  EXPECT_EQ(left.Index, 3);
  EXPECT_EQ(e->collapseVisual(1).Index, 1);
}

// A hit inside a shown composition maps to the caret; one after it to the
// buffer position past the same glyphs.
TEST(Selection, HitsAroundComposition) {
  auto e = line("abcd");
  e->sel.caret = e->sel.anchor = 2;
  e->compose = "XYZ";
  shapeLine(*e);
  EXPECT_EQ(e->hitPosition(31, 5).Index, 2);
  EXPECT_EQ(e->hitPosition(61, 5).Index, 3);
  EXPECT_EQ(e->hitPosition(11, 5).Index, 1);
  e->originX = 5, e->scrollX = 10;
  EXPECT_EQ(e->hitPosition(56, 5).Index, 3) << "origin and scroll";
}

// A text area: visual steps cross paragraphs by their direction, and a
// selection over two paragraphs includes the "\n" between them.
TEST(Selection, Area) {
  {
    SCOPED_TRACE("right at the end of a left-to-right paragraph");
    auto e = textArea("ab\ncd\nef");
    e->moveTo(5, false);
    const text::CaretPosition q = e->visualNext(1);
    EXPECT_EQ(q, (text::CaretPosition{6, text::Downstream}));
    e->moveTo(6, false);
    EXPECT_EQ(e->visualNext(-1), (text::CaretPosition{5, text::Upstream}));
  }
  {
    SCOPED_TRACE("right at the visual right of a right-to-left paragraph");
    auto e = textArea("ab\n\u05d0\u05d1\n\u05d2");
    e->moveTo(3, false);  // the logical start of the Hebrew paragraph: its right edge
    EXPECT_EQ(e->visualNext(1), (text::CaretPosition{2, text::Upstream}));
    e->moveTo(5, false);  // its logical end: the left edge
    EXPECT_EQ(e->visualNext(-1), (text::CaretPosition{6, text::Downstream}));
  }
  {
    SCOPED_TRACE("first and last paragraphs");
    auto e = textArea("ab\ncd");
    e->moveTo(0, false);
    EXPECT_EQ(e->visualNext(-1).Index, 0);
    e->moveTo(5, false);
    EXPECT_EQ(e->visualNext(1).Index, 5);
  }
  {
    SCOPED_TRACE("a selection over two paragraphs");
    auto e = textArea("abcd\nefgh");
    e->moveTo(2, false);
    e->movePosition(7, text::Downstream, true);
    EXPECT_EQ(e->selectedRanges(), (std::vector<text::Range>{{2, 7}}));
    EXPECT_EQ(e->selectedText(), "cd\nef");
  }
  {
    SCOPED_TRACE("a right-to-left paragraph before a left-to-right one");
    auto e = textArea("\u05d0\u05d1\u05d2\nef");
    e->moveTo(1, false);
    e->movePosition(5, text::Downstream, true);
    EXPECT_EQ(e->selectedRanges(), (std::vector<text::Range>{{1, 5}}));
  }
  {
    SCOPED_TRACE("collapse across paragraphs is logical");
    auto e = textArea("\u05d0\u05d1\nab");
    e->sel.anchor = 4, e->sel.caret = 1;
    EXPECT_EQ(e->collapseVisual(-1).Index, 1);
    EXPECT_EQ(e->collapseVisual(1).Index, 4);
  }
  {
    SCOPED_TRACE("right to left paragraph direction");
    auto e = textArea("ab\n\u05d0\u05d1");
    e->moveTo(4, false);
    EXPECT_TRUE(e->caretParagraphRTL());
    e->moveTo(1, false);
    EXPECT_FALSE(e->caretParagraphRTL());
  }
}

struct bidiCase {
  int line = 0;
  std::vector<char32_t> runes;
  int direction = 0;
  std::vector<bool> removed;  // a character the algorithm leaves out (level x)
  std::vector<int> levels;    // field 3, -1 for x
  std::vector<int> order;     // field 4: the visual order of the others
};

std::vector<int> graphemesOf(const std::vector<char32_t>& runes) {
  text::Boundaries b;
  b.Reset(runes);
  return b.GraphemeOffsets();
}

std::vector<bidiCase> readBidiCharacterTest() {
  std::ifstream in("/usr/share/unicode/BidiCharacterTest.txt");
  EXPECT_TRUE(in) << "BidiCharacterTest.txt is missing; install Debian's unicode-data (./dev test does)";
  std::vector<bidiCase> out;
  std::string line;
  for (int no = 1; std::getline(in, line); no++) {
    if (line.empty() || line[0] == '#') continue;
    const auto f = base::Split(line, ";");
    if (f.size() < 5 || (f[1] != "0" && f[1] != "1")) continue;
    bidiCase c;
    c.line = no;
    c.direction = f[1][0] - '0';
    std::istringstream cps{std::string(f[0])}, levels{std::string(f[3])}, order{std::string(f[4])};
    for (std::string t; cps >> t;) c.runes.push_back(static_cast<char32_t>(std::stoul(t, nullptr, 16)));
    for (std::string t; levels >> t;) {
      c.removed.push_back(t == "x");
      c.levels.push_back(t == "x" ? -1 : std::stoi(t));
    }
    for (std::string t; order >> t;) c.order.push_back(std::stoi(t));
    out.push_back(std::move(c));
  }
  return out;
}

// Unicode's bidi conformance lines of a fixed direction as single-line
// inputs: the visual order, the visual walk over every caret stop, the
// visual ranges at every stop of the walk, and collapsing to an end.
// Four shards, so that the test runs in parallel under CTest.
class BidiCharacterTest : public testing::TestWithParam<int> {};

TEST_P(BidiCharacterTest, Lines) {
  const auto shard = static_cast<std::size_t>(GetParam());
  text::texttest::Bidi* engine = nullptr;
  auto sys = text::newSystem([&] {
    auto b = std::make_unique<text::texttest::Bidi>(text::texttest::BidiOptions{kAdvance, -1});
    engine = b.get();
    return b;
  });
  const std::vector<bidiCase> cases = readBidiCharacterTest();
  EXPECT_GT(cases.size(), 90000u);
  int failures = 0, icuDiffers = 0, split = 0;
  editor e;
  for (std::size_t ci = shard; ci < cases.size() && failures < 10; ci += 4) {
    const bidiCase& c = cases[ci];
    std::string s;
    for (char32_t r : c.runes) base::AppendRune(s, r);
    e.setText(s);
    (void)sys->Shape({});  // makes the engine
    engine->options().Direction = c.direction;
    text::Params p = params();
    p.Text = s;
    e.layout = sys->Shape(p);
    const text::Layout& l = *e.layout;
    const std::string where = fmt::format("BidiCharacterTest.txt:{}", c.line);
    if (l.Lines.size() != 1) {
      ADD_FAILURE() << where << ": " << l.Lines.size() << " lines";
      failures++;
      continue;
    }
    // ICU's levels differ from Unicode's on a few lines (explicit overrides
    // around isolates, marks after brackets); those check the caret walk only.
    bool agrees = true;
    for (std::size_t i = 0; i < c.levels.size(); i++) {
      agrees = agrees && (c.levels[i] < 0 || c.levels[i] == engine->levels()[i]);
    }
    icuDiffers += !agrees;
    std::vector<int> order;
    for (const text::Glyph& g : l.Lines[0].Glyphs) {
      if (!c.removed[static_cast<std::size_t>(g.Cluster)]) order.push_back(g.Cluster);
    }
    if (agrees && order != c.order) {
      ADD_FAILURE() << where << ": visual order " << fmt::format("{}", order);
      failures++;
      continue;
    }
    // The walk from the left edge.
    const std::span<const text::caretStop> stops = l.visualStops(0);
    std::vector<float> xs;
    for (const text::caretStop& st : stops) {
      if (xs.empty() || st.x > xs.back() + 0.01f) xs.push_back(st.x);
    }
    const text::CaretPosition start = stops.front().position;
    e.movePosition(start.Index, start.Affinity, false);
    std::vector<text::CaretPosition> visited{start};
    std::vector<float> walked{l.CaretAt(start).X};
    for (std::size_t k = 0; k <= xs.size(); k++) {
      const text::CaretPosition q = e.visualNext(1);
      if (q == visited.back()) break;
      e.movePosition(q.Index, q.Affinity, false);
      visited.push_back(q);
      walked.push_back(l.CaretAt(q).X);
    }
    if (walked != xs) {
      ADD_FAILURE() << where << ": walked " << fmt::format("{}", walked) << ", stops at " << fmt::format("{}", xs);
      failures++;
      continue;
    }
    // The ranges from the left edge to each stop of the walk: exactly the
    // runes drawn left of it.
    // Only where every grapheme cluster is drawn in one piece: a mark that
    // the algorithm puts at another level than its base splits its cluster,
    // and "left of a stop" then says nothing about the cluster as a whole.
    std::vector<int> column(c.runes.size());
    for (std::size_t v = 0; v < l.Lines[0].Glyphs.size(); v++) {
      column[static_cast<std::size_t>(l.Lines[0].Glyphs[v].Cluster)] = static_cast<int>(v);
    }
    bool whole = true;
    const std::vector<int>& bounds = graphemesOf(c.runes);
    for (std::size_t g = 0; g + 1 < bounds.size(); g++) {
      int lo = 1 << 30, hi = -1;
      for (int i = bounds[g]; i < bounds[g + 1]; i++) {
        lo = std::min(lo, column[static_cast<std::size_t>(i)]), hi = std::max(hi, column[static_cast<std::size_t>(i)]);
      }
      whole = whole && hi - lo == bounds[g + 1] - bounds[g] - 1;
    }
    split += !whole;
    // The ranges and the collapse on every third line keep the test short.
    const bool deep = ci / 4 % 3 == 0;
    for (std::size_t k = 0; deep && whole && k < visited.size(); k++) {
      e.movePosition(start.Index, start.Affinity, false);
      e.movePosition(visited[k].Index, visited[k].Affinity, true);
      std::vector<bool> got(c.runes.size() + 1, false), want(c.runes.size() + 1, false);
      for (const text::Range& r : e.sel.selected) {
        for (int i = r.Start; i < r.End; i++) got[static_cast<std::size_t>(i)] = true;
      }
      for (const text::Glyph& g : l.Lines[0].Glyphs) {
        if (g.X + g.Advance / 2 < walked[k]) want[static_cast<std::size_t>(g.Cluster)] = true;
      }
      if (got != want) {
        ADD_FAILURE() << where << ": ranges up to stop " << k << ": " << e.selectedRanges().size() << " ranges";
        failures++;
        break;
      }
    }
    // Collapsing picks the end with the extreme x.
    for (std::size_t a = 0; deep && a < visited.size(); a += 3) {
      for (std::size_t b = 0; b < visited.size(); b += 2) {
        e.sel.anchor = visited[a].Index, e.sel.anchorAffinity = visited[a].Affinity;
        e.sel.caret = visited[b].Index, e.sel.caretAffinity = visited[b].Affinity;
        const float xr = l.CaretAt(e.collapseVisual(1)).X, xl = l.CaretAt(e.collapseVisual(-1)).X;
        if (xr != std::max(walked[a], walked[b]) || xl != std::min(walked[a], walked[b])) {
          ADD_FAILURE() << where << ": collapsing stops " << a << " and " << b;
          failures++;
        }
      }
    }
  }
  EXPECT_EQ(failures, 0);
  EXPECT_LT(icuDiffers, 50) << "lines whose levels ICU resolves otherwise";
  std::printf("BidiCharacterTest: %zu lines in shard %zu, %d with ICU's levels differing from Unicode's, %d with split clusters\n",
              (cases.size() + 3 - shard) / 4, shard, icuDiffers, split);
}

INSTANTIATE_TEST_SUITE_P(Shards, BidiCharacterTest, testing::Range(0, 4));

}  // namespace
}  // namespace velk::ui
