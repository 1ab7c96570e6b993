// Plural rules: the CLDR plural operands of a decimal text and the cardinal
// and ordinal categories of every language, from rules compiled into code.

#include <algorithm>

#include "base/strings.h"
#include "velk/i18n/cldr_tables.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Returns true for an empty view as well, so callers that need at least one digit must test for
// emptiness themselves.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Normalises the locale, drops everything from its first singleton subtag on, then looks the tag
// up in the key-sorted table. On a miss it drops the last subtag and retries: "pt-BR" tries
// "pt-BR", then "pt". Returns 0 when no prefix matches, including when normalisation yields empty
// text.
template <size_t N>
int pluralRuleOf(std::string_view locale, const cldr::RuleKey (&keys)[N]) {
  std::string norm = Normalize(locale);
  std::string_view text = cutSingleton(norm);
  while (!text.empty()) {
    const cldr::RuleKey* end = keys + N;
    // lower_bound only works if the table is sorted ascending by plain string_view comparison of
    // its keys.
    const cldr::RuleKey* it = std::lower_bound(
        keys, end, text, [](const cldr::RuleKey& r, std::string_view k) { return std::string_view(r.key) < k; });
    if (it != end && text == it->key) return it->rule;
    size_t dash = text.rfind('-');
    if (dash == std::string_view::npos) break;
    text = text.substr(0, dash);
  }
  return 0;
}

// Negative V, W and C are clamped to 0 before the unsigned casts. The last field is true exactly
// when F is 0.
cldr::Ops opsOf(const Operands& n) {
  return cldr::Ops{n.I,
                   static_cast<std::uint64_t>(std::max(n.V, 0)),
                   static_cast<std::uint64_t>(std::max(n.W, 0)),
                   n.F,
                   n.T,
                   static_cast<std::uint64_t>(std::max(n.C, 0)),
                   n.F == 0};
}

}  // namespace

// Leading zeros are skipped, so "000123" gives 123 and an empty or all-zero text gives 0. With
// more than 18 significant digits, only the last 18 are kept (they always fit in 64 bits) and
// kHuge is added. The low digits that plural rules test stay exact. Characters are not checked, so
// only digit text may be passed.
std::uint64_t digitsValue(std::string_view digits) {
  size_t nz = digits.find_first_not_of('0');
  digits = nz == std::string_view::npos ? std::string_view() : digits.substr(nz);
  bool huge = digits.size() > 18;
  if (huge) digits = digits.substr(digits.size() - 18);
  std::uint64_t v = 0;
  for (char c : digits) v = v * 10 + static_cast<std::uint64_t>(c - '0');
  return huge ? v + kHuge : v;
}

// Accepts one '-' and then one '+', so "-+1" parses but "+-1" and "--1" do not. The exponent is
// 'c' or 'e' in either case, digits only with no sign, at most 100. The exponent moves fraction
// digits into the integer part and pads with zeros. For "1.23456c2" the whole part becomes "123"
// and the fraction "456". V counts fraction digits including trailing zeros, while W and T use the
// fraction with trailing zeros removed: "1.50" gives F 50, T 5.
base::Result<Operands> parseOperands(std::string_view given) {
  auto refuse = [&] { return std::unexpected(base::Errorf("i18n: {} is not a decimal number", base::Quote(given))); };
  std::string_view s = base::TrimSpace(given);
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  Operands o;
  std::string_view mantissa = s;
  // The first exponent letter splits the text, so "e5" leaves an empty mantissa that is refused
  // further down, and "1e" leaves an empty exponent.
  if (size_t e = s.find_first_of("ceCE"); e != std::string_view::npos) {
    std::string_view exp = s.substr(e + 1);
    if (exp.empty() || !allDigits(exp)) return refuse();
    std::uint64_t c = digitsValue(exp);
    // An exponent of more than 18 digits comes back above kHuge's offset and is refused here too.
    if (c > 100) return refuse();
    o.C = static_cast<int>(c);
    mantissa = s.substr(0, e);
  }
  std::string_view int_part = mantissa, frac_part;
  bool has_dot = false;
  // Only the first dot splits, so "1.2.3" puts "2.3" in the fraction, where allDigits rejects it.
  if (size_t dot = mantissa.find('.'); dot != std::string_view::npos) {
    int_part = mantissa.substr(0, dot);
    frac_part = mantissa.substr(dot + 1);
    has_dot = true;
  }
  if (!allDigits(int_part) || !allDigits(frac_part)) return refuse();
  // Refuses "5." and ".", but ".5" is accepted with an empty integer part.
  if (has_dot && frac_part.empty()) return refuse();
  if (int_part.empty() && frac_part.empty()) return refuse();
  std::string whole(int_part);
  std::string frac(frac_part);
  if (o.C > 0) {
    size_t c = static_cast<size_t>(o.C);
    size_t moved = std::min(c, frac.size());
    whole += frac.substr(0, moved);
    whole.append(c - moved, '0');
    frac.erase(0, moved);
  }
  o.I = digitsValue(whole);
  o.V = static_cast<int>(frac.size());
  o.F = digitsValue(frac);
  // An all-zero fraction trims to nothing, giving W 0 and T 0 while V keeps the full count.
  size_t last = frac.find_last_not_of('0');
  std::string_view trimmed = last == std::string::npos ? std::string_view() : std::string_view(frac).substr(0, last + 1);
  o.W = static_cast<int>(trimmed.size());
  o.T = digitsValue(trimmed);
  return o;
}

// Other and any value outside the named enumerators fall through to "other".
std::string_view Keyword(Category c) {
  switch (c) {
    case Category::Zero: return "zero";
    case Category::One: return "one";
    case Category::Two: return "two";
    case Category::Few: return "few";
    case Category::Many: return "many";
    case Category::Other: break;
  }
  return "other";
}

Category PluralCategory(std::string_view locale, const Operands& n) {
  return cldr::cardinalRule(pluralRuleOf(locale, cldr::kCardinalKeys), opsOf(n));
}

// Same lookup as PluralCategory but against the ordinal key table and rules.
Category OrdinalCategory(std::string_view locale, const Operands& n) {
  return cldr::ordinalRule(pluralRuleOf(locale, cldr::kOrdinalKeys), opsOf(n));
}

}  // namespace velk::i18n
