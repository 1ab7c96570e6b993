// Message formatting: walks a parsed message with named argument values.
// Placeholders become the values' text, numbers are formatted in the locale,
// choices pick a case by exact value, plural category or keyword, and in a
// pseudo-locale every piece passes through the pseudo transforms. Nothing
// here fails: a missing argument or a value of the wrong kind shows as text.

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>
#include <variant>

#include "base/strings.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// A number value: its decimal text and whether its fraction digits count as
// written (decimal strings and operands) or only as far as shown (machine numbers).
struct number {
  // Decimal digits with an optional leading "-" and at most one ".", the form formatDecimal and
  // parseOperands read.
  std::string text;
  // True for decimal strings and Operands, whose trailing fraction zeros count, so "1.50" keeps
  // two fraction digits.
  bool significant = false;
};

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// An optional "-", at least one digit, optionally "." and at least one digit.
bool isDecimal(std::string_view s) {
  if (!s.empty() && s.front() == '-') s.remove_prefix(1);
  size_t i = 0;
  while (i < s.size() && isDigit(s[i])) i++;
  if (i == 0) return false;
  if (i == s.size()) return true;
  if (s[i] != '.') return false;
  size_t j = i + 1;
  while (j < s.size() && isDigit(s[j])) j++;
  // j > i + 1 needs a digit after the point, so "1." fails; j == s.size() rejects trailing text
  // such as "1.5x". ".5" fails earlier because i is 0.
  return j > i + 1 && j == s.size();
}

// to_chars in fixed format without a precision writes the shortest digits that round-trip, never
// an exponent. 400 bytes holds the largest double (309 integer digits) and the smallest subnormal
// (324 fraction digits).
template <class F>
std::optional<std::string> shortestFixed(F f) {
  // NaN and infinities have no decimal form, so toNumber treats them as non-numbers.
  if (!std::isfinite(f)) return std::nullopt;
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, f, std::chars_format::fixed);
  return std::string(buf, r.ptr);
}

std::string operandsText(const Operands& o) {
  std::uint64_t i = o.I >= kHuge ? o.I - kHuge : o.I;
  std::string s = std::to_string(i);
  if (o.V > 0) {
    std::string f = std::to_string(o.F % kHuge);
    s += '.';
    // F is left-padded to V digits: I=0, F=5, V=2 gives "0.05".
    if (f.size() < static_cast<size_t>(o.V)) s.append(static_cast<size_t>(o.V) - f.size(), '0');
    s += f;
  }
  return s;
}

std::optional<number> toNumber(const Value& v) {
  // Integers and machine floats give non-significant text (1.5 gives "1.5"). Strings are trimmed
  // and must be decimal, so " 1.50 " gives significant "1.50". Operands are written out as
  // significant, and every other kind is not a number.
  return std::visit(
      [](const auto& x) -> std::optional<number> {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint64_t>) {
          return number{std::to_string(x), false};
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
          auto s = shortestFixed(x);
          if (!s) return std::nullopt;
          return number{std::move(*s), false};
        } else if constexpr (std::is_same_v<T, std::string>) {
          std::string_view t = base::TrimSpace(x);
          if (!isDecimal(t)) return std::nullopt;
          return number{std::string(t), true};
        } else if constexpr (std::is_same_v<T, Operands>) {
          return number{operandsText(x), true};
        } else {
          return std::nullopt;
        }
      },
      v.storage());
}

// RFC 3339 to whole seconds in the time's own offset.
std::string timeText(const base::Time& t) {
  std::string s = t.FormatRFC3339Nano();
  size_t tpos = s.find('T');
  // tpos + 9 is the character after "HH:MM:SS". A "." there starts fractional seconds, which are
  // erased up to their last digit, so "T12:30:45.123Z" becomes "T12:30:45Z".
  if (tpos != std::string::npos && tpos + 9 < s.size() && s[tpos + 9] == '.') {
    size_t end = tpos + 10;
    while (end < s.size() && isDigit(s[end])) end++;
    s.erase(tpos + 9, end - (tpos + 9));
  }
  return s;
}

// The number formatted with a message style ("integer", "percent",
// "::.00 group-off" ...) in the values locale.
std::string formatNumber(std::string_view style, const number& n, std::string_view locale) {
  NumberOptions o;
  bool precision = false;
  auto token = [&](std::string_view t) {
    if (t == "integer" || t == "precision-integer") {
      o.Integer = true;
      o.HalfEven = true;
      precision = true;
    } else if (t == "percent") {
      o.Percent = true;
      o.HalfEven = true;
      precision = true;
    } else if (t == "group-off") {
      o.NoGrouping = true;
    } else if (t.size() > 1 && t.front() == '.' &&
               std::all_of(t.begin() + 1, t.end(), [](char c) { return c == '0' || c == '#'; })) {
      // Style texts are bounded by the message size, so the counts fit.
      o.MinFractionDigits = static_cast<int>(std::count(t.begin(), t.end(), '0'));
      o.MaxFractionDigits = static_cast<int>(t.size() - 1);
      precision = true;
    }
  };
  // A "::" style is split into whitespace-separated tokens. Any other non-empty style is one
  // token, so an unknown style sets no option.
  if (style.starts_with("::")) {
    for (std::string_view t : base::Fields(style.substr(2))) token(t);
  } else if (!style.empty()) {
    token(style);
  }
  // Significant values without an explicit precision show exactly their written fraction digits,
  // at most 100, so "1.50" prints with two digits rather than as 1.5.
  if (n.significant && !precision) {
    size_t dot = n.text.find('.');
    size_t frac = dot == std::string::npos ? 0 : n.text.size() - dot - 1;
    o.MinFractionDigits = o.MaxFractionDigits = static_cast<int>(std::min<size_t>(frac, 100));
  }
  // Formats from the decimal text, so no binary rounding enters.
  return NewNumberFormatter(locale, o)->formatDecimal(n.text);
}

// Digit-string arithmetic on magnitudes (no leading zeros needed).
std::string stripZeros(std::string s) {
  size_t nz = s.find_first_not_of('0');
  // An all-zero string becomes empty, which minus pads back to "0".
  s.erase(0, nz == std::string::npos ? s.size() : nz);
  return s;
}
int compareMagnitude(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  return a.compare(b) < 0 ? -1 : (a == b ? 0 : 1);
}
std::string addMagnitude(const std::string& a, const std::string& b) {
  std::string out;
  int carry = 0;
  // Keeps looping while a carry is left, so "999" + "1" gives "1000".
  for (size_t i = 0; i < std::max(a.size(), b.size()) || carry; i++) {
    int d = carry;
    if (i < a.size()) d += a[a.size() - 1 - i] - '0';
    if (i < b.size()) d += b[b.size() - 1 - i] - '0';
    out += static_cast<char>('0' + d % 10);
    carry = d / 10;
  }
  std::reverse(out.begin(), out.end());
  return out;
}
// a - b for a >= b.
std::string subMagnitude(const std::string& a, const std::string& b) {
  std::string out;
  int borrow = 0;
  for (size_t i = 0; i < a.size(); i++) {
    // Subtracts digit by digit from the right, borrowing 1 from the next digit when the result
    // goes below zero.
    int d = a[a.size() - 1 - i] - '0' - borrow;
    if (i < b.size()) d -= b[b.size() - 1 - i] - '0';
    borrow = d < 0;
    if (d < 0) d += 10;
    out += static_cast<char>('0' + d);
  }
  std::reverse(out.begin(), out.end());
  return stripZeros(std::move(out));
}

// The number less a plural offset, keeping as many fraction digits as it had.
number minus(const number& n, std::int64_t offset) {
  if (offset == 0) return n;
  const std::string& t = n.text;
  if (t.find('.') == std::string::npos) {
    std::int64_t v = 0;
    auto r = std::from_chars(t.data(), t.data() + t.size(), v);
    // The fast path needs an integer that parses whole and a difference that stays within int64.
    // Anything else, such as more than 19 digits, takes the decimal path.
    if (r.ec == std::errc() && r.ptr == t.data() + t.size() && v >= std::numeric_limits<std::int64_t>::min() + offset) {
      return number{std::to_string(v - offset), n.significant};
    }
  }
  // Exact decimal arithmetic, where binary floating point would lose digits.
  bool neg = !t.empty() && t.front() == '-';
  std::string_view body = std::string_view(t).substr(neg ? 1 : 0);
  size_t dot = body.find('.');
  std::string_view ip = body.substr(0, dot);
  std::string_view fp = dot == std::string_view::npos ? std::string_view() : body.substr(dot + 1);
  // Both sides are scaled by the fraction length: "1.5" minus 2 gives a = "15" and b = "20".
  std::string a = stripZeros(std::string(ip) + std::string(fp));
  std::string b = std::to_string(offset) + std::string(fp.size(), '0');
  std::string mag;
  bool result_neg;
  // A negative value moves further from zero: -x - offset = -(x + offset).
  if (neg) {
    mag = addMagnitude(a, b);
    result_neg = true;
  } else if (compareMagnitude(a, b) >= 0) {
    mag = subMagnitude(a, b);
    result_neg = false;
  } else {
    // "1.5" minus 2: 15 < 20, so the magnitude is "5" and the result is negative.
    mag = subMagnitude(b, a);
    result_neg = true;
  }
  // Keeps at least one integer digit: "5" with one fraction digit becomes "05", so the example
  // ends as "-0.5".
  if (mag.size() < fp.size() + 1) mag.insert(0, fp.size() + 1 - mag.size(), '0');
  std::string out = result_neg ? "-" : "";
  out += mag.substr(0, mag.size() - fp.size());
  if (!fp.empty()) {
    out += '.';
    out += mag.substr(mag.size() - fp.size());
  }
  return number{std::move(out), n.significant};
}

// The operands that pick a plural category: as written when the fraction
// digits are significant, else as shown by the default pattern (rounded half
// up to 3 fraction digits, trailing zeros dropped).
std::optional<Operands> shownOperands(const number& n) {
  if (n.significant) {
    auto o = parseOperands(n.text);
    return o ? std::optional<Operands>(*o) : std::nullopt;
  }
  std::string_view t = n.text;
  bool neg = !t.empty() && t.front() == '-';
  if (neg) t.remove_prefix(1);
  size_t dot = t.find('.');
  std::string ip(t.substr(0, dot));
  std::string fp(dot == std::string_view::npos ? std::string_view() : t.substr(dot + 1));
  // Rounds half up at the fourth fraction digit. For 1.23456, "1234" + 1 = "1235" gives 1.235. For
  // 0.9996, "0999" + 1 = "1000" carries into the integer part and gives 1.
  if (fp.size() > 3) {
    bool up = fp[3] >= '5';
    std::string kept = ip + fp.substr(0, 3);
    if (up) kept = addMagnitude(kept, "1");
    if (kept.size() < 4) kept.insert(0, 4 - kept.size(), '0');
    ip = kept.substr(0, kept.size() - 3);
    fp = kept.substr(kept.size() - 3);
  }
  while (!fp.empty() && fp.back() == '0') fp.pop_back();
  // The sign was removed above and is never restored, so operands describe the magnitude.
  if (ip.empty()) ip = "0";
  std::string text = ip;
  if (!fp.empty()) text += "." + fp;
  auto o = parseOperands(text);
  return o ? std::optional<Operands>(*o) : std::nullopt;
}

// The text of a value; `none` stands for no value, and `num` writes a finite
// machine number.
template <class Num>
std::string valueText(const Value& v, std::string_view none, const Num& num) {
  return std::visit(
      [&](const auto& x) -> std::string {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::monostate>) {
          return std::string(none);
        } else if constexpr (std::is_same_v<T, bool>) {
          return x ? "true" : "false";
        } else if constexpr (std::is_same_v<T, base::Time>) {
          return timeText(x);
        } else if constexpr (std::is_same_v<T, std::string>) {
          return x;
        } else if constexpr (std::is_same_v<T, base::Error>) {
          return x.Text();
        } else if constexpr (std::is_same_v<T, Value::Stringer>) {
          return x.form;
        } else if constexpr (std::is_same_v<T, Value::Other>) {
          return x.text;
        } else if constexpr (std::is_same_v<T, double> || std::is_same_v<T, float>) {
          // Handled before toNumber, which has no number for NaN or infinities.
          if (std::isnan(x)) return "NaN";
          if (std::isinf(x)) return x > 0 ? "+Inf" : "-Inf";
          return num(*toNumber(Value(x)));
        } else {
          return num(*toNumber(Value(x)));
        }
      },
      v.storage());
}

std::string valueString(const Value& v, std::string_view locale) {
  // Numbers use the locale's default format, and an empty value shows as nothing.
  return valueText(v, "", [&](const number& n) { return formatNumber("", n, locale); });
}

// The text a select compares with its case keys (never localised).
std::string selectKey(const Value& v) {
  // Numbers compare by their plain text, so 2 selects a case keyed "2" whatever the locale.
  return valueText(v, "<nil>", [](const number& n) { return n.text; });
}

const msgCase* caseNamed(const node& n, std::string_view key) {
  // Returns the first case with the key, or null when there is none.
  for (const msgCase& c : n.cases) {
    if (c.key == key) return &c;
  }
  return nullptr;
}

// The plural context of the nodes of a chosen plural case: the number shown
// by "#", or the raw value when the argument was not a number.
using pluralContext = std::variant<std::monostate, number, const Value*>;

// One formatter serves a single Format call, appending to out_. It holds views and a reference to
// the caller's locale strings and args, so it must not outlive the call.
class formatter {
 public:
  formatter(std::string_view locale, std::string_view plural_locale, const Values& args,
            std::unique_ptr<pseudoMethod> pseudo)
      : locale_(locale), plural_locale_(plural_locale), args_(args), pseudo_(std::move(pseudo)) {}

  std::string run(const std::vector<node>& nodes) {
    this->nodes(nodes, pluralContext{});
    // The pseudo transform wraps the whole result after each piece has passed through it.
    if (pseudo_) return pseudo_->wrap(out_);
    return std::move(out_);
  }

 private:
  // Argument values go through the pseudo placeholder transform, not the text transform.
  void placeholder(std::string_view s) {
    if (pseudo_) {
      out_ += pseudo_->placeholder(s);
    } else {
      out_ += s;
    }
  }

  void nodes(const std::vector<node>& ns, const pluralContext& ctx) {
    for (const node& n : ns) {
      switch (n.kind) {
        case nodeKind::text:
          if (pseudo_) {
            out_ += pseudo_->text(n.text);
          } else {
            out_ += n.text;
          }
          break;
        // "#" outside any plural stays literal. Inside a chosen plural case it shows the number
        // less the offset, or the raw value's text when the argument was not a number.
        case nodeKind::pound:
          if (const number* num = std::get_if<number>(&ctx)) {
            placeholder(formatNumber("", *num, locale_));
          } else if (const Value* const* raw = std::get_if<const Value*>(&ctx)) {
            placeholder(valueString(**raw, locale_));
          } else {
            placeholder("#");
          }
          break;
        default: argument(n, ctx); break;
      }
    }
  }

  void argument(const node& n, const pluralContext& ctx) {
    auto it = args_.find(n.text);
    // A missing argument is written back as "{name}", straight into out_ without the pseudo
    // transforms.
    if (it == args_.end()) {
      out_ += '{';
      out_ += n.text;
      out_ += '}';
      return;
    }
    const Value& v = it->second;
    switch (n.kind) {
      case nodeKind::number:
        // A value that is not a number shows as its plain text.
        if (auto num = toNumber(v)) {
          placeholder(formatNumber(n.style, *num, locale_));
        } else {
          placeholder(valueString(v, locale_));
        }
        return;
      case nodeKind::date:
      case nodeKind::time:
        // Dates and times ignore any style and show RFC 3339 text in whole seconds.
        if (const base::Time* t = std::get_if<base::Time>(&v.storage())) {
          placeholder(timeText(*t));
        } else {
          placeholder(valueString(v, locale_));
        }
        return;
      case nodeKind::plural:
      case nodeKind::selectordinal: choice(n, v); return;
      // Tries the exact key, then "other"; when neither exists nothing is written. ctx is passed
      // on so "#" inside the select still means the enclosing plural's number.
      case nodeKind::select: {
        std::string key = selectKey(v);
        const msgCase* c = caseNamed(n, key);
        if (!c) c = caseNamed(n, "other");
        if (c) nodes(c->nodes, ctx);
        return;
      }
      default: placeholder(valueString(v, locale_)); return;
    }
  }

  void choice(const node& n, const Value& v) {
    std::optional<number> num = toNumber(v);
    if (!num) {
      // A non-number can only pick "other", and "#" there shows the value's own text.
      if (const msgCase* c = caseNamed(n, "other")) nodes(c->nodes, pluralContext{&v});
      return;
    }
    const msgCase* chosen = nullptr;
    // Exact "=N" cases are matched on the value before the offset, and only for non-negative
    // values. Comparing I, W and T lets "1.0" match "=1" while "1.5" does not.
    if (auto ops = parseOperands(num->text); ops && !num->text.starts_with('-')) {
      for (const msgCase& c : n.cases) {
        if (c.key.starts_with('=') && c.exact.I == ops->I && c.exact.W == ops->W && c.exact.T == ops->T) {
          chosen = &c;
          break;
        }
      }
    }
    // With offset 1 and value 2, "=2" was checked on 2, but the category and "#" use 1, which is
    // "one" in English.
    number shown = minus(*num, n.offset);
    if (!chosen) {
      Category cat = Category::Other;
      if (auto ops = shownOperands(shown)) {
        cat = n.kind == nodeKind::plural ? PluralCategory(plural_locale_, *ops) : OrdinalCategory(plural_locale_, *ops);
      }
      // Falls back to "other" when the category has no case of its own.
      chosen = caseNamed(n, Keyword(cat));
      if (!chosen) chosen = caseNamed(n, "other");
    }
    if (chosen) nodes(chosen->nodes, pluralContext{std::move(shown)});
  }

  // Numbers and values are formatted in locale_, while plural_locale_ picks plural and ordinal
  // categories.
  std::string_view locale_;
  std::string_view plural_locale_;
  const Values& args_;
  std::unique_ptr<pseudoMethod> pseudo_;
  std::string out_;
};

}  // namespace

std::string Message::Format(std::string_view locale, const Values& args) const {
  std::unique_ptr<pseudoMethod> pseudo = pseudoFor(locale);
  // In a pseudo locale, numbers and plural categories both follow English; otherwise both follow
  // the given locale.
  std::string_view values_locale = pseudo ? std::string_view("en") : locale;
  return formatter(values_locale, values_locale, args, std::move(pseudo)).run(nodes_);
}

std::string Message::format(std::string_view locale, std::string_view plural_locale, const Values& args) const {
  std::unique_ptr<pseudoMethod> pseudo = pseudoFor(locale);
  // In a pseudo locale, values follow plural_locale. Otherwise values are formatted in locale
  // while categories still come from plural_locale.
  std::string_view values_locale = pseudo ? plural_locale : locale;
  return formatter(values_locale, plural_locale, args, std::move(pseudo)).run(nodes_);
}

}  // namespace velk::i18n
