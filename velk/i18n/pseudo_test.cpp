/*
 * Tests which locale spellings count as pseudo-locales, and the exact output of both pseudo
 * methods. The run helper mimics one formatting call: each literal piece goes through text, each
 * argument through placeholder, in order, and the joined result goes through wrap. Every run call
 * uses a fresh object, which keeps the accent counter per call.
 */
#include <gtest/gtest.h>

#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

TEST(PseudoTest, Recognition) {
  for (std::string yes : {"en-XA", "en_XA", "EN-xa", "en-XA-u-nu-latn", "en-XA-x-test", "ar-XB", "ar_XB.UTF-8"}) {
    SCOPED_TRACE(yes);
    EXPECT_TRUE(IsPseudo(yes));
    EXPECT_NE(pseudoFor(yes), nullptr);
  }
  for (std::string no : {"en-XB", "ar-XA", "en", "ar", "en-US", ""}) {
    SCOPED_TRACE(no);
    EXPECT_FALSE(IsPseudo(no));
    EXPECT_EQ(pseudoFor(no), nullptr);
  }
}

// One formatting call: literal pieces and arguments in order, then wrap.
struct Piece {
  bool arg;
  std::string text;
};
// Expects a pseudo-locale; the object from pseudoFor is used without a null check.
std::string run(std::string_view locale, const std::vector<Piece>& pieces) {
  auto m = pseudoFor(locale);
  std::string out;
  for (const Piece& p : pieces) out += p.arg ? m->placeholder(p.text) : m->text(p.text);
  return m->wrap(out);
}

TEST(PseudoTest, Accents) {
  struct Row {
    std::vector<Piece> pieces;
    std::string want;
  };
  // 100 characters give a target of (200+4)/5 = 40, which the first eight padding words fill
  // exactly.
  const std::string hundred(100, '.');
  // 331 characters give a target of 133. All twenty padding words add only 132, so the cycle wraps
  // round to a second " one".
  const std::string long_text(331, '.');
  std::string all_words = " one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
                          "sixteen seventeen eighteen nineteen twenty";
  const Row rows[] = {
      {{{false, "Undo"}}, "[Ûñðö one]"},
      {{{false, "Select All"}}, "[Šéļéçţ Åļļ one]"},
      {{{false, "Find in selection"}}, "[Ƒîñð îñ šéļéçţîöñ one two]"},
      {{{false, "Remove "}, {true, "x"}}, "[Ŕéɱöṽé x one]"},
      {{{true, "value"}}, "[value]"},
      {{{false, "1é!"}}, "[1é! one]"},
      {{{false, "a\xff"}}, "[å\uFFFD one]"},
      {{{false, hundred}}, "[" + hundred + " one two three four five six seven eight]"},
      {{{false, long_text}}, "[" + long_text + all_words + " one]"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(run("en-XA", r.pieces), r.want);
  }
  // Each call counts afresh.
  EXPECT_EQ(run("en-XA", {{false, "Undo"}}), "[Ûñðö one]");
}

TEST(PseudoTest, RightToLeft) {
  const std::string rlm = "\u200F", rlo = "\u202E", pdf = "\u202C";
  auto run_of = [&](std::string s) { return rlm + rlo + s + pdf + rlm; };
  EXPECT_EQ(run("ar-XB", {{false, "Select All"}}), run_of("Select") + " " + run_of("All"));
  // Tab and no-break space both end a run and pass through unwrapped.
  EXPECT_EQ(run("ar-XB", {{false, " a\tb\u00A0"}}), " " + run_of("a") + "\t" + run_of("b") + "\u00A0");
  EXPECT_EQ(run("ar-XB", {{false, "Hi "}, {true, "Ada"}}), run_of("Hi") + " " + rlm + "Ada" + rlm);
  // With no pieces, wrap receives empty text and returns it unchanged.
  EXPECT_EQ(run("ar-XB", {}), "");
}

}  // namespace
}  // namespace velk::i18n
