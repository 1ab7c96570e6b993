/*
 * Builds the two demo windows' content and options as views over shared state objects. Each pass
 * of a view's builder reads and writes its state: it records button presses, the check box and the
 * input's text, and copies laid-out boxes back so tests can aim at them. The web demo also needs
 * StartWebDemo once its window exists. That call makes the web view, loads the page and
 * invalidates the window; until then the content shows a placeholder.
 */
#include "velk/e2e/demo.h"

#include <utility>

#include "velk/ui/input/webview.h"

namespace velk::e2e {

std::shared_ptr<velk::Content> DemoContent(std::shared_ptr<DemoState> state) {
  // The lambda takes ownership of the state pointer, so the state stays alive as long as the view
  // holds the builder, whatever the caller does with its copy.
  return ui::View([state = std::move(state)](ui::Context& c) {
    ui::Column(c).Fill().Padding(24).Gap(14).Children([&] {
      ui::Text(c, "velk toolkit").FontSize(26).Bold();
      ui::Text(c,
               "This window shows toolkit content in a native window: the input below takes typed text, "
               "the input method's compositions included.");
      ui::Row(c).Gap(12).AlignItems(ui::AlignCenter).Children([&] {
        // The count changes only when Clicked() reports a press; the label built just after reads
        // the new value in the same pass.
        if (ui::Button(c, "Press").Clicked()) ++state->clicks;
        ui::Checkbox(c, &state->checked, "Checked");
        // Exactly one press gets its own wording; any other count is spelled out, e.g. 0 gives
        // "pressed 0 times" and 3 gives "pressed 3 times".
        ui::Text(c, state->clicks == 1 ? std::string("pressed once")
                                       : "pressed " + std::to_string(state->clicks) + " times");
      });
      ui::Element input = ui::TextInput(c, &state->text).Width(320).AutoFocus();
      // The box and composition flag are copied out on every pass so tests can click the input's
      // centre and wait for marked text. Before the first layout the box can have zero width,
      // which the test's SetUp waits past.
      state->input = input.Bounds();
      state->composing = input.Composing();
    });
  });
}

WindowOptions DemoOptions(std::shared_ptr<DemoState> state) {
  // StateKey names the entry under which the window's geometry is remembered; the web demo's
  // options set none.
  return {.Title = "velk demo", .Width = 640, .Height = 420, .StateKey = "main", .Content = DemoContent(std::move(state))};
}

const char kWebDemoPage[] = R"(<!doctype html>
<html><head><meta charset="utf-8"><style>
body { margin: 0; padding: 16px 20px; background: #1f6f8b; color: #ffffff; font: 15px sans-serif; }
h1 { margin: 0 0 8px; font-size: 22px; }
</style></head>
<body><h1 id="greeting">A web page</h1><p>Loaded with LoadHTML into a web view that the toolkit places.</p></body></html>)";

std::shared_ptr<velk::Content> WebDemoContent(std::shared_ptr<WebDemoState> state) {
  return ui::View([state = std::move(state)](ui::Context& c) {
    ui::Column(c).Fill().Padding(24).Gap(14).Children([&] {
      ui::Text(c, "Embedded web view").FontSize(24).Bold();
      ui::Text(c, "The blue box below is a web page; the toolkit lays it out like any element.");
      if (state->view) {
        // Only reached once StartWebDemo has stored a view in the state.
        ui::Element e = ui::WebView(c, state->view.get()).Width(400).Height(180);
        state->frame = e.Bounds();
        // An element's box is known once it has been laid out: the frame
        // that first builds the view asks for one more, which reads it.
        if (state->frame.W <= 0) c.After({});
      } else {
        ui::Text(c, "Making the web view…");
      }
      ui::Text(c, "Toolkit text below the page.");
    });
  });
}

WindowOptions WebDemoOptions(std::shared_ptr<WebDemoState> state) {
  return {.Title = "velk web view demo", .Width = 560, .Height = 400, .Content = WebDemoContent(std::move(state))};
}

base::Error StartWebDemo(const std::shared_ptr<Window>& w, WebDemoState& state) {
  base::Result<std::shared_ptr<velk::WebView>> view = w->NewWebView({});
  // On failure state.view stays empty, the content keeps its placeholder and the error goes back
  // to the caller.
  if (!view) return view.error();
  state.view = *view;
  state.view->Page().LoadHTML(kWebDemoPage);
  w->Invalidate();  // the next frame places the view
  return {};
}

}  // namespace velk::e2e
