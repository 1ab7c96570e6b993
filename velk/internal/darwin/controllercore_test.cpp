/*
 * Table tests of dockBar's frames and of hourCycle's reading of date-format patterns, each row
 * reported under SCOPED_TRACE.
 */
#include "velk/internal/darwin/controllercore.h"

#include <gtest/gtest.h>

#include <limits>

namespace velk::darwin {
namespace {

TEST(DockBar, FramesFollowTheModeAndFraction) {
  constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
  constexpr double kInf = std::numeric_limits<double>::infinity();
  struct Row {
    const char* name;
    std::string_view mode;
    double fraction;
    double fillWidth;
    bool shown;
  };
  // On a 128-point tile the track is 128 − 2×6 = 116 wide, and the fill is max(14, 116 × p). Half
  // gives 58, and 0.001 gives 0.116, raised to 14. NaN and infinity become 0, so the fill is 14
  // wide and hidden. indeterminate sets p to 1 before the fraction is looked at.
  const Row rows[] = {
      {"indeterminate at 0 is full", "indeterminate", 0, 116, true},
      {"normal at 0 has no fill", "normal", 0, 14, false},
      {"half", "normal", 0.5, 58, true},
      {"a tiny fraction is 14 points", "normal", 0.001, 14, true},
      {"any other mode draws the same bar", "error", 1, 116, true},
      {"not a number counts as 0", "normal", kNaN, 14, false},
      {"infinity counts as 0", "paused", kInf, 14, false},
      {"indeterminate ignores a NaN", "indeterminate", kNaN, 116, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    dockBarFrames f = dockBar(128, 128, r.mode, r.fraction);
    EXPECT_EQ(f.track.Origin.X, 6);
    EXPECT_EQ(f.track.Origin.Y, 6);
    EXPECT_EQ(f.track.Size.Width, 116);
    EXPECT_EQ(f.track.Size.Height, 14);
    EXPECT_EQ(f.fill.Origin.X, 6);
    EXPECT_EQ(f.fill.Size.Width, r.fillWidth);
    EXPECT_EQ(f.fill.Size.Height, 14);
    EXPECT_EQ(f.fillShown, r.shown);
  }
}

TEST(HourCycle, FirstHourLetterOutsideQuotes) {
  struct Row {
    std::string_view pattern;
    int want;
  };
  // A quote toggles literal text, so "'h' HH" skips the quoted h. "''" opens and closes at once,
  // leaving the h live. "'HH'" has no hour outside quotes. The multi-byte character in the last
  // row never matches a letter.
  const Row rows[] = {
      {"h:mm a", 12}, {"HH:mm", 24},     {"K:mm", 12},  {"kk:mm", 24},      {"'h' HH", 24},
      {"''h", 12},    {"'o''clock' H", 24}, {"mm:ss", 0}, {"", 0},           {"'HH'", 0},
      {"B h:mm", 12}, {"时 H", 24},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.pattern);
    EXPECT_EQ(hourCycle(r.pattern), r.want);
  }
}

}  // namespace
}  // namespace velk::darwin
