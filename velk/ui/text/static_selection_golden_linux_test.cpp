// A static text selection dragged across three texts of a Selectable
// column, the second a paragraph with an inline link, in the light theme
// with the pinned test fonts (DejaVu Sans), at scales 1 and 2, compared with
// testdata/golden (±2 per channel). Regenerate with VELK_UPDATE_GOLDENS=1
// and look at every file before committing it.
#if defined(__linux__)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velk/internal/text/engine.h"
#include "velk/internal/text/engine_linux.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/text/static_selection.h"

namespace velk::ui {
namespace {

std::unique_ptr<text::System> pinnedFonts() {
  return text::newSystem([]() -> std::unique_ptr<text::engine> {
    auto e = text::newLinuxEngine({.FontconfigFile = "../internal/text/testdata/fonts.conf"});
    if (e) return std::move(*e);
    return std::make_unique<text::stubEngine>();
  });
}

TEST(StaticSelectionGolden, ThreeTextsWithALink) {
  const std::unique_ptr<text::System> sys = pinnedFonts();
  for (double scale : {1.0, 2.0}) {
    const std::string file = std::string("static-selection") + (scale == 1 ? "@1x" : "@2x");
    SCOPED_TRACE(file);
    detail::setEngineTextSystem(sys.get());
    uitest::Window win({300, 130, scale});
    std::uint64_t first = 0, last = 0;
    win.Attach([&](Context& c) {
      Theme t = *c.Theme();
      t.Font = "DejaVu Sans";
      c.SetTheme(t);
      Column(c).Selectable().Padding(12).Gap(6).Children([&] {
        first = Text(c, "Build 4812 finished in 3 minutes.").ID();
        Text(c, "Read the ").Children([&] {
          Link(c, "release notes", "https://example.com/notes");
          Text(c, " before you deploy.");
        });
        last = Text(c, "Two warnings were reported by the linter.").ID();
      });
    });
    detail::setEngineTextSystem(nullptr);
    win.Frame();
    const detail::State* a = win.Peek().state(first);
    const detail::State* z = win.Peek().state(last);
    ASSERT_TRUE(a && z);
    // From inside the first text's fourth word to inside the last text's third.
    const auto x0 = static_cast<double>(a->x + 60), y0 = static_cast<double>(a->y + a->h / 2);
    const auto x1 = static_cast<double>(z->x + 110), y1 = static_cast<double>(z->y + z->h / 2);
    win.Move(x0, y0);
    win.Press(x0, y0);
    win.Move(x1, y1);
    win.Release(x1, y1);
    win.Invalidate(), win.Frame();
    EXPECT_EQ(win.Peek().selection.get().anchor.id, first);
    EXPECT_EQ(win.Peek().selection.get().caret.id, last);
    const base::Error err = uitest::Golden(win.Capture(), file);
    EXPECT_TRUE(err.ok()) << err.Text();
  }
}

}  // namespace
}  // namespace velk::ui
#endif
