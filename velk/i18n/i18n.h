// Package i18n: the locale core of the localisation library. It turns any
// spelling of a locale into one canonical BCP 47 tag, matches wanted against
// supported languages, tells writing direction and CLDR parent locales,
// recognises the two pseudo-locales, computes CLDR plural categories, answers
// week and hour-cycle preferences, and formats decimal numbers in about 430
// locales. All CLDR data is carried in the program and unpacked once on first
// use; every function here may be called from any thread.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace velk::i18n {

// ---- Language tags -------------------------------------------------------

// The canonical tag text of a locale in any common spelling ("en_US.UTF-8",
// "sr_RS@latin", " zh_hant_tw "), or "" when it is not a valid locale.
std::string Normalize(std::string_view tag);
// The entry of `supported`, exactly as given, that best serves `wanted`
// (most preferred first); "" when none serves well enough.
std::string Match(std::span<const std::string> wanted, std::span<const std::string> supported);
// 1 for a right-to-left locale, 0 otherwise.
std::uint8_t Direction(std::string_view locale);
// The CLDR parent of a locale; "" for the root.
std::string Parent(std::string_view locale);
// The languages that registered catalogs offer, in first-declared order.
std::vector<std::string> Languages();

// Whether the locale is one of the pseudo-locales "en-XA" (accented, padded)
// or "ar-XB" (forced right-to-left).
bool IsPseudo(std::string_view locale);

// ---- Plural rules --------------------------------------------------------

// The CLDR plural operands of a number (always its absolute value).
struct Operands {
  std::uint64_t I = 0;  // integer digits' value
  int V = 0;            // visible fraction digits, trailing zeros included
  int W = 0;            // visible fraction digits without trailing zeros
  std::uint64_t F = 0;  // visible fraction digits as an integer
  std::uint64_t T = 0;  // the same without trailing zeros
  int C = 0;            // compact decimal exponent
  friend bool operator==(const Operands&, const Operands&) = default;
};

enum class Category : std::uint8_t { Zero, One, Two, Few, Many, Other };
// "zero", "one", "two", "few", "many" or "other".
std::string_view Keyword(Category c);

Category PluralCategory(std::string_view locale, const Operands& n);
Category OrdinalCategory(std::string_view locale, const Operands& n);

// ---- Locale data ---------------------------------------------------------

// The first day of the week, 0 Sunday to 6 Saturday ("fw" extension honoured).
int FirstWeekday(std::string_view locale);
// 12 or 24 ("hc" extension honoured).
int HourCycle(std::string_view locale);

// A user's regional settings.
struct Region {
  std::string Locale;    // the region's locale, such as de-DE
  int FirstWeekday = 0;  // 0 Sunday to 6 Saturday
  int HourCycle = 0;     // 12 or 24; other values mean "not set"

  // The locale to format with when the interface language is `language`:
  // the language with this region, plus "-u-fw-..-hc-.." when HourCycle is set.
  std::string FormatLocale(std::string_view language) const;
};

// ---- Number formatting ---------------------------------------------------

// Zero values mean the defaults.
struct NumberOptions {
  bool Percent = false;       // multiply by 100 and use the percent pattern
  bool Integer = false;       // no fraction digits
  int MinFractionDigits = 0;
  int MaxFractionDigits = 0;  // 0 or less (with MinFractionDigits 0): the pattern's maximum
  int MinIntegerDigits = 0;
  bool NoGrouping = false;
  bool HalfEven = false;      // round half to even instead of half up
  friend bool operator==(const NumberOptions&, const NumberOptions&) = default;
};

struct numberSystem;
struct numberPattern;

// Formats decimal numbers in one locale with one set of options. Immutable;
// made and cached by NewNumberFormatter.
class NumberFormatter {
 public:
  // Formats a plain decimal text: an optional leading "-" or "+", ASCII
  // digits, optionally "." and more digits. Rounding is done on the digits.
  // Any other text ("1e5", " 1", "1,5") is not a number and comes back
  // unchanged.
  std::string formatDecimal(std::string_view text) const;

  struct Key;  // construction is the package's own
  NumberFormatter(const Key&, const numberSystem* sys, const numberPattern* pat, NumberOptions o, int min,
                  int max);

 private:
  const numberSystem* sys_;
  const numberPattern* pat_;
  NumberOptions o_;
  int min_;
  int max_;
};

// The cached or new formatter for (locale, options).
std::shared_ptr<const NumberFormatter> NewNumberFormatter(std::string_view locale, const NumberOptions& o);

}  // namespace velk::i18n
