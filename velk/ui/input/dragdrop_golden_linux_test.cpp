// The value drag's image with its count badge over the pinned test fonts
// (DejaVu Sans), at scales 1 and 2, compared with testdata/golden (±2 per
// channel). Regenerate with VELK_UPDATE_GOLDENS=1 and look at every file
// before committing it.
#if defined(__linux__)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velk/internal/text/engine.h"
#include "velk/internal/text/text.h"
#include "velk/ui/input/dragdrop.h"
#include "velk/ui/uitest/fonts.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

struct Rows {
  int n = 0;
  std::int64_t ItemCount() const { return n; }
};

TEST(DragImageGolden, CardWithBadge) {
  const std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  for (float scale : {1.0f, 2.0f}) {
    const std::string name = std::string("drag-badge") + (scale == 1 ? "@1x" : "@2x");
    SCOPED_TRACE(name);
    detail::setEngineTextSystem(sys.get());
    uitest::Window w({220, 140, static_cast<double>(scale)});
    w.Attach([&](Context& c) {
      Column(c).Padding(10).Font("DejaVu Sans").Children([&] {
        Row(c).Size(120, 36).Padding(8).Radius(8).Background(RGBA(40, 120, 220)).Drag(Rows{12}).Children([&] {
          Text(c, "Card").TextColor(RGBA(255, 255, 255));
        });
      });
    });
    detail::setEngineTextSystem(nullptr);  // the engine made on Attach keeps the pinned system
    w.Frame();
    w.Press(30, 20);
    w.Move(110, 100);
    ASSERT_NE(w.Peek().drags.peek()->drag, std::nullopt);
    w.Invalidate(), w.Frame();
    const base::Error err = uitest::Golden(w.Capture(), name);
    EXPECT_TRUE(err.ok()) << err.Text();
    w.Release(110, 100);
  }
}

}  // namespace
}  // namespace velk::ui
#endif
