/*
 * Table-driven tests for the terminal's key tables, checked against fixed expected values. They
 * cover four things: the mapping from toolkit keys to key entries, the mapping from a typed
 * character to a key with a shift flag, the default keybinds for each system name, and how a
 * program's bindings merge with those defaults. Each case runs under SCOPED_TRACE, so a failing
 * row names itself. Changing any table, adding keys or reordering defaults means updating the
 * expected rows, counts or indices here.
 */
#include "velk/plugins/terminal/keys.h"

#include <gtest/gtest.h>

namespace velk::terminal {
namespace {

TEST(Keys, TableCoversTheToolkitKeys) {
  struct Row {
    ui::Key key;
    std::optional<keyEntry> want;
  };
  // The rows pin both ends of each contiguous run, so spacing is checked as well as membership. F1
  // is 121 and F12 is 121 + 11 = 132, digits 0 to 9 run 6 to 15, and letters a to z run 20 to 45.
  // KeyNone and KeyBack must have no entry.
  const std::vector<Row> rows = {
      {ui::KeyEnter, keyEntry{58, 13}},     {ui::KeyTab, keyEntry{64, 9}},         {ui::KeyDown, keyEntry{75, 0}},
      {ui::KeyF(1), keyEntry{121, 0}},      {ui::KeyF(12), keyEntry{132, 0}},      {ui::KeyDigit(0), keyEntry{6, U'0'}},
      {ui::KeyDigit(9), keyEntry{15, U'9'}}, {ui::KeyLetter('a'), keyEntry{20, U'a'}},
      {ui::KeyLetter('z'), keyEntry{45, U'z'}}, {ui::KeyBackquote, keyEntry{1, U'`'}},
      {ui::KeyContextMenu, keyEntry{55, 0}}, {ui::KeyNone, std::nullopt},          {ui::KeyBack, std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    EXPECT_EQ(keyTable(r.key), r.want);
  }
  int entries = 0;
  // The count only sees key values below 200. Adding or removing any table entry in that range
  // breaks the expected 75.
  for (ui::Key k = 0; k < 200; ++k) entries += keyTable(k).has_value();
  EXPECT_EQ(entries, 75);
}

TEST(Keys, KeyOfRune) {
  struct Row {
    std::string label;
    char32_t c;
    runeKey want;
  };
  // A shifted character gives the key of its unshifted character with the flag set. For example,
  // '!' gives 7 with '1' and '+' gives 16 with '='. Non-ASCII characters, tab, line feed, carriage
  // return and DEL must all give a default runeKey.
  const std::vector<Row> rows = {
      {"capital A", U'A', {20, U'a', true}},   {"small a", U'a', {20, U'a', false}},
      {"exclamation", U'!', {7, U'1', true}},   {"space", U' ', {63, 32, false}},
      {"tilde", U'~', {1, U'`', true}},         {"plus", U'+', {16, U'=', true}},
      {"slash", U'/', {50, U'/', false}},       {"e acute", U'é', {}},
      {"tab", U'\t', {}},                       {"line feed", U'\n', {}},
      {"carriage return", U'\r', {}},           {"delete", 127, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(keyOfRune(r.c), r.want);
  }
}

TEST(Keys, DefaultsPerSystem) {
  struct Row {
    std::string os;
    size_t count;
    Keybind first, last;
  };
  // Each row fixes the size and the first and last binding per system name, so reordering or
  // adding defaults changes these rows.
  const std::vector<Row> rows = {
      {"darwin", 14, {ui::ModSuper, ui::KeyLetter('c'), ActionCopy, false},
       {ui::ModShift, ui::KeyPageDown, ActionPageDown, true}},
      {"windows", 18, {ui::ModCtrl | ui::ModShift, ui::KeyLetter('c'), ActionCopy, false},
       {ui::ModCtrl | ui::ModShift, ui::KeyEnd, ActionScrollBottom, true}},
      {"linux", 13, {ui::ModCtrl | ui::ModShift, ui::KeyLetter('c'), ActionCopy, false},
       {ui::ModShift, ui::KeyEnd, ActionScrollBottom, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.os);
    std::vector<Keybind> b = defaultKeybinds(r.os);
    ASSERT_EQ(b.size(), r.count);
    EXPECT_EQ(b.front(), r.first);
    EXPECT_EQ(b.back(), r.last);
    // The pairwise check compares only modifiers and key; two bindings of one chord fail even when
    // their actions differ.
    for (size_t i = 0; i < b.size(); ++i) {
      for (size_t j = i + 1; j < b.size(); ++j) {
        EXPECT_FALSE(b[i].Mods == b[j].Mods && b[i].Key == b[j].Key) << "chord twice at " << i << " and " << j;
      }
    }
  }
  // Zoom in with and without Shift: plus is Shift+equals on a US keyboard.
  std::vector<Keybind> mac = defaultKeybinds("darwin");
  // These checks go by index, so inserting defaults before position 4 on darwin breaks them.
  EXPECT_EQ(mac[4], (Keybind{ui::ModSuper, ui::KeyEqual, ActionZoomIn, false}));
  EXPECT_EQ(mac[5], (Keybind{ui::ModSuper | ui::ModShift, ui::KeyEqual, ActionZoomIn, false}));
}

TEST(Keys, ProgramBindingsMerge) {
  const Keybind remove{ui::ModShift, ui::KeyPageUp, ActionNone};
  const Keybind ignore{ui::ModShift, ui::KeyPageDown, ActionIgnore};
  const Keybind extra{ui::ModAlt, ui::KeyLetter('x'), ActionSelectAll};
  // The base comes from buildOS(), so the expected merge follows whatever system the test is built
  // for.
  std::vector<Keybind> base = defaultKeybinds(buildOS());

  // With false the defaults stay. The ActionNone binding removes the Shift+PageUp default, and the
  // ActionIgnore binding replaces the Shift+PageDown default and moves to the end after it.
  std::vector<Keybind> got = keybinds(std::vector<Keybind>{remove, ignore, extra}, false);
  std::vector<Keybind> want;
  for (const Keybind& b : base) {
    if (!(b.Mods == ui::ModShift && (b.Key == ui::KeyPageUp || b.Key == ui::KeyPageDown))) want.push_back(b);
  }
  want.push_back(ignore);  // an override moves to the end
  want.push_back(extra);
  EXPECT_EQ(got, want);

  // A later binding of the same chord wins; ActionNone bindings never remain.
  got = keybinds(std::vector<Keybind>{remove, extra, ignore, {ui::ModAlt, ui::KeyLetter('x'), ActionCopy, true}}, true);
  // The ActionNone entry is dropped. The later Alt+X binding replaces extra and takes the later
  // place, so ignore now comes first.
  EXPECT_EQ(got, (std::vector<Keybind>{ignore, {ui::ModAlt, ui::KeyLetter('x'), ActionCopy, true}}));
  EXPECT_TRUE(keybinds({}, true).empty());
  // Merging nothing without dropping defaults must give exactly the system's defaults.
  EXPECT_EQ(keybinds({}, false), base);
}

}  // namespace
}  // namespace velk::terminal
