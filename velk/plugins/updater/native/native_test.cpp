// Tests of the native update window in the headless test window: answers,
// keys, the checkbox across views, fitting, the theme, the notes'
// direction, and pictures of the main views in both directions
// (testdata/golden, ±2 per channel; regenerate with VELK_UPDATE_GOLDENS=1
// and look at every file before committing it).
#include "velk/plugins/updater/native/native.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <memory>
#include <mutex>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "velk/internal/text/engine_linux.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/input/access.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::updater::native {
namespace {

using frontend::Button;
using frontend::View;

// One recorded Respond call; the defaulted equality lets EXPECT_EQ compare whole vectors of
// answers, prompt, action and checkbox together.
struct answer {
  int prompt;
  std::string action;
  bool checked;
  friend bool operator==(const answer&, const answer&) = default;
};

// A session that serves a view the test sets and records what the window
// asks of it.
class fakeSession final : public frontend::Session {
 public:
  // These defaults are used whenever the Fixture's Texts has an empty Title, so a test that passes
  // its own Texts replaces all three strings, not just the Title.
  explicit fakeSession(frontend::Texts t = {.Title = "Update", .ReleaseNotes = "Release notes", .AutomaticDownloads = "Download updates automatically"})
      : texts_(std::move(t)) {}
  // A fresh signal is swapped in under the lock and the old one is fired only after the lock is
  // released. A window waiting on the signal it got from Current learns of the change, its next
  // Current returns the new signal, and anything Fire runs can call Current without mu_ still
  // held.
  void set(View v) {
    frontend::Signal old;
    {
      std::lock_guard l(mu_);
      view_ = std::move(v);
      old = std::exchange(changed_, frontend::Signal());
    }
    old.Fire();
  }
  // Every call is counted, so SteadyFramesKeepTheView can tell whether a frame asked for the view
  // again.
  std::pair<View, frontend::Signal> Current() override {
    std::lock_guard l(mu_);
    ++currents;
    return {view_, changed_};
  }
  frontend::Signal Done() override { return done_; }
  bool User() override { return true; }
  frontend::Texts Texts() override { return texts_; }
  std::optional<std::string> Icon() override { return icon; }
  // The window under test draws inside the headless test window, so any attempt to open a real
  // window fails.
  base::Result<std::shared_ptr<velk::Window>> NewWindow(std::shared_ptr<velk::Content>) override {
    return std::unexpected(base::Error::New("no windows here"));
  }
  // Each size request is kept in order: ProgressAloneKeepsCheckboxAndSize compares the whole list,
  // and FitFollowsButtonsAndContent reads its last entry.
  void Fit(double w, double h) override { fits.emplace_back(w, h); }
  void Respond(int prompt, const frontend::Action& action, bool checked) override {
    answers.push_back({prompt, action, checked});
  }

  std::optional<std::string> icon;
  std::vector<answer> answers;
  std::vector<std::pair<double, double>> fits;
  int currents = 0;  // calls of Current

 private:
  frontend::Texts texts_;
  std::mutex mu_;
  View view_;
  frontend::Signal changed_;
  frontend::Signal done_;
};

// The one button is both Default and Cancel, so Enter and Escape both map to "ok".
View upToDate(int prompt) {
  return {.Prompt = prompt,
          .Title = "You're up to date!",
          .Message = "Velk 1.2.0 is currently the newest version available.",
          .Buttons = {{.Action = "ok", .Label = "OK", .Default = true, .Cancel = true}}};
}

// Three buttons, the first set Aside; the markdown exercises a heading, a nested list, an ordered
// list, a quote, a code block and a link, and is parsed only when notes is true.
View available(int prompt, bool notes) {
  View v{.Prompt = prompt,
         .Release = notes,
         .Title = "A new version of Velk is available!",
         .Message = "Velk 1.3.0 is now available—you have 1.2.0. Would you like to download it now?",
         .Checkbox = true,
         .Buttons = {{.Action = "skip", .Label = "Skip This Version", .Aside = true},
                     {.Action = "later", .Label = "Remind Me Later", .Cancel = true},
                     {.Action = "install", .Label = "Install Update", .Default = true}}};
  if (notes)
    v.Notes = markdown::Parse(
        "## What's new\n\n- Faster **start-up**\n- A `--quiet` flag\n  - nested\n    - deeper\n\n1. one\n2. two\n\n> quoted\n\n"
        "```\ncode block\n```\n\nSee [the notes](https://example.com).\n");
  return v;
}

// A bar with the given progress and a single Cancel button, so Escape answers "cancel".
View downloading(int prompt, double progress) {
  return {.Prompt = prompt,
          .Title = "Downloading update…",
          .Detail = "4.2 MB of 10 MB",
          .Bar = true,
          .Progress = progress,
          .Buttons = {{.Action = "cancel", .Label = "Cancel", .Cancel = true}}};
}

// The application icon of the pictures: a 64-point blue tile.
std::string iconPNG() {
  // The path is relative to the working directory; a stream that fails to open yields an empty
  // string, not an error.
  std::ifstream in("testdata/icon.png", std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

View hebrewNotes(int prompt) {
  View v = available(prompt, true);
  // Only the notes change to Hebrew; the title, message and buttons keep the English of
  // available().
  v.Notes = markdown::Parse("## מה חדש\n\n- הפעלה מהירה\n- דגל חדש\n\n> ציטוט\n\n1. אחת\n2. שתיים\n");
  return v;
}

// The pinned test fonts of the text engine (its testdata/fonts.conf, from
// this package's folder), so pictures do not move with the machine's fonts.
std::unique_ptr<text::System> pinnedFonts() {
  // If the engine fails to load, a non-fatal test failure is recorded and a stub engine takes its
  // place, so the test runs on but its pictures cannot match.
  return text::newSystem([]() -> std::unique_ptr<text::engine> {
    auto e = text::newLinuxEngine({.FontconfigFile = "../../../internal/text/testdata/fonts.conf"});
    if (e) return std::move(*e);
    ADD_FAILURE() << "the pinned fonts did not load: " << e.error().Text();
    return std::make_unique<text::stubEngine>();
  });
}

// The window in a headless test window with the pinned fonts; Fit runs at once.
struct Fixture {
  // Declared first, so it is built before the window and destroyed after it, since members are
  // destroyed in reverse order.
  std::unique_ptr<text::System> sys = pinnedFonts();
  std::shared_ptr<fakeSession> s;
  std::unique_ptr<window> w;
  std::unique_ptr<ui::uitest::Window> win;
  explicit Fixture(View v, double width = 480, double height = 148, frontend::Texts t = {}, bool dark = false,
                   bool icon = false) {
    // An empty Title selects fakeSession's default texts; any other Texts is taken whole.
    s = t.Title.empty() ? std::make_shared<fakeSession>() : std::make_shared<fakeSession>(t);
    if (icon) s->icon = iconPNG();
    s->set(std::move(v));
    // The scheduler runs each function at once on the calling thread, so work the window hands off
    // happens within the call that caused it.
    w = std::make_unique<window>(s, [](std::function<void()> fn) { fn(); });
    // The pinned text system is installed only while the test window is made and attached, and is
    // removed before the first settle.
    ui::detail::setEngineTextSystem(sys.get());
    win = std::make_unique<ui::uitest::Window>(ui::uitest::Options{width, height, 1});
    // The theme is copied by value, so setting Font changes only this copy, which the lambda
    // captures.
    ui::Theme th = dark ? *ui::DarkTheme() : *ui::LightTheme();
    th.Font = "DejaVu Sans";
    win->Attach([this, th](ui::Context& c) {
      c.SetTheme(th);
      w->view(c);
    });
    ui::detail::setEngineTextSystem(nullptr);
    // This first settle is what fills s->fits; several tests assert that before reading it.
    settle();
  }
  void settle() {
    win->Invalidate();
    win->Settle();
  }
  // The session fires its signal first, then settle builds the frame, so assertions after set see
  // the new view.
  void set(View v) {
    s->set(std::move(v));
    settle();
  }
};

// On prompt 1, Escape and then Enter both reach the same button, yet only one answer may be
// recorded.
TEST(NativeWindow, KeysAnswerOncePerPrompt) {
  Fixture f(upToDate(1));
  f.win->Key(ui::KeyEscape);
  f.win->Key(ui::KeyEnter);
  EXPECT_EQ(f.s->answers, (std::vector<answer>{{1, "ok", false}})) << "default-and-cancel answers once";
  f.set(upToDate(2));
  f.win->Key(ui::KeyEnter);
  EXPECT_EQ(f.s->answers.back(), (answer{2, "ok", false})) << "a new prompt makes the buttons usable again";
  EXPECT_EQ(f.s->answers.size(), 2u);
}

TEST(NativeWindow, ClickAnswersOnceWithTheCheckbox) {
  View v = available(3, false);
  v.Checked = true;
  Fixture f(v, 620, 200);
  // The default button stands at the right end of the button row.
  f.win->Click(620 - 40, 200 - 32);
  // The repeated click and the Enter after the answer must add nothing; the one answer carries
  // checked = true from v.Checked.
  f.win->Click(620 - 40, 200 - 32);
  f.win->Key(ui::KeyEnter);
  EXPECT_EQ(f.s->answers, (std::vector<answer>{{3, "install", true}}));
}

// A disabled button answers neither Enter, its Default, nor Escape, its Cancel.
TEST(NativeWindow, DisabledButtonsNeverAnswer) {
  View v = upToDate(1);
  v.Buttons[0].Disabled = true;
  Fixture f(v);
  f.win->Key(ui::KeyEnter);
  f.win->Key(ui::KeyEscape);
  EXPECT_TRUE(f.s->answers.empty());
}

TEST(NativeWindow, ProgressAloneKeepsCheckboxAndSize) {
  View v = downloading(5, 0.1);
  v.Checkbox = true;
  v.Checked = true;
  Fixture f(v);
  ASSERT_FALSE(f.s->fits.empty());
  // The sizes are copied before the progress change so the list afterwards can be compared with
  // them.
  const auto fits = f.s->fits;
  // Same prompt: the checkbox keeps its state, whatever the view says.
  v.Progress = 0.5;
  v.Checked = false;
  f.set(v);
  EXPECT_EQ(f.s->fits, fits) << "a change of progress alone is not measured again";
  f.win->Key(ui::KeyEscape);
  // The answer carries true although the second view set Checked false, because prompt 5 did not
  // change.
  EXPECT_EQ(f.s->answers, (std::vector<answer>{{5, "cancel", true}}));
}

TEST(NativeWindow, FitFollowsButtonsAndContent) {
  struct Case {
    const char* label;
    View view;
    bool icon;
  } cases[] = {
      {"up to date", upToDate(1), false},
      {"up to date with an icon", upToDate(1), true},
      {"aside buttons", available(1, false), false},
      {"release", available(1, true), false},
  };
  // Each case builds a new Fixture at 480 × 148, so fits.back() is the size asked for by that case
  // alone.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    Fixture f(k.view, 480, 148, {}, false, k.icon);
    ASSERT_FALSE(f.s->fits.empty());
    const auto [w, h] = f.s->fits.back();
    // Widths are doubles, so this requires w > 123; the sums work out as 18+64+12+24+20 = 138 and
    // 18+12+24+20 = 74 below.
    EXPECT_GT(w, 40 + 84 - 1);
    if (k.icon) {
      EXPECT_GE(h, 18 + 64 + 12 + 24 + 20) << "the icon's minimum";
    } else if (k.view.Buttons.size() == 1) {
      EXPECT_LT(h, 18 + 64 + 12 + 24 + 20) << "no minimum without an icon";
    }
    EXPECT_GT(h, 18 + 12 + 24 + 20);
    if (k.view.Buttons.size() == 3) {
      // With three buttons the bound is 40+40+252+20-1 = 351, so w must exceed 351.
      EXPECT_GT(w, 40 + 40 + 3 * 84 + 2 * 10 - 1) << "the aside gap counts";
    }
  }
}

// A steady frame neither asks the session for its view again nor copies
// it: the notes would be copied whole on every frame. A change of the view
// shows in the next frame.
TEST(NativeWindow, SteadyFramesKeepTheView) {
  Fixture f(available(1, true), 620, 440);
  // Three settles first, so any allocations and reads of the first frames fall outside the counted
  // span.
  for (int i = 0; i < 3; ++i) f.settle();
  const int asked = f.s->currents;
  const std::uint64_t before = ui::uitest::Allocations();
  for (int i = 0; i < 5; ++i) f.settle();
  // The allocation counter must not move across five steady frames.
  EXPECT_EQ(ui::uitest::Allocations() - before, 0u);
  EXPECT_EQ(f.s->currents, asked);
  f.set(upToDate(2));
  // set fires the signal once and settle builds one frame, which must read the view exactly once
  // more.
  EXPECT_EQ(f.s->currents, asked + 1) << "asked again once, after the change";
  f.win->Key(ui::KeyEnter);
  EXPECT_EQ(f.s->answers, (std::vector<answer>{{2, "ok", false}})) << "the new view's buttons answer";
}

// Long notes build only the blocks in view; scrolling brings the last one
// in, and the first one goes.
TEST(NativeWindow, LongNotesBuildTheBlocksInView) {
  View v = available(1, true);
  std::string notes;
  // Each paragraph parses to one block, as the assertion below checks, so the notes hold 300
  // blocks.
  for (int i = 0; i < 300; ++i) notes += fmt::format("Paragraph {} of the notes.\n\n", i);
  v.Notes = markdown::Parse(notes);
  ASSERT_EQ(v.Notes.size(), 300u);
  Fixture f(v, 620, 440);
  // The accessibility tree stands in for what is built: a block absent from it was not built.
  const auto shown = [&](std::string_view text) {
    for (const platform::AccessNode& n : ui::detail::accessTree(f.win->Peek()).Nodes) {
      if (n.Label == text || n.Value == text) return true;
    }
    return false;
  };
  EXPECT_TRUE(shown("Paragraph 0 of the notes."));
  EXPECT_FALSE(shown("Paragraph 299 of the notes.")) << "a block far below the view is not built";
  // Scrolls by 400 at (300, 200) until the last paragraph appears, with 200 tries as a bound
  // against a hang; then the first paragraph must be gone.
  for (int i = 0; i < 200 && !shown("Paragraph 299 of the notes."); ++i) {
    f.win->Scroll(300, 200, 0, 400);
    f.settle();
  }
  EXPECT_TRUE(shown("Paragraph 299 of the notes."));
  EXPECT_FALSE(shown("Paragraph 0 of the notes."));
}

TEST(NativeWindow, ThemeSlots) {
  for (bool dark : {false, true}) {
    SCOPED_TRACE(dark ? "dark" : "light");
    ui::Theme base = dark ? *ui::DarkTheme() : *ui::LightTheme();
    base.FontSize = 17;
    // windowTheme overrides the slots checked here; Danger and FontSize pass through from base
    // unchanged.
    const ui::Theme t = windowTheme(base);
    EXPECT_EQ(t.Background, ui::Hex(dark ? "#1e1e1e" : "#ececec"));
    EXPECT_EQ(t.Surface, ui::Hex(dark ? "#5b5b5f" : "#ffffff"));
    EXPECT_EQ(t.Border, dark ? ui::RGBA(255, 255, 255, 38) : ui::RGBA(0, 0, 0, 38));
    EXPECT_EQ(t.Text, ui::Hex(dark ? "#f5f5f7" : "#1d1d1f"));
    EXPECT_EQ(t.TextMuted, ui::Hex(dark ? "#98989d" : "#6e6e73"));
    EXPECT_EQ(t.Accent, ui::Hex(dark ? "#0a84ff" : "#007aff"));
    // Hover is Surface mixed 5% toward black and pressed is Accent mixed 16%; the expectation
    // derives from t's own slots, so only the rule is checked.
    EXPECT_EQ(t.SurfaceHover, t.Surface.Mix(ui::RGBA(0, 0, 0), 0.05f));
    EXPECT_EQ(t.AccentPressed, t.Accent.Mix(ui::RGBA(0, 0, 0), 0.16f));
    EXPECT_EQ(t.Selection.A, 64);
    EXPECT_EQ(t.Focus.A, 140);
    EXPECT_EQ(t.Danger, base.Danger) << "other slots keep their values";
    EXPECT_EQ(t.FontSize, 17);
    EXPECT_EQ(notesPanel(dark), ui::Hex(dark ? "#141414" : "#ffffff"));
  }
}

TEST(NativeWindow, NotesDirection) {
  struct Case {
    const char* label;
    const char* md;
    bool rtl;
  } cases[] = {
      {"latin", "Hello שלום", false},
      {"hebrew first", "1. שלום world", true},
      {"arabic in a quote", "> مرحبا", true},
      {"digits then hebrew", "2026 — שלום", true},
      {"no letters", "1234 !!", false},
      {"link address not read", "[x](https://example.com) שלום", false},
      {"code read", "```\nשלום\n```", true},
      {"adlam", "𞤀", true},
      {"chinese first", "更新 שלום", false},
  };
  // By these cases the first letter with a direction decides: digits and punctuation are passed
  // over, code is read, a link's address is not, and text with no letters is left to right.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.label);
    EXPECT_EQ(rightToLeft(markdown::Parse(k.md)), k.rtl);
  }
}

// Right to left the bar fills from the right and the icon stands at the right.
TEST(NativeWindow, RightToLeftProbes) {
  for (bool rtl : {false, true}) {
    SCOPED_TRACE(rtl ? "rtl" : "ltr");
    // Only Title and RTL are set; the Title is non-empty, so the Fixture takes this Texts and the
    // other strings stay empty.
    frontend::Texts t{.Title = "Update", .RTL = rtl};
    {
      Fixture f(downloading(1, 0.42), 480, 148, t);
      const raster::Image img = f.win->Capture();
      const ui::Color accent = ui::Hex("#007aff");
      const auto at = [&](int x, int y) {
        // Four bytes per pixel: for a stride of 1920, pixel (30, 40) starts at byte 40·1920 + 30·4
        // = 76920.
        const std::uint8_t* px = &img.Pix[static_cast<size_t>(y * img.Stride + x * 4)];
        return ui::RGBA(px[2], px[1], px[0], px[3]);  // stored blue, green, red, alpha
      };
      // The bar runs from 20 to 460 below the title; probe a row through it.
      int row = -1;
      // Scans rows 20 to 99 at the filled end (x 450 right to left, x 30 left to right) for the
      // first pixel exactly equal to the accent.
      for (int y = 20; y < 100 && row < 0; ++y)
        if (at(rtl ? 450 : 30, y) == accent) row = y;
      ASSERT_GE(row, 0) << "the filled end of the bar";
      // At progress 0.42 the fill stops short of the far end, so the same row there must not be
      // the accent.
      EXPECT_NE(at(rtl ? 30 : 450, row), accent) << "the empty end";
    }
    {
      Fixture f(upToDate(1), 480, 148, t, false, true);
      const raster::Image img = f.win->Capture();
      const auto blue = [&](int x, int y) {
        const std::uint8_t* px = &img.Pix[static_cast<size_t>(y * img.Stride + x * 4)];
        // Red 0, green 122, blue 255 is the accent #007aff, compared byte for byte.
        return px[2] == 0 && px[1] == 122 && px[0] == 255;  // stored blue, green, red
      };
      EXPECT_EQ(blue(30, 40), !rtl) << "the icon at the left";
      EXPECT_EQ(blue(450, 40), rtl) << "the icon at the right";
    }
  }
}

// Pictures of the main views, left to right and right to left.
TEST(NativeWindowGolden, Views) {
  struct Case {
    const char* name;
    View view;
    double w, h;
    bool icon;
  } cases[] = {
      {"up-to-date", upToDate(1), 480, 148, true},
      {"downloading", downloading(1, 0.42), 480, 148, false},
      {"available-notes", available(1, true), 620, 440, true},
      {"hebrew-notes", hebrewNotes(1), 620, 440, false},
  };
  for (const Case& k : cases) {
    for (bool rtl : {false, true}) {
      // For example "native-up-to-date-rtl"; the name selects the stored picture and labels the
      // trace.
      const std::string name = std::string("native-") + k.name + (rtl ? "-rtl" : "");
      SCOPED_TRACE(name);
      // Full texts here, unlike RightToLeftProbes, so the release-notes heading and checkbox label
      // appear in the pictures.
      frontend::Texts t{.Title = "Update", .ReleaseNotes = "Release notes", .AutomaticDownloads = "Download updates automatically", .RTL = rtl};
      Fixture f(k.view, k.w, k.h, t, false, k.icon);
      // Compares the capture with the stored picture named name; a non-ok error carries its text
      // into the failure message.
      const base::Error err = ui::uitest::Golden(f.win->Capture(), name);
      EXPECT_TRUE(err.ok()) << err.Text();
    }
  }
}

}  // namespace
}  // namespace velk::updater::native
