// Frames on a paced display: a window draws only while something asks for
// one, and a painter's motion is painted again without a build.
#include <gtest/gtest.h>

#include <chrono>

#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// On a paced display a window draws only while something asks: a display
// tick is answered "drawn" (false), so the surface does not keep ticking for
// a FrameNow that never comes.
TEST(FrameCycle, PacedDisplayDrawsOnlyWhenAsked) {
  struct Row {
    const char* name;
    base::Duration moving;  // a painter asks for frames for this long
    int minTicks, maxTicks;
  };
  const Row rows[] = {
      {"still", {}, 0, 0},
      // 30 ticks of 60 a second after the first frame.
      {"half a second of painting", std::chrono::milliseconds(500), 29, 31},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uitest::Window w;
    base::Time until;
    int builds = 0;
    w.Attach([&](Context& c) {
      ++builds;
      Box(c).Size(20, 20).Draw([&](Painter& p, Rect) {
        if (p.Now() < until) p.AnimationFrame();
      });
    });
    until = w.Clock().Now().Add(r.moving);
    w.Invalidate();
    const int ticks = w.Run(std::chrono::seconds(5));
    EXPECT_GE(ticks, 1 + r.minTicks);
    EXPECT_LE(ticks, 1 + r.maxTicks);
    EXPECT_EQ(builds, 1) << "painted again, not built";
  }
}

}  // namespace
}  // namespace velk::ui
