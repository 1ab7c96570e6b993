/*
 * Checks what editable text inputs expose through the accessibility tree, and how the
 * set-selection action maps UTF-16 positions to the editor's rune selection. Each case builds a
 * fresh view window and runs two frames before reading the tree or sending an action event.
 */
#include <gtest/gtest.h>

#include <string>

#include "velk/internal/platform/access.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/input/access.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

namespace access = detail::access;

// Linear search by ID; nullptr when the tree has no such node.
const platform::AccessNode* find(const platform::AccessTree& t, std::uint64_t id) {
  for (const platform::AccessNode& n : t.Nodes)
    if (n.ID == id) return &n;
  return nullptr;
}

// Sends an accessibility action event to the window and returns whether the window handled it;
// from and to carry the range for selection actions.
bool action(uitest::ViewWindow& f, std::uint64_t id, platform::AccessActionKind kind, std::int64_t from = 0,
            std::int64_t to = 0) {
  platform::SurfaceEvent e;
  e.Kind = platform::kEventAccessAction, e.ID = id, e.Action = kind, e.From = from, e.To = to;
  return f.w->Event(e);
}

// An editable input tells its text, selection, placeholder and kind; a
// password tells neither its text nor its selection.
TEST(TextInputAccess, FieldsTellWhatTheyHold) {
  enum Kind { kLine, kArea, kReadOnly, kPassword };
  struct Case {
    const char* name;
    Kind kind;
    platform::AccessStates states, notStates;
    bool setValue;
    std::string value;
  };
  // The read-only case expects no set-value action, and the password case expects an empty value
  // even though the bound string holds hello.
  const Case cases[] = {
      {"line", kLine, 0, platform::kStateMultiLine | access::kStateReadOnly | platform::kStateSecure, true, "hello"},
      {"area", kArea, platform::kStateMultiLine, access::kStateReadOnly, true, "hello"},
      {"read-only", kReadOnly, access::kStateReadOnly, platform::kStateSecure, false, "hello"},
      {"password", kPassword, platform::kStateSecure, access::kStateReadOnly, true, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uitest::ViewWindow f;
    std::string value = "hello";
    std::uint64_t id = 0;
    f.view = [&](Context& c) {
      Element in = k.kind == kArea ? TextAreaBase(c, &value) : TextInput(c, &value);
      in.Placeholder("Name");
      if (k.kind == kReadOnly) in.ReadOnly(true);
      if (k.kind == kPassword) in.Password();
      id = in.ID();
    };
    f.frame();
    f.frame();
    const platform::AccessTree t = detail::accessTree(f.engine(), {});
    const platform::AccessNode* n = find(t, id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Role, platform::kRoleTextField);
    EXPECT_EQ(n->Value, k.value);
    EXPECT_EQ(n->Placeholder, "Name");
    EXPECT_EQ(n->States & k.states, k.states);
    // Every flag in notStates must be clear; for example, a single-line field must not report
    // multi-line, read-only or secure.
    EXPECT_EQ(n->States & k.notStates, 0u);
    EXPECT_EQ((n->Actions & platform::kActionSetValue) != 0, k.setValue);
  }
}

// Setting the selection from assistive technology counts UTF-16 units,
// clamps to the text and reads back through the tree.
TEST(TextInputAccess, SetSelection) {
  struct Case {
    const char* name;
    std::string text;
    std::int64_t from, to;
    int anchor, caret;                  // runes
    std::int64_t selStart, selEnd;      // read back, UTF-16 units
  };
  // U+1F600 takes two UTF-16 units, so unit 3 in the emoji case is rune 2, just after the emoji,
  // and rune 2 reads back as unit 3. A backwards range reads back in ascending order, and −5..99
  // clamps to 0..5.
  const Case cases[] = {
      {"ascii", "hello", 1, 3, 1, 3, 1, 3},
      {"backwards", "hello", 4, 2, 4, 2, 2, 4},
      {"clamped", "hello", -5, 99, 0, 5, 0, 5},
      {"past an emoji", "a\U0001F600b", 1, 3, 1, 2, 1, 3},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uitest::ViewWindow f;
    std::string value = k.text;
    std::uint64_t id = 0;
    f.view = [&](Context& c) { id = TextInput(c, &value).ID(); };
    f.frame();
    f.frame();
    // The action's from becomes the anchor and to the caret, each clamped to the text's UTF-16
    // length before conversion to runes.
    ASSERT_TRUE(action(f, id, access::kSetSelection, k.from, k.to));
    const editor* ed = f.engine().state(id)->edit.get();
    ASSERT_NE(ed, nullptr);
    EXPECT_EQ(ed->sel.anchor, k.anchor);
    EXPECT_EQ(ed->sel.caret, k.caret);
    const platform::AccessTree t = detail::accessTree(f.engine(), {});
    const platform::AccessNode* n = find(t, id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->SelStart, k.selStart);
    EXPECT_EQ(n->SelEnd, k.selEnd);
  }
}

}  // namespace
}  // namespace velk::ui
