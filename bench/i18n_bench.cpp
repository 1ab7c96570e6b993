// velk/i18n against ICU on the same input: plural category of an integer,
// formatting a typical number, normalising a tag, formatting a catalog
// message (a simple one and a plural one). Where velk answers from a cache
// and ICU does the whole job, the uncached path is measured too.
//
// Benchmarks are named BM_<subject>_<implementation>; after the runs, each
// velk implementation's ratio to ICU on the same subject is printed (ICU's
// time divided by velk's: above 1, velk is faster).

#include <unicode/locid.h>
#include <unicode/msgfmt.h>
#include <unicode/numfmt.h>
#include <unicode/plurrule.h>

#include <cstdio>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "velk/i18n/i18n.h"
#include "velk/i18n/internal.h"
#include "ratios.h"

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

void BM_Normalize_VelkCached(benchmark::State& state) {
  const std::string tag = "zh_hant_tw";
  benchmark::DoNotOptimize(velk::i18n::Normalize(tag));
  for (auto _ : state) {
    std::string s = velk::i18n::Normalize(tag);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Normalize_VelkCached);

// What Normalize does for a tag it has not seen: parse and canonicalise.
void BM_Normalize_Velk(benchmark::State& state) {
  const std::string tag = "zh_hant_tw";
  for (auto _ : state) {
    std::optional<velk::i18n::Tag> t = velk::i18n::parse(tag);
    std::string s = t ? t->String() : std::string();
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_Normalize_Velk);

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

// The same two messages for both libraries.
constexpr const char* kSimple = "Hello, world!";
constexpr const char* kPlural = "{n, plural, one {# file} other {# files}}";

std::unique_ptr<velk::i18n::Catalog> benchCatalog() {
  auto fsys = velk::i18n::NewMemFS(
      {{"en.json", std::string(R"({"simple": ")") + kSimple + R"(", "plural": ")" + kPlural + R"("})"}});
  auto c = velk::i18n::newCatalog(fsys, "en");
  if (!c) std::abort();
  return std::move(*c);
}

void BM_CatalogFormatSimple_VelkCached(benchmark::State& state) {
  auto c = benchCatalog();
  for (auto _ : state) {
    std::string s = c->Format("en", "simple");
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CatalogFormatSimple_VelkCached);

// With arguments the text cache is not used: the language chain, the lookup
// and the formatting run every time.
void BM_CatalogFormatSimple_Velk(benchmark::State& state) {
  auto c = benchCatalog();
  const velk::i18n::Values args{{"unused", 0}};
  for (auto _ : state) {
    std::string s = c->Format("en", "simple", args);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CatalogFormatSimple_Velk);

void BM_CatalogFormatSimple_ICU(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MessageFormat mf(icu::UnicodeString::fromUTF8(kSimple), icu::Locale("en"), status);
  for (auto _ : state) {
    icu::UnicodeString out;
    mf.format(nullptr, nullptr, 0, out, status);
    std::string s;
    out.toUTF8String(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CatalogFormatSimple_ICU);

void BM_CatalogFormatPlural_Velk(benchmark::State& state) {
  auto c = benchCatalog();
  velk::i18n::Values args{{"n", 0}};
  int n = 0;
  for (auto _ : state) {
    args["n"] = n++ % 1000;
    std::string s = c->Format("en", "plural", args);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CatalogFormatPlural_Velk);

void BM_CatalogFormatPlural_ICU(benchmark::State& state) {
  UErrorCode status = U_ZERO_ERROR;
  icu::MessageFormat mf(icu::UnicodeString::fromUTF8(kPlural), icu::Locale("en"), status);
  const icu::UnicodeString names[] = {"n"};
  int n = 0;
  for (auto _ : state) {
    icu::Formattable args[] = {icu::Formattable(static_cast<int32_t>(n++ % 1000))};
    icu::UnicodeString out;
    mf.format(names, args, 1, out, status);
    std::string s;
    out.toUTF8String(s);
    benchmark::DoNotOptimize(s);
  }
}
BENCHMARK(BM_CatalogFormatPlural_ICU);

// The console output, then each velk implementation's ratio to ICU.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("ICU", "ICU time / velk time (above 1: velk is faster)");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
