/*
 * Checks underlineMetrics on small, large and zero-metric fonts, and checks both the snapping of
 * strikeMetrics and its pass-through for heights of at most 1.
 */
#include "velk/internal/text/decoration_metrics.h"

#include <gtest/gtest.h>

namespace velk::text {
namespace {

TEST(DecorationMetricsTest, UnderlineAndStrikethrough) {
  struct Row {
    const char* name;
    double p, t, a, d;
    float o, th;
  };
  // In "small", the thickness rounds up to 1, which is odd, so the offset becomes floor(1.2) + 0.5
  // = 1.5. In "zero", m is ascent plus descent, 13, and both fallbacks scale it.
  const Row rows[] = {
      {"small", -1.2, 0.6, 9.5, 2.5, 1.5f, 1},
      {"large", -2.4, 1.2, 19, 5, 3, 2},
      {"zero", 0, 0, 10, 3, static_cast<float>(0.08805546253922189 * 13),
       static_cast<float>(0.044027731269610945 * 13)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto [o, t] = underlineMetrics(r.p, r.t, r.a, r.d);
    EXPECT_FLOAT_EQ(o, r.o);
    EXPECT_FLOAT_EQ(t, r.th);
  }
  EXPECT_EQ(strikeMetrics(2.6, 0.6), std::make_pair(2.5f, 1.f));
  EXPECT_EQ(strikeMetrics(0.8, 0.6), std::make_pair(0.8f, 0.6f));
}

}  // namespace
}  // namespace velk::text
