/*
 * Tests inline flow in text on the box-glyph engine: joined text and rune ranges, span styling and
 * its precedence, fading, fragments and boxes of wrapped children, transformed children, focus
 * rings, pointer hits, allocation-free steady frames and accessibility nodes. The fixture installs
 * the test text system only while the window is created, and each frame invalidates before drawing
 * so the view runs again. Later groups cover painting a text layout handle, also while another
 * thread queries it, and line tracking of a text area.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/input/access.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/layout.h"
#include "velk/ui/paint/richtext.h"
#include "velk/ui/text/text_layout.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {
namespace {

// A window on the box-glyph engine whose view the test sets.
struct Fixture {
  text::texttest::BoxGlyphs* eng = nullptr;
  // The engine pointer is filled in by the system factory, for tests that inspect it.
  std::unique_ptr<text::System> sys = text::texttest::NewBoxGlyphSystem(&eng);
  std::unique_ptr<uitest::Window> w;
  std::function<void(Context&)> view = [](Context&) {};
  Fixture() {
    // The text system is installed only while the window is built, so other windows keep the
    // default.
    detail::setEngineTextSystem(sys.get());
    w = std::make_unique<uitest::Window>();
    w->Attach([this](Context& c) { view(c); });
    detail::setEngineTextSystem(nullptr);
  }
  void frame() {
    w->Invalidate();
    w->Frame();
  }
  detail::Engine& e() { return w->Peek(); }
};

detail::Node* node(const Element& el) { return detail::nodeOf(el); }

TEST(InlineText, JoinedTextAndRuneRanges) {
  Fixture f;
  detail::Node *para = nullptr, *link = nullptr, *bang = nullptr;
  f.view = [&](Context& c) {
    Element p = Text(c, "Seeéé:").Children([&] {
      link = node(Link(c, "docs", "https://example.com"));
      bang = node(Text(c, "!"));
    });
    para = node(p);
  };
  f.frame();
  ASSERT_TRUE(para && link && bang);
  // Runes count characters, not bytes: "Seeéé:" is 6 runes though each é takes two bytes, so
  // "docs" spans [6, 10) and "!" spans [10, 11).
  EXPECT_EQ(para->text, "Seeéé:docs!");
  EXPECT_EQ(para->ownText, "Seeéé:");
  EXPECT_EQ(link->runes, (std::array<std::int32_t, 2>{6, 10}));
  EXPECT_EQ(bang->runes, (std::array<std::int32_t, 2>{10, 11}));
  const auto spans = detail::inlineSpans(*para);
  ASSERT_EQ(spans.size(), 3u);
  EXPECT_EQ(spans[0].Text, "Seeéé:");
  EXPECT_EQ(spans[0].Color.A, 0) << "the paragraph's own text keeps its base style";
  EXPECT_EQ(spans[1].Color, f.e().passTheme.Accent) << "the link's colour";
  EXPECT_EQ(spans[2], (Span{.Text = "!"})) << "an unstyled child: no styling";
}

TEST(InlineText, InnerStylesWinAndSpansWinOverAll) {
  Fixture f;
  const Color red = RGBA(200, 0, 0), blue = RGBA(0, 0, 200);
  detail::Node* para = nullptr;
  f.view = [&](Context& c) {
    para = node(Text(c, "p").Children([&] {
      Text(c, "x").TextColor(red).Children([&] {
        Text(c, "bold").Bold();
        RichText(c, {{.Text = "own", .Color = blue}});
      });
    }));
  };
  f.frame();
  // Four spans in order: "p", the red "x", "bold" and "own", all flattened into the outer
  // paragraph.
  const auto spans = detail::inlineSpans(*para);
  ASSERT_EQ(spans.size(), 4u);
  EXPECT_EQ(spans[1].Text, "x");
  EXPECT_EQ(spans[1].Color, red);
  EXPECT_EQ(spans[2].Text, "bold");
  EXPECT_EQ(spans[2].Weight, 700);
  EXPECT_EQ(spans[2].Color, red) << "the outer child's colour reaches in";
  EXPECT_EQ(spans[3].Color, blue) << "a span's own colour beats both";
  EXPECT_EQ(para->text, "pxboldown");
}

TEST(InlineText, SpanStyleBits) {
  const Color c1 = RGBA(1, 2, 3), c2 = RGBA(4, 5, 6);
  struct Case {
    const char* label;
    std::uint32_t set;
    Span want;
  } cases[] = {
      {"nothing set", 0, {}},
      {"font", 0x1, {.Font = "Mono"}},
      {"size", 0x2, {.Size = 20}},
      {"weight", 0x4, {.Weight = 600}},
      {"italic", 0x8, {.Italic = true}},
      {"colour", 0x10, {.Color = c1}},
      {"line height, alignment, selection: none", 0x20 | 0x40 | 0x4000, {}},
      {"wavy underline", 0x80, {.WavyUnderline = true}},
      {"strike", 0x100, {.Strikethrough = true}},
      {"spacing", 0x200, {.LetterSpacing = 1.5f}},
      {"features", 0x400, {.Features = "liga=0"}},
      {"decoration colour", 0x800, {.DecorationColor = c2}},
      {"thickness", 0x1000, {.DecorationThickness = 3}},
      {"text background", 0x2000, {.Background = c2}},
      {"language", 0x8000, {.Lang = "fr"}},
  };
  // Each case sets every style field but only the bits of set decide; lineHeight 2 shows a field
  // with no span counterpart.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    detail::Node n;
    detail::TextStyle& ts = n.ts;
    ts.set = k.set;
    ts.family = "Mono", ts.size = 20, ts.weight = 600, ts.italic = true, ts.color = c1;
    ts.underline = true, ts.wavy = true, ts.strike = true, ts.spacing = 1.5f, ts.features = "liga=0";
    ts.decoColor = c2, ts.decoThick = 3, ts.background = c2, ts.lang = "fr", ts.lineHeight = 2;
    EXPECT_EQ(detail::spanStyle(n), k.want);
  }
  detail::Node n;
  n.bg = c1;
  EXPECT_EQ(detail::spanStyle(n).Background, c1) << "a solid background without the text background bit";
  // A non-zero fill is not a solid background.
  n.fill = 1;
  EXPECT_EQ(detail::spanStyle(n).Background.A, 0) << "a gradient is no span background";
}

TEST(InlineText, OverFillsOnlyUnsetFields) {
  const Span s{.Text = "t", .Weight = 300, .Italic = false, .Radius = 2};
  const Span t{.Text = "style", .Font = "F", .Weight = 700, .Italic = true, .Color = RGBA(1, 1, 1), .Radius = 9,
               .ObjectWidth = 4};
  // Only Font and Color are unset in s; Weight 300 and Radius 2 are s's own, Italic ORs to true,
  // and ObjectWidth is never taken.
  const Span got = detail::over(s, t);
  EXPECT_EQ(got.Text, "t");
  EXPECT_EQ(got.Font, "F");
  EXPECT_EQ(got.Weight, 300);
  EXPECT_TRUE(got.Italic);
  EXPECT_EQ(got.Color, RGBA(1, 1, 1));
  EXPECT_EQ(got.Radius, 2);
  EXPECT_EQ(got.ObjectWidth, 0);
}

TEST(InlineText, DisabledChildFadesToHalf) {
  Fixture f;
  detail::Node* para = nullptr;
  f.view = [&](Context& c) {
    para = node(Text(c, "a").Children([&] {
      Text(c, "off").Disabled(true);
      Text(c, "faint").Opacity(0.25f);
    }));
  };
  f.frame();
  ASSERT_EQ(f.e().passTheme.Text.A, 255);
  const auto spans = detail::inlineSpans(*para);
  ASSERT_EQ(spans.size(), 3u);
  // 0.25 × 255 + 0.5 = 64.25 gives the second span's 64.
  EXPECT_EQ(spans[1].Color.A, 128) << "255/255 × 0.5 × 255 + 0.5";
  EXPECT_EQ(spans[1].Color.R, f.e().passTheme.Text.R);
  EXPECT_EQ(spans[2].Color.A, 64) << "0.25 × 255 + 0.5";
}

// The focus rings of a scene: stroked fills in the theme's focus colour,
// their rectangles in points.
std::vector<Rect> focusRings(const scene::Scene& s, Color focus) {
  std::vector<Rect> rings;
  for (const scene::Op& op : s.Ops) {
    const scene::Color c = op.BorderColor;
    // A ring is a fill with a border in the focus colour; alpha is not compared, and dividing by
    // the scale gives points.
    if (op.Kind == scene::Kind::Fill && op.Border[0] > 0 && c.R == focus.R && c.G == focus.G && c.B == focus.B) {
      rings.push_back({op.Rect.X / s.Scale, op.Rect.Y / s.Scale, op.Rect.W / s.Scale, op.Rect.H / s.Scale});
    }
  }
  return rings;
}

TEST(InlineText, WrappedChildHasTwoFragmentsAndOneBox) {
  Fixture f;
  detail::Node *para = nullptr, *link = nullptr, *empty = nullptr;
  f.view = [&](Context& c) {
    // At width 80, the link after "aa " wraps onto a second line, giving two fragments.
    para = node(Text(c, "aa ").Width(80).Children([&] {
      link = node(Link(c, "cccc dddd eeee", "x"));
      empty = node(Text(c, ""));
    }));
  };
  f.frame();
  ASSERT_EQ(link->frags.size(), 2u) << "the link wraps";
  const Rect a = link->frags[0], b = link->frags[1];
  EXPECT_LT(a.Y, b.Y);
  const detail::State& st = *f.e().state(link->id);
  EXPECT_FLOAT_EQ(st.x, std::min(a.X, b.X));
  EXPECT_FLOAT_EQ(st.y, a.Y);
  EXPECT_FLOAT_EQ(st.y + st.h, b.Y + b.H);
  EXPECT_FLOAT_EQ(st.x + st.w, std::max(a.X + a.W, b.X + b.W));
  EXPECT_GE(a.Y, para->y) << "in the paragraph's coordinates";
  // An empty child has no runes, so it gets no fragments and a zero box.
  EXPECT_TRUE(empty->frags.empty());
  EXPECT_EQ(empty->w, 0);

  EXPECT_TRUE(focusRings(f.e().scene(), f.e().passTheme.Focus).empty()) << "not focused: no ring";
}

// An inline element's laid-out box is the bounds of its runs in window
// points, as committed, so attachments and tooltips sit under the link; a
// link nested in a styled run counts its parent's place in the paragraph.
TEST(InlineText, LaidOutBoxBoundsTheRuns) {
  struct Case {
    const char* name;
    float pad;
    bool nested;
    bool wraps;
  };
  const Case cases[] = {
      {"direct", 0, false, false},
      {"in a padded column", 12, false, false},
      {"nested in a styled run", 12, true, false},
      {"wrapped", 4, false, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    detail::Node* link = nullptr;
    Rect laid;
    f.view = [&](Context& c) {
      Column(c).Padding(k.pad).Children([&] {
        Element para = Text(c, "aa ").Padding(3).Children([&] {
          if (k.nested) {
            Text(c, "bb ").Bold().Children([&] { link = node(Link(c, "cccc dddd eeee", "x")); });
          } else {
            link = node(Link(c, "cccc dddd eeee", "x"));
          }
        });
        if (k.wraps) para.Width(80);
      });
    };
    f.frame();
    ASSERT_NE(link, nullptr);
    laid = detail::laidOutBox(*link);
    const detail::State& st = *f.e().state(link->id);
    EXPECT_GT(laid.W, 0);
    EXPECT_FLOAT_EQ(laid.X, st.x);
    EXPECT_FLOAT_EQ(laid.Y, st.y);
    EXPECT_FLOAT_EQ(laid.W, st.w);
    EXPECT_FLOAT_EQ(laid.H, st.h);
    // Column padding plus the paragraph's padding of 3.
    EXPECT_GE(laid.X, k.pad + 3) << "inside the paragraph's padding";
  }
}

// The glyph runs of a scene: each op's glyph count and its translation in
// pixels ((0, 0) when unmoved).
struct GlyphRun {
  int glyphs;
  float dx, dy;
};
std::vector<GlyphRun> glyphRuns(const scene::Scene& s) {
  std::vector<GlyphRun> out;
  for (const scene::Op& op : s.Ops) {
    if (op.Kind != scene::Kind::GlyphRun) continue;
    const std::optional<scene::Vec> t = op.Transform.Set ? op.Transform.Translation() : scene::Vec{0, 0};
    // A transform that is not a pure translation reports -1, -1.
    out.push_back({op.End - op.Start, t ? t->X : -1, t ? t->Y : -1});
  }
  return out;
}

TEST(InlineText, TransformedChildPaintsItsGlyphsMoved) {
  struct Case {
    const char* name;
    float tx, ty;  // the link's translation
    bool clipped;  // the paragraph lies outside a clip the link moves into
    std::vector<std::pair<int, std::pair<float, float>>> runs;  // glyphs, translation
  };
  // "ab docs" has 6 glyphs, the blank drawing none; a moved link splits off its 4 into a run of
  // its own.
  const Case cases[] = {
      {"untransformed: one run", 0, 0, false, {{6, {0, 0}}}},
      {"moved link in a run of its own", 5, 30, false, {{2, {0, 0}}, {4, {5, 30}}}},
      {"text off screen, link moved into view", 0, -40, true, {{2, {0, 0}}, {4, {0, -40}}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    f.view = [&](Context& c) {
      Column(c).Size(200, 40).Clip().Children([&] {
        // A top margin of 60 puts the text below the 40-point clip, and the link's -40 brings it
        // back in.
        Text(c, "ab ").Margin(k.clipped ? 60 : 0, 0, 0, 0).Children([&] {
          Link(c, "docs", "x").Translate(k.tx, k.ty);
        });
      });
    };
    f.frame();
    std::vector<std::pair<int, std::pair<float, float>>> got;
    for (const GlyphRun& r : glyphRuns(f.e().scene())) got.push_back({r.glyphs, {r.dx, r.dy}});
    // The blank of "ab " has no glyph image.
    EXPECT_EQ(got, k.runs);
  }
}

TEST(InlineText, TransformOfAChildFollowsTheDeepestRun) {
  Fixture f;
  scene::Affine inner, outer, plain;
  detail::Node* para = nullptr;
  f.view = [&](Context& c) {
    para = node(Text(c, "a").Children([&] {
      Text(c, "bc").Translate(10, 0).Children([&] { Text(c, "d").Translate(0, 7); });
    }));
  };
  f.frame();
  ASSERT_NE(para, nullptr);
  // Ask the window's painter as if it were painting the paragraph.
  Painter& p = f.e().paintState.get().painter;
  const detail::Node* saved = p.inlineNode;
  p.inlineNode = para;
  // "bc" and its child "d" join to "bcd" at runes [1, 4), and "d" lies at [2, 3) within them, so
  // rune 3 of the paragraph is the nested child.
  plain = p.inlineTransform(0), outer = p.inlineTransform(1), inner = p.inlineTransform(3);
  EXPECT_FALSE(plain.Set) << "the text's own rune";
  const auto near = [](const scene::Affine& a, float x, float y) {
    const std::optional<scene::Vec> t = a.Translation();
    return t && std::abs(t->X - x) < 1e-4f && std::abs(t->Y - y) < 1e-4f;
  };
  EXPECT_TRUE(near(outer, 10, 0));
  EXPECT_TRUE(near(inner, 10, 7)) << "the nested child's transform adds to its parent's";
  EXPECT_TRUE(p.inlineTransforms());
  p.inlineNode = saved;
}

TEST(InlineText, WrappedChildTakesFocusWithARingPerFragment) {
  Fixture f;
  detail::Node* link = nullptr;
  f.view = [&](Context& c) {
    Button(c, "b");
    Text(c, "aa ").Width(80).Children([&] { link = node(Link(c, "cccc dddd eeee", "x")); });
  };
  f.w->WindowFocus(true);
  f.frame();
  ASSERT_EQ(link->frags.size(), 2u);
  const Color focus = f.e().passTheme.Focus;

  // A press on the second line's fragment focuses the link, without a
  // visible ring: focus shows after keyboard moves only.
  const Rect b = link->frags[1];
  f.w->Click(b.X + b.W / 2, b.Y + b.H / 2);
  EXPECT_EQ(f.e().committed.focused, link->id) << "a click reaches the link";
  EXPECT_TRUE(focusRings(f.e().scene(), focus).empty());

  f.w->Key(KeyTab, ModShift);
  EXPECT_NE(f.e().committed.focused, link->id) << "back to the button";
  f.w->Key(KeyTab);
  ASSERT_EQ(f.e().committed.focused, link->id) << "Tab reaches the link";
  f.frame();
  const std::vector<Rect> rings = focusRings(f.e().scene(), focus);
  ASSERT_EQ(rings.size(), 2u) << "one ring per fragment, none around the box";
  for (std::size_t i = 0; i < rings.size(); ++i) {
    SCOPED_TRACE(i);
    const Rect fr = link->frags[i];
    // Each ring lies 3 points outside its fragment on every side.
    EXPECT_NEAR(rings[i].X, fr.X - 3, 0.5f);
    EXPECT_NEAR(rings[i].Y, fr.Y - 3, 0.5f);
    EXPECT_NEAR(rings[i].W, fr.W + 6, 0.5f);
    EXPECT_NEAR(rings[i].H, fr.H + 6, 0.5f);
  }

  // The window's focus repaints the rings by itself (no frame asked here).
  f.w->WindowFocus(false);
  EXPECT_TRUE(focusRings(f.e().scene(), focus).empty()) << "an unfocused window shows no ring";
  EXPECT_EQ(f.e().committed.focused, link->id);
  f.w->WindowFocus(true);
  EXPECT_EQ(focusRings(f.e().scene(), focus).size(), 2u) << "the rings come back";
}

TEST(InlineText, PointerHitsAWrappedChildOnlyOnItsFragments) {
  // The link's box covers both lines whole, the paragraph's own "aa " on
  // the first line included; only its fragments are the link.
  Fixture f;
  detail::Node* link = nullptr;
  int clicks = 0;
  f.view = [&](Context& c) {
    Text(c, "aa ").Width(80).Children([&] {
      Element l = Link(c, "cccc dddd eeee", "");
      if (l.Clicked()) ++clicks;
      link = node(l);
    });
  };
  f.frame();
  ASSERT_EQ(link->frags.size(), 2u);
  const Rect a = link->frags[0], b = link->frags[1];
  const std::uint64_t id = link->id;
  // The link's box begins at the paragraph's left, so the first line's own text lies inside the
  // box but outside any fragment.
  ASSERT_GT(a.X, link->x) << "the first fragment starts after the paragraph's own text";
  struct Case {
    const char* label;
    float x, y;
    bool hits;
  } cases[] = {
      {"first fragment", a.X + 2, a.Y + a.H / 2, true},
      {"second fragment", b.X + 2, b.Y + b.H / 2, true},
      {"the paragraph's own text, inside the box", link->x + 2, a.Y + a.H / 2, false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    clicks = 0;
    f.w->Click(k.x, k.y);
    f.frame();
    EXPECT_EQ(clicks, k.hits ? 1 : 0);
    EXPECT_EQ(f.e().committed.focused == id, k.hits);
    // A click far outside clears focus before the next case.
    f.w->Click(1000, 1000);  // away: focus goes
  }
}

// 100 paragraphs, each with a link and a bold word inside, in a scroll view.
void paragraphs(Context& c) {
  Scroll(c).Size(400, 300).Children([&] {
    for (int i = 0; i < 100; ++i) {
      // Keyed paragraphs at width 380, each holding a wrapping link, a nested bold word and plain
      // text.
      Text(c, "A paragraph of plain words before ").Width(380).Key(i).Children([&] {
        Link(c, "a link that wraps over the line end", "https://example.com");
        Text(c, " and a ").Children([&] { Text(c, "bold").Bold(); });
        Text(c, " word.");
      });
    }
  });
}

TEST(InlineText, SteadyFramesOfParagraphsWithLinksAllocateNothing) {
  Fixture f;
  f.view = paragraphs;
  f.w->WindowFocus(true);
  // Warm-up frames grow the reused storage before counting starts.
  for (int i = 0; i < 3; ++i) f.frame();
  f.w->Key(KeyTab);  // a focused link paints its rings too
  ASSERT_NE(f.e().committed.focused, 0u);
  for (int i = 0; i < 3; ++i) f.frame();
  const std::uint64_t before = uitest::Allocations();
  for (int i = 0; i < 5; ++i) f.frame();
  // Five more frames, with a focused link painting its rings, make no allocation.
  EXPECT_EQ(uitest::Allocations() - before, 0u);
  EXPECT_FALSE(focusRings(f.e().scene(), f.e().passTheme.Focus).empty());
}

TEST(InlineText, LinksGetAccessibilityNodesStyledWordsNone) {
  Fixture f;
  std::uint64_t para = 0, link = 0, bold = 0;
  f.view = [&](Context& c) {
    para = Text(c, "Read ")
               .Children([&] {
                 link = Link(c, "the docs", "x").ID();
                 bold = Text(c, " now").Bold().ID();
               })
               .ID();
  };
  f.frame();
  const platform::AccessTree t = detail::accessTree(f.e(), {});
  std::int64_t paraIndex = -1;
  const platform::AccessNode* linkNode = nullptr;
  for (std::size_t i = 0; i < t.Nodes.size(); ++i) {
    if (t.Nodes[i].ID == para) paraIndex = static_cast<std::int64_t>(i);
    if (t.Nodes[i].ID == link) linkNode = &t.Nodes[i];
    // A styled word is only span styling, so only the link gets an accessibility node, parented to
    // the paragraph.
    EXPECT_NE(t.Nodes[i].ID, bold) << "a styled word has no node";
  }
  ASSERT_GE(paraIndex, 0);
  ASSERT_TRUE(linkNode);
  EXPECT_EQ(linkNode->Parent, paraIndex);
  EXPECT_GT(linkNode->Bounds.W, 0);
}

}  // namespace
}  // namespace velk::ui

namespace velk::ui {
namespace {

TEST(TextLayoutPaint, PaintsTheHandlesGlyphs) {
  Fixture f;
  f.frame();
  Painter& p = f.e().paintState.get().painter;
  const std::size_t before = p.s->Glyphs.size();
  p.TextLayout(nullptr, 0, 0, RGBA(0, 0, 0));
  EXPECT_EQ(p.s->Glyphs.size(), before) << "a null handle paints nothing";
  std::vector<Span> spans{{.Text = "ab"}, {.Text = "cd", .Color = RGBA(200, 0, 0)}};
  const auto tl = detail_newTextLayout(*f.sys, spans, {});
  p.TextLayout(tl.get(), 10, 10, RGBA(0, 0, 0));
  // Four glyphs, one per character of "ab" and "cd"; the fourth takes the second span's colour.
  ASSERT_EQ(p.s->Glyphs.size(), before + 4);
  EXPECT_EQ(p.s->Glyphs[before + 3].Color.R, 200) << "the span's colour";
}

TEST(TextLayoutPaint, PaintsWhileAnotherThreadAsks) {
  // Painting holds the handle's lock: queries from another thread wait.
  Fixture f;
  f.frame();
  Painter& p = f.e().paintState.get().painter;
  std::vector<Span> spans{{.Text = "one two three four"}, {.Text = " five", .Color = RGBA(200, 0, 0)}};
  const auto tl = detail_newTextLayout(*f.sys, spans, {.Width = 60});
  const std::size_t first = p.s->Glyphs.size();
  p.TextLayout(tl.get(), 0, 0, RGBA(0, 0, 0));
  const std::size_t one = p.s->Glyphs.size() - first;
  ASSERT_GT(one, 0u);
  int asked = 0;
  std::thread other([&] {
    for (int i = 0; i < 200; ++i) {
      // Ranges, boundaries and carets are queried from another thread while this thread paints;
      // each paint must still add exactly one layout's glyphs.
      const std::vector<platform::TextRange> r{{0, i % 24}};
      asked += static_cast<int>(tl->SelectionRects(r).size()) + tl->NextBoundary(i % 24) +
               static_cast<int>(tl->Caret(i % 24).W);
    }
  });
  const std::size_t before = p.s->Glyphs.size();
  for (int i = 0; i < 200; ++i) p.TextLayout(tl.get(), 0, 0, RGBA(0, 0, 0));
  other.join();
  EXPECT_EQ(p.s->Glyphs.size() - before, 200 * one);
  EXPECT_GT(asked, 0);
}

}  // namespace
}  // namespace velk::ui

namespace velk::ui {
namespace {

TEST(TextLines, TrackedThroughTheElementSetter) {
  Fixture f;
  std::string value = "one\ntwo\nthree";
  TextLines lines;
  bool track = true;
  f.view = [&](Context& c) {
    Element a = TextAreaBase(c, &value).Size(200, 100);
    if (track) a.TrackLines(&lines);
  };
  f.frame();
  // A second frame lets the tracked lines fill from the first layout.
  f.frame();
  EXPECT_EQ(lines.Count(), 3);
  EXPECT_GT(lines.Top(2), lines.Top(1));
  EXPECT_EQ(lines.At(lines.Top(2) + 1), 2);
  // A null element returns an invalid element from the setter.
  EXPECT_EQ(Element{}.TrackLines(&lines).Valid(), false);
}

}  // namespace
}  // namespace velk::ui
