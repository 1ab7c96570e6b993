/*
 * Tests the accessibility tree built from an engine's committed frame, covering the role table and
 * constants, role derivation on bare nodes, names, hiding and leaves, states and actions, modal
 * restriction, focus, web views, announcements and relations between elements. Most tests build a
 * view with Fixture, run one frame and call accessTree directly, then look nodes up by element ID
 * with find. HostFixture instead drives the whole window, so trees arrive through the surface and
 * actions arrive as platform events. A final test compares a text listing of a full view with a
 * checked-in golden file.
 */
#include "velk/ui/input/access.h"
#include "velk/ui/input/webview.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/extra.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {
namespace {

using detail::Node;
namespace access = detail::access;

// A view window whose tree() calls accessTree straight on its engine, so a test can change
// committed state such as focus or the modal after a frame and see the result without building
// another frame.
struct Fixture : uitest::ViewWindow {
  detail::Engine& e() { return engine(); }
  platform::AccessTree tree(const detail::AccessInputs& in = {}) { return detail::accessTree(e(), in); }
};

// Sets the engine's clickable flag directly on the element's node; with focusable also set, this
// is what derives the button role, as the derivation cases show.
void clickable(const Element& el) { detail::nodeOf(el)->flags |= detail::kClickable; }

// Linear search of the flat node list by element ID; null means the element is not exposed, which
// is how the tests check hiding.
const platform::AccessNode* find(const platform::AccessTree& t, std::uint64_t id) {
  for (const platform::AccessNode& n : t.Nodes)
    if (n.ID == id) return &n;
  return nullptr;
}

// Checks leaf and fromText in the role table for a few platform roles, the offset of two between
// element roles and platform roles, and that a web view's node ID is the element ID xor the salt.
TEST(Access, RoleTableAndConstants) {
  EXPECT_TRUE(access::Info(platform::kRoleButton).leaf);
  EXPECT_TRUE(access::Info(platform::kRoleHeading).leaf);
  EXPECT_FALSE(access::Info(platform::kRoleGroup).leaf);
  EXPECT_FALSE(access::Info(platform::kRoleListItem).leaf);
  EXPECT_TRUE(access::Info(platform::kRoleListItem).fromText);
  EXPECT_TRUE(access::Info(platform::kRoleStatus).fromText);
  EXPECT_FALSE(access::Info(platform::kRoleCell).fromText);
  EXPECT_EQ(RoleHeading, platform::kRoleHeading + 2);
  EXPECT_EQ(RoleGroup, platform::kRoleGroup + 2);
  EXPECT_EQ(access::WebViewNodeID(0x1234), 0x1234 ^ 0x9e3779b97f4a7c15ull);
}

// Each case starts from a default Node built outside any engine, sets flags or a kind, and states
// the role and exposure that accessRole should return.
TEST(Access, RoleDerivation) {
  struct Case {
    const char* name;
    std::function<void(Node&)> set;
    platform::AccessRole role;
    bool exposed;
  };
  // Clickable alone stays an unexposed group, while clickable plus focusable becomes a button;
  // text is exposed only when it has text, and an icon without a label is not exposed.
  const Case cases[] = {
      {"plain box", [](Node&) {}, platform::kRoleGroup, false},
      {"focusable box", [](Node& n) { n.flags |= detail::kFocusable; }, platform::kRoleGroup, true},
      {"clickable and focusable", [](Node& n) { n.flags |= detail::kFocusable | detail::kClickable; },
       platform::kRoleButton, true},
      {"clickable only", [](Node& n) { n.flags |= detail::kClickable; }, platform::kRoleGroup, false},
      {"scrolls", [](Node& n) { n.flags |= detail::kScrollY; }, platform::kRoleScrollArea, true},
      {"text", [](Node& n) { n.kind = detail::kText, n.text = "hi"; }, platform::kRoleStaticText, true},
      {"empty text", [](Node& n) { n.kind = detail::kText; }, platform::kRoleStaticText, false},
      {"icon without label", [](Node& n) { n.kind = detail::kIcon; }, platform::kRoleImage, false},
      {"text input", [](Node& n) { n.kind = detail::kTextInput; }, platform::kRoleTextField, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh Node for each case, so flags set by one case never carry into the next.
    Node n;
    c.set(n);
    auto [role, exposed] = detail::accessRole(n);
    EXPECT_EQ(role, c.role);
    EXPECT_EQ(exposed, c.exposed);
  }
}

TEST(Access, NamesHidingAndLeaves) {
  Fixture f;
  std::uint64_t button = 0, hidden = 0, under_hidden = 0, empty_text = 0, labelled = 0;
  f.view = [&](Context& c) {
    // The box has no label of its own, so its name is expected to come from its visible text,
    // leaving out the text under the invisible box.
    Element b = Box(c).Focusable().Children([&] {
      Text(c, "Save");
      Box(c).Invisible().Children([&] { Text(c, "secret"); });
      Text(c, "all");
    });
    clickable(b);
    button = b.ID();
    // RoleHidden hides only the box itself; its labelled child is still expected to appear in the
    // tree.
    hidden = Box(c).Role(RoleHidden).Children([&] { under_hidden = Box(c).Label("kept").ID(); }).ID();
    empty_text = Text(c, "").ID();
    labelled = Box(c).Label("Named").Role(RoleHeading).Children([&] { Text(c, "inside"); }).ID();
  };
  f.frame();
  platform::AccessTree t = f.tree();
  const platform::AccessNode* b = find(t, button);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Role, platform::kRoleButton);
  // The two visible texts, "Save" and "all", are joined with a space; "secret" under the invisible
  // box is skipped.
  EXPECT_EQ(b->Label, "Save all");
  EXPECT_EQ(b->Actions & (platform::kActionPress | platform::kActionFocus),
            platform::kActionPress | platform::kActionFocus);
  EXPECT_EQ(find(t, hidden), nullptr);
  const platform::AccessNode* kept = find(t, under_hidden);
  ASSERT_NE(kept, nullptr);
  // A parent of -1 means no exposed parent: the hidden box is skipped and the root is not exposed,
  // so the child sits at the top level.
  EXPECT_EQ(kept->Parent, -1);  // under the root, which is not exposed
  EXPECT_EQ(find(t, empty_text), nullptr);
  // The heading has its own label and is a leaf, so its label wins and the text inside never
  // becomes a node.
  const platform::AccessNode* h = find(t, labelled);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Label, "Named");
  // A leaf exposes none of its children.
  for (const platform::AccessNode& n : t.Nodes) EXPECT_NE(n.Label, "inside");
}

// A disabled checkbox keeps its checked state but loses focusable and every action, a clipped-out
// box is marked off screen, and a slider carries its range and value.
TEST(Access, DisabledCheckboxAndStates) {
  Fixture f;
  std::uint64_t box = 0, off = 0, slider = 0;
  f.view = [&](Context& c) {
    Element cb = Box(c).Role(RoleCheckbox).Label("Wrap").Checked(true).Focusable().Disabled(true);
    clickable(cb);
    box = cb.ID();
    Box(c).Size(100, 20).Clip().Children([&] {
      Box(c).Size(10, 20);
      // The test expects this second 10 by 20 child to fall outside its 100 by 20 clipping parent,
      // so its node should carry the off-screen state.
      off = Box(c).Size(10, 20).Label("below").ID();
    });
    slider = Box(c).Role(RoleSlider).Label("Volume").Range(0, 10, 4).Focusable().Value("4").ID();
  };
  f.frame();
  platform::AccessTree t = f.tree();
  const platform::AccessNode* n = find(t, box);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->States & (platform::kStateDisabled | platform::kStateChecked),
            platform::kStateDisabled | platform::kStateChecked);
  // Disabled removes the focusable bit even though Focusable() was set on the element.
  EXPECT_EQ(n->States & access::kStateFocusable, 0u);
  EXPECT_EQ(n->Actions, 0);
  const platform::AccessNode* o = find(t, off);
  ASSERT_NE(o, nullptr);
  EXPECT_NE(o->States & access::kStateOffScreen, 0u);
  const platform::AccessNode* s = find(t, slider);
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->Actions & (platform::kActionIncrement | platform::kActionDecrement),
            platform::kActionIncrement | platform::kActionDecrement);
  EXPECT_EQ(s->Value, "4");
  // Range(0, 10, 4) gives Max 10 and Now 4 on the node.
  EXPECT_EQ(s->Max, 10);
  EXPECT_EQ(s->Now, 4);
  EXPECT_EQ(s->States & access::kStateOffScreen, 0u);
}

// Builds a page box in the main tree and three boxes in the overlay root, then sets the committed
// modal and modal layer by hand to the dialog.
TEST(Access, ModalRestrictsTheTree) {
  Fixture f;
  std::uint64_t below = 0, before = 0, dialog = 0, after = 0;
  f.view = [&](Context& c) {
    below = Box(c).Label("page").Focusable().ID();
    Node* overlay = detail::engineOf(c)->overlayRoot();
    detail::Node* saved = detail::engineOf(c)->parent;
    // The engine's build parent is pointed at the overlay root and restored afterwards, so the
    // rest of the view is still built in the main tree.
    detail::engineOf(c)->parent = overlay;
    before = Box(c).Label("earlier layer").ID();
    dialog = Box(c).Role(RoleDialog).Label("Confirm").ID();
    after = Box(c).Label("later layer").ID();
    detail::engineOf(c)->parent = saved;
  };
  f.frame();
  // Before any modal is set, the page box is exposed.
  ASSERT_NE(find(f.tree(), below), nullptr);
  f.e().committed.modal = dialog;
  f.e().committed.modalLayer = dialog;
  platform::AccessTree t = f.tree();
  // With the dialog as the modal, the page and the overlay box built before the dialog are
  // expected to drop out, while the dialog and the box built after it stay.
  EXPECT_EQ(find(t, below), nullptr);
  EXPECT_EQ(find(t, before), nullptr);
  EXPECT_NE(find(t, dialog), nullptr);
  EXPECT_NE(find(t, after), nullptr);
}

// Covers focus through an active descendant, the extra node for a web view, the window-focus gate,
// and announcements across the Accessibility switch.
TEST(Access, FocusWebViewsAndAnnouncements) {
  Fixture f;
  uitest::FakeWebView view;
  std::uint64_t list = 0, row = 0, page = 0;
  bool announce = true;
  f.view = [&](Context& c) {
    Element r;
    Element l = Box(c).Role(RoleList).Label("Items").Focusable().Children([&] {
      r = Box(c).Role(RoleListItem).Children([&] { Text(c, "first"); });
      row = r.ID();
    });
    // The list is focusable and names its row as its active descendant, so focusing the list is
    // expected to report the row as the tree's focus.
    l.ActiveDescendant(r);
    list = l.ID();
    page = WebView(c, &view).Size(50, 40).Padding(5).ID();
    if (announce) c.Announce("saved");
  };
  f.frame();
  // Focus is set on the committed state after the frame, and tree() reads it without building
  // another frame.
  f.e().committed.focused = list;
  int fake_view = 0;
  detail::AccessInputs in;
  // Returns a pointer only for the page element, so only that element gets a web-view node; the
  // test only compares the pointer and never dereferences it.
  in.webView = [&](std::uint64_t id) {
    return id == page ? reinterpret_cast<platform::WebView*>(&fake_view) : nullptr;
  };
  platform::AccessTree t = f.tree(in);
  EXPECT_EQ(t.Focus, row);
  EXPECT_EQ(find(t, row)->Label, "first");
  // The web-view node has its own ID, the element ID xor the salt, separate from the element's own
  // node.
  const platform::AccessNode* wv = find(t, page ^ 0x9e3779b97f4a7c15ull);
  ASSERT_NE(wv, nullptr);
  EXPECT_EQ(wv->WebView, reinterpret_cast<platform::WebView*>(&fake_view));
  // A 50 by 40 box with padding 5 leaves a content box 50 - 2*5 = 40 wide, which the web-view
  // node's bounds follow.
  EXPECT_EQ(wv->Bounds.W, 40);  // the content box
  EXPECT_TRUE(t.Announcements.empty()) << "accessibility is off: the frame's end dropped them";

  in.windowFocused = false;
  // With the window unfocused the tree reports a focus of 0, even though the list is still
  // focused.
  EXPECT_EQ(f.tree(in).Focus, 0u);

  // Announcements made while off are dropped at the end of the frame.
  detail::Accessibility acc;
  // A new switch is off: AfterFrame returns no tree and still empties the engine's announcement
  // queue.
  EXPECT_FALSE(acc.AfterFrame(f.e()).has_value());
  EXPECT_TRUE(f.e().announcements().empty());
  announce = false;
  platform::AccessTree on = acc.TurnOn(f.e());
  EXPECT_TRUE(on.Announcements.empty());
  EXPECT_TRUE(acc.On());
  // Once switched on, AfterFrame yields a tree.
  EXPECT_TRUE(acc.AfterFrame(f.e()).has_value());
}

// The fields widgets set for assistive technology: names from other
// elements, set positions, sorting, search, invalid, help text.
TEST(Access, RelationsAndStates) {
  Fixture f;
  std::uint64_t named = 0, joined = 0, by_text = 0, header = 0, search = 0, stepper = 0, chooser = 0;
  f.view = [&](Context& c) {
    Element caption = Text(c, "Width");
    Element labelled = Box(c).Label("Size");
    Element a = Box(c).Focusable();
    detail::extraOf(*detail::nodeOf(a)).nameFrom = detail::nodeOf(labelled);
    named = a.ID();
    Element b = Box(c).Focusable().Label("in points");
    detail::PaintExtra& bx = detail::extraOf(*detail::nodeOf(b));
    bx.nameFrom = detail::nodeOf(caption), bx.nameJoin = true;
    joined = b.ID();
    Element t = Box(c).Focusable();
    detail::extraOf(*detail::nodeOf(t)).nameFrom = detail::nodeOf(caption);
    by_text = t.ID();
    Element h = Box(c).Role(RoleColumnHeader).Label("Name");
    detail::PaintExtra& hx = detail::extraOf(*detail::nodeOf(h));
    hx.sort = 2, hx.setPos = 2, hx.setSize = 5;
    header = h.ID();
    Element s = Box(c).Role(RoleTextField).Label("Find");
    detail::PaintExtra& sx = detail::extraOf(*detail::nodeOf(s));
    sx.search = true, sx.invalid = true, sx.description = "at least 3 letters", sx.segment = true;
    search = s.ID();
    Element st = Box(c).Role(RoleSpinButton).Label("Count").Range(0, 10, 2).Focusable();
    detail::PaintExtra& tx = detail::extraOf(*detail::nodeOf(st));
    tx.accStep = 0.5, tx.expandable = true;
    stepper = st.ID();
    Element ch = Box(c).Label("Files").Focusable();
    detail::PaintExtra& cx = detail::extraOf(*detail::nodeOf(ch));
    cx.choosesItems = true, cx.chooseMany = true;
    chooser = ch.ID();
  };
  f.frame();
  const platform::AccessTree t = f.tree();
  struct Case {
    const char* name;
    std::uint64_t id;
    std::string label;
    platform::AccessStates states;
  };
  const Case cases[] = {
      {"named by another's label", named, "Size", access::kStateFocusable},
      {"another's name in front of its own", joined, "Width in points", access::kStateFocusable},
      {"named by a text element's text", by_text, "Width", access::kStateFocusable},
      {"sorted descending", header, "Name", access::kStateSortedDown},
      {"search, invalid, segment", search, "Find",
       platform::kStateSearchField | access::kStateInvalid | platform::kStateSegment},
      {"expandable stepper", stepper, "Count", access::kStateFocusable | access::kStateExpandable},
      {"chooses many", chooser, "Files",
       access::kStateFocusable | access::kStateChoosesItems | access::kStateMultiSelect},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::AccessNode* n = find(t, c.id);
    ASSERT_NE(n, nullptr);
    EXPECT_EQ(n->Label, c.label);
    EXPECT_EQ(n->States, c.states);
  }
  EXPECT_EQ(find(t, header)->PosInSet, 2);
  EXPECT_EQ(find(t, header)->SetSize, 5);
  EXPECT_EQ(find(t, search)->Description, "at least 3 letters");
  const platform::AccessNode* sp = find(t, stepper);
  EXPECT_EQ(sp->Step, 0.5);
  EXPECT_EQ(sp->Actions & (platform::kActionIncrement | platform::kActionExpand),
            platform::kActionIncrement | platform::kActionExpand);
}

// Accessibility through the window: off until the platform asks, then a
// tree after every frame; actions arrive as surface events.
struct HostFixture : uitest::ViewWindow {
  // The trees the window's surface has received, in the order they were sent.
  std::vector<platform::AccessTree>& trees() { return w->Surface().Trees; }
  // Sends one accessibility-action event to the window and returns whether the window handled it;
  // text carries a value and from and to carry a selection range.
  bool action(std::uint64_t id, platform::AccessActionKind kind, std::string text = {}, std::int64_t from = 0,
              std::int64_t to = 0) {
    platform::SurfaceEvent e;
    e.Kind = platform::kEventAccessAction, e.ID = id, e.Action = kind, e.Text = std::move(text), e.From = from, e.To = to;
    return w->Event(e);
  }
};

// Settling without a start event sends nothing. The start event answers one tree at once, with the
// earlier announcement dropped, and each later frame sends one more tree carrying that frame's
// announcements.
TEST(Access, HostUpdatesOnceAskedAndDropsEarlierAnnouncements) {
  HostFixture f;
  bool announce = true;
  f.view = [&](Context& c) {
    Box(c).Label("page").Focusable();
    if (announce) c.Announce("loaded");
  };
  f.w->Settle();
  EXPECT_TRUE(f.trees().empty()) << "off until asked";
  announce = false;
  platform::SurfaceEvent on;
  on.Kind = platform::kEventAccessStart;
  f.w->Event(on);
  ASSERT_EQ(f.trees().size(), 1u) << "a tree at once";
  EXPECT_TRUE(f.trees()[0].Announcements.empty()) << "announced while off: dropped";
  // Only the labelled focusable box is exposed; the root is not.
  EXPECT_EQ(f.trees()[0].Nodes.size(), 1u);
  announce = true;
  // Invalidate forces a new frame, in which the view announces again.
  f.w->Invalidate();
  f.w->Frame();
  ASSERT_EQ(f.trees().size(), 2u) << "then one after every frame";
  EXPECT_EQ(f.trees()[1].Announcements, std::vector<std::string>{"loaded"});
}

// Each action kind is sent through the window and checked by its effect: press runs the click
// callback, focus moves committed focus and shows the ring, increment and decrement become arrow
// keys, expand and collapse set expandRequest, and set-selection reaches an input handler.
TEST(Access, Actions) {
  HostFixture f;
  int clicks = 0;
  bool rtl = false;
  std::vector<std::pair<ui::Key, std::uint64_t>> keys;
  std::vector<std::pair<std::int64_t, std::int64_t>> selections;
  std::uint64_t button = 0, field = 0, slider = 0, stepper = 0, off = 0, handler = 0;
  f.view = [&](Context& c) {
    Element root = Column(c);
    if (rtl) root.Direction(RTL);
    root.Children([&] {
      Element b = Box(c).Focusable().Label("Go").OnClick([&] { ++clicks; });
      detail::nodeOf(b)->flags |= detail::kClickable;
      button = b.ID();
      field = Box(c).Focusable().Label("Name").ID();
      // Makes a key handler that records each key-down together with the ID read through the
      // pointer when the key arrives, because the element's ID is stored only after HandleInput
      // returns.
      auto keyed = [&](std::uint64_t* id) {
        return [&keys, id](const InputEvent& ev) {
          if (ev.Kind == InputKeyDown) keys.push_back({ev.Key, *id});
          return ev.Kind == InputKeyDown;
        };
      };
      slider = Box(c).Role(RoleSlider).Label("Level").Focusable().HandleInput(keyed(&slider)).ID();
      stepper = Box(c).Role(RoleSpinButton).Label("Count").Focusable().HandleInput(keyed(&stepper)).ID();
      off = Box(c).Focusable().Label("Off").Disabled(true).ID();
      handler = Box(c).Label("Canvas").HandleInput([&](const InputEvent& ev) {
        if (ev.Kind == InputSetSelection) selections.push_back({ev.Start, ev.End});
        return true;
      }).ID();
    });
  };
  f.w->Settle();
  detail::Engine& e = f.w->Peek();

  EXPECT_TRUE(f.action(button, access::kPress));
  EXPECT_EQ(clicks, 1) << "a press counts one click";
  EXPECT_TRUE(f.action(field, access::kFocus));
  EXPECT_EQ(e.committed.focused, field);
  EXPECT_TRUE(e.paintState.get().focusVisible) << "focus from assistive technology shows its ring";

  EXPECT_TRUE(f.action(slider, access::kIncrement));
  EXPECT_TRUE(f.action(slider, access::kDecrement));
  EXPECT_TRUE(f.action(stepper, access::kIncrement));
  ASSERT_EQ(keys.size(), 3u);
  // A slider's increment arrives as the right arrow and its decrement as the left arrow; a spin
  // button's increment arrives as the up arrow.
  EXPECT_EQ(keys[0], (std::pair<ui::Key, std::uint64_t>{KeyRight, slider}));
  EXPECT_EQ(keys[1], (std::pair<ui::Key, std::uint64_t>{KeyLeft, slider}));
  EXPECT_EQ(keys[2], (std::pair<ui::Key, std::uint64_t>{KeyUp, stepper})) << "a stepper goes up";
  // The view is rebuilt right to left, and the slider's increment is expected to become the up
  // arrow.
  rtl = true;
  f.w->Invalidate();
  f.w->Settle();
  EXPECT_TRUE(f.action(slider, access::kIncrement));
  ASSERT_EQ(keys.size(), 4u);
  EXPECT_EQ(keys[3].first, KeyUp) << "right to left: up";

  EXPECT_FALSE(f.action(off, access::kPress)) << "disabled: ignored";
  EXPECT_FALSE(f.action(12345, access::kFocus)) << "gone: ignored";
  EXPECT_TRUE(f.action(field, access::kExpand));
  // The element's state records expandRequest as 1 after expand and -1 after collapse.
  EXPECT_EQ(e.state(field)->expandRequest, 1);
  EXPECT_TRUE(f.action(field, access::kCollapse));
  EXPECT_EQ(e.state(field)->expandRequest, -1);
  EXPECT_TRUE(f.action(handler, access::kSetSelection, {}, 2, 5));
  EXPECT_EQ(selections, (std::vector<std::pair<std::int64_t, std::int64_t>>{{2, 5}}));
  // Set-value fails on a plain box because it has no editable input, and kind 42 matches no action
  // kind.
  EXPECT_FALSE(f.action(button, access::kSetValue, "x")) << "no editable input";
  EXPECT_FALSE(f.action(button, 42));
}

// Writes one line per node: its index, parent index, role number, label and bounds, then its
// states and actions in hex, then only the optional fields that are set, and a focus mark on the
// focused node.
std::string listing(const platform::AccessTree& t) {
  std::ostringstream out;
  for (std::size_t i = 0; i < t.Nodes.size(); ++i) {
    const platform::AccessNode& n = t.Nodes[i];
    out << i << " parent=" << n.Parent << " role=" << int(n.Role) << " label=\"" << n.Label << "\" bounds=" << n.Bounds.X
        << "," << n.Bounds.Y << "," << n.Bounds.W << "," << n.Bounds.H << " states=0x" << std::hex << n.States
        << " actions=0x" << int(n.Actions) << std::dec;
    if (!n.Value.empty()) out << " value=\"" << n.Value << "\"";
    if (n.Level != 0) out << " level=" << n.Level;
    // A range is printed only when Max is nonzero.
    if (n.Max != 0) out << " range=" << n.Min << ".." << n.Max << "@" << n.Now;
    if (n.Step != 0) out << " step=" << n.Step;
    if (n.SetSize != 0) out << " set=" << n.PosInSet << "/" << n.SetSize;
    if (!n.Description.empty()) out << " description=\"" << n.Description << "\"";
    if (n.WebView) out << " webview";
    if (n.ID == t.Focus) out << " focus";
    out << "\n";
  }
  return out.str();
}

// Regenerate with VELK_UPDATE_GOLDENS=1.
TEST(Access, GoldenListing) {
  // A single column covers a heading level, a derived button, a checkbox, a progress range, four
  // list rows in a 30-high scroll area, a search field with a description, two headers in a set, a
  // spin button step and a labelled web view.
  Fixture f;
  uitest::FakeWebView page;
  std::uint64_t focus = 0;
  f.view = [&](Context& c) {
    Column(c).Padding(8).Gap(4).Children([&] {
      Text(c, "Settings").Role(RoleHeading).Level(1).Height(20);
      Element save = Box(c).Focusable().Padding(4).Children([&] { Text(c, "Save").Height(16); });
      clickable(save);
      focus = save.ID();
      Box(c).Role(RoleCheckbox).Label("Wrap lines").Checked(false).Focusable().Size(16, 16);
      Box(c).Role(RoleProgressIndicator).Label("Upload").Range(0, 100, 40).Size(80, 6);
      Scroll(c).Size(100, 30).Children([&] {
        for (const char* s : {"one", "two", "three", "four"}) Box(c).Role(RoleListItem).Height(12).Children([&] { Text(c, s).Height(12); });
      });
      Element find = Box(c).Role(RoleTextField).Label("Find").Size(120, 20);
      detail::PaintExtra& fx = detail::extraOf(*detail::nodeOf(find));
      fx.search = true, fx.description = "names and paths";
      Row(c).Gap(4).Children([&] {
        for (int i = 0; i < 2; ++i) {
          Element h = Box(c).Role(RoleColumnHeader).Label(i == 0 ? "Name" : "Size").Size(40, 12);
          detail::PaintExtra& hx = detail::extraOf(*detail::nodeOf(h));
          // setPos counts from 1 in a set of 2, and only the first header gets a nonzero sort
          // value.
          hx.setPos = i + 1, hx.setSize = 2, hx.sort = static_cast<std::int8_t>(i == 0 ? 1 : 0);
        }
      });
      Element copies = Box(c).Role(RoleSpinButton).Label("Copies").Range(1, 9, 2).Focusable().Size(40, 12);
      detail::extraOf(*detail::nodeOf(copies)).accStep = 1;
      WebView(c, &page).Size(100, 20).Label("Help");
    });
  };
  f.frame();
  f.e().committed.focused = focus;
  // accessInputs supplies the engine's own window focus and web-view lookup, unlike the default
  // inputs the other tests use.
  const std::string got = listing(f.tree(detail::accessInputs(f.e())));
  const std::string path = "testdata/access/tree.golden";
  // When VELK_UPDATE_GOLDENS is exactly "1", the listing is written to the golden path and the
  // test returns without comparing.
  if (const char* u = std::getenv("VELK_UPDATE_GOLDENS"); u && std::string_view(u) == "1") {
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing " << path << "; run with VELK_UPDATE_GOLDENS=1";
  std::stringstream want;
  want << in.rdbuf();
  // An exact string comparison, so any change in node order, bounds or flag values shows up as a
  // failure.
  EXPECT_EQ(got, want.str());
}

}  // namespace
}  // namespace velk::ui
