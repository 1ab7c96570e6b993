#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "velk/ui/list/list_fixture_test.h"

namespace velk::ui {
namespace {

using listtest::ListFixture;
using namespace std::chrono_literals;

// A focused list of 20-point rows with single selection or a KeySet.
struct SelectFixture : ListFixture {
  int selected = -1;
  KeySet set;
  bool focus = true;
  explicit SelectFixture(bool multi) {
    if (multi) {
      s.Selection = &set;
    } else {
      s.Selected = &selected;
    }
    after = [this](Context& c) {
      if (focus) focus = !s.Focus(c);
    };
    frame();
    frame();
  }
  // Window y of row i's middle.
  double rowY(int i) { return static_cast<double>(tops()[i] + listState()->y) + 10; }
  void click(int i, Modifiers m = 0, std::int64_t button = 0) {
    w.Press(100, rowY(i), button, 1, m);
    w.Release(100, rowY(i), button, 1, m);
  }
  std::vector<int> chosen() {
    std::vector<int> out;
    for (int i = 0; i < n; ++i)
      if (set.has(ListKey(i))) out.push_back(i);
    return out;
  }
};

TEST(ListSelect, SingleSelectionKeys) {
  struct Case {
    const char* name;
    int start;
    Key key;
    int want;
  };
  const Case cases[] = {
      {"Down with nothing selected", -1, KeyDown, 1},
      {"Up with nothing selected", -1, KeyUp, 1},
      {"Down", 3, KeyDown, 4},
      {"Down skips a header", 9, KeyDown, 11},
      {"Up skips a header", 11, KeyUp, 9},
      {"Up at the first row", 1, KeyUp, 1},
      {"Down at the last row", 99, KeyDown, 99},
      {"Home", 50, KeyHome, 1},
      {"End", 5, KeyEnd, 99},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SelectFixture f(false);
    f.s.Header = [](int i) { return i % 10 == 0; };
    f.selected = k.start;
    f.frame();
    f.changed = false;
    f.w.Key(k.key);
    EXPECT_EQ(f.selected, k.want);
    EXPECT_EQ(f.changed, k.want != k.start);
    // The cursor is brought into view.
    const auto [first, last] = f.s.Visible();
    EXPECT_TRUE(first <= k.want && k.want <= last) << first << ".." << last;
  }
}

TEST(ListSelect, ShiftAcrossThePivot) {
  SelectFixture f(true);
  f.click(5);
  f.w.Key(KeyDown, ModShift);
  f.w.Key(KeyDown, ModShift);
  EXPECT_EQ(f.chosen(), (std::vector<int>{5, 6, 7}));
  for (int k = 0; k < 4; ++k) f.w.Key(KeyUp, ModShift);
  EXPECT_EQ(f.chosen(), (std::vector<int>{3, 4, 5}));
  EXPECT_EQ(f.in().lead, 3);
  EXPECT_EQ(f.in().pivot, 5);
}

TEST(ListSelect, Clicks) {
  SelectFixture f(true);
  f.click(4);
  EXPECT_EQ(f.chosen(), (std::vector<int>{4}));
  EXPECT_TRUE(f.changed);
  // Clicking the sole selected row again changes nothing.
  f.changed = false;
  f.click(4);
  EXPECT_FALSE(f.changed);
  // The primary modifier toggles and moves the pivot; Shift extends from it.
  f.click(7, PrimaryModifier);
  EXPECT_EQ(f.chosen(), (std::vector<int>{4, 7}));
  f.click(7, PrimaryModifier);
  EXPECT_EQ(f.chosen(), (std::vector<int>{4}));
  f.click(2, ModShift);
  EXPECT_EQ(f.chosen(), (std::vector<int>{2, 3, 4, 5, 6, 7}));
  // A click gives the list focus.
  EXPECT_EQ(f.engine().committed.focused, f.listID);
}

// A press on a focusable control inside a row leaves focus on the
// control: the list takes focus only when nothing inside it holds it.
TEST(ListSelect, ClickOnAControlInARowKeepsItsFocus) {
  SelectFixture f(true);
  std::uint64_t control = 0;
  f.inRow = [&](Context& c, int i) {
    if (i == 3) control = Box(c).Width(50).Height(20).Focusable().ID();
  };
  f.w.Invalidate();
  f.frame();
  ASSERT_NE(control, 0u);
  ASSERT_EQ(f.engine().committed.focused, f.listID);
  const detail::State* st = f.engine().state(control);
  ASSERT_NE(st, nullptr);
  const double x = static_cast<double>(st->x) + 25, y = static_cast<double>(st->y) + 10;
  f.w.Press(x, y, 0, 1, 0);
  f.w.Release(x, y, 0, 1, 0);
  f.frame();
  EXPECT_EQ(f.engine().committed.focused, control);
  // A press on a plain part of a row brings focus back to the list.
  f.click(6);
  f.frame();
  EXPECT_EQ(f.engine().committed.focused, f.listID);
}

TEST(ListSelect, PageDownTwice) {
  SelectFixture f(false);
  f.n = 1000;
  f.selected = 2;
  f.frame();
  f.w.Key(KeyPageDown);
  EXPECT_EQ(f.selected, 9);  // the last visible row
  f.w.Key(KeyPageDown);
  EXPECT_EQ(f.selected, 19);  // one viewport further
  EXPECT_EQ(f.s.Visible().second, 19);
  f.w.Key(KeyPageUp);
  EXPECT_EQ(f.selected, 10);  // the first visible row
}

TEST(ListSelect, SelectAllSkipsHeadersAndKeepsTheCursor) {
  SelectFixture f(true);
  f.n = 12;
  f.s.Header = [](int i) { return i == 0 || i == 6; };
  f.click(3);
  f.w.Key(KeyA, PrimaryModifier);
  EXPECT_EQ(f.chosen(), (std::vector<int>{1, 2, 3, 4, 5, 7, 8, 9, 10, 11}));
  EXPECT_EQ(f.in().lead, 3);
}

TEST(ListSelect, EnterSubmits) {
  SelectFixture f(false);
  f.w.Key(KeyEnter);
  EXPECT_FALSE(f.submitted);  // no cursor yet
  f.selected = 4;
  f.frame();
  f.w.Key(KeyEnter);
  EXPECT_TRUE(f.submitted);
  f.submitted = false;
  f.w.Press(100, f.rowY(6), 0, 1);
  f.w.Release(100, f.rowY(6), 0, 1);
  f.w.Press(100, f.rowY(6), 0, 2);
  f.w.Release(100, f.rowY(6), 0, 2);
  EXPECT_TRUE(f.submitted);
}

TEST(ListSelect, SecondaryClickChoosesTheRowBeforeAMenu) {
  struct Case {
    const char* name;
    bool keeps;
    int row;
    std::vector<int> want;
  };
  for (const Case& k : {Case{"an unselected row", false, 6, {6}}, Case{"a selected row", false, 3, {2, 3}},
                        Case{"kept", true, 6, {2, 3}}}) {
    SCOPED_TRACE(k.name);
    SelectFixture f(true);
    f.s.MenuKeepsSelection = k.keeps;
    f.click(2);
    f.click(3, PrimaryModifier);
    ASSERT_NE(f.engine().listMenu, nullptr);
    std::vector<detail::State*> chain;
    f.engine().appendHitChain(100, static_cast<float>(f.rowY(k.row)), chain);
    std::vector<std::uint64_t> ids;
    for (detail::State* st : chain) ids.push_back(st->id);
    f.engine().listMenu(f.engine(), ids, 100, static_cast<float>(f.rowY(k.row)));
    f.settle();
    EXPECT_EQ(f.chosen(), k.want);
  }
}

TEST(ListSelect, TypeAheadCyclesAndNarrows) {
  SelectFixture f(false);
  const std::vector<std::string> labels{"apple", "Banana", "cherry", "blueberry", "Beet", "bean", "Kiwi"};
  f.n = static_cast<int>(labels.size());
  f.s.Label = [&](int i) { return labels[static_cast<std::size_t>(i)]; };
  f.frame();
  f.w.Key(KeyA + 1);  // b
  EXPECT_EQ(f.selected, 1);
  f.w.Key(KeyA + 1);  // b again cycles
  EXPECT_EQ(f.selected, 3);
  f.w.Key(KeyA + 1);
  EXPECT_EQ(f.selected, 4);
  // After a pause the text starts over; "be" narrows from the cursor.
  f.selected = 0;
  f.frame();
  f.w.Clock().Advance(2s);
  f.w.Key(KeyA + 1);
  EXPECT_EQ(f.selected, 1);
  f.w.Key(KeyA + 4);  // "be": Beet
  EXPECT_EQ(f.selected, 4);
  f.w.Key(KeyA + 0);  // "bea": bean
  EXPECT_EQ(f.selected, 5);
}

// Labels that begin with a character and the text of its simple case
// folding match each other, for every simple folding in CaseFolding.txt
// (the Kelvin sign and k, long s and s, final and medial sigma among them).
TEST(ListSelect, TypeAheadFoldsCaseLikeCaseFoldingTxt) {
  std::ifstream in("/usr/share/unicode/CaseFolding.txt");
  if (!in) GTEST_SKIP() << "CaseFolding.txt (Debian unicode-data) is not installed";
  std::vector<std::pair<char32_t, char32_t>> pairs;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream ls(line);
    std::string code, status, mapping;
    std::getline(ls, code, ';'), std::getline(ls, status, ';'), std::getline(ls, mapping, ';');
    status = std::string(base::TrimSpace(status));
    if (status != "C" && status != "S") continue;
    pairs.emplace_back(static_cast<char32_t>(std::stoul(code, nullptr, 16)),
                       static_cast<char32_t>(std::stoul(std::string(base::TrimSpace(mapping)), nullptr, 16)));
  }
  ASSERT_GT(pairs.size(), 1000u);
  ListState s;
  std::vector<std::string> labels(2);
  s.Label = [&](int i) { return labels[static_cast<std::size_t>(i)]; };
  detail::listFrame& f = s.inner().frame;
  f.s = &s, f.n = 2;
  int checked = 0;
  for (auto [from, to] : pairs) {
    std::string a, b;
    base::AppendRune(a, from), base::AppendRune(b, to);
    labels[0] = "x", labels[1] = a + "ab";
    ASSERT_EQ(f.typed(b + "a"), 1) << std::hex << static_cast<std::uint32_t>(from);
    labels[1] = b + "ab";
    ASSERT_EQ(f.typed(a + "a"), 1) << std::hex << static_cast<std::uint32_t>(from);
    ++checked;
  }
  // The named cases.
  labels = {"Kelvin", "\u017ftar", "\u03c3\u03c2"};
  f.n = 3;
  EXPECT_EQ(f.typed("\u212a"), 0);  // the Kelvin sign
  EXPECT_EQ(f.typed("st"), 1);      // long s
  EXPECT_EQ(f.typed("\u03a3\u03c3"), 2);
  EXPECT_GT(checked, 1000);
}

}  // namespace
}  // namespace velk::ui
