/*
 * Exercises the Core Text engine against FakeCT, a fake binding that loads symbols, records bitmap
 * contexts, delegates and calls, and counts live native objects. The CT fixture builds a fresh
 * engine per test. Its shape helper copies the lines out, because the engine's span points into
 * scratch that the next shape or resetScratch reuses. Cases run from loading and font resolution
 * through shaping, line breaking, decorations and glyph bitmaps to releasing every native object.
 * FakeCTPlug then runs the shared engine conformance suite over the fake.
 */
#include <cmath>

#include <gtest/gtest.h>

#include "velk/internal/text/coretext_engine.h"
#include "velk/internal/text/engine_conformance.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/texttest/fake_ct.h"

namespace velk::text {
namespace {

using texttest::FakeCT;
using texttest::FakeFace;


// A Core Text engine over a fresh fake.
struct CT : ::testing::Test {
  FakeCT fake;
  std::unique_ptr<engine> e;
  coreText* ct = nullptr;

  void SetUp() override { make(); }
  void make() {
    e = fake.Engine();
    ct = dynamic_cast<coreText*>(e.get());
    // A failed load yields some other engine type, and the assertion then shows the fake's first
    // log line.
    ASSERT_NE(ct, nullptr) << (fake.Logs.empty() ? "" : fake.Logs.front());
  }
  std::string describe(const Style& s) { return fake.Describe(ct->ctFont(s)); }
  std::vector<shapedLine> shape(std::u32string_view text, const Style& base = {}, std::vector<Span> spans = {},
                                float width = 0, bool rtl = false, bool nbw = false) {
    auto out = e->shape(std::span(text.data(), text.size()), base, spans, width, rtl, nbw);
    return {out.begin(), out.end()};
  }
};

TEST(LoadCoreText, OneRequiredSymbolMissingGivesTheStubAndALogLineNamingIt) {
  FakeCT fake;
  fake.Loader.RemoveSymbol("CTFontGetXHeight");
  auto e = fake.Engine();
  EXPECT_NE(dynamic_cast<stubEngine*>(e.get()), nullptr);
  EXPECT_EQ(fake.Logs, std::vector<std::string>{"velk: missing CTFontGetXHeight: text will not show"});
}

TEST(LoadCoreText, MissingLibrariesAreJoinedAndNothingIsLookedUp) {
  FakeCT fake;
  fake.Loader.RemoveLibrary(kCoreTextPath);
  fake.Loader.RemoveLibrary(kAppKitPath);
  auto b = fake.Load();
  ASSERT_FALSE(b);
  // Both missing libraries are named in one error, in that order.
  EXPECT_EQ(b.error().Text(), std::string("cannot load ") + kCoreTextPath + ", " + kAppKitPath);
  EXPECT_TRUE(fake.Loader.Looked().empty());
}

TEST(LoadCoreText, LooksUpTheShapingPathFirstAndLeavesOptionalSlotsEmpty) {
  FakeCT fake;
  for (const char* n : {"kCTTrackingAttributeName", "CTRunDelegateCreate", "CGColorSpaceCreateWithName"})
    fake.Loader.RemoveSymbol(n);
  auto b = fake.Load();
  ASSERT_TRUE(b) << b.error().Text();
  auto looked = fake.Loader.Looked();
  // The first 25 lookups end with CTRunGetStringIndices, and the next one is CFDataGetLength.
  ASSERT_GE(looked.size(), 25u);
  EXPECT_EQ(looked[0], "CFRelease");
  EXPECT_EQ(looked[24], "CTRunGetStringIndices");
  EXPECT_EQ(looked[25], "CFDataGetLength");
  EXPECT_EQ(b->kCTTrackingAttributeName, nullptr);
  EXPECT_EQ(b->CTRunDelegateCreate, nullptr);
  EXPECT_EQ(b->kCGColorSpaceSRGB, nullptr);  // not even looked up without the function
  EXPECT_EQ(std::count(looked.begin(), looked.end(), "kCGColorSpaceSRGB"), 0);
  EXPECT_NE(b->kCTKernAttributeName, nullptr);
}

// Surrogate pairs combine into one code point, while a lone surrogate of either kind passes
// through unchanged.
TEST(Utf16Decode, PairsSurrogatesAndKeepsLoneOnes) {
  struct row {
    const char* name;
    std::u16string in;
    std::u32string want;
  } rows[] = {
      {"pair", u"\xD83D\xDE00", U"\U0001F600"},
      {"lone low", std::u16string(1, char16_t{0xDC00}), std::u32string(1, char32_t{0xDC00})},
      {"lone high then letter", std::u16string{char16_t{0xD83D}, u'a'}, std::u32string{0xD83D, U'a'}},
      {"plain", u"a\u00e9", U"a\u00e9"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(utf16Decode(r.in), r.want);
  }
}

TEST_F(CT, NativeStringsRoundTripAndInvalidTextIsReplaced) {
  auto b = fake.Load();
  ASSERT_TRUE(b);
  cfRef empty = cfString(*b, "");
  ASSERT_NE(empty, nullptr);  // an empty string, not none
  EXPECT_EQ(goString(*b, empty), "");
  // An invalid UTF-8 byte comes back as U+FFFD, and so does a lone surrogate read from a native
  // string.
  cfRef bad = cfString(*b, "Fo\xffo");
  ASSERT_NE(bad, nullptr);
  EXPECT_EQ(goString(*b, bad), "Fo\uFFFDo");
  cfRef lone = b->CFStringCreateWithCharacters(nullptr, u"\xDC00", 1);
  EXPECT_EQ(goString(*b, lone), "\uFFFD");
  for (cfRef p : {empty, bad, lone}) b->CFRelease(p);
}

TEST_F(CT, AFamilyNameThatIsNotUTF8FallsBackToTheSystemFont) {
  Style s;
  // The undecodable first name is skipped in favour of Times; a list with nothing usable falls
  // back to the UI font.
  s.Family = "Bad\xff\xfeName, Times";
  EXPECT_EQ(describe(s), "Times 14 w0");
  s.Family = "\xff";
  EXPECT_EQ(describe(s), ".AppleSystemUIFont 14 w0");
}

TEST(CtWeight, InterpolatesTheTable) {
  struct row {
    double w, want;
  } rows[] = {{450, 0.115}, {750, 0.48}, {400, 0}, {100, -0.8}, {50, -0.8}, {900, 0.62}, {999, 0.62}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.w);
    EXPECT_NEAR(ctWeight(r.w), r.want, 1e-12);
  }
}

// describe gives family, size and Core Text weight, then italic, cascade and feature count when
// present. A generic after an installed name adds no cascade, and cascades keep only installed
// names.
TEST_F(CT, StylesResolveToFamiliesGenericsAndDefaults) {
  struct row {
    const char* name;
    Style s;
    std::string want;
  } rows[] = {
      {"size 0 is 14", Style{.Family = "Helvetica Neue"}, "Helvetica Neue 14 w0"},
      {"weight 1200 is 999, the bold face", Style{.Family = "Helvetica Neue", .Size = 12, .Weight = 1200},
       "Helvetica Neue 12 w0.4"},
      {"an installed name before serif: no cascade for the generic", Style{.Family = "Helvetica Neue, serif"},
       "Helvetica Neue 14 w0"},
      {"an unknown name then serif", Style{.Family = "Nope, serif"}, "Times 14 w0"},
      {"cascade of the installed names after", Style{.Family = "Times, Nope, Helvetica Neue, monospace, Menlo"},
       "Times 14 w0 cascade=Helvetica Neue,Menlo"},
      {"monospace without NSFont: Menlo", Style{.Family = "monospace"}, "Menlo 14 w0"},
      {"nothing matches: the UI font", Style{.Family = "Nope"}, ".AppleSystemUIFont 14 w0"},
      {"italic face", Style{.Family = "Helvetica Neue", .Italic = true}, "Helvetica Neue 14 w0 italic"},
      {"features copy", Style{.Family = "Times", .Features = "liga=0, kern"}, "Times 14 w0 features=2"},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(describe(r.s), r.want);
  }
}

TEST_F(CT, SystemFontsComeFromNSFontAtTheMappedWeightInsideAPool) {
  fake.EnableNSFont();
  Style s{.Family = "monospace", .Size = 13, .Weight = 750};
  EXPECT_EQ(describe(s), "Menlo 13 w0.48");
  s.Family = "system-ui";
  s.Weight = 450;
  EXPECT_EQ(describe(s), ".AppleSystemUIFont 13 w0.115");
  // The pool the NSFont calls run in is closed again, so the depth is back to 0.
  EXPECT_EQ(fake.Runtime.PoolDepth(), 0);
  auto calls = fake.Runtime.Calls();
  EXPECT_NE(std::find(calls.begin(), calls.end(), "NSFont monospacedSystemFontOfSize:weight:"), calls.end());
}

TEST(CoreTextSmoothing, ReadsTheUserDefault) {
  struct row {
    const char* name;
    std::optional<int> v;
    bool want;
  } rows[] = {{"absent", std::nullopt, true}, {"0", 0, false}, {"2", 2, true}};
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeCT fake;
    fake.SetSmoothing(r.v);
    auto e = fake.Engine();
    auto* ct = dynamic_cast<coreText*>(e.get());
    ASSERT_NE(ct, nullptr);
    EXPECT_EQ(ct->smooth(), r.want);
    EXPECT_EQ(ct->font(Style{})->shaded, r.want);
  }
}

TEST_F(CT, RegisteredFacesArePickedByWeightAndSlantCost) {
  auto data = FakeCT::FontData({FakeFace{.Family = "Mine", .Weight = 0.0}, FakeFace{.Family = "Mine", .Weight = 0.4}});
  ASSERT_FALSE(e->registerFont(data, "My Font"));
  // Weight 600 picks the 0.4 face. The registered name matches regardless of case, and an italic
  // request takes the upright face when no italic one exists.
  EXPECT_EQ(describe(Style{.Family = "Mine", .Weight = 600}), "Mine 14 w0.4");
  EXPECT_EQ(describe(Style{.Family = "my font", .Italic = true}), "Mine 14 w0");
  EXPECT_EQ(describe(Style{.Family = "Mine, Helvetica Neue, Nope"}), "Mine 14 w0 cascade=Helvetica Neue");
  EXPECT_EQ(describe(Style{.Family = "Times, Mine"}), "Times 14 w0 cascade=Mine");
  auto fams = e->appFamilies();
  ASSERT_EQ(fams.size(), 2u);  // one entry per face
  EXPECT_EQ(fams[0].Name, "My Font");

  // Empty data and unreadable bytes each give their own error text.
  EXPECT_EQ(e->registerFont({}, "x").Text(), "velk: no font data");
  std::vector<uint8_t> junk = {1, 2, 3};
  EXPECT_EQ(e->registerFont(junk, "x").Text(), "velk: cannot add font: not a font Core Text reads");
}

TEST(CoreTextRegister, NeedsTheDescriptorFunction) {
  FakeCT fake;
  fake.Loader.RemoveSymbol("CTFontManagerCreateFontDescriptorsFromData");
  auto e = fake.Engine();
  std::vector<uint8_t> data = {1};
  EXPECT_EQ(e->registerFont(data, "x").Text(), "velk: adding fonts needs macOS 10.13 or later");
}

TEST_F(CT, SystemFamiliesLeaveOutDotNamesAndMarkMonospace) {
  auto list = e->systemFamilies()();
  std::vector<std::string> names;
  for (auto& f : list) names.push_back(f.Name + (f.Monospaced ? " mono" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"Helvetica Neue", "Times", "Menlo mono"}));
}

// The 257th style empties the primary table and, with it, the attribute
// dictionaries that hold its fonts: native objects stay bounded.
TEST_F(CT, The257thStyleEmptiesPrimaryAndAttrs) {
  int live = 0;
  for (int i = 1; i <= 257; i++) {
    shape(U"ab", Style{.Family = "Times", .Size = static_cast<float>(i)});
    e->resetScratch();
    // The live count is taken with the engine's fonts forgotten. It must drop once the 257th style
    // has cleared both tables down to that style's own entry.
    if (i == 256) {
      EXPECT_EQ(ct->primaryCount(), 256u);
      EXPECT_EQ(ct->attrsCount(), 256u);
      ct->forgetFonts();
      live = fake.Live();
    }
  }
  EXPECT_EQ(ct->primaryCount(), 1u);
  EXPECT_EQ(ct->attrsCount(), 1u);
  ct->forgetFonts();
  EXPECT_LT(fake.Live(), live);
}

// Forgetting fonts drops the engine's references only: a font a layout
// still holds keeps its native font, and ink bands keyed by native
// addresses go.
TEST_F(CT, ForgetFontsLeavesHeldFontsAliveAndEmptiesBands) {
  Style s{.Family = "Times", .Size = 20};
  FontRef held = e->font(s);
  Style other{.Family = "Helvetica Neue", .Size = 20};
  FontRef dropped = e->font(other);
  const void* native = held->native.get();
  // A direct call puts one entry in the ink cache, keyed by the held font's native address.
  ct->inkInBand(const_cast<void*>(native), 'g', -2, -1);
  EXPECT_EQ(ct->bandsCount(), 1u);
  EXPECT_EQ(ct->fontCount(), 2);

  // Styles change: the primary fonts go too.
  for (int i = 0; i < 256; i++) ct->ctFont(Style{.Family = "Menlo", .Size = 1.0f + static_cast<float>(i)});
  ct->forgetFonts();
  EXPECT_EQ(ct->fontCount(), 0);
  EXPECT_EQ(ct->bandsCount(), 0u);
  ASSERT_TRUE(fake.Alive(native));
  auto bm = e->glyph(*held, 'a', 1, 0, 0, false);  // stops the process if the font were released
  EXPECT_GT(bm.w, 0);
  const void* other_native = dropped->native.get();
  dropped.reset();
  // A font nobody holds any more is released with its last FontRef.
  EXPECT_FALSE(fake.Alive(other_native));
}

TEST_F(CT, ShapesOneGlyphPerUnitWithRuneClustersAndSurrogates) {
  auto lines = shape(U"a\U0001F600b");
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[0].end, 3);
  std::vector<int> clusters;
  for (auto& r : lines[0].runs)
    for (auto& g : r.glyphs) clusters.push_back(g.Cluster);
  // The fake makes one glyph per UTF-16 unit, so the emoji's two glyphs share cluster 1, while
  // line ends count runes: 3.
  EXPECT_EQ(clusters, (std::vector<int>{0, 1, 1, 2}));
  EXPECT_EQ(shape(U"").size(), 0u);
}

TEST_F(CT, HebrewRunsAreRightToLeftInVisualOrder) {
  auto lines = shape(U"a\u05D0\u05D1");
  ASSERT_EQ(lines.size(), 1u);
  ASSERT_EQ(lines[0].runs.size(), 2u);
  auto& heb = lines[0].runs[1];
  ASSERT_EQ(heb.glyphs.size(), 2u);
  EXPECT_TRUE(heb.glyphs[0].RTL);
  // Glyphs come in visual order: the first right-to-left glyph is rune 2 and sits left of rune 1.
  EXPECT_EQ(heb.glyphs[0].Cluster, 2);
  EXPECT_EQ(heb.glyphs[1].Cluster, 1);
  EXPECT_LT(heb.glyphs[0].X, heb.glyphs[1].X);
}

TEST_F(CT, ASuggestionOfZeroAdvancesByOne) {
  // Suggestions 0, -3 and 0 each become one unit, giving three one-rune lines.
  fake.Suggestions = {0, -3, 0};
  auto lines = shape(U"abc", {}, {}, 100);
  ASSERT_EQ(lines.size(), 3u);
  for (int i = 0; i < 3; i++) {
    EXPECT_EQ(lines[static_cast<size_t>(i)].start, i);
    EXPECT_EQ(lines[static_cast<size_t>(i)].end, i + 1);
  }
}

TEST_F(CT, NoBreakWordsMovesBreaksOnlyLaterAndNeverInsideAPair) {
  // Suggest 2 units: inside "abcd"; the break moves to the space's end.
  fake.Suggestions = {2, 100};
  auto lines = shape(U"abcd ef", {}, {}, 50, false, true);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].end, 5);
  // Without the flag the typesetter's break stands.
  fake.Suggestions = {2, 100};
  e->resetScratch();
  lines = shape(U"abcd ef", {}, {}, 50);
  EXPECT_EQ(lines[0].end, 2);
  // A suggestion splitting a surrogate pair never leaves it split.
  fake.Suggestions = {2, 100};
  e->resetScratch();
  lines = shape(U"a\U0001F600 b", {}, {}, 50, false, true);
  // The units are a, the pair at 1 and 2, the space at 3 and b at 4. The break at 2 moves past the
  // pair's second half and the space, so the line ends after rune 2.
  EXPECT_EQ(lines[0].end, 3);
}

TEST_F(CT, ThreeObjectRunesMakeThreeDelegates) {
  // Rune 0 is plain text, and runes 1 to 3 are objects 20 wide and 10 high, each with its own
  // delegate of ascent 10, descent 0 and width 20. The fake's letters advance 7.
  std::vector<Span> spans = {Span{.End = 1}, Span{.End = 4, .ObjectWidth = 20, .ObjectHeight = 10}};
  auto lines = shape(U"a\uFFFC\uFFFC\uFFFCb", {}, spans);
  EXPECT_EQ(fake.DelegatesMade, 3);
  std::vector<float> adv;
  for (auto& r : lines.at(0).runs)
    for (auto& g : r.glyphs) adv.push_back(g.Advance);
  EXPECT_EQ(adv, (std::vector<float>{7, 20, 20, 20, 7}));
  ASSERT_EQ(fake.DelegateMetrics.size(), 3u);
  for (auto& m : fake.DelegateMetrics) EXPECT_EQ(m, (std::array<double, 3>{10, 0, 20}));
}

TEST(CoreTextDelegates, WithoutRunDelegatesObjectsShapeAsText) {
  FakeCT fake;
  fake.Loader.RemoveSymbol("CTRunDelegateCreate");
  auto e = fake.Engine();
  std::u32string t = U"a\uFFFC";
  std::vector<Span> spans = {Span{.End = 1}, Span{.End = 2, .ObjectWidth = 20, .ObjectHeight = 10}};
  auto lines = e->shape(t, Style{}, spans, 0, false, false);
  EXPECT_EQ(fake.DelegatesMade, 0);
  // The object rune then takes the fake's text advance of 7 instead of its width of 20.
  EXPECT_FLOAT_EQ(lines[0].runs.back().glyphs.back().Advance, 7);
}

TEST_F(CT, KerningTurnsOffThroughFeaturesOfTheStyleOrASpan) {
  struct row {
    const char* name;
    std::string features;
    std::vector<Span> spans;
    float vx;
  } rows[] = {
      {"kerned", "", {}, 5.6f},
      {"kern=0 in the style", "kern=0", {}, 7},
      {"kern=0 in a span", "", {Span{.End = 2, .Features = "kern=0"}}, 7},
      {"kern on", "kern", {}, 5.6f},
  };
  // Kerned, V sits at 5.6 after A; kern=0 from the style or from a span puts it back at 7, and a
  // bare kern keeps kerning.
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    e->resetScratch();
    auto lines = shape(U"AV", Style{.Family = "Times", .Features = r.features}, r.spans);
    std::vector<Glyph> gs;
    for (auto& run : lines.at(0).runs) gs.insert(gs.end(), run.glyphs.begin(), run.glyphs.end());
    ASSERT_EQ(gs.size(), 2u);
    EXPECT_FLOAT_EQ(gs[1].X, r.vx);
  }
}

TEST_F(CT, AFeatureVariantIsMadeFromTheCachedPlainFont) {
  cfRef plain = ct->ctFont(Style{.Family = "Times"});
  size_t n = ct->primaryCount();
  cfRef variant = ct->ctFont(Style{.Family = "Times", .Features = "liga=0"});
  EXPECT_NE(variant, plain);
  // The variant is a new primary entry, and the plain style still finds its cached font.
  EXPECT_EQ(ct->primaryCount(), n + 1);
  EXPECT_EQ(ct->ctFont(Style{.Family = "Times"}), plain);
  EXPECT_EQ(fake.Describe(variant), "Times 14 w0 features=1");
}

TEST(CoreTextFonts, ColourFontsAreNeverSlanted) {
  FakeCT fake;
  fake.Installed = {FakeFace{.Family = "Emoji", .Color = true}, FakeFace{.Family = ".AppleSystemUIFont"}};
  auto e = fake.Engine();
  std::u32string t = U"ab";
  auto lines = e->shape(t, Style{.Family = "Emoji", .Italic = true}, {}, 0, false, false);
  // Even with Italic set, the colour font's run carries no slanted mark.
  EXPECT_EQ(fake.Describe(lines[0].runs[0].font->native.get()), "Emoji 14 w0");
}

TEST_F(CT, GapsLeftByTrackingAreClosedAboveAThousandth) {
  struct row {
    const char* name;
    float spacing;
    float want;
  } rows[] = {{"1.5 px", 1.5f, 8.5f}, {"0.0005 px", 0.0005f, 7}, {"negative", -1, 7}};
  // The fake's advance is 7. Tracking 1.5 widens the first glyph to 8.5, a 0.0005 gap is under the
  // 0.001 threshold, and negative tracking never shrinks an advance.
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    e->resetScratch();
    auto lines = shape(U"abc", Style{.LetterSpacing = r.spacing});
    auto g = lines.at(0).runs[0].glyphs;
    EXPECT_FLOAT_EQ(g[0].Advance, r.want);
    EXPECT_FLOAT_EQ(g[2].Advance, 7);  // nothing after the last glyph
  }
}

TEST(CoreTextTracking, WithoutTheTrackingKeyLetterSpacingIsIgnored) {
  FakeCT fake;
  fake.Loader.RemoveSymbol("kCTTrackingAttributeName");
  auto e = fake.Engine();
  std::u32string t = U"abc";
  auto a = e->shape(t, Style{.LetterSpacing = 3}, {}, 0, false, false);
  std::vector<float> xs;
  for (auto& g : a[0].runs[0].glyphs) xs.push_back(g.X + g.Advance);
  e->resetScratch();
  auto b = e->shape(t, Style{}, {}, 0, false, false);
  std::vector<float> ys;
  for (auto& g : b[0].runs[0].glyphs) ys.push_back(g.X + g.Advance);
  // Without the tracking key, letter spacing moves no glyph's end.
  EXPECT_EQ(xs, ys);
}

TEST_F(CT, ItalicSpansGetASlantedCopyOfUprightFonts) {
  std::vector<Span> spans = {Span{.End = 2, .Family = "Times", .Italic = true}};
  auto lines = shape(U"abcd", Style{.Family = "Times"}, spans);
  auto& runs = lines.at(0).runs;
  ASSERT_EQ(runs.size(), 2u);
  // The italic span gives runes 0 and 1 a slanted copy of upright Times, and the rest keeps the
  // plain font.
  EXPECT_EQ(fake.Describe(runs[0].font->native.get()), "Times 14 w0 slanted");
  EXPECT_EQ(fake.Describe(runs[1].font->native.get()), "Times 14 w0");
}

TEST_F(CT, PositionsAndBaselines) {
  auto f12 = std::make_shared<Font>(Font{.Size = 12});
  // At scale 1, 12 px gives ceil(100 / 36) = 3. At scale 2 it is 24 px and ceil(100 / 72) = 2, and
  // a zero-size font gives 1.
  EXPECT_EQ(e->positions(*f12, 1, false), (std::pair<int, bool>{3, false}));
  EXPECT_EQ(e->positions(*f12, 2, false), (std::pair<int, bool>{2, false}));
  EXPECT_EQ(e->positions(Font{}, 1, false), (std::pair<int, bool>{1, false}));
  EXPECT_EQ(e->baseline(10.0005f), 10);
  EXPECT_EQ(e->baseline(10.2f), 11);
  EXPECT_EQ(e->baseline(10), 10);
}

TEST(CoreTextDecorations, UnderlineAndStrikethroughMetrics) {
  struct row {
    const char* name;
    FakeFace f;
    float o, t, h, st;
  } rows[] = {
      {"one pixel",
       FakeFace{.Family = "A", .FixedAscent = 9.5, .FixedDescent = 2.5, .FixedUnderlinePosition = -1.2,
                .FixedUnderlineThickness = 0.6, .FixedXHeight = 5.2},
       1.5f, 1, 2.5f, 1},
      {"two pixels",
       FakeFace{.Family = "A", .FixedAscent = 19, .FixedDescent = 5, .FixedUnderlinePosition = -2.4,
                .FixedUnderlineThickness = 1.2, .FixedXHeight = 1.6},
       3, 2, 0.8f, 1.2f},
      {"zero metrics",
       FakeFace{.Family = "A", .FixedAscent = 10, .FixedDescent = 3, .FixedUnderlinePosition = 0,
                .FixedUnderlineThickness = 0, .FixedXHeight = 1.6},
       static_cast<float>(0.08805546253922189 * 13), static_cast<float>(0.044027731269610945 * 13), 0.8f, 0},
  };
  // Fixed face metrics pass through underline and strikethrough. The strikethrough centre starts
  // at half the x-height, 2.6 and 0.8 in the first two rows, before strikeMetrics adjusts it for
  // the thickness.
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    FakeCT fake;
    fake.Installed = {r.f, FakeFace{.Family = ".AppleSystemUIFont"}};
    auto e = fake.Engine();
    auto* ct = dynamic_cast<coreText*>(e.get());
    cfRef f = ct->ctFont(Style{.Family = "A"});
    auto [o, t] = ct->underline(f);
    EXPECT_FLOAT_EQ(o, r.o);
    EXPECT_FLOAT_EQ(t, r.t);
    auto [h, st] = ct->strikethrough(f);
    EXPECT_FLOAT_EQ(h, r.h);
    EXPECT_FLOAT_EQ(st, r.st);
  }
}

TEST(CoreTextDecorations, StrikethroughFromTheOS2TableWithoutAnXHeight) {
  FakeCT fake;
  FakeFace f{.Family = "A", .FixedXHeight = 0};
  // Thirty bytes is the shortest OS/2 table that strikethrough reads, and an x-height of 0 is what
  // sends it there.
  f.OS2.assign(30, 0);
  f.OS2[26] = 0, f.OS2[27] = 50;   // yStrikeoutSize 50
  f.OS2[28] = 1, f.OS2[29] = 0x2C;  // yStrikeoutPosition 300
  fake.Installed = {f, FakeFace{.Family = ".AppleSystemUIFont"}};
  auto e = fake.Engine();
  auto* ct = dynamic_cast<coreText*>(e.get());
  auto [h, t] = ct->strikethrough(ct->ctFont(Style{.Family = "A", .Size = 10}));
  EXPECT_FLOAT_EQ(h, 2.5f);  // (300 - 25) * 0.01 = 2.75 → odd t = 1: floor + 0.5
  EXPECT_FLOAT_EQ(t, 1);
}

TEST_F(CT, UnderlinesAreCutUnderDescendersOnly) {
  Layout l;
  l.Runes = {U'g', U'a', U'p'};
  Line ln;
  ln.Baseline = 10;
  auto lines = shape(U"gap");
  for (auto& r : lines.at(0).runs) ln.Glyphs.insert(ln.Glyphs.end(), r.glyphs.begin(), r.glyphs.end());
  decoRange r{.l = &l, .line = &ln, .i = 0, .j = 3, .font = ln.Glyphs[0].Font, .x = 0, .y = 0, .scale = 1,
              .d = DecorationUnderline};
  // With glyphs 7 wide at 0, 7 and 14, the underline breaks around g and p. One stroke starts at
  // 0, one runs under a, and one ends at 21.
  auto strokes = e->decorate(r);
  ASSERT_EQ(strokes.size(), 3u);
  EXPECT_FLOAT_EQ(strokes[0].X0, 0);
  EXPECT_LT(strokes[1].X0, 7);   // runs on under a
  EXPECT_GT(strokes[1].X1, 14);
  EXPECT_FLOAT_EQ(strokes[2].X1, 21);
  EXPECT_FLOAT_EQ(strokes[0].Top, 11);  // centre 1.5 below the baseline, 1 thick
  EXPECT_FLOAT_EQ(strokes[0].Bottom, 12);
  r.d = DecorationStrikethrough;
  EXPECT_EQ(e->decorate(r).size(), 1u);  // never cut
}

TEST_F(CT, GlyphBitmapGeometryAndContextSettings) {
  FakeCT& f = fake;
  struct row {
    const char* name;
    bool smooth;
    Shade shade;
    int w, h;
    bool ctxSmooth;
    double gray;
  } rows[] = {
      {"smoothing off", false, 0, 8, 13, false, 0},
      {"smoothing on", true, 0, 10, 15, true, 0},
      {"shade 4 smooths in white", false, 4, 10, 15, true, 1},
      {"shade 5 never smooths", true, 5, 8, 13, false, 0},
  };
  for (auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Times at 10 from pen x 0.5 spans 6 × 11 pixels. With a margin of 1 unsmoothed or 2 smoothed,
    // that gives 8 × 13 or 10 × 15, with the top row 8 above the baseline less the margin.
    auto font = std::make_shared<Font>(*e->font(Style{.Family = "Times", .Size = 10}));
    font->shaded = r.smooth;
    auto bm = e->glyph(*font, 'a', 1, 0.5f, r.shade, false);
    EXPECT_EQ(bm.w, r.w);
    EXPECT_EQ(bm.h, r.h);
    // Only the unsmoothed rows are 8 wide, so the width tells the margin.
    int p = r.w == 8 ? 1 : 2;
    EXPECT_EQ(bm.left, -p);
    EXPECT_EQ(bm.top, -8 - p);
    EXPECT_EQ(bm.pix.size(), static_cast<size_t>(r.w * r.h));
    EXPECT_FALSE(bm.color);
    auto& c = f.LastContext;
    EXPECT_EQ(c.Info, 7u);
    EXPECT_TRUE(c.Antialias);
    EXPECT_EQ(c.Smooth, r.ctxSmooth);
    EXPECT_TRUE(c.SubpixelPositioning && c.SubpixelPosition);
    EXPECT_FALSE(c.SubpixelQuantization || c.SubpixelQuantize);
    EXPECT_DOUBLE_EQ(c.Gray, r.gray);
    EXPECT_DOUBLE_EQ(c.DrawX, 0.5 + p);  // the pen's fraction, past the margin
    EXPECT_DOUBLE_EQ(c.DrawY, 3 + p);    // the baseline yb + p above the bottom row
    EXPECT_DOUBLE_EQ(c.Scale, 1);
    EXPECT_EQ(c.Drawn, 1);
  }
  // A space has empty bounds and gives an empty bitmap.
  EXPECT_EQ(e->glyph(*e->font(Style{.Family = "Times"}), ' ', 1, 0, 0, false).w, 0);
}

TEST(CoreTextGlyphs, ColourFontsGiveColourBitmaps) {
  FakeCT fake;
  fake.Installed = {FakeFace{.Family = "Emoji", .Color = true}, FakeFace{.Family = ".AppleSystemUIFont"}};
  auto e = fake.Engine();
  auto font = e->font(Style{.Family = "Emoji", .Size = 10});
  EXPECT_FALSE(font->shaded);
  auto bm = e->glyph(*font, 1, 1, 0, 0, false);
  EXPECT_TRUE(bm.color);
  EXPECT_EQ(bm.pix.size(), static_cast<size_t>(bm.w * bm.h * 4));
  // Colour glyphs use four bytes per pixel in a context with a colour space and bitmap info
  // 0x4001.
  EXPECT_EQ(fake.LastContext.Info, 0x4001u);
  EXPECT_TRUE(fake.LastContext.Colorspace);
}

TEST(CoreTextEngine, ReleasesEveryNativeObjectItMade) {
  FakeCT fake;
  int before = fake.Live();
  {
    auto e = fake.Engine();
    std::vector<Span> spans = {Span{.End = 2, .Lang = "he", .ObjectWidth = 5}};
    std::u32string t = U"ab\u05D0";
    (void)e->shape(t, Style{.Family = "Times, Menlo", .LetterSpacing = 1, .Features = "kern=0", .Lang = "en"},
                   spans, 10, false, true);
    e->resetScratch();
    (void)e->glyph(*e->font(Style{}), 'a', 2, 0, 0, false);
  }
  // After shaping with spans, fallback families, tracking, kerning off, languages and an object,
  // then drawing a glyph, no native object stays alive once the engine is gone.
  EXPECT_EQ(fake.Live(), before);
}

}  // namespace
}  // namespace velk::text

namespace velk::text {

struct FakeCTPlug {
  // Supplies the conformance suite with a fresh fake engine and a geometry probe: 'a' at size 10
  // from pen x 0.5, smoothed or not.
  static conformance::enginePlug plug() {
    conformance::enginePlug p;
    p.make = [] { return texttest::FakeCT::NewEngine(); };
    p.geometry = [](engine& e, bool smooth) {
      // The fake's ink bounds at size 10 are the example's.
      auto f = std::make_shared<Font>(*e.font(Style{.Size = 10}));
      f->shaded = smooth;
      return e.glyph(*f, 'a', 1, 0.5f, 0, false);
    };
    return p;
  }
};
namespace conformance {
// Runs the shared EngineConformance typed suite with this plug under the name CoreText.
INSTANTIATE_TYPED_TEST_SUITE_P(CoreText, EngineConformance, ::testing::Types<FakeCTPlug>);
}

}  // namespace velk::text
