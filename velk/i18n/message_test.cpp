/*
 * Tests the message parser through parseMessage and the tree it builds: syntax errors with their
 * reasons and byte offsets, the tree shapes that quoting, styles, offsets and nested cases
 * produce, the lists from Message::Args and Message::Cases, the length and nesting limits, random
 * sources built from syntax pieces, and isLetter. Trees are compared as strings written by dump,
 * so each row states a whole tree on one line.
 */
#include <gtest/gtest.h>

#include <random>

#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Parses a source that must be valid. On failure it records a test failure carrying the error text
// and returns nullptr, so callers must check the pointer before using it.
std::unique_ptr<const Message> mustParse(std::string_view src) {
  auto m = parseMessage(src);
  EXPECT_TRUE(m.has_value()) << (m ? "" : m.error().Text());
  return m ? std::move(*m) : nullptr;
}

TEST(MessageSyntaxTest, Errors) {
  struct Row {
    std::string src;
    std::int64_t offset;
    std::string err;
  };
  std::string deep;
  // Each repetition is 19 bytes, so 33 unclosed levels end at byte 627, the offset the last row
  // expects; the Trees test shows 32 levels still parse.
  for (int i = 0; i < 33; i++) deep += "{n, plural, other {";
  // Offsets are byte positions where parsing stopped: at or just past the offending token, or at
  // the source's end for unclosed constructs such as {n.
  const std::vector<Row> rows = {
      {"hello} world", 5, "unmatched }"},
      {"h\xC3\xA9llo} w", 6, "unmatched }"},  // offsets count bytes
      {"{", 1, "an argument has no name"},
      {"{-x}", 1, "an argument has no name"},
      {"{01}", 3, "\"01\" is not an argument name"},
      {"{1a}", 3, "\"1a\" is not an argument name"},
      {"{n", 2, "unclosed argument {n"},
      {"{n x}", 3, "expected , or } after the argument name \"n\""},
      {"{n,}", 3, "the argument \"n\" has no type"},
      {"{n, foo}", 7, "unknown argument type \"foo\" (want number, date, time, plural, selectordinal or select)"},
      {"{n, number,}", 11, "the number argument \"n\" has an empty style"},
      {"{n, date, }", 10, "the date argument \"n\" has an empty style"},
      {"{n, number x}", 11, "unclosed argument {n, number"},
      {"{n, time", 8, "unclosed argument {n, time"},
      {"{n, number, 'abc}", 12, "unclosed quote in a style"},
      {"{n, number, abc", 15, "unclosed style"},
      {"{n, plural}", 10, "expected , after plural"},
      {"{n, select", 10, "expected , after select"},
      {"{n, plural, offset:x other {a}}", 19, "offset: needs a number"},
      {"{n, plural, offset:1234567890123456 other {a}}", 35, "offset: needs a number"},
      {"{n, plural, other {a}", 21, "unclosed plural argument \"n\""},
      {"{n, plural, one {x}}", 20, "the plural argument \"n\" has no other case"},
      {"{n, selectordinal, one {x}}", 27, "the selectordinal argument \"n\" has no other case"},
      {"{n, plural, =1. {x} other {y}}", 15, "=1. is not a number"},
      {"{n, plural, =.5 {x} other {y}}", 15, "=.5 is not a number"},
      {"{n, plural, =1.2.3 {x} other {y}}", 18, "=1.2.3 is not a number"},
      {"{n, plural, = {x} other {y}}", 13, "= is not a number"},
      {"{n, select, =1 {x} other {y}}", 12, "expected a case of the select argument \"n\""},
      {"{n, plural, offset :1 other {x}}", 18, "\"offset\" is not a plural category (zero, one, two, few, many, other)"},
      {"{n, select, a {x} a {y} other {z}}", 19, "the select argument \"n\" has the case a twice"},
      {"{n, plural, =1 {x} =1 {y} other {z}}", 21, "the plural argument \"n\" has the case =1 twice"},
      {"{n, select, a x}", 14, "expected { after the case a"},
      {"{n, select, a {x", 16, "unclosed case a"},
      {deep, 33 * 19, "arguments nest too deep"},
  };
  // Every failure must carry a SyntaxError payload whose reason, offset and copy of the source all
  // match the row.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.src);
    auto m = parseMessage(r.src);
    ASSERT_FALSE(m.has_value());
    const SyntaxError* se = base::As<SyntaxError>(m.error());
    ASSERT_NE(se, nullptr);
    EXPECT_EQ(se->Err, r.err);
    EXPECT_EQ(se->Offset, r.offset);
    EXPECT_EQ(se->Message, r.src);
  }
  // The error text joins the prefix, the reason, the offset and the quoted source.
  auto m = parseMessage("hello} world");
  EXPECT_EQ(m.error().Text(), "i18n: unmatched } at offset 5 of \"hello} world\"");
}

// A compact picture of a tree: text as is, arguments as {name:kind/style/offset|key:...}.
std::string dump(const std::vector<node>& nodes) {
  std::string out;
  for (const node& n : nodes) {
    switch (n.kind) {
      case nodeKind::text: out += "T(" + n.text + ")"; break;
      case nodeKind::pound: out += "#"; break;
      default:
        // Argument kinds print as their nodeKind numbers: 1 is a placeholder, 3 a number, 4 a
        // date, 6 a plural, 7 a selectordinal and 8 a select.
        out += "{" + n.text + ":" + std::to_string(static_cast<int>(n.kind));
        if (!n.style.empty()) out += "/" + n.style;
        // An offset of 0, whether written or not, prints nothing.
        if (n.offset) out += "/off" + std::to_string(n.offset);
        // Each case prints as its key, a colon and its own dumped sub-tree, so nested arguments
        // nest in the string too.
        for (const msgCase& c : n.cases) out += "|" + c.key + ":" + dump(c.nodes);
        out += "}";
    }
  }
  return out;
}

TEST(MessageSyntaxTest, Trees) {
  struct Row {
    std::string src, want;
  };
  std::string deep, deep_want;
  // 32 nested plurals, each closed again, stay within the nesting limit.
  for (int i = 0; i < 32; i++) deep += "{n, plural, other {";
  deep += "x";
  for (int i = 0; i < 32; i++) deep += "}}";
  const std::vector<Row> rows = {
      {"", ""},
      {"it's fine", "T(it's fine)"},
      {"It''s", "T(It's)"},
      {"'{' and '}'", "T({ and })"},
      {"a '{b}' c", "T(a {b} c)"},
      {"'{it''s'", "T({it's)"},
      {"'{unterminated", "T({unterminated)"},
      {"end'", "T(end')"},
      {"# and '#'", "T(# and '#')"},
      {"{0} {_x} {名}", "{0:1}T( ){_x:1}T( ){名:1}"},
      {"{n, number, integer }", "{n:3/integer}"},
      {"{n,number}", "{n:3}"},
      {"{n, number, ::.00 group-off}", "{n:3/::.00 group-off}"},
      {"{n, number, '}' {x}}", "{n:3/'}' {x}}"},
      {"{d, date, short} {t,time}", "{d:4/short}T( ){t:5}"},
      {"{n, plural, offset:1 =0 {none} one {# item} other {# items}}",
       "{n:6/off1|=0:T(none)|one:#T( item)|other:#T( items)}"},
      {"{n, plural, other {#{x, select, other {#}}}}", "{n:6|other:#{x:8|other:T(#)}}"},
      {"{n, plural, other {'#' '{x}'}}", "{n:6|other:T(# {x})}"},
      {"{x, select, other {'#' x}}", "{x:8|other:T('#' x)}"},
      {"{n, selectordinal, one {#st} other {#th}}", "{n:7|one:#T(st)|other:#T(th)}"},
      {"{n, plural, =1.50 {a} other {b}}", "{n:6|=1.50:T(a)|other:T(b)}"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.src);
    auto m = mustParse(r.src);
    if (!m) continue;
    EXPECT_EQ(dump(m->nodes()), r.want);
    EXPECT_EQ(m->String(), r.src);
  }
  EXPECT_NE(mustParse(deep), nullptr);  // 32 levels are allowed
}

TEST(MessageSyntaxTest, ArgsAndCases) {
  // a is first seen as a placeholder and later as a plural, b as a number and then inside two
  // selects, and c only as a placeholder inside a case.
  auto m = mustParse("{a} {b, number} {a, plural, one {{c}} other {{b, select, x {} other {#}}}} {b, select, y {} other {}}");
  ASSERT_NE(m, nullptr);
  // Kind comes from the first typed occurrence, so a is plural although its first use is plain,
  // and c, never typed, keeps an empty Kind.
  EXPECT_EQ(m->Args(), (std::vector<Arg>{{"a", "plural"}, {"b", "number"}, {"c", ""}}));
  EXPECT_EQ(m->Cases("a"), (std::vector<std::string>{"one", "other"}));
  // Cases of every select on b are merged in order of first appearance with duplicates dropped: x
  // and other from the nested select, then y.
  EXPECT_EQ(m->Cases("b"), (std::vector<std::string>{"x", "other", "y"}));
  EXPECT_TRUE(m->Cases("c").empty());
  auto e = mustParse("{n, plural, =1 {} =1.0 {} other {}}");
  // Exact keys are compared as written, so =1 and =1.0 are distinct cases and both are listed.
  EXPECT_EQ(e->Cases("n"), (std::vector<std::string>{"=1", "=1.0", "other"}));
}

// Hostile input: huge or deeply nested sources fail cleanly, and random
// sources either parse and format or fail with an offset inside the source.
TEST(MessageSyntaxTest, HostileInput) {
  // One byte over kMaxMessageBytes fails with a length error whose offset is the limit, 65536,
  // rather than the source's end.
  std::string huge(kMaxMessageBytes + 1, 'a');
  auto m = parseMessage(huge);
  ASSERT_FALSE(m.has_value());
  const SyntaxError* too_long = base::As<SyntaxError>(m.error());
  ASSERT_NE(too_long, nullptr);
  EXPECT_EQ(too_long->Err, "the message is longer than 65536 bytes");  // the limit it passed
  EXPECT_EQ(too_long->Offset, 65536);
  EXPECT_TRUE(parseMessage(std::string(kMaxMessageBytes, 'a')).has_value());

  // The nesting is built to just under the length limit, so the nesting check, not the length
  // check, is what rejects it.
  std::string deep;
  while (deep.size() < kMaxMessageBytes - 40) deep += "{n, plural, other {";
  auto d = parseMessage(deep);
  ASSERT_FALSE(d.has_value());
  EXPECT_EQ(base::As<SyntaxError>(d.error())->Err, "arguments nest too deep");
  EXPECT_FALSE(parseMessage(std::string(100000, '{')).has_value());

  // Fragments of the syntax, keywords, styles, multibyte characters and stray bytes, so that
  // random joins reach valid messages and many error paths.
  const std::vector<std::string> pieces = {"{", "}", "'", "''", "#", ",", " ", "n", "x", "plural", "select",
                                           "selectordinal", "number", "date", "other", "one", "=1", "=0.5",
                                           "offset:2", "::.0#", "percent", "integer", "\xC3\xA9", "\xFF", "\xE2\x80\xA8"};
  // A fixed seed makes the 20000 sources the same on every run, so a failure reproduces.
  std::mt19937 rng(12345);
  const Values args = {{"n", 3}, {"x", "abc"}};
  for (int i = 0; i < 20000; i++) {
    std::string src;
    size_t len = rng() % 40;
    for (size_t j = 0; j < len; j++) src += pieces[rng() % pieces.size()];
    auto r = parseMessage(src);
    // A source that parses is formatted in English and in both pseudo-locales, the last with no
    // values so that every argument is missing; only completion is checked.
    if (r) {
      (void)(*r)->Format("en", args);
      (void)(*r)->Format("en-XA", args);
      (void)(*r)->Format("ar-XB", {});
      continue;
    }
    // A source that fails must still carry a SyntaxError with an offset between 0 and the source
    // length, both inclusive.
    const SyntaxError* se = base::As<SyntaxError>(r.error());
    ASSERT_NE(se, nullptr) << src;
    ASSERT_GE(se->Offset, 0) << src;
    ASSERT_LE(se->Offset, static_cast<std::int64_t>(src.size())) << src;
  }
}

// isLetter accepts letters of any script, accented and CJK ones included, and rejects digits, the
// underscore and currency signs.
TEST(MessageSyntaxTest, Letters) {
  EXPECT_TRUE(isLetter('a'));
  EXPECT_TRUE(isLetter(U'名'));
  EXPECT_TRUE(isLetter(U'é'));
  EXPECT_FALSE(isLetter('1'));
  EXPECT_FALSE(isLetter('_'));
  EXPECT_FALSE(isLetter(U'€'));
}

}  // namespace
}  // namespace velk::i18n
