// velk/i18n against ICU on the same input: plural category of an integer,
// formatting a typical number, normalising an already seen tag.

#include <unicode/locid.h>
#include <unicode/numfmt.h>
#include <unicode/plurrule.h>

#include <memory>
#include <string>

#include <benchmark/benchmark.h>

#include "velk/i18n/i18n.h"

namespace {

void BM_PluralCategory_Velk(benchmark::State& state) {
  std::uint64_t n = 0;
  for (auto _ : state) {
    velk::i18n::Operands o{n++ % 1000, 0, 0, 0, 0, 0};
    benchmark::DoNotOptimize(velk::i18n::PluralCategory("ru", o));
  }
}
BENCHMARK(BM_PluralCategory_Velk);

void BM_PluralCategory_ICU(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::PluralRules> rules(icu::PluralRules::forLocale(icu::Locale("ru"), status));
  int32_t n = 0;
  for (auto _ : state) {
    icu::UnicodeString kw = rules->select(n++ % 1000);
    benchmark::DoNotOptimize(kw);
  }
}
BENCHMARK(BM_PluralCategory_ICU);

void BM_FormatNumber_Velk(benchmark::State& state) {
  for (auto _ : state) {
    auto f = velk::i18n::NewNumberFormatter("de-DE", {});
    std::string s = f->formatDecimal("1234567.891");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatNumber_Velk);

void BM_FormatNumber_ICU(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::NumberFormat> nf(icu::NumberFormat::createInstance(icu::Locale("de_DE"), status));
  for (auto _ : state) {
    icu::UnicodeString out;
    nf->format(1234567.891, out);
    std::string s;
    out.toUTF8String(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_FormatNumber_ICU);

void BM_NormalizeCached_Velk(benchmark::State& state) {
  const std::string tag = "zh_hant_tw";
  benchmark::DoNotOptimize(velk::i18n::Normalize(tag));
  for (auto _ : state) {
    std::string s = velk::i18n::Normalize(tag);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_NormalizeCached_Velk);

void BM_Normalize_ICU(benchmark::State& state) {
  const std::string tag = "zh_hant_tw";
  for (auto _ : state) {
    UErrorCode status = U_ZERO_ERROR;
    icu::Locale loc = icu::Locale::createCanonical(tag.c_str());
    std::string s = loc.toLanguageTag<std::string>(status);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Normalize_ICU);

}  // namespace
