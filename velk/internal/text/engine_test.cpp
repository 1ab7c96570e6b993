/*
 * Tests the text engine's free helpers and its stub engine. The helper tests are tables of input
 * and wanted output: generic family names, OpenType feature strings, CSS-style family lists, and
 * UTF-16 conversion with a unit-to-rune index. The scratch tests follow the order glyphRoom,
 * addRun, addLine, then result. The stub test pins every fixed answer the stub engine gives.
 */
#include "velk/internal/text/engine.h"

#include <gtest/gtest.h>

#include <cmath>

namespace velk::text {
namespace {

// Matching ignores case, as "UI-MONOSPACE" shows, and names outside the table give an empty
// answer.
TEST(EngineHelpersTest, Generic) {
  const std::pair<const char*, const char*> rows[] = {
      {"", "system-ui"},           {"Monospace", "monospace"},    {"UI-MONOSPACE", "monospace"},
      {"ui-serif", "serif"},       {"serif", "serif"},            {"sans-serif", "sans-serif"},
      {"ui-sans-serif", "system-ui"}, {"-apple-system", "system-ui"}, {"BlinkMacSystemFont", "system-ui"},
      {"System-UI", "system-ui"},  {"Helvetica", ""},             {"sans", ""},
  };
  for (auto [in, want] : rows) EXPECT_EQ(generic(in), want) << in;
}

// Tags must be exactly four bytes, and values must fit in uint32_t: 4294967296 is rejected. A bad
// entry is dropped alone, so "smcp=x, ss01" keeps ss01. A bare tag means 1, and repeats stay in
// order.
TEST(EngineHelpersTest, Features) {
  // Copies exactly four bytes, so every tag literal passed here must be at least four characters
  // long.
  auto f = [](const char* tag, uint32_t v) {
    feature x;
    std::copy(tag, tag + 4, x.tag);
    x.value = v;
    return x;
  };
  struct Row {
    const char* in;
    std::vector<feature> want;
  };
  const Row rows[] = {
      {"", {}},
      {"liga=0, kern", {f("liga", 0), f("kern", 1)}},
      {"smcp=x, ss01", {f("ss01", 1)}},
      {"abc=1, abcde", {}},
      {"kern=4294967296", {}},
      {"kern=4294967295", {f("kern", 4294967295u)}},
      {" cv01 = 3 ,,kern,kern=2", {f("cv01", 3), f("kern", 1), f("kern", 2)}},
      {"ke\x01n, kern=, kern=-1, kern=+1", {}},
      {"a b =1, a  b=2", {f("a  b", 2)}},
  };
  for (const Row& r : rows) EXPECT_EQ(features(r.in), r.want) << r.in;
}

// Quotes are stripped and surrounding spaces trimmed. Empty entries, including empty quoted names,
// are skipped.
TEST(EngineHelpersTest, FamilyList) {
  EXPECT_EQ(familyList(R"( "Helvetica Neue" ,, 'PingFang SC', serif)"),
            (std::vector<std::string>{"Helvetica Neue", "PingFang SC", "serif"}));
  EXPECT_EQ(familyList(""), std::vector<std::string>{});
  EXPECT_EQ(familyList(R"(, "", '' ,)"), std::vector<std::string>{});
}

TEST(EngineHelpersTest, AppendUTF16) {
  std::u16string units;
  std::vector<int> index;
  const char32_t runes[] = {'a', 0x1F600, 'b'};
  // U+1F600 needs a surrogate pair, so one rune yields two units.
  appendUTF16(units, index, runes);
  EXPECT_EQ(units, (std::u16string{0x61, 0xD83D, 0xDE00, 0x62}));
  // Holds one entry per unit, giving the rune it came from, plus a final entry equal to the rune
  // count (3).
  EXPECT_EQ(index, (std::vector<int>{0, 1, 1, 2, 3}));
  units.clear();
  index.clear();
  const char32_t bad[] = {0xD800, 0x110000, 0x10FFFF};
  appendUTF16(units, index, bad);
  // A lone surrogate and a value past U+10FFFF each become U+FFFD, while U+10FFFF itself encodes
  // as DBFF DFFF.
  EXPECT_EQ(units, (std::u16string{0xFFFD, 0xFFFD, 0xDBFF, 0xDFFF}));
  EXPECT_EQ(index, (std::vector<int>{0, 1, 2, 2, 3}));
}

TEST(EngineHelpersTest, ResetScratch) {
  // 4096 and 4097 sit on either side of the point where resetScratch stops keeping capacity and
  // frees all three buffers.
  for (size_t cap : {size_t{4096}, size_t{4097}}) {
    SCOPED_TRACE(cap);
    shapeScratch s;
    s.glyphs.reserve(cap);
    s.glyphRoom(3);
    s.addRun(nullptr, 0, 3);
    s.addLine(0, 3);
    ASSERT_EQ(s.result().size(), 1u);
    // Recorded so the kept case can show the runs buffer was not shrunk.
    const size_t runs = s.runs.capacity();
    s.resetScratch();
    EXPECT_TRUE(s.glyphs.empty() && s.runs.empty() && s.lines.empty());
    if (cap == 4096) {
      EXPECT_EQ(s.glyphs.capacity(), 4096u);
      EXPECT_EQ(s.runs.capacity(), runs);
    } else {
      EXPECT_EQ(s.glyphs.capacity(), 0u);
      EXPECT_EQ(s.runs.capacity(), 0u);
      EXPECT_EQ(s.lines.capacity(), 0u);
    }
  }
}

TEST(EngineHelpersTest, ScratchResults) {
  // Lines of a later result are apart from the earlier one's, and spans stay
  // right when the buffers grow.
  shapeScratch s;
  s.glyphRoom(2);
  s.addRun(nullptr, 0, 2);
  s.addLine(0, 2);
  ASSERT_EQ(s.result().size(), 1u);
  for (int i = 0; i < 3; i++) {
    // glyphRoom returns the index of the first of the new slots, and 1000 glyphs a round forces
    // the buffer to reallocate.
    const size_t g = s.glyphRoom(1000);
    s.glyphs[g].ID = static_cast<uint32_t>(i + 1);
    s.addRun(nullptr, i, i + 1);
    s.addLine(i, i + 1);
  }
  // Only the three lines added since the first result come back.
  const auto lines = s.result();
  ASSERT_EQ(lines.size(), 3u);
  for (size_t i = 0; i < 3; i++) {
    ASSERT_EQ(lines[i].runs.size(), 1u);
    EXPECT_EQ(lines[i].runs[0].glyphs.size(), 1000u);
    EXPECT_EQ(lines[i].runs[0].glyphs[0].ID, i + 1);
  }
}

TEST(StubEngineTest, Operations) {
  stubEngine e;
  // Ascent and Descent are 0.8 and 0.2 of the size. Family, weight and italic play no part, so the
  // next lookup returns the same font.
  const FontRef f20 = e.font(Style{.Family = "Helvetica", .Size = 20, .Weight = 700, .Italic = true});
  EXPECT_EQ(f20->Size, 20);
  EXPECT_EQ(f20->Ascent, 16);
  EXPECT_EQ(f20->Descent, 4);
  EXPECT_EQ(f20->LineGap, 0);
  EXPECT_FALSE(f20->shaded);
  EXPECT_EQ(e.font(Style{.Size = 20}), f20);  // one font per size
  // A size of zero or below falls back to 14.
  EXPECT_EQ(e.font(Style{.Size = 0})->Size, 14);
  EXPECT_EQ(e.font(Style{.Size = -2}), e.font(Style{.Size = 14}));

  const char32_t abc[] = {'a', 'b', 'c'};
  const auto lines = e.shape(abc, Style{.Size = 20}, {}, 5, true, true);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].start, 0);
  EXPECT_EQ(lines[0].end, 3);
  ASSERT_EQ(lines[0].runs.size(), 1u);
  EXPECT_EQ(lines[0].runs[0].font, f20);
  const auto& glyphs = lines[0].runs[0].glyphs;
  ASSERT_EQ(glyphs.size(), 3u);
  for (int i = 0; i < 3; i++) {
    const Glyph& g = glyphs[static_cast<size_t>(i)];
    // With size 20 each glyph advances 10, so the pens are 0, 10 and 20, and clusters equal rune
    // indices.
    EXPECT_EQ(g.X, 10.0f * static_cast<float>(i));
    EXPECT_EQ(g.Advance, 10);
    EXPECT_EQ(g.Cluster, i);
    EXPECT_EQ(g.ID, 0u);
    EXPECT_TRUE(g.RTL);
    EXPECT_EQ(g.Font, f20);
  }

  // Rounds halves away from zero: 2.5 gives 3 and -2.5 gives -3.
  EXPECT_EQ(e.baseline(2.5f), 3);
  EXPECT_EQ(e.baseline(-2.5f), -3);
  EXPECT_EQ(e.baseline(2.4f), 2);
  // Returns an empty bitmap, which the glyph cache treats as a glyph with no image.
  const bitmap b = e.glyph(*f20, 5, 2, 0.5f, 0, true);
  EXPECT_EQ(b.w, 0);
  EXPECT_EQ(b.h, 0);
  EXPECT_EQ(e.positions(*f20, 1, true), std::make_pair(1, true));
  EXPECT_TRUE(e.decorate({}).empty());
  EXPECT_FALSE(e.join());
  EXPECT_TRUE(e.appFamilies().empty());
  EXPECT_FALSE(e.systemFamilies());
  EXPECT_EQ(e.textParams(), std::make_pair(scene::TextParams{}, false));
  const uint8_t data[] = {1, 2, 3};
  // Adding a font fails with an error rather than succeeding.
  EXPECT_EQ(e.registerFont(data, "x").Text(), "velk: this system has no text engine to add fonts to");
  EXPECT_EQ(e.asFontRenderer(), nullptr);
  EXPECT_EQ(e.asUIFamilySetter(), nullptr);
  EXPECT_EQ(e.asFontForgetter(), nullptr);
  // Checked to four decimal places only.
  EXPECT_NEAR(syntheticItalicShear, 0.2493f, 1e-4f);
}

}  // namespace
}  // namespace velk::text
