// Text layout handles and inline text:
// - TextLayout's NextBoundary and Caret on a 10,000-rune text (Latin words,
//   combining marks, emoji with surrogate pairs and joiners, Han) wrapped
//   over many lines, at offsets spread over the whole text; beside ICU's
//   character BreakIterator::following on the same UTF-16 text, and, for the
//   caret, the same snapping followed by a UTF-16 walk to the rune and the
//   layout's own caret (what a handle without the precomputed tables does).
//   Goal: ours at least 5x faster.
// - A steady frame of 100 paragraphs, each with an inline link that wraps
//   and a bold word, in a scroll view: time per frame and allocations per
//   frame (none wanted).
// After the runs: the peer's time over ours.
#include <benchmark/benchmark.h>
#include <unicode/brkiter.h>
#include <unicode/locid.h>
#include <unicode/unistr.h>
#include <unicode/utf16.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/texttest/bidi.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/text/text_layout.h"
#include "velk/ui/uitest/uitest.h"

#include "ratios.h"

namespace {

using namespace velk;

constexpr int kRunes = 10000;

velk::text::System& sys() {
  static std::unique_ptr<velk::text::System> s = velk::text::newSystem(
      [] { return std::make_unique<velk::text::texttest::Bidi>(velk::text::texttest::BidiOptions{8, -1}); });
  return *s;
}

// About 10,000 runes of mixed text: words, a cluster of combining marks,
// a family emoji (a ZWJ sequence of surrogate pairs), a flag and Han.
const std::string& sample() {
  static const std::string s = [] {
    const char32_t* pieces[] = {U"The quick brown fox ", U"e\u0301\u0323 ", U"\U0001F468\u200D\U0001F469\u200D\U0001F467 ",
                                U"jumps over ", U"\U0001F1E6\U0001F1E8 ", U"文本引擎 ", U"the lazy dog. "};
    std::string out;
    int runes = 0;
    for (int k = 0; runes < kRunes; ++k) {
      for (const char32_t* r = pieces[k % 7]; *r && runes < kRunes; ++r, ++runes) base::AppendRune(out, *r);
    }
    return out;
  }();
  return s;
}

std::shared_ptr<ui::TextLayout> handle() {
  static std::shared_ptr<ui::TextLayout> tl = [] {
    const std::vector<ui::Span> spans{{.Text = sample()}};
    return ui::detail_newTextLayout(sys(), spans, {.Width = 400, .Size = 16});
  }();
  return tl;
}

const icu::UnicodeString& utf16() {
  static const icu::UnicodeString u = icu::UnicodeString::fromUTF8(sample());
  return u;
}

// Offsets spread over the text in a fixed order that defeats sequential
// caches: a stride prime to the length.
struct Offsets {
  int n, at = 0;
  int next() { return at = (at + 4099) % (n + 1); }
};

void BM_NextBoundary_velk(benchmark::State& state) {
  const auto tl = handle();
  Offsets o{utf16().length()};
  for (auto _ : state) benchmark::DoNotOptimize(tl->NextBoundary(o.next()));
}
BENCHMARK(BM_NextBoundary_velk);

std::unique_ptr<icu::BreakIterator> characters() {
  UErrorCode status = U_ZERO_ERROR;
  std::unique_ptr<icu::BreakIterator> bi(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
  if (U_FAILURE(status)) return nullptr;
  bi->setText(utf16());
  return bi;
}

void BM_NextBoundary_icu(benchmark::State& state) {
  const auto bi = characters();
  if (!bi) return state.SkipWithError("no ICU character iterator");
  const int n = utf16().length();
  Offsets o{n};
  for (auto _ : state) {
    const int32_t b = bi->following(o.next());
    benchmark::DoNotOptimize(b == icu::BreakIterator::DONE ? n : b);
  }
}
BENCHMARK(BM_NextBoundary_icu);

void BM_Caret_velk(benchmark::State& state) {
  const auto tl = handle();
  Offsets o{utf16().length()};
  for (auto _ : state) benchmark::DoNotOptimize(tl->Caret(o.next()));
}
BENCHMARK(BM_Caret_velk);

// The same caret through ICU: snap the offset down to a character boundary,
// walk the UTF-16 text to its rune, ask the layout.
void BM_Caret_icu(benchmark::State& state) {
  const auto bi = characters();
  if (!bi) return state.SkipWithError("no ICU character iterator");
  const icu::UnicodeString& u = utf16();
  const char16_t* units = u.getBuffer();
  const int n = u.length();
  const text::LayoutRef l = sys().Shape([] {
    text::Params p;
    p.Text = sample();
    p.Style.Size = 16;
    p.Width = 400;
    return p;
  }());
  Offsets o{n};
  for (auto _ : state) {
    int32_t at = o.next();
    if (!bi->isBoundary(at)) at = bi->preceding(at);
    int rune = 0;
    for (int32_t i = 0; i < at; ++rune) i += U16_IS_LEAD(units[i]) && i + 1 < n && U16_IS_TRAIL(units[i + 1]) ? 2 : 1;
    const text::CaretBox b = l->Caret(rune);
    benchmark::DoNotOptimize(ui::Rect{b.X, b.Top, 1, b.Height});
  }
}
BENCHMARK(BM_Caret_icu);

// ---- Steady frames of paragraphs with inline links -------------------------------

void paragraphs(ui::Context& c) {
  ui::Scroll(c).Size(600, 800).Children([&] {
    for (int i = 0; i < 100; ++i) {
      ui::Text(c, "A paragraph of plain words before ").Width(560).Key(i).Children([&] {
        ui::Link(c, "a link that wraps over the end of the line", "https://example.com");
        ui::Text(c, " and a ").Children([&] { ui::Text(c, "bold").Bold(); });
        ui::Text(c, " word to close it.");
      });
    }
  });
}

void BM_InlineFrame_velk(benchmark::State& state) {
  velk::text::texttest::BoxGlyphs* eng = nullptr;
  const std::unique_ptr<velk::text::System> boxes = velk::text::texttest::NewBoxGlyphSystem(&eng);
  ui::detail::setEngineTextSystem(boxes.get());
  ui::uitest::Window w({.Width = 600, .Height = 800});
  w.Attach(paragraphs);
  ui::detail::setEngineTextSystem(nullptr);
  w.WindowFocus(true);
  w.Key(ui::KeyTab);  // a focused link: its rings are painted too
  auto frame = [&] {
    w.Invalidate();
    w.Frame();
  };
  for (int i = 0; i < 5; ++i) frame();
  std::uint64_t allocs = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const std::uint64_t before = ui::uitest::Allocations();
    frame();
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  }
  state.counters["allocs_per_frame"] =
      static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(frames, 1));
}
BENCHMARK(BM_InlineFrame_velk)->Unit(benchmark::kMicrosecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("velk", "ICU's time / ours (goal: at least 5)", true);
    if (const double s = seconds("BM_InlineFrame_velk"); s > 0) {
      line("\n100 paragraphs with inline links: %.1f us a steady frame\n", s * 1e6);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
