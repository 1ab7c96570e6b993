// Headless scripted editing sessions: what a user does in a line and in an
// area, event by event, with the texts, carets and selections that result.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "base/strings.h"
#include "velk/ui/text/editor_test.h"

namespace velk::ui {
namespace {

using namespace edittest;

struct session {
  std::unique_ptr<editor> e;
  clock c;
  site s;
  explicit session(std::unique_ptr<editor> ed) : e(std::move(ed)) { useClock(*e, c); }
  session& type(std::string_view t) {
    for (std::size_t i = 0; i < t.size();) {
      const std::size_t w = base::DecodeRune(t.substr(i)).width;
      c.step(120);
      apply(*e, s, textEvent(std::string(t.substr(i, w))));
      i += w;
    }
    return *this;
  }
  session& key(Key k, Modifiers m = 0) {
    c.step(120);
    apply(*e, s, keyEvent(k, m));
    return *this;
  }
  session& compose(std::string t, int caret) {
    apply(*e, s, composeEvent(std::move(t), caret));
    return *this;
  }
  session& command(std::string name) {
    c.step(120);
    apply(*e, s, commandEvent(std::move(name)));
    return *this;
  }
  std::pair<int, int> sel() const { return {e->sel.anchor, e->sel.caret}; }
};

const std::string kArabic = "\u0645\u0631\u062d\u0628\u0627";  // five letters, right to left

TEST(Script, Line) {
  session u(line(""));
  u.type("hello ");
  u.compose("n", 1).compose("\u4f60\u597d", 2);
  EXPECT_EQ(u.e->displayText(), "hello \u4f60\u597d");
  EXPECT_EQ(u.e->String(), "hello ");
  u.key(KeyEnd);  // commits the composition
  EXPECT_EQ(u.e->String(), "hello \u4f60\u597d");
  u.type(" " + kArabic);
  EXPECT_EQ(u.sel(), std::pair(14, 14));

  // A word move back into the start of the Arabic word, then visual steps
  // through it leftward: the caret walks the right-to-left word.
  u.key(KeyLeft, ModAlt);
  EXPECT_EQ(u.sel(), std::pair(9, 9));
  u.key(KeyLeft);
  EXPECT_EQ(u.e->sel.caret, 10);
  u.key(KeyLeft, ModShift).key(KeyLeft, ModShift);
  EXPECT_TRUE(u.e->sel.visualSelection);
  EXPECT_EQ(u.e->selectedText(), "\u0631\u062d");

  // Cut, paste at the start, undo and redo.
  u.key(KeyLetter('X'), PrimaryModifier);
  EXPECT_EQ(u.s.clipboard, "\u0631\u062d");
  EXPECT_EQ(u.e->String(), "hello \u4f60\u597d \u0645\u0628\u0627");
  u.key(KeyHome).key(KeyLetter('V'), PrimaryModifier);
  EXPECT_EQ(u.e->String(), "\u0631\u062dhello \u4f60\u597d \u0645\u0628\u0627");
  EXPECT_EQ(u.sel(), std::pair(2, 2));
  u.key(KeyLetter('Z'), PrimaryModifier);
  EXPECT_EQ(u.e->String(), "hello \u4f60\u597d \u0645\u0628\u0627");
  EXPECT_EQ(u.sel(), std::pair(0, 0));
  u.key(KeyLetter('Z'), PrimaryModifier);
  EXPECT_EQ(u.e->String(), "hello \u4f60\u597d " + kArabic);
  EXPECT_EQ(u.e->selectedText(), "\u0631\u062d") << "the visual selection before the cut";
  u.key(KeyLetter('Z'), PrimaryModifier | ModShift);
  EXPECT_EQ(u.e->String(), "hello \u4f60\u597d \u0645\u0628\u0627");

  // A word drag from "hello" to the right keeps "hello" and takes whole words.
  u.e->press(21, 5, 2, 0);
  EXPECT_EQ(u.sel(), std::pair(0, 5));
  u.e->drag(75, 5);  // inside the Chinese word
  EXPECT_EQ(u.sel(), std::pair(0, 8));
  u.type("X");
  EXPECT_EQ(u.e->String(), "X \u0645\u0628\u0627");
  u.command("undo");
  EXPECT_EQ(u.e->String(), "hello \u4f60\u597d \u0645\u0628\u0627");
  EXPECT_EQ(u.sel(), std::pair(0, 8));
}

TEST(Script, Area) {
  session u(textArea("", 100));
  u.type("first line\n" + kArabic + " two\nthird");
  EXPECT_EQ(u.e->buf.count(), 3);
  EXPECT_EQ(u.e->undo.size(), 1u) << "one run of typing";

  // Up into the right-to-left paragraph keeps the column; Home and End go to
  // its visual line's ends.
  u.key(KeyUp);
  EXPECT_EQ(u.e->buf.para(u.e->sel.caret), 1);
  u.key(KeyHome);
  EXPECT_EQ(u.e->sel.caret, 11);
  u.key(KeyEnd);
  EXPECT_EQ(u.e->sel.caret, 20);
  EXPECT_TRUE(u.e->caretParagraphRTL());

  // Right at the visual right end of the right-to-left paragraph (its
  // logical start) goes to the end of the previous paragraph.
  u.key(KeyHome).key(KeyRight);
  EXPECT_EQ(u.e->sel.caret, 10);
  u.key(KeyLeft);
  EXPECT_EQ(u.e->sel.caret, 9) << "on within the left-to-right paragraph";
  u.key(KeyRight).key(KeyRight);
  EXPECT_EQ(u.e->sel.caret, 11) << "its visual right end leads to the next paragraph's start";

  // A selection from "line" down into the second paragraph, cut and pasted
  // at the end.
  u.e->moveTo(6, false);
  u.key(KeyDown, ModShift);
  EXPECT_TRUE(u.e->sel.visualSelection);
  const std::string cut = u.e->selectedText();
  EXPECT_EQ(cut.substr(0, 5), "line\n");
  u.command("cut");
  EXPECT_EQ(u.s.clipboard, cut);
  u.key(KeyEnd, ModCtrl).command("paste");
  EXPECT_EQ(u.e->String().substr(u.e->String().size() - cut.size()), cut);

  // Control+K joins paragraphs; undo brings everything back step by step.
  u.key(KeyHome, ModCtrl).key(KeyLetter('E'), ModCtrl).key(KeyLetter('K'), ModCtrl);
  EXPECT_EQ(u.e->buf.count(), 2);
  u.command("undo").command("undo").command("undo");
  EXPECT_EQ(u.e->String(), "first line\n" + kArabic + " two\nthird");
  u.command("redo");
  EXPECT_EQ(u.e->String().find("line\n"), std::string::npos);
}

// Backspace and Delete step over whole grapheme clusters: every line of
// Unicode's grapheme break test, deleted from either end.
TEST(Script, GraphemeBreakTestByKeys) {
  std::ifstream in("/usr/share/unicode/auxiliary/GraphemeBreakTest.txt");
  ASSERT_TRUE(in) << "GraphemeBreakTest.txt is missing; install Debian's unicode-data (./dev test does)";
  std::string line;
  for (int no = 1; std::getline(in, line); no++) {
    line = line.substr(0, line.find('#'));
    std::istringstream fields(line);
    std::string f, s;
    std::vector<int> want;
    int n = 0;
    while (fields >> f) {
      if (f == "\xC3\xB7") {
        if (n > 0) want.push_back(n);
      } else if (f != "\xC3\x97") {
        base::AppendRune(s, static_cast<char32_t>(std::stoul(f, nullptr, 16)));
        n++;
      }
    }
    if (n == 0) continue;
    auto e = textArea(s);
    site st;
    std::vector<int> back, forward;
    e->moveTo(n, false);
    while (e->buf.n > 0) {
      apply(*e, st, keyEvent(KeyBackspace));
      back.push_back(e->buf.n);
    }
    e->setText(s);
    e->moveTo(0, false);
    while (e->buf.n > 0) {
      apply(*e, st, keyEvent(KeyDelete));
      forward.push_back(n - e->buf.n);
    }
    std::vector<int> wantBack(want.rbegin() + 1, want.rend());
    wantBack.push_back(0);
    EXPECT_EQ(back, wantBack) << "Backspace, GraphemeBreakTest.txt:" << no;
    EXPECT_EQ(forward, want) << "Delete, GraphemeBreakTest.txt:" << no;
  }
}

}  // namespace
}  // namespace velk::ui
