/*
 * Tests how the UI engine turns an element tree into the platform accessibility tree. A Fixture
 * wraps a uitest window whose view each test replaces; frame() rebuilds the window, and tree()
 * runs detail::accessTree on the engine with optional AccessInputs. Tests build elements, record
 * their IDs, then look the IDs up in the flat node list. They check role, label, states, actions,
 * parent links, focus, web-view child nodes and announcements. The last test compares a full text
 * listing with a golden file.
 */
#include "velk/ui/access.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "velk/ui/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;
namespace access = detail::access;

// The attached lambda captures this and calls view, so assigning f.view after construction changes
// what the next frame builds; the Fixture must therefore stay in place and not be copied or moved.
struct Fixture {
  uitest::Window w;
  std::function<void(Context&)> view = [](Context&) {};
  Fixture() {
    w.Attach([this](Context& c) { view(c); });
  }
  void frame() {
    w.Invalidate();
    w.Frame();
  }
  detail::Engine& e() { return w.Peek(); }
  platform::AccessTree tree(const detail::AccessInputs& in = {}) { return detail::accessTree(e(), in); }
};

// Sets the clickable flag directly on the element's node for this pass; role derivation combines
// it with focusability.
void clickable(const Element& el) { detail::nodeOf(el)->flags |= detail::kClickable; }

// Linear search by element ID; returns nullptr when the element is not exposed in the tree.
const platform::AccessNode* find(const platform::AccessTree& t, std::uint64_t id) {
  for (const platform::AccessNode& n : t.Nodes)
    if (n.ID == id) return &n;
  return nullptr;
}

// Leaf roles hide their children, and fromText roles take their label from descendant text. The
// public role constants sit two above the platform ones. A web-view node's ID is the element ID
// XORed with a fixed nonzero constant, so it differs from the element's own ID.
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

// accessRole returns a role and whether the node is exposed. A box is exposed only when focusable
// or scrolling, and clickable alone does not make a button. Text needs non-empty text to be
// exposed, and an icon without a label is not exposed.
TEST(Access, RoleDerivation) {
  struct Case {
    const char* name;
    std::function<void(Node&)> set;
    platform::AccessRole role;
    bool exposed;
  };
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
    Node n;
    c.set(n);
    auto [role, exposed] = detail::accessRole(n);
    EXPECT_EQ(role, c.role);
    EXPECT_EQ(exposed, c.exposed);
  }
}

// The button's label joins the texts under it with a space, "Save" and "all" giving "Save all".
// The "secret" text under the Invisible box is left out.
TEST(Access, NamesHidingAndLeaves) {
  Fixture f;
  std::uint64_t button = 0, hidden = 0, under_hidden = 0, empty_text = 0, labelled = 0;
  f.view = [&](Context& c) {
    Element b = Box(c).Focusable().Children([&] {
      Text(c, "Save");
      Box(c).Invisible().Children([&] { Text(c, "secret"); });
      Text(c, "all");
    });
    clickable(b);
    button = b.ID();
    // The RoleHidden box is removed but its descendants are not. The labelled child is kept and
    // hangs from the nearest exposed ancestor; there is none, so its Parent is -1.
    hidden = Box(c).Role(RoleHidden).Children([&] { under_hidden = Box(c).Label("kept").ID(); }).ID();
    empty_text = Text(c, "").ID();
    // An explicit Label wins over child text. As a heading is a leaf, its "inside" text never
    // appears as a node.
    labelled = Box(c).Label("Named").Role(RoleHeading).Children([&] { Text(c, "inside"); }).ID();
  };
  f.frame();
  platform::AccessTree t = f.tree();
  const platform::AccessNode* b = find(t, button);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(b->Role, platform::kRoleButton);
  EXPECT_EQ(b->Label, "Save all");
  EXPECT_EQ(b->Actions & (platform::kActionPress | platform::kActionFocus),
            platform::kActionPress | platform::kActionFocus);
  EXPECT_EQ(find(t, hidden), nullptr);
  const platform::AccessNode* kept = find(t, under_hidden);
  ASSERT_NE(kept, nullptr);
  EXPECT_EQ(kept->Parent, -1);  // under the root, which is not exposed
  EXPECT_EQ(find(t, empty_text), nullptr);
  const platform::AccessNode* h = find(t, labelled);
  ASSERT_NE(h, nullptr);
  EXPECT_EQ(h->Label, "Named");
  // A leaf exposes none of its children.
  for (const platform::AccessNode& n : t.Nodes) EXPECT_NE(n.Label, "inside");
}

// Disabled removes the focusable state and every action, even though the checkbox is focusable and
// clickable.
TEST(Access, DisabledCheckboxAndStates) {
  Fixture f;
  std::uint64_t box = 0, off = 0, slider = 0;
  f.view = [&](Context& c) {
    Element cb = Box(c).Role(RoleCheckbox).Label("Wrap").Checked(true).Focusable().Disabled(true);
    clickable(cb);
    box = cb.ID();
    // The second 20-high child lies below the 20-high clipping parent, so it is marked off-screen;
    // the slider outside the clip is not.
    Box(c).Size(100, 20).Clip().Children([&] {
      Box(c).Size(10, 20);
      off = Box(c).Size(10, 20).Label("below").ID();
    });
    // A focusable slider with a range gets increment and decrement actions, and takes Max and Now
    // from Range(0, 10, 4) beside its text Value.
    slider = Box(c).Role(RoleSlider).Label("Volume").Range(0, 10, 4).Focusable().Value("4").ID();
  };
  f.frame();
  platform::AccessTree t = f.tree();
  const platform::AccessNode* n = find(t, box);
  ASSERT_NE(n, nullptr);
  EXPECT_EQ(n->States & (platform::kStateDisabled | platform::kStateChecked),
            platform::kStateDisabled | platform::kStateChecked);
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
  EXPECT_EQ(s->Max, 10);
  EXPECT_EQ(s->Now, 4);
  EXPECT_EQ(s->States & access::kStateOffScreen, 0u);
}

// Once committed.modal and modalLayer name the dialog, the page below and the overlay layers made
// before the dialog are dropped. The dialog and the layers made after it stay.
TEST(Access, ModalRestrictsTheTree) {
  Fixture f;
  std::uint64_t below = 0, before = 0, dialog = 0, after = 0;
  f.view = [&](Context& c) {
    below = Box(c).Label("page").Focusable().ID();
    // The three boxes become children of the overlay root by swapping the engine's current parent,
    // which is restored once they are built.
    Node* overlay = detail::engineOf(c)->overlayRoot();
    detail::Node* saved = detail::engineOf(c)->parent;
    detail::engineOf(c)->parent = overlay;
    before = Box(c).Label("earlier layer").ID();
    dialog = Box(c).Role(RoleDialog).Label("Confirm").ID();
    after = Box(c).Label("later layer").ID();
    detail::engineOf(c)->parent = saved;
  };
  f.frame();
  // Before any modal is set the page box is present, so its later absence comes from the modal
  // alone.
  ASSERT_NE(find(f.tree(), below), nullptr);
  f.e().committed.modal = dialog;
  f.e().committed.modalLayer = dialog;
  platform::AccessTree t = f.tree();
  EXPECT_EQ(find(t, below), nullptr);
  EXPECT_EQ(find(t, before), nullptr);
  EXPECT_NE(find(t, dialog), nullptr);
  EXPECT_NE(find(t, after), nullptr);
}

// When the focused list has an active descendant, focus is reported on that row instead. A
// non-null webView result adds a child node with the derived ID, bounded by the content box: 50
// wide minus padding 5 on each side gives 40.
TEST(Access, FocusWebViewsAndAnnouncements) {
  Fixture f;
  std::uint64_t list = 0, row = 0, page = 0;
  bool announce = true;
  f.view = [&](Context& c) {
    Element r;
    Element l = Box(c).Role(RoleList).Label("Items").Focusable().Children([&] {
      r = Box(c).Role(RoleListItem).Children([&] { Text(c, "first"); });
      row = r.ID();
    });
    l.ActiveDescendant(r);
    list = l.ID();
    page = Box(c).Size(50, 40).Padding(5).ID();
    if (announce) c.Announce("saved");
  };
  f.frame();
  f.e().committed.focused = list;
  // fake_view only supplies a distinct address for the WebView pointer that the test compares.
  int fake_view = 0;
  detail::AccessInputs in;
  in.webView = [&](std::uint64_t id) {
    return id == page ? reinterpret_cast<platform::WebView*>(&fake_view) : nullptr;
  };
  platform::AccessTree t = f.tree(in);
  EXPECT_EQ(t.Focus, row);
  EXPECT_EQ(find(t, row)->Label, "first");
  const platform::AccessNode* wv = find(t, page ^ 0x9e3779b97f4a7c15ull);
  ASSERT_NE(wv, nullptr);
  EXPECT_EQ(wv->WebView, reinterpret_cast<platform::WebView*>(&fake_view));
  EXPECT_EQ(wv->Bounds.W, 40);  // the content box
  EXPECT_EQ(t.Announcements, std::vector<std::string>{"saved"});

  // Without window focus the tree reports focus 0, although the engine still records a focused
  // element.
  in.windowFocused = false;
  EXPECT_EQ(f.tree(in).Focus, 0u);

  // Announcements made while off are dropped at the end of the frame.
  detail::Accessibility acc;
  // A fresh Accessibility starts off: AfterFrame returns no tree and empties the engine's pending
  // announcements.
  EXPECT_FALSE(acc.AfterFrame(f.e()).has_value());
  EXPECT_TRUE(f.e().announcements().empty());
  // With announce cleared the view queues nothing new, so empty Announcements in the TurnOn tree
  // show that the earlier "saved" was dropped.
  announce = false;
  platform::AccessTree on = acc.TurnOn(f.e());
  EXPECT_TRUE(on.Announcements.empty());
  EXPECT_TRUE(acc.On());
  EXPECT_TRUE(acc.AfterFrame(f.e()).has_value());
}

// Renders each node as one line: its index, parent index, numeric role, label, bounds, hex states
// and actions, then an optional value, level, range and focus marker. The golden file stores
// exactly this text, so any change to the format means regenerating it.
std::string listing(const platform::AccessTree& t) {
  std::ostringstream out;
  for (std::size_t i = 0; i < t.Nodes.size(); ++i) {
    const platform::AccessNode& n = t.Nodes[i];
    out << i << " parent=" << n.Parent << " role=" << int(n.Role) << " label=\"" << n.Label << "\" bounds=" << n.Bounds.X
        << "," << n.Bounds.Y << "," << n.Bounds.W << "," << n.Bounds.H << " states=0x" << std::hex << n.States
        << " actions=0x" << int(n.Actions) << std::dec;
    if (!n.Value.empty()) out << " value=\"" << n.Value << "\"";
    if (n.Level != 0) out << " level=" << n.Level;
    if (n.Max != 0) out << " range=" << n.Min << ".." << n.Max << "@" << n.Now;
    if (n.ID == t.Focus) out << " focus";
    out << "\n";
  }
  return out.str();
}

// Regenerate with VELK_UPDATE_GOLDENS=1.
TEST(Access, GoldenListing) {
  Fixture f;
  std::uint64_t focus = 0;
  f.view = [&](Context& c) {
    // The column covers a level-1 heading and a clickable, focusable box labelled by its text. It
    // also holds an unchecked checkbox, a progress range 0..100 at 40, and a scroll area whose
    // four 12-high rows overflow its 30-high viewport.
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
    });
  };
  f.frame();
  f.e().committed.focused = focus;
  const std::string got = listing(f.tree());
  // The path is relative, so the test must run from the directory that holds testdata.
  const std::string path = "testdata/access/tree.golden";
  if (const char* u = std::getenv("VELK_UPDATE_GOLDENS"); u && std::string_view(u) == "1") {
    // Update mode writes the listing and returns without comparing, so the test passes whatever
    // the tree holds.
    std::ofstream(path) << got;
    return;
  }
  std::ifstream in(path);
  ASSERT_TRUE(in) << "missing " << path << "; run with VELK_UPDATE_GOLDENS=1";
  std::stringstream want;
  want << in.rdbuf();
  EXPECT_EQ(got, want.str());
}

}  // namespace
}  // namespace velk::ui
