// The text engine: grapheme and line boundaries beside ICU's break
// iterators on the same paragraphs (ICU's time includes its UTF-16
// conversion), a layout cache hit beside a bare map lookup with the same
// hasher and key, a cache miss on the stub engine, packing spans, a glyph
// cache hit, caret and hit-test queries on a cached layout, and selection
// rectangles over many lines.

#include <unicode/ubrk.h>
#include <unicode/ustring.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <string>
#include <unordered_map>

#include <benchmark/benchmark.h>

#include "base/strings.h"
#include "velk/internal/text/system_state.h"
#include "velk/internal/text/texttest/bitmaps.h"

// Allocations made by the program, to show that a cache hit makes none.
namespace {
std::atomic<uint64_t> allocations{0};
}  // namespace

// GCC takes the replaced operator delete's free for a mismatch with new.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
#endif

void* operator new(std::size_t n) {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

using namespace velk::text;

// A paragraph of about 1,000 runes made of the given words.
std::vector<char32_t> paragraph(std::initializer_list<std::u32string_view> words, std::u32string_view sep) {
  std::vector<char32_t> out;
  while (out.size() < 1000) {
    for (auto w : words) {
      if (out.size() >= 1000) break;
      out.insert(out.end(), w.begin(), w.end());
      out.insert(out.end(), sep.begin(), sep.end());
    }
  }
  out.resize(1000);
  return out;
}

const std::vector<char32_t>& sample(int which) {
  static const std::vector<char32_t> samples[] = {
      paragraph({U"The", U"quick", U"brown", U"fox,", U"jumping", U"over", U"(lazy)", U"dogs", U"costs",
                 U"$12.50", U"or", U"so—maybe", U"more.", U"Don't", U"forget:", U"state-of-the-art!"},
                U" "),
      paragraph({U"文本引擎把文字", U"排成行，", U"并且“测量”它们。", U"每一帧都会重新绘制：", U"缓存命中很快（约十纳秒）。"},
                U""),
      paragraph({U"النص", U"العربي", U"يُكتب", U"من", U"اليمين", U"إلى", U"اليسار،", U"والأرقام", U"١٢٣",
                 U"تبقى", U"كما", U"هي."},
                U" "),
  };
  return samples[which];
}

const char* kNames[] = {"English", "Chinese", "Arabic"};

void BM_Boundaries_Velk(benchmark::State& state) {
  const auto& runes = sample(static_cast<int>(state.range(0)));
  Boundaries b;
  segmenter seg;
  std::vector<bool> breaks;
  for (auto _ : state) {
    b.Reset(runes);
    benchmark::DoNotOptimize(lineBreaks(seg, breaks, runes).size());
    benchmark::DoNotOptimize(b.NextGrapheme(0));
  }
  state.SetLabel(kNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(runes.size()));
}
BENCHMARK(BM_Boundaries_Velk)->DenseRange(0, 2);

void BM_Boundaries_ICU(benchmark::State& state) {
  const auto& runes = sample(static_cast<int>(state.range(0)));
  UErrorCode status = U_ZERO_ERROR;
  UBreakIterator* chars = ubrk_open(UBRK_CHARACTER, "en", nullptr, 0, &status);
  UBreakIterator* lines = ubrk_open(UBRK_LINE, "en", nullptr, 0, &status);
  std::vector<UChar> utf16(runes.size() * 2 + 1);
  std::vector<int32_t> graphemes, breaks;
  for (auto _ : state) {
    int32_t n = 0;
    u_strFromUTF32(utf16.data(), static_cast<int32_t>(utf16.size()), &n,
                   reinterpret_cast<const UChar32*>(runes.data()), static_cast<int32_t>(runes.size()), &status);
    graphemes.clear();
    breaks.clear();
    ubrk_setText(chars, utf16.data(), n, &status);
    for (int32_t p = ubrk_first(chars); p != UBRK_DONE; p = ubrk_next(chars)) graphemes.push_back(p);
    ubrk_setText(lines, utf16.data(), n, &status);
    for (int32_t p = ubrk_first(lines); p != UBRK_DONE; p = ubrk_next(lines)) breaks.push_back(p);
    benchmark::DoNotOptimize(graphemes.data());
    benchmark::DoNotOptimize(breaks.data());
  }
  if (U_FAILURE(status)) state.SkipWithError(u_errorName(status));
  ubrk_close(chars);
  ubrk_close(lines);
  state.SetLabel(kNames[state.range(0)]);
  state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(runes.size()));
}
BENCHMARK(BM_Boundaries_ICU)->DenseRange(0, 2);

Params cachedRequest() {
  return Params{.Text = "Compact the Member's context when it passes 80%", .Style = {.Family = "system-ui", .Size = 13},
                .Width = 240, .MaxLines = 2};
}

void BM_LayoutCacheHit(benchmark::State& state) {
  auto sys = newSystem();
  const Params p = cachedRequest();
  (void)sys->Layout(p);
  const uint64_t before = allocations.load();
  for (auto _ : state) benchmark::DoNotOptimize(sys->Layout(p).get());
  state.counters["allocs/op"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_LayoutCacheHit);

void BM_LayoutCacheHit_BareMap(benchmark::State& state) {
  const Params stored = cachedRequest();
  const Params p = cachedRequest();
  std::unordered_map<const Params*, int, paramsHash, paramsEqual> map;
  map.emplace(&stored, 1);
  for (auto _ : state) benchmark::DoNotOptimize(map.find(&p));
}
BENCHMARK(BM_LayoutCacheHit_BareMap);

void BM_LayoutCacheMiss_Stub(benchmark::State& state) {
  auto sys = newSystem();
  std::string text;
  for (char32_t r : sample(0)) base::AppendRune(text, r);
  Params p{.Text = text, .Width = 300};
  for (auto _ : state) benchmark::DoNotOptimize(sys->Shape(p).get());
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_LayoutCacheMiss_Stub);

std::vector<Span> fiftySpans() {
  std::vector<Span> spans;
  for (int i = 0; i < 50; i++) {
    Span s{.End = (i + 1) * 7};
    if (i % 3 == 0) s.Family = "Helvetica Neue";
    if (i % 4 == 0) s.Size = 15;
    if (i % 5 == 0) s.Weight = 700;
    s.Italic = i % 2 == 0;
    if (i % 7 == 0) s.Features = "liga=0, tnum";
    if (i % 10 == 0) s.ObjectWidth = 20, s.ObjectHeight = 16;
    if (i % 9 == 0) s.Lang = "zh-Hans";
    spans.push_back(s);
  }
  return spans;
}

void BM_EncodeSpans50(benchmark::State& state) {
  const auto spans = fiftySpans();
  for (auto _ : state) benchmark::DoNotOptimize(EncodeSpans(spans));
}
BENCHMARK(BM_EncodeSpans50);

void BM_DecodeSpans50(benchmark::State& state) {
  const std::string packed = EncodeSpans(fiftySpans());
  for (auto _ : state) benchmark::DoNotOptimize(DecodeSpans(packed));
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(packed.size()));
}
BENCHMARK(BM_DecodeSpans50);

// A glyph already in the atlas, asked again for pens at four fractions that
// fall into two subpixel bins: the cost a painter pays per glyph per frame.
void BM_GlyphCacheHit(benchmark::State& state) {
  auto sys = newSystem([] { return std::make_unique<texttest::Bitmaps>(texttest::BitmapOptions{.Bins = 2}); });
  const FontRef font = sys->Layout({.Text = "a"})->Lines[0].Glyphs[0].Font;
  const float xs[] = {10.1f, 20.3f, 30.6f, 40.8f};
  for (float x : xs) (void)sys->Glyph(font, 68, 2, x, 0, false);
  const uint64_t before = allocations.load();
  size_t i = 0;
  for (auto _ : state) benchmark::DoNotOptimize(sys->Glyph(font, 68, 2, xs[i++ & 3], 0, false));
  state.counters["allocs/op"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_GlyphCacheHit);

// The first 200 runes of the English sample as one cached line, its caret
// caches filled.
LayoutRef caretLayout(System& sys) {
  std::string text;
  for (size_t i = 0; i < 200; i++) base::AppendRune(text, sample(0)[i]);
  const LayoutRef l = sys.Layout({.Text = text});
  (void)l->CaretAt({});
  return l;
}

void BM_Caret_200(benchmark::State& state) {
  auto sys = newSystem();
  const LayoutRef l = caretLayout(*sys);
  int i = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(l->CaretAt({i, static_cast<Affinity>(i & 1)}));
    i = i == 200 ? 0 : i + 1;
  }
}
BENCHMARK(BM_Caret_200);

void BM_PositionAt_200(benchmark::State& state) {
  auto sys = newSystem();
  const LayoutRef l = caretLayout(*sys);
  float x = 0;
  for (auto _ : state) {
    benchmark::DoNotOptimize(l->PositionAt(x, 5));
    x = x > l->Width ? 0 : x + 3.7f;
  }
}
BENCHMARK(BM_PositionAt_200);

// Fifty lines of about 40 runes, selected from the middle of the first to
// the middle of the last, into a list the caller reuses.
void BM_AppendSelection_50Lines(benchmark::State& state) {
  auto sys = newSystem();
  std::string text;
  for (int line = 0; line < 50; line++) {
    for (size_t i = 0; i < 40; i++) base::AppendRune(text, sample(0)[static_cast<size_t>(line) * 7 + i]);
    if (line < 49) text += '\n';
  }
  const LayoutRef l = sys->Layout({.Text = text});
  const int end = static_cast<int>(l->Runes.size()) - 20;
  std::vector<Rect> rects;
  l->AppendSelection(rects, 20, end, false);
  const size_t count = rects.size();
  const uint64_t before = allocations.load();
  for (auto _ : state) {
    rects.clear();
    benchmark::DoNotOptimize(l->AppendSelection(rects, 20, end, false).data());
  }
  state.counters["rects"] = static_cast<double>(count);
  state.counters["allocs/op"] =
      static_cast<double>(allocations.load() - before) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_AppendSelection_50Lines);

}  // namespace
