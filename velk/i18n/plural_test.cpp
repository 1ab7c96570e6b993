/*
 * Checks plural operands and categories five ways. It replays a data file of CLDR samples,
 * compares hand-built operand rows, and checks that numbers beyond 64 bits keep their low digits.
 * It also runs per-locale category rows and compares integer results 0 to 1200 with ICU. The
 * sample and ICU tests exercise every path through parseOperands, PluralCategory and
 * OrdinalCategory. The others pin down exact values and error text.
 */
#include <unicode/locid.h>
#include <unicode/plurrule.h>

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Every @integer and @decimal sample of the pinned CLDR plural data.
// Regenerate with tools/cldr/generate.js.
TEST(PluralTest, CldrSamples) {
  // The path is relative to the working directory, hence the hint in the assertion message.
  std::ifstream in("testdata/plural_samples.txt");
  ASSERT_TRUE(in) << "run from the package folder";
  std::string line;
  int checked = 0, failed = 0;
  while (std::getline(in, line)) {
    // Blank and '#' lines are skipped. Every other line must hold four whitespace-separated
    // fields: kind, locale, expected keyword, sample.
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string kind, locale, category, sample;
    fields >> kind >> locale >> category >> sample;
    auto ops = parseOperands(sample);
    ASSERT_TRUE(ops.has_value()) << line;
    // Any kind other than "ordinal" is checked as cardinal.
    Category got = kind == "ordinal" ? OrdinalCategory(locale, *ops) : PluralCategory(locale, *ops);
    // Only the first 20 mismatches are printed to keep output readable, but failed counts all of
    // them, and the final EXPECT_EQ fails on any.
    if (Keyword(got) != category && ++failed <= 20) ADD_FAILURE() << line << ": got " << Keyword(got);
    checked++;
  }
  // Stops an empty or truncated sample file from passing trivially.
  EXPECT_GT(checked, 10000);
  EXPECT_EQ(failed, 0);
}

TEST(PluralTest, Operands) {
  struct Row {
    std::string text;
    Operands want;
  };
  const Row rows[] = {
      {"1.50", {1, 2, 1, 50, 5, 0}},
      {"-3", {3, 0, 0, 0, 0, 0}},
      {"1.2e3", {1200, 0, 0, 0, 0, 3}},
      {"1.23456c2", {123, 3, 3, 456, 456, 2}},
      {".5", {0, 1, 1, 5, 5, 0}},
      {"-+1", {1, 0, 0, 0, 0, 0}},
      {" 2.000 ", {2, 3, 0, 0, 0, 0}},
      {"1c6", {1000000, 0, 0, 0, 0, 6}},
      {"1.0000001c6", {1000000, 1, 1, 1, 1, 6}},
      {"1E100", {digitsValue("1" + std::string(100, '0')), 0, 0, 0, 0, 100}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    auto got = parseOperands(r.text);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, r.want);
  }
  // Covers empty text, a bare dot, a trailing dot, two dots, an exponent over 100, a signed
  // exponent, a comma, a missing mantissa or exponent, letters and doubled signs. The error must
  // quote the input exactly.
  for (std::string bad : {"", ".", "5.", "1.2.3", "1e101", "1e-2", "+-1", "1,5", "e5", "1e", "abc", "--1"}) {
    SCOPED_TRACE(bad);
    auto got = parseOperands(bad);
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), "i18n: \"" + bad + "\" is not a decimal number");
  }
}

TEST(PluralTest, HugeNumbersKeepTheirRemainders) {
  // 25 digits: the last 18 stay exact, and the value is at least 10^18.
  auto o = parseOperands("1234567890123456789012345");
  ASSERT_TRUE(o.has_value());
  EXPECT_GE(o->I, 1'000'000'000'000'000'000ULL);
  // The last six of the 25 digits are "012345", so the remainder is 12345.
  EXPECT_EQ(o->I % 1000000, 12345u);
  EXPECT_EQ(digitsValue("000123"), 123u);
  EXPECT_EQ(digitsValue(""), 0u);
  // ru: ...345 is "many", ...21 "one", whatever the size.
  EXPECT_EQ(PluralCategory("ru", *o), Category::Many);
  // The last 18 digits of this 25-digit number are ...021, so the rule still sees 21 and gives
  // One.
  EXPECT_EQ(PluralCategory("ru", *parseOperands("1000000000000000000000021")), Category::One);
}

TEST(PluralTest, Categories) {
  struct Row {
    std::string locale, number;
    bool ordinal;
    Category want;
  };
  using C = Category;
  // "1.0" is Other in English because its visible fraction digit count V is 1. The trailing rows
  // check locale lookup through regions, private use, a script subtag, POSIX spelling and an
  // unknown language.
  const Row rows[] = {
      {"en", "1", false, C::One},       {"en", "1.0", false, C::Other}, {"en", "0", false, C::Other},
      {"en", "2", false, C::Other},     {"fr", "0", false, C::One},     {"fr", "1.5", false, C::One},
      {"fr", "1000000", false, C::Many}, {"ar", "0", false, C::Zero},   {"ar", "2", false, C::Two},
      {"ar", "3", false, C::Few},       {"ar", "11", false, C::Many},   {"ar", "100", false, C::Other},
      {"ar", "2.5", false, C::Other},   {"ru", "21", false, C::One},    {"ru", "22", false, C::Few},
      {"ru", "25", false, C::Many},     {"ru", "1.5", false, C::Other}, {"ja", "1", false, C::Other},
      {"und", "1", false, C::Other},    {"he", "0.5", false, C::One},   {"he", "2", false, C::Two},
      {"en", "1", true, C::One},        {"en", "2", true, C::Two},      {"en", "3", true, C::Few},
      {"en", "11", true, C::Other},     {"en", "21", true, C::One},     {"en", "112", true, C::Other},
      {"en", "113", true, C::Other},    {"it", "800", true, C::Many},   {"it", "11", true, C::Many},
      // Rule lookup: the language's own key, region keys, private use.
      {"pt-BR", "0", false, C::One},    {"pt-PT", "0", false, C::Other}, {"pt", "1.5", false, C::One},
      {"en-x-foo", "1", false, C::One}, {"zh-Hant", "1", false, C::Other}, {"en_US.UTF-8", "1", false, C::One},
      {"xx-YY", "1", false, C::Other},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locale + " " + r.number + (r.ordinal ? " ordinal" : ""));
    auto o = parseOperands(r.number);
    ASSERT_TRUE(o.has_value());
    EXPECT_EQ(Keyword(r.ordinal ? OrdinalCategory(r.locale, *o) : PluralCategory(r.locale, *o)), Keyword(r.want));
  }
}

// ICU as an independent oracle for integers, in languages whose rules are
// the same in its older CLDR.
TEST(PluralTest, AgreesWithICUOnIntegers) {
  for (const char* locale : {"en", "de", "ru", "uk", "pl", "cs", "ar", "he", "lt", "lv", "ga", "cy", "sl", "ja"}) {
    SCOPED_TRACE(locale);
    UErrorCode status = U_ZERO_ERROR;
    // Both factory calls share one status, checked once after both, so a failure in either stops
    // the locale.
    std::unique_ptr<icu::PluralRules> card(icu::PluralRules::forLocale(icu::Locale(locale), UPLURAL_TYPE_CARDINAL, status));
    std::unique_ptr<icu::PluralRules> ord(icu::PluralRules::forLocale(icu::Locale(locale), UPLURAL_TYPE_ORDINAL, status));
    ASSERT_TRUE(U_SUCCESS(status));
    for (int n = 0; n <= 1200; n++) {
      std::string want, want_ord;
      card->select(n).toUTF8String(want);
      ord->select(n).toUTF8String(want_ord);
      // Integer operands are built directly with every fraction and exponent field zero, bypassing
      // parseOperands.
      Operands o{static_cast<std::uint64_t>(n), 0, 0, 0, 0, 0};
      ASSERT_EQ(Keyword(PluralCategory(locale, o)), want) << n;
      ASSERT_EQ(Keyword(OrdinalCategory(locale, o)), want_ord) << n;
    }
  }
}

}  // namespace
}  // namespace velk::i18n
