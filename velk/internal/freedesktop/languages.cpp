/*
 * Turns POSIX locale names into language tags, reads the user's languages from the environment,
 * and reads region settings from glibc's time locale data. LanguageTag is the shared step:
 * PreferredLanguages passes each environment value through it, and RegionOf passes the time
 * locale's name through it before working out the first weekday from glibc's week data and the
 * hour cycle from the locale's time format.
 */
#include <langinfo.h>
#include <locale.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>

#include "velk/internal/freedesktop/freedesktop.h"

namespace velk::freedesktop {

namespace {

// Appends the tag only when it is non-empty and not already present, so the first occurrence keeps
// its place.
void addTag(std::vector<std::string>& out, std::string_view locale) {
  std::string tag = LanguageTag(locale);
  if (tag.empty() || std::ranges::find(out, tag) != out.end()) return;
  out.push_back(std::move(tag));
}

// The weekday (0 Sunday) of a date written as the number YYYYMMDD.
int weekdayOfDate(std::uint32_t date) {
  // The number is split as year = date/10000, month = date/100%100, day = date%100; for instance
  // 12345678 gives month 56.
  const std::chrono::year_month_day ymd{std::chrono::year(static_cast<int>(date / 10000)),
                                        std::chrono::month(date / 100 % 100), std::chrono::day(date % 100)};
  // A month or day out of range, as in that example, gives -1.
  if (!ymd.ok()) return -1;
  return static_cast<int>(std::chrono::weekday(std::chrono::sys_days(ymd)).c_encoding());
}

}  // namespace

std::string LanguageTag(std::string_view locale) {
  // language[_territory][.codeset][@modifier]
  locale = locale.substr(0, std::min(locale.find('.'), locale.find('@')));
  // An empty name also covers an empty LANGUAGE entry such as the middle of "a::b".
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string tag(locale);
  std::ranges::replace(tag, '_', '-');
  return tag;
}

std::vector<std::string> PreferredLanguages(const Getenv& getenv) {
  std::vector<std::string> out;
  if (const char* list = getenv("LANGUAGE")) {
    std::string_view rest(list);
    while (!rest.empty()) {
      size_t colon = rest.find(':');
      addTag(out, rest.substr(0, colon));
      // The last entry has no colon after it; a trailing colon leaves `rest` empty and ends the
      // loop.
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  for (const char* name : {"LC_ALL", "LC_MESSAGES", "LANG"}) {
    if (const char* value = getenv(name)) addTag(out, value);
  }
  return out;
}

std::vector<std::string> PreferredLanguages() {
  return PreferredLanguages([](const char* name) -> const char* { return std::getenv(name); });
}

int HourCycleOfFormat(std::string_view format) {
  // Stops one short of the end, so a lone trailing '%' is never read as a conversion.
  for (size_t i = 0; i + 1 < format.size(); ++i) {
    if (format[i] != '%') continue;
    ++i;
    // Flags and widths of glibc's extensions ("%-I", "%_H", "%OI", "%EH").
    while (i < format.size() && std::string_view("-_0^#EO").find(format[i]) != std::string_view::npos) ++i;
    if (i >= format.size()) break;
    switch (format[i]) {
      case 'I':
      case 'l':
      case 'r':
        return 12;
      case 'H':
      case 'k':
      case 'R':
      case 'T':
        return 24;
      default:
        // "%%H" consumes both percent signs, so the following 'H' is plain text and gives no hour.
        break;  // "%%" and every other conversion
    }
  }
  return 0;
}

platform::Region RegionOf(const std::string& locale) {
  platform::Region region{.Locale = {}, .FirstWeekday = -1, .HourCycle = 0};
  // An empty name makes newlocale read LC_ALL, LC_TIME and LANG from the environment.
  locale_t loc = newlocale(LC_TIME_MASK, locale.c_str(), static_cast<locale_t>(nullptr));
  if (loc == static_cast<locale_t>(nullptr)) return region;
  // The name comes from the loaded locale, so an empty request reports the locale actually chosen.
  region.Locale = LanguageTag(nl_langinfo_l(_NL_LOCALE_NAME(LC_TIME), loc));
  // glibc: the week's first day is the day `first_weekday` counts from
  // `week-1stday` (a date of a known weekday), 1 meaning that day itself.
  const auto week_start = static_cast<std::uint32_t>(reinterpret_cast<std::uintptr_t>(nl_langinfo_l(_NL_TIME_WEEK_1STDAY, loc)));
  // The first byte of the answer is the count.
  const int first = static_cast<unsigned char>(*nl_langinfo_l(_NL_TIME_FIRST_WEEKDAY, loc));
  const int base_day = weekdayOfDate(week_start);
  // Example: base_day 0 (Sunday) and first 2 give (0 + 2 - 1) % 7 = 1, Monday. An invalid date or
  // a count outside 1..7 keeps -1.
  if (base_day >= 0 && first >= 1 && first <= 7) region.FirstWeekday = (base_day + first - 1) % 7;
  region.HourCycle = HourCycleOfFormat(nl_langinfo_l(T_FMT, loc));
  freelocale(loc);
  return region;
}

platform::Region Region() { return RegionOf(""); }

}  // namespace velk::freedesktop
