// SVG reading: the lenient XML tokenizer beside expat on the same bytes, and
// the element tree reader, over a 100 KB picture, twenty stroke icons and a
// document of 262,144 elements. The element tree reader also reports the
// peak of the bytes it holds allocated (counted through operator new).
#include <cstdlib>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <expat.h>

#include "velk/internal/svg/xml.h"

#include "alloc_count.h"
#include "svg_documents.h"

namespace {

using svgbench::doc;
using svgbench::icons;

// --- The tokenizer beside expat -------------------------------------------------

long tokenize(std::string_view data) {
  velk::svg::Tokenizer tz(data);
  velk::svg::Token t;
  long n = 0;
  for (;;) {
    if (tz.Next(t)) std::abort();
    if (t.Kind == velk::svg::TokenKind::End) break;
    n += static_cast<long>(t.Attrs.size() + t.Data.size()) + 1;
  }
  return n;
}

struct expatCount {
  long n = 0;
};

long expatParse(std::string_view data) {
  // With namespace processing, as the tokenizer resolves prefixes too.
  XML_Parser p = XML_ParserCreateNS(nullptr, ' ');
  expatCount c;
  XML_SetUserData(p, &c);
  XML_SetElementHandler(
      p,
      [](void* ud, const XML_Char*, const XML_Char** attrs) {
        long k = 0;
        while (attrs[k] != nullptr) k += 2;
        static_cast<expatCount*>(ud)->n += k / 2 + 1;
      },
      [](void* ud, const XML_Char*) { static_cast<expatCount*>(ud)->n += 1; });
  XML_SetCharacterDataHandler(p, [](void* ud, const XML_Char*, int len) { static_cast<expatCount*>(ud)->n += len; });
  if (XML_Parse(p, data.data(), static_cast<int>(data.size()), XML_TRUE) != XML_STATUS_OK) std::abort();
  XML_ParserFree(p);
  return c.n;
}

void BM_Tokenize(benchmark::State& state) {
  const std::string& d = doc(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(tokenize(d));
  state.SetBytesProcessed(state.iterations() * static_cast<long>(d.size()));
}
BENCHMARK(BM_Tokenize)->Arg(0)->Arg(1)->ArgName("large");

void BM_Expat(benchmark::State& state) {
  const std::string& d = doc(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(expatParse(d));
  state.SetBytesProcessed(state.iterations() * static_cast<long>(d.size()));
}
BENCHMARK(BM_Expat)->Arg(0)->Arg(1)->ArgName("large");

void BM_TokenizeIcons(benchmark::State& state) {
  static const std::vector<std::string> kIcons = icons();
  for (auto _ : state) {
    for (const std::string& i : kIcons) benchmark::DoNotOptimize(tokenize(i));
  }
}
BENCHMARK(BM_TokenizeIcons);

void BM_ExpatIcons(benchmark::State& state) {
  static const std::vector<std::string> kIcons = icons();
  for (auto _ : state) {
    for (const std::string& i : kIcons) benchmark::DoNotOptimize(expatParse(i));
  }
}
BENCHMARK(BM_ExpatIcons);

// --- The element tree -------------------------------------------------------------

void BM_ParseXML(benchmark::State& state) {
  const std::string& d = doc(static_cast<int>(state.range(0)));
  benchalloc::resetPeak();
  for (auto _ : state) {
    benchalloc::tracking = true;
    {
      auto t = velk::svg::ParseXML(d);
      if (!t) std::abort();
      benchmark::DoNotOptimize(t->Size());
    }
    benchalloc::tracking = false;
  }
  benchalloc::tracking = false;
  state.counters["peak_MB"] = benchalloc::peakMB();
  state.SetBytesProcessed(state.iterations() * static_cast<long>(d.size()));
}
BENCHMARK(BM_ParseXML)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond);

}  // namespace
