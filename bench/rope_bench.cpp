// The rope at 1 MB and 100 MB of mixed text (ASCII lines, Chinese lines,
// emoji): building, one-character edits at random offsets, the offset
// conversions and 100-byte slices. Peers on the same text in the same binary:
// libstdc++'s __gnu_cxx::rope<char> (insert, erase, substr) and std::string
// (insert, erase). Edits are logarithmic when the 100 MB figures stay within
// 2x of the 1 MB ones.
#include <cstdint>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "velk/internal/rope/rope.h"

#if __has_include(<ext/rope>)
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wconversion"
#pragma GCC diagnostic ignored "-Wsign-conversion"
#pragma GCC diagnostic ignored "-Wold-style-cast"
#pragma GCC diagnostic ignored "-Wshadow"
#pragma GCC diagnostic ignored "-Wnull-dereference"
#pragma GCC diagnostic ignored "-Wpedantic"
#pragma GCC diagnostic ignored "-Wdeprecated-copy"
#include <ext/rope>
#pragma GCC diagnostic pop
#define VELK_HAVE_GNU_ROPE 1
#endif

namespace {

using velk::rope::Rope;

constexpr int64_t kMiB = 1 << 20;

// Lines of the kinds an editor meets: code and prose in ASCII, Chinese text,
// a few emoji.
std::string mixedText(int64_t size) {
  static const char* const kWords[] = {"the", "rope", "holds", "text", "for", "editing", "int", "return",
                                       "value", "=", "{", "}", "if", "else", "while", "offset"};
  static const char* const kHan[] = {"中", "文", "字", "编", "辑", "器", "的", "文本", "缓冲", "区"};
  static const char* const kEmoji[] = {"😀", "👍", "🚀", "✨"};
  std::mt19937 rng(42);
  std::string s;
  s.reserve(static_cast<size_t>(size) + 128);
  while (static_cast<int64_t>(s.size()) < size) {
    auto kind = rng() % 10;
    int n = 6 + static_cast<int>(rng() % 10);
    for (int i = 0; i < n; ++i) {
      if (kind < 7) {
        s += kWords[rng() % std::size(kWords)];
        s += ' ';
      } else if (kind < 9) {
        s += kHan[rng() % std::size(kHan)];
      } else {
        s += kWords[rng() % std::size(kWords)];
        s += kEmoji[rng() % std::size(kEmoji)];
      }
    }
    s += '\n';
  }
  s.resize(static_cast<size_t>(size));
  return s;
}

// Random offsets of each kind, drawn once.
struct Offsets {
  std::vector<int64_t> bytes, runes, units, lines;
};

struct Corpus {
  explicit Corpus(int64_t size) : text(mixedText(size)), rope(velk::rope::Build(text)) {
    const velk::rope::Summary& sum = rope->Sum();
    std::mt19937_64 rng(7);
    auto draw = [&](int64_t lo, int64_t hi) { return std::uniform_int_distribution<int64_t>(lo, hi)(rng); };
    for (int i = 0; i < kDraws; ++i) {
      anywhere.bytes.push_back(draw(0, sum.Bytes - 1));
      anywhere.runes.push_back(draw(0, sum.Runes - 1));
      anywhere.units.push_back(draw(0, sum.Units - 1));
      anywhere.lines.push_back(draw(1, sum.Lines));
      // Offsets within one MiB in the middle: the walk is as deep as for any
      // offset, but what it reads stays in the caches as it does for a 1 MB
      // text, which separates the tree's depth from the memory's latency.
      int64_t at = draw(sum.Bytes / 2, std::min(sum.Bytes, sum.Bytes / 2 + kMiB) - 1);
      velk::rope::Summary before = velk::rope::Prefix(rope, at);
      window.bytes.push_back(at);
      window.runes.push_back(before.Runes);
      window.units.push_back(before.Units);
      window.lines.push_back(before.Lines + 1);
    }
  }
  static constexpr int kDraws = 1 << 12;

  std::string text;
  Rope rope;
  Offsets anywhere, window;
};

const Corpus& corpus(int64_t size) {
  static std::map<int64_t, std::unique_ptr<Corpus>> made;
  auto& c = made[size];
  if (!c) c = std::make_unique<Corpus>(size);
  return *c;
}

// The offsets a benchmark draws from: anywhere, or (second argument 1) within
// the window.
const Offsets& offsets(const benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  return state.range(1) ? c.window : c.anywhere;
}

// Draws offsets from a corpus' table in turn.
struct Draw {
  const std::vector<int64_t>& from;
  size_t next = 0;
  int64_t operator()() { return from[next++ & (Corpus::kDraws - 1)]; }
};

void BM_Summarize(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(velk::rope::Summarize(c.text));
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_Build(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  // The first build of a size pays for the process's first touch of that
  // much memory; later ones reuse it, as an editor does.
  (void)velk::rope::Build(c.text);
  for (auto _ : state) {
    Rope r = velk::rope::Build(c.text);
    benchmark::DoNotOptimize(r.get());
    state.PauseTiming();
    r.reset();
    state.ResumeTiming();
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Edits of one snapshot; each result is dropped (and its new nodes freed)
// before the next.
void BM_RopeInsert(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  Draw at{offsets(state).bytes};
  for (auto _ : state) {
    int64_t i = at();
    benchmark::DoNotOptimize(velk::rope::ReplaceBytes(c.rope, i, i, "x"));
  }
}

void BM_RopeDelete(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  Draw at{offsets(state).bytes};
  for (auto _ : state) {
    int64_t i = at();
    benchmark::DoNotOptimize(velk::rope::ReplaceBytes(c.rope, i, i + 1, ""));
  }
}

// A document that keeps changing: insert and delete one character at random
// offsets, each edit applied to the previous result, so leaves fragment as
// they would under typing.
void BM_RopeTyping(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  Draw at{c.anywhere.bytes};
  Rope doc = c.rope;
  for (auto _ : state) {
    int64_t i = at();
    doc = velk::rope::ReplaceBytes(doc, i, i, "x");
    int64_t j = at();
    doc = velk::rope::ReplaceBytes(doc, j, j + 1, "");
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

void BM_ByteOfRune(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  Draw at{offsets(state).runes};
  for (auto _ : state) benchmark::DoNotOptimize(velk::rope::ByteOfRune(c.rope, at()));
}

void BM_RuneOfUnit(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  Draw at{offsets(state).units};
  for (auto _ : state) benchmark::DoNotOptimize(velk::rope::RuneOfUnit(c.rope, at()));
}

void BM_LineStart(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  Draw at{offsets(state).lines};
  for (auto _ : state) benchmark::DoNotOptimize(velk::rope::LineStart(c.rope, at()));
}

void BM_RopeSlice100(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  velk::rope::Text text(c.rope);
  Draw at{offsets(state).bytes};
  for (auto _ : state) {
    int64_t i = at();
    benchmark::DoNotOptimize(text.Slice(i, i + 100));
  }
}

void BM_StringInsert(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  std::string doc = c.text;
  doc.reserve(doc.size() + (1 << 20));  // inserts move bytes, never reallocate
  Draw at{c.anywhere.bytes};
  for (auto _ : state) {
    doc.insert(static_cast<size_t>(at()), 1, 'x');
    benchmark::DoNotOptimize(doc.data());
  }
}

void BM_StringErase(benchmark::State& state) {
  const Corpus& c = corpus(state.range(0));
  std::string doc = c.text;
  Draw at{c.anywhere.bytes};
  for (auto _ : state) {
    doc.erase(static_cast<size_t>(at()) % (doc.size() - 1), 1);
    benchmark::DoNotOptimize(doc.data());
  }
}

#if VELK_HAVE_GNU_ROPE
// The peer rope: made from the whole text as a program loading a file would,
// and from 4 KiB appends, leaves as large as ours.
struct GnuRopes {
  explicit GnuRopes(const std::string& text) : whole(text.data(), text.size()) {
    for (size_t i = 0; i < text.size(); i += 4096) appended.append(text.data() + i, std::min<size_t>(4096, text.size() - i));
  }
  __gnu_cxx::crope whole;
  __gnu_cxx::crope appended;
};

const __gnu_cxx::crope& gnuRope(int64_t size, bool appended) {
  static std::map<int64_t, std::unique_ptr<GnuRopes>> made;
  auto& g = made[size];
  if (!g) g = std::make_unique<GnuRopes>(corpus(size).text);
  return appended ? g->appended : g->whole;
}

void BM_GnuRopeInsert(benchmark::State& state) {
  const __gnu_cxx::crope& base = gnuRope(state.range(0), state.range(1) != 0);
  Draw at{corpus(state.range(0)).anywhere.bytes};
  for (auto _ : state) {
    __gnu_cxx::crope r = base;
    r.insert(static_cast<size_t>(at()), 'x');
    benchmark::DoNotOptimize(r);
  }
}

void BM_GnuRopeErase(benchmark::State& state) {
  const __gnu_cxx::crope& base = gnuRope(state.range(0), state.range(1) != 0);
  Draw at{corpus(state.range(0)).anywhere.bytes};
  for (auto _ : state) {
    __gnu_cxx::crope r = base;
    r.erase(static_cast<size_t>(at()), 1);
    benchmark::DoNotOptimize(r);
  }
}

void BM_GnuRopeSubstr100(benchmark::State& state) {
  const __gnu_cxx::crope& base = gnuRope(state.range(0), state.range(1) != 0);
  Draw at{corpus(state.range(0)).anywhere.bytes};
  for (auto _ : state) benchmark::DoNotOptimize(base.substr(static_cast<size_t>(at()), 100));
}

// The peer under the same typing as BM_RopeTyping.
void BM_GnuRopeTyping(benchmark::State& state) {
  Draw at{corpus(state.range(0)).anywhere.bytes};
  __gnu_cxx::crope doc = gnuRope(state.range(0), state.range(1) != 0);
  for (auto _ : state) {
    doc.insert(static_cast<size_t>(at()), 'x');
    doc.erase(static_cast<size_t>(at()), 1);
  }
  state.SetItemsProcessed(state.iterations() * 2);
}

void gnuSizes(benchmark::internal::Benchmark* b) {
  for (int64_t size : {kMiB, 100 * kMiB}) {
    for (int64_t appended : {0, 1}) b->Args({size, appended});
  }
  b->ArgNames({"bytes", "appended"});
}

BENCHMARK(BM_GnuRopeInsert)->Apply(gnuSizes);
BENCHMARK(BM_GnuRopeErase)->Apply(gnuSizes);
BENCHMARK(BM_GnuRopeSubstr100)->Apply(gnuSizes);
BENCHMARK(BM_GnuRopeTyping)->Apply(gnuSizes);
#endif

void sizes(benchmark::internal::Benchmark* b) { b->Arg(kMiB)->Arg(100 * kMiB)->ArgName("bytes"); }
// Anywhere at 1 MB and 100 MB, and within a 1 MiB window of the 100 MB text.
void sizesAndWindow(benchmark::internal::Benchmark* b) {
  b->Args({kMiB, 0})->Args({100 * kMiB, 0})->Args({100 * kMiB, 1})->ArgNames({"bytes", "window"});
}

BENCHMARK(BM_Summarize)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Build)->Apply(sizes)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_RopeInsert)->Apply(sizesAndWindow);
BENCHMARK(BM_RopeDelete)->Apply(sizesAndWindow);
BENCHMARK(BM_RopeTyping)->Apply(sizes);
BENCHMARK(BM_ByteOfRune)->Apply(sizesAndWindow);
BENCHMARK(BM_RuneOfUnit)->Apply(sizesAndWindow);
BENCHMARK(BM_LineStart)->Apply(sizesAndWindow);
BENCHMARK(BM_RopeSlice100)->Apply(sizesAndWindow);
BENCHMARK(BM_StringInsert)->Apply(sizes)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_StringErase)->Apply(sizes)->Unit(benchmark::kMicrosecond);

}  // namespace
