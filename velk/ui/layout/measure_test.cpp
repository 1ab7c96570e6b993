/*
 * Tests the measuring functions against the space-breaking text engine, where each rune is half
 * the font size wide, so every expected width can be worked out by hand. Each test builds a single
 * frame with a Fixture, takes the node that the view returned, and calls the detail functions on
 * that node directly. The tests cover intrinsic widths of leaves, rows and scrollers, fit-content
 * widths, the four-width height memo, inherited text style and alignment mapping, and the two
 * layouts each text element holds.
 */
#include <gtest/gtest.h>

#include <functional>
#include <memory>

#include "velk/internal/text/texttest/breaking.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/layout/measure.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// The string the tests' text inputs edit.
std::string inputText;

using detail::Node;

// A window measuring with the space-breaking text engine (every rune half
// the font size wide).
struct Fixture : uitest::ViewWindow {
  Fixture() : ViewWindow(text::texttest::NewBreakingSystem()) {}
  // Builds one frame and returns the node the view made.
  Node& one(const std::function<Element(Context&)>& make) {
    Node* n = nullptr;
    // The view is reset before returning because it captures make and n by reference, and both are
    // locals that end with this call.
    view = [&](Context& c) { n = detail::nodeOf(make(c)); };
    frame();
    view = [](Context&) {};
    return *n;
  }
};

// 10 runes, 4 words of 10, a word of 5: 60 runes, 300 points at size 10.
constexpr std::string_view kWords = "aaaaaaaaaa bbbbbbbbbb cccccccccc dddddddddd eeeeeeeeee fffff";

TEST(Measure, IntrinsicWidths) {
  struct Row {
    const char* name;
    std::function<Element(Context&)> make;
    float max, min;
  };
  // Unsized text uses the root theme's 13-point size, so a rune is 6.5 wide: "aaaa bbbb" is 9
  // runes, 58.5. The text input gives 200 + 2×5 and 0 + 2×5. The wrapping row gives 30+4+50+2 = 86
  // at max and the widest child 50 + 2 = 52 at min.
  const Row rows[] = {
      {"a text input: 200 plus padding, min-content its padding", [](Context& c) { return TextInputBase(c, &inputText).Padding(5); },
       210, 10},
      {"a wrapping row's min-content is its widest child",
       [](Context& c) {
         return Box(c).Row().Wrap().Gap(4).Padding(1).Children([&] {
           Box(c).Size(30, 10);
           Box(c).Size(50, 10);
         });
       },
       86, 52},
      {"a horizontal scroller's min-content is its padding",
       [](Context& c) { return ScrollHorizontal(c).Padding(3).Children([&] { Box(c).Size(100, 10); }); }, 106, 6},
      {"a row child with basis 80 and grow 0 gives min(content, basis) or its minimum",
       [](Context& c) {
         // Inner text is 14 runes (91) at max and 4 runes (26) at min-content. With grow 0 the max
         // is capped at basis 80. The min stays at 26 because min(26, 80) is 26 and the automatic
         // minimum is also 26.
         return Box(c).Row().Children([&] { Box(c).Basis(80).Children([&] { Text(c, "aaaa bbbb cccc"); }); });
       },
       80, 26},
      {"a single line's min-content is 0", [](Context& c) { return Text(c, "aaaa bbbb").SingleLine(); }, 58.5f, 0},
      {"no wrapping: min-content is max-content", [](Context& c) { return Text(c, "aaaa bbbb").NoWrap(); }, 58.5f,
       58.5f},
      {"a set width wins", [](Context& c) { return Text(c, "aaaa bbbb").Width(20).Padding(2); }, 20, 20},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    Node& n = f.one(r.make);
    // Both intrinsic sizes are read from the same node, so the second read can come from the
    // node's memo.
    EXPECT_FLOAT_EQ(detail::intrinsic(n, true), r.max);
    EXPECT_FLOAT_EQ(detail::intrinsic(n, false), r.min);
  }
}

TEST(Measure, FitWidth) {
  Fixture f;
  // At size 10 a rune is 5 wide: the 60 runes give 300, and the longest word, 10 runes, gives 50.
  Node& t = f.one([](Context& c) { return Text(c, kWords).FontSize(10); });
  EXPECT_FLOAT_EQ(detail::intrinsic(t, true), 300);
  EXPECT_FLOAT_EQ(detail::intrinsic(t, false), 50);
  // The fit width is clamped between min-content 50 and max-content 300: avail 400 gives 300, 200
  // gives 200, and 30 gives 50.
  EXPECT_FLOAT_EQ(detail::fitWidth(t, 400, 400), 300);
  EXPECT_FLOAT_EQ(detail::fitWidth(t, 200, 200), 200);
  EXPECT_FLOAT_EQ(detail::fitWidth(t, 30, 30), 50);
  Node& a = f.one([](Context& c) { return Box(c).AspectRatio(2).Height(40); });
  // The width comes from the set height times the aspect ratio: 40 × 2.
  EXPECT_FLOAT_EQ(detail::fitWidth(a, 400, 400), 80);
}

TEST(Measure, HeightsRememberFourWidths) {
  Fixture f;
  Node& t = f.one([](Context& c) { return Text(c, kWords).FontSize(10).Padding(1); });
  // Clears the memos the frame filled, so nmeasure counts only the calls below.
  t.measured = {};
  // Width 302 less padding 1 on each side leaves 300, one line of height 10, plus 2 padding,
  // giving 12.
  EXPECT_FLOAT_EQ(detail::heightAt(t, 302, detail::kInf), 12) << "one line";
  EXPECT_FLOAT_EQ(detail::heightAt(t, 152, detail::kInf), 32) << "two words a line: 3 lines";
  // Fills the third and fourth memo entries (100, 90); 80 is the fifth width, which is computed
  // but not stored.
  for (float w : {100.0f, 90.0f, 80.0f}) detail::heightAt(t, w, detail::kInf);
  EXPECT_EQ(t.measured.nmeasure, 4);
  EXPECT_EQ(t.measured.measures[3].availW, 90) << "the fifth width, 80, is not remembered";
  // LayoutsMade counts engine layouts, so an unchanged count shows that the answer came from the
  // memo.
  std::uint64_t made = f.sys->LayoutsMade();
  // Writing a wrong height into the memo proves the stored value is returned without any
  // recomputation.
  t.measured.measures[0].h = 7;  // a remembered height is answered as it is
  EXPECT_FLOAT_EQ(detail::naturalHeight(t, 302, detail::kInf), 7);
  EXPECT_EQ(f.sys->LayoutsMade(), made);
}

TEST(Measure, TextStyleAndParams) {
  Fixture f;
  Node& inherits = f.one([](Context& c) {
    Element t;
    // The box sets only the size and the text sets only the colour, so the text's resolved style
    // takes each field from a different node.
    Box(c).FontSize(20).Children([&] { t = Text(c, "x").TextColor(RGBA(1, 2, 3)); });
    return t;
  });
  EXPECT_EQ(detail::resolvedText(inherits).size, 20);
  EXPECT_EQ(detail::resolvedText(inherits).color, RGBA(1, 2, 3));
  Node& theme = f.one([](Context& c) { return Text(c, "x").TextColor(RGBA(1, 2, 3)); });
  EXPECT_EQ(detail::resolvedText(theme).size, 13) << "the root's theme size";
  Node& fixed = f.one([](Context& c) { return Text(c, "x").FontSize(14).FixedLineHeight(21); });
  // A fixed line height becomes a multiple of the size: 21 / 14 = 1.5.
  EXPECT_FLOAT_EQ(detail::textParams(fixed, 0).Style.LineHeight, 1.5f);
  Node& multiple = f.one([](Context& c) { return Text(c, "x").LineHeight(1.2f); });
  EXPECT_FLOAT_EQ(detail::textParams(multiple, 0).Style.LineHeight, 1.2f);
  struct AlignRow {
    Align align;
    bool rtl;
    text::Align want;
  };
  // Each expected value is text::Align given as a number. Right-to-left End gives 3 and Start
  // gives 4. Center gives 1 in either direction. Left-to-right End gives 2 and Start gives 0.
  for (AlignRow r : {AlignRow{AlignEnd, true, 3}, AlignRow{AlignStart, true, 4}, AlignRow{AlignCenter, true, 1},
                     AlignRow{AlignEnd, false, 2}, AlignRow{AlignStart, false, 0}}) {
    SCOPED_TRACE(testing::Message() << int(r.align) << (r.rtl ? " rtl" : " ltr"));
    Node& n = f.one([&](Context& c) { return Text(c, "x").TextAlign(r.align).Direction(r.rtl ? RTL : LTR); });
    EXPECT_EQ(detail::textParams(n, 0).Align, r.want);
  }
}

TEST(Measure, HeldTextKeepsTwoLayouts) {
  Fixture f;
  Node& t = f.one([](Context& c) { return Text(c, kWords).FontSize(10); });
  // Widths 100 and 200 fill both held slots; asking again for either width must return the same
  // layout object.
  text::LayoutRef a = detail::textLayout(t, 100), b = detail::textLayout(t, 200);
  EXPECT_EQ(detail::textLayout(t, 100), a);
  EXPECT_EQ(detail::textLayout(t, 200), b);
  EXPECT_EQ(detail::textLayout(t, 100)->Params.Width, 100);
  // Width 300 misses both slots and takes the one the rotation points at, which holds the
  // width-100 layout.
  detail::textLayout(t, 300);  // replaces the older of the two
  detail::HeldText* h = t.st->text.peek();
  ASSERT_NE(h, nullptr);
  int kept = 0;
  // Exactly one of the first two layouts survives, because each miss replaces a single slot.
  for (const auto& l : h->at) kept += l == a || l == b;
  EXPECT_EQ(kept, 1);
}

}  // namespace
}  // namespace velk::ui
