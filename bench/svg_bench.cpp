// SVG reading and drawing.
//
// Reading: the lenient XML tokenizer beside expat on the same bytes, and the
// element tree reader, over a 100 KB picture, twenty stroke icons and a
// document of 262,144 elements. The element tree reader also reports the
// peak of the bytes it holds allocated (counted through operator new).
//
// Drawing: the renderer beside librsvg in the same binary (the handle loaded
// once, rsvg_handle_render_document into a cleared Cairo ARGB32 surface),
// over the conformance corpus's twenty stroke icons and 50 of Debian's
// Adwaita symbolic icons as 24 × 24 masks, and its 1024 × 1024 picture of
// 5,000 paths. Each of our draws reports the allocations it made (none are
// expected once a size has been drawn), and the run ends with librsvg's time
// over ours. bench/svg_resvg.mjs times resvg-js on the same files, by hand.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <cairo.h>
#include <expat.h>
#include <librsvg/rsvg.h>

#include "base/file.h"
#include "velk/internal/svg/svg.h"
#include "velk/internal/svg/xml.h"

#include "alloc_count.h"
#include "ratios.h"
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

// --- Drawing beside librsvg --------------------------------------------------------

namespace fs = std::filesystem;

std::string readFile(const fs::path& p) {
  auto t = base::ReadFile(p.string());
  if (!t) {
    std::fprintf(stderr, "svg bench: %s\n", t.error().Text().c_str());
    std::abort();
  }
  return *t;
}

const fs::path kCorpus = fs::path(VELK_SOURCE_DIR) / "velk/internal/svg/svgtest/testdata/corpus";

// The documents of one set: the stroke icons, 50 Adwaita icons (none when the
// theme is missing), or the picture.
const std::vector<std::string>& set(int which) {
  static const std::vector<std::string> kIcons = [] {
    std::vector<std::string> v;
    for (const auto& e : fs::directory_iterator(kCorpus)) {
      if (e.path().filename().string().starts_with("icon-")) v.push_back(readFile(e.path()));
    }
    return v;
  }();
  static const std::vector<std::string> kAdwaita = [] {
    std::vector<fs::path> files;
    const fs::path theme = "/usr/share/icons/Adwaita/scalable";
    if (fs::is_directory(theme)) {
      for (const auto& e : fs::recursive_directory_iterator(theme)) {
        if (e.path().filename().string().ends_with("-symbolic.svg")) files.push_back(e.path());
      }
    }
    std::sort(files.begin(), files.end());
    std::vector<std::string> v;
    // Every eleventh, for a spread over the theme's folders.
    for (size_t i = 0; i < files.size() && v.size() < 50; i += 11) v.push_back(readFile(files[i]));
    return v;
  }();
  static const std::vector<std::string> kPicture{readFile(kCorpus / "picture-5000.svg")};
  return which == 0 ? kIcons : which == 1 ? kAdwaita : kPicture;
}

constexpr const char* kSetNames[] = {"icons", "adwaita", "picture"};

int64_t sizeOf(int which) { return which == 2 ? 1024 : 24; }

void BM_Render_velk(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int64_t n = sizeOf(which);
  std::vector<std::unique_ptr<velk::svg::Doc>> docs;
  for (const std::string& d : set(which)) {
    auto doc = velk::svg::Parse(d);
    if (!doc) std::abort();
    docs.push_back(std::move(*doc));
  }
  if (docs.empty()) {
    state.SkipWithError("no documents (the Adwaita theme is missing)");
    return;
  }
  std::vector<uint8_t> pix(static_cast<size_t>(n * n * 4));
  const velk::svg::Image img{pix, n, n, n * 4};
  // The first draw at this size fills the pool's renderer.
  for (const auto& d : docs) d->Draw(img, {0, 0, 0, 255});
  const int64_t before = benchalloc::allocations.load();
  for (auto _ : state) {
    for (const auto& d : docs) {
      std::memset(pix.data(), 0, pix.size());
      d->Draw(img, {0, 0, 0, 255});
      benchmark::DoNotOptimize(pix.data());
    }
  }
  const auto draws = static_cast<double>(state.iterations() * static_cast<int64_t>(docs.size()));
  state.counters["allocs_per_draw"] = static_cast<double>(benchalloc::allocations.load() - before) / draws;
  state.counters["per_draw_us"] = benchmark::Counter(draws / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(kSetNames[which]);
}
BENCHMARK(BM_Render_velk)->DenseRange(0, 2)->ArgName("set")->Unit(benchmark::kMicrosecond);

void BM_Render_librsvg(benchmark::State& state) {
  const int which = static_cast<int>(state.range(0));
  const int64_t n = sizeOf(which);
  std::vector<RsvgHandle*> handles;
  for (const std::string& d : set(which)) {
    GError* err = nullptr;
    RsvgHandle* h = rsvg_handle_new_from_data(reinterpret_cast<const guint8*>(d.data()), d.size(), &err);
    if (h == nullptr) std::abort();
    handles.push_back(h);
  }
  if (handles.empty()) {
    state.SkipWithError("no documents (the Adwaita theme is missing)");
    return;
  }
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(n), static_cast<int>(n));
  cairo_t* cr = cairo_create(surface);
  unsigned char* data = cairo_image_surface_get_data(surface);
  const size_t bytes = static_cast<size_t>(cairo_image_surface_get_stride(surface)) * static_cast<size_t>(n);
  const RsvgRectangle viewport{0, 0, static_cast<double>(n), static_cast<double>(n)};
  for (auto _ : state) {
    for (RsvgHandle* h : handles) {
      cairo_surface_flush(surface);
      std::memset(data, 0, bytes);
      cairo_surface_mark_dirty(surface);
      GError* err = nullptr;
      if (!rsvg_handle_render_document(h, cr, &viewport, &err)) std::abort();
      cairo_surface_flush(surface);
      benchmark::DoNotOptimize(data);
    }
  }
  const auto draws = static_cast<double>(state.iterations() * static_cast<int64_t>(handles.size()));
  state.counters["per_draw_us"] = benchmark::Counter(draws / 1e6, benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
  state.SetLabel(kSetNames[which]);
  cairo_destroy(cr);
  cairo_surface_destroy(surface);
  for (RsvgHandle* h : handles) g_object_unref(h);
}
BENCHMARK(BM_Render_librsvg)->DenseRange(0, 2)->ArgName("set")->Unit(benchmark::kMicrosecond);

// The console output, then librsvg's time over ours for each set.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    GetOutputStream() << "\nlibrsvg time / velk time (above 1: velk is faster)\n";
    for (int set = 0; set <= 2; ++set) {
      const std::string arg = "/set:" + std::to_string(set);
      if (const double r = ratio("BM_Render_librsvg" + arg, "BM_Render_velk" + arg); r > 0) {
        line("  %-10s %8.2f\n", kSetNames[set], r);
      }
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
