/*
 * Checks NewNumberFormatter and formatDecimal against expected strings across locales, digit
 * systems and options. Other cases check parseNumberPattern on hand-written patterns, that text
 * which is not a plain decimal comes back unchanged, that the formatter cache stays bounded, and
 * that results agree with ICU's own formatting.
 */
#include <unicode/locid.h>
#include <unicode/numfmt.h>

#include <gtest/gtest.h>

#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// One case: a locale tag, the options, the decimal text given to formatDecimal and the exact
// expected output.
struct Row {
  std::string locale;
  NumberOptions o;
  std::string in, want;
};

TEST(NumberTest, Format) {
  NumberOptions none;
  NumberOptions pct{.Percent = true};
  NumberOptions pct_even{.Percent = true, .HalfEven = true};
  NumberOptions int_even{.Integer = true, .HalfEven = true};
  NumberOptions two{.MinFractionDigits = 2, .MaxFractionDigits = 2};
  NumberOptions min_int{.MinIntegerDigits = 3};
  NumberOptions no_group{.NoGrouping = true};
  // A maximum of 0 counts as unset, so this formatter still uses the pattern's three fraction
  // digits.
  NumberOptions max0_even{.MaxFractionDigits = 0, .HalfEven = true};
  // The rows cover grouping sizes, minimum grouping, the percent shift, both rounding modes with
  // carries, padding, digits that are not Latin, the -u-nu-latn extension, and pseudo and unknown
  // locales, which give 1,234.5.
  const Row rows[] = {
      {"en", none, "1234567.891", "1,234,567.891"},
      {"en", none, "1234.5", "1,234.5"},
      {"en", none, "0.5", "0.5"},
      {"en", none, "-42", "-42"},
      {"en", none, "+7", "7"},
      {"en", none, "1.23456", "1.235"},
      {"en", none, "0.0001", "0"},
      {"en", none, "-0.0001", "-0"},
      {"en", none, "123456789012345678901234567890", "123,456,789,012,345,678,901,234,567,890"},
      {"de", none, "1234.5", "1.234,5"},
      {"fr", none, "1234.5", "1\u202F234,5"},
      {"hi", none, "1234567", "12,34,567"},
      {"hi", none, "123", "123"},
      {"en-IN", none, "123456789", "12,34,56,789"},
      {"es", none, "1234", "1234"},
      {"es", none, "12345", "12.345"},
      {"pl", none, "1234", "1234"},
      {"pl", none, "12345", "12\u00A0345"},
      {"es-MX", none, "1234", "1,234"},
      {"en", pct, "0.256", "26%"},
      {"en", pct_even, "0.255", "26%"},
      {"en", pct_even, "0.245", "24%"},
      {"en", pct, "5", "500%"},
      {"de", pct, "0.256", "26\u00A0%"},
      {"en", int_even, "0.5", "0"},
      {"en", int_even, "1.5", "2"},
      {"en", int_even, "2.5", "2"},
      {"en", int_even, "-0.5", "-0"},
      {"en", int_even, "2.51", "3"},
      {"en", int_even, "3.5", "4"},
      {"en", max0_even, "3.14159", "3.142"},
      {"en", two, "1", "1.00"},
      {"en", two, "1.005", "1.01"},
      {"en", two, "9.999", "10.00"},
      {"en", two, "-0.001", "-0.00"},
      {"en", min_int, "5", "005"},
      {"en", no_group, "1234567", "1234567"},
      {"ar-EG", none, "1234.5", "١٬٢٣٤٫٥"},
      {"ar-EG", none, "-1", "\u061C-١"},
      {"ar-EG-u-nu-latn", none, "1234.5", "1,234.5"},
      {"ar", none, "1234.5", "1,234.5"},
      {"fa", none, "1234.5", "۱٬۲۳۴٫۵"},
      {"fa-u-nu-latn", none, "1234.5", "1,234.5"},
      {"en-XA", none, "1234.5", "1,234.5"},
      {"xx-YY", none, "1234.5", "1,234.5"},
      {"de-CH", none, "1234567.5", "1'234'567.5"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locale + " " + r.in);
    EXPECT_EQ(NewNumberFormatter(r.locale, r.o)->formatDecimal(r.in), r.want);
  }
}

TEST(NumberTest, Patterns) {
  // Only the sign fields are set, since parseNumberPattern reads nothing else of the system.
  numberSystem sys;
  sys.percentSign = "%";
  sys.minus = "-";
  sys.plus = "+";
  struct PRow {
    std::string pattern, prefix, suffix, negPrefix, negSuffix;
    int primary, secondary, minInt, minFrac, maxFrac;
  };
  // A quoted # is affix text, (0.00) is a negative sub-pattern, a doubled quote is one literal
  // quote, and a pattern with no body characters is all prefix with zero counts.
  const PRow rows[] = {
      {"#,##0.###", "", "", "-", "", 3, 3, 1, 0, 3},
      {"#,##,##0.###", "", "", "-", "", 3, 2, 1, 0, 3},
      {"#,##0%", "", "%", "-", "%", 3, 3, 1, 0, 0},
      {"'#'0.00;(0.00)", "#", "", "(", ")", 0, 0, 1, 2, 2},
      {"0.0##''x", "", "'x", "-", "'x", 0, 0, 1, 1, 3},
      {"abc", "abc", "", "-abc", "", 0, 0, 0, 0, 0},
  };
  for (const PRow& r : rows) {
    SCOPED_TRACE(r.pattern);
    numberPattern p = parseNumberPattern(r.pattern, sys);
    EXPECT_EQ(p.prefix, r.prefix);
    EXPECT_EQ(p.suffix, r.suffix);
    EXPECT_EQ(p.negPrefix, r.negPrefix);
    EXPECT_EQ(p.negSuffix, r.negSuffix);
    EXPECT_EQ(std::tuple(p.primary, p.secondary, p.minInt, p.minFrac, p.maxFrac),
              std::tuple(r.primary, r.secondary, r.minInt, r.minFrac, r.maxFrac));
  }
}

// Text that is not a plain decimal is no number: it comes back unchanged in
// every number system, never read through a digit table.
TEST(NumberTest, TextThatIsNotADecimalComesBackUnchanged) {
  for (const char* locale : {"en", "ar-EG", "fa", "bn", "mr", "my", "ne"}) {
    // Exponents, commas, stray or doubled signs, a second point, a lone byte and non-ASCII digits,
    // each of which plainDecimal rejects.
    for (const char* text : {"abc", "1e5", " 1", "1,5", "-+1", "1.2.3", "--1", "1-", "\xff", "١٢"}) {
      SCOPED_TRACE(std::string(locale) + " " + text);
      for (const NumberOptions& o : {NumberOptions{}, NumberOptions{.Percent = true}}) {
        EXPECT_EQ(NewNumberFormatter(locale, o)->formatDecimal(text), text);
      }
    }
  }
  // Plain decimals with a sign, without digits before or after the point.
  auto ar = NewNumberFormatter("ar-EG", {});
  // A plus sign is dropped, a missing integer part is written as the locale's zero, and a point
  // with no digits after it disappears.
  EXPECT_EQ(ar->formatDecimal("+12"), "١٢");
  EXPECT_EQ(ar->formatDecimal(".5"), "٠٫٥");
  EXPECT_EQ(ar->formatDecimal("7."), "٧");
}

TEST(NumberTest, CacheIsBoundedAndResultsStable) {
  auto first = NewNumberFormatter("en", {});
  EXPECT_EQ(NewNumberFormatter("en", {}), first);  // cached
  // 600 distinct options pass the cache limit, so the cache is emptied at least once while every
  // result stays correct: MinIntegerDigits i pads 1 to i digits, and values of 1 or less leave it
  // as 1.
  for (int i = 0; i < 600; i++) {
    NumberOptions o{.MinIntegerDigits = i, .NoGrouping = true};
    EXPECT_EQ(NewNumberFormatter("en", o)->formatDecimal("1"), i <= 1 ? "1" : std::string(static_cast<size_t>(i - 1), '0') + "1");
  }
  // The cache was emptied on the way; a held formatter stays valid.
  EXPECT_EQ(first->formatDecimal("1234.5"), "1,234.5");
  // After the clear, the same options still give the same output.
  EXPECT_EQ(NewNumberFormatter("en", {})->formatDecimal("1234.5"), "1,234.5");
}

// ICU as an independent oracle for locales whose symbols and patterns its
// older CLDR shares.
TEST(NumberTest, AgreesWithICU) {
  // ICU's rounding is set to half up to match the default of roundDigits.
  for (const char* locale : {"en", "de", "hi", "nl", "ja", "en-IN", "ru", "fr"}) {
    for (const char* value : {"0", "7", "1234.5", "-98765.432", "1234567.891", "0.125"}) {
      SCOPED_TRACE(std::string(locale) + " " + value);
      UErrorCode status = U_ZERO_ERROR;
      std::unique_ptr<icu::NumberFormat> nf(icu::NumberFormat::createInstance(icu::Locale(locale), status));
      ASSERT_TRUE(U_SUCCESS(status));
      nf->setRoundingMode(icu::NumberFormat::kRoundHalfUp);
      icu::UnicodeString out;
      // The value reaches ICU as a decimal string, so neither side rounds through binary floating
      // point.
      nf->format(icu::Formattable(icu::StringPiece(value), status), out, status);
      ASSERT_TRUE(U_SUCCESS(status));
      std::string want;
      out.toUTF8String(want);
      EXPECT_EQ(NewNumberFormatter(locale, {})->formatDecimal(value), want);
    }
  }
}

}  // namespace
}  // namespace velk::i18n
