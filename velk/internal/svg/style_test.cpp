/*
 * Tests ComputeStyle, ParsePaint and URLID with tables of rows. A fixture adds elements with
 * hand-written declarations to a Tree and computes each one's style under a chosen parent style
 * and viewport. Each row then checks the resulting style, or the parsed value, with a predicate or
 * expected fields.
 */
#include "velk/internal/svg/style.h"

#include <cmath>

#include <gtest/gtest.h>

namespace velk::svg {
namespace {

// Elements with hand-made Props, as the cascade leaves them.
class StyleTest : public ::testing::Test {
 protected:
  // The element lives in tree_, so the string views in a computed style stay valid for the whole
  // test.
  const Elem& elem(std::vector<Decl> props) {
    Elem& e = tree_.Add("rect", nullptr);
    e.Props = std::move(props);
    return e;
  }
  // The default 100 × 100 viewport gives a diagonal of exactly 100, so percentages read as plain
  // lengths.
  Style compute(std::vector<Decl> props, const Style& parent = InitialStyle(), double vw = 100, double vh = 100) {
    return ComputeStyle(elem(std::move(props)), parent, vw, vh);
  }
  Tree tree_;
};

// Fill and stroke carry over to a child, while opacity and clip-path fall back to their initial
// values unless inherited explicitly.
TEST_F(StyleTest, Inheritance) {
  Style group = compute({{"fill", "none"}, {"opacity", "0.5"}, {"clip-path", "url(#c)"}, {"stroke", "red"}});
  Style kid = compute({}, group);
  EXPECT_EQ(kid.Fill.Kind, kPaintNone);  // fill inherits
  EXPECT_EQ(kid.Stroke.Kind, kPaintColor);
  EXPECT_EQ(kid.Opacity, 1);             // opacity does not
  EXPECT_TRUE(kid.ClipPath.empty());
  // An explicit "inherit" pulls the group's opacity of 0.5 into the child.
  EXPECT_EQ(compute({{"opacity", "inherit"}, {"clip-path", "inherit"}}, group).Opacity, 0.5);
}

// Each row computes a style from its declarations under its parent, or the initial style, and
// checks one aspect with its predicate.
TEST_F(StyleTest, Properties) {
  const Style base = InitialStyle();
  // The parent for the dash rows, with a known list {4, 2} to inherit or replace.
  Style dashed = compute({{"stroke-dasharray", "4 2"}, {"stroke-width", "7"}});
  // A null parent means the initial style; the viewport defaults to 100 × 100.
  struct Row {
    std::string name;
    std::vector<Decl> props;
    std::function<bool(const Style&)> check;
    const Style* parent = nullptr;
    double vw = 100, vh = 100;
  };
  // Worked values: 10% at 200 × 100 is 10 × sqrt(25000) / 100 ≈ 15.811; 1in is 96; "5 3 2" repeats
  // to six lengths; a 10% offset at diagonal 100 is 10. Rows with two declarations check that a
  // later invalid one keeps or replaces the earlier value.
  const Row rows[] = {
      {"negative width ignored", {{"stroke-width", "3"}, {"stroke-width", "-1"}},
       [](const Style& s) { return s.StrokeWidth == 3; }},
      {"width percent of the diagonal", {{"stroke-width", "10%"}},
       [](const Style& s) { return std::abs(s.StrokeWidth - 15.811388300841896) < 1e-9; }, nullptr, 200, 100},
      {"width with a unit", {{"stroke-width", "1in"}}, [](const Style& s) { return s.StrokeWidth == 96; }},
      {"miter below 1 ignored", {{"stroke-miterlimit", "0.5"}}, [](const Style& s) { return s.MiterLimit == 4; }},
      {"miter 1 accepted", {{"stroke-miterlimit", "1"}}, [](const Style& s) { return s.MiterLimit == 1; }},
      {"invalid dashes make a solid stroke", {{"stroke-dasharray", "5,x"}},
       [](const Style& s) { return s.Dashes == nullptr; }, &dashed},
      {"dashes inherit", {}, [](const Style& s) { return s.Dashes && *s.Dashes == std::vector<double>{4, 2}; },
       &dashed},
      {"dashes inherit explicitly", {{"stroke-dasharray", "1"}, {"stroke-dasharray", "inherit"}},
       [](const Style& s) { return s.Dashes && *s.Dashes == std::vector<double>{4, 2}; }, &dashed},
      {"odd dashes repeat", {{"stroke-dasharray", "5 3 2"}},
       [](const Style& s) { return s.Dashes && s.Dashes->size() == 6; }},
      {"dash offset percent", {{"stroke-dashoffset", "10%"}},
       [](const Style& s) { return std::abs(s.DashOffset - 10) < 1e-9; }},
      {"display NONE displays", {{"display", "NONE"}}, [](const Style& s) { return s.Display; }},
      {"display inline displays", {{"display", "none"}, {"display", "inline"}},
       [](const Style& s) { return s.Display; }},
      {"display none", {{"display", "none"}}, [](const Style& s) { return !s.Display; }},
      {"visibility hidden", {{"visibility", "hidden"}}, [](const Style& s) { return !s.Visible; }},
      {"visibility collapse then bogus", {{"visibility", "collapse"}, {"visibility", "bogus"}},
       [](const Style& s) { return !s.Visible; }},
      {"fill with fallback none", {{"fill", "url(#g) none"}},
       [](const Style& s) { return s.Fill.Kind == kPaintURL && s.Fill.ID == "g" && s.Fill.Fallback == kPaintNone; }},
      {"two urls invalid", {{"fill", "red"}, {"fill", "url(#a) url(#b)"}},
       [](const Style& s) { return s.Fill.Kind == kPaintColor && s.Fill.Color == Rgba{1, 0, 0, 1}; }},
      {"URL in capitals ignored", {{"fill", "none"}, {"fill", "URL(#g)"}},
       [](const Style& s) { return s.Fill.Kind == kPaintNone; }},
      {"color currentColor changes nothing", {{"color", "red"}, {"color", "currentColor"}},
       [](const Style& s) { return s.ColorSet && s.Color == Rgba{1, 0, 0, 1}; }},
      {"stop-color currentcolor", {{"stop-color", "currentcolor"}},
       [](const Style& s) { return s.StopColor.Kind == kPaintCurrent; }},
      {"stroke first", {{"paint-order", "markers stroke fill"}}, [](const Style& s) { return s.StrokeFirst; }},
      {"paint-order normal", {{"paint-order", "stroke"}, {"paint-order", "normal"}},
       [](const Style& s) { return !s.StrokeFirst; }},
      {"mask-type ALPHA is luminance", {{"mask-type", "ALPHA"}}, [](const Style& s) { return !s.MaskAlpha; }},
      {"mask-type alpha", {{"mask-type", "alpha"}}, [](const Style& s) { return s.MaskAlpha; }},
      {"fill-rule EvenOdd ignored", {{"fill-rule", "evenodd"}, {"fill-rule", "EvenOdd"}},
       [](const Style& s) { return s.FillEvenOdd; }},
      {"clip-rule", {{"clip-rule", "evenodd"}}, [](const Style& s) { return s.ClipEvenOdd && !s.FillEvenOdd; }},
      {"fill-opacity percent", {{"fill-opacity", "50%"}}, [](const Style& s) { return s.FillOpacity == 0.5; }},
      {"fill-opacity clamped", {{"fill-opacity", "2"}}, [](const Style& s) { return s.FillOpacity == 1; }},
      {"fill-opacity abc keeps", {{"fill-opacity", "0.3"}, {"fill-opacity", "abc"}},
       [](const Style& s) { return s.FillOpacity == 0.3; }},
      {"caps and joins", {{"stroke-linecap", "square"}, {"stroke-linejoin", "bevel"}, {"stroke-linejoin", "arcs"}},
       [](const Style& s) { return s.Cap == 2 && s.Join == 0; }},
      {"clip-path none", {{"clip-path", "url(#c)"}, {"clip-path", "none"}},
       [](const Style& s) { return s.ClipPath.empty(); }},
      {"mask reference", {{"mask", "url( '#m' )"}}, [](const Style& s) { return s.Mask == "m"; }},
  };
  for (const Row& r : rows) {
    // Names the row in any failure message.
    SCOPED_TRACE(r.name);
    EXPECT_TRUE(r.check(compute(r.props, r.parent != nullptr ? *r.parent : base, r.vw, r.vh)));
  }
}

// Rows that expect failure must yield no value; the others also check kind, id and fallback.
TEST(PaintTest, ParsePaint) {
  struct Row {
    std::string in;
    bool ok;
    uint8_t kind = kPaintNone;
    std::string id;
    uint8_t fallback = kPaintNone;
  };
  const Row rows[] = {
      {"none", true, kPaintNone},
      {" red ", true, kPaintColor},
      {"CurrentColor", true, kPaintCurrent},
      {"url(#g)", true, kPaintURL, "g"},
      {"url(#g) red", true, kPaintURL, "g", kPaintColor},
      {"url(#g) currentColor", true, kPaintURL, "g", kPaintCurrent},
      {"url(#g) none", true, kPaintURL, "g", kPaintNone},
      {"url(#g) url(#h)", false},
      {"url(#g) bogus", false},
      {"url(g)", false},
      {"url(#)", false},
      {"URL(#g)", false},
      {"None", false},
      {"", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    auto p = ParsePaint(r.in);
    // ASSERT stops the row before an empty optional is dereferenced.
    ASSERT_EQ(p.has_value(), r.ok);
    if (!r.ok) continue;
    EXPECT_EQ(p->Kind, r.kind);
    EXPECT_EQ(p->ID, r.id);
    EXPECT_EQ(p->Fallback, r.fallback);
  }
}

// An empty expected id means the value is not a local reference. The mixed-quote row shows every
// quote stripped, and "url(#a) red" shows trailing text ignored.
TEST(PaintTest, URLID) {
  struct Row {
    std::string in, want;
  };
  const Row rows[] = {
      {"url(#a)", "a"},     {" url( #a ) ", "a"},   {"url(\"#a\")", "a"},  {"url('#a')", "a"},
      {"url(x.svg#a)", ""}, {"url(#a", ""},         {"none", ""},          {"url()", ""},
      {"url(#a) red", "a"}, {"url(\"'#b'\")", "b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(URLID(r.in), r.want);
  }
}

}  // namespace
}  // namespace velk::svg
