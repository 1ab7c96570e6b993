/*
 * Tests markedCaretUTF16, and how the engine reports text-input state to the host and routes typed
 * text, marked text, keys and commands to a raw input handler. A uitest window hosts a focusable
 * box whose caret declaration and command answers each test can vary, and the window's surface
 * records every state the host receives.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace detail {
std::int64_t markedCaretUTF16(std::string_view text, std::int64_t caret);
}
namespace {

TEST(TextInput, MarkedCaretInUTF16Units) {
  struct Case {
    const char* name;
    std::string_view text;
    std::int64_t caret, want;
  };
  // Carets count code points, and each astral code point adds two units: "😀a" with caret 2 gives 2
  // + 1 = 3.
  const Case cases[] = {
      {"U+1F600 then \"a\", caret 2", "\xF0\x9F\x98\x80" "a", 2, 3},
      {"caret after the astral character only", "\xF0\x9F\x98\x80" "a", 1, 2},
      {"a caret past the end is clamped", "ab\xC3\xA9", 9, 3},
      {"a negative caret is 0", "ab", -4, 0},
      {"empty", "", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(detail::markedCaretUTF16(c.text, c.caret), c.want);
  }
}

// A raw-input element with or without a declared caret.
struct Raw {
  uitest::Window w;
  // caret decides whether the box declares a text caret. takePaste and takeMatch decide whether
  // the handler takes the two paste commands.
  bool caret = true, takePaste = true, takeMatch = false;
  std::vector<InputEvent> events;
  std::uint64_t id = 0;
  Raw() {
    w.Attach([this](Context& c) {
      Element e = Box(c).Absolute().Left(20).Top(10).Size(100, 30).Focusable();
      id = e.ID();
      // The box is placed at (20, 10), so this caret at (5, 2) reaches the host as (25, 12).
      if (caret) e.TextCaret(Rect{5, 2, 1, 20});
      e.HandleInput([this](const InputEvent& ev) {
        events.push_back(ev);
        // The return value tells the engine whether the event was taken; any other event is always
        // taken.
        if (ev.Kind == InputCommand) return ev.Text == "paste" ? takePaste : ev.Text == "pasteAndMatchStyle" && takeMatch;
        return true;
      });
    });
    w.Frame();
  }
  void focus() {
    // Focus is set directly on the committed state, and settling lets the engine report the new
    // text-input state.
    w.Peek().committed.focused = id;
    w.Invalidate(), w.Settle();
  }
  const platform::TextInputState& last() { return w.Surface().TextInputs.back(); }
};

TEST(TextInput, RawHandlerWithCaretGetsTextAndTheHostHearsActive) {
  Raw r;
  r.focus();
  ASSERT_FALSE(r.w.Surface().TextInputs.empty());
  EXPECT_TRUE(r.last().Active);
  EXPECT_TRUE(r.last().RawKeys) << "it reads keys itself";
  // Box origin plus caret offset: 20 + 5 and 10 + 2.
  EXPECT_EQ(r.last().Caret, (platform::RectF{25, 12, 1, 20}));
  r.w.Type("é");
  ASSERT_EQ(r.events.size(), 1u);
  EXPECT_EQ(r.events[0].Kind, InputText);
  EXPECT_EQ(r.events[0].Text, "é");
  r.w.Mark("ka", 1);
  EXPECT_EQ(r.events.back().Kind, InputMarkedText);
  EXPECT_EQ(r.events.back().Caret, 1);
  r.w.WindowFocus(false);
  EXPECT_FALSE(r.last().Active) << "losing window focus hands an inactive state over";
}

// Keys reach the handler with the modifiers shortcuts read and, where the
// platform tells them apart, the modifier keys as pressed.
TEST(TextInput, KeysCarryTheModifierKeysAsPressed) {
  Raw r;
  r.focus();
  struct Case {
    const char* name;
    Modifiers mods;
    std::optional<Modifiers> physical;
    Modifiers pressed;
  };
  const Case cases[] = {
      {"Linux's Ctrl: Super to shortcuts, Ctrl as pressed", ModSuper, ModCtrl, ModCtrl},
      {"Linux's Super: Ctrl to shortcuts, Super as pressed", ModCtrl | ModShift, ModSuper | ModShift,
       ModSuper | ModShift},
      {"a platform that lays them out as pressed", ModSuper, std::nullopt, ModSuper},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    r.events.clear();
    platform::SurfaceEvent e;
    e.Key = KeyLetter('c'), e.Mods = c.mods, e.PhysicalMods = c.physical;
    for (platform::SurfaceEventKind kind : {platform::kEventKeyDown, platform::kEventKeyUp}) {
      e.Kind = kind;
      r.w.Event(e);
    }
    ASSERT_EQ(r.events.size(), 2u);
    for (const InputEvent& got : r.events) {
      EXPECT_EQ(got.Mods, c.mods);
      EXPECT_EQ(got.PressedMods(), c.pressed);
    }
  }
}

TEST(TextInput, WithoutCaretTheHostHearsInactive) {
  Raw r;
  r.focus();
  ASSERT_FALSE(r.w.Surface().TextInputs.empty());
  ASSERT_TRUE(r.last().Active) << "with a caret the input is active";
  const std::size_t heard = r.w.Surface().TextInputs.size();
  r.caret = false;
  // Rebuilding without TextCaret leaves the element not taking text, so the state sent turns
  // inactive.
  r.w.Invalidate(), r.w.Settle();
  ASSERT_GT(r.w.Surface().TextInputs.size(), heard) << "the host hears the change";
  EXPECT_FALSE(r.last().Active);
}

TEST(TextInput, PasteAndMatchStyleFallsBackToPaste) {
  struct Case {
    const char* name;
    bool takeMatch;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {"ignored: a second command \"paste\"", false, {"pasteAndMatchStyle", "paste"}},
      {"taken: nothing more", true, {"pasteAndMatchStyle"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Raw r;
    r.takeMatch = c.takeMatch;
    r.focus();
    r.w.Command("pasteAndMatchStyle");
    std::vector<std::string> got;
    for (const InputEvent& e : r.events) got.push_back(e.Text);
    EXPECT_EQ(got, c.want);
  }
}

TEST(TextInput, UnchangedUpdatesCallTheHostOnce) {
  Raw r;
  r.focus();
  std::size_t n = r.w.Surface().TextInputs.size();
  // The engine compares each new state with the last one sent, so repeated updates and pointer
  // moves send nothing.
  r.w.Peek().updateTextInput();
  r.w.Peek().updateTextInput();
  r.w.Move(1, 1);
  EXPECT_EQ(r.w.Surface().TextInputs.size(), n);
}

}  // namespace
}  // namespace velk::ui
