/*
 * Tests when bound constructors write their values back and what they report during a frame's
 * build passes. The fixture wraps a test window whose view function a test can replace, and
 * `click` fakes a pointer click left between frames. Write-back callbacks append to `events`, so a
 * test can compare the order in which they ran. The cases cover write-back order inside a nested
 * constructor, `Changed` across the passes of one frame, the three-pass limit, notices left
 * between frames, dropped submits under a disabled ancestor, a write-back that queries another
 * element, and the death on a null bool.
 */
#include "velk/ui/core/binding.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Engine;
using detail::Node;

// What write-backs of the tests record, in order.
std::vector<std::string> events;

// A test window whose built view is whatever `view` holds when the frame builds. `events` is
// cleared on construction, so each test starts from an empty record.
struct Fixture {
  uitest::Window w;
  std::function<void(Context&)> view = [](Context&) {};
  Fixture() {
    events.clear();
    // The attached function forwards to `view` through `this`, so a test can assign `view` after
    // construction and the next frame builds it.
    w.Attach([this](Context& c) { view(c); });
  }
  Engine& e() { return w.Peek(); }
  // Invalidating first makes every call build the view again, even when no input or notice asked
  // for a new frame.
  void frame() { w.Invalidate(), w.Frame(); }
  // A click on the element, as pointer routing leaves it between frames.
  void click(std::uint64_t id) {
    // The state exists only if an earlier frame built the element. ASSERT_NE returns from `click`
    // alone, not from the calling test.
    detail::State* s = e().state(id);
    ASSERT_NE(s, nullptr);
    ++s->clicks;
    e().noteInput(s);
  }
};

// A constructor that builds children while it runs, as a list builds its
// rows, and binds itself.
Element listLike(Context& c, const std::function<void()>& rows) {
  // Follows the same steps as the library's own constructors: raise the build count, create the
  // node, register its write-back, build the children with the node as parent, and end the build.
  // The write-back appends "list", so a test can see when it runs against the rows.
  Engine& e = *detail::engineOf(c);
  ++e.binds.building;
  Node* n = e.newElement(detail::kBox, std::source_location::current());
  detail::registerValueInput(*n, [](Node&) { events.push_back("list"); });
  // The previous parent is put back before endBuild, so elements built after this one attach to
  // the outer parent again.
  Node* saved = e.parent;
  e.parent = n;
  rows();
  e.parent = saved;
  detail::endBuild(e);
  return e.handle(*n);
}

// The click is recorded between frames. In the next frame the row's checkbox has already written
// true by the time its constructor returns. The list's write-back runs at the list's own endBuild:
// after every row, including the Text that ends its own build inside the list, and before the code
// that follows the list.
TEST(Binding, CheckboxInRowCallbackWritesBackBeforeTheList) {
  Fixture f;
  bool v = false;
  std::uint64_t box = 0;
  std::vector<std::string> seen;
  f.view = [&](Context& c) {
    listLike(c, [&] {
      box = Checkbox(c, &v, "row").ID();
      events.push_back(v ? "row read true" : "row read false");
      Text(c, "after");  // its endBuild must not apply the list's binding
      events.push_back("after text");
    });
    events.push_back("after list");
  };
  f.frame();
  // The first frame's events are cleared, so only the click frame's events are compared.
  events.clear();
  f.click(box);
  f.frame();
  // Only the first four events are compared, because a frame with a notice builds the view more
  // than once and the later pass appends its own events.
  ASSERT_GE(events.size(), 4u);
  const std::vector<std::string> first(events.begin(), events.begin() + 4);
  EXPECT_EQ(first, (std::vector<std::string>{"row read true", "after text", "list", "after list"}));
  EXPECT_TRUE(v);
}

// The click frame builds two passes. The first reads the toggled value with Changed true. The
// second, which the change notice asked for, reads the same value with Changed false. A frame
// after that has a single pass with no change.
TEST(Binding, BoundBoolReadsToggledAndChangedInThatPassOnly) {
  Fixture f;
  bool v = false;
  std::uint64_t box = 0;
  std::vector<std::pair<bool, bool>> passes;  // (value after Checkbox, Changed)
  f.view = [&](Context& c) {
    Element cb = Checkbox(c, &v, "x");
    box = cb.ID();
    passes.push_back({v, cb.Changed()});
  };
  f.frame();
  passes.clear();
  f.click(box);
  f.frame();
  EXPECT_EQ(passes, (std::vector<std::pair<bool, bool>>{{true, true}, {true, false}}));
  EXPECT_EQ(f.e().passes(), 2) << "the notice builds the view once more";
  passes.clear();
  f.frame();
  EXPECT_EQ(passes, (std::vector<std::pair<bool, bool>>{{true, false}}));
}

// Each pass calls SetChanged and so asks for one more pass. The engine stops after three, both in
// view builds and in its pass count.
TEST(Binding, EndlessNoticesStopAtThreePasses) {
  Fixture f;
  int built = 0;
  f.view = [&](Context& c) {
    ++built;
    Box(c).SetChanged();
  };
  f.frame();
  EXPECT_EQ(built, 3);
  EXPECT_EQ(f.e().passes(), 3);
}

// A change notice sent between frames is held as pendingChange on the state. The next pass reports
// it through Changed and then clears it, without touching the bound bool.
TEST(Binding, SetChangedBetweenFramesLandsInTheNextPass) {
  Fixture f;
  bool v = false, changed = false;
  std::uint64_t box = 0;
  f.view = [&](Context& c) {
    Element cb = Checkbox(c, &v, "x");
    box = cb.ID();
    changed = changed || cb.Changed();
  };
  f.frame();
  EXPECT_FALSE(changed);
  detail::changeNotice(f.e(), *f.e().state(box));  // an input handler between frames
  EXPECT_TRUE(f.e().state(box)->in.pendingChange);
  f.frame();
  EXPECT_TRUE(changed);
  EXPECT_FALSE(v) << "a change notice writes nothing";
  EXPECT_FALSE(f.e().state(box)->in.pendingChange);
}

// Both checkboxes get a submit notice between frames. The one under a box disabled in the same
// pass never reports Submitted, and its pending flag is cleared rather than carried into a later
// frame.
TEST(Binding, PendingSubmitOfDisabledElementIsDropped) {
  Fixture f;
  bool a = false, b = false, aSubmitted = false, bSubmitted = false;
  std::uint64_t ida = 0, idb = 0;
  f.view = [&](Context& c) {
    Box(c).Children([&] {
      Element cb = Checkbox(c, &a, "on");
      ida = cb.ID();
      aSubmitted = aSubmitted || cb.Submitted();
    });
    Box(c).Disabled(true).Children([&] {
      Element cb = Checkbox(c, &b, "off");
      idb = cb.ID();
      bSubmitted = bSubmitted || cb.Submitted();
    });
  };
  f.frame();
  // After this loop both notices are pending; only b's is checked here, because the drop happens
  // in the next frame's pass.
  for (std::uint64_t id : {ida, idb}) detail::submitNotice(f.e(), *f.e().state(id));
  EXPECT_TRUE(f.e().state(idb)->bind.pendingSubmit);
  f.frame();
  EXPECT_TRUE(aSubmitted);
  EXPECT_FALSE(bSubmitted) << "an ancestor disabled in this pass counts at once";
  EXPECT_FALSE(f.e().state(idb)->bind.pendingSubmit) << "dropped, not kept";
}

// While a's write-back runs, it asks whether the other element changed. That query must not run
// b's write-back inside a's, so "b" is recorded only after "a ends".
TEST(Binding, WriteBackAskingAnotherElementDoesNotReenter) {
  Fixture f;
  // The write-back callbacks capture nothing, so a's callback reaches the second node through this
  // static.
  static Node* other = nullptr;
  f.view = [&](Context& c) {
    Engine& e = *detail::engineOf(c);
    Node* a = detail::nodeOf(Box(c));
    other = detail::nodeOf(Box(c));
    detail::registerValueInput(*a, [](Node&) {
      events.push_back("a begins");
      (void)detail::ops::Changed(*other);
      events.push_back("a ends");
    });
    detail::registerValueInput(*other, [](Node&) { events.push_back("b"); });
    (void)e;
  };
  f.frame();
  EXPECT_EQ(events, (std::vector<std::string>{"a begins", "a ends", "b"}));
}

// Building a Checkbox with a null bool pointer stops the process with this message.
TEST(BindingDeathTest, CheckboxNeedsItsBool) {
  EXPECT_DEATH(
      {
        Fixture f;
        f.view = [](Context& c) { Checkbox(c, nullptr, "x"); };
        f.frame();
      },
      "ui: Checkbox needs the address of the bool it shows");
}

}  // namespace
}  // namespace velk::ui
