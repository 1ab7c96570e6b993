#include "velk/e2e/demo.h"

#include <utility>

namespace velk::e2e {

std::shared_ptr<velk::Content> DemoContent(std::shared_ptr<DemoState> state) {
  return ui::View([state = std::move(state)](ui::Context& c) {
    ui::Column(c).Fill().Padding(24).Gap(14).Children([&] {
      ui::Text(c, "velk toolkit").FontSize(26).Bold();
      ui::Text(c,
               "This window shows toolkit content in a native window: the input below takes typed text, "
               "the input method's compositions included.");
      ui::Row(c).Gap(12).AlignItems(ui::AlignCenter).Children([&] {
        if (ui::Button(c, "Press").Clicked()) ++state->clicks;
        ui::Checkbox(c, &state->checked, "Checked");
        ui::Text(c, state->clicks == 1 ? std::string("pressed once")
                                       : "pressed " + std::to_string(state->clicks) + " times");
      });
      ui::Element input = ui::TextInput(c, &state->text).Width(320).AutoFocus();
      state->input = input.Bounds();
      state->composing = input.Composing();
    });
  });
}

WindowOptions DemoOptions(std::shared_ptr<DemoState> state) {
  return {.Title = "velk demo", .Width = 640, .Height = 420, .StateKey = "main", .Content = DemoContent(std::move(state))};
}

}  // namespace velk::e2e
