// Pictures of a styled text input and a text area, each focused with a
// selection and its caret, drawn with the Linux text engine over the pinned
// test fonts at scales 1 and 2 and compared with testdata/golden (±2 per
// channel). Regenerate with VELK_UPDATE_GOLDENS=1 and look at every file
// before committing it.
#if defined(__linux__)
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "velk/internal/text/engine.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/fonts.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

struct Case {
  const char* name;
  bool area;
  std::string text;
  int from, to;  // the selection
};

TEST(TextInputGolden, FocusedWithSelectionAndCaret) {
  const std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  const Case cases[] = {
      {"textinput", false, "Search the team notes", 7, 15},
      {"textarea", true, "First paragraph of notes\nsecond line, selected across\nthird", 18, 40},
  };
  for (const Case& k : cases) {
    for (float scale : {1.0f, 2.0f}) {
      const std::string name = std::string(k.name) + (scale == 1 ? "@1x" : "@2x");
      SCOPED_TRACE(name);
      std::string value = k.text;
      bool select = false;
      detail::setEngineTextSystem(sys.get());
      uitest::Window w({260, k.area ? 120.0 : 60.0, static_cast<double>(scale)});
      w.Attach([&](Context& c) {
        Theme t = *c.Theme();
        t.Background = RGBA(236, 237, 241);
        c.SetTheme(t);
        Column(c).Padding(12).Font("DejaVu Sans").FontSize(13).Children([&] {
          Element e = k.area ? TextAreaBase(c, &value).Height(88).Padding(6).Background(RGBA(255, 255, 255))
                             : TextInput(c, &value).Width(236);
          if (k.area) e.Border(1, RGBA(200, 200, 210)).Radius(4);
          if (select) e.SetTextSelection(k.from, k.to), select = false;
        });
      });
      detail::setEngineTextSystem(nullptr);
      w.Frame();
      w.Click(30, 22);
      select = true;
      w.Invalidate();
      w.Settle();
      const base::Error err = uitest::Golden(w.Capture(), name);
      EXPECT_TRUE(err.ok()) << err.Text();
    }
  }
}

// Unfocused inputs: a placeholder, and coloured and weighted ranges (the
// weighted word is shaped bold, the coloured ones only painted).
TEST(TextInputGolden, PlaceholderAndRanges) {
  const std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  for (float scale : {1.0f, 2.0f}) {
    const std::string name = std::string("textinput-ranges") + (scale == 1 ? "@1x" : "@2x");
    SCOPED_TRACE(name);
    std::string empty, text = "Ship the build tonight, not tomorrow";
    detail::setEngineTextSystem(sys.get());
    uitest::Window w({300, 100, static_cast<double>(scale)});
    w.Attach([&](Context& c) {
      Theme t = *c.Theme();
      t.Background = RGBA(236, 237, 241);
      c.SetTheme(t);
      Column(c).Padding(12).Gap(8).Font("DejaVu Sans").FontSize(13).Children([&] {
        TextInput(c, &empty).Width(276).Placeholder("Search the team notes");
        const TextRange ranges[] = {{9, 14, RGBA(200, 30, 30), 700}, {28, 36, RGBA(20, 100, 220), 0}};
        TextInput(c, &text).Width(276).TextRanges(ranges);
      });
    });
    detail::setEngineTextSystem(nullptr);
    w.Frame();
    const base::Error err = uitest::Golden(w.Capture(), name);
    EXPECT_TRUE(err.ok()) << err.Text();
  }
}

}  // namespace
}  // namespace velk::ui
#endif
