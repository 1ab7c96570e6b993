/*
 * Table tests for the environment-driven language list and for hour-cycle detection, plus a check
 * of RegionOf against the C.UTF-8 locale and against a locale name that newlocale cannot load.
 */
#include <gtest/gtest.h>

#include <map>

#include "velk/internal/freedesktop/freedesktop.h"

namespace velk::freedesktop {
namespace {

TEST(LanguagesTest, PreferredLanguagesFromTheEnvironment) {
  struct Row {
    const char* label;
    std::map<std::string, std::string> env;
    std::vector<std::string> want;
  };
  // The third row gives LANGUAGE's entries first, so ja-JP comes before de-DE even though LC_ALL
  // names de_DE.
  const Row rows[] = {
      {"LANG with a codeset", {{"LANG", "zh_CN.UTF-8"}}, {"zh-CN"}},
      {"LANGUAGE list first, then the locale",
       {{"LANGUAGE", "fr:de"}, {"LANG", "en_US.UTF-8"}},
       {"fr", "de", "en-US"}},
      {"order LC_ALL, LC_MESSAGES, LANG, repeats dropped",
       {{"LC_ALL", "de_DE.UTF-8"}, {"LC_MESSAGES", "ja_JP"}, {"LANG", "de_DE@euro"}, {"LANGUAGE", "ja_JP::de_DE"}},
       {"ja-JP", "de-DE"}},
      {"C and POSIX", {{"LANG", "C"}, {"LC_ALL", "C.UTF-8"}, {"LANGUAGE", "POSIX"}}, {}},
      {"unset", {}, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    // Stands in for the process environment, so the rows never depend on or change the real one.
    auto getenv = [&](const char* name) -> const char* {
      auto it = row.env.find(name);
      return it == row.env.end() ? nullptr : it->second.c_str();
    };
    EXPECT_EQ(PreferredLanguages(getenv), row.want);
  }
}

TEST(LanguagesTest, HourCycleOfTimeFormats) {
  struct Row {
    const char* format;
    int want;
  };
  // The last row checks that the first hour conversion decides, and "%%H %M" checks that an
  // escaped percent is not a conversion.
  const Row rows[] = {
      {"%I:%M:%S %p", 12}, {"%l:%M %p", 12}, {"%r", 12},       {"%H:%M:%S", 24}, {"%k:%M", 24},
      {"%R", 24},          {"%T", 24},       {"%OI:%M", 12},   {"%-H.%M", 24},   {"%%H %M", 0},
      {"%M:%S", 0},        {"", 0},          {"%", 0},         {"%p %I %H", 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.format);
    EXPECT_EQ(HourCycleOfFormat(row.format), row.want);
  }
}

TEST(LanguagesTest, RegionOfTheTimeLocale) {
  // Expects glibc's C locale data to be installed.
  platform::Region c = RegionOf("C.UTF-8");
  EXPECT_EQ(c.Locale, "");
  EXPECT_EQ(c.FirstWeekday, 0);  // Sunday
  EXPECT_EQ(c.HourCycle, 24);    // "%H:%M:%S"

  // Relies on no such locale being installed, so newlocale fails and the defaults come back.
  platform::Region unknown = RegionOf("xx_NOWHERE.UTF-8");
  EXPECT_EQ(unknown.Locale, "");
  EXPECT_EQ(unknown.FirstWeekday, -1);
  EXPECT_EQ(unknown.HourCycle, 0);
}

}  // namespace
}  // namespace velk::freedesktop
