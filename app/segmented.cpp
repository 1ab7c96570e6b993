// The segmented control: a row of equal segments, one of them lit, shared by
// the records list's state tabs and the appearance panel.
#include <functional>
#include <span>
#include <string_view>

#include "app/view.h"
#include "velk/ui/ui.h"

namespace app {

ui::Element segmented(ui::Context& c, std::span<const std::string_view> texts, int selected,
                      const std::function<void(int)>& chose) {
  const ui::Theme& t = win(c);
  return ui::Row(c).Height(32).Padding(0, 3).Gap(2).Radius(9).Background(t.SurfaceHover).Children([&] {
    for (size_t i = 0; i < texts.size(); ++i) {
      const bool on = static_cast<int>(i) == selected;
      ui::Element seg = ui::Row(c).Grow(1).Basis(0).Height(26).Center().Radius(7).Cursor(1).Label(texts[i]);
      if (on) seg.Background(t.Surface).Shadow(0, 1, 2, 0, ui::RGBA(0, 0, 0, 26));
      seg.OnClick([chose, i] {
        if (chose) chose(static_cast<int>(i));
      });
      seg.Children([&] {
        ui::Text(c, texts[i]).FontSize(12.5f).FontWeight(500).TextColor(on ? t.Text : t.TextMuted).NoWrap();
      });
    }
  });
}

}  // namespace app
