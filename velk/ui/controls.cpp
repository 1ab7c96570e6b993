// The look of the basic controls and the overlay layer entry.
#include "velk/ui/controls.h"

namespace velk::ui::detail {

void inputBorder(const ui::Theme& t, Node& box, Node& input) {
  if (extraIn(input).invalid) {
    box.borderC = t.Danger;
  } else if (ops::Focused(input)) {
    box.borderC = t.Accent;
  } else if (ops::Hovered(box)) {
    box.borderC = t.Border.Mix(t.Text, 0.25f);
  }
}

}  // namespace velk::ui::detail
