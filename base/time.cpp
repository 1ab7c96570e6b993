/*
 * Converts between Unix seconds plus nanoseconds and Go-style RFC 3339 text, and implements the
 * arithmetic of Time. Formatting goes through formatRFC3339Nano, which shifts the instant by the
 * zone offset, splits it into days and seconds of the day, and turns the days into a calendar date
 * with civilFromDays. Parsing goes through RFC3339Parser, which consumes its input left to right,
 * checks each field's range, and converts back with daysFromCivil before subtracting the offset.
 * Time keeps the instant as UTC seconds plus a nanosecond part normalized to [0, 1e9); the offset
 * only changes how the time is shown. The JSON codec reuses the same formatter and parser.
 */
#include "base/time.h"

#include <ctime>

#include "base/json_read.h"
#include "base/strings.h"

namespace base {
namespace {

constexpr int64_t kNanosPerSecond = 1'000'000'000;
constexpr std::string_view kRFC3339 = "2006-01-02T15:04:05Z07:00";

// Rounds the quotient toward negative infinity rather than toward zero, so instants before 1970
// land in the right day or era: floorDiv(-1, 86400) is -1, not 0.
int64_t floorDiv(int64_t a, int64_t b) noexcept {
  int64_t q = a / b;
  return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

// Days since 1970-01-01 of a proleptic Gregorian date (Howard Hinnant's
// algorithm; exact for every year, negative ones included).
int64_t daysFromCivil(int64_t y, int64_t m, int64_t d) noexcept {
  // Counts years from March so that the leap day falls at the end of the year; January and
  // February belong to the previous year.
  y -= m <= 2 ? 1 : 0;
  const int64_t era = floorDiv(y, 400);
  const int64_t yoe = y - era * 400;
  // Gives the day of the year counted from March 1; the months from March to July, and from August
  // to December, each add up to 153 days.
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // Worked example: 1970-01-01 gives y=1969, era=4, yoe=369, doy=306 and doe=135080. Then
  // 4*146097+135080 is exactly 719468, so the result is 0. 146097 is the number of days in a
  // 400-year cycle.
  return era * 146097 + doe - 719468;
}

// The year is 64-bit because int64 Unix seconds reach years far outside the range of int.
struct Civil {
  int64_t year;
  int month, day;
};

// Inverse of daysFromCivil. It shifts to a March-based epoch and finds the 400-year era. The
// divisions by 1460, 36524 and 146096 strip the leap days, so that dividing by 365 gives the year
// within the era. From that it gets the March-based month and day: 0 gives 1970-01-01 and 20800
// gives 2026-12-13.
Civil civilFromDays(int64_t z) noexcept {
  z += 719468;
  const int64_t era = floorDiv(z, 146097);
  const int64_t doe = z - era * 146097;
  const int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const int64_t mp = (5 * doy + 2) / 153;
  const auto d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  const auto m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  // Adds back the year that daysFromCivil subtracted for January and February.
  return {yoe + era * 400 + (m <= 2 ? 1 : 0), m, d};
}

// C++ remainders of negative years are zero exactly when the year is divisible, so proleptic
// negative years follow the same rule.
bool isLeap(int64_t y) noexcept { return y % 4 == 0 && (y % 100 != 0 || y % 400 == 0); }

// month must be 1..12 because the table is indexed by month - 1; the parser checks the month range
// before calling this.
int daysIn(int month, int64_t year) noexcept {
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (month == 2 && isLeap(year)) return 29;
  return kDays[month - 1];
}

// Clamps instead of wrapping. Overflow can only happen in the direction of b's sign, so b decides
// which limit is returned.
int64_t saturatingAdd(int64_t a, int64_t b) noexcept {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) return b > 0 ? INT64_MAX : INT64_MIN;
  return r;
}

// Appends `x` with at least `width` digits, as Go's time formatting does.
char* appendInt(char* p, int64_t x, int width) noexcept {
  // Negates through unsigned arithmetic, so INT64_MIN, whose magnitude has no int64 form, still
  // prints correctly.
  auto u = static_cast<uint64_t>(x);
  if (x < 0) {
    *p++ = '-';
    u = ~u + 1;
  }
  char buf[20];
  int i = 20;
  do {
    buf[--i] = static_cast<char>('0' + u % 10);
    u /= 10;
  } while (u != 0);
  // Zero padding counts only digits and comes after the sign: year -5 with width 4 prints "-0005".
  for (int w = 20 - i; w < width; ++w) *p++ = '0';
  while (i < 20) *p++ = buf[i++];
  return p;
}

// Writes the RFC 3339 form into `buf` (64 bytes is enough) and returns its length.
size_t formatRFC3339Nano(char* buf, int64_t unix_sec, int32_t nsec, int32_t offset) noexcept {
  // Shifts the instant into the zone's wall clock before splitting it, so the fields are local
  // while the suffix shows the offset. Example: 1797141909 with offset 28800 gives local
  // 1797170709, which is day 20800 and second 50709 of that day, printed 14:05:09.
  const int64_t local = unix_sec + offset;
  const int64_t days = floorDiv(local, 86400);
  const int64_t secs = local - days * 86400;
  const Civil c = civilFromDays(days);
  char* p = buf;
  p = appendInt(p, c.year, 4);
  *p++ = '-';
  p = appendInt(p, c.month, 2);
  *p++ = '-';
  p = appendInt(p, c.day, 2);
  *p++ = 'T';
  p = appendInt(p, secs / 3600, 2);
  *p++ = ':';
  p = appendInt(p, secs / 60 % 60, 2);
  *p++ = ':';
  p = appendInt(p, secs % 60, 2);
  // Writes all nine digits with leading zeros, then trims the trailing zeros: 120000000 becomes
  // ".12". A whole second prints no fraction.
  if (nsec != 0) {
    char digits[9];
    int32_t n = nsec;
    for (int i = 8; i >= 0; --i, n /= 10) digits[i] = static_cast<char>('0' + n % 10);
    int len = 9;
    while (digits[len - 1] == '0') --len;
    *p++ = '.';
    for (int i = 0; i < len; ++i) *p++ = digits[i];
  }
  // A zero offset always prints "Z", so an input of "+00:00" is written back as "Z".
  if (offset == 0) {
    *p++ = 'Z';
  } else {
    int32_t zone = offset / 60;  // minutes; a seconds part is not shown
    if (zone < 0) {
      *p++ = '-';
      // The sign is written once and the magnitude is formatted after it, so -5400 prints
      // "-01:30".
      zone = -zone;
    } else {
      *p++ = '+';
    }
    p = appendInt(p, zone / 60, 2);
    *p++ = ':';
    p = appendInt(p, zone % 60, 2);
  }
  return static_cast<size_t>(p - buf);
}

bool isDigit(std::string_view s, size_t i) noexcept { return i < s.size() && s[i] >= '0' && s[i] <= '9'; }

// Go's time.atoi: an optional sign, then digits to the end.
bool atoi(std::string_view s, int64_t& out) noexcept {
  bool neg = false;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) {
    neg = s[0] == '-';
    s.remove_prefix(1);
  }
  int64_t x = 0;
  for (char c : s) {
    // The guard refuses a value before the multiply could overflow int64. An empty string or a
    // lone sign returns true with 0.
    if (c < '0' || c > '9' || x > (INT64_MAX - 9) / 10) return false;
    x = x * 10 + (c - '0');
  }
  out = neg ? -x : x;
  return true;
}

// Go's time.getnum: one or two digits (exactly two when `fixed`).
bool getnum(std::string_view& s, bool fixed, int64_t& out) noexcept {
  // On success the digits are consumed from s; on failure s is left untouched. Non-fixed mode lets
  // the hour be one digit, so "T5:00:00" reads hour 5.
  if (!isDigit(s, 0)) return false;
  if (!isDigit(s, 1)) {
    if (fixed) return false;
    out = s[0] - '0';
    s.remove_prefix(1);
    return true;
  }
  out = (s[0] - '0') * 10 + (s[1] - '0');
  s.remove_prefix(2);
  return true;
}

// Go's time.Parse with the RFC 3339 layout, with its error texts.
class RFC3339Parser {
 public:
  // all_ keeps the whole input for error messages, while rest_ is consumed field by field.
  explicit RFC3339Parser(std::string_view s) : all_(s), rest_(s) {}

  // Errors are reported in the order the fields appear, so the first bad field wins. The day is
  // checked against the month's length only after the zone and any trailing text are read.
  Result<Time> Run() {
    int64_t year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0, nsec = 0;
    // The year is exactly four characters with a leading digit; atoi then rejects any other
    // non-digit among them.
    if (rest_.size() < 4 || !isDigit(rest_, 0)) return cannotParse("2006");
    std::string_view y = rest_.substr(0, 4);
    rest_.remove_prefix(4);
    if (!atoi(y, year)) return cannotParse("2006");
    if (!skip('-')) return cannotParse("-");
    if (!getnum(rest_, true, month)) return cannotParse("01");
    if (month <= 0 || month > 12) return outOfRange("month");
    if (!skip('-')) return cannotParse("-");
    if (!getnum(rest_, true, day)) return cannotParse("02");
    if (!skip('T')) return cannotParse("T");
    if (!getnum(rest_, false, hour)) return cannotParse("15");
    if (hour >= 24) return outOfRange("hour");
    if (!skip(':')) return cannotParse(":");
    if (!getnum(rest_, true, minute)) return cannotParse("04");
    if (minute >= 60) return outOfRange("minute");
    if (!skip(':')) return cannotParse(":");
    if (!getnum(rest_, true, second)) return cannotParse("05");
    if (second >= 60) return outOfRange("second");
    // A fraction of any length, after "." or ",", though the layout has none;
    // digits beyond the ninth are dropped.
    if (rest_.size() >= 2 && (rest_[0] == '.' || rest_[0] == ',') && isDigit(rest_, 1)) {
      // n ends just past the last digit, and used limits the digits read to nine (indices 1 to 9);
      // missing places count as zeros. So ".5" gives 500000000, and ".1234567891" gives 123456789.
      size_t n = 2;
      while (isDigit(rest_, n)) ++n;
      size_t used = std::min<size_t>(n, 10);
      for (size_t i = 1; i < 10; ++i) nsec = nsec * 10 + (i < used ? rest_[i] - '0' : 0);
      rest_.remove_prefix(n);
    }
    int64_t offset = 0;
    if (!rest_.empty() && rest_[0] == 'Z') {
      rest_.remove_prefix(1);
    } else {
      // Expects a sign, two digits, ':' and two digits; rest_[3] is the colon.
      if (rest_.size() < 6 || rest_[3] != ':') return cannotParse("Z07:00");
      std::string_view zone = rest_;
      rest_.remove_prefix(6);
      int64_t hh = 0, mm = 0;
      if (!atoi(zone.substr(1, 2), hh) || !atoi(zone.substr(4, 2), mm)) return cannotParse("Z07:00");
      // Go allows offsets up to 24 hours and 60 minutes (">" not ">=": some
      // write "+24:00"); beyond that the offset is refused, minutes named first.
      if (mm > 60) return outOfRange("time zone offset minute");
      if (hh > 24) return outOfRange("time zone offset hour");
      // Example: "-05:30" gives (5*60+30)*60 = 19800, which is then negated to -19800. The sign
      // character is checked only after the ranges, so "x99:99" fails on the minute.
      offset = (hh * 60 + mm) * 60;
      if (zone[0] == '-') {
        offset = -offset;
      } else if (zone[0] != '+') {
        return cannotParse("Z07:00");
      }
    }
    // Unconsumed text fails before the day check, so "2026-02-30T00:00:00Zx" reports extra text,
    // not a day out of range.
    if (!rest_.empty()) return fail(fmt::format(": extra text: {}", Quote(rest_)));
    if (day < 1 || day > daysIn(static_cast<int>(month), year)) return fail(": day out of range");
    // Subtracting the offset turns local wall time into UTC: midnight at +08:00 is 28800 seconds
    // earlier than midnight UTC.
    const int64_t sec = daysFromCivil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second - offset;
    return Time::FromUnix(sec, nsec, static_cast<int32_t>(offset));
  }

 private:
  bool skip(char c) {
    if (rest_.empty() || rest_[0] != c) return false;
    rest_.remove_prefix(1);
    return true;
  }
  // Quotes rest_ as it stands at the moment of failure, that is, the text not yet consumed.
  std::unexpected<Error> cannotParse(std::string_view elem) const {
    return std::unexpected(Error::New(fmt::format("parsing time {} as {}: cannot parse {} as {}", Quote(all_), Quote(kRFC3339),
                                  Quote(rest_), Quote(elem))));
  }
  std::unexpected<Error> outOfRange(std::string_view what) const {
    return fail(fmt::format(": {} out of range", what));
  }
  std::unexpected<Error> fail(std::string_view message) const {
    return std::unexpected(Error::New(fmt::format("parsing time {}{}", Quote(all_), message)));
  }

  std::string_view all_;
  std::string_view rest_;
};

}  // namespace

Time Time::Now() {
  // Reads the system clock as nanoseconds since the epoch, then asks the C library for the local
  // offset at that second; tm_gmtoff is in seconds east of UTC. If localtime_r fails, the time
  // stays at offset 0.
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  const Time t = FromUnixNano(ns);
  std::time_t sec = static_cast<std::time_t>(t.sec_);
  std::tm tm{};
  if (::localtime_r(&sec, &tm) == nullptr) return t;
  return t.In(static_cast<int32_t>(tm.tm_gmtoff));
}

Time Time::FromUnixNano(int64_t ns, int32_t offset_seconds) noexcept { return FromUnix(0, ns, offset_seconds); }

Time Time::FromUnix(int64_t sec, int64_t nsec, int32_t offset_seconds) noexcept {
  // Brings nsec into [0, 1e9) without moving the instant: (10, -1) becomes (9, 999999999), and
  // (10, 2500000000) becomes (12, 500000000). Division truncates toward zero, so a negative
  // remainder needs the extra borrow.
  if (nsec < 0 || nsec >= kNanosPerSecond) {
    int64_t n = nsec / kNanosPerSecond;
    sec += n;
    nsec -= n * kNanosPerSecond;
    if (nsec < 0) {
      nsec += kNanosPerSecond;
      --sec;
    }
  }
  Time t;
  t.sec_ = sec;
  t.nsec_ = static_cast<int32_t>(nsec);
  t.offset_ = offset_seconds;
  return t;
}

// Multiplying in unsigned arithmetic makes overflow wrap instead of being undefined behaviour.
int64_t Time::UnixNano() const noexcept {
  // Wraps outside about 1678..2262, as Go's does.
  return static_cast<int64_t>(static_cast<uint64_t>(sec_) * static_cast<uint64_t>(kNanosPerSecond) +
                              static_cast<uint64_t>(nsec_));
}

int64_t Time::UnixMilli() const noexcept {
  // nsec is truncated to whole milliseconds. Because nsec is never negative, times before 1970
  // round down: (-1, 999999999) gives -1000 + 999 = -1.
  return static_cast<int64_t>(static_cast<uint64_t>(sec_) * 1000u + static_cast<uint64_t>(nsec_ / 1'000'000));
}

Time Time::In(int32_t offset_seconds) const noexcept {
  // Only the offset changes, so the result compares equal to the original.
  Time t = *this;
  t.offset_ = offset_seconds;
  return t;
}

Time Time::Add(Duration d) const noexcept {
  const int64_t ns = d.count();
  // The remainder keeps the sign of d, so nsec may go negative or reach 1e9 and carries one second
  // either way. (10, 999999999) plus 1ns becomes (11, 0), and minus 11s becomes (-1, 999999999).
  int64_t dsec = ns / kNanosPerSecond;
  int64_t nsec = nsec_ + ns % kNanosPerSecond;
  if (nsec >= kNanosPerSecond) {
    ++dsec;
    nsec -= kNanosPerSecond;
  } else if (nsec < 0) {
    --dsec;
    nsec += kNanosPerSecond;
  }
  Time t = *this;
  // The seconds saturate, while the nanosecond part stays in range.
  t.sec_ = saturatingAdd(sec_, dsec);
  t.nsec_ = static_cast<int32_t>(nsec);
  return t;
}

Duration Time::Sub(const Time& earlier) const noexcept {
  // Saturates at the limits of Duration, as Go's does.
  int64_t dsec, scaled, total;
  // Any of the three steps can overflow; the direction of the clamp then comes from comparing the
  // two instants.
  if (__builtin_sub_overflow(sec_, earlier.sec_, &dsec) || __builtin_mul_overflow(dsec, kNanosPerSecond, &scaled) ||
      __builtin_add_overflow(scaled, int64_t{nsec_} - earlier.nsec_, &total)) {
    return *this < earlier ? Duration::min() : Duration::max();
  }
  return Duration(total);
}

std::string Time::FormatRFC3339Nano() const {
  char buf[64];
  return std::string(buf, formatRFC3339Nano(buf, sec_, nsec_, offset_));
}

Result<Time> Time::ParseRFC3339(std::string_view s) { return RFC3339Parser(s).Run(); }

namespace json {

void Codec<Time>::Write(Writer& w, const Time& t) {
  char buf[64];
  const size_t n = formatRFC3339Nano(buf, t.Unix(), t.Nanosecond(), t.Offset());
  w.String(std::string_view(buf, n));
}

Error Codec<Time>::Read(const Value& v, Time& t) {
  // A non-string value, such as a number, is a type error. A parse error is returned unchanged,
  // and t is assigned only on success.
  if (!v.is_string()) return TypeError("time string", v, {});
  Result<Time> parsed = Time::ParseRFC3339(v.get_ref<const std::string&>());
  if (!parsed) return parsed.error();
  t = *parsed;
  return {};
}

}  // namespace json
}  // namespace base
