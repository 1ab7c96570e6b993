// Number formatting: a locale's digits, separators, signs and CLDR patterns,
// with decimal rounding done on the digit string, never in binary floating
// point. Formatters are cached per (locale, options).

#include <algorithm>
#include <charconv>
#include <map>
#include <shared_mutex>
#include <tuple>

#include "base/strings.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Fields of a number system, relative to its first (the digits).
enum : size_t { kDigits, kDecimal, kGroup, kMinus, kPlus, kPercent, kExponent, kInfinity, kNaN, kDecimalPattern, kPercentPattern };
// Indexes into the locale's value table where the default and the Latin number systems begin;
// buildSystem reads each field at the base plus its offset from the enum above.
constexpr size_t kDefaultSystem = 191;
constexpr size_t kLatinSystem = 202;
// Index of the minimum grouping field, which localeData::numbers reads once.
constexpr size_t kMinGrouping = 213;

bool isPatternChar(char c) { return c == '#' || c == '0' || c == ',' || c == '.' || c == '@'; }

// Literal text of a pattern affix: quotes resolved, "%", "-" and "+" turned
// into the system's signs.
std::string affix(std::string_view s, const numberSystem& sys) {
  // A doubled quote yields one literal quote and a single quote toggles quoting, so a quoted %
  // stays a plain percent sign while a bare % becomes the system's percent sign.
  std::string out;
  bool quoted = false;
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '\'') {
      if (i + 1 < s.size() && s[i + 1] == '\'') {
        out += '\'';
        i++;
      } else {
        quoted = !quoted;
      }
      continue;
    }
    if (!quoted && c == '%') {
      out += sys.percentSign;
    } else if (!quoted && c == '-') {
      out += sys.minus;
    } else if (!quoted && c == '+') {
      out += sys.plus;
    } else {
      out += c;
    }
  }
  return out;
}

struct Affixes {
  std::string_view prefix, body, suffix;
};
// Splits a sub-pattern into prefix, body and suffix; the body runs from the
// first to the last pattern character outside quotes.
Affixes splitAffixes(std::string_view p) {
  // Quotes only toggle here, so a doubled quote leaves quoting unchanged; its characters stay in
  // the affix, and affix resolves them later.
  size_t first = std::string_view::npos, last = 0;
  bool quoted = false;
  for (size_t i = 0; i < p.size(); i++) {
    if (p[i] == '\'') {
      quoted = !quoted;
      continue;
    }
    if (!quoted && isPatternChar(p[i])) {
      if (first == std::string_view::npos) first = i;
      last = i;
    }
  }
  // A pattern with no body characters is all prefix, as with the pattern abc.
  if (first == std::string_view::npos) return {p, {}, {}};
  return {p.substr(0, first), p.substr(first, last - first + 1), p.substr(last + 1)};
}

int countChar(std::string_view s, char c) { return static_cast<int>(std::count(s.begin(), s.end(), c)); }

struct Split {
  bool negative = false;
  std::string integer;
  std::string fraction;
};
// Drops one leading sign, remembering a minus, and strips the integer's leading zeros, so 0.5 and
// .5 both give an empty integer part. The fraction is kept as written, trailing zeros included.
Split splitDecimal(std::string_view text) {
  Split s;
  if (!text.empty() && text.front() == '-') {
    s.negative = true;
    text.remove_prefix(1);
  } else if (!text.empty() && text.front() == '+') {
    text.remove_prefix(1);
  }
  size_t dot = text.find('.');
  std::string_view i = text.substr(0, dot);
  if (dot != std::string_view::npos) s.fraction = std::string(text.substr(dot + 1));
  size_t nz = i.find_first_not_of('0');
  s.integer = nz == std::string_view::npos ? std::string() : std::string(i.substr(nz));
  return s;
}

// Moves the decimal point two places right (percent).
void shiftLeft(Split& s) {
  // Each step moves one fraction digit into the integer, or appends a zero once the fraction runs
  // out: 0.256 becomes 25 and 6, and 5 becomes 500.
  for (int k = 0; k < 2; k++) {
    if (!s.fraction.empty()) {
      s.integer += s.fraction.front();
      s.fraction.erase(0, 1);
    } else {
      s.integer += '0';
    }
  }
  size_t nz = s.integer.find_first_not_of('0');
  s.integer = nz == std::string::npos ? std::string("0") : s.integer.substr(nz);
}

// Cuts the fraction to max digits and rounds on the first dropped digit. Above 5 rounds up;
// exactly 5 rounds up unless half_even is set and every later digit is zero, in which case the
// last kept digit decides. For 1.005 at two digits the dropped 5 rounds up to 1.01; for 2.5 at
// zero digits with half_even the even 2 stays.
void roundDigits(Split& s, int max, bool half_even) {
  size_t keep = static_cast<size_t>(max);
  if (s.fraction.size() <= keep) return;
  char first = s.fraction[keep];
  bool up = first > '5';
  if (first == '5') {
    bool beyond = s.fraction.find_first_not_of('0', keep + 1) != std::string::npos;
    if (beyond || !half_even) {
      up = true;
    } else {
      // The digit before the cut is the last kept fraction digit, else the last integer digit,
      // else 0 for an empty integer, so 0.5 rounds to 0 under half_even.
      char before = keep > 0 ? s.fraction[keep - 1] : (s.integer.empty() ? '0' : s.integer.back());
      up = ((before - '0') % 2) == 1;
    }
  }
  s.fraction.resize(keep);
  if (!up) return;
  // The carry runs over integer and fraction as one string and may add a leading 1: 9.999 at two
  // digits gives 999, then 1000, which splits back into 10 and 00.
  std::string digits = s.integer + s.fraction;
  size_t i = digits.size();
  for (;;) {
    if (i == 0) {
      digits.insert(digits.begin(), '1');
      break;
    }
    i--;
    if (digits[i] == '9') {
      digits[i] = '0';
    } else {
      digits[i]++;
      break;
    }
  }
  s.integer = digits.substr(0, digits.size() - keep);
  s.fraction = digits.substr(digits.size() - keep);
}

// Splits the digits field into one string per rune, so digits that take several bytes work, then
// copies the symbols and parses both patterns against this system's signs.
numberSystem buildSystem(const localeData& d, size_t base, int min_grouping) {
  numberSystem sys;
  std::string_view digits = d.v[base + kDigits];
  for (size_t k = 0; k < 10 && !digits.empty(); k++) {
    base::RuneAt r = base::DecodeRune(digits);
    sys.digits[k] = std::string(digits.substr(0, r.width));
    digits.remove_prefix(r.width);
  }
  // Only the exact ASCII digits mark the system as Latin, which lets writeDigits copy digits
  // through unchanged.
  sys.latin = d.v[base + kDigits] == "0123456789";
  sys.decimalSep = d.v[base + kDecimal];
  sys.group = d.v[base + kGroup];
  sys.minus = d.v[base + kMinus];
  sys.plus = d.v[base + kPlus];
  sys.percentSign = d.v[base + kPercent];
  sys.exponential = d.v[base + kExponent];
  sys.infinity = d.v[base + kInfinity];
  sys.nan = d.v[base + kNaN];
  sys.minGrouping = min_grouping;
  sys.decimal = parseNumberPattern(d.v[base + kDecimalPattern], sys);
  sys.percent = parseNumberPattern(d.v[base + kPercentPattern], sys);
  return sys;
}

struct CacheKey {
  std::string locale;
  NumberOptions o;
};
// A lookup key that needs no string of its own; CacheLess compares either kind of key.
struct CacheKeyView {
  std::string_view locale;
  const NumberOptions& o;
};
// is_transparent lets map::find take a CacheKeyView. Both kinds of key order by locale first, then
// by the options tuple.
struct CacheLess {
  using is_transparent = void;
  static auto tie(const NumberOptions& x) {
    return std::tuple(x.Percent, x.Integer, x.MinFractionDigits, x.MaxFractionDigits, x.MinIntegerDigits, x.NoGrouping,
                      x.HalfEven);
  }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const {
    std::string_view la(a.locale), lb(b.locale);
    if (la != lb) return la < lb;
    return tie(a.o) < tie(b.o);
  }
};
struct FormatterCache {
  std::shared_mutex mu;
  std::map<CacheKey, std::shared_ptr<const NumberFormatter>, CacheLess> m;
};
// Created once and never deleted, so the cache stays usable during static destruction.
FormatterCache& formatterCache() {
  static FormatterCache* c = new FormatterCache();
  return *c;
}

// Once the map holds more than this many formatters, the next insert clears it first.
constexpr size_t kCacheLimit = 512;

}  // namespace

struct NumberFormatter::Key {};

// Splits off a negative sub-pattern after the ;, resolves the affixes, then reads fraction and
// integer digit counts and grouping sizes from the positive body. The negative sub-pattern
// supplies only its affixes.
numberPattern parseNumberPattern(std::string_view pattern, const numberSystem& sys) {
  numberPattern p;
  std::string_view pos = pattern, neg;
  bool has_neg = false;
  if (size_t semi = pattern.find(';'); semi != std::string_view::npos) {
    pos = pattern.substr(0, semi);
    neg = pattern.substr(semi + 1);
    has_neg = true;
  }
  Affixes a = splitAffixes(pos);
  p.prefix = affix(a.prefix, sys);
  p.suffix = affix(a.suffix, sys);
  if (has_neg) {
    Affixes n = splitAffixes(neg);
    p.negPrefix = affix(n.prefix, sys);
    p.negSuffix = affix(n.suffix, sys);
  } else {
    // Without a negative sub-pattern, negative numbers take the system's minus before the positive
    // prefix.
    p.negPrefix = sys.minus + p.prefix;
    p.negSuffix = p.suffix;
  }
  std::string_view body = a.body, int_part = body, frac_part;
  if (size_t dot = body.find('.'); dot != std::string_view::npos) {
    int_part = body.substr(0, dot);
    frac_part = body.substr(dot + 1);
  }
  // In #,##0.### the 0s of the fraction set the minimum and its length the maximum, 0 and 3; the
  // 0s of the integer part give minInt 1.
  p.maxFrac = static_cast<int>(frac_part.size());
  p.minFrac = countChar(frac_part, '0');
  p.minInt = countChar(int_part, '0');
  // The primary size counts the digits after the last comma and the secondary those between the
  // last two commas: #,##,##0 gives 3 and 2, and a single comma sets both to the primary.
  size_t last = int_part.rfind(',');
  if (last != std::string_view::npos) {
    p.primary = static_cast<int>(int_part.size() - last - 1);
    size_t prev = int_part.rfind(',', last == 0 ? 0 : last - 1);
    p.secondary = (prev != std::string_view::npos && prev < last) ? static_cast<int>(last - prev - 1) : p.primary;
  }
  return p;
}

// Expects only ASCII digits in ds; a system that is not Latin maps each one through its digit
// table.
void numberSystem::writeDigits(std::string& out, std::string_view ds) const {
  if (latin) {
    out += ds;
    return;
  }
  for (char c : ds) out += digits[static_cast<size_t>(c - '0')];
}

// Pads to the larger of the option's and the pattern's minimum, then groups from the right: the
// last group uses the primary size and earlier ones the secondary. A count below minGrouping plus
// primary stays ungrouped, as es shows with 1234.
void numberSystem::writeInteger(std::string& out, std::string_view ds, int min_int, bool grouping,
                                const numberPattern& pat) const {
  std::string padded;
  int want = std::max(min_int, pat.minInt);
  if (static_cast<int>(ds.size()) < want) {
    padded.assign(static_cast<size_t>(want) - ds.size(), '0');
    padded += ds;
    ds = padded;
  }
  int count = static_cast<int>(ds.size());
  // With minGrouping at least 1, some digits always precede the first separator.
  if (!grouping || pat.primary <= 0 || count < minGrouping + pat.primary) {
    writeDigits(out, ds);
    return;
  }
  int secondary = pat.secondary > 0 ? pat.secondary : pat.primary;
  // The leftmost group holds the remainder: for 1234567 with sizes 3 and 2 it is (7-3)%2, which is
  // 0 and so becomes 2, giving 12,34,567.
  int first = (count - pat.primary) % secondary;
  if (first == 0) first = secondary;
  size_t at = 0;
  auto take = [&](int n) {
    writeDigits(out, ds.substr(at, static_cast<size_t>(n)));
    at += static_cast<size_t>(n);
  };
  take(first);
  while (at < ds.size()) {
    out += group;
    int left = count - static_cast<int>(at);
    take(left == pat.primary ? pat.primary : secondary);
  }
}

// Builds both systems once per locale data under call_once. The minimum grouping falls back to 1
// unless its field is a whole positive integer.
const numberSystem& localeData::numbers(bool latin) {
  std::call_once(numOnce, [this] {
    int min_grouping = 1;
    std::string_view mg = v[kMinGrouping];
    int parsed = 0;
    auto [ptr, ec] = std::from_chars(mg.data(), mg.data() + mg.size(), parsed);
    if (ec == std::errc() && ptr == mg.data() + mg.size() && parsed > 0) min_grouping = parsed;
    if (!v[kDefaultSystem].empty()) def = std::make_unique<numberSystem>(buildSystem(*this, kDefaultSystem, min_grouping));
    if (!v[kLatinSystem].empty()) latn = std::make_unique<numberSystem>(buildSystem(*this, kLatinSystem, min_grouping));
    if (!def) base::Misusef("i18n: the formatting data of {} has no digits", tag);
  });
  // A request for Latin digits gets the default system when the locale has no separate Latin one.
  return (latin && latn) ? *latn : *def;
}

NumberFormatter::NumberFormatter(const Key&, const numberSystem* sys, const numberPattern* pat, NumberOptions o,
                                 int min, int max)
    : sys_(sys), pat_(pat), o_(o), min_(min), max_(max) {}

// Returns a cached formatter found under a shared lock, or builds one from the locale's system and
// pattern and inserts it under an exclusive lock. If two callers miss at once, each builds one and
// the later insert replaces the earlier.
std::shared_ptr<const NumberFormatter> NewNumberFormatter(std::string_view locale, const NumberOptions& o) {
  FormatterCache& c = formatterCache();
  {
    std::shared_lock lock(c.mu);
    if (auto it = c.m.find(CacheKeyView{locale, o}); it != c.m.end()) return it->second;
  }
  const localeKey& k = keyOf(locale);
  const numberSystem& sys = dataAt(k.data).numbers(k.latn);
  const numberPattern& pat = o.Percent ? sys.percent : sys.decimal;
  int min = std::max(o.MinFractionDigits, 0);
  int max = o.MaxFractionDigits;
  // Integer forces zero fraction digits. Otherwise a zero or negative maximum with no minimum
  // takes the pattern's maximum, so MaxFractionDigits 0 alone still allows three digits in en.
  if (o.Integer) {
    min = 0;
    max = 0;
  } else if (max <= 0 && min == 0) {
    max = pat.maxFrac;
  }
  // A minimum above the maximum raises the maximum: a minimum of 2 and a maximum of 1 give 2 and
  // 2.
  max = std::max(max, min);
  auto f = std::make_shared<const NumberFormatter>(NumberFormatter::Key{}, &sys, &pat, o, min, max);
  // Long tags are returned uncached, so the cache holds only short keys.
  if (locale.size() > kMaxCachedTagBytes) return f;
  std::unique_lock lock(c.mu);
  if (c.m.size() > kCacheLimit) c.m.clear();
  c.m.insert_or_assign(CacheKey{std::string(locale), o}, f);
  return f;
}

std::size_t formatterCacheSize() {
  FormatterCache& c = formatterCache();
  std::shared_lock lock(c.mu);
  return c.m.size();
}

namespace {

// Whether `text` is what formatDecimal reads: a sign, digits and at most one
// ".", every character of which the digit tables can write.
bool plainDecimal(std::string_view text) {
  // One leading sign is allowed; a second sign, a second point or any other character fails, so
  // 1.2.3 and -+1 come back unchanged.
  if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
  bool dot = false;
  for (char c : text) {
    if (c == '.' && !dot) {
      dot = true;
    } else if (c < '0' || c > '9') {
      return false;
    }
  }
  return true;
}

}  // namespace

std::string NumberFormatter::formatDecimal(std::string_view text) const {
  // Not a number: shown as the text it is, as a message shows a value that
  // is not one.
  if (!plainDecimal(text)) return std::string(text);
  // Rounding follows the percent shift, so 0.256 becomes 25.6 and then 26.
  Split s = splitDecimal(text);
  if (o_.Percent) shiftLeft(s);
  roundDigits(s, max_, o_.HalfEven);
  // Trailing zeros left after rounding are dropped, then zeros are padded back up to min_: 1 with
  // two fraction digits prints 1.00.
  size_t keep = s.fraction.find_last_not_of('0');
  size_t len = keep == std::string::npos ? 0 : keep + 1;
  s.fraction.resize(std::max(len, static_cast<size_t>(min_)), '0');
  std::string out;
  out.reserve(text.size() * 2 + 8);
  // The sign depends only on the input's minus, so -0.0001 rounds to zero and still prints as -0.
  out += s.negative ? pat_->negPrefix : pat_->prefix;
  sys_->writeInteger(out, s.integer, o_.MinIntegerDigits, !o_.NoGrouping, *pat_);
  if (!s.fraction.empty()) {
    out += sys_->decimalSep;
    sys_->writeDigits(out, s.fraction);
  }
  out += s.negative ? pat_->negSuffix : pat_->suffix;
  return out;
}

}  // namespace velk::i18n
