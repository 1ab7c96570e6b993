// Pictures of the basic controls, toasts, a tooltip and the alert dialog in
// the light theme with the pinned test fonts (DejaVu Sans), at scales 1 and
// 2, compared with testdata/golden (±2 per channel). Regenerate with
// VELK_UPDATE_GOLDENS=1 and look at every file before committing it.
#if defined(__linux__)
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/text/engine.h"
#include "velk/internal/text/text.h"
#include "velk/ui/widgets/toast.h"
#include "velk/ui/uitest/fonts.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace {

using std::chrono::milliseconds;

// Draws view in a window of w × h at scales 1 and 2 and compares each with
// its golden; prepare runs after the first frame (input, time).
void golden(const std::string& name, double w, double h, const std::function<void(Context&)>& view,
            const std::function<void(uitest::Window&)>& prepare = nullptr) {
  // The pinned font system is shared by both scales; the engine sees it only while the window is
  // created and the view attached, and it is cleared again before the first frame.
  const std::unique_ptr<text::System> sys = uitest::PinnedFonts();
  for (double scale : {1.0, 2.0}) {
    // For the name "controls" the two files are "controls@1x" and "controls@2x".
    const std::string file = name + (scale == 1 ? "@1x" : "@2x");
    SCOPED_TRACE(file);
    detail::setEngineTextSystem(sys.get());
    uitest::Window win({w, h, scale});
    win.Attach([&](Context& c) {
      // The theme is copied, its font replaced and set back on every build, so every picture uses
      // the pinned font whatever the default theme names.
      Theme t = *c.Theme();
      t.Font = "DejaVu Sans";
      c.SetTheme(t);
      view(c);
    });
    detail::setEngineTextSystem(nullptr);
    // The first frame builds the view so prepare can aim input at laid-out elements; Invalidate
    // then forces one more full frame, so the capture shows the state that prepare left.
    win.Frame();
    if (prepare) prepare(win);
    win.Invalidate(), win.Frame();
    // A failed comparison does not stop the loop: the 2x picture is still compared after a 1x
    // mismatch, and the error text names the cause.
    const base::Error err = uitest::Golden(win.Capture(), file);
    EXPECT_TRUE(err.ok()) << err.Text();
  }
}

TEST(ControlsGolden, Controls) {
  golden(
      "controls", 360, 220,
      [&](Context& c) {
        Column(c).Padding(12).Gap(10).AlignItems(AlignStart).Children([&] {
          Row(c).Gap(8).Children([&] {
            Button(c, "Cancel");
            PrimaryButton(c, "Save");
            Button(c, "Disabled").Disabled(true);
            Button(c, "Hovered");
          });
          Row(c).Gap(8).Height(20).Children([&] {
            Link(c, "Open the docs", "https://example.com");
            Divider(c);
            Text(c, "beside a divider");
          });
          Row(c).Gap(16).Children([&] {
            // These flags are locals made anew on every build, so the boxes always show checked
            // and unchecked whatever input arrives.
            bool on = true, off = false;
            Checkbox(c, &on, "Checked");
            Checkbox(c, &off, "Not checked");
          });
          Progress(c, 0.35).Width(300);
          // The same value as the bar above but right to left, so the picture checks that the fill
          // starts from the far end.
          Progress(c, 0.6).Width(300).Direction(RTL);
          Divider(c).Width(300);
        });
      },
      [](uitest::Window& w) { w.Move(290, 27); });
}

TEST(ControlsGolden, SelectOpen) {
  // Captured by reference, so the chosen option would survive rebuilds; the trigger starts showing
  // "coder".
  std::string member = "coder";
  const std::vector<std::string> members{"researcher", "coder", "writer", "tester"};
  golden(
      "select", 300, 220,
      [&](Context& c) {
        Column(c).Padding(16).AlignItems(AlignStart).Children([&] { Select(c, &member, members); });
      },
      [](uitest::Window& w) {
        // The click lands on the select trigger, 16 points in from the padding, and opens its
        // panel; the move then puts the pointer over the option list so one row shows as hovered.
        w.Click(40, 30);
        w.Move(40, 140);
      });
}

TEST(ControlsGolden, Window) {
  // open starts true, so the alert dialog is already showing in the first frame.
  bool notify = true, open = true;
  std::string theme = "Light";
  const std::vector<std::string> themes{"Light", "Dark", "System"};
  const std::vector<std::string> buttons{"Cancel", "Apply"};
  golden(
      "window", 480, 320,
      [&](Context& c) {
        Column(c).Padding(16).Gap(12).AlignItems(AlignStart).Children([&] {
          Row(c).Gap(8).Children([&] {
            Button(c, "Sync").Tooltip("Fetch the team's state");
            PrimaryButton(c, "Send");
          });
          Checkbox(c, &notify, "Notify me when a task ends");
          Select(c, &theme, themes);
          Progress(c, 0.45).Width(300);
        });
        AlertDialog(c, &open, "Apply the new theme?", "The window redraws at once.", buttons);
      },
      [](uitest::Window& w) {
        // Advancing the clock 500 ms before the final frame fixes how far time-driven animations
        // have run in the picture, so the capture does not depend on how long the test takes.
        detail::addToast(w.Peek(), {.ID = "Saved", .Title = "Saved", .Timeout = -std::chrono::seconds(1)});
        w.Clock().Advance(milliseconds(500));
      });
}

TEST(ControlsGolden, ToastsAndTooltip) {
  golden(
      "toasts", 420, 260,
      [&](Context& c) {
        Column(c).Padding(60, 16).AlignItems(AlignStart).Children([&] {
          Button(c, "Hover me").Tooltip("Saves the team to disk");
        });
      },
      [](uitest::Window& w) {
        detail::Engine& e = w.Peek();
        // Three toasts, one with an ID, one with a description but no ID, and one with an action
        // button, so the stack shows each layout.
        detail::addToast(e, {.ID = "Team saved", .Title = "Team saved"});
        detail::addToast(e, {.Title = "Member removed", .Description = "coder-2 left the team",
                             .Timeout = -std::chrono::seconds(1)});
        detail::addToast(e, {.ID = "Todo sent", .Title = "Todo sent", .Action = "Undo", .OnAction = [] {}});
        // After 1000 ms the pointer rests over the button, which the padding puts at about (16,
        // 60), and 700 ms more pass before a frame, so the tooltip has had time to show before the
        // capture.
        w.Clock().Advance(milliseconds(1000));
        w.Move(50, 75);
        w.Clock().Advance(milliseconds(700));
        w.Invalidate(), w.Frame();
      });
}

TEST(ControlsGolden, Alert) {
  bool open = true;
  const std::vector<std::string> buttons{"Cancel", "Remove"};
  // No prepare step: the first frame already shows the open dialog over the text.
  golden("alert", 420, 260, [&](Context& c) {
    Column(c).Padding(16).Children([&] { Text(c, "Behind the dialog"); });
    AlertDialog(c, &open, "Remove this member?", "Its session will be ended.", buttons);
  });
}

}  // namespace
}  // namespace velk::ui
#endif
