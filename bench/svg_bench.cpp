// SVG reading: the lenient XML tokenizer beside expat on the same bytes, and
// the element tree reader, over a 100 KB picture, twenty stroke icons and a
// document of 262,144 elements. The element tree reader also reports the
// peak of the bytes it holds allocated (counted through operator new).
#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <expat.h>
#include <fmt/format.h>

#include "velk/internal/svg/xml.h"

namespace {

// --- Allocation accounting ----------------------------------------------------

std::atomic<long> g_live{0};
std::atomic<long> g_peak{0};
std::atomic<bool> g_counting{false};

void* countedAlloc(std::size_t n) {
  void* p = std::malloc(n + 16);
  if (p == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(p) = n;
  if (g_counting.load(std::memory_order_relaxed)) {
    long live = g_live.fetch_add(static_cast<long>(n), std::memory_order_relaxed) + static_cast<long>(n);
    long peak = g_peak.load(std::memory_order_relaxed);
    while (live > peak && !g_peak.compare_exchange_weak(peak, live, std::memory_order_relaxed)) {
    }
  }
  return static_cast<char*>(p) + 16;
}

void countedFree(void* p) noexcept {
  if (p == nullptr) return;
  void* base = static_cast<char*>(p) - 16;
  if (g_counting.load(std::memory_order_relaxed)) {
    g_live.fetch_sub(static_cast<long>(*static_cast<std::size_t*>(base)), std::memory_order_relaxed);
  }
  std::free(base);
}

}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }

namespace {

// --- Documents ----------------------------------------------------------------

// A picture of about 100 KB: a style sheet, gradients, grouped and
// transformed paths with long path data, shapes with presentation attributes.
std::string picture() {
  std::string s =
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\" "
      "width=\"800\" height=\"600\" viewBox=\"0 0 800 600\">\n"
      "<style><![CDATA[\n  .a { fill: #336699; stroke: none }\n  .b { fill: url(#g1); opacity: .8 }\n"
      "  #hero { stroke-width: 2px }\n]]></style>\n<defs>\n";
  for (int i = 0; i < 8; ++i) {
    s += fmt::format(
        "  <linearGradient id=\"g{}\" x1=\"0\" y1=\"0\" x2=\"1\" y2=\"1\"><stop offset=\"0\" stop-color=\"#fff\"/>"
        "<stop offset=\"1\" stop-color=\"rgb({}, 40, 80)\"/></linearGradient>\n",
        i, i * 30);
  }
  s += "</defs>\n";
  int i = 0;
  while (s.size() < 100 * 1024) {
    s += fmt::format("<g transform=\"translate({} {}) rotate({})\" class=\"{}\">\n", i % 40 * 20, i / 40 * 20, i % 360,
                     i % 2 ? "a" : "b");
    s += fmt::format("  <path d=\"M{} {}C{} {} {} {} {} {}S{} {} {} {}L{} {}Q{} {} {} {}Z\" fill-rule=\"evenodd\"/>\n", i,
                     i + 1, i + 2.5, i + 3.25, i + 4, i + 5, i + 6, i + 7, i + 8, i + 9, i + 10, i + 11, i + 12,
                     i + 13, i + 14, i + 15, i + 16, i + 17);
    s += fmt::format(
        "  <rect x=\"{}\" y=\"{}\" width=\"10\" height=\"5\" rx=\"2\" style=\"fill:#abc;stroke:#123\"/>\n"
        "  <circle cx=\"5\" cy=\"5\" r=\"3\" fill=\"url(#g{})\"/><use xlink:href=\"#hero\" x=\"1\"/>\n</g>\n",
        i, i, i % 8);
    ++i;
  }
  return s + "</svg>\n";
}

// Twenty small stroke icons, as icon sets write them.
std::vector<std::string> icons() {
  std::vector<std::string> out;
  for (int i = 0; i < 20; ++i) {
    out.push_back(fmt::format(
        "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\" fill=\"none\" "
        "stroke=\"currentColor\" stroke-width=\"2\" stroke-linecap=\"round\" stroke-linejoin=\"round\">"
        "<path d=\"M{} 12h14\"/><path d=\"M12 {}v14\"/><circle cx=\"12\" cy=\"12\" r=\"{}\"/>"
        "<polyline points=\"4 {} 12 20 20 {}\"/><rect x=\"3\" y=\"3\" width=\"18\" height=\"18\" rx=\"2\" ry=\"2\"/>"
        "</svg>",
        5 + i % 3, 5 + i % 4, 3 + i % 7, 8 + i % 5, 8 + i % 6));
  }
  return out;
}

// The largest document the reader accepts: 262,144 elements.
std::string large() {
  std::string s = "<svg xmlns=\"http://www.w3.org/2000/svg\" viewBox=\"0 0 512 512\">";
  for (size_t i = 1; i < velk::svg::kMaxElements; ++i) {
    s += fmt::format("<rect x=\"{}\" y=\"{}\" width=\"1\" height=\"1\"/>", i % 512, i / 512);
  }
  return s + "</svg>";
}

const std::string& doc(int which) {
  static const std::string kPicture = picture();
  static const std::string kLarge = large();
  return which == 0 ? kPicture : kLarge;
}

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
  g_peak = 0;
  g_live = 0;
  for (auto _ : state) {
    g_counting = true;
    {
      auto t = velk::svg::ParseXML(d);
      if (!t) std::abort();
      benchmark::DoNotOptimize(t->Size());
    }
    g_counting = false;
  }
  g_counting = false;
  state.counters["peak_MB"] = static_cast<double>(g_peak.load()) / (1 << 20);
  state.SetBytesProcessed(state.iterations() * static_cast<long>(d.size()));
}
BENCHMARK(BM_ParseXML)->Arg(0)->Arg(1)->ArgName("large")->Unit(benchmark::kMillisecond);

}  // namespace
