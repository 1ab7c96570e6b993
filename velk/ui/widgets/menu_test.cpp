// Native menus through a window: asking by press and key, collecting in the
// next pass, showing through the fake host's popup, and reporting the pick.
// The text engine gives every rune 10 points and every line 20 points.
#include "velk/ui/widgets/menu.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/platform/records.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/text/editor_test.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/input/access.h"
#include "velk/ui/list/list_fixture_test.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::State;

// What a popped-up entry shows, one letter per flag: "-" a separator,
// ">" a submenu, "x" checked, "~" disabled; then the label and accelerator.
std::string shown(const platform::MenuItem& it) {
  std::string s = fmt::format("{}:", it.ID);
  if (it.Type == platform::kMenuSeparator) return s + "-";
  if (it.Type == platform::kMenuSubmenu) s += ">";
  if (it.Type == platform::kMenuCheckbox) s += it.Checked ? "x" : "o";
  if (!it.Enabled) s += "~";
  s += it.Label;
  if (!it.Accelerator.empty()) s += "[" + it.Accelerator + "]";
  return s;
}

std::vector<std::string> shown(const platform::Menu& m) {
  std::vector<std::string> out;
  for (const platform::MenuItem& it : m.Items) {
    out.push_back(shown(it));
    if (it.Submenu)
      for (const std::string& s : shown(*it.Submenu)) out.push_back("  " + s);
  }
  return out;
}

// ---- Builder: numbering, Chosen, entry flags ----------------------------------------------

// A box 100 × 40 at (20, 20) whose context menu has a plain entry, a
// separator, a submenu of two entries (one disabled), a check box, and a
// final entry labelled by `last`.
struct builderWindow {
  // A 320 × 200 window; every builderWindow starts from a fresh one, so no earlier pick or popup
  // carries over.
  uitest::Window w{{320, 200, 1}};
  std::string last = "Delete";
  std::vector<std::string> chosen;  // labels that answered Chosen, in passes
  // Counts runs of the menu function, one for the collect pass and one more for each reported
  // pick; tests compare it before and after a pick to tell whether a report pass happened.
  int runs = 0;

  builderWindow() {
    w.Attach([this](Context& c) {
      Column(c).Padding(20).Children([&] {
        // The column's padding puts the box at (20, 20), so the point (50, 40) used by open()
        // lands inside its 100 × 40 area.
        Box(c).Size(100, 40).ContextMenu([this](Menu* m) {
          ++runs;
          // Entry 1; its Super+o shortcut shows as "[Super+o]" in the popped-up text.
          if (m->Item("Open")->Shortcut(ModSuper, KeyLetter('o'))->Chosen()) chosen.push_back("Open");
          m->Separator();
          // The submenu entry is number 3 (the separator took 2); Copy and Locked inside it take 4
          // and 5, so the top level resumes at 6 once fn returns.
          MenuItem* more = m->Submenu("More", [this](Menu* sub) {
            if (sub->Item("Copy")->Chosen()) chosen.push_back("Copy");
            if (sub->Item("Locked")->Disabled(true)->Chosen()) chosen.push_back("Locked");
          });
          // Checked on a submenu entry is ignored, which is why the popup shows "3:>More" with no
          // "x".
          more->Checked(true);  // a submenu entry stays a submenu
          // The submenu entry is asked for Chosen as well, so the table can show that picking
          // number 3 reports nothing.
          if (more->Chosen()) chosen.push_back("More");
          // This Copy shares its label with entry 4 but is number 6, so picks 4 and 6 must report
          // different entries; KeyContextMenu has no name, so no accelerator is shown.
          if (m->Item("Copy")->Checked(true)->Shortcut(ModCtrl, KeyContextMenu)->Chosen()) chosen.push_back("Copy2");
          // The label is read from `last` on every run, so a test can rename the entry between the
          // collect pass and the report pass.
          if (m->Item(last)->Chosen()) chosen.push_back(last);
        });
      });
    });
    // One frame lays the box out, so later presses can hit it.
    w.Frame();
  }
  // Button 1 is the secondary button: press and release ask for the context menu, the pass after
  // collects it, and the fake host pops it up at the release point.
  void open() {
    w.Press(50, 40, 1);
    w.Release(50, 40, 1);
  }
};

// The popup appears at the release point (50, 40), numbered depth-first, so the submenu's two
// entries fall between More (3) and the check box (6).
TEST(MenuBuilder, NumbersEntriesThroughSubmenus) {
  builderWindow b;
  b.open();
  ASSERT_EQ(b.w.Popups.size(), 1u);
  const uitest::Window::PoppedMenu& p = b.w.Popups.back();
  EXPECT_EQ(shown(p.Menu), (std::vector<std::string>{"1:Open[Super+o]", "2:-", "3:>More", "  4:Copy", "  5:~Locked",
                                                     "6:xCopy", "7:Delete"}));
  EXPECT_FALSE(p.Menu.RightToLeft);
  EXPECT_EQ(p.X, 50);
  EXPECT_EQ(p.Y, 40);
  EXPECT_EQ(b.w.Peek().menu.pending, nullptr) << "the engine keeps nothing once the menu is shown";
}

TEST(MenuBuilder, ChosenNeedsNumberAndLabel) {
  struct row {
    const char* name;
    std::int64_t pick;
    const char* rename;  // the last entry's label on the pass reporting the pick
    std::vector<std::string> want;
  } rows[] = {
      {"top entry", 1, nullptr, {"Open"}},
      {"entry in a submenu", 4, nullptr, {"Copy"}},
      {"same label, other number", 6, nullptr, {"Copy2"}},
      {"last entry", 7, nullptr, {"Delete"}},
      {"renamed entry", 7, "Remove", {}},
      {"disabled entry", 5, nullptr, {}},
      {"submenu entry", 3, nullptr, {}},
      {"separator", 2, nullptr, {}},
      {"number past the end", 8, nullptr, {}},
      {"number 0", 0, nullptr, {}},
  };
  // Each row builds a fresh window, so one row's pick cannot leak into the next.
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    builderWindow b;
    b.open();
    ASSERT_EQ(b.w.Popups.size(), 1u);
    // The rename happens after the menu was shown and before the pick, so the report pass builds
    // entry 7 as "Remove" while the shown entry 7 was "Delete"; with the labels differing, Chosen
    // stays false.
    if (r.rename) b.last = r.rename;
    const int runs = b.runs;
    // Picks 2, 3 and 5 are in range but name a separator, a submenu entry and a disabled entry, so
    // the report pass runs yet nothing answers Chosen.
    b.w.ChooseMenuItem(r.pick);
    EXPECT_EQ(b.chosen, r.want);
    const detail::MenuState& m = b.w.Peek().menu;
    EXPECT_EQ(m.chosen, 0u) << "a choice is reported once";
    // Only numbers 1 through 7 run the function again: a pick of 4 takes runs from 1 to 2, while 0
    // or 8 leaves it at 1.
    EXPECT_EQ(b.runs, runs + (r.pick >= 1 && r.pick <= 7 ? 1 : 0)) << "the menu function runs once to report";
    // Another forced pass checks that the choice was cleared rather than replayed by a later run
    // of the same function.
    b.w.Invalidate();
    b.w.Settle();
    EXPECT_EQ(b.chosen, r.want) << "and never again";
  }
}

TEST(MenuBuilder, DismissalAndMissingPopupServiceLeaveNothing) {
  {
    SCOPED_TRACE("dismissed");
    builderWindow b;
    b.open();
    const int runs = b.runs;
    // A dismissed popup never calls back with a number, so the function does not run again and no
    // choice is left.
    b.w.Dismiss();
    EXPECT_TRUE(b.chosen.empty());
    EXPECT_EQ(b.runs, runs);
    EXPECT_EQ(b.w.Peek().menu.chosen, 0u);
  }
  {
    SCOPED_TRACE("no popup service");
    builderWindow b;
    // With no PopupMenu hook the host cannot show the menu; the collect pass still runs, and the
    // engine then drops both the pending menu and the ask.
    b.w.Conn().PopupMenu = nullptr;
    b.open();
    EXPECT_EQ(b.runs, 1) << "the menu is still collected";
    EXPECT_TRUE(b.w.Popups.empty());
    const detail::MenuState& m = b.w.Peek().menu;
    EXPECT_EQ(m.pending, nullptr);
    EXPECT_EQ(m.asked, 0u);
    EXPECT_EQ(m.chosen, 0u);
  }
}

TEST(MenuBuilder, PickAfterTheContentIsGoneDoesNothing) {
  builderWindow b;
  b.open();
  ASSERT_EQ(b.w.Popups.size(), 1u);
  const int runs = b.runs;
  // Detaching removes the content whose function built the menu, so a late pick finds nothing to
  // run.
  b.w.Detach();
  b.w.ChooseMenuItem(1);
  EXPECT_TRUE(b.chosen.empty());
  EXPECT_EQ(b.runs, runs);
}

TEST(MenuBuilder, DisabledElementsAndEmptyMenusShowNothing) {
  uitest::Window w{{320, 200, 1}};
  // The flags are captured by reference, so flipping them and invalidating changes what the next
  // pass builds.
  bool disabled = true, empty = false;
  int runs = 0;
  w.Attach([&](Context& c) {
    Column(c).Padding(20).Children([&] {
      Box(c).Size(100, 40).Disabled(disabled).ContextMenu([&](Menu* m) {
        ++runs;
        if (!empty) m->Item("Open");
      });
    });
  });
  w.Frame();
  w.Press(50, 40, 1), w.Release(50, 40, 1);
  // A disabled box never asks, so the menu function does not run at all.
  EXPECT_EQ(runs, 0);
  EXPECT_TRUE(w.Popups.empty());
  disabled = false, empty = true;
  // Rebuilds with the box enabled and the menu empty before the second secondary click.
  w.Invalidate(), w.Settle();
  w.Press(50, 40, 1), w.Release(50, 40, 1);
  // The empty menu is still collected, so the function runs once, but nothing is shown.
  EXPECT_EQ(runs, 1);
  EXPECT_TRUE(w.Popups.empty());
  EXPECT_EQ(w.Peek().menu.asked, 0u) << "the ask is consumed";
}

// ---- The accelerator text --------------------------------------------------------------

TEST(MenuAccelerator, Table) {
  // The rows show the fixed order Super, Ctrl, Alt, Shift whatever order the bits are combined in,
  // nameless keys giving "" even with modifiers, and punctuation shown as its character.
  struct row {
    Modifiers mods;
    Key key;
    const char* want;
  } rows[] = {
      {ModShift | ModAlt | ModCtrl | ModSuper, KeyLetter('a'), "Super+Ctrl+Alt+Shift+a"},
      {ModShift | ModSuper, KeyLetter('z'), "Super+Shift+z"},
      {ModCtrl, KeyF(5), "Ctrl+F5"},
      {0, KeyF(12), "F12"},
      {ModSuper, KeyContextMenu, ""},
      {ModSuper, KeyNone, ""},
      {ModSuper, 76, ""},
      {ModAlt, KeyBackslash, "Alt+\\"},
      {ModAlt, KeyBackquote, "Alt+`"},
      {ModCtrl, KeyMinus, "Ctrl+-"},
      {0, KeyDigit(7), "7"},
      {ModShift, KeyPageDown, "Shift+PageDown"},
      {0, KeyEnter, "Enter"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.want);
    // accelerator is a free function, so it is checked without any window.
    EXPECT_EQ(accelerator(r.mods, r.key), r.want);
  }
}

// ---- Text inputs: the edit menu ---------------------------------------------------------

// A window with one text input 200 points wide at (20, 20) and, below it, a
// focusable box.
struct inputWindow {
  uitest::Window w{{320, 200, 1}};
  std::string value;
  std::uint64_t id = 0;
  bool readOnly = false, password = false, rtl = false, disabled = false;
  std::function<void(Element)> once;  // runs on the input in the next pass only

  // setup runs before Attach, so flags such as readOnly or password already hold in the first
  // pass.
  explicit inputWindow(std::string v, std::function<void(inputWindow&)> setup = nullptr) : value(std::move(v)) {
    if (setup) setup(*this);
    // The test text system is installed only around Attach and cleared right after; it gives every
    // rune 10 points, which runeX relies on.
    detail::setEngineTextSystem(&edittest::bidiSystem());
    w.Attach([this](Context& c) {
      // Gap(10) puts the focusable box 10 points below the 24-point input; Direction follows rtl.
      Column(c).Padding(20).Gap(10).Direction(rtl ? RTL : LTR).Children([&] {
        Element in = TextInputBase(c, &value).Width(200).Height(24).FontSize(20).ReadOnly(readOnly);
        if (password) in.Password();
        if (disabled) in.Disabled(true);
        // std::exchange clears once before calling it, so the callback acts in exactly one pass
        // and not in the ones after.
        if (once) std::exchange(once, nullptr)(in);
        // The ID is recorded on each pass so st() can look up the input's state.
        id = in.ID();
        Box(c).Size(50, 20).Focusable();
      });
    });
    detail::setEngineTextSystem(nullptr);
    w.Frame();
  }
  // Dereferences without a check, so it may only be used after a frame has built the input.
  State& st() { return *w.Peek().state(id); }
  editor& ed() { return *st().edit.get(); }
  // The window x of the boundary before rune i.
  double runeX(int i) { return static_cast<double>(st().x + ed().originX) + 10.0 * i; }
  // A primary click at (30, 30) lands inside the input, which starts at (20, 20), and focuses it.
  void focus() {
    w.Click(30, 30);
    w.Settle();
  }
  // Sets the selection through the program, in one more pass.
  void select(int a, int c) {
    // The selection is set through SetTextSelection in a pass, as a program would; a before c
    // gives a forward selection, a after c a backward one.
    once = [a, c](Element e) { e.SetTextSelection(a, c); };
    w.Invalidate();
    w.Settle();
  }
  // An empty list when nothing popped up, so a missing menu fails the comparison instead of
  // indexing an empty vector.
  std::vector<std::string> popped() { return w.Popups.empty() ? std::vector<std::string>{} : shown(w.Popups.back().Menu); }
};

TEST(MenuEdit, EntriesOfTheInput) {
  // Cut and Copy are disabled without a selection and for a password, read-only drops Cut and
  // Paste, and Select All is disabled only for an empty value.
  struct row {
    const char* name;
    std::string value;
    bool readOnly, password;
    int a, c;  // the selection when the menu opens
    std::vector<std::string> want;
  } rows[] = {
      {"selection", "hello world", false, false, 0, 5, {"1:Cut", "2:Copy", "3:Paste", "4:-", "5:Select All"}},
      {"backward selection", "hello world", false, false, 5, 0, {"1:Cut", "2:Copy", "3:Paste", "4:-", "5:Select All"}},
      {"no selection", "hello world", false, false, 3, 3, {"1:~Cut", "2:~Copy", "3:Paste", "4:-", "5:Select All"}},
      {"read-only", "hello world", true, false, 0, 5, {"1:Copy", "2:-", "3:Select All"}},
      {"read-only without selection", "hello", true, false, 2, 2, {"1:~Copy", "2:-", "3:Select All"}},
      {"password", "secret", false, true, 0, 6, {"1:~Cut", "2:~Copy", "3:Paste", "4:-", "5:Select All"}},
      {"empty", "", false, false, 0, 0, {"1:~Cut", "2:~Copy", "3:Paste", "4:-", "5:~Select All"}},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    inputWindow t(r.value, [&](inputWindow& w) { w.readOnly = r.readOnly, w.password = r.password; });
    t.focus();
    t.select(r.a, r.c);
    // Shift+F10 asks for the focused input's context menu from the keyboard.
    t.w.Key(KeyF(10), ModShift);
    EXPECT_EQ(t.popped(), r.want);
  }
}

TEST(MenuEdit, SecondaryPressCollapsesOutsideAndKeepsInside) {
  struct row {
    const char* name;
    // The rows show that a press inside the selection or on its end keeps it, so Cut stays
    // enabled, while a press outside it, or with no selection, collapses the caret to the pressed
    // boundary.
    int a, c;   // the selection before the press
    int press;  // the rune boundary pressed at
    int wantA, wantC;
    bool cuts;  // Cut is enabled in the menu
  } rows[] = {
      {"inside", 2, 7, 4, 2, 7, true},
      {"on its end", 2, 7, 7, 2, 7, true},
      {"after it", 2, 7, 9, 9, 9, false},
      {"before it", 4, 7, 1, 1, 1, false},
      {"no selection", 3, 3, 8, 8, 8, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    inputWindow t("hello world");
    t.focus();
    t.select(r.a, r.c);
    // One point past the boundary is still nearest to it with 10-point runes; y 32 lies within the
    // input, which spans 20 to 44.
    t.w.Press(t.runeX(r.press) + 1, 32, 1);
    t.w.Release(t.runeX(r.press) + 1, 32, 1);
    EXPECT_EQ(t.ed().sel.anchor, r.wantA);
    EXPECT_EQ(t.ed().sel.caret, r.wantC);
    ASSERT_FALSE(t.popped().empty());
    EXPECT_EQ(t.popped()[0], r.cuts ? "1:Cut" : "1:~Cut");
    EXPECT_EQ(t.w.Popups.back().X, t.runeX(r.press) + 1) << "the menu opens at the pointer";
  }
}

// A secondary press on an unfocused input focuses it without a visible focus ring, puts the caret
// at the pressed boundary, and pops up all five edit lines.
TEST(MenuEdit, SecondaryPressFocusesTheInput) {
  inputWindow t("hello");
  EXPECT_NE(t.w.Peek().committed.focused, t.id);
  t.w.Press(t.runeX(2), 32, 1);
  t.w.Release(t.runeX(2), 32, 1);
  EXPECT_EQ(t.w.Peek().committed.focused, t.id);
  EXPECT_FALSE(t.w.Peek().paintState.get().focusVisible);
  EXPECT_EQ(t.ed().sel.caret, 2);
  EXPECT_EQ(t.popped().size(), 5u);
}

TEST(MenuEdit, ChosenCommandsActOnTheInput) {
  struct row {
    const char* name;
    std::int64_t pick;
    std::string clipboard;  // before
    std::string wantValue, wantClipboard;
    int wantA, wantC;
  } rows[] = {
      {"cut", 1, "", " world", "hello", 0, 0},
      {"copy", 2, "", "hello world", "hello", 0, 5},
      {"paste", 3, "HEY", "HEY world", "HEY", 3, 3},
      {"select all", 5, "", "hello world", "", 0, 11},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    inputWindow t("hello world");
    t.w.Clipboard().Text = r.clipboard;
    t.focus();
    t.select(0, 5);
    // The Menu key with no modifiers asks from the keyboard; with 0..5 selected, all five lines
    // are enabled.
    t.w.Key(KeyContextMenu);
    ASSERT_EQ(t.popped(), (std::vector<std::string>{"1:Cut", "2:Copy", "3:Paste", "4:-", "5:Select All"}));
    t.w.ChooseMenuItem(r.pick);
    EXPECT_EQ(t.value, r.wantValue);
    EXPECT_EQ(t.w.Clipboard().Text, r.wantClipboard);
    // minmax compares the selection's ends whatever its direction.
    EXPECT_EQ(std::minmax(t.ed().sel.anchor, t.ed().sel.caret), std::minmax(r.wantA, r.wantC));
    EXPECT_EQ(t.w.Peek().menu.chosen, 0u) << "an edit entry is no choice for a menu function";
  }
}

TEST(MenuEdit, ChosenCommandIsQueuedForTheInput) {
  inputWindow t("hello world");
  std::function<void(std::int64_t)> done;
  // Replacing PopupMenu keeps the completion callback, so the test decides when the pick arrives
  // instead of the fake host answering at once.
  t.w.Conn().PopupMenu = [&](const platform::Menu&, double, double, std::function<void(std::int64_t)> d) {
    done = std::move(d);
  };
  t.focus();
  t.select(0, 5);
  t.w.Key(KeyContextMenu);
  ASSERT_TRUE(done);
  // Number 1 is Cut.
  done(1);
  EXPECT_TRUE(t.ed().queue.empty()) << "the pick reaches the UI thread in a turn of its own";
  // Running posted work delivers the pick: it becomes one "cut" edit command in the editor's
  // queue, and a frame is requested to apply it.
  t.w.RunPosted();
  ASSERT_EQ(t.ed().queue.size(), 1u);
  EXPECT_EQ(t.ed().queue[0].kind, editCommand);
  EXPECT_EQ(t.ed().queue[0].text, "cut");
  EXPECT_TRUE(t.w.FrameWanted());
  // The queued command is applied in the passes Settle runs.
  t.w.Settle();
  EXPECT_EQ(t.value, " world");
  EXPECT_EQ(t.w.Clipboard().Text, "hello");
}

TEST(MenuEdit, InputDisabledBeforeThePickIsLeftAlone) {
  inputWindow t("hello world");
  t.w.Clipboard().Text = "HEY";
  t.focus();
  t.select(0, 5);
  t.w.Key(KeyContextMenu);
  ASSERT_EQ(t.w.Popups.size(), 1u);
  // Disabling the input after the menu is shown but before the pick means Paste must neither apply
  // nor stay queued for a later pass.
  t.disabled = true;
  t.w.Invalidate();
  t.w.Settle();
  t.w.ChooseMenuItem(3);  // Paste
  EXPECT_EQ(t.value, "hello world");
  t.w.Invalidate();
  t.w.Settle();
  EXPECT_EQ(t.value, "hello world");
  EXPECT_TRUE(t.ed().queue.empty());
}

TEST(MenuEdit, InputInAScopeOpensTheScopeMenu) {
  uitest::Window w{{320, 200, 1}};
  std::string value = "hello world";
  std::uint64_t id = 0;
  std::vector<std::string> chosen;
  std::function<void(Element)> select;
  detail::setEngineTextSystem(&edittest::bidiSystem());
  w.Attach([&](Context& c) {
    Column(c)
        .Padding(20)
        .Selectable()
        .ContextMenu([&](Menu* m) {
          if (m->Item("Scope")->Chosen()) chosen.push_back("Scope");
          // At the top level EditItems adds the focused input's entries, taking numbers 2 to 6
          // with the separator at 5.
          m->EditItems();
          m->Submenu("Sub", [](Menu* sub) { sub->EditItems(); });  // nothing inside a submenu
          if (m->Item("After")->Chosen()) chosen.push_back("After");
        })
        .Children([&] {
          Element in = TextInputBase(c, &value).Width(200).Height(24).FontSize(20);
          if (select) std::exchange(select, nullptr)(in);
          id = in.ID();
        });
  });
  detail::setEngineTextSystem(nullptr);
  w.Frame();
  // Focuses the input so the scope's menu knows which text input its edit entries serve.
  w.Click(30, 30);
  select = [](Element e) { e.SetTextSelection(0, 5); };
  w.Invalidate();
  w.Settle();
  // The secondary press falls on the input inside the selectable column, which opens the column's
  // menu with the input's edit entries.
  w.Press(40, 32, 1);
  w.Release(40, 32, 1);
  ASSERT_EQ(w.Popups.size(), 1u);
  EXPECT_EQ(shown(w.Popups.back().Menu), (std::vector<std::string>{"1:Scope", "2:Cut", "3:Copy", "4:Paste", "5:-",
                                                                    "6:Select All", "7:>Sub", "8:After"}));
  // Number 8 is After: the edit entries and the empty submenu take 2 to 7, so the report pass must
  // count them the same way to match it.
  w.ChooseMenuItem(8);
  EXPECT_EQ(chosen, std::vector<std::string>{"After"}) << "numbers stay aligned past the edit entries";
  w.Press(40, 32, 1);
  w.Release(40, 32, 1);
  ASSERT_EQ(w.Popups.size(), 2u);
  // Number 2 is Cut, acting on the input's 0..5 selection without reaching the menu function.
  w.ChooseMenuItem(2);
  EXPECT_EQ(value, " world");
  EXPECT_EQ(w.Clipboard().Text, "hello");
  EXPECT_EQ(chosen, std::vector<std::string>{"After"}) << "an edit entry reports nothing to the menu function";
}

// ---- Keys and menu buttons ----------------------------------------------------------------

// A window with one focusable box of the given height at (20, 20), whose
// context menu (and, with button, button menu) has one entry.
struct keyWindow {
  uitest::Window w{{320, 200, 1}};
  // Height of the box; tests set it in setup.
  float h = 20;
  bool rtl = false, button = false;
  std::uint64_t id = 0;
  std::vector<std::string> opened;  // "context" or "button", per collect pass

  // setup runs first so h, rtl and button shape the first pass.
  explicit keyWindow(std::function<void(keyWindow&)> setup) {
    setup(*this);
    w.Attach([this](Context& c) {
      Column(c).Padding(20).Direction(rtl ? RTL : LTR).Children([&] {
        Element b = Box(c).Size(100, h).Focusable().ContextMenu([this](Menu* m) {
          opened.push_back("context");
          m->Item("Context");
        });
        // The button menu goes on the same element that has the context menu, so a test can tell
        // which of the two opened.
        if (button)
          b.Menu([this](Menu* m) {
            opened.push_back("button");
            m->Item("Button");
          });
        id = b.ID();
      });
    });
    w.Frame();
    State& s = st();
    // A primary click 5 points inside the box focuses it; on a menu button that click also opens
    // the button menu, which is why opened and Popups are cleared afterwards.
    w.Click(static_cast<double>(s.vx + 5), static_cast<double>(s.vy + 5));
    w.Settle();
    opened.clear(), w.Popups.clear();
  }
  State& st() { return *w.Peek().state(id); }
};

TEST(MenuKey, ContextMenuBelowTheFocusedElement) {
  struct row {
    const char* name;
    Key key;
    Modifiers mods;
    float h;
    bool rtl;
    bool opens;
    float dy;  // below the top edge
  } rows[] = {
      {"Shift+F10", KeyF(10), ModShift, 20, false, true, 20},
      {"Menu key", KeyContextMenu, 0, 20, false, true, 20},
      {"tall element", KeyContextMenu, 0, 60, false, true, 32},
      {"right to left", KeyF(10), ModShift, 60, true, true, 32},
      {"Menu key with Ctrl", KeyContextMenu, ModCtrl, 20, false, false, 0},
      {"F10 alone", KeyF(10), 0, 20, false, false, 0},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    keyWindow k([&](keyWindow& w) { w.h = r.h, w.rtl = r.rtl; });
    k.w.Key(r.key, r.mods);
    if (!r.opens) {
      EXPECT_TRUE(k.w.Popups.empty());
      continue;
    }
    ASSERT_EQ(k.w.Popups.size(), 1u);
    const State& s = k.st();
    const uitest::Window::PoppedMenu& p = k.w.Popups.back();
    // In right to left the column places the box at x 200 (320 − 20 padding − 100 width), and the
    // menu opens at its right edge, 300; otherwise at its left edge, 20.
    EXPECT_EQ(p.X, r.rtl ? 300 : 20);
    EXPECT_EQ(s.vx, r.rtl ? 200 : 20);
    // For a 20-point box the menu opens at its bottom, Y 40; for a 60-point box it opens 32 below
    // the top, Y 52, not at the bottom, 80.
    EXPECT_EQ(p.Y, 20 + r.dy);
    EXPECT_EQ(p.Menu.RightToLeft, r.rtl);
    EXPECT_EQ(k.opened, std::vector<std::string>{"context"});
  }
}

TEST(MenuKey, TextInputMenuOpensAtTheCaret) {
  inputWindow t("hello world");
  t.focus();
  t.select(3, 3);
  t.w.Key(KeyF(10), ModShift);
  ASSERT_EQ(t.w.Popups.size(), 1u);
  const uitest::Window::PoppedMenu& p = t.w.Popups.back();
  // Asked from the keyboard, an input's menu opens at the caret: X at boundary 3, Y at the caret's
  // bottom, one 20-point line below the text origin.
  EXPECT_EQ(p.X, t.runeX(3));
  EXPECT_EQ(p.Y, static_cast<double>(t.st().y + t.ed().originY) + 20) << "the caret's bottom";
}

TEST(MenuKey, MenuButtonOpensBelowItself) {
  struct row {
    const char* name;
    Key key;
    Modifiers mods;
    bool rtl;
    bool opens;
  } rows[] = {
      {"Enter", KeyEnter, 0, false, true},          {"Space", KeySpace, 0, false, true},
      {"Down", KeyDown, 0, false, true},            {"Alt+Down", KeyDown, ModAlt, false, true},
      {"right to left", KeyEnter, 0, true, true},   {"Ctrl+Down", KeyDown, ModCtrl, false, false},
      {"Up", KeyUp, 0, false, false},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    keyWindow k([&](keyWindow& w) { w.h = 30, w.rtl = r.rtl, w.button = true; });
    k.w.Key(r.key, r.mods);
    if (!r.opens) {
      EXPECT_TRUE(k.w.Popups.empty());
      continue;
    }
    ASSERT_EQ(k.w.Popups.size(), 1u);
    const uitest::Window::PoppedMenu& p = k.w.Popups.back();
    EXPECT_EQ(p.X, r.rtl ? 300 : 20);
    // With h 30 the box spans 20 to 50, so the button menu opens at its bottom edge, 50.
    EXPECT_EQ(p.Y, 50);
    EXPECT_EQ(p.Menu.RightToLeft, r.rtl);
    EXPECT_EQ(shown(p.Menu), std::vector<std::string>{"1:Button"});
    EXPECT_EQ(k.opened, std::vector<std::string>{"button"});
    // Opening by key makes the focus ring visible, unlike the secondary press on an input.
    EXPECT_TRUE(k.w.Peek().paintState.get().focusVisible);
  }
}

TEST(MenuKey, MenuButtonOpensOnThePress) {
  keyWindow k([](keyWindow& w) { w.h = 30, w.button = true; });
  // A press with no button number opens the button menu at once, without waiting for the release.
  k.w.Press(60, 30);
  ASSERT_EQ(k.w.Popups.size(), 1u) << "before the release";
  EXPECT_EQ(shown(k.w.Popups.back().Menu), std::vector<std::string>{"1:Button"});
  EXPECT_FALSE(k.st().pressed) << "the press that opened the menu is cancelled";
  k.w.Release(60, 30);
  // The release after it adds no second popup.
  EXPECT_EQ(k.w.Popups.size(), 1u);
  // Button 1, the secondary one, opens the context menu even on a menu button.
  k.w.Press(60, 30, 1);
  k.w.Release(60, 30, 1);
  ASSERT_EQ(k.w.Popups.size(), 2u);
  EXPECT_EQ(shown(k.w.Popups.back().Menu), std::vector<std::string>{"1:Context"}) << "the secondary button";
}

TEST(MenuKey, MenuButtonRole) {
  struct row {
    const char* name;
    Role before;  // the role set before the menu
    platform::AccessRole want;
  } rows[] = {
      {"derived", RoleDerived, platform::kRoleMenuButton},
      {"button", RoleButton, platform::kRoleMenuButton},
      {"link", RoleLink, platform::kRoleLink},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    uitest::Window w;
    std::uint64_t id = 0;
    w.Attach([&](Context& c) {
      Element b = Box(c).Size(80, 30);
      // The role is set only for the explicit rows, so the derived row shows what Menu alone
      // yields.
      if (r.before != RoleDerived) b.Role(r.before);
      id = b.Menu([](Menu* m) { m->Item("A"); }).ID();
    });
    w.Frame();
    // The access tree is built from the window's state, and the node is found by the element's ID.
    const platform::AccessTree tree = detail::accessTree(w.Peek(), {});
    const auto it = std::ranges::find(tree.Nodes, id, &platform::AccessNode::ID);
    ASSERT_NE(it, tree.Nodes.end());
    // A menu turns a derived or button role into the menu-button role, but an explicit link role
    // is kept.
    EXPECT_EQ(it->Role, r.want);
  }
}

// ---- Lists --------------------------------------------------------------------------------

TEST(MenuList, SecondaryPressChoosesTheRowThenOpensTheMenu) {
  listtest::ListFixture f;
  KeySet set;
  // The selection set is shared, so the menu function reads which rows are selected at the time it
  // runs.
  f.s.Selection = &set;
  f.after = [&](Context&) {
    // The menu is attached to the list in the after hook, and its single entry is labelled with
    // the selected row numbers.
    f.list.ContextMenu([&](Menu* m) {
      std::string rows;
      for (int i = 0; i < f.n; ++i)
        if (set.has(ListKey(i))) rows += fmt::format(" {}", i);
      m->Item("Rows" + rows);
    });
  };
  f.frame();
  f.frame();
  // 10 points below the top of row 6, shifted by the list's y into window coordinates.
  const float y = f.tops()[6] + f.listState()->y + 10;
  f.w.Press(100, y, 1);
  f.w.Release(100, y, 1);
  ASSERT_EQ(f.w.Popups.size(), 1u);
  EXPECT_EQ(shown(f.w.Popups.back().Menu), std::vector<std::string>{"1:Rows 6"}) << "the row is chosen first";
  EXPECT_EQ(f.w.Popups.back().X, 100);
  // The menu opens exactly at the press point.
  EXPECT_EQ(f.w.Popups.back().Y, y);
}

}  // namespace
}  // namespace velk::ui
