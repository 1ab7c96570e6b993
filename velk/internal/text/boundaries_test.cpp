/*
 * Checks the segmenter and Boundaries against several sources: Unicode's own break test files,
 * ICU's character iterator, random runes and hand-written tables. readConformance turns each test
 * file line into a conformanceCase with one boundary flag per position. The grapheme test compares
 * those flags with GraphemeOffsets, and the line test compares them with lineBreaks. The random
 * tests check only shape invariants, and the table tests pin down word navigation, word runes and
 * the properties that both segmentations read.
 */
#include "velk/internal/text/boundaries.h"

#include <gtest/gtest.h>
#include <unicode/brkiter.h>
#include <unicode/ubrk.h>
#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "velk/internal/text/unicode_tables.h"

namespace velk::text {
namespace {

// Unicode's own conformance data, as Debian's unicode-data package installs it.
constexpr const char* kAuxiliary = "/usr/share/unicode/auxiliary/";

struct conformanceCase {
  int line = 0;
  std::string source;
  std::vector<char32_t> runes;
  std::vector<bool> breaks;  // breaks[j]: a boundary before rune j, j = 0 .. n
};

// Reads a break test file: hex code points separated by ÷ (a boundary) or ×
// (none), with a mark before the first and after the last.
std::vector<conformanceCase> readConformance(const std::string& name) {
  std::ifstream in(std::string(kAuxiliary) + name);
  EXPECT_TRUE(in) << kAuxiliary << name << " is missing; install Debian's unicode-data (./dev test does)";
  std::vector<conformanceCase> cases;
  std::string line;
  // Numbering starts at 1 and counts skipped lines too, so c.line matches the file's own line in
  // failure messages.
  for (int no = 1; std::getline(in, line); no++) {
    // Everything from '#' on is dropped; a line that then holds only blanks is not a case.
    line = line.substr(0, line.find('#'));
    if (line.find_first_not_of(" \t") == std::string::npos) continue;
    conformanceCase c{no, line, {}, {}};
    std::istringstream fields(line);
    std::string f;
    while (fields >> f) {
      // Each mark field adds one flag to breaks; any other field is taken as a base-16 code point,
      // and std::stoul throws on a field that is not one.
      if (f == "\xC3\xB7") {
        c.breaks.push_back(true);
      } else if (f == "\xC3\x97") {
        c.breaks.push_back(false);
      } else {
        c.runes.push_back(static_cast<char32_t>(std::stoul(f, nullptr, 16)));
      }
    }
    // Marks surround every rune, so a well-formed line has one more flag than runes; a malformed
    // case is reported but still kept.
    EXPECT_EQ(c.breaks.size(), c.runes.size() + 1) << name << ":" << no;
    cases.push_back(std::move(c));
  }
  return cases;
}

TEST(UnicodeTablesTest, Properties) {
  namespace u = unicode;
  struct Row {
    char32_t r;
    u::LineClass line;
    u::GraphemeClass grapheme;
    uint32_t flags;
    u::ScriptGroup script;
  };
  const Row rows[] = {
      {'A', u::lbAL, u::gbOther, u::kLetter, u::scriptOther},
      {'7', u::lbNU, u::gbOther, u::kDigit, u::scriptOther},
      {'\r', u::lbCR, u::gbCR, u::kWhiteSpace, u::scriptOther},
      {0x00A0, u::lbGL, u::gbOther, u::kWhiteSpace, u::scriptOther},
      {0x0301, u::lbCM, u::gbExtend, u::kMark, u::scriptOther},
      {0x05D0, u::lbHL, u::gbOther, u::kLetter, u::scriptRTL},
      {0x0661, u::lbNU, u::gbOther, u::kDigit, u::scriptRTL},
      {0x0E01, u::lbAL, u::gbOther, u::kLetter, u::scriptOther},  // SA, a letter
      {0x0E31, u::lbCM, u::gbExtend, u::kMark, u::scriptOther},   // SA, a mark
      {0x3042, u::lbID, u::gbOther, u::kLetter | u::kEastAsian, u::scriptHiragana},
      {0x30A2, u::lbID, u::gbOther, u::kLetter | u::kEastAsian, u::scriptKatakana},
      {0x3005, u::lbNS, u::gbOther, u::kLetter | u::kEastAsian, u::scriptHan},
      {0x4E00, u::lbID, u::gbOther, u::kLetter | u::kEastAsian, u::scriptHan},
      {0xAC00, u::lbH2, u::gbLV, u::kLetter | u::kEastAsian, u::scriptHangul},
      {0x1F600, u::lbID, u::gbOther, u::kExtendedPictographic | u::kEastAsian, u::scriptOther},
      {0x1F3FB, u::lbEM, u::gbExtend, u::kEastAsian, u::scriptOther},
      {0x1F1E6, u::lbRI, u::gbRegionalIndicator, 0, u::scriptOther},
      {0x0378, u::lbAL, u::gbOther, u::kUnassigned, u::scriptOther},           // XX
      {0x1FFFD, u::lbID, u::gbOther, u::kUnassigned | u::kExtendedPictographic, u::scriptOther},
      {0x2FFFD, u::lbID, u::gbOther, u::kUnassigned | u::kEastAsian, u::scriptOther},
      {0x20CF, u::lbPR, u::gbOther, u::kUnassigned, u::scriptOther},
      {0xD800, u::lbAL, u::gbOther, 0, u::scriptOther},  // SG
      {0x10FFFF, u::lbAL, u::gbOther, u::kUnassigned, u::scriptOther},
      {0x110000, u::lbAL, u::gbOther, u::kUnassigned, u::scriptOther},
  };
  // Only these bits are compared, so other bits that Props packs into p do not affect the test.
  const uint32_t flags = u::kExtendedPictographic | u::kEastAsian | u::kLetter | u::kDigit | u::kWhiteSpace |
                         u::kUnassigned | u::kMark;
  for (const Row& r : rows) {
    SCOPED_TRACE(fmt::format("U+{:04X}", static_cast<uint32_t>(r.r)));
    const uint32_t p = u::Props(r.r);
    EXPECT_EQ(u::Line(p), r.line);
    EXPECT_EQ(u::Grapheme(p), r.grapheme);
    EXPECT_EQ(p & flags, r.flags);
    EXPECT_EQ(u::Script(p), r.script);
  }
}

// GraphemeOffsets always starts with 0, so position 0 is expected whether or not the file marks
// it. For e, U+0301, x the file marks positions 0, 2 and 3, giving want {0, 2, 3}.
TEST(BoundariesTest, GraphemeBreakConformance) {
  const auto cases = readConformance("GraphemeBreakTest.txt");
  EXPECT_GT(cases.size(), 600u);
  Boundaries b;
  for (const auto& c : cases) {
    b.Reset(c.runes);
    std::vector<int> want;
    for (size_t j = 0; j < c.breaks.size(); j++) {
      if (c.breaks[j] || j == 0) want.push_back(static_cast<int>(j));
    }
    EXPECT_EQ(b.GraphemeOffsets(), want) << "GraphemeBreakTest.txt:" << c.line << ": " << c.source;
  }
}

TEST(BoundariesTest, LineBreakConformance) {
  const auto cases = readConformance("LineBreakTest.txt");
  EXPECT_GT(cases.size(), 7000u);
  segmenter seg;
  std::vector<bool> breaks;
  // Every mismatch is counted, but only the first 20 are printed to keep the output short; the
  // final check still fails on any mismatch.
  int failed = 0;
  for (const auto& c : cases) {
    std::vector<bool> want = c.breaks;
    want[0] = false;  // the list marks breaks before a rune, never before the first
    // breaks is reused across cases; lineBreaks reassigns it to the new length each time.
    lineBreaks(seg, breaks, c.runes);
    if (breaks != want && ++failed <= 20) {
      ADD_FAILURE() << "LineBreakTest.txt:" << c.line << ": " << c.source;
    }
  }
  EXPECT_EQ(failed, 0);
}

TEST(BoundariesTest, Graphemes) {
  const std::vector<char32_t> text = {'e', 0x0301, 'x'};
  Boundaries b;
  // Before any Reset, graphemes_ is still empty.
  EXPECT_TRUE(b.GraphemeOffsets().empty());
  b.Reset(text);
  EXPECT_EQ(b.GraphemeOffsets(), (std::vector<int>{0, 2, 3}));
  EXPECT_EQ(b.NextGrapheme(0), 2);
  // upper_bound finds no boundary after 3, so the rune count 3 is returned.
  EXPECT_EQ(b.NextGrapheme(3), 3);
  EXPECT_EQ(b.PrevGrapheme(3), 2);
  // lower_bound stops at the first entry, so PrevGrapheme returns 0.
  EXPECT_EQ(b.PrevGrapheme(0), 0);
  b.Reset({});
  EXPECT_EQ(b.GraphemeOffsets(), std::vector<int>{0});
  // For an empty text the offsets are just {0}, and NextGrapheme falls back to the rune count, 0.
  EXPECT_EQ(b.NextGrapheme(0), 0);
}

std::vector<char32_t> runesOf(std::u32string_view s) { return {s.begin(), s.end()}; }

TEST(BoundariesTest, Words) {
  const auto foo_bar = runesOf(U"foo, bar");
  const auto two_spaces = runesOf(U"foo  bar");
  const auto lf = runesOf(U"ab\ncd");
  const auto snake = runesOf(U"x snake_case9 y");
  const auto han = runesOf(U"\u4e2d\u6587 \u0661\u0662");
  struct Row {
    const char* label;
    // Rows hold references to the texts above, which outlive the loop.
    const std::vector<char32_t>& text;
    char op;  // n: NextWord, p: PrevWord, w: WordAt
    int i;
    int want, want_end;
  };
  // Tracing "next from the comma": from 3, NextWord skips the units ',' and ' ' to 'b' at 5, then
  // passes "bar" and returns 8. At the line feed in "ab\ncd", WordAt lands on the unit holding
  // '\n'; the end loop stops at once on '\n', and the start loop stops because 'b' is a word rune
  // while '\n' is not, giving (2, 2).
  const Row rows[] = {
      {"next from the comma", foo_bar, 'n', 3, 8, 0},
      {"next from the start", foo_bar, 'n', 0, 3, 0},
      {"prev from the b", foo_bar, 'p', 5, 0, 0},
      {"prev from the end", foo_bar, 'p', 8, 5, 0},
      {"next from a negative index", foo_bar, 'n', -4, 3, 0},
      {"prev from a negative index", foo_bar, 'p', -1, 0, 0},
      {"prev from beyond the end", foo_bar, 'p', 50, 5, 0},
      {"next from beyond the end", foo_bar, 'n', 50, 8, 0},
      {"word at the spaces", two_spaces, 'w', 4, 3, 5},
      {"word at beyond the end", two_spaces, 'w', 100, 5, 8},
      {"word at a negative index", two_spaces, 'w', -7, 0, 3},
      {"word at the line feed", lf, 'w', 2, 2, 2},
      {"word at after the line feed", lf, 'w', 3, 3, 5},
      {"snake case is one word", snake, 'w', 5, 2, 13},
      {"han and arabic digits are words", han, 'w', 0, 0, 2},
      {"arabic-indic digits", han, 'w', 4, 3, 5},
  };
  Boundaries b;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    b.Reset(r.text);
    switch (r.op) {
      case 'n': EXPECT_EQ(b.NextWord(r.i), r.want); break;
      case 'p': EXPECT_EQ(b.PrevWord(r.i), r.want); break;
      default: EXPECT_EQ(b.WordAt(r.i), std::make_pair(r.want, r.want_end)); break;
    }
  }
  b.Reset({});
  EXPECT_EQ(b.WordAt(3), std::make_pair(0, 0));
  EXPECT_EQ(b.NextWord(-1), 0);
}

// The false cases include U+00B2, which is not a decimal digit (Nd), so other numeric runes do not
// count as word runes.
TEST(BoundariesTest, WordRunes) {
  for (char32_t r : {U'a', U'Z', U'0', U'_', U'\u00aa', U'\u00e9', U'\u00ff', U'\u4e2d', U'\u05d0', U'\u0663'}) {
    EXPECT_TRUE(isWordRune(r)) << std::hex << static_cast<uint32_t>(r);
  }
  for (char32_t r : {U' ', U'-', U',', U'\u00b2', U'\u00b6', U'\u00d7', U'\u2026', U'\U0001F600', U'\U0010FFFF'}) {
    EXPECT_FALSE(isWordRune(r)) << std::hex << static_cast<uint32_t>(r);
  }
}

TEST(BoundariesTest, LineBreaks) {
  segmenter seg;
  std::vector<bool> breaks;
  // "a b" gives no break before the space, a break before b after the space, and the final entry,
  // which lines always sets.
  EXPECT_EQ(lineBreaks(seg, breaks, runesOf(U"a b")), (std::vector<bool>{false, false, true, true}));
  // For an empty text, lines returns before setting anything, so the single entry stays false.
  EXPECT_EQ(lineBreaks(seg, breaks, {}), std::vector<bool>{false});
  EXPECT_EQ(lineBreaks(seg, breaks, runesOf(U"a\nb")), (std::vector<bool>{false, false, true, true}));
  // The storage is kept for a shorter text.
  lineBreaks(seg, breaks, std::vector<char32_t>(100, 'a'));
  // assign keeps the vector's storage, so a shorter text leaves the capacity of the 100-rune run
  // in place.
  const auto cap = breaks.capacity();
  lineBreaks(seg, breaks, runesOf(U"ab"));
  EXPECT_EQ(breaks.capacity(), cap);
}

// Any runes at all, also beyond U+10FFFF: the break list keeps its shape,
// a mandatory break follows every hard line end, and graphemes ascend.
TEST(BoundariesTest, RandomRunes) {
  // A fixed seed makes any failing round reproducible.
  std::mt19937 rng(14);
  const char32_t picks[] = {'a', ' ', '\n', '\r', 0x0301, 0x200D, 0x1F1E6, 0x1F600, 0x4E00, '(', '1', '$',
                            0x00A0, 0x2060, 0x05D0, 0xAC00, 0x110000, 0xFFFFFFFF, 0xD800, 0x0E01};
  segmenter seg;
  Boundaries b;
  std::vector<bool> breaks;
  for (int round = 0; round < 5000; round++) {
    std::vector<char32_t> runes(rng() % 12);
    // About one rune in three is drawn from the whole range up to 0x120000, which also reaches
    // past U+10FFFF.
    for (auto& r : runes) r = rng() % 3 == 0 ? static_cast<char32_t>(rng() % 0x120000) : picks[rng() % std::size(picks)];
    lineBreaks(seg, breaks, runes);
    ASSERT_EQ(breaks.size(), runes.size() + 1);
    ASSERT_FALSE(breaks[0]);
    // breaks[n] is set exactly when the text has a rune.
    ASSERT_EQ(breaks.back(), !runes.empty());
    for (size_t i = 0; i + 1 < runes.size(); i++) {
      // A line feed, or a carriage return not followed by a line feed, must force a break before
      // the next rune.
      if (runes[i] == '\n' || (runes[i] == '\r' && runes[i + 1] != '\n')) {
        ASSERT_TRUE(breaks[i + 1]);
      }
    }
    b.Reset(runes);
    const auto g = b.GraphemeOffsets();
    ASSERT_EQ(g.front(), 0);
    ASSERT_EQ(g.back(), static_cast<int>(runes.size()));
    ASSERT_TRUE(std::is_sorted(g.begin(), g.end()));
  }
}

// Random strings drawn from every grapheme break class agree with ICU's
// character iterator (ICU 72 follows Unicode 15.0 too).
TEST(BoundariesTest, GraphemesAgreeWithICU) {
  // Samples per class, and runes that have their own rules.
  std::vector<std::vector<char32_t>> classes(14);
  // Surrogate code points are skipped, since in UTF-16 they would read as halves of pairs.
  for (char32_t r = 0; r < 0x20000; r++) {
    if (r >= 0xD800 && r <= 0xDFFF) continue;
    auto& c = classes[unicode::Grapheme(unicode::Props(r))];
    // Each class keeps its first 40 runes plus every rune whose value is a multiple of 97, so
    // samples also come from far into the range.
    if (c.size() < 40 || r % 97 == 0) c.push_back(r);
  }
  std::vector<char32_t> special = {0x200D, 0x1F600, 0x1F3FB, 0x2764, 0xFE0F, 0x1F1E6, 0x1F1FA, '\r', '\n',
                                   0x0915, 0x094D, 0xAC00, 0x1100, 0x1161, 0x11A8, 0x0600};
  // The special runes form one more pool, so runes with their own rules are drawn more often than
  // their class sizes alone would give.
  classes.push_back(special);
  std::mt19937 rng(29);
  Boundaries b;
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* it = ubrk_open(UBRK_CHARACTER, "en", nullptr, 0, &status);
  ASSERT_TRUE(U_SUCCESS(status)) << u_errorName(status);
  int failed = 0;
  for (int round = 0; round < 20000; round++) {
    std::vector<char32_t> runes(rng() % 8 + 1);
    for (auto& r : runes) {
      const auto& c = classes[rng() % classes.size()];
      if (c.empty()) {
        r = 'a';
        continue;
      }
      r = c[rng() % c.size()];
    }
    std::u16string utf16;
    std::vector<int> rune_of_unit;
    for (size_t i = 0; i < runes.size(); i++) {
      char32_t r = runes[i];
      // A rune from 0x10000 up is written as a surrogate pair, and rune_of_unit gets its index
      // once per code unit. Both units of the pair therefore map to the same rune.
      if (r >= 0x10000) {
        utf16.push_back(static_cast<char16_t>(0xD800 + ((r - 0x10000) >> 10)));
        utf16.push_back(static_cast<char16_t>(0xDC00 + ((r - 0x10000) & 0x3FF)));
        rune_of_unit.push_back(static_cast<int>(i));
      } else {
        utf16.push_back(static_cast<char16_t>(r));
      }
      rune_of_unit.push_back(static_cast<int>(i));
    }
    // The closing entry maps ICU's final boundary, at utf16.size(), to the rune count.
    rune_of_unit.push_back(static_cast<int>(runes.size()));
    ubrk_setText(it, reinterpret_cast<const UChar*>(utf16.data()), static_cast<int32_t>(utf16.size()), &status);
    std::vector<int> want;
    // ICU reports boundaries in UTF-16 units; rune_of_unit converts them to rune indexes so they
    // can be compared with GraphemeOffsets.
    for (int32_t p = ubrk_first(it); p != UBRK_DONE; p = ubrk_next(it)) {
      want.push_back(rune_of_unit[static_cast<size_t>(p)]);
    }
    b.Reset(runes);
    if (b.GraphemeOffsets() != want && ++failed <= 10) {
      std::string hex;
      for (char32_t r : runes) hex += fmt::format(" {:04X}", static_cast<uint32_t>(r));
      ADD_FAILURE() << "differs from ICU:" << hex;
    }
  }
  ubrk_close(it);
  EXPECT_EQ(failed, 0);
}

}  // namespace
}  // namespace velk::text
