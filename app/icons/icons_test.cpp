/*
 * Checks the icon cache in four ways. A repeated Get returns the same object without parsing
 * again. Every named icon measures 24 by 24, and each is parsed once. Unknown names end the
 * process. A sheet of all twenty icons in both built-in themes matches a golden image.
 */
#include "app/icons/icons.h"

#include <gtest/gtest.h>

#include <memory>

#include "app/look/theme.h"
#include "velk/internal/text/engine.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/icon.h"
#include "velk/ui/uitest/fonts.h"
#include "velk/ui/uitest/uitest.h"

namespace app::icons {
namespace {

namespace ui = velk::ui;

TEST(Icons, ParsedOnce) {
  const std::size_t before = parsed();
  const ui::SVG* moon = Get("moon");
  ASSERT_NE(moon, nullptr);
  EXPECT_EQ(Get("moon"), moon) << "the same object";
  const std::size_t after = parsed();
  Get("moon");
  EXPECT_EQ(parsed(), after) << "parsed once";
  // The count is process-wide, and an earlier test may already have loaded moon, so it may rise by
  // zero or one.
  EXPECT_LE(after, before + 1);
}

TEST(Icons, EveryIconIs24) {
  for (std::string_view name : kNames) {
    SCOPED_TRACE(name);
    const ui::SVG* s = Get(name);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(s->Size(), (std::pair<float, float>{24, 24}));
  }
  const std::size_t all = parsed();
  for (std::string_view name : kNames) Get(name);
  EXPECT_EQ(parsed(), all) << "no document parsed twice";
  // Death tests fail in a child process, so their bad names never reach this parent's count. The
  // only parses here are the names in kNames.
  EXPECT_EQ(all, kNames.size());
}

TEST(IconsDeathTest, UnknownName) {
  EXPECT_DEATH(Get("nope"), "icons: open nope.svg: no such file or directory");
  // A name that steps out of the icon folder fails as well; only the message prefix is checked.
  EXPECT_DEATH(Get("../icons"), "icons: ");
}

// The sheet of the twenty icons in 轻灰 and 轻灰·夜 (in file order), for
// a person to look at (written as ui-icon-sheet.png when VELK_RASTER_PNG
// names a folder) and compared with testdata/golden/icon-sheet.png (±2 per
// channel). Regenerate with VELK_UPDATE_GOLDENS=1 and look at it first.
TEST(Icons, Sheet) {
  // The icons are drawn as masks in a glyph atlas, so the pinned fonts have to exist while the
  // view is attached.
  const std::unique_ptr<velk::text::System> fonts = ui::uitest::PinnedFonts();  // the icon masks' atlas
  ui::detail::setEngineTextSystem(fonts.get());
  ui::uitest::Window w({760, 300, 1});
  w.Attach([](ui::Context& c) {
    ui::Column(c).Fill().Children([&] {
      // Both themes stack in one column, and only theme 0 becomes the window's theme. Each theme
      // gets two rows of ten, i from row*10 to row*10+9, covering kNames in order.
      for (size_t th : {size_t{0}, size_t{1}}) {
        const look::Theme& t = look::Builtins()[th];
        ui::Theme u = t.UI;
        if (th == 0) c.SetTheme(u);
        ui::Column(c).Grow(1).Padding(12).Gap(8).Background(u.Background).Children([&] {
          for (size_t row = 0; row < 2; ++row) {
            ui::Row(c).Gap(4).Children([&] {
              for (size_t i = row * 10; i < row * 10 + 10; ++i) {
                ui::Column(c).Width(68).Padding(6).Gap(4).AlignItems(ui::AlignCenter).Background(u.Surface)
                    .Radius(6).Children([&] {
                      ui::Icon(c, Get(kNames[i])).FontSize(24).TextColor(u.Text);
                    });
              }
            });
          }
        });
      }
    });
  });
  ui::detail::setEngineTextSystem(nullptr);
  w.Frame();
  // Invalidating and settling adds another build after the first frame, before the capture is
  // compared.
  w.Invalidate(), w.Settle();
  const base::Error err = ui::uitest::Golden(w.Capture(), "icon-sheet");
  EXPECT_TRUE(err.ok()) << err.Text();
}

}  // namespace
}  // namespace app::icons
