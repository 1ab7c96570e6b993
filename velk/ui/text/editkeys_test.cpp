/*
 * Tests the editor's key, command and pointer handling through the edittest helpers. line and
 * textArea build a single-line or wrapping editor, site records submits, clipboard and
 * consumption, and apply feeds the editor an event. Table tests check which keys wants claims and
 * what each key does to text and selection. Further tests cover read-only input, submit, paging
 * and column keeping, clicks and drags, paste hooks, command names, and the lifetime of a TextKey
 * passed to onTextKey.
 */
#include <gtest/gtest.h>

#include "velk/ui/text/editor_test.h"

namespace velk::ui {
namespace {

using namespace edittest;

// Control+O has no controlKey mapping and no emacs binding, so wants refuses it.
constexpr Key kO = KeyLetter('O');

TEST(EditKeys, Wants) {
  // Each row gives whether the editor is read-only and an area, the modifiers and key, and the
  // answer wants should give.
  struct Row {
    const char* name;
    bool readOnly, area;
    Modifiers mods;
    Key key;
    bool want;
  };
  const Row rows[] = {
      {"read-only arrow", true, false, 0, KeyLeft, false},
      {"read-only shift arrow", true, false, ModShift, KeyLeft, true},
      {"read-only shift home", true, true, ModShift, KeyHome, true},
      {"read-only copy", true, false, PrimaryModifier, KeyLetter('C'), true},
      {"read-only select all", true, false, PrimaryModifier, KeyLetter('A'), true},
      {"read-only paste", true, false, PrimaryModifier, KeyLetter('V'), false},
      {"read-only shift copy", true, false, PrimaryModifier | ModShift, KeyLetter('C'), false},
      {"read-only backspace", true, false, 0, KeyBackspace, false},
      {"enter", false, false, 0, KeyEnter, true},
      {"shift enter", false, false, ModShift, KeyEnter, true},
      {"alt enter", false, false, ModAlt, KeyEnter, false},
      {"escape", false, false, 0, KeyEscape, false},
      {"tab", false, true, 0, KeyTab, false},
      {"backspace", false, false, 0, KeyBackspace, true},
      {"delete", false, false, ModSuper, KeyDelete, true},
      {"left", false, false, ModAlt, KeyLeft, true},
      {"line down", false, false, 0, KeyDown, false},
      {"line super down", false, false, ModSuper, KeyDown, true},
      {"line page up", false, false, 0, KeyPageUp, false},
      {"area down", false, true, 0, KeyDown, true},
      {"area page down", false, true, 0, KeyPageDown, true},
      {"F5", false, false, 0, static_cast<Key>(KeyF1 + 4), false},
      {"key 76", false, false, 0, 76, false},
      {"undo", false, false, PrimaryModifier, KeyLetter('Z'), true},
      {"redo", false, false, PrimaryModifier | ModShift, KeyLetter('Z'), true},
      {"cut", false, false, PrimaryModifier, KeyLetter('X'), true},
      {"super letter", false, false, ModSuper, KeyLetter('Q'), false},
      {"control B", false, false, ModCtrl, KeyLetter('B'), true},
      {"control H", false, false, ModCtrl, KeyLetter('H'), true},
      {"control A", false, false, ModCtrl, KeyLetter('A'), true},
      {"control E", false, false, ModCtrl, KeyLetter('E'), true},
      {"control K", false, false, ModCtrl, KeyLetter('K'), true},
      {"control O", false, false, ModCtrl, kO, false},
      {"letter", false, false, 0, KeyLetter('Q'), true},
      {"alt letter", false, false, ModAlt, KeyLetter('Q'), true},
      {"space", false, false, ModShift, KeySpace, true},
      {"insert", false, false, 0, KeyInsert, true},
      {"alt control letter", false, false, ModAlt | ModCtrl, KeyLetter('Q'), false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each row gets a fresh editor holding "text", so no backspace row meets the empty-text case.
    auto e = r.area ? textArea("text") : line("text");
    e->readOnly = r.readOnly;
    EXPECT_EQ(e->wants(r.mods, r.key), r.want);
  }
  // An empty line with leaveEmptyBackspace refuses plain Backspace but still claims Alt+Backspace.
  auto e = line("");
  e->leaveEmptyBackspace = true;
  EXPECT_FALSE(e->wants(0, KeyBackspace));
  EXPECT_TRUE(e->wants(ModAlt, KeyBackspace));
}

// Each row: a text with the caret (and anchor) given, one key, the result.
TEST(EditKeys, Keys) {
  struct Row {
    const char* name;
    bool area;
    std::string text;
    int anchor, caret;
    Modifiers mods;
    Key key;
    std::string want;
    int wantAnchor, wantCaret;
    // Wrap width for area rows: at 50, "aaaa bbbb" wraps after "aaaa ", so its second visual line
    // starts at index 5. Rows that leave it unset pass 0.
    float width = 0;
  };
  const Row rows[] = {
      {"left", false, "abc", 2, 2, 0, KeyLeft, "abc", 1, 1},
      {"control B", false, "abc", 2, 2, ModCtrl, KeyLetter('B'), "abc", 1, 1},
      {"control shift F", false, "abc", 1, 1, ModCtrl | ModShift, KeyLetter('F'), "abc", 1, 2},
      {"control H", false, "abc", 2, 2, ModCtrl, KeyLetter('H'), "ac", 1, 1},
      {"control D", false, "abc", 1, 1, ModCtrl, KeyLetter('D'), "ac", 1, 1},
      {"control P", true, "ab\ncd", 4, 4, ModCtrl, KeyLetter('P'), "ab\ncd", 1, 1},
      {"control N", true, "ab\ncd", 1, 1, ModCtrl, KeyLetter('N'), "ab\ncd", 4, 4},
      {"control A", true, "aaaa bbbb\nx", 7, 7, ModCtrl, KeyLetter('A'), "aaaa bbbb\nx", 0, 0, 50},
      {"control E", true, "aaaa bbbb\nx", 2, 2, ModCtrl, KeyLetter('E'), "aaaa bbbb\nx", 9, 9, 50},
      {"control shift E", true, "ab\nx", 1, 1, ModCtrl | ModShift, KeyLetter('E'), "ab\nx", 1, 2},
      {"control K", true, "abc\nde", 1, 1, ModCtrl, KeyLetter('K'), "a\nde", 1, 1},
      {"control K joins", true, "abc\nde", 3, 3, ModCtrl, KeyLetter('K'), "abcde", 3, 3},
      {"control K ignores the selection", true, "abc\nde", 0, 1, ModCtrl, KeyLetter('K'), "a\nde", 1, 1},
      {"control K at the end", true, "abc", 3, 3, ModCtrl, KeyLetter('K'), "abc", 3, 3},
      {"super backspace", true, "aaaa bbbb", 8, 8, ModSuper, KeyBackspace, "aaaa b", 5, 5, 50},
      {"alt backspace", false, "one two", 7, 7, ModAlt, KeyBackspace, "one ", 4, 4},
      {"backspace over a selection", false, "abcd", 1, 3, 0, KeyBackspace, "ad", 1, 1},
      {"backspace at the start", false, "ab", 0, 0, 0, KeyBackspace, "ab", 0, 0},
      {"backspace over a cluster", false, "a\U0001F1E9\U0001F1EA", 3, 3, 0, KeyBackspace, "a", 1, 1},
      {"delete a cluster", false, "e\u0301x", 0, 0, 0, KeyDelete, "x", 0, 0},
      {"alt delete", false, "one two", 3, 3, ModAlt, KeyDelete, "one", 3, 3},
      {"delete at the end", false, "ab", 2, 2, 0, KeyDelete, "ab", 2, 2},
      {"home in a line", false, "abc", 2, 2, 0, KeyHome, "abc", 0, 0},
      {"shift end in a line", false, "abc", 1, 1, ModShift, KeyEnd, "abc", 1, 3},
      {"home in an area", true, "aaaa bbbb", 7, 7, 0, KeyHome, "aaaa bbbb", 5, 5, 50},
      {"control end in an area", true, "aaaa bbbb", 1, 1, ModCtrl, KeyEnd, "aaaa bbbb", 9, 9, 50},
      {"super left", true, "aaaa bbbb", 7, 7, ModSuper, KeyLeft, "aaaa bbbb", 5, 5, 50},
      {"super right", true, "aaaa bbbb", 6, 6, ModSuper, KeyRight, "aaaa bbbb", 9, 9, 50},
      {"alt left", false, "one two", 6, 6, ModAlt, KeyLeft, "one two", 4, 4},
      {"alt right", false, "one two", 0, 0, ModAlt, KeyRight, "one two", 3, 3},
      {"alt right over a combining accent", false, "cafe\u0301 noir", 0, 0, ModAlt, KeyRight, "cafe\u0301 noir", 5, 5},
      {"alt delete takes the accent with its letter", false, "cafe\u0301 noir", 0, 0, ModAlt, KeyDelete, " noir", 0, 0},
      {"alt backspace over a keycap", false, "a 1\uFE0F\u20E3", 5, 5, ModAlt, KeyBackspace, "a ", 2, 2},
      {"alt right, right to left", false, "\u05d0\u05d1 \u05d2\u05d3", 4, 4, ModAlt, KeyRight, "\u05d0\u05d1 \u05d2\u05d3", 3, 3},
      {"super right, right to left", false, "\u05d0\u05d1", 1, 1, ModSuper, KeyRight, "\u05d0\u05d1", 0, 0},
      {"left collapses", false, "abcd", 1, 3, 0, KeyLeft, "abcd", 1, 1},
      {"right collapses", false, "abcd", 3, 1, 0, KeyRight, "abcd", 3, 3},
      {"shift left extends", false, "abcd", 1, 3, ModShift, KeyLeft, "abcd", 1, 2},
      {"up in a line", false, "abcd", 3, 3, 0, KeyUp, "abcd", 0, 0},
      {"super down in an area", true, "ab\ncd", 0, 0, ModSuper, KeyDown, "ab\ncd", 5, 5},
      {"down in an area", true, "abc\nde\nfgh", 2, 2, 0, KeyDown, "abc\nde\nfgh", 6, 6},
      {"select all", false, "abc", 1, 1, PrimaryModifier, KeyLetter('A'), "abc", 0, 3},
      {"enter in an area", true, "ab", 1, 1, ModShift, KeyEnter, "a\nb", 2, 2},
      {"insert does nothing", false, "ab", 1, 1, 0, KeyInsert, "ab", 1, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = r.area ? textArea(r.text, r.width) : line(r.text);
    // The anchor may lie on either side of the caret: "right collapses" has anchor 3 and caret 1.
    e->sel.anchor = r.anchor, e->sel.caret = r.caret;
    site s;
    apply(*e, s, keyEvent(r.key, r.mods));
    EXPECT_EQ(e->String(), r.want);
    EXPECT_EQ(e->sel.anchor, r.wantAnchor);
    EXPECT_EQ(e->sel.caret, r.wantCaret);
  }
}

// Keys that reach a read-only editor (queued before it became read-only)
// change nothing.
TEST(EditKeys, ReadOnlyKeysEditNothing) {
  // Each of these keys would edit a writable area; the caret sits at 2 before readOnly is set.
  for (Key k : {KeyBackspace, KeyDelete, KeyEnter}) {
    auto e = textArea("abc");
    e->moveTo(2, false);
    e->readOnly = true;
    site s;
    apply(*e, s, keyEvent(k));
    EXPECT_EQ(e->String(), "abc") << k;
  }
}

TEST(EditKeys, EnterSubmitsALine) {
  auto e = line("ab");
  site s;
  // Shift+Enter in a line still submits, and the site sees Shift in its mods.
  apply(*e, s, keyEvent(KeyEnter, ModShift));
  EXPECT_EQ(s.submits, 1);
  EXPECT_EQ(s.submitMods, ModShift);
  EXPECT_EQ(e->String(), "ab");
}

// PageDown in an area 200 points high with 20-point lines moves 9 lines, and
// vertical moves keep their column over shorter lines.
TEST(EditKeys, Vertical) {
  std::string text;
  // Thirty lines, each "abcdef" except the second, "x", which is shorter than column 4.
  for (int i = 0; i < 30; i++) text += i == 1 ? "x\n" : "abcdef\n";
  auto e = textArea(text);
  e->sel.caret = e->sel.anchor = 4;
  site s;
  s.h = 200;
  apply(*e, s, keyEvent(KeyPageDown));
  EXPECT_EQ(e->buf.para(e->sel.caret), 9);
  EXPECT_EQ(e->sel.caret - e->buf.start(9), 4);
  // Shift+PageUp brings the caret back and leaves the anchor where PageDown put it.
  apply(*e, s, keyEvent(KeyPageUp, ModShift));
  EXPECT_EQ(e->sel.caret, 4);
  EXPECT_EQ(e->sel.anchor, e->buf.start(9) + 4);
  e->moveTo(4, false);
  apply(*e, s, keyEvent(KeyDown));
  EXPECT_EQ(e->sel.caret, e->buf.start(1) + 1) << "the short line's end";
  apply(*e, s, keyEvent(KeyDown));
  EXPECT_EQ(e->sel.caret, e->buf.start(2) + 4) << "back to the first column";
  e->moveTo(2, false);
  // Up from the first line aims above zero, which vertical turns into the text start.
  apply(*e, s, keyEvent(KeyUp));
  EXPECT_EQ(e->sel.caret, 0) << "above the text: its start";
}

TEST(EditKeys, Pointer) {
  {
    SCOPED_TRACE("word drag");
    auto e = line("one two three");
    e->press(55, 5, 2, 0);  // inside "two"
    EXPECT_EQ(e->sel.anchor, 4);
    EXPECT_EQ(e->sel.caret, 7);
    e->drag(11, 5);  // inside "one"
    EXPECT_EQ(e->sel.caret, 0);
    EXPECT_EQ(e->sel.anchor, 7) << "the first word stays selected";
    e->drag(101, 5);  // inside "three"
    EXPECT_EQ(e->sel.anchor, 4);
    EXPECT_EQ(e->sel.caret, 13);
  }
  {
    SCOPED_TRACE("triple click in a line");
    auto e = line("one two");
    e->press(25, 5, 3, 0);
    // A line has no area to give visual line edges, so the triple click takes the whole text.
    EXPECT_EQ(e->span(), std::pair(0, 7));
    e->drag(0, 0);
    EXPECT_EQ(e->span(), std::pair(0, 7)) << "a line drag keeps the press's selection";
  }
  {
    SCOPED_TRACE("triple click in an area");
    auto e = textArea("aaaa bbbb cccc", 50);
    // At width 50 the text wraps into three lines; y 25 falls on the second, "bbbb " from 5 to 10.
    e->press(25, 25, 3, 0);
    EXPECT_EQ(e->span(), std::pair(5, 10));
  }
  {
    SCOPED_TRACE("shift click extends");
    auto e = line("abcdef");
    e->sel.caret = e->sel.anchor = 1;
    // press reads pressMods, so Shift must be set before the press.
    e->pressMods = ModShift;
    e->press(41, 5, 1, 0);
    EXPECT_EQ(e->span(), std::pair(1, 4));
  }
  {
    SCOPED_TRACE("ignored presses");
    auto e = line("abc");
    e->press(21, 5, 1, 1);
    EXPECT_FALSE(e->dragging) << "secondary button";
    // A bare editor has no layout yet, so press returns before setting dragging.
    editor bare;
    bare.setText("abc");
    bare.press(21, 5, 1, 0);
    EXPECT_FALSE(bare.dragging) << "before the first layout";
  }
  {
    SCOPED_TRACE("press commits the composition");
    auto e = line("ab");
    // With "Z" composing at the caret, the press commits it into the text before hit testing.
    e->compose = "Z";
    shapeLine(*e);
    e->press(0, 5, 1, 0);
    EXPECT_EQ(e->String(), "abZ");
  }
}

TEST(EditKeys, Paste) {
  // onPaste sees the clipboard either way and consumed is 1 in both cases; only an unhandled paste
  // replaces "bc" with "XY".
  for (bool handled : {true, false}) {
    SCOPED_TRACE(handled ? "handled" : "not handled");
    auto e = line("abcd");
    e->sel.anchor = 1, e->sel.caret = 3;
    site s;
    s.clipboard = "XY";
    std::string seen;
    e->onPaste = [&](std::string_view t) {
      seen = t;
      return handled;
    };
    apply(*e, s, commandEvent("paste"));
    EXPECT_EQ(seen, "XY");
    EXPECT_EQ(s.consumed, 1);
    EXPECT_EQ(e->String(), handled ? "abcd" : "aXYd");
  }
  auto e = line("ab");
  site s;
  apply(*e, s, commandEvent("pasteAndMatchStyle"));
  EXPECT_EQ(e->String(), "ab") << "an empty clipboard inserts nothing";
}

TEST(EditKeys, Commands) {
  struct Row {
    const char* name;
    bool readOnly, password;
    std::string want, clipboard;
    std::pair<int, int> span;
  };
  // Every row starts from "ab" with "cd" typed as one undo step and "bc" selected. The redo row
  // undoes first, so redo restores "abcd" with the caret at 4.
  const Row rows[] = {
      {"cut", false, false, "ad", "bc", {1, 1}},
      {"copy", false, false, "abcd", "bc", {1, 3}},
      {"delete", false, false, "ad", "", {1, 1}},
      {"selectAll", false, false, "abcd", "", {0, 4}},
      {"undo", false, false, "ab", "", {2, 2}},
      {"redo", false, false, "abcd", "", {4, 4}},
      {"cut", true, false, "abcd", "", {1, 3}},
      {"paste", true, false, "abcd", "", {1, 3}},
      {"delete", true, false, "abcd", "", {1, 3}},
      {"undo", true, false, "abcd", "", {1, 3}},
      {"copy", true, false, "abcd", "bc", {1, 3}},
      {"selectAll", true, false, "abcd", "", {0, 4}},
      {"copy", false, true, "abcd", "", {1, 3}},
      {"cut", false, true, "abcd", "", {1, 3}},
      {"unknown", false, false, "abcd", "", {1, 3}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(fmt::format("{}{}{}", r.name, r.readOnly ? " read-only" : "", r.password ? " password" : ""));
    auto e = line("ab");
    site s;
    apply(*e, s, textEvent("cd"));
    if (std::string_view(r.name) == "redo") e->takeBack(false);
    e->sel.anchor = 1, e->sel.caret = 3;
    e->readOnly = r.readOnly, e->password = r.password;
    apply(*e, s, commandEvent(r.name));
    EXPECT_EQ(e->String(), r.want);
    EXPECT_EQ(s.clipboard, r.clipboard);
    EXPECT_EQ(e->span(), r.span);
  }
}

TEST(EditKeys, TextKey) {
  auto e = line("ab");
  TextKey kept;
  int calls = 0;
  // While running, the handler sees k resolve to the editor and keying set; it keeps a copy of k
  // past the call.
  e->onTextKey = [&](const TextKey& k) {
    calls++;
    EXPECT_EQ(&k.checked(), e.get());
    EXPECT_TRUE(e->keying);
    kept = k;
    return k.Key == KeyEnter;
  };
  // textKey returns whatever the handler returns.
  EXPECT_TRUE(e->textKey(0, KeyEnter));
  EXPECT_FALSE(e->textKey(ModShift, KeyTab));
  EXPECT_EQ(calls, 2);
  EXPECT_FALSE(e->keying);
  EXPECT_EQ(kept.Mods, ModShift);
  // The kept copy fails checked once its call has ended; with the handler cleared, textKey returns
  // false without calling anything.
  EXPECT_DEATH(kept.checked(), "ui: a TextKey is valid only while its OnTextKey fn runs");
  e->onTextKey = nullptr;
  EXPECT_FALSE(e->textKey(0, KeyEnter));
}

TEST(EditKeys, TextKeyOfAGoneEditor) {
  TextKey kept;
  {
    auto e = line("ab");
    e->onTextKey = [&](const TextKey& k) {
      kept = k;
      return true;
    };
    e->textKey(0, KeyEnter);
  }
  // The copy outlives the editor, and checked still aborts with the same message.
  EXPECT_DEATH(kept.checked(), "ui: a TextKey is valid only while its OnTextKey fn runs");
}

}  // namespace
}  // namespace velk::ui
