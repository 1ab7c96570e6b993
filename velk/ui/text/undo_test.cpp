/*
 * Tests how edits group into undo steps and whether undo and redo restore text and caret. typist
 * drives an editor through edittest's apply, advancing a test clock before each rune or key, so
 * the pause decides whether edits merge. ModelBased replays random edits against a small model of
 * the same grouping rules, comparing stack sizes after every operation and whole-text snapshots on
 * each undo and redo.
 */
#include <gtest/gtest.h>

#include <deque>
#include <random>

#include "base/strings.h"
#include "velk/ui/text/editor_test.h"

namespace velk::ui {
namespace {

using namespace edittest;

// The clock steps before every event, so the pause is the gap record measures against lastEdit.
struct typist {
  editor& e;
  clock& c;
  site s;
  void type(std::string_view text, int pause = 100) {
    for (std::size_t i = 0; i < text.size();) {
      // Sends each rune whole, so multi-byte runes arrive as one text event.
      const std::size_t w = base::DecodeRune(text.substr(i)).width;
      c.step(pause);
      apply(e, s, textEvent(std::string(text.substr(i, w))));
      i += w;
    }
  }
  void key(Key k, Modifiers m = 0, int pause = 100) {
    c.step(pause);
    apply(e, s, keyEvent(k, m));
  }
};

TEST(Undo, Merging) {
  {
    SCOPED_TRACE("five letters, short pauses");
    clock c;
    auto e = line("x");
    useClock(*e, c);
    typist t{*e, c};
    // Each 900 ms gap is under 1 s from the letter before, so the 3.6 s run stays one step and one
    // change.
    t.type("abcde", 900);
    ASSERT_EQ(e->undo.size(), 1u);
    ASSERT_EQ(e->undo.back().changes.size(), 1u);
    EXPECT_EQ(e->undo.back().changes[0].inserted, "abcde");
    // The caret returns to 1, its place before the step.
    t.key(KeyLetter('Z'), PrimaryModifier);
    EXPECT_EQ(e->String(), "x");
    EXPECT_EQ(e->sel.caret, 1);
  }
  {
    SCOPED_TRACE("a pause of 1 s");
    clock c;
    auto e = line("");
    useClock(*e, c);
    typist t{*e, c};
    t.type("ab");
    // 900 ms plus the 100 ms pause before "c" makes a gap of exactly 1 s, which is not under 1 s,
    // so "cd" opens a second step.
    c.step(900);
    t.type("cd");
    EXPECT_EQ(e->undo.size(), 2u);
  }
  {
    SCOPED_TRACE("an arrow key");
    clock c;
    auto e = line("");
    useClock(*e, c);
    typist t{*e, c};
    t.type("ab");
    t.key(KeyLeft);
    // The arrow key ends the run, so "c" opens its own step.
    t.type("c");
    EXPECT_EQ(e->undo.size(), 2u);
  }
  {
    SCOPED_TRACE("Backspace after typing");
    clock c;
    auto e = line("q");
    useClock(*e, c);
    typist t{*e, c};
    t.type("abc");
    // Each Backspace is a separate deletion change in the typing step, giving one step with three
    // changes, all undone at once.
    t.key(KeyBackspace);
    t.key(KeyBackspace);
    EXPECT_EQ(e->String(), "qa");
    ASSERT_EQ(e->undo.size(), 1u);
    EXPECT_EQ(e->undo.back().changes.size(), 3u);
    t.key(KeyLetter('Z'), PrimaryModifier);
    EXPECT_EQ(e->String(), "q");
  }
  {
    SCOPED_TRACE("typing over a word");
    clock c;
    auto e = line("one two");
    useClock(*e, c);
    typist t{*e, c};
    t.type("s");
    // With a selection set, the typed X starts its own step despite the 100 ms pause, and its one
    // change replaces "one".
    e->sel.anchor = 0, e->sel.caret = 3;
    t.type("X");
    EXPECT_EQ(e->String(), "X twos");
    ASSERT_EQ(e->undo.size(), 2u);
    ASSERT_EQ(e->undo.back().changes.size(), 1u);
    EXPECT_EQ(e->undo.back().changes[0].removed, "one");
    EXPECT_EQ(e->undo.back().changes[0].inserted, "X");
  }
  {
    SCOPED_TRACE("the 201st step");
    clock c;
    auto e = line("");
    useClock(*e, c);
    typist t{*e, c};
    // Gaps of exactly 1000 ms never merge, so every letter is a step and the oldest beyond
    // kUndoSteps are dropped. The last of the 201 undos finds nothing, leaving the first "a".
    for (int i = 0; i < 201; i++) t.type("a", 1000);
    EXPECT_EQ(e->undo.size(), kUndoSteps);
    for (int i = 0; i < 201; i++) e->takeBack(false);
    EXPECT_EQ(e->String(), "a") << "the first step was dropped";
    EXPECT_EQ(e->redo.size(), kUndoSteps);
  }
  {
    SCOPED_TRACE("undo after setText");
    clock c;
    auto e = line("start ");
    useClock(*e, c);
    typist t{*e, c};
    t.type("word");
    // setText opens no step of its own. Its change joins the typing step, so one undo returns to
    // "start " and one redo brings back "program".
    e->setText("program");
    EXPECT_TRUE(e->redo.empty());
    e->takeBack(false);
    EXPECT_EQ(e->String(), "start ");
    e->takeBack(true);
    EXPECT_EQ(e->String(), "program");
  }
  {
    SCOPED_TRACE("redo kept by moves, lost by edits");
    clock c;
    auto e = line("");
    useClock(*e, c);
    typist t{*e, c};
    t.type("ab");
    e->takeBack(false);
    t.key(KeyHome);
    EXPECT_EQ(e->redo.size(), 1u);
    // Moving keeps the undone step redoable; typing records a new step and clears redo.
    t.type("c");
    EXPECT_TRUE(e->redo.empty());
  }
  {
    SCOPED_TRACE("a line break pasted into a line");
    auto e = line("");
    site s;
    s.clipboard = "a\nb";
    // A line editor turns the newline into a space before recording, so the buffer and the logged
    // change agree.
    apply(*e, s, commandEvent("paste"));
    EXPECT_EQ(e->String(), "a b");
    EXPECT_EQ(e->undo.back().changes[0].inserted, "a b");
  }
}

TEST(Undo, Before) {
  undoStep st;
  st.changes = {{2, "xy", "A", false, 1}, {0, "", "\u00e9", false, 1}};
  EXPECT_EQ(st.before("\u00e9abA"), "abxy");
  // With an application change first, before returns its removed text and ignores the later
  // insertion of "z".
  st.changes = {{0, "whole", "new", true, 3}, {1, "", "z", false, 1}};
  EXPECT_EQ(st.before("nzew"), "whole");
}

// Random editing against whole-text snapshots: every undo restores the text
// and selection of its step's start, every redo those of its end.
TEST(Undo, ModelBased) {
  struct snapshot {
    std::string text;
    int caret = 0, anchor = 0;
  };
  struct step {
    snapshot before, after;
  };
  // Runes of one to four UTF-8 bytes, so rune and byte offsets differ.
  const std::vector<std::string> runes = {"a", "b", " ", "\u00e9", "\u4e2d", "\U0001F600"};
  // Fixed seeds make any failing round and op reproducible.
  std::mt19937 rng(11);
  for (int round = 0; round < 20; round++) {
    clock c;
    editor e;
    useClock(e, c);
    e.setText("seed");
    e.sel.caret = e.sel.anchor = 4;
    site s;
    std::deque<step> undo;
    std::vector<step> redo;
    bool coalesce = false;
    base::Time last;
    auto now = [&] { return snapshot{e.String(), e.sel.caret, e.sel.anchor}; };
    // Mirrors editor::record on the test clock: a continuing edit under 1 s joins the last step,
    // anything else opens one, caps the stack and clears redo.
    auto record = [&](bool cont) {
      if (cont && coalesce && c.t.Sub(last) < std::chrono::seconds(1) && !undo.empty()) {
        last = c.t;
        return;
      }
      undo.push_back({now(), {}});
      if (undo.size() > kUndoSteps) undo.pop_front();
      redo.clear();
      coalesce = cont, last = c.t;
    };
    // Mirrors replace saving the selection after the step's latest change.
    auto done = [&] {
      if (!undo.empty()) undo.back().after = now();
    };
    for (int op = 0; op < 150; op++) {
      // Pauses of 200 to 1499 ms, so runs both merge and split at the 1 s bound.
      c.step(200 + static_cast<int>(rng() % 1300));
      const int n = e.buf.n;
      const std::string before = e.String();
      const unsigned kind = rng() % 8;
      switch (kind) {
        case 0:
        case 1: {  // typing at the caret
          const std::string& r = runes[rng() % runes.size()];
          // The model handles typing only at a collapsed caret.
          if (e.sel.anchor != e.sel.caret) break;
          record(true);
          apply(e, s, textEvent(r));
          done();
          break;
        }
        case 2:  // Backspace
          if (e.sel.anchor != e.sel.caret || e.sel.caret == 0) break;
          record(true);
          apply(e, s, keyEvent(KeyBackspace));
          done();
          break;
        case 3: {  // a deletion
          const int a = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
          const int b = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
          if (a == b) break;
          record(false);
          e.deleteRange(a, b);
          done();
          break;
        }
        case 4: {  // typing over a selection
          const int a = static_cast<int>(rng() % static_cast<unsigned>(n + 1));
          e.moveTo(a, false);
          e.moveTo(static_cast<int>(rng() % static_cast<unsigned>(n + 1)), true);
          // Moving the caret ends a run in the editor, as the arrow-key case shows, so the model
          // drops its run too before recording.
          coalesce = false;
          const bool empty = e.sel.anchor == e.sel.caret;
          record(empty);
          apply(e, s, textEvent(runes[rng() % runes.size()]));
          done();
          break;
        }
        case 5: {  // the program sets the text
          std::string t;
          for (int k = static_cast<int>(rng() % 4); k > 0; k--) t += runes[rng() % runes.size()];
          e.setText(t);
          // setText joins the open step: the model clears redo and moves that step's end, and does
          // nothing with no step.
          if (!undo.empty()) {
            redo.clear();
            undo.back().after = now();
          }
          break;
        }
        case 6:  // undo
          apply(e, s, commandEvent("undo"));
          if (!undo.empty()) {
            coalesce = false;
            const step st = undo.back();
            undo.pop_back();
            redo.push_back(st);
            // Each undo must restore the text and the caret and anchor from the step's start.
            ASSERT_EQ(e.String(), st.before.text) << "undo in round " << round << " op " << op;
            ASSERT_EQ(e.sel.caret, st.before.caret);
            ASSERT_EQ(e.sel.anchor, st.before.anchor);
          }
          break;
        default:  // redo
          apply(e, s, commandEvent("redo"));
          if (!redo.empty()) {
            coalesce = false;
            const step st = redo.back();
            redo.pop_back();
            undo.push_back(st);
            ASSERT_EQ(e.String(), st.after.text) << "redo in round " << round << " op " << op;
            ASSERT_EQ(e.sel.caret, st.after.caret);
            ASSERT_EQ(e.sel.anchor, st.after.anchor);
          }
          break;
      }
      // The stack sizes must match after every kind of op, which also checks merging, the cap and
      // redo clearing.
      ASSERT_EQ(e.undo.size(), undo.size()) << "round " << round << " op " << op << " kind " << kind << " on " << before;
      ASSERT_EQ(e.redo.size(), redo.size());
    }
  }
}

}  // namespace
}  // namespace velk::ui
