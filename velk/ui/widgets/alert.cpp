// The alert dialog: a modal message box in the overlay layer over a dimmed
// backdrop, returning the button the user chose.
#include "velk/ui/widgets/controls.h"
#include "velk/ui/core/extra.h"

namespace velk::ui::detail {

// Builds the dialog into the overlay only while *open is true. It returns -1 when nothing was
// chosen this pass, the index of a clicked button, or -2 when Escape closed the dialog. Any result
// other than -1 clears *open and consumes the pass.
int coreAlertDialog(Engine& e, bool* open, std::string_view title, std::string_view message,
                    std::span<const std::string> buttons, const Here& at) {
  if (!open || !*open) return -1;
  int result = -1;
  bool escape = false;
  overlay(e, [&] {
    const ui::Theme& t = e.passTheme;
    Node* backdrop = e.newElement(kBox, at);
    backdrop->flags |= kAbsolute | kModal;
    backdrop->inset = {Length{0, 1}, Length{0, 1}, Length{0, 1}, Length{0, 1}};
    backdrop->justify = backdrop->align = AlignCenter;
    ops::Background(*backdrop, RGBA(0, 0, 0, 0x66));
    escape = ops::OverlayShortcut(*backdrop, 0, KeyEscape);

    // The current parent is swapped to nest the panel under the backdrop, and it is restored after
    // the buttons, so elements built after the overlay go back under their own parent.
    Node* saved = e.parent;
    e.parent = backdrop;
    Node* panel = e.newElement(kBox, at);
    panel->width = Length{t.Space(75), 1};
    // maxW keeps the panel 10 spacing units narrower than the window, so a narrow window shrinks
    // it below its preferred width.
    panel->maxW = Length{e.w - t.Space(10), 1};
    const float pad = t.Space(5);
    panel->pad = {pad, pad, pad, pad};
    panel->gapX = panel->gapY = t.Space(3);
    const float r = t.Space(2.5f);
    panel->radius = {r, r, r, r};
    ops::Background(*panel, t.Background);
    PaintExtra& px = extraOf(*panel);
    px.role = 39;
    px.description = e.copy(message);
    rareOf(*panel).label = e.copy(title);
    ops::Shadow(*panel, 0, 10, 30, 0, RGBA(0, 0, 0, 0x4D));

    e.parent = panel;
    Node* head = e.newElement(kText, at);
    head->text = e.copy(title);
    ops::FontWeight(*head, 700);
    ops::FontSize(*head, t.Rem(1) + 1);
    if (!message.empty()) {
      Node* body = e.newElement(kText, at);
      body->text = e.copy(message);
      ops::TextColor(*body, t.TextMuted);
    }
    Node* row = coreRow(e, at);
    row->gapX = row->gapY = t.Space(2);
    row->justify = AlignEnd;
    row->margin[0] = t.Space(2);
    e.parent = row;
    // The last button is the primary one: it takes focus, so Enter presses it. The loop index of
    // whichever button was clicked becomes the result.
    for (std::size_t i = 0; i < buttons.size(); ++i) {
      const bool last = i + 1 == buttons.size();
      Node* b = button(e, buttons[i], last, at);
      if (last) ops::AutoFocus(*b);
      if (ops::Clicked(*b)) result = static_cast<int>(i);
    }
    e.parent = saved;
  });
  // Escape counts only when no button was clicked in the same pass.
  if (escape && result < 0) result = -2;
  if (result != -1) {
    *open = false;
    e.consume();
  }
  return result;
}

}  // namespace velk::ui::detail
