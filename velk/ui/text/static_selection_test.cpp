#include "velk/ui/text/static_selection.h"

#include <gtest/gtest.h>

#include <functional>
#include <ostream>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/transfer/transfer.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace detail {
void PrintTo(const textPoint& p, std::ostream* os) { *os << "{" << p.id << ", " << p.at << "}"; }
}  // namespace detail
namespace {

using detail::textPoint;

// Three selectable texts in a Selectable column on the box-glyph engine at
// font size 10: every rune 5 points wide, lines 10 points tall. The column
// has 10 points of padding, so rune i of line l of text t begins at
// x = 10 + 5i, y = 10 + 10t + 10l (the texts are one line each unless a
// test makes them wrap).
//   t0 "alpha beta gamma"   y 10..20
//   t1 "delta epsilon"      y 20..30
//   t2 "zeta eta theta"     y 30..40
struct Fixture {
  text::texttest::BoxGlyphs* eng = nullptr;
  std::unique_ptr<text::System> sys = text::texttest::NewBoxGlyphSystem(&eng);
  std::unique_ptr<uitest::Window> w;
  std::vector<std::string> texts = {"alpha beta gamma", "delta epsilon", "zeta eta theta"};
  std::vector<std::uint64_t> ids;  // the texts' ids, as the last build gave them
  std::uint64_t boxID = 0;
  std::vector<SelectedText> seenPieces;  // the column's SelectedTexts in the last build
  // Extra content inside the column after the texts, and a change of it.
  std::function<void(Context&)> extra;
  std::function<void(Element)> style;
  // A view of the test's own in place of the column.
  std::function<void(Context&)> custom;

  explicit Fixture(uitest::Options o = {}) {
    detail::setEngineTextSystem(sys.get());
    w = std::make_unique<uitest::Window>(o);
    w->Attach([this](Context& c) { view(c); });
    detail::setEngineTextSystem(nullptr);
    frame();
  }
  void view(Context& c) {
    ids.clear();
    if (custom) return custom(c);
    Element box = Column(c).Selectable().Padding(10).FontSize(10).Children([&] {
      for (const std::string& t : texts) ids.push_back(Text(c, t).ID());
      if (extra) extra(c);
    });
    boxID = box.ID();
    seenPieces = box.SelectedTexts();
    if (style) style(box);
  }
  void frame() {
    w->Invalidate();
    w->Frame();
  }
  detail::Engine& e() { return w->Peek(); }
  std::uint64_t id(int t) const { return ids[static_cast<std::size_t>(t)]; }
  textPoint at(int t, int rune) const { return {id(t), rune}; }
  std::uint64_t scope() const { return boxID; }
  // The window point inside rune `rune` of text t's line `line`, a point
  // left of its start edge.
  static double x(int rune) { return 10 + 5.0 * rune + 1; }
  static double y(int t, int line = 0) { return 15 + 10.0 * t + 10.0 * line; }
  void drag(double x0, double y0, double x1, double y1, std::int64_t clicks = 1, Modifiers m = 0) {
    w->Move(x0, y0);
    w->Press(x0, y0, 0, clicks, m);
    w->Move(x1, y1);
    w->Release(x1, y1, 0, clicks, m);
  }
  void click(double px, double py, std::int64_t clicks = 1, Modifiers m = 0) { drag(px, py, px, py, clicks, m); }
  // Clicks clicks times at one point, each press counting one more.
  void clicks(double px, double py, int n, Modifiers m = 0) {
    for (int i = 1; i <= n; ++i) click(px, py, i, m);
  }
  const detail::textSelection& sel() { return e().selection.get(); }
  std::string copy() {
    w->Clipboard().Text = "unchanged";
    w->Key(KeyLetter('C'), PrimaryModifier);
    return w->Clipboard().Text;
  }
  std::pair<int, int> part(int t) {
    const editor* ed = e().state(id(t))->edit.get();
    return {ed->sel.anchor, ed->sel.caret};
  }
};

TEST(StaticSelection, DragAcrossThreeTextsCopiesThreeLines) {
  Fixture f;
  // From "b" of "beta" in the first text to the second "e" of "zeta eta" in the third.
  f.drag(Fixture::x(6), Fixture::y(0), Fixture::x(5), Fixture::y(2));
  EXPECT_EQ(f.sel().scope, f.scope());
  EXPECT_EQ(f.sel().anchor, f.at(0, 6));
  EXPECT_EQ(f.sel().caret, f.at(2, 5));
  EXPECT_FALSE(f.sel().dragging) << "the release ends the drag";
  f.frame();
  EXPECT_EQ(f.part(0), (std::pair{6, 16})) << "the rest of the first text";
  EXPECT_EQ(f.part(1), (std::pair{0, 13})) << "all of the second";
  EXPECT_EQ(f.part(2), (std::pair{0, 5})) << "the start of the third";
  EXPECT_EQ(f.e().committed.focused, f.id(0)) << "the pressed text takes the keyboard focus";
  EXPECT_EQ(f.copy(), "beta gamma\ndelta epsilon\nzeta ");
  const std::vector<SelectedText> want{
      {f.id(0), "alpha beta gamma", 6, 16}, {f.id(1), "delta epsilon", 0, 13}, {f.id(2), "zeta eta theta", 0, 5}};
  EXPECT_EQ(detail::selectedTexts(f.e(), f.scope()), want);
  f.frame();
  EXPECT_EQ(f.seenPieces, want) << "the container's SelectedTexts";
}

TEST(StaticSelection, DoubleClickDragKeepsTheWord) {
  Fixture f;
  // Double click on "epsilon" (runes 6 to 13 of the second text), then drag.
  const double px = Fixture::x(8), py = Fixture::y(1);
  f.click(px, py);
  f.w->Press(px, py, 0, 2);
  EXPECT_EQ(f.sel().anchor, f.at(1, 6));
  EXPECT_EQ(f.sel().caret, f.at(1, 13));
  f.w->Move(Fixture::x(7), py);
  EXPECT_EQ(f.sel().anchor, f.at(1, 6)) << "inside the word: the whole word stays";
  EXPECT_EQ(f.sel().caret, f.at(1, 13));
  f.w->Move(Fixture::x(7), Fixture::y(0));  // backwards, into "beta"
  EXPECT_EQ(f.sel().anchor, f.at(1, 13)) << "the word's end anchors a backward drag";
  EXPECT_EQ(f.sel().caret, f.at(0, 6)) << "whole words to the left";
  f.w->Move(Fixture::x(6), Fixture::y(2));  // forwards, into "eta"
  EXPECT_EQ(f.sel().anchor, f.at(1, 6)) << "the word's start anchors a forward drag";
  EXPECT_EQ(f.sel().caret, f.at(2, 8));
  f.w->Release(Fixture::x(6), Fixture::y(2), 0, 2);
  EXPECT_EQ(f.copy(), "epsilon\nzeta eta");
}

TEST(StaticSelection, TripleClickSelectsTheDisplayedLine) {
  Fixture f;
  // The second text wraps in 100 points: "one two three four " and "five six seven".
  f.texts[1] = "one two three four five six seven";
  f.style = [](Element b) { b.Width(120); };
  f.frame();
  for (int n : {3, 4}) {
    SCOPED_TRACE(n);
    f.clicks(Fixture::x(2), Fixture::y(1, 1), n);
    EXPECT_EQ(f.sel().unit, 3) << "four clicks act as three";
    EXPECT_EQ(f.sel().anchor, f.at(1, 19));
    EXPECT_EQ(f.sel().caret, f.at(1, 33));
    f.clicks(Fixture::x(3), Fixture::y(0), 1);  // a plain click elsewhere collapses it
    EXPECT_EQ(f.sel().anchor, f.sel().caret);
  }
}

TEST(StaticSelection, PressInPaddingStartsAtTheNearestLine) {
  Fixture f;
  // Below the third text, in the column's bottom padding: the end of the
  // third text; dragged up into the first.
  f.drag(20, 45, Fixture::x(6), Fixture::y(0));
  EXPECT_EQ(f.sel().anchor, f.at(2, 14));
  EXPECT_EQ(f.sel().caret, f.at(0, 6));
  // Left of the second text, in the left padding: its start.
  f.click(3, Fixture::y(1));
  EXPECT_EQ(f.sel().anchor, f.at(1, 0));
  EXPECT_EQ(f.sel().caret, f.at(1, 0));
  EXPECT_EQ(f.e().committed.focused, f.id(1));
}

TEST(StaticSelection, UnselectableChildStartsNothing) {
  Fixture f;
  f.extra = [](Context& c) { Text(c, "not for copying").Unselectable(); };
  f.frame();
  f.drag(Fixture::x(3), Fixture::y(3), Fixture::x(3), Fixture::y(0));
  EXPECT_EQ(f.sel().scope, 0u);
  EXPECT_TRUE(f.e().texts.size() == 3) << "the Unselectable text is not collected";
}

TEST(StaticSelection, ShiftExtendsAndDoubleClickReplacesTheAnchor) {
  Fixture f;
  f.click(Fixture::x(6), Fixture::y(0));
  f.click(Fixture::x(5), Fixture::y(2), 1, ModShift);
  EXPECT_EQ(f.sel().anchor, f.at(0, 6)) << "Shift keeps the anchor";
  EXPECT_EQ(f.sel().caret, f.at(2, 5));
  // A Shift double click on "theta" selects the word alone.
  f.click(Fixture::x(10), Fixture::y(2), 2, ModShift);
  EXPECT_EQ(f.sel().anchor, f.at(2, 9));
  EXPECT_EQ(f.sel().caret, f.at(2, 14));
}

TEST(StaticSelection, AutoScrollNearTheEdges) {
  Fixture f({.Width = 320, .Height = 300});
  f.texts.clear();
  for (int i = 0; i < 100; ++i) f.texts.push_back("line " + std::to_string(i));
  // A scroller 100 points tall: text i at y 10 + 10i before scrolling.
  f.custom = [&](Context& c) {
    Scroll(c).Height(100).Selectable().Padding(10).FontSize(10).Children([&] {
      for (const std::string& t : f.texts) f.ids.push_back(Text(c, t).ID());
    });
  };
  f.frame();
  detail::State* sc = f.e().state(f.e().state(f.id(0))->parent);
  ASSERT_TRUE(sc && (sc->flags & detail::kScrollY));
  struct Row {
    const char* name;
    double y;  // pointer, window points
    double step;
  } rows[] = {
      {"10 points below the bottom edge", 110, 16},
      {"8 points above the bottom edge", 92, 12},
      {"in the middle", 50, 0},
      {"4 points below the top edge", 4, -14},
  };
  f.w->Move(Fixture::x(1), 15);
  f.w->Press(Fixture::x(1), 15);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    f.w->Move(Fixture::x(1), r.y);
    const double before = sc->scrollY;
    f.w->Frame();
    EXPECT_EQ(sc->scrollY - before, r.step);
    EXPECT_EQ(f.w->FrameWanted(), r.step != 0) << "another frame follows a scroll";
  }
  // The caret followed the pointer over the content that scrolled under it.
  const int under = static_cast<int>((sc->scrollY + 4 - 10) / 10);
  EXPECT_EQ(f.sel().caret.id, f.id(under));
  f.w->Release(Fixture::x(1), 4);
  const double rest = sc->scrollY;
  f.w->Frame();
  EXPECT_EQ(sc->scrollY, rest) << "no scrolling once released";
}

TEST(StaticSelection, KeysCrossTexts) {
  struct Row {
    const char* name;
    double x, y;  // the click placing the collapsed selection
    Key key;
    Modifiers mods;
    int text, at;  // where the caret goes; the anchor stays at the click
  } rows[] = {
      {"Shift+Right at the end of a text", 200, Fixture::y(0), KeyRight, ModShift, 1, 0},
      {"Shift+Left at offset 0", 3, Fixture::y(1), KeyLeft, ModShift, 0, 16},
      {"Shift+Right inside a text", Fixture::x(3), Fixture::y(1), KeyRight, ModShift, 1, 4},
      {"Shift+Alt+Right by word", Fixture::x(0), Fixture::y(1), KeyRight, ModShift | ModAlt, 1, 5},
      {"Shift+Down from a last line, same x", Fixture::x(3), Fixture::y(0), KeyDown, ModShift, 1, 3},
      {"Shift+Up into the previous text", Fixture::x(4), Fixture::y(2), KeyUp, ModShift, 1, 4},
      {"Shift+Down on the last text goes to its end", Fixture::x(3), Fixture::y(2), KeyDown, ModShift, 2, 14},
      {"Shift+Up on the first text goes to its start", Fixture::x(3), Fixture::y(0), KeyUp, ModShift, 0, 0},
      {"Shift+primary+Down", Fixture::x(3), Fixture::y(0), KeyDown, ModShift | PrimaryModifier, 2, 14},
      {"Shift+Ctrl+Home", Fixture::x(3), Fixture::y(2), KeyHome, ModShift | ModCtrl, 0, 0},
      {"Shift+Ctrl+End", Fixture::x(3), Fixture::y(0), KeyEnd, ModShift | ModCtrl, 2, 14},
      {"Shift+End: the line's end", Fixture::x(3), Fixture::y(1), KeyEnd, ModShift, 1, 13},
  };
  Fixture f;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    f.click(r.x, r.y);
    const textPoint anchor = f.sel().anchor;
    EXPECT_TRUE(f.w->KeyDown(r.key, r.mods)) << "taken";
    f.w->KeyUp(r.key, r.mods);
    EXPECT_EQ(f.sel().anchor, anchor);
    EXPECT_EQ(f.sel().caret, f.at(r.text, r.at));
  }
  // Moving on vertically keeps the horizontal position across a short line.
  f.texts[1] = "de";
  f.frame();
  f.click(Fixture::x(9), Fixture::y(0));
  f.w->Key(KeyDown, ModShift);
  EXPECT_EQ(f.sel().caret, f.at(1, 2));
  f.w->Key(KeyDown, ModShift);
  EXPECT_EQ(f.sel().caret, f.at(2, 9)) << "back at the column the first Down started from";
}

TEST(StaticSelection, CopyAndSelectAll) {
  Fixture f;
  f.click(Fixture::x(3), Fixture::y(1));
  EXPECT_TRUE(f.w->KeyDown(KeyLetter('C'), PrimaryModifier)) << "handled with nothing selected";
  f.w->Clipboard().Text = "unchanged";
  EXPECT_EQ(f.copy(), "unchanged") << "an empty selection copies nothing";
  f.w->Key(KeyLetter('A'), PrimaryModifier);
  EXPECT_EQ(f.sel().anchor, f.at(0, 0));
  EXPECT_EQ(f.sel().caret, f.at(2, 14));
  EXPECT_EQ(f.copy(), "alpha beta gamma\ndelta epsilon\nzeta eta theta");
  // The same commands as edit commands from the platform or a menu.
  f.click(Fixture::x(3), Fixture::y(1));
  f.w->Command("selectAll");
  EXPECT_EQ(f.sel().caret, f.at(2, 14));
  f.w->Clipboard().Text.clear();
  f.w->Command("copy");
  EXPECT_EQ(f.w->Clipboard().Text, "alpha beta gamma\ndelta epsilon\nzeta eta theta");
  f.w->Command("cut");
  EXPECT_EQ(f.w->Clipboard().Text, "alpha beta gamma\ndelta epsilon\nzeta eta theta") << "static text ignores cut";
  EXPECT_EQ(f.sel().caret, f.at(2, 14));
  EXPECT_FALSE(detail::textSelectionCommand(f.e(), f.e().state(f.scope()), "copy"))
      << "the container is not a text of a scope";
}

TEST(StaticSelection, AppendedTextKeepsTheSelectionReplacedTextClearsIt) {
  Fixture f;
  f.drag(Fixture::x(6), Fixture::y(0), Fixture::x(5), Fixture::y(1));
  f.texts[1] += " and more";
  f.frame();
  EXPECT_EQ(f.sel().anchor, f.at(0, 6));
  EXPECT_EQ(f.sel().caret, f.at(1, 5));
  EXPECT_EQ(f.copy(), "beta gamma\ndelta");
  f.texts[2] = "changed, but not selected";
  f.frame();
  EXPECT_EQ(f.sel().scope, f.scope()) << "a text outside the selection may change";
  f.texts[0] = "replaced";
  f.frame();
  EXPECT_EQ(f.sel().scope, 0u);
  EXPECT_EQ(f.part(1), (std::pair{0, 0}));
}

TEST(StaticSelection, SelectionEndsWithItsTexts) {
  Fixture f;
  f.drag(Fixture::x(6), Fixture::y(0), Fixture::x(5), Fixture::y(1));
  f.style = [](Element b) { b.Disabled(true); };
  f.frame();
  EXPECT_EQ(f.sel().scope, 0u) << "disabled texts are not collected";
  f.style = nullptr;
  f.frame();
  f.drag(Fixture::x(6), Fixture::y(0), Fixture::x(5), Fixture::y(1));
  f.texts.pop_back();
  f.texts.pop_back();
  f.frame();
  EXPECT_EQ(f.sel().scope, 0u) << "the caret's text is gone";
}

TEST(StaticSelection, ContextMenuPressKeepsOrCollapses) {
  Fixture f;
  f.drag(Fixture::x(6), Fixture::y(0), Fixture::x(5), Fixture::y(2));
  detail::State* mid = f.e().state(f.id(1));
  EXPECT_TRUE(detail::textSelectionMenu(f.e(), mid, static_cast<float>(Fixture::x(3)),
                                        static_cast<float>(Fixture::y(1))));
  EXPECT_EQ(f.sel().anchor, f.at(0, 6)) << "inside: kept for the menu";
  EXPECT_EQ(f.sel().caret, f.at(2, 5));
  EXPECT_EQ(f.e().committed.focused, f.id(1));
  detail::State* last = f.e().state(f.id(2));
  EXPECT_TRUE(detail::textSelectionMenu(f.e(), last, static_cast<float>(Fixture::x(10)),
                                        static_cast<float>(Fixture::y(2))));
  EXPECT_EQ(f.sel().anchor, f.at(2, 10)) << "outside: collapsed at the press";
  EXPECT_EQ(f.sel().caret, f.at(2, 10));
  EXPECT_FALSE(detail::textSelectionMenu(f.e(), f.e().state(f.scope()), 0, 0)) << "not a text of a scope";
  // A selection not shown (the window lost focus) collapses even inside.
  f.drag(Fixture::x(6), Fixture::y(0), Fixture::x(5), Fixture::y(2));
  f.w->WindowFocus(false);
  EXPECT_TRUE(detail::textSelectionMenu(f.e(), mid, static_cast<float>(Fixture::x(3)),
                                        static_cast<float>(Fixture::y(1))));
  EXPECT_EQ(f.sel().anchor, f.at(1, 3));
}

// Through the window: a secondary press inside the selection opens the
// text's edit menu with Copy enabled, and choosing Copy copies the three
// pieces; one outside collapses the selection and Copy is disabled.
TEST(StaticSelection, ContextMenuThroughTheWindow) {
  Fixture f;
  f.drag(Fixture::x(6), Fixture::y(0), Fixture::x(5), Fixture::y(2));
  auto rightClick = [&](double px, double py) {
    f.w->Move(px, py);
    f.w->Press(px, py, 1);
    f.w->Release(px, py, 1);
    f.frame();
  };
  auto entry = [&](std::string_view label) -> const platform::MenuItem* {
    if (f.w->Popups.empty()) return nullptr;
    for (const platform::MenuItem& it : f.w->Popups.back().Menu.Items)
      if (it.Label == label) return &it;
    return nullptr;
  };
  rightClick(Fixture::x(3), Fixture::y(1));
  ASSERT_EQ(f.w->Popups.size(), 1u);
  EXPECT_EQ(f.sel().anchor, f.at(0, 6)) << "inside: kept for the menu";
  EXPECT_EQ(f.sel().caret, f.at(2, 5));
  const platform::MenuItem* copy = entry("Copy");
  ASSERT_NE(copy, nullptr);
  EXPECT_TRUE(copy->Enabled);
  EXPECT_EQ(entry("Cut"), nullptr) << "static text is read-only";
  f.w->Clipboard().Text = "unchanged";
  f.w->ChooseMenuItem(copy->ID);
  EXPECT_EQ(f.w->Clipboard().Text, "beta gamma\ndelta epsilon\nzeta ");

  rightClick(Fixture::x(10), Fixture::y(2));
  ASSERT_EQ(f.w->Popups.size(), 2u);
  EXPECT_EQ(f.sel().anchor, f.at(2, 10)) << "outside: collapsed at the press";
  ASSERT_NE(entry("Copy"), nullptr);
  EXPECT_FALSE(entry("Copy")->Enabled);
}

TEST(StaticSelection, CopyHookPayloadReplacesThePlainText) {
  Fixture f;
  std::vector<SelectedText> seen;
  f.style = [&](Element b) {
    b.CopyData([&](const std::vector<SelectedText>& pieces) {
      seen = pieces;
      return transfer::TextData("custom payload");
    });
  };
  f.frame();
  f.drag(Fixture::x(6), Fixture::y(0), Fixture::x(5), Fixture::y(1));
  EXPECT_EQ(f.copy(), "unchanged") << "no plain text written";
  ASSERT_TRUE(f.w->Clipboard().Data);
  auto bytes = f.w->Clipboard().Data->Read("text/plain");
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(std::string(bytes->begin(), bytes->end()), "custom payload");
  EXPECT_EQ(seen, (std::vector<SelectedText>{{f.id(0), "alpha beta gamma", 6, 16}, {f.id(1), "delta epsilon", 0, 5}}));
}

TEST(StaticSelection, HitsInsideARotatedContainer) {
  Fixture f;
  // Turned half a revolution about its centre: the column's box is
  // (0, 0, 320, 50), so layout point (x, y) shows at (320 − x, 50 − y).
  f.style = [](Element b) { b.Rotate(180); };
  f.frame();
  f.drag(320 - Fixture::x(6), 50 - Fixture::y(0), 320 - Fixture::x(5), 50 - Fixture::y(2));
  EXPECT_EQ(f.sel().anchor, f.at(0, 6));
  EXPECT_EQ(f.sel().caret, f.at(2, 5));
  EXPECT_EQ(f.copy(), "beta gamma\ndelta epsilon\nzeta ");
  // The nearest line is found through the transform too: right of the
  // column's shown box, level with the second text.
  f.click(318, 50 - Fixture::y(1));
  EXPECT_EQ(f.sel().caret, f.at(1, 0));
}

TEST(StaticSelection, TextSelectableByItselfKeepsItsOwnEditor) {
  Fixture f;
  std::uint64_t alone = 0;
  f.custom = [&](Context& c) { alone = Text(c, "on its own").Selectable().FontSize(10).ID(); };
  f.frame();
  detail::State* st = f.e().state(alone);
  ASSERT_TRUE(st && st->edit.get());
  EXPECT_EQ(st->textScope, 0u);
  EXPECT_TRUE(st->edit.get()->readOnly);
  f.w->Move(1, 5), f.w->Press(1, 5), f.w->Move(20, 5), f.w->Release(20, 5);
  EXPECT_EQ(f.sel().scope, 0u) << "not part of the shared selection";
  EXPECT_EQ(f.e().committed.focused, st->id);
}

}  // namespace
}  // namespace velk::ui
