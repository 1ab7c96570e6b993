#include "velk/ui/text/buffer.h"

#include <gtest/gtest.h>
#include <unicode/uchar.h>

#include <fmt/format.h>

#include <algorithm>
#include <fstream>
#include <random>
#include <sstream>

#include "base/strings.h"

namespace velk::ui {
namespace {

buffer plain(std::string s) {
  buffer b;
  b.set(std::move(s));
  return b;
}

buffer indexedOf(std::string_view s) {
  buffer b;
  b.setSnapshot(rope::Build(s));
  return b;
}

// The buffer's worked cases, on both kinds of buffer.
TEST(Buffer, Cases) {
  for (bool rope : {false, true}) {
    SCOPED_TRACE(rope ? "indexed" : "plain");
    auto make = [&](std::string s) { return rope ? indexedOf(s) : plain(std::move(s)); };
    {
      SCOPED_TRACE("empty");
      buffer b = make("");
      ASSERT_EQ(b.count(), 1);
      EXPECT_EQ(b.start(0), 0);
      EXPECT_EQ(b.next(0), std::pair(0, 0));
      EXPECT_EQ(b.wordAt(0), std::pair(0, 0));
    }
    {
      SCOPED_TRACE("a newline");
      buffer b = make("a\n");
      ASSERT_EQ(b.count(), 2);
      EXPECT_EQ(b.start(1), 2);
      EXPECT_EQ(b.text(1), "");
    }
    {
      SCOPED_TRACE("two lines");
      buffer b = make("ab\ncd");
      EXPECT_EQ(b.text(0), "ab");
      EXPECT_EQ(b.text(1), "cd");
      EXPECT_EQ(b.next(0), std::pair(3, 3));
      EXPECT_EQ(b.para(2), 0);
      EXPECT_EQ(b.para(3), 1);
    }
    {
      SCOPED_TRACE("surrogate pair");
      buffer b = make("a\U0001F600b");
      EXPECT_EQ(b.n, 3);
      EXPECT_EQ(b.units, 4);
      EXPECT_EQ(b.utf16At(2), 3);
      EXPECT_EQ(b.runeAtUTF16(2), 1);
      EXPECT_EQ(b.runeAtUTF16(3), 2);
      EXPECT_EQ(b.runeAtUTF16(99), 3);
      EXPECT_EQ(b.runeAtUTF16(-4), 0);
      EXPECT_EQ(b.byteOf(2), 5);
      EXPECT_EQ(b.byteOf(99), 6);
      EXPECT_EQ(b.runeAt(1), U'\U0001F600');
    }
    {
      SCOPED_TRACE("replace across paragraphs");
      buffer b = make("ab\ncd\nef");
      const replaced r = b.replace(1, 4, "X");
      EXPECT_EQ(r.first, 0);
      EXPECT_EQ(r.removed.size(), 2u);
      EXPECT_EQ(r.count, 1);
      EXPECT_EQ(b.string(), "aXd\nef");
      ASSERT_EQ(b.count(), 2);
      EXPECT_EQ(b.start(1), 4);
    }
    {
      SCOPED_TRACE("insert at the end");
      buffer b = make("ab\ncd");
      const paragraph before = b.paras[1];
      const replaced r = b.replace(5, 5, "\nx\n");
      EXPECT_EQ(r.first, 1);
      EXPECT_EQ(r.count, 3);
      ASSERT_EQ(b.count(), 4);
      EXPECT_EQ(b.paras[1].rune, before.rune);
      EXPECT_EQ(b.start(2), 6);
      EXPECT_EQ(b.start(3), 8);
      EXPECT_EQ(b.text(3), "");
    }
    {
      SCOPED_TRACE("words");
      buffer b = make("abc defg");
      EXPECT_EQ(b.nextWord(1), 3);
      EXPECT_EQ(b.nextWord(3), 8);
      EXPECT_EQ(b.prevWord(8), 4);
      EXPECT_EQ(b.prevWord(2), 0);
    }
    {
      SCOPED_TRACE("word runs");
      buffer b = make("ab  c_1d\n\nx.\n");
      EXPECT_EQ(b.wordAt(2), std::pair(2, 4)) << "the two spaces";
      EXPECT_EQ(b.wordAt(5), std::pair(4, 8)) << "letters, digits and _";
      EXPECT_EQ(b.wordAt(8), std::pair(8, 8)) << "a newline after a word";
      EXPECT_EQ(b.wordAt(9), std::pair(9, 9)) << "a newline after a newline";
      EXPECT_EQ(b.wordAt(12), std::pair(11, 12)) << "the run before the newline";
      EXPECT_EQ(b.wordAt(99), std::pair(11, 12)) << "clamped to the last rune";
    }
    {
      SCOPED_TRACE("invalid bytes");
      buffer b = make("a\xff\xe2\x82z\n\xf0\x9f");
      EXPECT_EQ(b.n, 8);
      EXPECT_EQ(b.units, 8);
      EXPECT_EQ(b.start(1), 6);
      EXPECT_EQ(b.byteOf(3), 3);
      EXPECT_EQ(b.runeAt(1), base::kReplacementChar);
      EXPECT_EQ(b.runeAtUTF16(7), 7);
      EXPECT_EQ(b.slice(4, 6), "z\n");
    }
  }
}

// Removing text between the bytes of a broken sequence joins them into one
// rune; the counts follow the text.
TEST(Buffer, JoinedBytes) {
  for (bool rope : {false, true}) {
    SCOPED_TRACE(rope ? "indexed" : "plain");
    buffer b = rope ? indexedOf("\xe2\x82" "a\xac\nq") : plain("\xe2\x82" "a\xac\nq");
    EXPECT_EQ(b.n, 6);
    b.replace(2, 3, "");
    EXPECT_EQ(b.string(), "\xe2\x82\xac\nq");
    EXPECT_EQ(b.n, 3);
    EXPECT_EQ(b.units, 3);
    EXPECT_EQ(b.start(1), 2);
    b.replace(0, 0, "\xf0\x9f");
    EXPECT_EQ(b.n, 5);
  }
}

// A word boundary never falls inside a grapheme cluster: a mark, a joiner
// or a keycap belongs to the word (or gap) of the rune it follows. Indexes
// are runes; the expectations are written out, not computed.
TEST(Buffer, WordStepsKeepClustersWhole) {
  struct Row {
    const char* name;
    std::string text;
    int from, next;  // nextWord(from)
    int back, prev;  // prevWord(back)
    int at;
    std::pair<int, int> word;  // wordAt(at)
  };
  const Row rows[] = {
      {"Latin e and a combining acute", "cafe\u0301 noir", 0, 5, 5, 0, 3, {0, 5}},
      {"Arabic with harakat", "\u0643\u064E\u062A\u064E\u0628\u064E \u0628", 0, 6, 6, 0, 5, {0, 6}},
      {"Hebrew with points", "\u05E9\u05C1\u05B8\u05DC\u05D5\u05B9\u05DD x", 0, 7, 7, 0, 6, {0, 7}},
      {"Devanagari vowel and sign", "\u0915\u093F\u0924\u093E\u092C\u0902 x", 0, 6, 6, 0, 5, {0, 6}},
      {"keycap one", "1\uFE0F\u20E3 x", 0, 3, 3, 0, 2, {0, 3}},
      {"a mark after a space stays in the gap", "a \u0301b", 1, 4, 3, 0, 2, {1, 3}},
      {"a mark at the start is a gap", "\u0301ab", 0, 3, 3, 1, 0, {0, 1}},
  };
  for (bool rope : {false, true}) {
    for (const Row& r : rows) {
      SCOPED_TRACE(fmt::format("{} ({})", r.name, rope ? "indexed" : "plain"));
      buffer b = rope ? indexedOf(r.text) : plain(r.text);
      EXPECT_EQ(b.nextWord(r.from), r.next);
      EXPECT_EQ(b.prevWord(r.back), r.prev);
      EXPECT_EQ(b.wordAt(r.at), r.word);
    }
  }
}

// The whole text decoded: what every query must answer.
struct model {
  std::string s;
  std::vector<char32_t> runes;
  std::vector<int> bytes;  // byte offset of every rune, then the length
  std::vector<int> units;  // UTF-16 offset of every rune, then the total
  std::vector<int> starts;
  std::vector<int> bounds;  // grapheme boundaries of the whole text
  text::Boundaries words;

  explicit model(std::string t) : s(std::move(t)) {
    for (std::size_t i = 0; i < s.size();) {
      const base::RuneAt r = base::DecodeRune(std::string_view(s).substr(i));
      bytes.push_back(static_cast<int>(i));
      units.push_back(units.empty() ? 0 : units.back());
      runes.push_back(r.rune);
      i += r.width;
    }
    bytes.push_back(static_cast<int>(s.size()));
    units.push_back(0);
    for (std::size_t i = 0, u = 0; i < runes.size(); i++) {
      units[i] = static_cast<int>(u);
      u += runes[i] > 0xFFFF ? 2u : 1u;
      units[i + 1] = static_cast<int>(u);
    }
    starts.push_back(0);
    for (std::size_t i = 0; i < runes.size(); i++) {
      if (runes[i] == '\n') starts.push_back(static_cast<int>(i) + 1);
    }
    words.Reset(runes);
    bounds = words.GraphemeOffsets();
  }
  int n() const { return static_cast<int>(runes.size()); }
};

void expectSame(const buffer& b, const model& m, graphemes& g) {
  const int n = m.n();
  ASSERT_EQ(b.string(), m.s);
  ASSERT_EQ(b.n, n);
  ASSERT_EQ(b.units, m.units.back());
  ASSERT_EQ(b.count(), static_cast<int>(m.starts.size()));
  for (int p = 0; p < b.count(); p++) {
    const auto up = static_cast<std::size_t>(p);
    ASSERT_EQ(b.start(p), m.starts[up]) << p;
    const int nr = p + 1 < b.count() ? m.starts[up + 1] : n;
    ASSERT_EQ(b.next(p), std::pair(nr, m.bytes[static_cast<std::size_t>(nr)])) << p;
    const int end = p + 1 < b.count() ? nr - 1 : n;
    const int b0 = m.bytes[static_cast<std::size_t>(m.starts[up])], b1 = m.bytes[static_cast<std::size_t>(end)];
    ASSERT_EQ(b.text(p), m.s.substr(static_cast<std::size_t>(b0), static_cast<std::size_t>(b1 - b0)))
        << p;
  }
  for (int i = -1; i <= n + 1; i++) {
    const auto c = static_cast<std::size_t>(std::clamp(i, 0, n));
    const int para = static_cast<int>(std::upper_bound(m.starts.begin(), m.starts.end(), static_cast<int>(c)) -
                                      m.starts.begin()) - 1;
    if (i >= 0 && i <= n) {
      ASSERT_EQ(b.para(i), para) << i;
    }
    ASSERT_EQ(b.byteOf(i), m.bytes[c]) << i;
    ASSERT_EQ(b.utf16At(i), m.units[c]) << i;
    if (i >= 0 && i < n) {
      ASSERT_EQ(b.runeAt(i), m.runes[c]) << i;
    }
    if (i >= 0 && i <= n) {
      // Word steps start where a caret can be: on a cluster boundary. The
      // model walks clusters; the buffer walks runes.
      if (std::binary_search(m.bounds.begin(), m.bounds.end(), i)) {
        ASSERT_EQ(b.nextWord(i), m.words.NextWord(i)) << i;
        ASSERT_EQ(b.prevWord(i), m.words.PrevWord(i)) << i;
      }
      ASSERT_EQ(b.wordAt(i), m.words.WordAt(i)) << i;
      auto after = std::upper_bound(m.bounds.begin(), m.bounds.end(), i);
      ASSERT_EQ(g.next(b, i), after == m.bounds.end() ? n : *after) << i;
      auto before = std::lower_bound(m.bounds.begin(), m.bounds.end(), i);
      ASSERT_EQ(g.prev(b, i), before == m.bounds.begin() ? 0 : *(before - 1)) << i;
    }
  }
  // Byte offsets asked for backwards and in jumps, as an editor asks (the
  // buffer remembers its last answer and walks from it).
  for (int i = n + 1; i >= -1; i--) ASSERT_EQ(b.byteOf(i), m.bytes[static_cast<std::size_t>(std::clamp(i, 0, n))]) << i;
  for (int i = 0, k = 0; k <= 2 * n; k++, i = (i * 7 + 3) % (n + 1)) {
    ASSERT_EQ(b.byteOf(i), m.bytes[static_cast<std::size_t>(i)]) << i;
  }
  for (int u = -1; u <= m.units.back() + 1; u++) {
    const int want = static_cast<int>(std::upper_bound(m.units.begin(), m.units.end(), std::max(u, 0)) -
                                      m.units.begin()) - 1;
    ASSERT_EQ(b.runeAtUTF16(u), std::min(want, n)) << u;
  }
}

// Random replacements on a plain and an indexed buffer: every query equal on
// both, and equal to the whole string decoded.
TEST(Buffer, Differential) {
  const std::vector<std::string> pieces = {
      "a", "bc", " ", "\n", "\n\n", "\U0001F600", "e\u0301", "\u0627\u0644", "\u4e2d", "_1", ".",
      "\xff", "\xe2\x82", "\xac", "\r\n", "\U0001F1E9\U0001F1EA", "x\ny",
      "\u0301", "\u0628\u064E", "\u05E9\u05C1", "\u0915\u093F", "1\uFE0F\u20E3", "\u200D",
      "\u1100\u1161\u11A8", "\u11A8", "\U0001F468\u200D\U0001F469", "\U0001F1E9", "\r",
  };
  std::mt19937 rng(7);
  for (int round = 0; round < 40; round++) {
    std::string start;
    for (int k = static_cast<int>(rng() % 6); k > 0; k--) start += pieces[rng() % pieces.size()];
    buffer a = plain(start), b = indexedOf(start);
    graphemes ga, gb;
    model m(start);
    for (int step = 0; step < 25; step++) {
      const int n = m.n();
      int lo = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
      int hi = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
      if (lo > hi) std::swap(lo, hi);
      if (rng() % 3 == 0) hi = lo;
      std::string t;
      if (rng() % 4 != 0) {
        for (int k = 1 + static_cast<int>(rng() % 3); k > 0; k--) t += pieces[rng() % pieces.size()];
      }
      SCOPED_TRACE(fmt::format("round {} step {}: replace [{}, {}) of {:?} by {:?}", round, step, lo, hi, m.s, t));
      const replaced ra = a.replace(lo, hi, t);
      const replaced rb = b.replace(lo, hi, t);
      EXPECT_EQ(ra.first, rb.first);
      EXPECT_EQ(ra.count, rb.count);
      EXPECT_EQ(ra.removed.size(), rb.removed.size());
      std::string next = m.s;
      next.replace(static_cast<std::size_t>(m.bytes[static_cast<std::size_t>(lo)]),
                   static_cast<std::size_t>(m.bytes[static_cast<std::size_t>(hi)] - m.bytes[static_cast<std::size_t>(lo)]),
                   t);
      m = model(next);
      // The offsets an editor asks first after an edit: the end of the new
      // text (where the buffer starts walking from) and a rune past it.
      const int caret = std::min(lo + model(t).n(), m.n());
      for (const int i : {caret, std::min(caret + 1, m.n()), caret}) {
        ASSERT_EQ(a.byteOf(i), m.bytes[static_cast<std::size_t>(i)]) << "rune " << i << " after the edit";
      }
      expectSame(a, m, ga);
      expectSame(b, m, gb);
      if (HasFatalFailure()) return;
      EXPECT_EQ(a.slice(lo, hi), b.slice(lo, hi));
    }
  }
}

// Stepping by grapheme cluster settles most steps from the two runes around
// the boundary; around marks, joiners, regional indicators, jamo and
// prepended marks it must give what segmenting the paragraph gives.
TEST(Buffer, GraphemeStepsAgreeWithTheParagraphsSegmentation) {
  const std::vector<std::string> texts = {
      "\u0600a\u0600\u0600b",                                       // prepended marks
      "a\u0301\u0301b\u200D",                                       // extenders and a joiner
      "\U0001F468\u200D\U0001F469x\U0001F1E9\U0001F1EA\U0001F1E9y",  // a ZWJ sequence, flags
      "\u1100\u1161\u11A8\u11A8\uAC00\u11A8",                       // jamo
      "a\r\nb\n\nc\r",                                            // line ends
      "\u0915\u094D\u0937\u093F",                                  // a conjunct
      "登录页在密码错误时报错",
  };
  for (const std::string& t : texts) {
    for (bool rope : {false, true}) {
      SCOPED_TRACE(fmt::format("{:?} {}", t, rope ? "indexed" : "plain"));
      const buffer b = rope ? indexedOf(t) : plain(t);
      const model m(t);
      graphemes g;
      for (int i = 0; i <= m.n(); i++) {
        auto after = std::upper_bound(m.bounds.begin(), m.bounds.end(), i);
        EXPECT_EQ(g.next(b, i), after == m.bounds.end() ? m.n() : *after) << i;
        auto before = std::lower_bound(m.bounds.begin(), m.bounds.end(), i);
        EXPECT_EQ(g.prev(b, i), before == m.bounds.begin() ? 0 : *(before - 1)) << i;
      }
    }
  }
}

// set and setSnapshot keep the paragraph array unless it is more than four
// times too large, and drop every record's cache.
TEST(Buffer, ParagraphArrayReuse) {
  buffer b;
  b.set(std::string(99, '\n'));
  EXPECT_EQ(b.paras.capacity(), 100u);
  b.paras[3].h = 5;
  b.set(std::string(30, '\n'));
  EXPECT_EQ(b.paras.capacity(), 100u) << "kept: at most four times too large";
  EXPECT_EQ(b.paras[3].h, 0);
  b.setSnapshot(rope::Build(std::string(10, '\n')));
  EXPECT_EQ(b.paras.capacity(), 11u) << "shrunk";
  EXPECT_EQ(b.count(), 11);
  b.set("x");
  EXPECT_EQ(b.paras.capacity(), 1u);
  const auto v = b.version;
  b.replace(0, 1, "y");
  EXPECT_GT(b.version, v);
}

// Layout caches sit in slots named by the paragraph records: they follow
// their paragraphs through replacements in both kinds of buffer, a
// replaced paragraph's slot is freed for the next one, and set drops them.
TEST(Buffer, LayoutCachesFollowParagraphs) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    buffer b;
    const std::string text = "a\nb\nc\nd";
    if (indexed) {
      b.setSnapshot(rope::Build(text));
    } else {
      b.set(text);
    }
    b.cache(2).spans = "two";
    b.paras[2].h = 2;
    b.cache(3).spans = "three";
    ASSERT_EQ(b.cached(0), nullptr);
    b.replace(1, 1, "\nx");  // a new paragraph after the first
    ASSERT_EQ(b.count(), 5);
    ASSERT_NE(b.cached(3), nullptr);
    EXPECT_EQ(b.cached(3)->spans, "two");
    EXPECT_EQ(b.paras[3].h, 2);
    ASSERT_NE(b.cached(4), nullptr);
    EXPECT_EQ(b.cached(4)->spans, "three");
    EXPECT_EQ(b.cached(2), nullptr);
    // Joining paragraphs 3 and 4 drops both caches; the freed slot serves
    // the next paragraph given one, empty.
    const std::uint32_t slot = b.paras[4].cache;
    const replaced r = b.replace(b.start(4) - 1, b.start(4), "");
    EXPECT_EQ(r.removed.size(), 2u);
    EXPECT_EQ(b.cached(3), nullptr);
    EXPECT_EQ(b.paras[3].h, 0);
    EXPECT_EQ(b.cache(0).spans, "");
    EXPECT_TRUE(b.paras[0].cache == slot || b.paras[0].cache == r.removed[0].cache);
    EXPECT_EQ(b.text(3), "cd");
    b.cache(1).compose = "k";
    b.uncache(1);
    EXPECT_EQ(b.cached(1), nullptr);
    b.set("z\nz");
    EXPECT_EQ(b.cached(0), nullptr);
    EXPECT_EQ(b.cached(1), nullptr);
  }
}

// The layout a replaced paragraph had is given once to the paragraph the
// replacement began in, and only until the next replacement.
TEST(Buffer, TheLayoutBeforeAnEditIsGivenOnce) {
  for (const bool indexed : {false, true}) {
    SCOPED_TRACE(indexed ? "indexed" : "plain");
    buffer b;
    if (indexed) {
      b.setSnapshot(rope::Build("ab\ncd"));
    } else {
      b.set("ab\ncd");
    }
    auto layout = std::make_shared<const text::Layout>();
    b.cache(1).layout = layout;
    b.replace(5, 5, "e");  // typed at the end of "cd"
    EXPECT_EQ(b.takeBefore(0), nullptr);
    EXPECT_EQ(b.takeBefore(1), layout);
    EXPECT_EQ(b.takeBefore(1), nullptr);
    b.cache(1).layout = layout;
    b.replace(5, 6, "");
    b.replace(0, 0, "x");  // another edit before the layout was asked for
    EXPECT_EQ(b.takeBefore(1), nullptr);
    EXPECT_EQ(b.takeBefore(0), nullptr);  // paragraph 0 had no layout
  }
}

TEST(Buffer, CountUnits) {
  struct Row {
    const char* name;
    std::string s;
    int want;
  };
  const Row rows[] = {
      {"empty", "", 0},
      {"ascii", std::string(77, 'a'), 77},
      {"mixed", std::string(40, 'a') + "\u00e9\U0001F600" + std::string(40, 'b'), 40 + 1 + 2 + 40},
      {"invalid", "\xff\xe2\x82" "a", 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(countUnits(r.s), r.want);
  }
}

// The word rule agrees with ICU on every code point.
TEST(Buffer, WordRuneMatchesICU) {
  int wrong = 0;
  for (char32_t r = 0; r <= 0x10FFFF; r++) {
    const auto c = static_cast<UChar32>(r);
    const bool want = u_isalpha(c) || u_isdigit(c) || r == '_';
    if (isWordRune(r) != want && wrong++ < 10) ADD_FAILURE() << fmt::format("U+{:04X}: {}", static_cast<uint32_t>(r), want);
  }
  EXPECT_EQ(wrong, 0);
}

// Every line of Unicode's grapheme break test, stepped through forward and
// backward in a buffer.
TEST(Buffer, GraphemeBreakTest) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in) << "GraphemeBreakTest.txt is missing; install Debian's unicode-data (./dev test does)";
  std::string line;
  int cases = 0;
  for (int no = 1; std::getline(in, line); no++) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string f, s;
    std::vector<int> want{0};
    int n = 0;
    while (fields >> f) {
      if (f == "\xC3\xB7") {
        if (n > 0) want.push_back(n);
      } else if (f != "\xC3\x97") {
        base::AppendRune(s, static_cast<char32_t>(std::stoul(f, nullptr, 16)));
        n++;
      }
    }
    if (n == 0) continue;
    cases++;
    for (bool rope : {false, true}) {
      buffer b = rope ? indexedOf(s) : plain(s);
      graphemes g;
      std::vector<int> forward{0}, backward{n};
      for (int i = 0; i < n;) forward.push_back(i = g.next(b, i));
      for (int i = n; i > 0;) backward.push_back(i = g.prev(b, i));
      std::reverse(backward.begin(), backward.end());
      EXPECT_EQ(forward, want) << "GraphemeBreakTest.txt:" << no << (rope ? " indexed" : "");
      EXPECT_EQ(backward, want) << "GraphemeBreakTest.txt:" << no << (rope ? " indexed" : "");
    }
  }
  EXPECT_GT(cases, 500);
}

}  // namespace
}  // namespace velk::ui
