// The editor's text buffer and history on 1 MB and 100 MB texts of 60-byte
// lines, one line in ten holding non-ASCII text:
// - offset queries at random positions (para, byteOf, utf16At, runeAtUTF16)
//   on plain and rope buffers: 100 MB within 1.5x of 1 MB;
// - a one-rune insert and delete mid-text in a rope buffer, beside
//   libstdc++'s __gnu_cxx::crope insert and erase: 100 MB within 2x of 1 MB
//   and within 2x of crope;
// - a "\n" inserted and deleted mid-text, which moves the paragraph records
//   (linear in the paragraph count by design);
// - countUnits beside ICU's u_strFromUTF8 preflight: at least as fast on
//   ASCII, within 1.5x on mixed text;
// - record + replace of a typed rune with 0, 100 and 200 steps of history
//   (flat within 1.1x), and a coalesced run of 10^4 keystrokes (one change).
// - a paste of 2 MB and 4 MB with Windows line ends beside the same text with
//   plain line ends: within 2x, and linear in the size.
// The ratios are printed after the runs.
#include <unicode/ustring.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "velk/internal/rope/rope.h"
#include "velk/ui/text/buffer.h"
#include "velk/ui/text/editor.h"

#include "ratios.h"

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

using velk::ui::buffer;

constexpr std::size_t kMB = 1'000'000;

// 60-byte lines (59 bytes and a "\n"); every tenth holds Chinese, an
// accented letter and an emoji.
std::string lines(std::size_t size) {
  std::mt19937 rng(7);
  std::string s;
  s.reserve(size + 64);
  for (int n = 0; s.size() < size; n++) {
    std::string l;
    if (n % 10 == 9) l += "\u4e2d\u6587 caf\u00e9 \U0001F600 ";
    while (l.size() < 59) l += static_cast<char>('a' + rng() % 26), l += rng() % 6 == 0 ? " " : "";
    l.resize(59);
    s += l;
    s += '\n';
  }
  return s;
}

struct fixture {
  std::string text;
  buffer plain, indexed;
  std::vector<int> runes, units;  // random positions
};

fixture& fixtureOf(std::size_t size) {
  static std::map<std::size_t, std::unique_ptr<fixture>> made;
  std::unique_ptr<fixture>& f = made[size];
  if (!f) {
    f = std::make_unique<fixture>();
    f->text = lines(size);
    f->plain.set(f->text);
    f->indexed.setSnapshot(velk::rope::Build(f->text));
    std::mt19937 rng(3);
    for (int i = 0; i < 4096; i++) {
      f->runes.push_back(static_cast<int>(rng() % static_cast<unsigned>(f->plain.n)));
      f->units.push_back(static_cast<int>(rng() % static_cast<unsigned>(f->plain.units)));
    }
  }
  return *f;
}

std::size_t sizeOf(const benchmark::State& st) { return static_cast<std::size_t>(st.range(0)) * kMB; }

template <class Query>
void queries(benchmark::State& st, bool rope, Query q) {
  fixture& f = fixtureOf(sizeOf(st));
  const buffer& b = rope ? f.indexed : f.plain;
  std::size_t i = 0;
  for (auto _ : st) {
    benchmark::DoNotOptimize(q(b, f, i & 4095));
    i++;
  }
}

#define VELK_QUERY(name, expr)                                                                    \
  void BM_##name##_plain(benchmark::State& st) {                                                  \
    queries(st, false, [](const buffer& b, const fixture& f, std::size_t i) { return expr; });  \
  }                                                                                              \
  void BM_##name##_rope(benchmark::State& st) {                                                   \
    queries(st, true, [](const buffer& b, const fixture& f, std::size_t i) { return expr; });   \
  }                                                                                              \
  BENCHMARK(BM_##name##_plain)->Arg(1)->Arg(100);                                                \
  BENCHMARK(BM_##name##_rope)->Arg(1)->Arg(100);

VELK_QUERY(para, b.para(f.runes[i]))
VELK_QUERY(byteOf, b.byteOf(f.runes[i]))
VELK_QUERY(utf16At, b.utf16At(f.runes[i]))
VELK_QUERY(runeAtUTF16, b.runeAtUTF16(f.units[i]))

// One rune inserted and deleted mid-text.
void BM_edit_rope(benchmark::State& st) {
  buffer b;
  b.setSnapshot(velk::rope::Build(lines(sizeOf(st))));
  const int mid = b.n / 2 + 7;
  for (auto _ : st) {
    b.replace(mid, mid, "x");
    b.replace(mid, mid + 1, "");
  }
}
BENCHMARK(BM_edit_rope)->Arg(1)->Arg(100);

// The rope's own replacement under the same edits: what the buffer adds.
void BM_edit_ropeReplace(benchmark::State& st) {
  velk::rope::Rope r = velk::rope::Build(lines(sizeOf(st)));
  const int64_t mid = r->Sum().Runes / 2 + 7;
  for (auto _ : st) {
    r = velk::rope::Replace(r, mid, mid, "x");
    r = velk::rope::Replace(r, mid, mid + 1, "");
  }
}
BENCHMARK(BM_edit_ropeReplace)->Arg(1)->Arg(100);

#ifdef VELK_HAVE_GNU_ROPE
void BM_edit_crope(benchmark::State& st) {
  const std::string t = lines(sizeOf(st));
  __gnu_cxx::crope r(t.c_str(), t.size());
  const std::size_t mid = t.size() / 2 + 7;
  for (auto _ : st) {
    r.insert(mid, 'x');
    r.erase(mid, 1);
  }
}
BENCHMARK(BM_edit_crope)->Arg(1)->Arg(100);
#endif

// A line break inserted and deleted mid-text: the paragraph records after it
// move by one. (The first insertion, which grows the record array, is made
// before the timing.)
void BM_newline_rope(benchmark::State& st) {
  buffer b;
  b.setSnapshot(velk::rope::Build(lines(sizeOf(st))));
  const int mid = b.n / 2 + 7;
  b.replace(mid, mid, "\n");
  b.replace(mid, mid + 1, "");
  for (auto _ : st) {
    b.replace(mid, mid, "\n");
    b.replace(mid, mid + 1, "");
  }
}
BENCHMARK(BM_newline_rope)->Arg(1)->Arg(100)->Unit(benchmark::kMicrosecond);

// A paste of arg MB of 60-byte lines into an empty multi-line editor, with
// Windows line ends or plain ones.
void pasteLines(benchmark::State& st, bool crlf) {
  std::string text;
  const std::size_t size = static_cast<std::size_t>(st.range(0)) << 20;
  while (text.size() < size) text += crlf ? std::string(58, 'x') + "\r\n" : std::string(59, 'x') + "\n";
  for (auto _ : st) {
    velk::ui::editor e;
    e.multiline = true;
    e.insert(text);
    benchmark::DoNotOptimize(e.buf.n);
  }
}
void BM_paste_crlf(benchmark::State& st) { pasteLines(st, true); }
void BM_paste_lf(benchmark::State& st) { pasteLines(st, false); }
BENCHMARK(BM_paste_crlf)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_paste_lf)->Arg(2)->Arg(4)->Unit(benchmark::kMillisecond);

// 64 KB of text: all ASCII (arg 0) or the mixed lines (arg 1).
std::string unitsText(const benchmark::State& st) {
  if (st.range(0) == 0) return std::string(65536, 'a');
  std::string s = lines(65536);
  s.resize(65536 - 8);
  return s;
}

void BM_countUnits_velk(benchmark::State& st) {
  const std::string s = unitsText(st);
  for (auto _ : st) benchmark::DoNotOptimize(velk::ui::countUnits(s));
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * static_cast<int64_t>(s.size())));
}
BENCHMARK(BM_countUnits_velk)->Arg(0)->Arg(1);

void BM_countUnits_ICU(benchmark::State& st) {
  const std::string s = unitsText(st);
  for (auto _ : st) {
    int32_t n = 0;
    UErrorCode err = U_ZERO_ERROR;
    u_strFromUTF8WithSub(nullptr, 0, &n, s.data(), static_cast<int32_t>(s.size()), 0xFFFD, nullptr, &err);
    benchmark::DoNotOptimize(n);
  }
  st.SetBytesProcessed(static_cast<int64_t>(st.iterations() * static_cast<int64_t>(s.size())));
}
BENCHMARK(BM_countUnits_ICU)->Arg(0)->Arg(1);

// A typed rune that opens a step, with that many steps of history before.
void BM_record(benchmark::State& st) {
  velk::ui::editor e;
  base::Time t = base::Time::FromUnix(1'800'000'000, 0);
  e.now = [&t] { return t; };
  e.setText(lines(4096));
  const int at = e.buf.n / 2;
  e.sel.caret = e.sel.anchor = at;
  for (int64_t i = 0; i < st.range(0); i++) e.record(false), e.replace(at, at, "");
  for (auto _ : st) {
    e.record(false);
    e.replace(at, at, "x");
    e.undo.pop_back();
    e.edit(at, at + 1, "");
  }
  st.counters["steps"] = static_cast<double>(e.undo.size());
}
BENCHMARK(BM_record)->Arg(0)->Arg(100)->Arg(200);

// 10^4 keystrokes 100 ms apart: one step, one change.
void BM_typing(benchmark::State& st) {
  std::size_t steps = 0, changes = 0;
  for (auto _ : st) {
    velk::ui::editor e;
    base::Time t = base::Time::FromUnix(1'800'000'000, 0);
    e.now = [&t] { return t; };
    for (int i = 0; i < 10000; i++) {
      t = t.Add(std::chrono::milliseconds(100));
      e.insert("k");
    }
    steps = e.undo.size();
    changes = e.undo.back().changes.size();
  }
  st.counters["steps"] = static_cast<double>(steps);
  st.counters["changes"] = static_cast<double>(changes);
}
BENCHMARK(BM_typing)->Unit(benchmark::kMillisecond);

// The console output, then the ratios the goals name.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    GetOutputStream() << "\nRatios\n";
    for (const char* q : {"para", "byteOf", "utf16At", "runeAtUTF16"}) {
      for (const char* impl : {"plain", "rope"}) {
        const std::string base = std::string("BM_") + q + "_" + impl;
        ratioLine((std::string(q) + " " + impl + ": 100 MB / 1 MB").c_str(), base + "/100", base + "/1");
      }
    }
    ratioLine("rope edit: 100 MB / 1 MB", "BM_edit_rope/100", "BM_edit_rope/1");
    ratioLine("rope edit / crope edit, 1 MB", "BM_edit_rope/1", "BM_edit_crope/1");
    ratioLine("rope edit / crope edit, 100 MB", "BM_edit_rope/100", "BM_edit_crope/100");
    ratioLine("rope edit / the rope's own Replace, 100 MB", "BM_edit_rope/100", "BM_edit_ropeReplace/100");
    ratioLine("newline: 100 MB / 1 MB (linear by design)", "BM_newline_rope/100", "BM_newline_rope/1");
    ratioLine("countUnits ASCII: ICU / velk (>= 1 wanted)", "BM_countUnits_ICU/0", "BM_countUnits_velk/0");
    ratioLine("countUnits mixed: velk / ICU (<= 1.5 wanted)", "BM_countUnits_velk/1", "BM_countUnits_ICU/1");
    ratioLine("record: 100 steps / 0 steps", "BM_record/100", "BM_record/0");
    ratioLine("record: 200 steps / 0 steps", "BM_record/200", "BM_record/0");
    ratioLine("paste 2 MB: CRLF / LF (<= 2 wanted)", "BM_paste_crlf/2", "BM_paste_lf/2");
    ratioLine("paste CRLF: 4 MB / 2 MB (about 2: linear)", "BM_paste_crlf/4", "BM_paste_crlf/2");
  }

};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
