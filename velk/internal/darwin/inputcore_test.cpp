/*
 * Table-driven tests for the pure input helpers: modifier flags, key codes and typed characters,
 * mouse selectors and the buttons they become, wheel deltas, edit command selectors, key routing
 * around text input, direct commits and cursor method names. No test opens a window. Each call is
 * checked against values fixed in its rows. The one piece of state is the Control-click flag,
 * which the pointer tests carry across their steps, so those steps must run in order.
 */
#include "velk/internal/darwin/inputcore.h"

#include <gtest/gtest.h>

namespace velk::darwin {
namespace {

// Finds the mouse message with this selector. When none matches, it records a test failure and
// returns the first message, so the test goes on to report its other checks.
const mouseMessage& message(std::string_view selector) {
  for (const mouseMessage& m : mouseMessages())
    if (m.selector == selector) return m;
  ADD_FAILURE() << "no mouse message " << selector;
  return mouseMessages().front();
}

TEST(Input, ModifiersFromFlags) {
  EXPECT_EQ(eventMods(0), 0);
  EXPECT_EQ(eventMods(kFlagShift | kFlagCommand), platform::kModShift | platform::kModSuper);
  // Caps Lock and Fn bits are ignored. Only Control, Option, Shift and Command become modifiers.
  EXPECT_EQ(eventMods(kFlagControl | kFlagOption | 0x10000 /* Caps Lock */ | 0x800000 /* Fn */),
            platform::kModCtrl | platform::kModAlt);
}

TEST(Input, KeysTypedAndKeyPositions) {
  struct Row {
    const char* name;
    std::uint16_t code;
    const char* chars;
    platform::Key key, physical, physicalISO;
  };
  // eventKey goes by the typed characters and physicalKey by the code alone. On the French row,
  // eventKey gives 66 (from "q") while both physical columns give 50 (from code 0). Codes 50 and
  // 10 change place between the ANSI and ISO columns, and an unknown code gives 0 everywhere.
  const Row rows[] = {
      {"return", 36, "\r", 1, 1, 1},
      {"keypad enter", 76, "\x03", 1, 1, 1},
      {"F5", 96, "\xef\x9c\x88", 20, 20, 20},
      {"context menu", 110, "", 39, 39, 39},
      {"A on a French layout types Q", 0, "q", 66, 50, 50},
      {"digit 5", 23, "5", 45, 45, 45},
      {"e acute on its own key", 19, "\xc3\xa9", 0, 42, 42},
      {"the key left of 1", 50, "`", 38, 38, 0},
      {"the key left of Z", 10, "<", 0, 0, 38},
      {"unknown code", 200, "", 0, 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(eventKey(row.code, row.chars), row.key);
    EXPECT_EQ(physicalKey(row.code, false), row.physical);
    EXPECT_EQ(physicalKey(row.code, true), row.physicalISO);
  }
}

// Every step passes the same ctrl flag, so each row's button depends on the rows before it. The
// Control press turns mouseDown into button 1 until mouseUp. After that, a plain mouseDown is
// button 0 with rememberPress set.
TEST(Input, ControlClickIsTheRightButtonUntilRelease) {
  bool ctrl = false;
  struct Step {
    const char* selector;
    platform::Modifiers mods;
    std::int64_t button;
    bool remember;
  };
  const Step steps[] = {
      {"mouseDown:", platform::kModCtrl, 1, false},
      {"mouseDragged:", 0, 1, false},  // Control let go mid-drag: still the right button
      {"mouseUp:", 0, 1, false},
      {"mouseMoved:", 0, 0, false},
      {"mouseDown:", 0, 0, true},
      {"mouseUp:", 0, 0, false},
      {"rightMouseDown:", 0, 1, false},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.selector);
    pointerAction a = resolvePointer(message(s.selector), 0, s.mods, ctrl);
    EXPECT_EQ(a.what, pointerAction::What::Pointer);
    EXPECT_EQ(a.button, s.button);
    EXPECT_EQ(a.rememberPress, s.remember);
  }
}

// Other buttons 3 and 4 become key events, 76 and 77, whose kind follows down or up. Dragging
// button 3 gives nothing. Button 5 stays a pointer press as button 2 and makes the view first
// responder.
TEST(Input, OtherButtons) {
  bool ctrl = false;
  pointerAction back = resolvePointer(message("otherMouseDown:"), 3, platform::kModShift, ctrl);
  EXPECT_EQ(back.what, pointerAction::What::Key);
  EXPECT_EQ(back.key, 76);
  EXPECT_EQ(back.kind, platform::kEventKeyDown);
  pointerAction forward = resolvePointer(message("otherMouseUp:"), 4, 0, ctrl);
  EXPECT_EQ(forward.key, 77);
  EXPECT_EQ(forward.kind, platform::kEventKeyUp);
  EXPECT_EQ(resolvePointer(message("otherMouseDragged:"), 3, 0, ctrl).what, pointerAction::What::Nothing);
  pointerAction fifth = resolvePointer(message("otherMouseDown:"), 5, 0, ctrl);
  EXPECT_EQ(fifth.what, pointerAction::What::Pointer);
  EXPECT_EQ(fifth.button, 2);
  EXPECT_FALSE(fifth.rememberPress);
  EXPECT_TRUE(fifth.becomeFirstResponder);
}

// With the last argument false, the deltas are wheel lines: negated and scaled by 40, so 1 becomes
// -40. With it true, they are only negated, so -1 and 2.5 become 1 and -2.5.
TEST(Input, WheelLinesAreFortyPoints) {
  scrollDeltas wheel = wheelDeltas(0, 1, false);
  EXPECT_EQ(wheel.DX, 0);
  EXPECT_EQ(wheel.DY, -40);
  scrollDeltas pad = wheelDeltas(-1, 2.5, true);
  EXPECT_EQ(pad.DX, 1);
  EXPECT_EQ(pad.DY, -2.5);
}

TEST(Input, EditCommands) {
  EXPECT_EQ(editCommand("copy:"), "copy");
  EXPECT_EQ(editCommand("selectAll:"), "selectAll");
  // The mapping is not always the selector without its colon: pasteAsPlainText: maps to
  // pasteAndMatchStyle.
  EXPECT_EQ(editCommand("pasteAsPlainText:"), "pasteAndMatchStyle");
  EXPECT_EQ(editCommand("print:"), std::nullopt);
  EXPECT_EQ(editSelectors().size(), 8u);
}

// Command or Control sends keys past both text input and the input method. sendsKeyDown is false
// only in the row where the input method is in use and marked text is being composed.
TEST(Input, WhereKeyPressesGo) {
  platform::TextInputState ime{.Active = true};
  platform::TextInputState direct{.Active = true, .NoInputMethod = true};
  platform::TextInputState none;
  struct Row {
    const char* name;
    const platform::TextInputState& state;
    platform::Modifiers mods;
    bool marked;
    bool text, inputMethod, keyDown;
  };
  const Row rows[] = {
      {"typing with an input method", ime, 0, false, true, true, true},
      {"typing while composing", ime, platform::kModShift, true, true, true, false},
      {"Command skips the input method", ime, platform::kModSuper, true, false, false, true},
      {"Control skips it too", ime, platform::kModCtrl, false, false, false, true},
      {"no input method", direct, 0, true, true, false, true},
      {"no text input", none, 0, false, false, false, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    keyRoute r = routeKey(row.state, row.mods);
    EXPECT_EQ(r.textInput, row.text);
    EXPECT_EQ(r.inputMethod, row.inputMethod);
    EXPECT_EQ(sendsKeyDown(r, row.marked), row.keyDown);
  }
}

TEST(Input, DirectCommitsDropControlsAndFunctionKeys) {
  // Ordinary characters pass through. Tab, DEL and carriage return are removed, along with the
  // private-use characters noted on each line.
  EXPECT_EQ(typedChars("\xc3\xa9"), "\xc3\xa9");
  EXPECT_EQ(typedChars("\xef\x9c\x80"), "");  // U+F700, the up arrow
  EXPECT_EQ(typedChars("a\tb\x7f\r"), "ab");
  EXPECT_EQ(typedChars("\xef\xa3\xbf\xe4\xb8\xad"), "\xe4\xb8\xad");  // U+F8FF dropped, 中 kept
}

TEST(Input, Cursors) {
  struct Row {
    platform::Cursor c;
    std::string_view primary, fallback;
  };
  // Cursor 6 has no public method and falls back to the arrow, like the unknown 200. Diagonals are
  // looked up separately through diagonalFor.
  for (const Row& row : {Row{0, "arrowCursor", "arrowCursor"}, Row{2, "IBeamCursor", "arrowCursor"},
                         Row{16, "columnResizeCursor", "resizeLeftRightCursor"},
                         Row{17, "rowResizeCursor", "resizeUpDownCursor"}, Row{21, "contextualMenuCursor", "arrowCursor"},
                         Row{6, "arrowCursor", "arrowCursor"}, Row{200, "arrowCursor", "arrowCursor"}}) {
    SCOPED_TRACE(row.c);
    EXPECT_EQ(cursorMethodsFor(row.c).primary, row.primary);
    EXPECT_EQ(cursorMethodsFor(row.c).fallback, row.fallback);
  }
  EXPECT_EQ(diagonalFor(6)->position, 3u);
  EXPECT_EQ(diagonalFor(7)->privateMethod, "_windowResizeNorthEastSouthWestCursor");
  // Cursor 22 has no diagonal entry, so the optional is empty.
  EXPECT_FALSE(diagonalFor(22));
}

}  // namespace
}  // namespace velk::darwin
