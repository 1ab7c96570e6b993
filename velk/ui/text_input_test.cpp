// Text inputs in a window: the input method through the platform adapter,
// the write-back of edits into the program's variable, the setters, the
// single-line layout and the caret blink. The text engine gives every rune
// 10 points and every line 20 points.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <random>
#include <string>

#include <unicode/unistr.h>

#include "base/strings.h"
#include "velk/ui/editor.h"
#include "velk/ui/editor_test.h"
#include "velk/ui/engine.h"
#include "velk/ui/ime_client.h"
#include "velk/ui/input_layout.h"
#include "velk/ui/text_input.h"
#include "velk/ui/uitest/ime.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::State;

// A window with one text input 200 points wide at (20, 20) bound to value.
struct harness {
  // A 320 by 200 window at scale 1.
  uitest::Window w{{320, 200, 1}};
  std::string value;
  Element input, other;
  std::uint64_t id = 0;
  // each runs on every build; once runs on the next build only.
  std::function<void(Element)> each;  // runs on the input in every pass
  std::function<void(Element)> once;  // runs in the next pass only
  bool password = false, area = false, disabled = false;

  // setup runs before the first build, so it can set password, area or disabled.
  explicit harness(std::string v, std::function<void(harness&)> setup = nullptr) : value(std::move(v)) {
    if (setup) setup(*this);
    // Every build inside Attach uses the test text system; it is unset once attached.
    detail::setEngineTextSystem(&edittest::bidiSystem());
    w.Attach([this](Context& c) {
      Column(c).Padding(20).Gap(10).Children([&] {
        // A text area is 60 points high, a single-line input 24.
        input = (area ? TextAreaBase(c, &value) : TextInputBase(c, &value)).Width(200).Height(area ? 60 : 24);
        id = input.ID();
        if (password) input.Password();
        if (disabled) input.Disabled(true);
        if (each) each(input);
        if (once) {
          // once is moved out and cleared before it is called, so the callback runs in one pass
          // only and may set a new once.
          auto f = std::move(once);
          once = nullptr;
          f(input);
        }
        // A second focusable element gives focus somewhere else to go.
        other = Box(c).Size(50, 20).Focusable();
      });
    });
    detail::setEngineTextSystem(nullptr);
    // Builds the first frame, so input and id are set when the constructor returns.
    w.Frame();
  }
  // Finds the input's per-element state again by the id saved in the last build.
  State& st() { return *w.Peek().state(id); }
  editor& ed() { return *st().edit.get(); }
  // Focuses the input by a click and puts the caret at the end.
  void focus() {
    // (30, 30) lies inside the input, which starts at (20, 20).
    w.Click(30, 30);
    w.Settle();
    pass([](Element e) { e.SetTextSelection(1 << 20, 1 << 20); });
  }
  widgetTextInput& client() { return *ed().client; }
  uitest::ScriptedIME ime() { return uitest::ScriptedIME(w); }
  // Runs f on the input in one more build pass.
  void pass(std::function<void(Element)> f) {
    // Invalidate forces a rebuild and Settle runs it, so f sees the input within this call.
    once = std::move(f);
    w.Invalidate();
    w.Settle();
  }
};

// ---- The input method through the adapter -------------------------------------------

TEST(TextInputIME, VirtualTextAroundAnEmoji) {
  // In UTF-16 "a😀b" is 4 units (the emoji counts 2), so "xy" composed at the end is marked at
  // 4..6. Unit 2 falls inside the emoji (units 1..3), so the range's start snaps back to 1 and the
  // text is "😀bx" over 1..5.
  harness h("a\U0001F600b");
  h.focus();
  auto c = h.ime().Client();
  ASSERT_NE(c, nullptr);
  c->SetMarkedText(std::nullopt, "xy", {2, 2});
  EXPECT_EQ(c->MarkedRange(), (platform::TextRange{4, 6}));
  const platform::RangeText t = c->TextForRange({2, 5});
  EXPECT_EQ(t.Text, "\U0001F600bx") << "a start inside the emoji takes the whole emoji";
  EXPECT_EQ(t.Actual, (platform::TextRange{1, 5}));
  {
    SCOPED_TRACE("a selection inside the composition's emoji snaps to its rune");
    // Unit 1 is inside the composition's emoji, so the selection snaps to its start 0, and the
    // client reports 4 + 0.
    c->SetMarkedText(std::nullopt, "\U0001F600z", {1, 1});
    EXPECT_EQ(h.ed().composeSelected, (text::Range{0, 0}));
    EXPECT_EQ(c->Selection().Range, (platform::TextRange{4, 4}));
    c->SetMarkedText(std::nullopt, "\U0001F600z", {1, 3});
    EXPECT_EQ(h.ed().composeSelected, (text::Range{0, 3}));
    EXPECT_EQ(h.ed().composeCaret, 2);
  }
  {
    SCOPED_TRACE("an empty marked text removes the composition");
    // The buffer still holds the original text.
    c->SetMarkedText(std::nullopt, "", {0, 0});
    EXPECT_FALSE(c->MarkedRange());
    EXPECT_EQ(h.ed().String(), "a\U0001F600b");
  }
  {
    SCOPED_TRACE("unmarking keeps the text and the composition's step");
    // UnmarkText moves "qq" into the buffer while the composition stays active.
    c->SetMarkedText(std::nullopt, "qq", {2, 2});
    c->UnmarkText();
    EXPECT_EQ(h.ed().String(), "a\U0001F600bqq");
    EXPECT_TRUE(h.ed().compositionActive);
    EXPECT_FALSE(c->MarkedRange());
  }
}

// The done-when scenario: pinyin composed over a selected word of an input
// holding an emoji; the variable holds the result after the next frame, and
// one undo restores the word.
TEST(TextInputIME, PinyinOverASelectedWordUndoesInOneStep) {
  harness h("a\U0001F600 word");
  h.focus();
  // Runes 3..7 select "word" in "a😀 word".
  h.pass([](Element e) { e.SetTextSelection(3, 7); });
  uitest::ScriptedIME ime = h.ime();
  ime.Pinyin("nihao", "\u4f60\u597d");
  EXPECT_EQ(h.ed().String(), "a\U0001F600 \u4f60\u597d");
  EXPECT_EQ(h.value, "a\U0001F600 word") << "written back in the next frame";
  h.w.Settle();
  EXPECT_EQ(h.value, "a\U0001F600 \u4f60\u597d");
  ASSERT_GE(ime.Log.size(), 4u);
  // In units, a is 1 and the emoji 2, so "word" starts at 4 and ends at 8.
  EXPECT_EQ(ime.Log[0], "selection 4..8") << "UTF-16 units: the emoji counts two";
  EXPECT_EQ(ime.Log[1], "marked none");
  EXPECT_EQ(ime.Log[3].rfind("bounds ", 0), 0u) << ime.Log[3];
  EXPECT_NE(ime.Log[3].find(" ok"), std::string::npos) << ime.Log[3];
  // Super+Z undoes the whole composition in one step, and the next frame writes the word back.
  h.w.Key(KeyZ, ModSuper);
  h.w.Settle();
  EXPECT_EQ(h.value, "a\U0001F600 word");
}

TEST(TextInputIME, Scripts) {
  struct Row {
    const char* name;
    std::function<void(uitest::ScriptedIME&)> script;
    const char* want;
  };
  // Each script starts from "caf" with the caret at its end. Dictation and reconversion replace
  // units 0..3, the whole text.
  const Row rows[] = {
      {"dead key", [](uitest::ScriptedIME& i) { i.DeadKey("\u00b4", "\u00e9"); }, "caf\u00e9"},
      {"hangul", [](uitest::ScriptedIME& i) { i.Hangul({"\u3131", "\uac00", "\uac01"}); }, "caf\uac01"},
      {"dictation over a range", [](uitest::ScriptedIME& i) { i.Dictation({0, 3}, "tea"); }, "tea"},
      {"reconversion", [](uitest::ScriptedIME& i) { i.Reconvert({0, 3}, "kafe", "\u30ab\u30d5\u30a7"); },
       "\u30ab\u30d5\u30a7"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    harness h("caf");
    h.focus();
    uitest::ScriptedIME ime = h.ime();
    r.script(ime);
    h.w.Settle();
    EXPECT_EQ(h.value, r.want);
    EXPECT_FALSE(ime.Log.empty());
  }
}

TEST(TextInputIME, SelectionReportsOnlyTheCaretsVisualRange) {
  harness h("abcdefghij");
  h.focus();
  editor& e = h.ed();
  e.sel.visualSelection = true;
  // Caret 5 lies in the piece {4, 6}, the only piece reported.
  e.sel.selected = {{0, 2}, {4, 6}, {8, 10}};
  e.sel.caret = 5;
  const platform::TextSelection s = h.client().Selection();
  EXPECT_EQ(s.Range, (platform::TextRange{4, 6}));
}

TEST(TextInputIME, PasswordShowsOnlyItsComposition) {
  harness h("secret", [](harness& x) { x.password = true; });
  h.focus();
  widgetTextInput& c = h.client();
  // A password input shows the input method only its composition, so the selection starts at 0
  // although the caret is after "secret".
  EXPECT_EQ(c.Selection().Range, (platform::TextRange{0, 0}));
  c.SetMarkedText(std::nullopt, "ab", {2, 2});
  EXPECT_EQ(c.TextForRange({0, 100}).Text, "ab");
  EXPECT_EQ(c.MarkedRange().first, (platform::TextRange{0, 2}));
  // Point lookup reports failure over a password.
  EXPECT_FALSE(c.IndexForPoint({30, 10}).second);
}

TEST(TextInputIME, BoundsOfARangeMeasureItsFirstLetter) {
  harness h("hello world");
  h.focus();
  widgetTextInput& c = h.client();
  // At 10 points a rune, the range 0..5 measures only its first letter.
  const TextInputClient::Bounds five = c.BoundsForRange({0, 5});
  EXPECT_EQ(five.Rect.W, 10) << "one letter";
  EXPECT_EQ(five.Actual, (platform::TextRange{0, 1}));
  EXPECT_TRUE(five.Ok);
  const TextInputClient::Bounds caret = c.BoundsForRange({3, 3});
  EXPECT_EQ(caret.Rect.W, 1);
  // A caret is 1 point wide; at 3 it sits 3 runes × 10 points to the right.
  EXPECT_EQ(caret.Rect.X, five.Rect.X + 30);
}

TEST(TextInputIME, KeysQueuedBeforeACallAreAppliedFirst) {
  harness h("ab");
  h.focus();
  detail::EditEvent ev;
  ev.kind = 1, ev.text = "cd";
  // The queued event inserts "cd". Asking for the selection applies it first, so the caret is at
  // 4.
  detail::hooks::editorQueue(h.w.Peek(), &h.st(), ev);
  EXPECT_EQ(h.client().Selection().Range, (platform::TextRange{4, 4}));
  EXPECT_EQ(h.ed().String(), "abcd");
}

// Virtual positions and UTF-16 offsets convert onto rune boundaries both
// ways, on texts with characters outside the Basic Multilingual Plane
// (ICU's UTF-16 length as the oracle).
TEST(TextInputIME, ConversionsRoundTrip) {
  std::mt19937 rng(7);
  // rng() % 5 draws from the first five pieces only.
  const char* pieces[] = {"a", "\u00e9", "\u4f60", "\U0001F600", "\U00010348", "\n"};
  for (int round = 0; round < 200; ++round) {
    std::string text, comp;
    for (int i = static_cast<int>(rng() % 8); i > 0; --i) text += pieces[rng() % 5];
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) comp += pieces[rng() % 5];
    editor e;
    e.setText(text);
    e.sel.caret = static_cast<int>(rng() % static_cast<unsigned>(e.buf.n + 1));
    e.compose = comp;
    // A client over a bare editor, with no window.
    widgetTextInput c(&e, nullptr, 0);
    const std::string shown = e.displayText();
    // ICU's UTF-16 length of the shown text is the oracle.
    const int total = icu::UnicodeString::fromUTF8(shown).length();
    const int runes = static_cast<int>(base::RuneCount(shown));
    ASSERT_EQ(c.virtualUnits(runes), total);
    std::size_t byte = 0;
    for (int r = 0; r <= runes; ++r) {
      const int u = c.virtualUnits(r);
      ASSERT_EQ(u, icu::UnicodeString::fromUTF8(std::string_view(shown).substr(0, byte)).length()) << shown;
      ASSERT_EQ(c.virtualRune(u), r) << shown << " rune " << r;
      // Advances one rune, so the prefix stays on the next rune boundary.
      if (byte < shown.size()) byte += base::DecodeRune(std::string_view(shown).substr(byte)).width;
    }
    // Every unit offset, even one inside a surrogate pair, maps to a rune starting at or before
    // it, and that rune's own offset maps back to it.
    for (int u = 0; u <= total; ++u) {
      const int r = c.virtualRune(u);
      ASSERT_LE(c.virtualUnits(r), u);
      ASSERT_EQ(c.virtualRune(c.virtualUnits(r)), r);
    }
  }
}

}  // namespace
}  // namespace velk::ui
