// A frame of the native update window's available view with 64 KiB of
// release notes (about 600 blocks), built, laid out and painted whole on the
// CPU renderer, beside the floor: the same window with the notes as one
// plain text. Goals: within 3× the floor, and under 8 ms on one core. The
// ratio (notes / floor) is printed after the runs.
//
// Each lap asks for a new build (Invalidate), runs the frame (build, layout,
// commit, present) and then draws the whole window in software (Capture):
// an unchanged tree presents no damage, so the capture is what makes every
// lap paint every pixel.
#include <benchmark/benchmark.h>
#include <malloc.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <fmt/format.h>

#include "ratios.h"
#include "velk/plugins/updater/native/native.h"
#include "velk/plugins/updater/strings.h"
#include "velk/ui/uitest/uitest.h"

namespace {

using namespace velk;
using frontend::View;

constexpr double kWidth = 620, kHeight = 440;  // the release size

// About 64 KiB of ordinary notes: headings, paragraphs with inline styles
// and links, bullet lists with a nested list, quotes and code blocks.
const std::string& notesText() {
  static const std::string text = [] {
    std::string s;
    for (int i = 0; s.size() < 64 * 1024; ++i) {
      switch (i % 6) {
        case 0: s += fmt::format("## Release {}.{}\n\n", i / 60, i % 60); break;
        case 1:
          s += fmt::format("The **team view** now opens project {} faster, and the `--quiet` flag keeps the "
                           "log short. Large teams load their records in pages, so the first screen shows before the "
                           "rest arrives. See [issue {}](https://example.com/issues/{}).\n\n",
                           i, i, i);
          break;
        case 2: s += "- Fewer redraws while the team is idle\n- *Smaller* downloads for every update\n  - delta files\n"
                   "- Clearer errors when a Member cannot start\n\n"; break;
        case 3: s += "> Thanks to everyone who reported the start-up problem and sent logs that showed where the time "
                   "went.\n\n"; break;
        case 4: s += "```\nvelk --quiet --project ./team\n```\n\n"; break;
        default: s += "1. Open the project\n2. Pick a Member\n3. Send the Todo\n\n"; break;
      }
    }
    return s;
  }();
  return text;
}

// A session serving one view; the window's Fit is ignored.
class stillSession final : public frontend::Session {
 public:
  explicit stillSession(View v) : view_(std::move(v)) {}
  std::pair<View, frontend::Signal> Current() override { return {view_, changed_}; }
  frontend::Signal Done() override { return done_; }
  bool User() override { return true; }
  frontend::Texts Texts() override { return updater::newText("en", {}).texts(); }
  std::optional<std::string> Icon() override { return std::nullopt; }
  base::Result<std::shared_ptr<velk::Window>> NewWindow(std::shared_ptr<velk::Content>) override {
    return std::unexpected(base::Error::New("no windows here"));
  }
  void Fit(double, double) override {}
  void Respond(int, const frontend::Action&, bool) override {}

 private:
  View view_;
  frontend::Signal changed_, done_;
};

View availableView(std::string_view notes) {
  return updater::newText("en", {}).availableView("Velk", "1.3.0", "1.2.0", notes, false);
}

// The floor: the window's element tree with the notes as one plain text.
void floorView(ui::Context& c, const View& v, const frontend::Texts& texts, bool& checked) {
  const ui::Theme t = updater::native::windowTheme(*c.Theme());
  c.SetTheme(t);
  ui::Column(c).Fill().Padding(18, 20, 20, 20).Gap(12).Children([&] {
    ui::Row(c).Grow(1).Gap(18).AlignItems(ui::AlignStretch).Children([&] {
      ui::Column(c).Grow(1).Children([&] {
        ui::Text(c, v.Title).Bold().Margin(0, 0, 4, 0);
        ui::Text(c, v.Message).Margin(0, 0, 6, 0);
        ui::Column(c).Grow(1).Margin(6, 0, 0, 0).Children([&] {
          ui::Text(c, texts.ReleaseNotes).FontSize(11).Bold().Margin(0, 0, 4, 0);
          ui::Scroll(c).Grow(1).Background(updater::native::notesPanel(false)).Border(1, t.Border).Padding(8, 12).Children(
              [&] { ui::Text(c, notesText()); });
        });
        ui::Row(c).Margin(10, 0, 0, 0).Children([&] { ui::Checkbox(c, &checked, texts.AutomaticDownloads); });
      });
    });
    ui::Row(c).Gap(10).Shrink(0).Children([&] {
      ui::Row(c).Gap(10).Shrink(0).Children([&] {
        for (const frontend::Button& b : v.Buttons)
          if (b.Aside) ui::Button(c, "").Padding(0, 14).Height(24).MinWidth(84).Children([&] { ui::Text(c, b.Label).SingleLine(); });
      });
      ui::Spacer(c);
      ui::Row(c).Gap(10).Shrink(0).Children([&] {
        for (const frontend::Button& b : v.Buttons) {
          if (b.Aside) continue;
          ui::Element e = b.Default ? ui::PrimaryButton(c, "") : ui::Button(c, "");
          e.Padding(0, 14).Height(24).MinWidth(84).Children([&] { ui::Text(c, b.Label).SingleLine(); });
        }
      });
    });
  });
}

// Three warm-up frames, then one whole frame and paint per lap.
void frames(benchmark::State& state, ui::uitest::Window& w) {
  for (int i = 0; i < 3; ++i) {
    w.Invalidate();
    w.Settle();
  }
  for (auto _ : state) {
    w.Invalidate();
    w.Frame();
    benchmark::DoNotOptimize(w.Capture());
  }
}

void BM_UpdateWindowFrame_notes(benchmark::State& state) {
  const View v = availableView(notesText());
  auto s = std::make_shared<stillSession>(v);
  updater::native::window win(s, [](std::function<void()> fn) { fn(); });
  ui::uitest::Window w({kWidth, kHeight, 1});
  w.Attach([&win](ui::Context& c) {
    c.SetTheme(*ui::LightTheme());
    win.view(c);
  });
  frames(state, w);
  state.counters["blocks"] = static_cast<double>(v.Notes.size());
  state.counters["notes_bytes"] = static_cast<double>(notesText().size());
}
BENCHMARK(BM_UpdateWindowFrame_notes)->Unit(benchmark::kMillisecond);

void BM_UpdateWindowFrame_floor(benchmark::State& state) {
  View v = availableView(notesText());
  const frontend::Texts texts = updater::newText("en", {}).texts();
  bool checked = false;
  ui::uitest::Window w({kWidth, kHeight, 1});
  w.Attach([&](ui::Context& c) {
    c.SetTheme(*ui::LightTheme());
    floorView(c, v, texts, checked);
  });
  frames(state, w);
}
BENCHMARK(BM_UpdateWindowFrame_floor)->Unit(benchmark::kMillisecond);

class Reporter : public benchratios::TimesReporter {
 public:
  void Finalize() override {
    TimesReporter::Finalize();
    GetOutputStream() << "\nframe with 64 KiB of notes (goals: under 3× the floor, under 8 ms)\n";
    ratioLine("notes / floor", "BM_UpdateWindowFrame_notes", "BM_UpdateWindowFrame_floor");
    if (const double s = seconds("BM_UpdateWindowFrame_notes"); s > 0) line("  %-44s %8.3f\n", "notes frame (ms)", s * 1e3);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // Each lap's capture allocates and frees two window-sized images. Left to
  // its defaults, glibc hands such blocks back to the kernel and takes them
  // again, and which lap pays the page faults depends on the heap's layout
  // (on this kind of virtual machine they cost more than the frame): both
  // benchmarks keep freed memory, so they measure the frame.
  mallopt(M_TRIM_THRESHOLD, 256 << 20);
  mallopt(M_MMAP_THRESHOLD, 64 << 20);
  Reporter reporter;
  return benchratios::run(argc, argv, reporter);
}
