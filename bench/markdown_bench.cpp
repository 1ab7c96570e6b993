// Release-notes Markdown: parsing and writing HTML of 1 MiB of ordinary
// release notes beside libcmark's cmark_markdown_to_html on the same input,
// and 1 MiB of each hostile shape (runs of "*", "_", "[", "`", ">" and
// deeply indented lists), whose time should stay within a few times the
// ordinary notes' time. After the runs it prints cmark's time over ours and
// each hostile input's time over the ordinary one.
#include <benchmark/benchmark.h>

#include <cmark.h>

#include <cstdlib>
#include <string>

#include "ratios.h"
#include "velk/plugins/updater/internal/markdown/markdown.h"

namespace {

// Every input is exactly 1 MiB (1,048,576 bytes), so the bytes-per-second figures of the ordinary
// and the hostile runs can be compared directly.
constexpr size_t kSize = 1 << 20;

// Appends whole copies of unit until the string reaches kSize, then truncates it, so the last copy
// may be cut short. For example, "*a " (3 bytes) needs 349,526 copies (1,048,578 bytes), and the
// resize drops 2 bytes, leaving a final lone "*". Reserving kSize plus one unit covers the longest
// the string can grow, so the loop does not reallocate.
std::string repeatTo(const std::string& unit) {
  std::string s;
  s.reserve(kSize + unit.size());
  while (s.size() < kSize) s += unit;
  s.resize(kSize);
  return s;
}

// Built on the first call and kept, so both the velk and the cmark benchmarks parse the identical
// string, and the build happens before either timed loop starts.
const std::string& ordinary() {
  static const std::string s = repeatTo(
      "## Version 2.4.0\n\n"
      "This release makes the canvas **faster** and fixes a *rare* crash when a Member's pane closes. "
      "See [the announcement](https://example.test/blog/2-4) or https://example.test/changes for details.\n\n"
      "- Cards redraw only when their `status` changes\n"
      "- The composer keeps drafts across restarts\n"
      "  - including attachments\n"
      "- Fixed: proposals with `\"quotes\"` in titles\n\n"
      "1. Open the **Settings** panel\n"
      "2. Choose _Appearance_\n\n"
      "> Upgrading from 2.2 migrates `team.json` automatically.\n\n"
      "```\n"
      "tavro-team steward run -dir .\n"
      "```\n\n"
      "---\n\n");
  return s;
}

// One unit holds 200 list items, the i-th indented by 2·i spaces (0 to 398). That is 41,200 bytes,
// so about 25½ units fill the 1 MiB, and the nesting restarts at column 0 after every 200 lines.
std::string deepLists() {
  std::string unit;
  for (int i = 0; i < 200; ++i) unit += std::string(static_cast<size_t>(i) * 2, ' ') + "- item\n";
  return repeatTo(unit);
}

// Parse and HTML writing both run inside the timed loop, and a fresh output string each time puts
// its allocation in the measurement too. Throughput is counted in input bytes, not output bytes.
void run(benchmark::State& state, const std::string& input) {
  for (auto _ : state) {
    std::string out;
    velk::markdown::writeBlocks(out, velk::markdown::Parse(input), false);
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}

void BM_Notes_velk(benchmark::State& state) { run(state, ordinary()); }
BENCHMARK(BM_Notes_velk)->Unit(benchmark::kMillisecond);

void BM_Notes_cmark(benchmark::State& state) {
  const std::string& input = ordinary();
  for (auto _ : state) {
    // cmark returns a malloc'd buffer. Freeing it inside the loop matches the per-iteration
    // destruction of the velk output string.
    char* html = cmark_markdown_to_html(input.data(), input.size(), CMARK_OPT_DEFAULT);
    benchmark::DoNotOptimize(html);
    std::free(html);
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(input.size()));
}
BENCHMARK(BM_Notes_cmark)->Unit(benchmark::kMillisecond);

// Each hostile input is built once at static initialisation, and the pointer stays valid for every
// run of its benchmark.
void BM_Hostile(benchmark::State& state, const std::string* input) { run(state, *input); }
BENCHMARK_CAPTURE(BM_Hostile, asterisks, new std::string(repeatTo("*")))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, asterisk_words, new std::string(repeatTo("*a ")))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, underscores, new std::string(repeatTo("_a ")))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, brackets, new std::string(repeatTo("[")))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, backticks, new std::string(repeatTo("`")))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, backtick_runs, new std::string(repeatTo("`` ` ``` ")))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, quotes, new std::string(repeatTo(">")))->Unit(benchmark::kMillisecond);
BENCHMARK_CAPTURE(BM_Hostile, deep_lists, new std::string(deepLists()))->Unit(benchmark::kMillisecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("velk", "cmark time / velk time (above 1: velk is faster)", true);
    line("hostile input time / ordinary notes time (goal: at most 3)\n");
    // One line per hostile input: the time of BM_Hostile/<name> divided by the ordinary notes'
    // velk time.
    for (const char* name : {"asterisks", "asterisk_words", "underscores", "brackets", "backticks", "backtick_runs",
                             "quotes", "deep_lists"}) {
      ratioLine(name, std::string("BM_Hostile/") + name, "BM_Notes_velk");
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
