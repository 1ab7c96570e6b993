/*
 * Checks the locale-data layer through its public queries and its raw tables. Each test walks a
 * table of inputs and expected answers under SCOPED_TRACE. The tests cover first weekday, hour
 * cycle, which data locale a text resolves to, raw field strings after parent fill-in, and
 * Region::FormatLocale. The cache test also checks that long locale texts leave the normalize, key
 * and formatter caches unchanged, while a short new tag adds one entry to each.
 */
#include <array>
#include <string>

#include <gtest/gtest.h>

#include "velk/i18n/cldr_tables.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Long locale texts (hostile or broken) are answered but never kept, so that
// a stream of them cannot hold memory for the process's life; ordinary tags
// are kept.
TEST(LocaleDataTest, CachesKeepOnlyOrdinaryTags) {
  // Sizes of the three caches in a fixed order, compared as one array.
  auto sizes = [] { return std::array{normalizeCacheSize(), keyCacheSize(), formatterCacheSize()}; };
  auto use = [](const std::string& tag) {
    (void)Normalize(tag);
    (void)FirstWeekday(tag);
    (void)NewNumberFormatter(tag, {});
  };
  // Valid tags, with a private-use part that makes each one long and new.
  auto longTag = [](int i) {
    // Starts at 16 bytes and appends 8-digit subtags until it reaches 300 bytes; for i = 1 the
    // first one added is "-10001016". The index makes every tag new, and fw-mon makes the expected
    // week start 1.
    std::string tag = "de-AT-u-fw-mon-x";
    while (tag.size() < 300) tag += "-" + std::to_string(10000000 + i * 1000 + static_cast<int>(tag.size()));
    return tag;
  };
  use(longTag(0));  // what the answers themselves look up, kept once
  const auto before = sizes();
  for (int i = 1; i < 20; ++i) {
    const std::string tag = longTag(i);
    SCOPED_TRACE(tag);
    use(tag);
    // Long texts still get full answers: the tag comes back unchanged, Monday comes first, and the
    // number uses Austrian German grouping and a decimal comma.
    EXPECT_EQ(Normalize(tag), tag);
    EXPECT_EQ(FirstWeekday(tag), 1);
    EXPECT_EQ(NewNumberFormatter(tag, {})->formatDecimal("1234.5"), "1\u00A0234,5");
  }
  EXPECT_EQ(sizes(), before);
  // A short tag not seen before is remembered once by each of the three caches.
  use("de-AT-u-fw-sun");
  const auto after = sizes();
  for (size_t i = 0; i < after.size(); ++i) EXPECT_EQ(after[i], before[i] + 1) << i;
}

TEST(LocaleDataTest, FirstWeekday) {
  // en-US-u-fw-xyz shows that an unknown fw value is ignored; "" and "garbage!" get the world's
  // answer.
  const std::pair<std::string, int> rows[] = {
      {"en-US", 0}, {"de-DE", 1}, {"en-GB", 1}, {"ar-EG", 6}, {"fa-IR", 6}, {"dv-MV", 5},
      {"en-US-u-fw-mon", 1}, {"en-US-u-fw-xyz", 0}, {"en-AQ", 1}, {"en", 0}, {"de", 1},
      {"", 1}, {"garbage!", 1}, {"ja", 0},
  };
  for (const auto& [locale, want] : rows) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(FirstWeekday(locale), want);
  }
}

TEST(LocaleDataTest, HourCycle) {
  // h11 and h12 both count as 12. A "u" inside private use is ignored, but one after another
  // singleton ("a-foo") is read.
  const std::pair<std::string, int> rows[] = {
      {"en-US", 12}, {"en-GB", 24}, {"de", 24}, {"en-CA", 12}, {"fr-CA", 24}, {"hi-IN", 12},
      {"en-US-u-hc-h23", 24}, {"de-DE-u-hc-h12", 12}, {"de-u-hc-h11", 12}, {"en-US-u-hc-h24", 24},
      {"", 24}, {"!!", 24}, {"en", 12}, {"ko", 12}, {"en-US-x-u-hc-h23", 12}, {"de-a-foo-u-hc-h12", 12},
  };
  for (const auto& [locale, want] : rows) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(HourCycle(locale), want);
  }
}

TEST(LocaleDataTest, DataLocaleChoice) {
  // Pseudo-locales and unknown languages resolve to en, script inference picks zh-Hant for zh-TW,
  // and a nu extension does not change the data locale.
  const std::pair<std::string, std::string> rows[] = {
      {"zh-TW", "zh-Hant"}, {"zh-HK", "zh-Hant-HK"}, {"zh", "zh"}, {"sr-Latn-RS", "sr-Latn"},
      {"xx-YY", "en"}, {"", "en"}, {"en-XA", "en"}, {"ar-XB", "en"}, {"en-AU", "en-AU"},
      {"en-FI", "en-FI"}, {"es-MX", "es-MX"}, {"pt-BR", "pt"}, {"de-AT-u-nu-arab", "de-AT"},
      {"ca-ES-valencia", "ca-ES-valencia"}, {"fr_CA.UTF-8", "fr-CA"}, {"nn-NO", "nn"},
  };
  for (const auto& [locale, want] : rows) {
    SCOPED_TRACE(locale);
    EXPECT_EQ(dataAt(keyOf(locale).data).tag, want);
  }
  EXPECT_TRUE(keyOf("ar-EG-u-nu-latn").latn);
  EXPECT_FALSE(keyOf("ar-EG-u-nu-arab").latn);
}

TEST(LocaleDataTest, Fields) {
  // Data locales take indexes 1 to 429, after the root at 0.
  EXPECT_EQ(localeCount(), 429);
  EXPECT_EQ(localeIndex(""), 0);
  EXPECT_EQ(localeIndex("af"), 1);
  EXPECT_EQ(localeIndex("zu"), 429);
  EXPECT_EQ(localeIndex("en-US"), -1);
  struct Row {
    std::string tag;
    int field;
    std::string want;
  };
  // Rows pair a data locale with a field index and the string that survives parent fill-in; the
  // root's empty value shows that a field may be empty.
  const Row rows[] = {
      {"", 191, "0123456789"}, {"", 192, ""},  {"", 200, "#,##0.###"}, {"", 213, "1"},
      {"en", 192, "."},        {"en", 193, ","}, {"de", 192, ","},       {"de", 193, "."},
      {"de", 201, "#,##0\u00A0%"}, {"fr", 193, "\u202F"}, {"hi", 200, "#,##,##0.###"},
      {"ru", 199, "не\u00A0число"}, {"fa", 191, "۰۱۲۳۴۵۶۷۸۹"}, {"fa", 197, "×۱۰^"},
      {"fa", 202, "0123456789"}, {"es", 213, "2"}, {"es-419", 213, "1"}, {"es-MX", 213, "1"},
      {"pt-PT", 213, "2"}, {"pt-AO", 213, "1"}, {"en-FI", 192, ","}, {"en", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag + " " + std::to_string(r.field));
    EXPECT_EQ(dataAt(localeIndex(r.tag)).v[static_cast<size_t>(r.field)], r.want);
  }
  // Only the root lacks the separators.
  for (int i = 1; i <= localeCount(); i++) {
    const localeData& d = dataAt(i);
    EXPECT_FALSE(d.v[192].empty() || d.v[193].empty()) << d.tag;
  }
}

TEST(LocaleDataTest, FormatLocale) {
  struct Row {
    Region region;
    std::string language, want;
  };
  // Each row gives the Region's locale, first weekday and hour cycle. An hour cycle of 0 drops the
  // extensions, weekday 7 wraps to sun, and an unparseable language becomes en.
  const Row rows[] = {
      {{"de-DE", 1, 24}, "en", "en-DE-u-fw-mon-hc-h23"},
      {{"de-DE", 1, 0}, "en", "en-DE"},
      {{"de", 1, 12}, "en", "en-u-fw-mon-hc-h12"},
      {{"zh-TW", 0, 24}, "zh", "zh-Hans-TW-u-fw-sun-hc-h23"},
      {{"zh-CN", 1, 0}, "zh", "zh-CN"},
      {{"en-US", 7, 12}, "en-XA", "en-US-u-fw-sun-hc-h12"},
      {{"en-US", 0, 0}, "bogus!", "en-US"},
      {{"", 0, 0}, "fr-CA", "fr-CA"},
      {{"fr-FR", 1, 0}, "zh-Hant", "zh-Hant-FR"},
      {{"de-DE", 1, 0}, "de-AT-u-nu-latn", "de-DE"},
      {{"zh-CN", 1, 0}, "zh-TW", "zh-Hant-CN"},
      {{"zh-TW", 1, 0}, "zh-HK", "zh-TW"},
      {{"zh-TW", 1, 0}, "zh-SG", "zh-Hans-TW"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.region.Locale + " " + r.language);
    EXPECT_EQ(r.region.FormatLocale(r.language), r.want);
  }
}

}  // namespace
}  // namespace velk::i18n
