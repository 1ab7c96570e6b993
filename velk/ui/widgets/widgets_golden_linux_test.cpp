// A picture of the layout widgets with the Linux text engine over the
// pinned test fonts: a toolbar with hidden items, a form whose labels share
// one column (help and error lines, a label centred on a check box, an
// input border in error), and a grid with spans, compared with
// testdata/golden/widgets.png (±2 per channel). Regenerate with
// VELK_UPDATE_GOLDENS=1 and look at the file before committing it.
#if defined(__linux__)
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "velk/internal/text/engine.h"
#include "velk/internal/text/text.h"
#include "velk/ui/layout/form.h"
#include "velk/ui/uitest/declare.h"
#include "velk/ui/uitest/fonts.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// A flat button of the picture: a label on a surface.
Element tool(Context& c, std::string_view label) {
  const Theme& t = *c.Theme();
  return Row(c).Padding(4, 10).Radius(4).Background(t.Surface).Border(1, t.Border).OnClick([] {}).Children([&] {
    Text(c, label);
  });
}

// A stand-in input: a bordered box whose border follows the input's state.
Element input(Context& c, std::string_view text, bool error) {
  const Theme& t = *c.Theme();
  Element box = Box(c).Width(150).Padding(4, 6).Radius(4).Border(1, t.Border).Background(t.Background);
  Element in;
  box.Children([&] { in = Text(c, text).TextColor(t.TextMuted); });
  if (error) in.Error("");
  detail::Node* b = detail::nodeOf(box);
  detail::Node* i = detail::nodeOf(in);
  if (error) i->invalid = true;
  detail::inputBorder(t, *b, *i);
  return box;
}

TEST(WidgetsGolden, ToolbarFormAndGrid) {
  const std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  detail::setEngineTextSystem(sys.get());
  std::vector<detail::ToolbarItem> overflow;
  uitest::Window w({360, 260, 1});
  w.Attach([&](Context& c) {
    const Theme& t = *c.Theme();
    c.Root().Background(t.Background);
    Column(c).Padding(10).Gap(10).Font("DejaVu Sans").FontSize(12).Children([&] {
      uitest::Toolbar(c, &overflow).Width(250).Gap(4).Padding(4).Radius(6).Background(t.SurfaceHover).Children([&] {
        tool(c, "Cut");
        tool(c, "Copy");
        Row(c).Gap(2).Children([&] {
          tool(c, "Bold");
          tool(c, "Italic");
        });
        tool(c, "Paste");
        tool(c, "»").Background(t.Accent).TextColor(t.AccentText);
      });
      uitest::Form(c).Gap(8).Children([&] {
        uitest::Field(c, "Name", [&] { return input(c, "Ada", false); });
        uitest::Field(c, "Email address", [&] { return input(c, "ada@", true); }).Error("Not a full address");
        uitest::Field(c, "Agree", [&] {
          return Box(c).Size(14, 14).Radius(3).Background(t.Accent).Focusable();
        }).Description("Required to go on");
      });
      const Track cols[] = {{0, 0}, {2, 1}, {2, 2}};
      Box(c).Grid().ColumnTracks(cols).Gap(4).Width(340).Height(60).Children([&] {
        Box(c).Background(RGBA(52, 120, 246)).Width(40).RowSpan(2).Radius(3);
        Box(c).Background(RGBA(52, 199, 89)).ColumnSpan(2).Radius(3);
        Box(c).Background(RGBA(255, 149, 0)).Radius(3);
        Box(c).Background(RGBA(175, 82, 222)).Size(30, 12).JustifySelf(AlignCenter).AlignSelf(AlignCenter);
      });
    });
  });
  detail::setEngineTextSystem(nullptr);
  w.Frame();
  EXPECT_FALSE(overflow.empty()) << "the toolbar is too narrow for its items";
  const base::Error err = uitest::Golden(w.Capture(), "widgets");
  EXPECT_TRUE(err.ok()) << err.Text();
}

}  // namespace
}  // namespace velk::ui
#endif
