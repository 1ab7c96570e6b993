/*
 * Exercises AccessMirror, which keeps the last accessibility tree it was given and turns each new
 * tree passed to Apply into an AccessDelta. The delta covers created and removed IDs, per-node
 * attribute groups, parent and child lists, focus, top-level, table and web-view claim changes.
 * The tests also cover AccessValueOf and the UTF-16 text helpers. Most tests Apply a baseline
 * tree, change one thing, Apply again and check that only the matching parts of the delta are set.
 * A node's Parent and the Children lists use indexes into the node list, with -1 for no parent,
 * while Created, Removed and Focus use node IDs.
 */
#include "velk/internal/nativecore/access_mirror.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace velk::nativecore {
namespace {

using platform::AccessNode;
using platform::AccessTree;

// Builds a node with the given ID, parent index and role; every other field keeps its default.
AccessNode node(std::uint64_t id, std::int64_t parent, platform::AccessRole role, std::string label = {}) {
  AccessNode n;
  n.ID = id;
  n.Parent = parent;
  n.Role = role;
  n.Label = std::move(label);
  return n;
}

// A window: a group holding a button, a text field and a slider.
AccessTree window() {
  AccessTree t;
  t.Nodes.push_back(node(1, -1, platform::kRoleGroup));
  t.Nodes.push_back(node(2, 0, platform::kRoleButton, "OK"));
  t.Nodes.push_back(node(3, 0, platform::kRoleTextField, "Name"));
  // Value and Actions go on the node just pushed, the text field at index 2.
  t.Nodes.back().Value = "abc";
  t.Nodes.back().Actions = platform::kActionSetValue;
  t.Nodes.push_back(node(4, 0, platform::kRoleSlider, "Volume"));
  t.Nodes.back().Max = 10;
  t.Nodes.back().Now = 3;
  // Focus holds an ID, so 2 is the OK button, not the node at index 2.
  t.Focus = 2;
  return t;
}

// Finds a delta's per-node entry by tree index, or null when that node sent no groups, so tests
// need not assume the order of Nodes.
const AccessNodeDelta* deltaOf(const AccessDelta& d, std::size_t index) {
  for (const auto& n : d.Nodes) {
    if (n.Index == index) return &n;
  }
  return nullptr;
}

// True when Apply reported nothing: every list empty and every changed flag false. TopLevel and
// Tables are left out because the table test shows they are sent again for an unchanged tree.
bool quiet(const AccessDelta& d) {
  return d.Created.empty() && d.Removed.empty() && d.Nodes.empty() && d.Parents.empty() && d.Children.empty() &&
         !d.LayoutChanged && !d.FocusChanged && !d.TopLevelChanged && d.Announcements.empty();
}

TEST(AccessMirror, FirstTreeSendsEveryGroupAndTheSameTreeNothing) {
  AccessMirror m;
  AccessTree t = window();
  t.Announcements = {"saved"};
  const AccessDelta& d = m.Apply(t);
  // Created lists IDs in tree order.
  EXPECT_EQ(d.Created, (std::vector<std::uint64_t>{1, 2, 3, 4}));
  EXPECT_TRUE(d.LayoutChanged);
  EXPECT_TRUE(d.FocusChanged);
  // Only index 0 has parent -1, so it is the one top-level node.
  EXPECT_EQ(d.TopLevel, (std::vector<std::size_t>{0}));
  EXPECT_EQ(d.Announcements, (std::vector<std::string>{"saved"}));
  // On a first tree every node gets a parent entry; only the group has children, so Children has
  // one entry listing indexes 1 to 3.
  ASSERT_EQ(d.Parents.size(), 4u);
  EXPECT_EQ(d.Parents[0].Parent, -1);
  EXPECT_EQ(d.Parents[3].Parent, 0);
  ASSERT_EQ(d.Children.size(), 1u);
  EXPECT_EQ(d.Children[0].Children, (std::vector<std::size_t>{1, 2, 3}));
  // These groups are sent for every node first seen; the text field at index 2 adds kGroupText and
  // the slider at index 3 adds orientation and range.
  const AccessGroups common =
      kGroupRole | kGroupTitle | kGroupEnabled | kGroupExpanded | kGroupValue | kGroupPlaceholder | kGroupHelp;
  ASSERT_NE(deltaOf(d, 2), nullptr);
  EXPECT_EQ(deltaOf(d, 2)->Groups, common | kGroupText);
  EXPECT_EQ(deltaOf(d, 3)->Groups, common | kGroupOrientation | kGroupRange);
  // ValueChanged marks a change from an earlier value, so none is set on first sight.
  for (const auto& n : d.Nodes) EXPECT_FALSE(n.ValueChanged);

  // Announcements are cleared so that the repeat Apply of the same tree can be checked as quiet.
  t.Announcements.clear();
  EXPECT_TRUE(quiet(m.Apply(t)));
}

TEST(AccessMirror, ChangesSendTheirGroups) {
  struct Row {
    const char* name;
    std::size_t index;
    void (*change)(AccessNode&);
    AccessGroups groups;
    bool value_changed;
  };
  // Each row changes one field of one node after a baseline Apply and names the only groups that
  // change should send. Index 1 is the button, 2 the text field and 3 the slider. A field value
  // change also sends kGroupText, and bounds alone send no group.
  const Row rows[] = {
      {"value", 2, [](AccessNode& n) { n.Value = "abcd"; }, kGroupValue | kGroupText, true},
      {"selection", 2, [](AccessNode& n) { n.SelEnd = 2; }, kGroupText, false},
      {"label of a button", 1, [](AccessNode& n) { n.Label = "Yes"; }, kGroupTitle, false},
      {"disabled", 1, [](AccessNode& n) { n.States |= platform::kStateDisabled; }, kGroupEnabled, false},
      {"search field", 2, [](AccessNode& n) { n.States |= platform::kStateSearchField; }, kGroupRole, false},
      {"slider now", 3, [](AccessNode& n) { n.Now = 4; }, kGroupValue, true},
      {"slider vertical", 3, [](AccessNode& n) { n.States |= platform::kStateVertical; }, kGroupOrientation,
       false},
      {"bounds only", 1, [](AccessNode& n) { n.Bounds.W = 50; }, 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // A fresh mirror per row keeps one row's change out of the next.
    AccessMirror m;
    AccessTree t = window();
    (void)m.Apply(t);
    row.change(t.Nodes[row.index]);
    const AccessDelta& d = m.Apply(t);
    // A groups value of 0 means the node gets no entry at all.
    if (row.groups == 0) {
      EXPECT_TRUE(d.Nodes.empty());
    } else {
      ASSERT_EQ(d.Nodes.size(), 1u);
      EXPECT_EQ(d.Nodes[0].Index, row.index);
      EXPECT_EQ(d.Nodes[0].Groups, row.groups);
      EXPECT_EQ(d.Nodes[0].ValueChanged, row.value_changed);
    }
    // No row changes the tree's shape, so LayoutChanged stays false.
    EXPECT_FALSE(d.LayoutChanged);
    // Bounds reach the mirror's stored node even when no group is sent, as the bounds-only row
    // shows.
    EXPECT_EQ(m.Nodes()[row.index].Bounds, t.Nodes[row.index].Bounds);
  }
}

TEST(AccessMirror, RemovedMovedAndReparentedNodes) {
  AccessMirror m;
  AccessTree t = window();
  (void)m.Apply(t);
  // The button goes; the slider moves before the field and under a new group.
  AccessTree u;
  // Index 1 is a new group with ID 5, index 2 is the slider (ID 4) under index 1, and index 3 is
  // the field (ID 3), still under index 0.
  u.Nodes = {t.Nodes[0], node(5, 0, platform::kRoleGroup), t.Nodes[3], t.Nodes[2]};
  u.Nodes[2].Parent = 1;
  u.Nodes[3].Parent = 0;
  // Focus ID 2 names the removed button, so no focus change is reported.
  u.Focus = 2;
  const AccessDelta& d = m.Apply(u);
  EXPECT_EQ(d.Removed, (std::vector<std::uint64_t>{2}));
  EXPECT_EQ(d.Created, (std::vector<std::uint64_t>{5}));
  EXPECT_TRUE(d.LayoutChanged);
  EXPECT_FALSE(d.FocusChanged);
  ASSERT_EQ(d.Nodes.size(), 1u);  // only the new group
  EXPECT_EQ(d.Nodes[0].Index, 1u);
  // The new group and the slider get parents; the field keeps its own.
  ASSERT_EQ(d.Parents.size(), 2u);
  EXPECT_EQ(d.Parents[0].Index, 1u);
  EXPECT_EQ(d.Parents[1].Index, 2u);
  EXPECT_EQ(d.Parents[1].Parent, 1);
  ASSERT_EQ(d.Children.size(), 2u);
  // Children lists come for index 0 (new group and field) and for the new group (slider), in tree
  // order.
  EXPECT_EQ(d.Children[0].Children, (std::vector<std::size_t>{1, 3}));
  EXPECT_EQ(d.Children[1].Children, (std::vector<std::size_t>{2}));
  // Find looks up by ID in the mirror's current state.
  EXPECT_EQ(m.Find(2), nullptr);
  ASSERT_NE(m.Find(4), nullptr);
  EXPECT_EQ(m.Find(4)->Parent, 1);
}

TEST(AccessMirror, FocusNotifiesOnlyANodeOfTheTree) {
  AccessMirror m;
  AccessTree t = window();
  (void)m.Apply(t);
  t.Focus = 99;  // no such node
  EXPECT_FALSE(m.Apply(t).FocusChanged);
  // A focus ID that is in the tree and differs from the last one notifies once; repeating it does
  // not.
  t.Focus = 3;
  EXPECT_TRUE(m.Apply(t).FocusChanged);
  EXPECT_FALSE(m.Apply(t).FocusChanged);
  // No node has ID 0, so it is ignored like 99.
  t.Focus = 0;
  EXPECT_FALSE(m.Apply(t).FocusChanged);
}

TEST(AccessMirror, ParentsThatDoNotComeFirstMakeTopLevelNodes) {
  AccessMirror m;
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleGroup), node(2, 1, platform::kRoleGroup), node(3, 2, platform::kRoleGroup),
             node(4, 7, platform::kRoleGroup), node(5, 0, platform::kRoleGroup)};
  // 2 names itself, 3 a later node, 4 an index outside the list.
  t.Nodes[2].Parent = 3;
  // A parent index counts only when it is below the node's own index. Index 1 names itself, index
  // 2 after the reassignment names index 3, and index 3 names 7, past the end. Each of these
  // becomes top-level beside the root, and only index 4 lands under index 0.
  const AccessDelta& d = m.Apply(t);
  EXPECT_EQ(d.TopLevel, (std::vector<std::size_t>{0, 1, 2, 3}));
  ASSERT_EQ(d.Children.size(), 1u);
  EXPECT_EQ(d.Children[0].Children, (std::vector<std::size_t>{4}));
}

TEST(AccessMirror, RepeatedIDsMakeOneElement) {
  AccessMirror m;
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleGroup), node(2, 0, platform::kRoleButton), node(2, 0, platform::kRoleLink)};
  // The second node with ID 2 is dropped: Created names 2 once, the group's children hold only
  // index 1, and the mirror keeps the first node's role.
  const AccessDelta& d = m.Apply(t);
  EXPECT_EQ(d.Created, (std::vector<std::uint64_t>{1, 2}));
  EXPECT_EQ(d.Children[0].Children, (std::vector<std::size_t>{1}));
  EXPECT_EQ(m.Find(2)->Role, platform::kRoleButton);
  // Popping the duplicate still leaves ID 2 in the tree, so nothing is removed.
  t.Nodes.pop_back();
  EXPECT_TRUE(m.Apply(t).Removed.empty());
}

TEST(AccessMirror, WebViewGoesToTheFirstClaimableNode) {
  auto* a = reinterpret_cast<platform::WebView*>(0x1000);
  auto* closed = reinterpret_cast<platform::WebView*>(0x2000);
  AccessMirror m;
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleGroup), node(2, 0, platform::kRoleGroup), node(3, 0, platform::kRoleGroup),
             node(4, 0, platform::kRoleGroup)};
  t.Nodes[1].WebView = closed;
  t.Nodes[2].WebView = a;
  t.Nodes[3].WebView = a;
  // Only a is claimable; closed is not.
  const auto claimable = [&](platform::WebView* w) { return w == a; };
  // Index 2 is the first node holding a claimable view, so it claims a; index 3 holds the same
  // view and gets no claim.
  const AccessDelta& d = m.Apply(t, claimable);
  std::vector<std::pair<std::size_t, platform::WebView*>> claims;
  for (const auto& c : d.Children) claims.emplace_back(c.Index, c.WebView);
  // The root's children entry carries no view, and the claim travels on a children entry for index
  // 2.
  EXPECT_EQ(claims, (std::vector<std::pair<std::size_t, platform::WebView*>>{{0, nullptr}, {2, a}}));
  EXPECT_EQ(m.Claimer(a)->ID, 3u);
  EXPECT_EQ(m.Claimer(closed), nullptr);

  // The same tree once the web view closes: its claim goes, though no node changed.
  const AccessDelta& gone = m.Apply(t, [](platform::WebView*) { return false; });
  // With nothing claimable, the claim is withdrawn through a children entry with a null view.
  ASSERT_EQ(gone.Children.size(), 1u);
  EXPECT_EQ(gone.Children[0].Index, 2u);
  EXPECT_EQ(gone.Children[0].WebView, nullptr);
  EXPECT_EQ(m.Claimer(a), nullptr);
  (void)m.Apply(t, claimable);

  // The claimer goes: the next node takes the web view.
  t.Nodes.erase(t.Nodes.begin() + 2);
  // Erasing index 2 removes ID 3, so ID 4, now at index 2, is the first to hold a.
  const AccessDelta& e = m.Apply(t, claimable);
  EXPECT_EQ(m.Claimer(a)->ID, 4u);
  EXPECT_TRUE(e.LayoutChanged);
}

// A table row with a position in its set and states; the tests below treat a position of 0 as no
// position.
AccessNode row(std::uint64_t id, std::int64_t parent, std::int64_t pos, platform::AccessStates states) {
  AccessNode n = node(id, parent, platform::kRoleTableRow);
  n.PosInSet = pos;
  n.States = states;
  return n;
}

TEST(AccessMirror, TableRows) {
  using platform::kStateChecked, platform::kStateSelectable, platform::kStateScrolledOut;
  AccessMirror m;
  AccessTree t;
  t.Nodes.push_back(node(1, -1, platform::kRoleTable));
  t.Nodes.push_back(row(10, 0, 0, kStateSelectable | kStateChecked));
  t.Nodes.push_back(row(11, 0, 0, kStateSelectable | kStateScrolledOut));
  t.Nodes.push_back(node(12, 0, platform::kRoleCell));
  const AccessDelta& d = m.Apply(t);
  // Rows lists the table-row children by index and leaves out the cell at index 3. VisibleRows
  // drops the scrolled-out row and SelectedRows holds the checked one. Unpositioned pairs each row
  // that has no position with its order among the rows, 0 and 1, and Count is the row count, 2.
  ASSERT_EQ(d.Tables.size(), 1u);
  EXPECT_EQ(d.Tables[0].Rows, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(d.Tables[0].VisibleRows, (std::vector<std::size_t>{1}));
  EXPECT_EQ(d.Tables[0].SelectedRows, (std::vector<std::size_t>{1}));
  EXPECT_EQ(d.Tables[0].Unpositioned, (std::vector<std::pair<std::size_t, std::int64_t>>{{1, 0}, {2, 1}}));
  EXPECT_EQ(d.Tables[0].Count, 2);
  EXPECT_TRUE(d.Tables[0].CountChanged);
  EXPECT_FALSE(d.Tables[0].SelectionChanged);  // a new table

  // The same tree sends the lists again but no change.
  const AccessDelta& same = m.Apply(t);
  // An unchanged tree still resends the table lists and TopLevel, but with no changed flags.
  ASSERT_EQ(same.Tables.size(), 1u);
  EXPECT_FALSE(same.Tables[0].CountChanged);
  EXPECT_FALSE(same.Tables[0].SelectionChanged);
  EXPECT_EQ(same.Tables[0].Rows, (std::vector<std::size_t>{1, 2}));
  EXPECT_EQ(same.Tables[0].Unpositioned, (std::vector<std::pair<std::size_t, std::int64_t>>{{1, 0}, {2, 1}}));
  EXPECT_EQ(same.TopLevel, (std::vector<std::size_t>{0}));
  EXPECT_FALSE(same.TopLevelChanged);

  // Checking the second row is sent both as kGroupSelected on that node and as SelectionChanged on
  // the table.
  t.Nodes[2].States |= kStateChecked;
  const AccessDelta& sel = m.Apply(t);
  EXPECT_TRUE(sel.Tables[0].SelectionChanged);
  EXPECT_EQ(deltaOf(sel, 2)->Groups, kGroupSelected);
}

TEST(AccessMirror, VirtualTableCountsFromItsSizeAndPositionedRows) {
  AccessMirror m;
  AccessTree t;
  t.Nodes.push_back(node(1, -1, platform::kRoleList));
  // SetSize gives the table's Count as 1000, although only 20 rows are present.
  t.Nodes.back().SetSize = 1000;
  for (std::uint64_t i = 0; i < 20; ++i) {
    t.Nodes.push_back(row(100 + i, 0, static_cast<std::int64_t>(400 + i), platform::kStateSelectable));
  }
  t.Nodes.push_back(row(99, 0, 0, 0));  // a row without a position does not count here
  // Index 5 is the row with ID 104 and position 404.
  t.Nodes[5].States |= platform::kStateChecked;
  const AccessDelta& d = m.Apply(t);
  ASSERT_EQ(d.Tables.size(), 1u);
  EXPECT_EQ(d.Tables[0].Count, 1000);
  // Twenty rows are counted, so the row at position 0 is left out of every list once the other
  // rows carry positions.
  EXPECT_EQ(d.Tables[0].Rows.size(), 20u);
  EXPECT_EQ(d.Tables[0].VisibleRows.size(), 20u);
  EXPECT_EQ(d.Tables[0].SelectedRows, (std::vector<std::size_t>{5}));
  EXPECT_TRUE(d.Tables[0].Unpositioned.empty());
}

TEST(AccessMirror, HitTestPicksTheDeepestNode) {
  AccessMirror m;
  AccessTree t;
  t.Nodes = {node(1, -1, platform::kRoleGroup), node(2, 0, platform::kRoleButton), node(3, 0, platform::kRoleButton)};
  // Bounds read as x, y, width and height, so the button at index 1 covers 10 up to, but not
  // including, 30 on each axis.
  t.Nodes[0].Bounds = {0, 0, 100, 100};
  t.Nodes[1].Bounds = {10, 10, 20, 20};
  t.Nodes[2].Bounds = {50, 50, 20, 20};
  (void)m.Apply(t);
  EXPECT_EQ(m.HitTest(15, 15), 1);
  EXPECT_EQ(m.HitTest(30, 30), 0);  // right and bottom edges are outside
  EXPECT_EQ(m.HitTest(90, 5), 0);
  // A point outside every node gives -1.
  EXPECT_EQ(m.HitTest(150, 5), -1);
  // Clear forgets the stored tree, so the next Apply creates all three nodes again.
  m.Clear();
  EXPECT_EQ(m.HitTest(15, 15), -1);
  EXPECT_EQ(m.Apply(t).Created.size(), 3u);
}

TEST(AccessValueOf, Rules) {
  using platform::kStateChecked, platform::kStateMixed, platform::kStateExpanded;
  struct Row {
    const char* name;
    AccessNode n;
    AccessValueKind kind;
    double number;
    std::string_view text;
  };
  // Now below Min (-1 < 0) yields no value.
  AccessNode progress = node(1, -1, platform::kRoleProgressIndicator);
  progress.Min = 0;
  progress.Now = -1;
  AccessNode half = progress;
  half.Now = 0.5;
  AccessNode mixed = node(1, -1, platform::kRoleSwitch);
  mixed.States = kStateChecked | kStateMixed;
  AccessNode checked = node(1, -1, platform::kRoleCheckbox);
  checked.States = kStateChecked;
  AccessNode open = node(1, -1, platform::kRoleDisclosure);
  open.States = kStateExpanded;
  AccessNode text = node(1, -1, platform::kRoleStaticText, "Hello");
  AccessNode heading = node(1, -1, platform::kRoleHeading, "Title");
  heading.Level = 2;
  AccessNode empty_field = node(1, -1, platform::kRoleTextField);
  AccessNode group = node(1, -1, platform::kRoleGroup);
  AccessNode valued = group;
  valued.Value = "v";
  // A mixed switch reads 2, a checked box 1, an open disclosure 1 and a heading its level. Static
  // text gives its label as text, and a text field gives its value as text even when it is empty.
  // A plain group gives text only once it has a value.
  const Row rows[] = {
      {"progress below min", progress, AccessValueKind::None, 0, {}},
      {"progress", half, AccessValueKind::Number, 0.5, {}},
      {"mixed switch", mixed, AccessValueKind::Number, 2, {}},
      {"checked", checked, AccessValueKind::Number, 1, {}},
      {"open disclosure", open, AccessValueKind::Number, 1, {}},
      {"static text", text, AccessValueKind::Text, 0, "Hello"},
      {"heading", heading, AccessValueKind::Number, 2, {}},
      {"empty text field", empty_field, AccessValueKind::Text, 0, ""},
      {"group", group, AccessValueKind::None, 0, {}},
      {"group with a value", valued, AccessValueKind::Text, 0, "v"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const AccessValue v = AccessValueOf(r.n);
    EXPECT_EQ(v.Kind, r.kind);
    EXPECT_EQ(v.Number, r.number);
    EXPECT_EQ(v.Text, r.text);
  }
}

TEST(AccessText, UnitsAndCharacters) {
  const std::string value = "a\U0001F600b";  // three characters, four units
  EXPECT_EQ(UTF16Length(value), 4u);
  // UnitRange is a start unit and a length. Characters 1 to 2 map to units 1 to 3, a length of 2,
  // because the middle character takes two units. Reversed bounds give length 0 at the start, and
  // out-of-range bounds clamp to all four units.
  EXPECT_EQ(AccessSelectionUnits(value, 1, 2), (UnitRange{1, 2}));
  EXPECT_EQ(AccessSelectionUnits(value, 2, 1), (UnitRange{3, 0}));  // the end raised to the start
  EXPECT_EQ(AccessSelectionUnits(value, -5, 99), (UnitRange{0, 4}));
  // Each character's first unit is listed, then the total length.
  EXPECT_EQ(UTF16Offsets(value), (std::vector<std::size_t>{0, 1, 3, 4}));

  // With huge as the length, location plus length wraps, and the row expects the range to clamp to
  // the end.
  const std::uint64_t huge = ~std::uint64_t{0};
  struct Row {
    const char* name;
    std::uint64_t location, length;
    std::string text;
    CharRange chars;
  };
  // Location and length are in UTF-16 units, and CharRange holds a start and an end character. A
  // range over half of the two-unit character gives the replacement character as text and widens
  // to that whole character.
  const Row rows[] = {
      {"all", 0, 4, value, {0, 3}},
      {"the pair", 1, 2, "\U0001F600", {1, 2}},
      {"past the end", 9, 1, "", {3, 3}},
      {"a length that wraps", 3, huge, "b", {2, 3}},
      {"half a pair", 1, 1, "\uFFFD", {1, 2}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(AccessStringForRange(value, r.location, r.length), r.text);
    EXPECT_EQ(AccessUnitsToCharacters(value, r.location, r.length), r.chars);
  }
}

}  // namespace
}  // namespace velk::nativecore
