/*
 * Checks the sheet parser's parts with table-driven rows, then tests the cascade end to end. Each
 * document goes through ParseXML and Cascade, the element with id "t" is found, and its style,
 * computed along its ancestors, is compared with the expected value. Further tests pin exact Props
 * after folding and the rule and candidate limits. A randomized test checks that folded Props
 * compute the same style as the unfolded list in several viewports.
 */
#include "velk/internal/svg/css.h"

#include <cfloat>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/svg/style.h"

namespace velk::svg {
namespace {

TEST(CSSTest, ParseSelector) {
  struct Row {
    std::string in;
    bool ok;
    Selector want;
  };
  // Spec adds 1 per type, 100 per class and 10000 per id: "rect#a.b" is 10000 + 100 + 1 = 10101,
  // and "#a#b" keeps the later id but counts both, giving 20000.
  const Row rows[] = {
      {"rect", true, {"rect", "", {}, 1}},
      {"*", true, {"", "", {}, 0}},
      {"*.a", true, {"", "", {"a"}, 100}},
      {".a.b", true, {"", "", {"a", "b"}, 200}},
      {"#a", true, {"", "a", {}, 10000}},
      {"rect#a.b", true, {"rect", "a", {"b"}, 10101}},
      {"#a#b", true, {"", "b", {}, 20000}},
      {"g-1_x", true, {"g-1_x", "", {}, 1}},
      {"ünï.çlass", true, {"ünï", "", {"çlass"}, 101}},
      {"", false, {}},
      {"rect:hover", false, {}},
      {"[x]", false, {}},
      {"svg > g", false, {}},
      {"g rect", false, {}},
      {"a+b", false, {}},
      {"a~b", false, {}},
      {".", false, {}},
      {"#", false, {}},
      {"a..b", false, {}},
      {"*rect", false, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    auto sel = ParseSelector(r.in);
    // ASSERT ends the test on a mismatch, so an empty optional is never dereferenced below.
    ASSERT_EQ(sel.has_value(), r.ok);
    if (r.ok) {
      EXPECT_EQ(*sel, r.want);
    }
  }
}

TEST(CSSTest, TextRoutines) {
  EXPECT_EQ(StripComments("a/*x*/b"), "a b");
  EXPECT_EQ(StripComments("a/*x*/b/**/c"), "a b c");
  EXPECT_EQ(StripComments("a/*/b*/c"), "a c");
  EXPECT_EQ(StripComments("a /* never closed"), "a ");
  EXPECT_EQ(StripComments("plain"), "plain");

  // The outer "}" sits at index 6 where depth returns to 0, so the result is 7.
  EXPECT_EQ(BlockEnd("{a{b}c}d", 0), 7u);
  EXPECT_EQ(BlockEnd("x{a}", 1), 4u);
  EXPECT_EQ(BlockEnd("{a{b}", 0), 5u);  // never closed: the end of the text

  EXPECT_TRUE(IsNameChar('-'));
  // A UTF-8 lead byte counts as a name character.
  EXPECT_TRUE(IsNameChar('\xc3'));
  EXPECT_FALSE(IsNameChar(':'));
  // "ab-c" are name characters and the space is not, so 4.
  EXPECT_EQ(NameEnd("ab-c d", 0), 4u);
}

TEST(CSSTest, ParseDecls) {
  struct Row {
    std::string in;
    std::vector<Decl> want;
  };
  // "url(a;b)" shows the ";" split ignoring parentheses. "! important" with a space is not the
  // marker and stays in the value. "fill:; stroke" yields nothing: one value is empty and the
  // other piece has no colon.
  const Row rows[] = {
      {"fill:red;;stroke : blue", {{"fill", "red"}, {"stroke", "blue"}}},
      {"FILL: red", {{"fill", "red"}}},
      {"font-size: 3; transform: scale(2)", {}},
      {"fill: red !IMPORTANT", {{"fill", "red"}}},
      {"fill: red ! important", {{"fill", "red ! important"}}},
      {"fill:; stroke", {}},
      {"fill: url(a;b)", {{"fill", "url(a"}}},
      {"  opacity :  0.5  ", {{"opacity", "0.5"}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(ParseDecls(r.in), r.want);
  }
}

TEST(CSSTest, ParseCSS) {
  struct Row {
    std::string name, sheet;
    std::vector<std::string> tags;  // one per rule: its selector's type, id or first class
  };
  // Same order Cascade uses to bucket rules: id, then first class, then type, else "*".
  auto key = [](const Rule& r) {
    if (!r.Sel.ID.empty()) return "#" + r.Sel.ID;
    if (!r.Sel.Classes.empty()) return "." + r.Sel.Classes.front();
    return r.Sel.Tag.empty() ? std::string("*") : r.Sel.Tag;
  };
  // In "nested braces" the inner "b {x}" has no colon and adds nothing, and brace depth lets "c"
  // start after the outer "}". The HTML comment markers are skipped alone, keeping the rule
  // between them.
  const Row rows[] = {
      {"list with a combinator", "rect, g rect {fill: blue}", {"rect"}},
      {"invalid selectors", "rect:hover {fill: red} [x] {fill: red} svg > g {fill: red}", {}},
      {"html comment wrapper", "<!-- rect {fill: red} -->", {"rect"}},
      {"media block dropped", "@media screen { rect {fill: red} } circle {fill: red}", {"circle"}},
      {"import statement", "@import url(x.css); .a {fill: red}", {".a"}},
      {"unterminated comment", "rect {fill: red} /* circle {fill: red}", {"rect"}},
      {"comment in selectors", "rect/* x */, #i {fill: red}", {"rect", "#i"}},
      {"no block", "rect fill: red", {}},
      {"unclosed block", "rect {fill: red", {"rect"}},
      {"nested braces", "a {fill: red; b {x}} c {fill: red}", {"a", "c"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::vector<Rule> rules = ParseCSS(r.sheet);
    std::vector<std::string> got;
    for (const Rule& rule : rules) got.push_back(key(rule));
    EXPECT_EQ(got, r.tags);
  }

  std::vector<Rule> rules = ParseCSS("rect, .a { fill: red; stroke: blue /* c */ }");
  ASSERT_EQ(rules.size(), 2u);
  // Compares pointers: both rules of one selector list hold the same shared block.
  EXPECT_EQ(rules[0].Decls, rules[1].Decls);  // one list shared
  // The comment inside the block is stripped before the declarations are split.
  EXPECT_EQ(*rules[0].Decls, (std::vector<Decl>{{"fill", "red"}, {"stroke", "blue"}}));
  // The max_rules argument stops parsing at two rules.
  EXPECT_EQ(ParseCSS("a{} b{} c{}", 2).size(), 2u);
}

TEST(CSSTest, SelectorMatch) {
  Tree t;
  Elem& e = t.Add("rect", nullptr);
  // The class attribute carries padding and a tab; matching sees the fields "a" and "b".
  e.Attrs = {{"class", " a\tb  "}, {"id", "x"}};
  struct Row {
    std::string sel;
    bool want;
  };
  const Row rows[] = {
      {"rect", true}, {"RECT", false}, {"*", true},     {".a", true},     {".a.b", true},
      {".a.c", false}, {"#x", true},   {"#X", false},   {"rect#x.b", true}, {"circle.a", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.sel);
    // Type and id match case-sensitively, as the "RECT" and "#X" rows expect.
    EXPECT_EQ(ParseSelector(r.sel)->Match(e), r.want);
  }
}

// The cascade over parsed documents; each row's element "t" is looked at.
class CascadeTest : public ::testing::Test {
 protected:
  // Keeps the tree in tree_, so the returned pointer stays valid until the next call. Returns null
  // when no element has id "t"; with several, the last one walked wins.
  const Elem* cascade(std::string_view doc) {
    auto tree = ParseXML(doc);
    EXPECT_TRUE(tree.has_value()) << (tree ? "" : tree.error().Text());
    if (!tree) return nullptr;
    tree_ = std::move(*tree);
    Cascade(*tree_.Root());
    const Elem* found = nullptr;
    Walk(std::as_const(*tree_.Root()), [&](const Elem& e) {
      if (const std::string* id = e.Get("id"); id != nullptr && *id == "t") found = &e;
    });
    return found;
  }
  // The computed style of e along its ancestors in a 100 × 100 viewport.
  static Style styleOf(const Elem& e, double vw = 100, double vh = 100) {
    // Recursing to the root from InitialStyle lets inherited values, such as a group's fill, reach
    // e.
    Style parent = e.Parent != nullptr ? styleOf(*e.Parent, vw, vh) : InitialStyle();
    return ComputeStyle(e, parent, vw, vh);
  }
  Tree tree_;
};

TEST_F(CascadeTest, Precedence) {
  struct Row {
    std::string name, doc;
    Rgba fill;
  };
  // green is CSS green (0, 128, 0), distinct from lime. The {0, 0, 0, 1} rows below expect black,
  // the initial fill, when nothing applies.
  const Rgba red{1, 0, 0, 1}, blue{0, 0, 1, 1}, green{0, 128.0 / 255, 0, 1}, lime{0, 1, 0, 1};
  // !important never outranks a later rule or the style attribute. A capital attribute name is
  // ignored while a capital sheet property works, since only declaration names are lowercased. The
  // CDATA row expects red despite an XML comment inside the value.
  const Row rows[] = {
      {"id beats class beats type",
       R"~(<svg><style>#t {fill: red} .b {fill: blue} rect {fill: lime}</style><rect id="t" class="b"/></svg>)~", red},
      {"the same, reversed",
       R"~(<svg><style>rect {fill: lime} .b {fill: blue} #t {fill: red}</style><rect id="t" class="b"/></svg>)~", red},
      {"later of equal specificity", R"~(<svg><style>.a {fill: red} .b {fill: blue}</style><rect id="t" class="b a"/></svg>)~",
       blue},
      {"sheet over attribute", R"~(<svg><style>rect {fill: blue}</style><rect id="t" fill="red"/></svg>)~", blue},
      {"style attribute over sheet and attribute",
       R"~(<svg><style>rect {fill: blue}</style><rect id="t" fill="red" style="fill: green"/></svg>)~", green},
      {"important loses to a later rule",
       R"~(<svg><style>rect {fill: red !important} rect {fill: blue}</style><rect id="t"/></svg>)~", blue},
      {"important loses to the style attribute",
       R"~(<svg><style>rect {fill: red !important}</style><rect id="t" style="fill: lime"/></svg>)~", lime},
      {"both classes required", R"~(<svg><style>.a.b {fill: red}</style><rect id="t" class="a"/></svg>)~", {0, 0, 0, 1}},
      {"two classes, specificity 200",
       R"~(<svg><style>.a.b {fill: red} .c {fill: blue}</style><rect id="t" class="c b a"/></svg>)~", red},
      {"scss ignored", R"~(<svg><style type="text/scss">rect {fill: red}</style><rect id="t"/></svg>)~", {0, 0, 0, 1}},
      {"css type accepted", R"~(<svg><style type="text/css">rect {fill: red}</style><rect id="t"/></svg>)~", red},
      {"capital attribute ignored", R"~(<svg><rect id="t" Fill="red"/></svg>)~", {0, 0, 0, 1}},
      {"capital sheet property", R"~(<svg><style>rect {FILL: red}</style><rect id="t"/></svg>)~", red},
      {"style split by comment and cdata",
       R"~(<svg><style>rect {fill:<!-- x --> red} <![CDATA[ #t {stroke: blue} ]]></style><rect id="t"/></svg>)~",
       red},
      {"inherited through a group", R"~(<svg><style>g {fill: blue}</style><g><rect id="t"/></g></svg>)~", blue},
      {"a comment before a style declaration", R"~(<svg><rect id="t" style="/*x*/fill:green"/></svg>)~", green},
      {"a comment inside a style value", R"~(<svg><rect id="t" style="fill:/* red */green"/></svg>)~", green},
      {"a comment holding a declaration", R"~(<svg><rect id="t" style="fill:green;/*fill:red*/"/></svg>)~", green},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const Elem* e = cascade(r.doc);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(styleOf(*e).Fill.Color, r.fill);
  }
}

TEST_F(CascadeTest, RepeatedClassAppliesOnce) {
  // Class "a a" looks up the same bucket twice; unique drops the repeat, and the attribute fill
  // stays ahead of the sheet stroke.
  const Elem* e = cascade(R"~(<svg><style>.a {stroke: red}</style><rect id="t" class="a a" fill="blue"/></svg>)~");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Props, (std::vector<Decl>{{"fill", "blue"}, {"stroke", "red"}}));
}

TEST_F(CascadeTest, FontAndTransformHaveNoEffect) {
  // font-size, transform and font-family are not presentation properties, so sheet, attribute and
  // style all add nothing.
  const Elem* e = cascade(
      R"~(<svg><style>rect {font-size: 3; transform: scale(2)}</style><rect id="t" style="font-family: x"/></svg>)~");
  ASSERT_NE(e, nullptr);
  EXPECT_TRUE(e->Props.empty());
}

TEST_F(CascadeTest, RuleLimit) {
  std::string sheet;
  // 5000 rules of equal specificity; only the first 4096 are kept, so the last kept sets
  // stroke-width 4096.
  for (int i = 1; i <= 5000; ++i) sheet += fmt::format("#t {{stroke-width: {}}}\n", i);
  const Elem* e = cascade("<svg><style>" + sheet + "</style><rect id=\"t\"/></svg>");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(styleOf(*e).StrokeWidth, 4096);
}

// Props keep per property only the declarations that can decide the style:
// invalid ones and overridden ones go, the order of the rest stays.
TEST_F(CascadeTest, PropsAreFolded) {
  // "fill: bogus" and "stroke-width: -1" are expected to drop, leaving the earlier valid values,
  // and "color: currentColor" drops behind "color: red". The attribute stroke="blue" is overridden
  // by "stroke: inherit", which keeps its place at the end.
  const Elem* e = cascade(
      R"~(<svg><rect id="t" stroke="blue" style="fill: red; fill: bogus; stroke-width: 5; stroke-width: -1;)~"
      R"~( color: red; color: currentColor; opacity: 2; stroke: inherit"/></svg>)~");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Props, (std::vector<Decl>{{"fill", "red"},
                                         {"stroke-width", "5"},
                                         {"color", "red"},
                                         {"opacity", "2"},
                                         {"stroke", "inherit"}}));
}

// A negative percentage stroke width is valid only where the viewport's
// diagonal is 0, so folding keeps it beside the last plain width; a huge
// percentage saturates rather than depending on the viewport.
TEST_F(CascadeTest, FoldKeepsViewportDependentWidths) {
  const Elem* e = cascade(R"~(<svg><rect id="t" style="stroke-width: 3; stroke-width: 5; stroke-width: -10%"/></svg>)~");
  ASSERT_NE(e, nullptr);
  EXPECT_EQ(e->Props, (std::vector<Decl>{{"stroke-width", "5"}, {"stroke-width", "-10%"}}));
  EXPECT_EQ(styleOf(*e, 100, 100).StrokeWidth, 5);
  // In a 0 × 0 viewport the -10% width is the one that applies, giving 0.
  EXPECT_EQ(styleOf(*e, 0, 0).StrokeWidth, 0);

  e = cascade(R"~(<svg><rect id="t" style="stroke-width: 5; stroke-width: 1e300%; stroke-dashoffset: 1e300%"/></svg>)~");
  ASSERT_NE(e, nullptr);
  // stroke-width 5 is overridden by 1e300% in both classes, leaving only the two percentages.
  EXPECT_EQ(e->Props.size(), 2u);
  // In a 1e300 viewport the percentage overflows and saturates at DBL_MAX.
  EXPECT_EQ(styleOf(*e, 1e300, 1e300).StrokeWidth, DBL_MAX);
  EXPECT_EQ(styleOf(*e, 1e300, 1e300).DashOffset, DBL_MAX);
  // At 1 × 1 the normalized diagonal sqrt((1² + 1²) / 2) is 1, so 1e300% is 1e298.
  EXPECT_DOUBLE_EQ(styleOf(*e, 1, 1).StrokeWidth, 1e298);
}

TEST_F(CascadeTest, LongSheetsStayBounded) {
  // 4,096 universal rules of long declaration lists: every element keeps at
  // most one declaration per property, and past the candidate limit elements
  // match no sheet rule at all (their attributes still apply).
  std::string sheet;
  for (int i = 0; i < 4096; ++i) {
    sheet += "* {";
    // The fill colour i·40 + j makes every declaration differ; the last pair of each block is a
    // fill and stroke-width 39.
    for (int j = 0; j < 40; ++j) sheet += fmt::format("fill: #{:06x}; stroke-width: {}; ", i * 40 + j, j);
    sheet += "}\n";
  }
  std::string doc = "<svg><style>" + sheet + "</style>";
  // 1100 groups carrying a stroke attribute, plus svg and style, make 1102 elements.
  for (int i = 0; i < 1100; ++i) doc += "<g stroke=\"red\"/>";
  doc += "</svg>";
  const Elem* none = cascade(doc);
  // No element has id "t", so cascade returns null while tree_ still holds the document.
  EXPECT_EQ(none, nullptr);
  size_t with_rules = 0, seen = 0;
  Walk(std::as_const(*tree_.Root()), [&](const Elem& e) {
    ++seen;
    // At most the attribute stroke plus the one fill and one stroke-width the fold keeps.
    EXPECT_LE(e.Props.size(), 3u);
    bool has_fill = false;
    for (const Decl& d : e.Props) has_fill |= d.Name == "fill";
    if (has_fill) {
      ++with_rules;
      // stroke-width follows fill in each block, so the last kept entry is stroke-width 39.
      EXPECT_EQ(e.Props.back().Value, "39");
    }
    if (e.Name == "g") {
      bool has_stroke = false;
      for (const Decl& d : e.Props) has_stroke |= d.Name == "stroke";
      EXPECT_TRUE(has_stroke);
    }
  });
  EXPECT_EQ(seen, 1102u);
  // Each element costs 4096 universal candidates, so 4194304 / 4096 = 1024 elements get rules and
  // the rest only their attributes.
  EXPECT_EQ(with_rules, kMaxCandidates / 4096);
}

}  // namespace
}  // namespace velk::svg

namespace velk::svg {
namespace {

bool sameStyle(const Style& a, const Style& b) {
  // A missing dash list compares equal to an empty one.
  auto dashes = [](const Style& s) { return s.Dashes ? *s.Dashes : std::vector<double>{}; };
  return a.Fill == b.Fill && a.Stroke == b.Stroke && a.FillOpacity == b.FillOpacity &&
         a.StrokeOpacity == b.StrokeOpacity && a.FillEvenOdd == b.FillEvenOdd && a.ClipEvenOdd == b.ClipEvenOdd &&
         a.StrokeWidth == b.StrokeWidth && a.MiterLimit == b.MiterLimit && a.Cap == b.Cap && a.Join == b.Join &&
         dashes(a) == dashes(b) && a.DashOffset == b.DashOffset && a.Color == b.Color && a.ColorSet == b.ColorSet &&
         a.Visible == b.Visible && a.StrokeFirst == b.StrokeFirst && a.Opacity == b.Opacity &&
         a.Display == b.Display && a.ClipPath == b.ClipPath && a.Mask == b.Mask && a.MaskAlpha == b.MaskAlpha &&
         a.StopColor == b.StopColor && a.StopOpacity == b.StopOpacity;
}

// Folding is exact: for random declaration lists, the folded Props give the
// same computed style as the whole list, in zero, ordinary and huge
// viewports and under a parent whose every property differs from the start.
TEST(FoldTest, SameStyleAsTheWholeList) {
  // Valid, invalid, inherit, currentColor and percentage values are mixed so folding meets every
  // kind of validity.
  const std::vector<std::pair<std::string, std::vector<std::string>>> pool = {
      {"fill", {"red", "none", "bogus", "url(#a) blue", "currentColor", "inherit", "url(#a) url(#b)"}},
      {"stroke", {"blue", "none", "inherit", "#12"}},
      {"stroke-width", {"3", "-1", "10%", "-10%", "0%", "1e300%", "inherit", "x", "2in"}},
      {"stroke-dasharray", {"1 2", "none", "5,x", "10%", "inherit"}},
      {"stroke-dashoffset", {"3", "10%", "1e300%", "x", "inherit"}},
      {"color", {"red", "currentColor", "CURRENTCOLOR", "bogus", "inherit"}},
      {"opacity", {"0.5", "50%", "x", "inherit", "2"}},
      {"display", {"none", "inline", "inherit"}},
      {"visibility", {"hidden", "visible", "bogus", "inherit"}},
      {"stroke-linecap", {"round", "bogus", "inherit"}},
      {"stroke-miterlimit", {"0.5", "2", "inherit"}},
      {"paint-order", {"stroke", "normal"}},
      {"clip-path", {"url(#c)", "none", "inherit"}},
      {"stop-color", {"currentColor", "red", "bogus", "inherit"}},
      {"fill-rule", {"evenodd", "EvenOdd", "nonzero"}},
  };
  Tree parents;
  Elem& pe = parents.Add("g", nullptr);
  // Every parent property differs from the initial style, so a wrongly kept or dropped inherit
  // changes the result.
  pe.Props = {{"fill", "green"},         {"stroke", "red"},          {"stroke-width", "7"},
              {"stroke-dasharray", "9"}, {"stroke-dashoffset", "2"}, {"color", "blue"},
              {"opacity", "0.3"},        {"display", "none"},        {"visibility", "hidden"},
              {"stroke-linecap", "square"}, {"clip-path", "url(#p)"}, {"stop-color", "blue"},
              {"fill-rule", "evenodd"},  {"stroke-miterlimit", "9"}, {"paint-order", "stroke"}};
  // A fixed seed makes every run draw the same 300 lists.
  uint32_t seed = 12345;
  auto next = [&] {
    seed = seed * 1664525u + 1013904223u;
    // Drops the low 8 bits, the least random bits of a linear congruential generator.
    return seed >> 8;
  };
  for (int round = 0; round < 300; ++round) {
    std::string style;
    // 0 to 11 declarations per list, so repeats of one property are common.
    for (int i = 0, n = static_cast<int>(next() % 12); i < n; ++i) {
      const auto& [name, values] = pool[next() % pool.size()];
      style += name + ": " + values[next() % values.size()] + "; ";
    }
    SCOPED_TRACE(style);
    Tree tree;
    Elem& whole = tree.Add("rect", nullptr);
    // whole gets the unfolded list straight from ParseDecls; folded goes through Cascade via the
    // style attribute.
    whole.Props = ParseDecls(style);
    auto doc = ParseXML("<svg><rect style=\"" + style + "\"/></svg>");
    ASSERT_TRUE(doc.has_value());
    Cascade(*doc->Root());
    const Elem& folded = *doc->Root()->Kids.front();
    // Folding only removes entries, never adds them.
    EXPECT_LE(folded.Props.size(), whole.Props.size());
    // Zero, ordinary and huge viewports cover both viewport classes and percentage overflow.
    for (auto [vw, vh] : {std::pair{0.0, 0.0}, {100.0, 50.0}, {1e300, 1e300}}) {
      Style parent = ComputeStyle(pe, InitialStyle(), vw, vh);
      EXPECT_TRUE(sameStyle(ComputeStyle(folded, parent, vw, vh), ComputeStyle(whole, parent, vw, vh))) << vw;
    }
  }
}

}  // namespace
}  // namespace velk::svg
