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
#include "velk/ui/text/editor.h"
#include "velk/ui/text/editor_test.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/text/ime_client.h"
#include "velk/ui/text/input_layout.h"
#include "velk/ui/text/text_buffer.h"
#include "velk/ui/text/text_input.h"
#include "velk/ui/uitest/ime.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/internal/text/system_test_peer.h"

namespace velk::ui {
namespace {

using detail::State;

// A window with one text input 200 points wide at (20, 20) bound to value.
struct harness {
  // A 320 by 200 window at scale 1, so window points and layout points are the same and the click
  // coordinates below can be worked out from the layout by hand.
  uitest::Window w{{320, 200, 1}};
  std::string value;
  Element input, other;
  std::uint64_t id = 0;
  // Kept for the whole test and applied after the password and disabled flags, so it can override
  // them in every pass.
  std::function<void(Element)> each;  // runs on the input in every pass
  std::function<void(Element)> once;  // runs in the next pass only
  bool password = false, area = false, disabled = false;

  // The setup runs before Attach, so flags set there (password, area, each) already hold in the
  // first build pass. The engine text system is installed only around Attach and cleared right
  // after.
  explicit harness(std::string v, std::function<void(harness&)> setup = nullptr) : value(std::move(v)) {
    if (setup) setup(*this);
    detail::setEngineTextSystem(&edittest::bidiSystem());
    w.Attach([this](Context& c) {
      Column(c).Padding(20).Gap(10).Children([&] {
        // The column's padding puts the input at (20, 20). It is 200 wide, 24 high (60 for an
        // area) and set at font size 20; at 10 points a rune, twenty runes fill its width.
        input = (area ? TextAreaBase(c, &value) : TextInputBase(c, &value)).Width(200).Height(area ? 60 : 24).FontSize(20);
        // Read again in every pass; st() looks the element's state up by it, so it must be set
        // before st() is called.
        id = input.ID();
        if (password) input.Password();
        if (disabled) input.Disabled(true);
        if (each) each(input);
        // once is moved out and cleared before it is called, so f runs in exactly one pass, even
        // if it triggers another pass itself.
        if (once) {
          auto f = std::move(once);
          once = nullptr;
          f(input);
        }
        // Laid out below the input after the 10-point gap: x 20 to 70, y 54 to 74. A click at (40,
        // 64) therefore moves the focus here.
        other = Box(c).Size(50, 20).Focusable();
      });
    });
    detail::setEngineTextSystem(nullptr);
    // The first frame builds and lays out the window, so state(id) exists once the constructor
    // returns.
    w.Frame();
  }
  // Dereferences the state of the current id without a check; it is valid only after a frame has
  // built the input.
  State& st() { return *w.Peek().state(id); }
  editor& ed() { return *st().edit.get(); }
  // Focuses the input by a click and puts the caret at the end.
  void focus() {
    // (30, 30) lies inside the input's box, x 20 to 220 and y 20 to 44.
    w.Click(30, 30);
    w.Settle();
    // 1 << 20 is past any text used here, and the selection is clamped to the text's length (see
    // OnePassOptionsAndSelection), so it lands on the end.
    pass([](Element e) { e.SetTextSelection(1 << 20, 1 << 20); });
  }
  widgetTextInput& client() { return *ed().client; }
  // Each call wraps the window in a new scripted input method; tests keep one when they need its
  // Log.
  uitest::ScriptedIME ime() { return uitest::ScriptedIME(w); }
  // Runs f on the input in one more build pass.
  void pass(std::function<void(Element)> f) {
    once = std::move(f);
    // Invalidating makes Settle run a build pass, so once is applied in that pass.
    w.Invalidate();
    w.Settle();
  }
};

// ---- The input method through the adapter -------------------------------------------

// A text input has a baseline, its first line's: in a row aligned by
// baselines a label lines up with the input's text, not its bottom edge.
TEST(TextInputLayout, BaselineIsItsTextsFirstLine) {
  // Both kinds of input are checked: the single-line one and the multi-line area.
  for (bool area : {false, true}) {
    SCOPED_TRACE(area ? "area" : "line");
    uitest::ViewWindow f;
    std::string value = "hello";
    detail::Node *label = nullptr, *input = nullptr;
    f.view = [&](Context& c) {
      Row(c).AlignItems(AlignBaseline).Children([&] {
        label = detail::nodeOf(Text(c, "Name"));
        Element in = area ? TextAreaBase(c, &value) : TextInput(c, &value);
        input = detail::nodeOf(in.Padding(12).Width(120));
      });
    };
    f.frame();
    f.frame();
    // The node's first text line together with its origin offset inside the node; adding node y,
    // origin and the line's baseline gives the baseline in window space.
    const auto [line, origin] = detail::inputFirstLine(*input);
    ASSERT_NE(line, nullptr);
    ASSERT_TRUE(label->tl && !label->tl->Lines.empty());
    const float label_base = label->y + label->tl->Lines[0].Baseline;
    EXPECT_NEAR(label_base, input->y + origin + line->Baseline, 0.01);
    // Bottom padding is 12, so a label aligned to the bottom edge would sit at or below input->y +
    // h - 12.
    EXPECT_LT(label_base, input->y + input->h - 12) << "above the input's bottom padding";
  }
}

TEST(TextInputIME, VirtualTextAroundAnEmoji) {
  // a, then the emoji (one rune, two UTF-16 units), then b: units 0, 1 to 3 and 3 to 4, four units
  // in total.
  harness h("a\U0001F600b");
  h.focus();
  auto c = h.ime().Client();
  ASSERT_NE(c, nullptr);
  // With no replacement range the composition goes in at the caret, unit 4, so "xy" takes units 4
  // to 6.
  c->SetMarkedText(std::nullopt, "xy", {2, 2});
  EXPECT_EQ(c->MarkedRange(), (platform::TextRange{4, 6}));
  // Unit 2 falls between the emoji's two units, so the start moves back to 1; unit 5 ends after x.
  // The text returned is emoji, b, x.
  const platform::RangeText t = c->TextForRange({2, 5});
  EXPECT_EQ(t.Text, "\U0001F600bx") << "a start inside the emoji takes the whole emoji";
  EXPECT_EQ(t.Actual, (platform::TextRange{1, 5}));
  {
    SCOPED_TRACE("a selection inside the composition's emoji snaps to its rune");
    // Inside the marked text the emoji takes units 0 to 2, so selection offset 1 snaps to 0;
    // reported in the whole text that is 4 + 0.
    c->SetMarkedText(std::nullopt, "\U0001F600z", {1, 1});
    EXPECT_EQ(h.ed().composeSelected, (text::Range{0, 0}));
    EXPECT_EQ(c->Selection().Range, (platform::TextRange{4, 4}));
    // Only the start, which is inside the emoji, snaps; the end at 3, after z, is kept.
    c->SetMarkedText(std::nullopt, "\U0001F600z", {1, 3});
    EXPECT_EQ(h.ed().composeSelected, (text::Range{0, 3}));
    EXPECT_EQ(h.ed().composeCaret, 2);
  }
  {
    SCOPED_TRACE("an empty marked text removes the composition");
    c->SetMarkedText(std::nullopt, "", {0, 0});
    EXPECT_FALSE(c->MarkedRange());
    EXPECT_EQ(h.ed().String(), "a\U0001F600b");
  }
  {
    SCOPED_TRACE("unmarking keeps the text and the composition's step");
    c->SetMarkedText(std::nullopt, "qq", {2, 2});
    // The marked text stays as plain text after b and the composition's undo step is still open,
    // while the platform sees no marked range.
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
  // Runes 3 to 7 of "a😀 word" are the word "word"; in UTF-16 that is 4 to 8, which the log
  // reports.
  h.pass([](Element e) { e.SetTextSelection(3, 7); });
  uitest::ScriptedIME ime = h.ime();
  ime.Pinyin("nihao", "\u4f60\u597d");
  EXPECT_EQ(h.ed().String(), "a\U0001F600 \u4f60\u597d");
  // The editor changes at once, but the bound variable is written only by the next frame.
  EXPECT_EQ(h.value, "a\U0001F600 word") << "written back in the next frame";
  h.w.Settle();
  EXPECT_EQ(h.value, "a\U0001F600 \u4f60\u597d");
  ASSERT_GE(ime.Log.size(), 4u);
  EXPECT_EQ(ime.Log[0], "selection 4..8") << "UTF-16 units: the emoji counts two";
  EXPECT_EQ(ime.Log[1], "marked none");
  // Log[3] must be a bounds query that succeeded; Log[2] is not checked.
  EXPECT_EQ(ime.Log[3].rfind("bounds ", 0), 0u) << ime.Log[3];
  EXPECT_NE(ime.Log[3].find(" ok"), std::string::npos) << ime.Log[3];
  // Super+Z is undo; because the whole composition is one step, a single undo brings back "word".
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
  const Row rows[] = {
      {"dead key", [](uitest::ScriptedIME& i) { i.DeadKey("\u00b4", "\u00e9"); }, "caf\u00e9"},
      {"hangul", [](uitest::ScriptedIME& i) { i.Hangul({"\u3131", "\uac00", "\uac01"}); }, "caf\uac01"},
      {"dictation over a range", [](uitest::ScriptedIME& i) { i.Dictation({0, 3}, "tea"); }, "tea"},
      {"reconversion", [](uitest::ScriptedIME& i) { i.Reconvert({0, 3}, "kafe", "\u30ab\u30d5\u30a7"); },
       "\u30ab\u30d5\u30a7"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Every row starts from "caf" focused with the caret at the end, so the dead key and the
    // Hangul steps append there, while dictation and reconversion replace units 0 to 3, the whole
    // text.
    harness h("caf");
    h.focus();
    uitest::ScriptedIME ime = h.ime();
    r.script(ime);
    h.w.Settle();
    EXPECT_EQ(h.value, r.want);
    // Each script must have reached the platform adapter; an empty log would mean it went straight
    // to the editor.
    EXPECT_FALSE(ime.Log.empty());
  }
}

TEST(TextInputIME, SelectionReportsOnlyTheCaretsVisualRange) {
  harness h("abcdefghij");
  h.focus();
  editor& e = h.ed();
  e.sel.visualSelection = true;
  // Three separate visual ranges; the caret at 5 lies only in 4 to 6, and that is the one
  // reported.
  e.sel.selected = {{0, 2}, {4, 6}, {8, 10}};
  e.sel.caret = 5;
  const platform::TextSelection s = h.client().Selection();
  EXPECT_EQ(s.Range, (platform::TextRange{4, 6}));
}

TEST(TextInputIME, PasswordShowsOnlyItsComposition) {
  harness h("secret", [](harness& x) { x.password = true; });
  h.focus();
  widgetTextInput& c = h.client();
  // The password's text is not shown to the input method, so the caret reports as 0 even though it
  // is at the end of "secret".
  EXPECT_EQ(c.Selection().Range, (platform::TextRange{0, 0}));
  c.SetMarkedText(std::nullopt, "ab", {2, 2});
  // Asked for up to 100 units, the client gives back only the composition "ab", which is all the
  // virtual text holds.
  EXPECT_EQ(c.TextForRange({0, 100}).Text, "ab");
  EXPECT_EQ(c.MarkedRange().first, (platform::TextRange{0, 2}));
  // A point is never mapped to an index inside a password.
  EXPECT_FALSE(c.IndexForPoint({30, 10}).second);
}

TEST(TextInputIME, BoundsOfARangeMeasureItsFirstLetter) {
  harness h("hello world");
  h.focus();
  widgetTextInput& c = h.client();
  const TextInputClient::Bounds five = c.BoundsForRange({0, 5});
  // At 10 points a rune the first letter alone is 10 wide, and Actual reports that only unit 0 to
  // 1 was measured.
  EXPECT_EQ(five.Rect.W, 10) << "one letter";
  EXPECT_EQ(five.Actual, (platform::TextRange{0, 1}));
  EXPECT_TRUE(five.Ok);
  const TextInputClient::Bounds caret = c.BoundsForRange({3, 3});
  EXPECT_EQ(caret.Rect.W, 1);
  // A collapsed range gives a caret 1 wide; at 3 runes of 10 points it lies 30 to the right of the
  // first letter.
  EXPECT_EQ(caret.Rect.X, five.Rect.X + 30);
}

TEST(TextInputIME, KeysQueuedBeforeACallAreAppliedFirst) {
  harness h("ab");
  h.focus();
  detail::EditEvent ev;
  ev.kind = 1, ev.text = "cd";
  // An edit queued on the editor as if it had come from a key between frames; the queued event
  // adds "cd".
  detail::hooks::editorQueue(h.w.Peek(), &h.st(), ev);
  // Asking for the selection applies the queue first, so the caret is already after "abcd", at 4.
  EXPECT_EQ(h.client().Selection().Range, (platform::TextRange{4, 4}));
  EXPECT_EQ(h.ed().String(), "abcd");
}

// Virtual positions and UTF-16 offsets convert onto rune boundaries both
// ways, on texts with characters outside the Basic Multilingual Plane
// (ICU's UTF-16 length as the oracle).
TEST(TextInputIME, ConversionsRoundTrip) {
  // A fixed seed keeps the 200 rounds the same on every run.
  std::mt19937 rng(7);
  const char* pieces[] = {"a", "\u00e9", "\u4f60", "\U0001F600", "\U00010348", "\n"};
  for (int round = 0; round < 200; ++round) {
    std::string text, comp;
    // Up to 7 pieces of text and up to 3 of composition, taken from the first five pieces.
    for (int i = static_cast<int>(rng() % 8); i > 0; --i) text += pieces[rng() % 5];
    for (int i = static_cast<int>(rng() % 4); i > 0; --i) comp += pieces[rng() % 5];
    editor e;
    e.setText(text);
    // The caret goes anywhere from 0 to the buffer's rune count, both ends included, so the
    // composition can land at the start, the end or between any two runes.
    e.sel.caret = static_cast<int>(rng() % static_cast<unsigned>(e.buf.n + 1));
    e.compose = comp;
    widgetTextInput c(&e, nullptr, 0);
    // The virtual text the input method sees: the buffer with the composition placed at the caret.
    const std::string shown = e.displayText();
    const int total = icu::UnicodeString::fromUTF8(shown).length();
    const int runes = static_cast<int>(base::RuneCount(shown));
    ASSERT_EQ(c.virtualUnits(runes), total);
    std::size_t byte = 0;
    for (int r = 0; r <= runes; ++r) {
      const int u = c.virtualUnits(r);
      // At every rune boundary the unit offset must equal ICU's length of the byte prefix up to
      // it, and converting it back must give the same rune.
      ASSERT_EQ(u, icu::UnicodeString::fromUTF8(std::string_view(shown).substr(0, byte)).length()) << shown;
      ASSERT_EQ(c.virtualRune(u), r) << shown << " rune " << r;
      // Steps byte on by the encoded width of the rune that starts there, keeping it at rune r +
      // 1's start.
      if (byte < shown.size()) byte += base::DecodeRune(std::string_view(shown).substr(byte)).width;
    }
    // Every unit offset, including one in the middle of a surrogate pair, maps to a rune that
    // starts at or before it. For an emoji first, unit 1 gives rune 0, which starts at unit 0.
    for (int u = 0; u <= total; ++u) {
      const int r = c.virtualRune(u);
      ASSERT_LE(c.virtualUnits(r), u);
      ASSERT_EQ(c.virtualRune(c.virtualUnits(r)), r);
    }
  }
}


// ---- The platform adapter -------------------------------------------------------------

// A client that records what it was asked.
struct recorder final : TextInputClient {
  std::vector<platform::TextRange> asked;
  int replaced = 0, unmarked = 0;
  bool marked = false;
  // The caret in the element's local coordinates: at (10, 4), 1 wide and 20 high.
  Rect caret{10, 4, 1, 20};
  Bounds BoundsForRange(platform::TextRange r) override { return {caret, r, true}; }
  std::pair<std::int64_t, bool> IndexForPoint(Point p) override {
    lastPoint = p;
    // Always index 7; the point is recorded so tests can check what the adapter converted it to.
    return {7, true};
  }
  std::pair<platform::TextRange, bool> MarkedRange() override { return {{0, 2}, marked}; }
  void ReplaceText(std::optional<platform::TextRange>, const std::string&) override { ++replaced; }
  // A reversed pair with an end below zero, for the adapter to sort and clamp.
  platform::TextSelection Selection() override { return {{5, -1}, true}; }
  void SetMarkedText(std::optional<platform::TextRange>, const std::string&, platform::TextRange) override {
    marked = true;
  }
  platform::RangeText TextForRange(platform::TextRange r) override {
    asked.push_back(r);
    return {"t", r};
  }
  void UnmarkText() override { ++unmarked, marked = false; }
  Point lastPoint;
};

struct customHarness {
  uitest::Window w{{320, 200, 1}};
  // Shared with the element, so the test can read what the adapter passed on.
  std::shared_ptr<recorder> rec = std::make_shared<recorder>();
  std::function<void(Element)> style;
  // When false the element is rebuilt without a client, which is how the release test takes the
  // client away.
  bool withClient = true;
  std::uint64_t id = 0;
  explicit customHarness(std::function<void(Element)> s = nullptr) : style(std::move(s)) {
    w.Attach([this](Context& c) {
      // The element is placed absolutely at (100, 50) and is 80 by 30 in size, so (110, 60) is
      // inside it.
      Box(c).Absolute().Left(100).Top(50).Children([&] {
        Element e = Box(c).Size(80, 30).HandleTextInput(withClient ? rec : nullptr);
        if (style) style(e);
        id = e.ID();
        Box(c).Size(20, 20).Focusable();
      });
    });
    w.Frame();
    w.Click(110, 60);
    w.Settle();
  }
  // The platform-facing adapter for this element's state, the object the host window holds and
  // calls.
  std::shared_ptr<platform::TextInputClient> adapter() { return detail::hooks::textClient(w.Peek(), w.Peek().state(id)); }
};

TEST(TextInputAdapter, NormalisesRangesAndMapsGeometry) {
  customHarness h;
  auto a = h.adapter();
  ASSERT_NE(a, nullptr);
  // The adapter handed out is the very one the host's surface registered last.
  EXPECT_EQ(h.w.Surface().TextInputs.back().Client, a) << "the host holds the adapter";
  // The reversed range 8 to 3 reaches the client as 3 to 8, and the start -2 is clamped to 0.
  a->TextForRange({8, 3});
  a->TextForRange({-2, 4});
  ASSERT_EQ(h.rec->asked.size(), 2u);
  EXPECT_EQ(h.rec->asked[0], (platform::TextRange{3, 8}));
  EXPECT_EQ(h.rec->asked[1], (platform::TextRange{0, 4}));
  // The client answers {5, -1}: it is swapped and clamped to 0 to 5, and Reversed records that the
  // caret was at the low end.
  EXPECT_EQ(a->Selection().Range, (platform::TextRange{0, 5})) << "normalised, reversed kept";
  EXPECT_TRUE(a->Selection().Reversed);
  const platform::RangeBounds b = a->BoundsForRange({0, 0});
  // The local caret (10, 4) moved by the box's origin (100, 50) gives (110, 54).
  EXPECT_EQ(b.Bounds.X, 110);
  EXPECT_EQ(b.Bounds.Y, 54);
  EXPECT_TRUE(b.Ok);
  EXPECT_EQ(a->IndexForPoint(130, 60), std::optional<std::int64_t>(7));
  // The window point (130, 60) less the origin (100, 50) reaches the client as (30, 10).
  EXPECT_EQ(h.rec->lastPoint.X, 30);
  EXPECT_EQ(h.rec->lastPoint.Y, 10);
}

TEST(TextInputAdapter, FollowsTheElementsTransform) {
  customHarness turned([](Element e) { e.Rotate(90).TransformOrigin(0, 0); });
  auto a = turned.adapter();
  ASSERT_NE(a, nullptr);
  // The focus is set by hand; the adapter answers only for the focused element.
  turned.w.Peek().committed.focused = turned.id;  // the click missed the turned box
  const platform::RangeBounds b = a->BoundsForRange({0, 0});
  // Rotated a quarter turn about the box's corner (100, 50): local (10, 4)
  // lands at (100 - 4 - 20, 50 + 10) for a caret 1 by 20.
  EXPECT_NEAR(b.Bounds.X, 76, 0.01) << b.Bounds.X << "," << b.Bounds.Y << " " << b.Bounds.W << "x" << b.Bounds.H;
  EXPECT_NEAR(b.Bounds.Y, 60, 0.01);
  EXPECT_NEAR(b.Bounds.W, 20, 0.01);
  // A zero horizontal scale has no inverse, so a window point cannot be mapped back into the
  // element.
  customHarness flat([](Element e) { e.Scale(0, 1); });
  auto f = flat.adapter();
  ASSERT_NE(f, nullptr);
  flat.w.Peek().committed.focused = flat.id;
  EXPECT_EQ(f->IndexForPoint(100, 60), std::nullopt) << "a singular transform gives no index";
}

TEST(TextInputAdapter, AnswersOnlyTheFocusedElementOfAFocusedWindow) {
  customHarness h;
  auto a = h.adapter();
  // With the window not focused, reads return empty text and edits never reach the client.
  h.w.WindowFocus(false);
  EXPECT_EQ(a->TextForRange({0, 1}).Text, "");
  a->ReplaceText(std::nullopt, "x");
  EXPECT_EQ(h.rec->replaced, 0);
  h.w.WindowFocus(true);
  EXPECT_EQ(a->TextForRange({0, 1}).Text, "t");
  // Focus 0 means no element holds it, so the adapter ignores calls even in a focused window.
  h.w.Peek().committed.focused = 0;
  EXPECT_EQ(a->TextForRange({0, 1}).Text, "");
  a->ReplaceText(std::nullopt, "x");
  EXPECT_EQ(h.rec->replaced, 0) << "moved focus: ignored";
}

TEST(TextInputAdapter, ReleaseCommitsTheComposition) {
  customHarness h;
  auto a = h.adapter();
  a->SetMarkedText(std::nullopt, "ni", {2, 2});
  ASSERT_TRUE(h.rec->marked);
  // The click at (190, 60) lands on the second focusable box, so the element loses focus.
  h.w.Click(190, 60);  // the other box takes the focus
  h.w.Settle();
  h.withClient = false;
  h.w.Invalidate();
  h.w.Settle();
  // Between the focus moving and the client being removed, the recorder must be told to unmark
  // exactly once.
  EXPECT_EQ(h.rec->unmarked, 1);
}

// ---- Write-back --------------------------------------------------------------------------

TEST(TextInputWriteBack, ProgramAndInputMethod) {
  {
    SCOPED_TRACE("a program assignment beats an edit made between frames");
    harness h("abc");
    h.focus();
    h.ime().Client()->ReplaceText(std::nullopt, "X");
    // A program write happens between frames, after the edit has reached the editor but before it
    // is written back.
    h.value = "program";
    h.w.Settle();
    EXPECT_EQ(h.value, "program");
    // The program's value wins in both places: the variable and the editor.
    EXPECT_EQ(h.ed().String(), "program");
  }
  {
    SCOPED_TRACE("without one the edit reaches the variable");
    harness h("abc");
    h.focus();
    h.ime().Client()->ReplaceText(std::nullopt, "X");
    h.w.Settle();
    EXPECT_EQ(h.value, "abcX");
  }
  {
    SCOPED_TRACE("a read-only input is reset");
    // ReadOnly is given in every pass, so it stays in force.
    harness h("abc", [](harness& x) { x.each = [](Element e) { e.ReadOnly(true); }; });
    h.focus();
    // The flag is lifted only for this one call, so that the edit gets in.
    h.ed().readOnly = false;  // an edit that slipped in between frames
    h.client().ReplaceText(std::nullopt, "X");
    h.ed().readOnly = true;
    h.w.Invalidate();
    h.w.Settle();
    EXPECT_EQ(h.value, "abc");
    EXPECT_EQ(h.ed().String(), "abc");
  }
  {
    SCOPED_TRACE("a disabled input is reset and drops its composition");
    harness h("abc");
    h.focus();
    h.disabled = true;
    h.w.Invalidate();
    h.w.Settle();
    // ReplaceText goes straight to the editor's client here, not through the adapter.
    h.client().ReplaceText(std::nullopt, "X");  // the adapter refuses; the client itself does not
    h.ed().compose = "zz";
    h.w.Invalidate();
    h.w.Settle();
    EXPECT_EQ(h.value, "abc");
    EXPECT_EQ(h.ed().String(), "abc");
    // The build that finds the input disabled puts the bound value back and empties the
    // composition.
    EXPECT_TRUE(h.ed().compose.empty());
  }
  {
    SCOPED_TRACE("focus moving away commits a composition shown to the input method");
    harness h("abc");
    h.focus();
    h.ime().Client()->SetMarkedText(std::nullopt, "zz", {2, 2});
    // (40, 64) lies on the other box laid out under the input.
    h.w.Click(40, 64);
    h.w.Settle();
    // The composition "zz" was marked through the input method, so losing focus commits it and it
    // reaches the variable.
    EXPECT_EQ(h.value, "abczz");
  }
  {
    SCOPED_TRACE("an unfocused input drops its composition at the write-back");
    harness h("abc");
    // The input was never focused; this composition was never shown to an input method.
    h.ed().compose = "zz";
    h.w.Invalidate();
    h.w.Settle();
    EXPECT_TRUE(h.ed().compose.empty());
    EXPECT_EQ(h.value, "abc");
  }
}

TEST(TextInputSetters, OnePassOptionsAndSelection) {
  harness h("0123456789");
  // ReadOnly is given in this one pass only, so it holds during that pass alone.
  h.pass([](Element e) { e.ReadOnly(true); });
  EXPECT_TRUE(h.ed().readOnly) << "the pass that set it";
  h.w.Invalidate();
  h.w.Settle();
  // Options are set anew in each pass; one left out goes back to its default.
  EXPECT_FALSE(h.ed().readOnly) << "not given again: editable";
  std::pair<int, int> sel, ends;
  h.pass([&](Element e) {
    // The anchor is 5 and the caret 2: TextSelection gives them in order, TextAnchorCaret as
    // given.
    e.SetTextSelection(5, 2);
    sel = e.TextSelection();
    ends = e.TextAnchorCaret();
  });
  EXPECT_EQ(sel, std::pair(2, 5));
  EXPECT_EQ(ends, std::pair(5, 2));
  // 99 is past the ten-rune text, so the caret stops at 10.
  h.pass([&](Element e) { e.SetTextSelection(3, 99), ends = e.TextAnchorCaret(); });
  EXPECT_EQ(ends, std::pair(3, 10)) << "clamped to the text";
}

// Enter in a single-line input submits once, whether the key arrives
// between frames or the input method commits it.
TEST(TextInputSubmit, EnterSubmitsOnce) {
  harness h("abc");
  int submits = 0;
  // The submit handler is given in every pass, so it is there again after the later rebuild.
  h.each = [&](Element e) { e.OnSubmit([&] { ++submits; }); };
  h.focus();
  h.w.Key(KeyEnter);
  h.w.Settle();
  EXPECT_EQ(submits, 1);
  EXPECT_EQ(h.value, "abc") << "a submit inserts nothing";
  // A rebuild with no new key must not deliver the same Enter a second time.
  h.w.Invalidate();
  h.w.Settle();
  EXPECT_EQ(submits, 1) << "delivered once";
}

// An element shown for the first time with AutoFocus takes the focus, but
// not from a text field the user is typing in: content that comes while the
// user types (rows added above a terminal, a terminal reconnected) leaves
// the keys where the caret is. The field going in the same frame, or a
// modal it lies outside of, gives the newcomer the focus.
TEST(TextInputFocus, AutoFocusLeavesATypedFieldItsKeys) {
  enum class From { Field, Box };
  enum class Comes { Box, Field, ModalBox };
  struct row {
    const char* name;
    From from;
    Comes comes;
    bool fieldGoes;
    bool takes;
  } rows[] = {
      {"a box beside the typed field", From::Field, Comes::Box, false, false},
      {"a text field beside the typed field", From::Field, Comes::Field, false, false},
      {"a box as the typed field goes", From::Field, Comes::Box, true, true},
      {"a box inside a modal", From::Field, Comes::ModalBox, false, true},
      {"a box beside a focused box", From::Box, Comes::Box, false, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    uitest::Window w{{320, 200, 1}};
    std::string value, second;
    bool shown = false, field = true;
    std::uint64_t field_id = 0, box_id = 0, newcomer = 0;
    detail::setEngineTextSystem(&edittest::bidiSystem());
    w.Attach([&](Context& c) {
      Column(c).Padding(20).Gap(10).Children([&] {
        // Keyed: each keeps its element whatever comes and goes beside it.
        c.Key("field");
        if (field) field_id = TextInputBase(c, &value).Width(200).Height(24).FontSize(20).ID();
        c.Key("box");
        box_id = Box(c).Size(50, 20).Focusable().ID();
        // Until shown is set, the build ends here and there is no AutoFocus element.
        if (!shown) return;
        c.Key("newcomer");
        switch (r.comes) {
          case Comes::Box: newcomer = Box(c).Size(50, 20).Focusable().AutoFocus().ID(); break;
          case Comes::Field: newcomer = TextInputBase(c, &second).Width(200).Height(24).AutoFocus().ID(); break;
          case Comes::ModalBox:
            Box(c).Modal().Children([&] {
              Box(c).Size(50, 20).Focusable();
              newcomer = Box(c).Size(50, 20).Focusable().AutoFocus().ID();
            });
            break;
        }
      });
    });
    detail::setEngineTextSystem(nullptr);
    w.Frame();
    if (r.from == From::Field) {
      w.Click(30, 30);
      // Typing into the field makes it the field the user is typing in, which AutoFocus must leave
      // alone.
      w.Type("ab");
      ASSERT_EQ(w.Peek().committed.focused, field_id);
    } else {
      w.Peek().committed.focused = box_id;
    }
    shown = true;
    // In the fieldGoes row the field disappears in the very frame that brings the newcomer in.
    field = !r.fieldGoes;
    w.Invalidate();
    w.Settle();
    // The newcomer has the focus; the keys of the rows that keep the field are checked below.
    if (r.takes) {
      EXPECT_EQ(w.Peek().committed.focused, newcomer);
      continue;
    }
    EXPECT_EQ(w.Peek().committed.focused, field_id);
    w.Type("cd");
    // The keys go on into the field after "ab"; the second field, even when it was shown, receives
    // nothing.
    EXPECT_EQ(value, "abcd");
    EXPECT_EQ(second, "");
  }
}

TEST(TextInputSettersDeathTest, LateTextKey) {
  EXPECT_DEATH(
      {
        harness h("abc");
        std::optional<TextKey> kept;
        h.each = [&](Element e) {
          // The TextKey is copied out of the callback; calling Text() on the copy after the
          // callback has returned must end the process with the message below.
          e.OnTextKey([&](const TextKey& k) {
            kept = k;
            return true;
          });
        };
        h.focus();
        h.w.Key(KeyEnter);
        if (kept) (void)kept->Text();
      },
      "a TextKey is valid only while its OnTextKey fn runs");
}

// ---- Coloured ranges ---------------------------------------------------------------------

const Color kRed = RGBA(255, 0, 0), kBlue = RGBA(0, 0, 255);

TEST(TextRanges, Merge) {
  struct Row {
    const char* name;
    std::vector<TextRange> given;
    std::vector<TextRange> want;
  };
  // A later range's colour wins where they overlap, but a zero weight keeps the earlier weight: 5
  // to 10 is blue with red's 700.
  const Row rows[] = {
      {"red over blue",
       {{0, 10, kRed, 700}, {5, 15, kBlue, 0}},
       {{0, 5, kRed, 700}, {5, 10, kBlue, 700}, {10, 15, kBlue, 0}}},
      {"a transparent colour with a weight changes only the weight",
       {{0, 10, kRed, 0}, {2, 4, RGBA(0, 0, 0, 0), 600}},
       {{0, 2, kRed, 0}, {2, 4, kRed, 600}, {4, 10, kRed, 0}}},
      {"adjacent equal runs join", {{0, 3, kRed, 0}, {3, 6, kRed, 0}}, {{0, 6, kRed, 0}}},
      {"reversed and empty ranges are dropped", {{5, 2, kRed, 0}, {3, 3, kRed, 0}}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    editor e;
    for (const TextRange& t : r.given) {
      // Reversed and empty ranges are left out here, before the merge, so the last row gives
      // nothing.
      if (t.End > t.Start) e.ranges.push_back(t);
    }
    e.sortRanges();
    EXPECT_EQ(e.ranges, r.want);
    // apart must be set once the runs have been sorted and merged.
    EXPECT_TRUE(e.apart);
  }
}

TEST(TextRanges, SpansAroundAComposition) {
  editor e;
  e.setText("abcdefgh");
  // The caret and anchor are both at 4, so the two-rune composition "xy" goes in between d and e.
  e.sel.caret = e.sel.anchor = 4;
  e.compose = "xy";
  e.ranges = {{2, 6, kRed, 700}};
  // The red range 2 to 6 covers c, d, e and f; the composition cuts it in two, giving runs ending
  // at 2 (plain), 4 (red bold), 6 (the plain composition) and 8.
  const auto [key, paint] = e.styleRanges(e.inReach(0), 0, 8, true);
  std::vector<std::int64_t> ends;
  for (const text::Span& s : e.paintStyles) ends.push_back(s.End);
  EXPECT_EQ(ends, (std::vector<std::int64_t>{2, 4, 6, 8}));
  EXPECT_EQ(e.paintStyles[1].Weight, 700);
  EXPECT_EQ(e.paintStyles[2].Weight, 0) << "the composition is plain";
  EXPECT_FALSE(key.empty());
  ASSERT_NE(paint, nullptr);
  editor colourOnly;
  colourOnly.setText("abcdefgh");
  colourOnly.ranges = {{1, 3, kBlue, 0}};
  // Colour-only ranges give an empty shaping key, so changing them never asks for a new layout;
  // paint spans are still made for them.
  EXPECT_EQ(colourOnly.rangeKey(0, 8), "") << "colours never reshape";
  EXPECT_NE(colourOnly.rangeSpans(0, 8), nullptr);
}

// The merged runs against a model that colours rune by rune, last given
// range wins, for random ranges.
TEST(TextRanges, RandomAgainstAPerRuneModel) {
  // A fixed seed keeps the 300 rounds the same on every run.
  std::mt19937 rng(11);
  const Color colours[] = {RGBA(0, 0, 0, 0), kRed, kBlue, RGBA(0, 200, 0)};
  for (int round = 0; round < 300; ++round) {
    editor e;
    // Per rune, the colour and weight expected after all the ranges; runes no range touches keep
    // the default.
    std::vector<std::pair<Color, int>> model(40);
    std::vector<bool> covered(40);
    const int n = static_cast<int>(rng() % 8);
    for (int i = 0; i < n; ++i) {
      // The start is 0 to 39 and the end 0 to 40, so about half the ranges come out empty or
      // reversed and are skipped.
      const int a = static_cast<int>(rng() % 40), b = static_cast<int>(rng() % 41);
      const TextRange t{a, b, colours[rng() % 4], static_cast<int>(rng() % 3) * 300};
      if (t.End <= t.Start) continue;
      e.ranges.push_back(t);
      for (int k = a; k < b; ++k) {
        covered[static_cast<std::size_t>(k)] = true;
        // A transparent colour or a zero weight leaves the earlier value, as in the merge;
        // otherwise a later range overwrites it.
        if (t.Color.A != 0) model[static_cast<std::size_t>(k)].first = t.Color;
        if (t.Weight != 0) model[static_cast<std::size_t>(k)].second = t.Weight;
      }
    }
    e.sortRanges();
    std::vector<bool> seen(40);
    for (std::size_t i = 0; i < e.ranges.size(); ++i) {
      const TextRange& r = e.ranges[i];
      if (i > 0) {
        // Runs are sorted and do not overlap, so each rune is checked against exactly one run.
        ASSERT_LE(e.ranges[i - 1].End, r.Start);
      }
      for (int k = r.Start; k < r.End; ++k) {
        seen[static_cast<std::size_t>(k)] = true;
        ASSERT_EQ(r.Color, model[static_cast<std::size_t>(k)].first) << "rune " << k;
        ASSERT_EQ(r.Weight, model[static_cast<std::size_t>(k)].second) << "rune " << k;
      }
    }
    // Runs cover exactly the runes some range covered, with no extra and none left out.
    EXPECT_EQ(seen, covered);
  }
}

// ---- Single-line layout and the caret blink -------------------------------------------------

TEST(TextInputLayout, PasswordBulletsAndLines) {
  harness h("abc", [](harness& x) { x.password = true; });
  h.focus();
  h.ed().compose = "de";
  // "abc" plus the composition "de" gives five bullets, one per rune.
  EXPECT_EQ(h.ed().displayText(), "\u2022\u2022\u2022\u2022\u2022");
  h.ed().ranges = {{0, 2, kRed, 700}};
  h.w.Invalidate();
  h.w.Settle();
  // The ranges were set on the editor, yet the password's layout gets no spans.
  EXPECT_TRUE(h.ed().layout->Params.Spans.empty()) << "no spans in a password's layout";

  struct Row {
    const char* name;
    std::string text;
    int min, max;
    float want;
  };
  // At 20 points a line: "abcde " thirty times wraps three words to a 200-point line, ten lines,
  // capped at 5 for 100; one line is raised to the minimum of 2 for 40; with no Lines the height
  // is three lines, 60, or one line per paragraph when there are more, as with four for 80.
  const Row rows[] = {
      {"ten wrapped lines, at most five", [] {
         std::string s;
         for (int i = 0; i < 30; ++i) s += "abcde ";
         return s;
       }(), 2, 5, 100},
      {"one line, at least two", "a", 2, 5, 40},
      {"no Lines: three", "a", 0, 0, 60},
      {"no Lines: one per paragraph beyond three", "a\nb\nc\nd", 0, 0, 80},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    harness a(r.text, [&](harness& x) {
      x.area = true;
      if (r.max > 0) x.each = [&](Element e) { e.Lines(r.min, r.max); };
    });
    a.pass([&](Element e) { EXPECT_FLOAT_EQ(detail::inputHeight(*detail::nodeOf(e), 180), r.want); });
  }
}

// A key typed at the end of a long text area with a line limit: one layout
// is made, from the paragraph's layout before the key, taking over the
// lines ahead of the edit, and its natural height is that layout's. Laid
// out afresh, typing would cost more the longer the text.
TEST(TextInputLayout, TypingIntoALongAreaLaysOutOnlyItsEnd) {
  std::string value;
  // Each piece is 10 runes, so two fill a 200-point line: 1000 runes in 50 lines.
  for (int i = 0; i < 100; ++i) value += "abcdefghi ";  // 50 lines of 20 runes in 200 points
  const std::string text = value;
  uitest::Window w({320, 200, 1});
  detail::setEngineTextSystem(&edittest::bidiSystem());
  bool toEnd = false;
  std::uint64_t id = 0;
  w.Attach([&](Context& c) {
    Column(c).Padding(20).Children([&] {
      const Element e = TextAreaBase(c, &value).Width(200).FontSize(20).Lines(1, 5);
      id = e.ID();
      // Moves the caret to the end in one pass only, so later passes leave it where typing puts
      // it.
      if (toEnd) e.SetTextSelection(1 << 20, 1 << 20), toEnd = false;
    });
  });
  detail::setEngineTextSystem(nullptr);
  w.Click(30, 30);
  w.Settle();
  toEnd = true;
  w.Invalidate();
  w.Settle();
  const text::systemState& s = text::systemTestPeer::state(edittest::bidiSystem());
  // A snapshot of the engine's counters, so only the work of the one typed key is measured.
  const std::uint64_t made = s.made, kept = s.linesKept;
  w.Type("x");
  w.Settle();
  ASSERT_EQ(value, text + "x");
  EXPECT_EQ(s.made - made, 1u) << "the paragraph's layout, its natural height taken from it";
  // At least 45 of the 50 lines come from the layout that existed before the key.
  EXPECT_GE(s.linesKept - kept, 45u) << "the lines ahead of the edit taken over";
  // Lines(1, 5) caps the area at five lines of kLine each, whatever the text's length.
  EXPECT_FLOAT_EQ(w.Peek().state(id)->h, 5 * edittest::kLine) << "five lines high";
}

TEST(TextInputLayout, ScrollKeepsTheCaretInView) {
  // Forty runes take 400 points in a 200-point input, so the text must scroll to show the caret at
  // the end.
  harness h(std::string(40, 'a'));
  h.focus();
  EXPECT_FLOAT_EQ(h.ed().scrollX, 400 - 200 + 1) << "the caret 1 point inside the right edge";
  h.w.Key(KeyHome);
  h.w.Settle();
  EXPECT_FLOAT_EQ(h.ed().scrollX, 0);
  harness rtl(std::string(40, 'a'), [](harness& x) { x.each = [](Element e) { e.Direction(RTL); }; });
  // With no focus, a right-to-left input scrolls so that its end shows, the same 400 - 200 + 1.
  EXPECT_FLOAT_EQ(rtl.ed().scrollX, 201) << "unfocused right to left: the end shows";
}

TEST(TextInputLayout, CaretBlink) {
  const base::Time t0 = base::Time::FromUnix(1'800'000'000, 0);
  auto at = [&](int ms) { return detail::blinkAt(t0, t0.Add(std::chrono::milliseconds(ms))); };
  EXPECT_TRUE(at(0).on);
  EXPECT_FALSE(at(600).on);
  // These points fit a 530-millisecond half period: on from 0, off from 530, on again from 1060,
  // and 1100 falls in the on phase.
  EXPECT_EQ(at(600).after, std::chrono::milliseconds(460)) << "the frame asked at 600 ms is due at 1060 ms";
  EXPECT_TRUE(at(1100).on);
  EXPECT_TRUE(at(29'999).again);
  // Blinking asks for frames only during the first 30 seconds after t0.
  EXPECT_FALSE(at(30'000).again) << "no frames after 30 s";

  harness h("abc");
  h.focus();
  uitest::VirtualClock& clock = h.w.Clock();
  // Past the 30-second limit since the focus and the caret were last set.
  clock.Advance(std::chrono::seconds(31));
  h.w.Settle();
  h.w.Invalidate();
  h.w.Settle();
  clock.Advance(std::chrono::seconds(5));  // other timers of the window run out
  h.w.Settle();
  // A zero NextDue means that no timer is pending for the window.
  EXPECT_TRUE(clock.NextDue().IsZero()) << "an idle focused input asks for no frames: due in "
                                        << clock.NextDue().Sub(clock.Now()).count();
}

// A text area bound to a shared document shows its snapshot, picks up the
// program's changes at every build and publishes the user's edits into it.
TEST(TextAreaDocument, BindsAnAreaToADocument) {
  TextBuffer doc;
  // The document holds two paragraphs; the area is bound to it and not to a string.
  doc.Set("first\nsecond");
  uitest::Window w({320, 200, 1});
  std::uint64_t id = 0;
  detail::setEngineTextSystem(&edittest::bidiSystem());
  w.Attach([&](Context& c) {
    Column(c).Padding(20).Children([&] { id = TextAreaBase(c, &doc).Width(200).Height(100).FontSize(20).ID(); });
  });
  detail::setEngineTextSystem(nullptr);
  w.Frame();
  editor& e = *w.Peek().state(id)->edit.get();
  EXPECT_TRUE(e.buf.indexed) << "the rope is shown, never copied";
  EXPECT_EQ(e.String(), "first\nsecond");
  // A program edit made directly on the document, between frames.
  doc.Replace(0, 0, ">");
  w.Invalidate();
  w.Settle();
  // The next build picks up the document's change without any copying back.
  EXPECT_EQ(e.String(), ">first\nsecond");
  w.Click(30, 30);
  w.Settle();
  auto c = uitest::ScriptedIME(w).Client();
  ASSERT_NE(c, nullptr);
  // Replaces the ">" the program put in at unit 0 with "#" through the input method; the document
  // is updated at once, with no frame between.
  c->ReplaceText(platform::TextRange{0, 1}, "#");
  EXPECT_EQ(doc.String(), "#first\nsecond");
  // The editor records the snapshot it published, which is the document's current one.
  EXPECT_EQ(e.published, doc.Snapshot());
}

}  // namespace
}  // namespace velk::ui
