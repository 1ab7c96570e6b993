/*
 * Tests the UTF-16 and character range conversions and the ImeDocument that serves an input
 * method. Tables compare ranges with and without a composition, long texts counted by words
 * against plain decoding, substrings clipped to the document, the events of marking and committing
 * text, and what each new text-input state asks of the input method. The helpers active and
 * composing build the documents, and NullClient only supplies a second client identity.
 */
#include "velk/internal/nativecore/ime.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/strings.h"

namespace velk::nativecore {
namespace {

// The largest 64-bit value, used as a length that would wrap if added to any location.
constexpr std::uint64_t kMax = ~std::uint64_t{0};
const std::string kEmoji = "\xF0\x9F\x98\x80";  // U+1F600, two units
const std::string kKana = "\xE3\x81\x8B\xE3\x81\xAA";  // two kana

// Only Active, Text, Start and End are set, so Caret and Client keep their defaults and two states
// built here compare equal apart from those fields.
platform::TextInputState active(std::string text, std::int64_t start, std::int64_t end) {
  platform::TextInputState s;
  s.Active = true;
  s.Text = std::move(text);
  s.Start = start;
  s.End = end;
  return s;
}

// A document composing `marked` over the selection of `text`.
ImeDocument composing(std::string text, std::int64_t start, std::int64_t end, std::string marked,
                      UnitRange16 sel = {0, 0}) {
  ImeDocument d;
  (void)d.SetState(active(std::move(text), start, end));
  (void)d.SetMarkedText(std::move(marked), sel, {kNotFound, 0});
  return d;
}

TEST(ImeRangesTest, SaturatingAddAndClientRanges) {
  EXPECT_EQ(SaturatingAdd(3, 4), 7u);
  EXPECT_EQ(SaturatingAdd(5, kMax), kMax);
  EXPECT_EQ(SaturatingAdd(kMax, kMax), kMax);
  EXPECT_EQ(ClientRange({kNotFound, 4}), std::nullopt);
  EXPECT_EQ(ClientRange({2, 3}), (platform::TextRange{2, 5}));
  // SaturatingAdd(5, kMax) stops at kMax, which then clamps to 2^31, so the end never wraps to
  // before 5.
  EXPECT_EQ(ClientRange({5, kMax}), (platform::TextRange{5, 1LL << 31}));  // no wrap to before the start
  // The start clamps to 2^31 as well, so both ends meet at the limit.
  EXPECT_EQ(ClientRange({kNotFound - 1, 0}), (platform::TextRange{1LL << 31, 1LL << 31}));
  // End 2 lies before start 4, so the length max(2 - 4, 0) is 0.
  EXPECT_EQ(FromClientRange({4, 2}), (UnitRange16{4, 0}));
  // Start -3 becomes 0 and the length is 2 - 0 = 2.
  EXPECT_EQ(FromClientRange({-3, 2}), (UnitRange16{0, 2}));
}

// In "a" + emoji + "b", 'a' uses 1 unit and the emoji 2. With 2 units, the emoji takes the last
// one and the count reaches 0 at 2 characters. With 3 units it also ends at 2, right after the
// emoji.
TEST(ImeRangesTest, RunesBeforeAndTypedChars) {
  const struct {
    const char* name;
    std::string text;
    std::uint64_t units;
    std::int64_t chars;
  } rows[] = {
      {"ascii", "abc", 2, 2},
      {"past the end", "abc", 10, 3},
      {"inside a pair counts it", "a" + kEmoji + "b", 2, 2},
      {"after a pair", "a" + kEmoji + "b", 3, 2},
      {"invalid byte is one", "a\xFF" "b", 2, 2},
      {"huge", "ab", kMax, 2},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(RunesBefore(r.text, r.units), r.chars);
  }
  // The controls \x01 and \x7F are dropped and é is kept.
  EXPECT_EQ(TypedChars("a\x01\x7F" "\xC3\xA9" "\xEF\x9C\x80"), "a\xC3\xA9");  // U+F700 dropped
  EXPECT_EQ(TypedChars("\xEF\x9C\x82"), "");                                 // an arrow key commits nothing
}

// "h é l l o" from 1 to 3 gives units {1, 2} because é is one unit. In "a emoji b", 2 characters
// are 3 units. An end before the start is raised to the start (length 0). A selection past the end
// stops at the text's 3 units. A negative start counts as 0.
TEST(ImeDocumentTest, RangesWithoutComposition) {
  const struct {
    const char* name;
    std::string text;
    std::int64_t start, end;
    UnitRange16 selected;
  } rows[] = {
      {"h é l l o", "h\xC3\xA9llo", 1, 3, {1, 2}},
      {"a emoji b", "a" + kEmoji + "b", 2, 3, {3, 1}},
      {"end before start", "abc", 2, 1, {2, 0}},
      {"past the end", "abc", 7, 9, {3, 0}},
      {"negative", "abc", -2, 1, {0, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ImeDocument d;
    (void)d.SetState(active(r.text, r.start, r.end));
    EXPECT_EQ(d.SelectedRange(), r.selected);
    EXPECT_EQ(d.MarkedRange(), (UnitRange16{kNotFound, 0}));
  }
  ImeDocument inactive;
  platform::TextInputState s = active("abc", 1, 2);
  s.Active = false;
  (void)inactive.SetState(s);
  // An inactive state has no selection, so the range is the default (kNotFound, 0).
  EXPECT_EQ(inactive.SelectedRange(), (UnitRange16{kNotFound, 0}));
}

// Long texts are counted by words when valid and character by character
// otherwise: both agree with decoding every character.
TEST(ImeDocumentTest, LongTextsCountAsDecoding) {
  std::string mixed;
  // Each repeat is 29 bytes (4 + 2 + 6 + 4 + 13), so the 348 bytes span several 64-byte blocks and
  // mix one-, two-, three- and four-byte characters.
  for (int i = 0; i < 12; ++i) mixed += "ab c\xC3\xA9" + kKana + kEmoji + "xyz0123456789";
  const struct {
    const char* name;
    std::string text;
  } rows[] = {
      {"valid", mixed},
      {"an invalid byte", mixed.substr(0, 100) + "\xFF" + mixed.substr(100)},
      {"a cut character", mixed + "\xE3\x81"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Units before each character, by decoding.
    std::vector<std::uint64_t> before{0};
    for (std::string_view rest = r.text; !rest.empty();) {
      const base::RuneAt c = base::DecodeRune(rest);
      rest.remove_prefix(c.width);
      // Characters above U+FFFF take two UTF-16 units, all others one.
      before.push_back(before.back() + (c.rune > 0xFFFF ? 2 : 1));
    }
    ImeDocument d;
    const auto chars = static_cast<std::int64_t>(before.size() - 1);
    // Every prefix length, from none to the whole text, so each block and word boundary is crossed
    // at least once.
    for (std::int64_t i = 0; i <= chars; ++i) {
      (void)d.SetState(active(r.text, 0, i));
      ASSERT_EQ(d.SelectedRange(), (UnitRange16{0, before[static_cast<std::size_t>(i)]})) << i;
      // TextRange must map the same units back to i characters, the inverse of SelectedRange.
      ASSERT_EQ(d.TextRange({0, before[static_cast<std::size_t>(i)]}), (platform::TextRange{0, i})) << i;
    }
    EXPECT_EQ(RunesBefore(r.text, kMax), chars);
  }
}

// Rows for "a" + emoji + "b". Location 2 falls inside the emoji's pair, so the start rounds up to
// after it (char 2) and one more unit reaches 'b' (char 3). Ranges past the end, or with location
// kNotFound, clamp to the 3 characters.
TEST(ImeDocumentTest, TextRangeMapsUnitsToCharacters) {
  ImeDocument d;
  (void)d.SetState(active("a" + kEmoji + "b", 0, 0));
  const struct {
    const char* name;
    UnitRange16 r;
    platform::TextRange chars;
  } rows[] = {
      {"the emoji", {1, 2}, {1, 2}},
      {"inside the pair rounds up", {2, 1}, {2, 3}},
      {"past the end", {9, 4}, {3, 3}},
      {"a length of 2^64 - 1", {1, kMax}, {1, 3}},
      {"no range", {kNotFound, 3}, {3, 3}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(d.TextRange(r.r), r.chars);
  }
}

TEST(ImeDocumentTest, CompositionRangesAndReplacements) {
  // Kana composed over the caret at 2 of "abc": the document is "ab" + kana + "c".
  ImeDocument d = composing("abc", 2, 2, kKana, {1, 0});
  EXPECT_TRUE(d.HasMarkedText());
  EXPECT_EQ(d.MarkedRange(), (UnitRange16{2, 2}));
  EXPECT_EQ(d.SelectedRange(), (UnitRange16{3, 0}));
  // Over a selection of "b" (1 ... 2) in "abcd": document "a" + kana + "cd".
  ImeDocument over = composing("abcd", 1, 2, kKana);
  const struct {
    const char* name;
    UnitRange16 r;
    platform::TextRange chars;
  } rows[] = {
      {"before the marked text", {0, 1}, {0, 1}},
      {"starts inside it", {2, 0}, {1, 2}},
      {"ends inside it", {0, 2}, {0, 2}},
      {"the whole marked text", {1, 2}, {1, 2}},
      {"after it moves back", {3, 1}, {2, 3}},
      {"huge length", {3, kMax}, {2, 4}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(over.TextRange(r.r), r.chars);
  }
}

TEST(ImeDocumentTest, SubstringsClipToTheDocument) {
  // The document is "ab" + kana + "c", 5 units. A start of 9 clips to 5 and yields empty text.
  // Location 4 with length kMax saturates and clips to 5, leaving "c".
  ImeDocument d = composing("abc", 2, 2, kKana);
  const struct {
    const char* name;
    UnitRange16 r;
    std::string text;
    UnitRange16 actual;
  } rows[] = {
      {"the marked text", {2, 2}, kKana, {2, 2}},
      {"across it", {1, 4}, "b" + kKana + "c", {1, 4}},
      {"past the end", {9, 3}, "", {5, 0}},
      {"a length of 2^64 - 1", {4, kMax}, "c", {4, 1}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    const ImeDocument::Substring s = d.TextFor(r.r);
    EXPECT_EQ(s.Text, r.text);
    EXPECT_EQ(s.Actual, r.actual);
  }
  ImeDocument pair;
  (void)pair.SetState(active("a" + kEmoji, 0, 0));
  // Units 2 to 3 hold only the low half of the emoji's pair.
  EXPECT_EQ(pair.TextFor({2, 5}).Text, "\xEF\xBF\xBD");  // half a pair is U+FFFD
}

TEST(ImeDocumentTest, CompositionEvents) {
  ImeDocument d;
  (void)d.SetState(active("abc", 2, 2));
  platform::SurfaceEvent marked = d.SetMarkedText(kKana, {1, 0}, {kNotFound, 0});
  EXPECT_EQ(marked.Kind, platform::kEventCompose);
  EXPECT_EQ(marked.Text, kKana);
  // Caret is RunesBefore(kana, 1) = 1 character.
  EXPECT_EQ(marked.Caret, 1);
  EXPECT_FALSE(marked.Replace);

  // Replacing marked text maps the range before the marked text changes.
  platform::SurfaceEvent again = d.SetMarkedText("x", {1, 0}, {2, 2});
  EXPECT_TRUE(again.Replace);
  EXPECT_EQ(again.From, 2);
  EXPECT_EQ(again.To, 2);

  const std::string ideographs = "\xE6\xBC\xA2\xE5\xAD\x97";
  // Committing while composing ends the composition first, with an empty compose event, then
  // commits.
  std::vector<platform::SurfaceEvent> commit = d.InsertText(ideographs, {kNotFound, 0});
  ASSERT_EQ(commit.size(), 2u);
  EXPECT_EQ(commit[0].Kind, platform::kEventCompose);
  EXPECT_EQ(commit[0].Text, "");
  EXPECT_EQ(commit[1].Kind, platform::kEventCommit);
  EXPECT_EQ(commit[1].Text, ideographs);
  EXPECT_FALSE(d.HasMarkedText());

  (void)d.SetMarkedText(kKana, {0, 0}, {kNotFound, 0});
  // Empty text with no replacement yields only the end of the composition.
  std::vector<platform::SurfaceEvent> empty = d.InsertText("", {kNotFound, 0});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0].Kind, platform::kEventCompose);

  // Nothing is marked now, so there is no compose event, and {0, 1} maps straight to characters 0
  // to 1 of "abc".
  std::vector<platform::SurfaceEvent> replaced = d.InsertText("", {0, 1});
  ASSERT_EQ(replaced.size(), 1u);
  EXPECT_TRUE(replaced[0].Replace);
  EXPECT_EQ(replaced[0].To, 1);

  // Without marked text UnmarkText has nothing to end.
  EXPECT_EQ(d.UnmarkText(), std::nullopt);
  (void)d.SetMarkedText(kKana, {0, 0}, {kNotFound, 0});
  std::optional<platform::SurfaceEvent> unmarked = d.UnmarkText();
  ASSERT_TRUE(unmarked);
  EXPECT_EQ(unmarked->Kind, platform::kEventCompose);
  EXPECT_EQ(unmarked->Text, "");
}

TEST(ImeDocumentTest, StateChangesDiscardAndInvalidate) {
  const platform::TextInputState base = active("abc", 1, 1);
  platform::TextInputState moved = base;
  moved.Caret.X += 1;
  platform::TextInputState no_ime = base;
  no_ime.NoInputMethod = true;
  platform::TextInputState off = base;
  off.Active = false;
  const struct {
    const char* name;
    platform::TextInputState next;
    bool composing;
    ImeDecision want;
  } rows[] = {
      {"the same state", base, false, {false, false}},
      {"caret moved a pixel", moved, false, {false, true}},
      {"no input method while composing", no_ime, true, {true, false}},
      {"inactive while composing", off, true, {true, false}},
      {"inactive without composing", off, false, {false, false}},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    ImeDocument d;
    // The new document's state is not active, so turning active counts as a caret move and
    // invalidates.
    EXPECT_TRUE(d.SetState(base).Invalidate);  // became active
    if (r.composing) (void)d.SetMarkedText(kKana, {0, 0}, {kNotFound, 0});
    const ImeDecision got = d.SetState(r.next);
    EXPECT_EQ(got.Discard, r.want.Discard);
    EXPECT_EQ(got.Invalidate, r.want.Invalidate);
    if (got.Discard) {
      EXPECT_FALSE(d.HasMarkedText());
    }
  }
}

// A client that answers nothing: only its identity matters here.
class NullClient final : public platform::TextInputClient {
 public:
  platform::RangeBounds BoundsForRange(platform::TextRange) override { return {}; }
  std::optional<std::int64_t> IndexForPoint(double, double) override { return std::nullopt; }
  std::optional<platform::TextRange> MarkedRange() override { return std::nullopt; }
  void ReplaceText(std::optional<platform::TextRange>, const std::string&) override {}
  platform::TextSelection Selection() override { return {}; }
  void SetMarkedText(std::optional<platform::TextRange>, const std::string&, platform::TextRange) override {}
  platform::RangeText TextForRange(platform::TextRange) override { return {}; }
  void UnmarkText() override {}
};

TEST(ImeDocumentTest, AnotherClientDiscardsTheComposition) {
  ImeDocument d = composing("abc", 1, 1, kKana);
  platform::TextInputState other = active("xyz", 0, 0);
  other.Client = std::make_shared<NullClient>();
  // The composing state has the default client and the new one a fresh object, so the client
  // changed while the old state was active.
  EXPECT_TRUE(d.SetState(other).Discard);
  EXPECT_FALSE(d.HasMarkedText());
  // The same shared client is set again, so the client is unchanged and nothing is discarded.
  EXPECT_FALSE(d.SetState(other).Discard);  // the same client again
}

}  // namespace
}  // namespace velk::nativecore
