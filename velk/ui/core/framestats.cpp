// Frame statistics: VELK_FRAME_STATS turns on one line per slow frame with
// its build, layout, paint and present times and what was allocated meanwhile.
#include <cmath>
#include <cstdlib>

#include "base/strings.h"
#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

namespace {
// The memory reader installed by setMemoryMetrics. While it is null, readMetrics answers a zeroed
// MemoryMetrics, so End reports zero allocations and bytes.
MemoryMetrics (*memoryMetrics)() = nullptr;
MemoryMetrics readMetrics() { return memoryMetrics ? memoryMetrics() : MemoryMetrics{}; }
// Formats a duration as milliseconds with one decimal, dividing the count by 1e6; a count of
// 12,345,678 prints "12.3".
std::string ms(base::Duration d) { return fmt::format("{:.1f}", static_cast<double>(d.count()) / 1e6); }
}  // namespace

void setMemoryMetrics(MemoryMetrics (*read)()) { memoryMetrics = read; }

// The value is trimmed and read case-insensitively. Empty or a false word turns stats off. A true
// word gives an 8 ms threshold, and "all" reports every frame. Any other value must be a whole
// finite non-negative number of milliseconds: "16.5" gives a count of 16,500,000. Anything else
// still turns stats on at 8 ms but sets *warn.
StatsSetting frameStatsSetting(std::string_view value, bool* warn) {
  *warn = false;
  std::string_view trimmed = base::TrimSpace(value);
  std::string v = base::ToLower(trimmed);
  if (v.empty() || v == "0" || v == "no" || v == "off" || v == "false") return {};
  if (v == "1" || v == "on" || v == "yes" || v == "true") return {true, std::chrono::milliseconds(8)};
  if (v == "all") return {true, base::Duration{0}};
  // strtod parses the trimmed text copied into a NUL-terminated string. Requiring *end to be 0
  // rejects trailing text such as "5ms".
  std::string num(trimmed);
  char* end = nullptr;
  double d = std::strtod(num.c_str(), &end);
  if (end && *end == 0 && !num.empty() && std::isfinite(d) && d >= 0) {
    return {true, base::Duration{static_cast<std::int64_t>(std::llround(d * 1e6))}};
  }
  *warn = true;
  return {true, std::chrono::milliseconds(8)};
}

// Snapshots the memory counters and the text-layout count, clears the four lap totals and the pass
// count, and starts both the frame clock and the lap clock.
void FrameStats::Begin(std::uint64_t layouts) {
  before_ = readMetrics();
  layouts_ = layouts;
  laps_ = {};
  passes_ = 0;
  start_ = last_ = clock_.Now();
}

void FrameStats::Lap(int i) {
  base::Time t = clock_.Now();
  // Adds the time since the previous Lap or Begin to slot i, where End reads 0 as build, 1 layout,
  // 2 paint and 3 present. Any other index only moves the mark, so its time ends up in "other".
  if (i >= 0 && i < 4) laps_[static_cast<std::size_t>(i)] += t.Sub(last_);
  last_ = t;
}

std::string FrameStats::End(std::uint64_t frame, std::uint64_t layouts, std::string_view path) {
  base::Duration total = clock_.Now().Sub(start_);
  // Frames faster than the threshold give an empty string, so a zero threshold reports every
  // frame.
  if (total < threshold_) return {};
  MemoryMetrics after = readMetrics();
  base::Duration other = total - laps_[0] - laps_[1] - laps_[2] - laps_[3];
  // Zero passes is labelled as painted again, one pass adds no note, and more than one shows the
  // count.
  std::string passes = passes_ == 0 ? " (painted again)" : passes_ == 1 ? "" : fmt::format(" ({} passes)", passes_);
  return fmt::format(
      "velk: frame {} took {} ms: build {}{}, layout {}, paint {}, present {} ({}), other {}; meanwhile the process "
      "made about {:.0f} allocations, {:.1f} KB, {} text layouts; no GC",
      frame, ms(total), ms(laps_[0]), passes, ms(laps_[1]), ms(laps_[2]), ms(laps_[3]),
      path.empty() ? std::string_view("not shown") : path, ms(other), after.objects - before_.objects,
      (after.bytes - before_.bytes) / 1024, layouts - layouts_);
}

}  // namespace velk::ui::detail
