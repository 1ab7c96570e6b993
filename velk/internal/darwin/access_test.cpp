/*
 * Tests the macOS accessibility bridge against a fake AppKit and WebKit runtime. Each test builds
 * an AccessTree and pushes it through s->UpdateAccessibility, then plays AppKit: it sends
 * selectors to the view and to the element objects through the fake runtime. It then checks the
 * recorded attribute sets, the posted notifications and the action events the handler received.
 * The Access fixture is a closable SurfaceWindowTest that adds element lookup by node ID and
 * pooled selector calls. AccessText extends it with helpers that read back attributed strings and
 * font dictionaries.
 */
#include "velk/internal/darwin/access.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/access_fake.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/darwintest/webkit_fake.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/darwin/surface_window_test.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAccess;
using darwintest::FakeAppKit;
using darwintest::FakeWebKit;
using darwintest::RecordingHandler;
using platform::AccessNode;
using platform::AccessTree;

// As the tests use it, Parent is the index in Nodes of the parent node, or -1 for a top-level
// node, and id is the stable node ID that el() looks up.
AccessNode node(std::uint64_t id, std::int64_t parent, platform::AccessRole role, std::string label = {}) {
  AccessNode n;
  n.ID = id;
  n.Parent = parent;
  n.Role = role;
  n.Label = std::move(label);
  return n;
}

// Keeps only the notification names, in the order they were posted, so that a whole sequence can
// be compared at once.
std::vector<std::string> names(const std::vector<FakeAccess::Note>& notes) {
  std::vector<std::string> out;
  for (const auto& n : notes) out.push_back(n.Name);
  return out;
}

class Access : public SurfaceWindowTest {
 protected:
  // The window is closable so that FramesHitTestsAndClosingTheWindow can tear it down through
  // win.reset() while an element is still held.
  Access() : SurfaceWindowTest({.closable = true}) {}
  // Returns 0 both before the surface has any accessibility state and for an ID the last tree did
  // not contain; otherwise it returns the element's native object.
  Handle el(std::uint64_t id) {
    if (!s->access) return 0;
    auto it = s->access->elements.find(id);
    return it == s->access->elements.end() ? 0 : it->second->obj;
  }
  // The accessibility actions (kind 19) sent so far.
  std::vector<platform::SurfaceEvent> actions() {
    std::vector<platform::SurfaceEvent> out;
    for (auto& e : h.TakeEvents())
      if (e.Kind == platform::kEventAccessAction) out.push_back(e);
    return out;
  }
  // Every call runs inside withPool. For a non-void R the result starts value-initialised and is
  // overwritten by the invoked selector's return.
  template <class R, class... Args>
  R ask(Handle obj, const std::string& selector, Args... args) {
    if constexpr (std::is_void_v<R>) {
      withPool(bd, [&] { fake.Runtime.Invoke<R, Args...>(obj, selector, args...); });
    } else {
      R r{};
      withPool(bd, [&] { r = fake.Runtime.Invoke<R, Args...>(obj, selector, args...); });
      return r;
    }
  }
  std::string text(Handle str) { return fake.Text(str); }

  // Both fakes sit on the same runtime as the surface. ax records the sets, notifications and font
  // requests that later checks take.
  FakeAccess ax{fake};
  FakeWebKit kit{fake};
};

// The three queries below produce exactly one start event between them, and byAccess stays empty
// because no tree has arrived yet.
TEST_F(Access, NothingUntilAppKitAsksThenOneRequest) {
  EXPECT_TRUE(h.TakeEvents().empty());
  EXPECT_TRUE(be->byAccess.empty());
  EXPECT_FALSE(ask<bool>(view, "isAccessibilityElement"));

  Handle children = ask<Handle>(view, "accessibilityChildren");
  EXPECT_NE(children, 0u);  // an empty array before the first tree
  EXPECT_EQ(ask<Handle>(view, "accessibilityFocusedUIElement"), view);
  auto events = h.TakeEvents();
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].Kind, platform::kEventAccessStart);
  EXPECT_TRUE(be->byAccess.empty());
}

// Four nodes under one group. The checks cover parent links, title-versus-label, the role string,
// UTF-16 lengths, selection, slider numbers, focus and change-only updates.
TEST_F(Access, TreesBecomeElementsAndAnUnchangedTreeSendsNothing) {
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleGroup, "Main"), node(2, 0, platform::kRoleButton, "OK"),
             node(3, 0, platform::kRoleTextField), node(4, 0, platform::kRoleSlider)};
  // The emoji takes two UTF-16 units, so "a😀b" is 3 characters but 4 units, and NumberOfCharacters
  // below is 4.
  t.Nodes[2].Value = "a\U0001F600b";
  // SelStart and SelEnd count characters. Character 1 (the emoji) starts at unit 1 and character 2
  // starts at unit 3, so the expected range is location 1, length 2.
  t.Nodes[2].SelStart = 1;
  t.Nodes[2].SelEnd = 2;
  t.Nodes[3].Min = 0;
  t.Nodes[3].Max = 10;
  t.Nodes[3].Now = 4;
  // Focus names node ID 3, the text field, which is why the focus notification and
  // isAccessibilityFocused land on el(3).
  t.Focus = 3;
  s->UpdateAccessibility(t);

  EXPECT_EQ(be->byAccess.size(), 4u);
  EXPECT_EQ(fake.Runtime.ClassName(el(1)), "VeLkAccessibilityElement");
  EXPECT_EQ(ask<Handle>(view, "accessibilityChildren") != 0, true);
  EXPECT_EQ(ax.Items(el(1), "Children"), (std::vector<Handle>{el(2), el(3), el(4)}));
  EXPECT_EQ(ax.Attr(el(2), "Parent"), el(1));
  // The top-level element's parent is the surface view itself, not a node.
  EXPECT_EQ(ax.Attr(el(1), "Parent"), view);
  EXPECT_EQ(ax.Text(el(2), "Title"), "OK");
  // A button's text goes to its title, so its label attribute stays unset, while the group's text
  // goes to its label.
  EXPECT_EQ(ax.Attr(el(2), "Label"), 0u);
  EXPECT_EQ(ax.Text(el(1), "Label"), "Main");
  EXPECT_EQ(ax.Text(el(3), "Role"), "AXTextField");
  EXPECT_EQ(ax.Attr(el(3), "NumberOfCharacters"), 4u);
  ASSERT_TRUE(ax.SelectedRange(el(3)).has_value());
  EXPECT_EQ(ax.SelectedRange(el(3))->Location, 1u);
  EXPECT_EQ(ax.SelectedRange(el(3))->Length, 2u);
  EXPECT_EQ(ax.Number(el(4), "Value"), 4);
  EXPECT_EQ(ax.Number(el(4), "MaxValue"), 10);
  // The first tree posts a layout change on the view, then the focus change on the newly focused
  // element.
  auto notes = ax.TakeNotes();
  EXPECT_EQ(names(notes), (std::vector<std::string>{"AXLayoutChanged", "AXFocusedUIElementChanged"}));
  EXPECT_EQ(notes[0].Element, view);
  EXPECT_EQ(notes[1].Element, el(3));
  EXPECT_TRUE(ask<bool>(el(3), "isAccessibilityFocused"));
  EXPECT_EQ(ask<Handle>(view, "accessibilityFocusedUIElement"), el(3));
  EXPECT_TRUE(actions().empty());  // the setters AppKit answered sent nothing back

  // Sets are cleared first so that re-applying an identical tree can be shown to set and post
  // nothing.
  ax.TakeSets();
  s->UpdateAccessibility(t);
  EXPECT_TRUE(ax.TakeSets().empty());
  EXPECT_TRUE(ax.TakeNotes().empty());

  // Changing only the field's value posts a single AXValueChanged on that element and nothing
  // else.
  t.Nodes[2].Value = "abc";
  s->UpdateAccessibility(t);
  notes = ax.TakeNotes();
  ASSERT_EQ(names(notes), std::vector<std::string>{"AXValueChanged"});
  EXPECT_EQ(notes[0].Element, el(3));
  EXPECT_EQ(ax.Text(el(3), "Value"), "abc");
}

TEST_F(Access, RowsSelectionWebViewsAndAnnouncements) {
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleTable)};
  // RowCount reports SetSize (1000) even though only three row nodes exist.
  t.Nodes[0].SetSize = 1000;
  for (std::uint64_t i = 0; i < 3; ++i) {
    AccessNode row = node(10 + i, 0, platform::kRoleTableRow);
    row.PosInSet = static_cast<std::int64_t>(i) + 1;
    // All rows are selectable; the checked row counts as selected, and the scrolled-out row is
    // left out of VisibleRows but not out of Rows.
    row.States = platform::kStateSelectable | (i == 0 ? platform::kStateChecked : 0) |
                 (i == 2 ? platform::kStateScrolledOut : 0);
    t.Nodes.push_back(row);
  }
  t.Nodes.push_back(node(20, 0, platform::kRoleTableRow));  // no position in a sized table: not a row
  t.Announcements = {"Saved"};
  s->UpdateAccessibility(t);

  EXPECT_EQ(ax.Attr(el(1), "RowCount"), 1000u);
  EXPECT_EQ(ax.Items(el(1), "Rows"), (std::vector<Handle>{el(10), el(11), el(12)}));
  EXPECT_EQ(ax.Items(el(1), "VisibleRows"), (std::vector<Handle>{el(10), el(11)}));
  EXPECT_EQ(ax.Items(el(1), "SelectedRows"), std::vector<Handle>{el(10)});
  auto notes = ax.TakeNotes();
  EXPECT_EQ(names(notes), (std::vector<std::string>{"AXLayoutChanged", "AXAnnouncementRequested"}));
  // The announcement is posted on the application object, with an info dictionary holding the text
  // and a priority of "50".
  EXPECT_EQ(notes[1].Element, fake.App());
  EXPECT_EQ(notes[1].Info, (std::map<std::string, std::string>{{"AXAnnouncementKey", "Saved"}, {"AXPriorityKey", "50"}}));

  // The announcement is spoken once; a later selection change is posted.
  t.Announcements.clear();
  // Nodes[2] is row 11; checking it adds it to SelectedRows and posts AXSelectedRowsChanged on the
  // table element.
  t.Nodes[2].States |= platform::kStateChecked;
  s->UpdateAccessibility(t);
  notes = ax.TakeNotes();
  ASSERT_EQ(names(notes), std::vector<std::string>{"AXSelectedRowsChanged"});
  EXPECT_EQ(notes[0].Element, el(1));
  EXPECT_EQ(ax.Items(el(1), "SelectedRows"), (std::vector<Handle>{el(10), el(11)}));

  // A removed node posts its destruction while it is still alive, then goes.
  const Handle gone = el(12);
  // Index 3 holds row 12. After the destroyed notification its element has no retains left and is
  // gone from byAccess.
  t.Nodes.erase(t.Nodes.begin() + 3);
  s->UpdateAccessibility(t);
  notes = ax.TakeNotes();
  ASSERT_EQ(names(notes), (std::vector<std::string>{"AXUIElementDestroyed", "AXLayoutChanged"}));
  EXPECT_EQ(notes[0].Element, gone);
  EXPECT_TRUE(notes[0].ElementAlive);
  EXPECT_EQ(fake.Runtime.Retains(gone), 0);
  EXPECT_FALSE(be->byAccess.contains(gone));
}

// Checks that actions arriving while a tree is being applied are refused and send nothing. Once
// the update is done, the same actions are sent as events.
TEST_F(Access, ActionsAreRefusedWhileATreeIsAppliedAndSentAfterwards) {
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleButton, "Go"), node(2, -1, platform::kRoleTextField),
             node(3, -1, platform::kRoleSlider)};
  t.Nodes[0].Actions = platform::kActionPress;
  t.Nodes[1].Actions = platform::kActionSetValue;
  t.Nodes[1].Value = "x\U0001F600yz";
  std::vector<bool> during;
  // The hook runs inside UpdateAccessibility whenever a title is set, so each press it attempts
  // happens mid-update and must return false.
  ax.DuringSet("setAccessibilityTitle:", [&](Handle e) { during.push_back(fake.Runtime.Invoke<bool>(e, "accessibilityPerformPress")); });
  s->UpdateAccessibility(t);
  ASSERT_FALSE(during.empty());
  for (bool accepted : during) EXPECT_FALSE(accepted);
  EXPECT_TRUE(actions().empty());
  ax.DuringSet("setAccessibilityTitle:", nullptr);

  // After the update returns, the same press is accepted.
  EXPECT_TRUE(ask<bool>(el(1), "accessibilityPerformPress"));
  withPool(bd, [&] {
    fake.Runtime.Invoke<void, Handle>(el(1), "accessibilityPerformAction:", fake.NewString("AXPress"));
    fake.Runtime.Invoke<void, Handle>(el(1), "accessibilityPerformAction:", fake.NewString("AXIncrement"));
  });
  auto sent = actions();
  ASSERT_EQ(sent.size(), 2u);
  for (const auto& e : sent) {
    EXPECT_EQ(e.ID, 1u);
    EXPECT_EQ(e.Action, 0);
  }

  // Setting a value: a slider keeps it, a text field sends action 4.
  withPool(bd, [&] { fake.Runtime.Invoke<void, Handle>(el(3), "setAccessibilityValue:", fake.NewString("7")); });
  EXPECT_TRUE(actions().empty());
  EXPECT_EQ(ax.Text(el(3), "Value"), "7");
  withPool(bd, [&] { fake.Runtime.Invoke<void, Handle>(el(2), "setAccessibilityValue:", fake.NewString("new")); });
  sent = actions();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].Action, 4);
  EXPECT_EQ(sent[0].Text, "new");

  // A selected range in units becomes characters; a huge length saturates.
  struct Row {
    const char* name;
    nsRange range;
    std::int64_t from, to;
  };
  // The value "x😀yz" has 4 characters in 5 units (x 0, emoji 1–2, y 3, z 4). Unit range {3,1} is
  // characters 2 to 3. {1, max} saturates to characters 1 to 4. {40,2} clamps to 4 to 4.
  const Row rows[] = {
      {"after the pair", {3, 1}, 2, 3},
      {"huge length", {1, ~std::uint64_t{0}}, 1, 4},
      {"past the end", {40, 2}, 4, 4},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    ask<void, nsRange>(el(2), "setAccessibilitySelectedTextRange:", r.range);
    sent = actions();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Action, 8);
    EXPECT_EQ(sent[0].From, r.from);
    EXPECT_EQ(sent[0].To, r.to);
  }
  withPool(bd, [&] {
    // The same saturated range read back as a string covers everything from the emoji to the end.
    EXPECT_EQ(text(fake.Runtime.Invoke<Handle, nsRange>(el(2), "accessibilityStringForRange:", nsRange{1, ~std::uint64_t{0}})),
              "\U0001F600yz");
  });
  const nsRange line = ask<nsRange, Int>(el(2), "accessibilityRangeForLine:", Int{3});
  EXPECT_EQ(line.Location, 0u);
  EXPECT_EQ(line.Length, 5u);
  EXPECT_EQ((ask<Int, Int>(el(2), "accessibilityLineForIndex:", Int{4})), Int{0});
}

// Attributes, action names, settability and selector permission are all derived from the node's
// role, states and action bits.
TEST_F(Access, ElementsAnswerFromTheirNode) {
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleCheckboxMenuItem, "Wrap"), node(2, -1, platform::kRoleTextField),
             node(3, -1, platform::kRoleSlider)};
  t.Nodes[0].States = platform::kStateChecked;
  t.Nodes[1].States = platform::kStateInvalid;
  t.Nodes[2].Actions = platform::kActionIncrement | platform::kActionScrollIntoView;
  s->UpdateAccessibility(t);

  withPool(bd, [&] {
    auto value = [&](Handle e, const char* attr) {
      return fake.Runtime.Invoke<Handle, Handle>(e, "accessibilityAttributeValue:", fake.NewString(attr));
    };
    // A checked state gives a checkbox menu item the check-mark character.
    EXPECT_EQ(text(value(el(1), "AXMenuItemMarkChar")), "✓");
    EXPECT_EQ(text(value(el(2), "AXInvalid")), "true");
    // The slider is not invalid, so its AXInvalid answers nil rather than "false".
    EXPECT_EQ(value(el(3), "AXInvalid"), 0u);
    auto attr_names = [&](Handle e) {
      std::vector<std::string> out;
      const auto items = arrayItems(bd, fake.Runtime.Invoke<Handle>(e, "accessibilityAttributeNames"));
      for (Handle n : *items) out.push_back(text(n));
      return out;
    };
    // The attribute name list grows with the node's states: AXInvalid appears only for the invalid
    // field, and AXMenuItemMarkChar only for the checked item.
    EXPECT_EQ(attr_names(el(2)), (std::vector<std::string>{"AXRole", "AXValue", "AXInvalid"}));
    EXPECT_EQ(attr_names(el(1)), (std::vector<std::string>{"AXRole", "AXValue", "AXMenuItemMarkChar"}));
    std::vector<std::string> actions_named;
    const auto items = arrayItems(bd, fake.Runtime.Invoke<Handle>(el(3), "accessibilityActionNames"));
    for (Handle n : *items) actions_named.push_back(text(n));
    // Names come in action-table order, and the scroll-into-view bit maps to AXScrollToVisible.
    EXPECT_EQ(actions_named, (std::vector<std::string>{"AXIncrement", "AXScrollToVisible"}));
    const auto settable = [&](Handle e, const char* attr) {
      return fake.Runtime.Invoke<bool, Handle>(e, "accessibilityIsAttributeSettable:", fake.NewString(attr));
    };
    EXPECT_TRUE(settable(el(3), "AXValue"));
    EXPECT_FALSE(settable(el(2), "AXValue"));  // no edit action
    const auto allowed = [&](Handle e, const char* sel) {
      return fake.Runtime.Invoke<bool, Sel>(e, "isAccessibilitySelectorAllowed:", fake.Runtime.SelOf(sel));
    };
    EXPECT_TRUE(allowed(el(3), "accessibilityPerformIncrement"));
    EXPECT_FALSE(allowed(el(3), "accessibilityPerformPress"));
    // A selector outside the selector table is not decided by the node's actions.
    EXPECT_TRUE(allowed(el(3), "accessibilityFrame"));  // the superclass answers
  });
}

// Bounds are given top-down in view coordinates, and the frame is flipped into bottom-up screen
// coordinates. For the button, x = window x + 10 and y = window y + height − (20 + 30).
TEST_F(Access, FramesHitTestsAndClosingTheWindow) {
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleGroup), node(2, 0, platform::kRoleButton, "Inner")};
  t.Nodes[0].Bounds = {0, 0, 200, 100};
  t.Nodes[1].Bounds = {10, 20, 50, 30};
  s->UpdateAccessibility(t);

  const NSRect wf = fake.Window(w->win).Frame;
  const double height = fake.View(view).Frame.Size.Height;
  const NSRect f = ask<NSRect>(el(2), "accessibilityFrame");
  EXPECT_EQ(f.Origin.X, wf.Origin.X + 10);
  EXPECT_EQ(f.Origin.Y, wf.Origin.Y + height - 50);
  EXPECT_EQ(f.Size.Width, 50);
  const auto at = [&](double x, double y) {
    // Converts view coordinates (top-down) into the screen point AppKit would pass, using the same
    // flip as the frame.
    return ask<Handle, NSPoint>(view, "accessibilityHitTest:", NSPoint{wf.Origin.X + x, wf.Origin.Y + height - y});
  };
  // The point (15,25) lies inside both the group and the button, and the deeper button wins.
  // (100,90) lies in the group only, and (300,250) lies outside both, so it answers the view.
  EXPECT_EQ(at(15, 25), el(2));  // the deepest
  EXPECT_EQ(at(100, 90), el(1));
  EXPECT_EQ(at(300, 250), view);

  // AppKit may hold an element past the window.
  const Handle held = retain(bd, el(2));
  ax.TakeNotes();
  // Closing the window posts one destroyed notification per element while each is still alive and
  // empties byAccess.
  win.reset();
  EXPECT_TRUE(be->byAccess.empty());
  auto notes = ax.TakeNotes();
  EXPECT_EQ(names(notes), (std::vector<std::string>{"AXUIElementDestroyed", "AXUIElementDestroyed"}));
  for (const auto& n : notes) EXPECT_TRUE(n.ElementAlive);
  EXPECT_EQ(fake.Runtime.Retains(held), 1);
  const NSRect late = ask<NSRect>(held, "accessibilityFrame");
  EXPECT_EQ(late.Size.Width, 0);
  EXPECT_EQ((ask<Handle, nsRange>(held, "accessibilityStringForRange:", nsRange{0, 1})), 0u);
  EXPECT_FALSE(ask<bool>(held, "accessibilityPerformPress"));
  release(bd, held);
  EXPECT_TRUE(actions().empty());
}

// Two nodes name the same web view, and only the first one in tree order gets it as a child.
// Clearing that node's link moves the view to the next node naming it, and clearing both resets
// accessParent to 0.
TEST_F(Access, AnEmbeddedWebViewGoesToTheFirstNodeNamingIt) {
  RecordingHandler page;
  platform::WindowOptions o;
  auto made = s->NewWebView(o, page);
  ASSERT_TRUE(made.has_value());
  auto* r = dynamic_cast<window*>(made->get());
  ASSERT_NE(r, nullptr);
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleGroup), node(2, 0, platform::kRoleGroup), node(3, 0, platform::kRoleGroup)};
  t.Nodes[1].WebView = r;
  t.Nodes[2].WebView = r;
  s->UpdateAccessibility(t);
  const std::vector<Handle> first = ax.Items(el(2), "Children");
  ASSERT_EQ(first.size(), 1u);
  EXPECT_EQ(first[0], r->web != 0 ? r->web : r->view);  // the web view's native view
  EXPECT_TRUE(ax.Items(el(3), "Children").empty());
  EXPECT_EQ(r->accessParent, el(2));

  t.Nodes[1].WebView = nullptr;
  s->UpdateAccessibility(t);
  EXPECT_TRUE(ax.Items(el(2), "Children").empty());
  EXPECT_EQ(ax.Items(el(3), "Children"), first);
  EXPECT_EQ(r->accessParent, el(3));

  t.Nodes[2].WebView = nullptr;
  s->UpdateAccessibility(t);
  EXPECT_EQ(r->accessParent, 0u);
  // Destroys the web view before the fixture tears down the surface.
  made->reset();
}

// ---- accessible text attributes ----

class AccessText : public Access {
 protected:
  // The attributed string of a range, its runs as "name loc len".
  FakeAccess::Attributed attributed(const AccessNode& n, nsRange r) {
    FakeAccess::Attributed out;
    // Builds the attributed string through the real attributedAccessString, and the fake then
    // reads its text and runs back.
    withPool(bd, [&] { out = *ax.AttributedOf(attributedAccessString(bd, n, r)); });
    return out;
  }
  static std::vector<std::string> spans(const FakeAccess::Attributed& a) {
    std::vector<std::string> out;
    // Each run becomes "name location length", with the location relative to the returned string.
    for (const auto& r : a.Runs) out.push_back(fmt::format("{} {} {}", r.Name, r.Location, r.Length));
    return out;
  }
};

// For the range starting at 5, the bold run 3..8 contributes font and underline over units 5..8.
// The backwards run 5..2 contributes nothing. The clear run 0..100, clamped to 11, contributes
// font and background over 5..11, but no foreground (alpha 0) and no link.
TEST_F(AccessText, RangesAndRunsBecomeAttributes) {
  AccessNode n = node(1, -1, platform::kRoleTextField);
  n.Value = "hello world";
  platform::AccessTextRun bold;
  bold.Start = 3;
  bold.End = 8;
  bold.Weight = 700;
  bold.Underline = true;
  platform::AccessTextRun backwards;
  backwards.Start = 5;
  backwards.End = 2;
  backwards.Underline = true;
  platform::AccessTextRun clear;
  clear.Start = 0;
  clear.End = 100;
  clear.Color[0] = 255;  // alpha 0: no colour
  clear.Background[3] = 255;
  clear.Link = "not a url";
  n.TextRuns = {bold, backwards, clear};

  struct Row {
    const char* name;
    nsRange range;
    std::string text;
    std::vector<std::string> spans;
  };
  const Row rows[] = {
      {"past the end", {20, 3}, "", {}},
      {"partly overlapping", {5, 100}, " world",
       {"AXFont 0 6", "AXFont 0 3", "AXUnderline 0 3", "AXFont 0 6", "AXBackgroundColor 0 6"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto a = attributed(n, r.range);
    EXPECT_EQ(a.Text, r.text);
    EXPECT_EQ(spans(a), r.spans);
  }

  // Characters above U+FFFF are one character in runs, two units in ranges.
  AccessNode wide = node(2, -1, platform::kRoleTextField);
  // "😀a" is 2 characters in 3 units, so the letter run over characters 1..2 lands on units 2..3
  // and appears as "2 1".
  wide.Value = "\U0001F600a";
  platform::AccessTextRun letter;
  letter.Start = 1;
  letter.End = 2;
  letter.Strikethrough = true;
  letter.Link = "https://example.com/x";
  letter.Color[0] = 255;
  letter.Color[3] = 255;
  wide.TextRuns = {letter};
  auto a = attributed(wide, {0, 3});
  EXPECT_EQ(spans(a), (std::vector<std::string>{"AXFont 0 3", "AXFont 2 1", "AXForegroundColor 2 1",
                                                "AXStrikethrough 2 1", "AXLink 2 1"}));
  withPool(bd, [&] {
    // Channels run 0 to 255 and come out as 0 to 1, so red 255 with alpha 255 becomes {1,0,0,1}.
    Handle color = accessColor(bd, letter.Color);
    EXPECT_EQ(ax.ColorOf(color), (std::array<double, 4>{1, 0, 0, 1}));
  });
}

// Each row gives a run's family, size, weight and italic flag, and checks the font dictionary and
// the face the fake built. Only the two named families reach the font manager, which is why
// exactly two family requests are recorded.
TEST_F(AccessText, FontsFollowTheRun) {
  struct Row {
    const char* name;
    std::string family;
    float size;
    std::int64_t weight;
    bool italic;
    // What comes out.
    std::string face_family;
    double face_size, face_weight;
    bool face_italic, face_bold;
  };
  const Row rows[] = {
      {"default", "", 0, 0, false, ".AppleSystemUIFont", 14, 0, false, false},
      {"monospace stays upright", "monospace", 12, 400, true, ".AppleSystemUIFontMonospaced", 12, 0, false, false},
      {"missing family falls back", "Nowhere Sans", 0, 650, true, ".AppleSystemUIFont", 14, 0.3, true, false},
      {"found family", "Helvetica", 16, 650, true, "Helvetica", 16, 0, true, true},
      {"system-ui", "system-ui", 10, 300, false, ".AppleSystemUIFont", 10, -0.4, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    platform::AccessTextRun run;
    run.Family = r.family;
    run.Size = r.size;
    run.Weight = r.weight;
    run.Italic = r.italic;
    withPool(bd, [&] {
      auto d = ax.Dict(accessFont(bd, run));
      EXPECT_EQ(ax.NumberOf(d["AXFontSize"]), r.face_size);
      EXPECT_EQ(text(d["AXFontFamily"]), r.face_family);
      EXPECT_NE(text(d["AXFontName"]), "");
      EXPECT_NE(text(d["AXVisibleName"]), "");
      const auto face = ax.LastFont();
      ASSERT_TRUE(face.has_value());
      EXPECT_EQ(face->Weight, r.face_weight);
      EXPECT_EQ(face->Italic, r.face_italic);
      EXPECT_EQ(face->Bold, r.face_bold);
    });
  }
  const auto requests = ax.FamilyRequests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].Family, "Nowhere Sans");
  // Weight 650 is at least 600, so the bold trait is added to the italic trait.
  EXPECT_EQ(requests[0].Traits, 3u);  // bold and italic
  EXPECT_EQ(requests[0].Weight, 5);
  EXPECT_EQ(requests[0].Size, 14);
}

}  // namespace
}  // namespace velk::darwin
