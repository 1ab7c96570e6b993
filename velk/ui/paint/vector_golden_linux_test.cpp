// A picture of vector painting through the CPU renderer, at scales 1 and 2:
// a check mark, a chevron, a trimmed arc, a rotated icon and rich text with
// rounded span backgrounds, compared with testdata/golden/vector@Nx.png
// (±2 per channel). Regenerate with VELK_UPDATE_GOLDENS=1 and look at every
// file before committing it.
#if defined(__linux__)
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/text/engine.h"
#include "velk/internal/text/text.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/paint/richtext.h"
#include "velk/ui/uitest/fonts.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace {

// Reports the golden comparison's error text when the image differs or cannot be checked.
void compare(const raster::Image& img, const std::string& name) {
  const base::Error err = uitest::Golden(img, name);
  EXPECT_TRUE(err.ok()) << err.Text();
}

// An arrow pointing up, so that its rotation shows.
constexpr std::string_view kArrow =
    R"(<svg xmlns="http://www.w3.org/2000/svg" width="24" height="24" viewBox="0 0 24 24">)"
    R"(<path d="M12 2 L21 13 H15 V22 H9 V13 H3 Z" fill="currentColor"/></svg>)";

TEST(VectorGolden, Shapes) {
  // Pinned fonts keep glyph shapes the same across machines, which a pixel comparison needs.
  const std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  const auto arrow = MustParseSVG(kArrow);
  for (float scale : {1.0f, 2.0f}) {
    const std::string name = std::string("vector") + (scale == 1 ? "@1x" : "@2x");
    SCOPED_TRACE(name);
    // The window picks up the text system set here when it is created for each scale.
    detail::setEngineTextSystem(sys.get());
    // A 280×120 logical window; at scale 2 the capture is twice as large in each direction.
    uitest::Window w({280, 120, static_cast<double>(scale)});
    w.Attach([&](Context& c) {
      Box(c).Size(280, 120).Background(RGBA(250, 250, 252)).Draw([&](Painter& p, Rect r) {
        const float x = r.X, y = r.Y;
        Path check;
        check.MoveTo(x + 12, y + 24).LineTo(x + 20, y + 32).LineTo(x + 36, y + 14);
        p.StrokePath(check, 3, RGBA(34, 160, 80));
        Path chevron;
        chevron.MoveTo(x + 56, y + 12).LineTo(x + 66, y + 22).LineTo(x + 56, y + 32);
        p.StrokePath(chevron, 2, RGBA(60, 60, 70));
        Path arc;
        // Draws 70% of the circle, over a faint full ring at the same centre, so the trimmed part
        // shows.
        arc.Circle(x + 100, y + 22, 12).Trim(0, 0.7f);
        p.StrokePath(arc, 4, RGBA(37, 99, 235));
        Path ring;
        ring.Circle(x + 100, y + 22, 12);
        p.StrokePath(ring, 1, RGBA(37, 99, 235, 60));
        // The same arrow at 0, 45 and −90 degrees, so each rotation direction shows.
        p.drawIcon(arrow.get(), {x + 130, y + 10, 24, 24}, RGBA(200, 60, 40), 0);
        p.drawIcon(arrow.get(), {x + 166, y + 10, 24, 24}, RGBA(200, 60, 40), 45);
        p.drawIcon(arrow.get(), {x + 202, y + 10, 24, 24}, RGBA(200, 60, 40), -90);
        Path star;
        // Ten points alternate between radius 12 and 5, π/5 apart, starting at −π/2 so the first
        // point is at the top.
        for (int i = 0; i < 10; ++i) {
          const double a = i * 3.14159265358979 / 5 - 3.14159265358979 / 2;
          const double rr = i % 2 ? 5 : 12;
          const auto px = x + 254 + static_cast<float>(rr * std::cos(a)), py = y + 22 + static_cast<float>(rr * std::sin(a));
          i ? star.LineTo(px, py) : star.MoveTo(px, py);
        }
        p.FillPath(star.Close(), RGBA(240, 170, 30));
        // Covers a bold span with a rounded background, an underlined coloured span, and a second
        // background with a larger radius.
        const std::vector<Span> spans{
            {.Text = "Build "},
            {.Text = "passed", .Weight = 700, .Color = RGBA(255, 255, 255), .Background = RGBA(34, 160, 80), .Radius = 4},
            {.Text = " in "},
            {.Text = "12 s", .Color = RGBA(37, 99, 235), .Underline = true},
            {.Text = " · "},
            {.Text = "2 warnings", .Color = RGBA(120, 60, 0), .Background = RGBA(255, 220, 120), .Radius = 6},
        };
        p.RichText(x + 12, y + 56, 256, spans);
        // Covers a wavy underline with its own decoration colour, and a strikethrough.
        const std::vector<Span> more{{.Text = "wavy", .WavyUnderline = true, .DecorationColor = RGBA(220, 50, 50)},
                                     {.Text = " and "},
                                     {.Text = "struck", .Strikethrough = true}};
        p.RichText(x + 12, y + 86, 256, more);
      });
    });
    detail::setEngineTextSystem(nullptr);
    w.Frame();
    // Captures after one frame and compares with the golden image for this scale.
    compare(w.Capture(), name);
  }
}

}  // namespace
}  // namespace velk::ui
#endif
