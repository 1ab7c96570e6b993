// What the benchmarks that print ratios after Google Benchmark's table share:
// a console reporter that keeps each run's time, the grouping of runs named
// BM_<subject>_<implementation>, and main's body. Include it in the
// executable's one source file.
#pragma once

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <cstdio>
#include <map>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

namespace benchratios {

// The console table, and the seconds per iteration of every finished run by
// its full name ("BM_Fill_velk/256"). Subclasses print their ratios from
// Finalize after calling this class's.
class TimesReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type != Run::RT_Iteration || r.iterations == 0 || r.error_occurred) continue;
      seconds_[r.benchmark_name()] = r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit);
    }
  }

  // The named run's seconds per iteration; 0 when it did not run.
  double seconds(std::string_view name) const {
    auto it = seconds_.find(name);
    return it == seconds_.end() ? 0 : it->second;
  }

  // a's time over b's; 0 when either did not run.
  double ratio(std::string_view a, std::string_view b) const {
    const double x = seconds(a), y = seconds(b);
    return x > 0 && y > 0 ? x / y : 0;
  }

  // Runs named BM_<subject>_<implementation>, arguments dropped, by subject
  // and then implementation (the part after the last underscore).
  std::map<std::string, std::map<std::string, double>> bySubject() const {
    std::map<std::string, std::map<std::string, double>> out;
    for (const auto& [full, secs] : seconds_) {
      std::string name = full.substr(0, full.find('/'));
      if (name.starts_with("BM_")) name.erase(0, 3);
      const std::size_t cut = name.rfind('_');
      if (cut == std::string::npos) continue;
      out[name.substr(0, cut)][name.substr(cut + 1)] = secs;
    }
    return out;
  }

  // Writes printf-formatted text to the report.
  [[gnu::format(printf, 2, 3)]] void line(const char* format, ...) {
    char text[256];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    GetOutputStream() << text;
  }

  // "what" and a's time over b's, when both ran.
  void ratioLine(const char* what, std::string_view a, std::string_view b) {
    if (const double r = ratio(a, b); r > 0) line("  %-44s %8.2f\n", what, r);
  }

  // Under a header, for every subject that has a run of `ours`, ours over
  // each other implementation, or each other over ours when `peerOverOurs`.
  void peerRatios(std::string_view ours, std::string_view header, bool peerOverOurs = false) {
    bool said = false;
    for (const auto& [subject, impls] : bySubject()) {
      auto mine = impls.find(std::string(ours));
      if (mine == impls.end() || mine->second <= 0) continue;
      for (const auto& [impl, secs] : impls) {
        if (impl == ours || secs <= 0) continue;
        if (!said) {
          GetOutputStream() << '\n' << header << '\n';
          said = true;
        }
        line("  %-24s %-14s %8.2f\n", subject.c_str(), impl.c_str(),
             peerOverOurs ? secs / mine->second : mine->second / secs);
      }
    }
  }

 private:
  std::map<std::string, double, std::less<>> seconds_;
};

// main's body. Fails when the filter matched nothing, so that a mistyped
// name is seen.
inline int run(int argc, char** argv, benchmark::BenchmarkReporter& reporter) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return ran == 0 ? 1 : 0;
}

}  // namespace benchratios
