#include "velk/ui/text/editor_test.h"

#include <gtest/gtest.h>

#include "velk/ui/core/engine.h"
#include "velk/ui/text/ime_client.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace edittest;

// Events are applied in the order they were queued; one queued while they
// are applied waits for the next process.
TEST(EditorProcess, OrderAndLateEvents) {
  auto e = line("ab");
  site s;
  e->onPaste = [&](std::string_view) {
    // A hook that queues while the queue is being applied tests that late events wait for the next
    // process.
    e->queue.push_back(textEvent("late"));
    return false;
  };
  s.clipboard = "P";
  // Traced: Left moves the caret to 1, "x" gives "axb", and paste puts "P" at 2, giving "axPb".
  // Returning false from onPaste does not stop the paste.
  apply(*e, s, keyEvent(KeyLeft), textEvent("x"), commandEvent("paste"));
  EXPECT_EQ(e->String(), "axPb");
  ASSERT_EQ(e->queue.size(), 1u) << "queued while applying: waits";
  // The hook is removed so the second apply does not queue again.
  e->onPaste = nullptr;
  apply(*e, s);
  EXPECT_EQ(e->String(), "axPlateb");
  EXPECT_TRUE(e->queue.empty());
}

TEST(EditorProcess, Composition) {
  struct Row {
    const char* name;
    int caret;
    int want;
  };
  // The composition has two runes, so its caret is clamped to the range [0, 2].
  const Row rows[] = {{"past the end", 5, 2}, {"negative", -1, 0}, {"inside", 1, 1}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = line("hello");
    site s;
    apply(*e, s, composeEvent("\u4f60\u597d", r.caret));
    EXPECT_EQ(e->composeCaret, r.want);
    EXPECT_EQ(e->String(), "hello") << "the composition stays beside the text";
    EXPECT_EQ(e->displayText(), "hello\u4f60\u597d");
  }
  {
    SCOPED_TRACE("over a selection");
    auto e = line("hello");
    e->sel.anchor = 1, e->sel.caret = 3;
    site s;
    // The selected "el" is deleted when the composition begins.
    apply(*e, s, composeEvent("zz", 2));
    EXPECT_EQ(e->String(), "hlo");
    EXPECT_EQ(e->displayText(), "hzzlo");
  }
  {
    SCOPED_TRACE("dropped by text");
    auto e = line("ab");
    site s;
    // The text event drops the marked text, and "c" lands after "ab".
    apply(*e, s, composeEvent("zz", 2), textEvent("c"));
    EXPECT_EQ(e->String(), "abc");
    EXPECT_TRUE(e->compose.empty());
  }
  {
    SCOPED_TRACE("committed by a key");
    auto e = line("ab");
    e->sel.caret = e->sel.anchor = 1;
    site s;
    apply(*e, s, composeEvent("zz", 2));
    // compositionActive is set by hand so the test can show that the key's commit clears it.
    e->compositionActive = true;
    apply(*e, s, keyEvent(KeyEnd));
    EXPECT_EQ(e->String(), "azzb");
    // The commit inserts "zz" at 1, and End then moves to the end of "azzb", at 4.
    EXPECT_EQ(e->sel.caret, 4);
    EXPECT_FALSE(e->compositionActive);
  }
  {
    SCOPED_TRACE("read-only");
    auto e = line("ab");
    e->readOnly = true;
    site s;
    apply(*e, s, composeEvent("zz", 2));
    EXPECT_TRUE(e->compose.empty());
  }
}

// The display mapping around a composition.
TEST(EditorProcess, DisplayMapping) {
  auto e = line("abcd");
  e->sel.caret = e->sel.anchor = 2;
  e->compose = "XYZ";
  // With "XYZ" at caret 2 the display is "abXYZcd", so buffer position 3 shows at 6.
  EXPECT_EQ(e->toDisplay(2), 2);
  EXPECT_EQ(e->toDisplay(3), 6);
  EXPECT_EQ(e->fromDisplay(2), 2);
  EXPECT_EQ(e->fromDisplay(4), 2) << "inside the composition";
  EXPECT_EQ(e->fromDisplay(5), 2);
  EXPECT_EQ(e->fromDisplay(6), 3);
  EXPECT_EQ(e->fromDisplay(99), 4);
  e->password = true;
  // The password view counts the composition too: four runes plus three.
  EXPECT_EQ(e->displayText(), "\u2022\u2022\u2022\u2022\u2022\u2022\u2022");
}

TEST(EditorProcess, CarriageReturns) {
  {
    SCOPED_TRACE("area");
    auto e = textArea("");
    site s;
    apply(*e, s, textEvent("a\r\nb"));
    // An area keeps the line feed, so the text splits into two paragraphs.
    EXPECT_EQ(e->String(), "a\nb");
    EXPECT_EQ(e->buf.count(), 2);
  }
  {
    SCOPED_TRACE("line");
    auto e = line("");
    site s;
    apply(*e, s, textEvent("a\r\nb"), textEvent("\rc"));
    // In a single line, the line feed left by dropLineEndCRs and the lone carriage return before
    // "c" both become spaces.
    EXPECT_EQ(e->String(), "a b c");
  }
}

TEST(EditorProcess, LineEndCarriageReturnsDroppedInOnePass) {
  struct Row {
    const char* name;
    std::string in, want;
  };
  const Row rows[] = {
      {"none", "ab", "ab"},
      {"CRLF", "a\r\nb\r\n", "a\nb\n"},
      {"a run before LF", "a\r\r\nb", "a\nb"},
      {"lone CR kept", "a\rb", "a\rb"},
      {"trailing CRs kept", "a\r\r", "a\r\r"},
      {"CR after LF kept", "a\n\rb", "a\n\rb"},
      {"only CRLF", "\r\n\r\n", "\n\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(dropLineEndCRs(r.in), r.want);
  }
  // Many line ends: each is dropped once, whatever their count.
  std::string big, want;
  // A large input checks that each line end is handled once in the single pass.
  for (int i = 0; i < 20000; ++i) big += "line\r\n", want += "line\n";
  EXPECT_EQ(dropLineEndCRs(big), want);
}

// The platform's ranges are clamped at both ends.
TEST(EditorProcess, ReplaceRangesClamped) {
  struct Row {
    const char* name;
    int from, to;
    std::string want;
  };
  const Row rows[] = {
      {"inside", 1, 3, "aXd"},
      {"past the end", 2, 99, "abX"},
      {"both past the end", 50, 99, "abcdX"},
      {"negative", -5, 2, "Xcd"},
      {"reversed", 3, -1, "Xd"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto e = line("abcd");
    site s;
    editEvent ev = textEvent("X");
    ev.replace = true, ev.from = r.from, ev.to = r.to;
    apply(*e, s, ev);
    EXPECT_EQ(e->String(), r.want);
    EXPECT_GE(e->sel.anchor, 0);
    // After clamping, the selection always lies within the buffer.
    EXPECT_LE(e->sel.caret, e->buf.n);
  }
}

// A range from the platform replaces a visual selection made before it.
TEST(EditorProcess, ReplaceRangeDropsVisualSelection) {
  auto e = line("abcdef");
  e->sel.visualSelection = true;
  // These ranges would span [0, 6); the replace range overrides them.
  e->sel.selected = {{0, 1}, {4, 6}};
  site s;
  editEvent ev = textEvent("X");
  ev.replace = true, ev.from = 2, ev.to = 3;
  apply(*e, s, ev);
  EXPECT_EQ(e->String(), "abXdef");
}

TEST(EditorProcess, SetTextClamps) {
  auto e = line("hello world");
  e->sel.anchor = 2;
  // readOnly is set to show that setText, the program's change, still applies.
  e->readOnly = true;
  e->setText("hi");
  EXPECT_EQ(e->String(), "hi");
  EXPECT_EQ(e->sel.caret, 2);
  EXPECT_EQ(e->sel.anchor, 2);
}

// A held pointer keeps extending the selection every process.
TEST(EditorProcess, DragContinues) {
  auto e = line("abcdef");
  site s;
  e->press(11, 5, 1, 0);
  EXPECT_EQ(e->sel.caret, 1);
  // The site fakes a pointer press held at a new point, so process continues the drag.
  s.pressed = true, s.px = 41, s.py = 5;
  e->process(s);
  EXPECT_EQ(e->span(), std::pair(1, 4));
  // Once the press is released, process no longer drags and the span stays.
  s.pressed = false, s.px = 60;
  e->process(s);
  EXPECT_EQ(e->span(), std::pair(1, 4)) << "released";
}

// Publishing marks a string-bound editor's text as changed between frames,
// remembering the program's value at the first change.
TEST(EditorProcess, Publish) {
  std::string value = "ab";
  auto e = line("ab");
  widgetTextInput client(e.get(), nullptr, 0);
  e->client = &client;
  e->value = &value;
  e->compose = "Z";
  // Committing publishes through the client, which marks the text as changed and records the bound
  // value.
  e->commitCompose();
  EXPECT_EQ(e->String(), "abZ");
  EXPECT_TRUE(e->nativeDirty);
  EXPECT_EQ(e->nativeValue, "ab");
  value = "other";
  client.publish();
  // A later change to the program's value does not overwrite the value recorded at the first
  // change.
  EXPECT_EQ(e->nativeValue, "ab") << "the value at the first change is kept";
}

// The engine's site reaches the window host's clipboard and marks the pass.
TEST(EditorProcess, EngineSite) {
  uitest::Window w;
  w.Attach([](Context&) {});
  // A single frame is built and finished, so the calls that follow run outside a frame.
  w.Frame();
  engineSite s(w.Peek());
  auto e = line("hello");
  e->sel.anchor = 1;
  // The anchor at 1 and the caret at the end select "ello".
  e->command(s, "copy");
  EXPECT_EQ(w.Clipboard().Text, "ello");
  w.Clipboard().Text = "!";
  // Paste replaces the selected "ello" with the clipboard's "!".
  e->command(s, "paste");
  EXPECT_EQ(e->String(), "h!");
  // Shift+Enter in a single line submits, and the site stores the modifiers.
  e->key(s, keyEvent(KeyEnter, ModShift));
  EXPECT_TRUE(s.pendingSubmit) << "outside a frame the submit waits";
  EXPECT_EQ(s.submitMods, ModShift);
}

}  // namespace
}  // namespace velk::ui
