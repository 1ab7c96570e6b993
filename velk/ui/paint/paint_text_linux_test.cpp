// Pictures of painted text with the Linux text engine over the pinned test
// fonts (DejaVu Sans), at scales 1 and 2, compared with testdata/golden
// (±2 per channel). Regenerate with VELK_UPDATE_GOLDENS=1 and look at every
// file before committing it.
#if defined(__linux__)
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/text/engine.h"
#include "velk/internal/text/text.h"
#include "velk/ui/paint/glyphs.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/fonts.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace {

void compare(const raster::Image& img, const std::string& name) {
  const base::Error err = uitest::Golden(img, name);
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST(PaintTextGolden, DejaVu) {
  const std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  for (float scale : {1.0f, 2.0f}) {
    const std::string name = std::string("text") + (scale == 1 ? "@1x" : "@2x");
    SCOPED_TRACE(name);
    detail::setEngineTextSystem(sys.get());
    uitest::Window w({260, 150, static_cast<double>(scale)});
    w.Attach([&](Context& c) {
      Column(c).Padding(10).Gap(6).Font("DejaVu Sans").Children([&] {
        Text(c, "Painted text, 14 points").TextColor(RGBA(28, 28, 30));
        Text(c, "Underlined and struck").FontSize(13).Underline().Strikethrough().DecorationColor(RGBA(220, 50, 50));
        Text(c, "On a text background").TextBackground(RGBA(255, 230, 120)).Bold();
        Box(c).Padding(6).Radius(6).Background(RGBA(40, 90, 200)).Children([&] {
          Text(c, "Light on dark, half opacity").TextColor(RGBA(255, 255, 255)).Opacity(0.5f);
        });
        Box(c).Size(240, 20).Draw([](Painter& p, Rect r) {
          const std::vector<Glyph> gs = detail::shapeWith(*p.txt, "Glyphs drawn by hand", Font{.Size = 12});
          p.Glyphs(gs, r.X, r.Y + 14, RGBA(30, 140, 70));
        });
      });
    });
    detail::setEngineTextSystem(nullptr);  // the engine made on Attach keeps the pinned system
    w.Frame();
    compare(w.Capture(), name);
  }
}

// Inline children with transforms: a link moved down and right, a word
// turned about its centre, and a highlighted word lifted with its
// background; the paragraph's own text stays in place.
TEST(PaintTextGolden, InlineChildrenMovedAndTurned) {
  const std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  detail::setEngineTextSystem(sys.get());
  uitest::Window w({320, 90, 2.0});
  w.Attach([&](Context& c) {
    Column(c).Padding(10).Font("DejaVu Sans").Children([&] {
      Text(c, "See the ").TextColor(RGBA(28, 28, 30)).Width(300).Children([&] {
        Link(c, "moved link", "https://example.com").Underline().Translate(12, 14);
        Text(c, ", a ");
        Text(c, "turned").Bold().TextColor(RGBA(200, 40, 40)).Rotate(-20);
        Text(c, " word and a ");
        Text(c, "lifted").TextBackground(RGBA(255, 220, 90)).Translate(0, 24);
        Text(c, " one.");
      });
    });
  });
  detail::setEngineTextSystem(nullptr);
  w.Frame();
  compare(w.Capture(), "inline-transforms@2x");
}

}  // namespace
}  // namespace velk::ui
#endif
