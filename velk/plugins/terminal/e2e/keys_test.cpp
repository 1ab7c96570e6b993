// Keys typed with xdotool into a real window that shows a terminal, read by
// keys-probe on the terminal's pseudo-terminal: Ctrl chords reach the program
// as Ctrl (raw bytes, then what the line discipline makes of them), the
// Super key is no Ctrl, the copy and paste bindings of Linux work, and a menu
// shortcut on Ctrl answers outside the terminal.
#include <stdlib.h>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/file.h"
#include "base/strings.h"
#include "velk/app.h"
#include "velk/internal/gtk/gtktest/gtktest.h"
#include "velk/menu.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/plugins/terminal/view.h"
#include "velk/ui/ui.h"
#include "velk/window.h"

namespace velk::terminal {
namespace {

namespace gtktest = gtk::gtktest;

// Steps the loop until `predicate` holds; false after the bound (a guard
// against a hang, not a measure of speed).
bool until(const std::function<bool()>& predicate) { return gtktest::Until(backend(), predicate); }

// Lets the loop turn for a moment: keys typed after a click wait for it.
void settle() { gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300)); }

std::string hexOf(std::string_view s) {
  std::string out;
  for (char c : s) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

// What keys-probe wrote, a fact a line.
class Probe {
 public:
  explicit Probe(std::string path) : path_(std::move(path)) {}
  const std::string& path() const { return path_; }
  // The facts not taken yet.
  std::vector<std::string> fresh() {
    base::Result<std::string> all = base::ReadFile(path_);
    std::vector<std::string> out;
    if (!all) return out;
    const std::string text(base::TrimSpace(*all));
    std::vector<std::string_view> lines = base::Split(text, "\n");
    for (std::size_t i = taken_; i < lines.size() && !lines[i].empty(); ++i) out.emplace_back(lines[i]);
    return out;
  }
  // Waits until the facts since the last call end with `last`, and gives
  // them (what came by the bound when they never do).
  std::vector<std::string> upTo(const std::string& last) {
    std::vector<std::string> got;
    until([&] {
      got = fresh();
      return !got.empty() && got.back() == last;
    });
    taken_ += got.size();
    return got;
  }

 private:
  std::string path_;
  std::size_t taken_ = 0;
};

struct Shown {
  ui::Rect outside, term;  // the text input's and the terminal's boxes, points
  std::string text;        // the text input's value
};

// Clicks at a point of the window's content and waits until the window
// manager has let the click through.
void clickAt(const std::shared_ptr<Window>& w, ui::Rect r) {
  const Rectangle c = w->ContentBounds();
  ASSERT_FALSE(gtktest::Xdo({"mousemove", "--sync", std::to_string(c.X + static_cast<std::int64_t>(r.X + r.W / 2)),
                             std::to_string(c.Y + static_cast<std::int64_t>(r.Y + r.H / 2))}));
  ASSERT_FALSE(gtktest::Xdo({"click", "1"}));
  ASSERT_TRUE(until([] { return gtktest::ButtonsReleased(); }));
  settle();
}

TEST(TerminalKeys, CtrlChordsReachTheProgramAndMenuShortcutsStayOutside) {
  if (vt::vttest::StandinPath().empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  ::setenv("VELK_GHOSTTY_VT", vt::vttest::StandinPath().c_str(), 1);
  const std::string dir = App.Path("userData").value();
  Probe probe(dir + "/keys.log");

  base::Result<std::shared_ptr<Terminal>> t =
      New({.Command = {VELK_KEYS_PROBE, probe.path()}, .Font = {.Family = "DejaVu Sans Mono", .Size = 13}});
  ASSERT_TRUE(t) << t.error().Text();
  std::shared_ptr<Terminal> term = *t;
  auto shown = std::make_shared<Shown>();
  int marks = 0;
  App.SetMenu(NewMenu({NewMenuItem({.Label = "Tools",
                                    .Submenu = {NewMenuItem({.Label = "Mark",
                                                             .Accelerator = "CmdOrCtrl+T",
                                                             .Click = [&](MenuItem&, Window*) { ++marks; }})}})}));
  std::shared_ptr<Window> w = NewWindow(
      {.Title = "terminal keys", .Width = 640, .Height = 400, .Content = ui::View([shown, term](ui::Context& c) {
         ui::Column(c).Fill().Padding(12).Gap(12).Children([&] {
           shown->outside = ui::TextInput(c, &shown->text).Width(320).Bounds();
           ui::Element v = View(c, term).Fill().AutoFocus();
           shown->term = v.Bounds();
         });
       })});
  ASSERT_TRUE(until([&] { return w->IsVisible() && w->native && gtktest::Managed(*w->native); }));
  ASSERT_TRUE(until([&] { return shown->term.W > 0; }));
  ASSERT_EQ(probe.upTo("ready raw"), std::vector<std::string>{"ready raw"});
  clickAt(w, shown->term);
  ASSERT_TRUE(until([&] { return w->IsFocused(); }));

  // Raw: every chord is its byte; Super+C is the desktop's and sends
  // nothing; Ctrl+T is the terminal's, not the menu's; Return ends.
  ASSERT_FALSE(gtktest::Xdo({"key", "--delay", "40", "ctrl+c", "ctrl+u", "ctrl+d", "ctrl+z", "ctrl+backslash",
                             "ctrl+bracketleft", "super+c", "ctrl+t", "ctrl+w", "Return"}));
  EXPECT_EQ(probe.upTo("ready line"),
            (std::vector<std::string>{"byte 03", "byte 15", "byte 04", "byte 1a", "byte 1c", "byte 1b", "byte 14", "byte 17",
                                      "byte 0d", "ready line"}));
  EXPECT_EQ(marks, 0);

  // Lines: Ctrl+U kills what was typed before it, Ctrl+C interrupts.
  ASSERT_FALSE(gtktest::Xdo({"type", "--delay", "40", "abc"}));
  ASSERT_FALSE(gtktest::Xdo({"key", "--delay", "40", "ctrl+u", "d", "Return"}));
  EXPECT_EQ(probe.upTo("line " + hexOf("d\n")), std::vector<std::string>{"line " + hexOf("d\n")});
  ASSERT_FALSE(gtktest::Xdo({"key", "ctrl+c"}));
  EXPECT_EQ(probe.upTo("sigint"), std::vector<std::string>{"sigint"});

  // Copy with Ctrl+Shift+C and Ctrl+Insert (after Ctrl+Shift+A selects all),
  // paste with Ctrl+Shift+V.
  for (const char* copy : {"ctrl+shift+c", "ctrl+Insert"}) {
    SCOPED_TRACE(copy);
    backend().Clipboard().WriteText("");
    ASSERT_FALSE(gtktest::Xdo({"key", "--delay", "40", "ctrl+shift+a", copy}));
    EXPECT_TRUE(until([] { return backend().Clipboard().ReadText().find("KEYSPROBE") != std::string::npos; }))
        << "the clipboard holds \"" << backend().Clipboard().ReadText() << "\"";
  }
  backend().Clipboard().WriteText("pasted words");
  ASSERT_FALSE(gtktest::Xdo({"key", "--delay", "40", "ctrl+shift+v", "Return"}));
  EXPECT_EQ(probe.upTo("line " + hexOf("pasted words\n")), std::vector<std::string>{"line " + hexOf("pasted words\n")});

  // Outside the terminal, in a text input, Ctrl+T is the menu's again.
  clickAt(w, shown->outside);
  ASSERT_FALSE(gtktest::Xdo({"type", "hi"}));
  ASSERT_TRUE(until([&] { return shown->text == "hi"; })) << "the text input holds \"" << shown->text << "\"";
  ASSERT_FALSE(gtktest::Xdo({"key", "ctrl+t"}));
  EXPECT_TRUE(until([&] { return marks == 1; }));
  EXPECT_EQ(shown->text, "hi");
  clickAt(w, shown->term);
  ASSERT_FALSE(gtktest::Xdo({"key", "--delay", "40", "z", "Return", "ctrl+d"}));
  EXPECT_EQ(probe.upTo("eof"), (std::vector<std::string>{"line " + hexOf("z\n"), "eof"}));
  EXPECT_EQ(marks, 1);

  if (HasFailure()) {
    if (base::Result<gtktest::Image> shot = gtktest::Screenshot(*w->native)) (void)gtktest::SavePNG(*shot, "terminal-keys.png");
  }
  w->Close();
  (void)term->Close();
  backend().Clipboard().WriteText("");
}

}  // namespace
}  // namespace velk::terminal
