/*
 * Tests for the control bases. Each test attaches a build function to a uitest::Window, drives it
 * with frames, clicks, presses and keys, and copies values out of the build into locals that the
 * assertions read afterwards. The build function runs once per pass, so counters such as passes
 * and changes show how often a frame was rebuilt and how often a change was reported.
 * SelectFixture builds a select with coreSelectBase and records, on every pass, whether it is
 * open, which row is highlighted and where the popup sits; the select and popover tests share it.
 */
#include "velk/ui/widgets/base.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {
namespace {

using detail::Node;

TEST(ControlBase, CheckboxShowsItsBoolAndAClickFlipsIt) {
  uitest::Window w;
  bool value = true;
  int checked = -1, changes = 0, passes = 0;
  detail::CheckGroup group;
  w.Attach([&](Context& c) {
    ++passes;
    detail::Engine* e = detail::engineOf(c);
    // Cleared on every pass so that the size check after the frame counts only the boxes
    // registered by the last build, not one per pass.
    group.boxes.clear();
    e->checks = &group;
    Node* n = detail::coreCheckboxBase(c, &value);
    // The group is set only while this one checkbox base builds, which is the window in which the
    // base can register its bool pointer.
    e->checks = nullptr;
    Element el = detail::endControl(n).Size(40, 20);
    checked = detail::rareIn(*n).checked;
    if (el.Changed()) ++changes;
    EXPECT_EQ(n->widget, "Checkbox");
    EXPECT_EQ(detail::extraIn(*n).role, platform::kRoleCheckbox + 2);
  });
  w.Frame();
  // The value starts true and checked reads 2; after the first click it is false and checked reads
  // 1.
  EXPECT_EQ(checked, 2);
  ASSERT_EQ(group.boxes.size(), 1u);
  EXPECT_EQ(group.boxes[0], &value);

  passes = 0;
  // The point (10, 10) lies inside the 40 × 20 box. The expectations show that one click flips the
  // bool, reports Changed on exactly one pass, and builds the frame again.
  w.Click(10, 10);
  EXPECT_FALSE(value);
  EXPECT_EQ(checked, 1);
  EXPECT_EQ(changes, 1) << "the change is reported once";
  EXPECT_GE(passes, 2) << "the change makes the frame build again";

  w.Click(10, 10);
  EXPECT_TRUE(value);
  EXPECT_EQ(checked, 2);
  EXPECT_EQ(changes, 2);
}

TEST(ControlBase, ButtonBaseIsAFocusableClickableRow) {
  uitest::Window w;
  int clicks = 0;
  w.Attach([&](Context& c) {
    Node* n = detail::coreButtonBase(c);
    EXPECT_TRUE(n->row);
    EXPECT_EQ(n->justify, AlignCenter);
    EXPECT_EQ(n->align, AlignCenter);
    EXPECT_EQ(n->shrink, 0);
    // Masking with all three flags and comparing against the same mask requires every bit to be
    // set, not just any one of them.
    EXPECT_EQ(n->flags & (detail::kClickable | detail::kFocusable | detail::kPressTrack),
              detail::kClickable | detail::kFocusable | detail::kPressTrack);
    if (detail::endControl(n).Size(60, 20).Clicked()) ++clicks;
  });
  w.Frame();
  w.Click(10, 10);
  EXPECT_EQ(clicks, 1);
  // Clicking the button also gives it focus, so the committed focused id is no longer 0.
  EXPECT_EQ(w.Peek().committed.focused != 0, true);
}

TEST(ControlBase, StepAndVertical) {
  struct Case {
    const char* name;
    std::string_view widget;
    double step;
    double want_acc, want_slider;
    bool vertical;
  };
  const Case cases[] = {
      {"a positive step", "", 0.5, 0.5, 0, false},
      {"zero changes nothing", "", 0, 0.25, 0, false},
      {"negative changes nothing", "", -1, 0.25, 0, false},
      {"a slider keeps the step in its settings", "Slider", 2, 2, 2, false},
      {"a slider base may be vertical", "SliderBase", 3, 3, 3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uitest::Window w;
    double acc = -1, slider = -1;
    bool vertical = false;
    w.Attach([&](Context& c) {
      Node* n = detail::nodeOf(Box(c));
      n->widget = k.widget;
      // For the cases that expect 0.25, a first Step of 0.25 is applied. A later Step of 0 or -1
      // must then leave accStep at 0.25, and the slider setting stays 0 because the widget is not
      // a slider.
      if (k.want_acc == 0.25) detail::ops::Step(*n, 0.25);
      detail::ops::Step(*n, k.step);
      // Vertical is called in every case, but the table expects a vertical node only for the
      // "SliderBase" widget.
      detail::ops::Vertical(*n);
      acc = n->accStep;
      slider = detail::coreLocal<detail::SliderSettings>(*n, detail::SliderKey{}).now.step;
      vertical = n->vertical;
    });
    w.Frame();
    EXPECT_EQ(acc, k.want_acc);
    EXPECT_EQ(slider, k.want_slider);
    EXPECT_EQ(vertical, k.vertical);
  }
}

TEST(ControlBase, LocalsKeepTheirPlaceAndTheirType) {
  uitest::Window w;
  int pass = 0;
  int* first = nullptr;
  w.Attach([&](Context& c) {
    Node* n = detail::nodeOf(Box(c));
    // The factory supplies 7 only when the slot is new. On the second pass it is not consulted,
    // and the 9 written on the first pass comes back.
    int& a = detail::coreLocal<int>(*n, "a", [] { return 7; });
    if (pass == 0) {
      first = &a;
      EXPECT_EQ(a, 7);
      a = 9;
      // Twenty more int locals, keyed 0 to 19, are added after "a". The address check below shows
      // that this growth does not move the slot of "a".
      for (int i = 0; i < 20; ++i) detail::coreLocal<int>(*n, i);  // more keys do not move "a"
      EXPECT_EQ(&detail::coreLocal<int>(*n, "a"), first);
    } else {
      EXPECT_EQ(a, 9) << "kept across passes";
      // The same key asked with another type starts anew.
      EXPECT_EQ(detail::coreLocal<std::string>(*n, "a", [] { return std::string("x"); }), "x");
      // Because "a" was just asked for as a string, the int slot starts over from the factory: it
      // yields 3, not the earlier 9.
      EXPECT_EQ(detail::coreLocal<int>(*n, "a", [] { return 3; }), 3);
    }
    ++pass;
  });
  w.Frame();
  // Invalidate marks the window dirty so that the second Frame runs a second pass.
  w.Invalidate();
  w.Frame();
  EXPECT_EQ(pass, 2);
}

// A select of strings at the top of the window: a 100 × 20 trigger and a
// popup of rows 20 points high.
struct SelectFixture {
  uitest::Window w;
  std::string value;
  std::vector<std::string> options;
  std::vector<bool> highlighted;
  bool open = false, changed = false, dismissed = false;
  int changes = 0;
  // Used as the column's top padding, so a nonzero value moves the trigger down by that many
  // points.
  float triggerY = 0;
  ui::Rect panel;
  std::string lastHighlightRequest;

  explicit SelectFixture(std::string v, std::vector<std::string> opts, float y = 0)
      : value(std::move(v)), options(std::move(opts)), triggerY(y) {
    w.Attach([this](Context& c) {
      Column(c).Padding(triggerY, 0, 0, 0).Children([&] {
        detail::SelectParts<std::string> p = detail::coreSelectBase(c, &value);
        // Reset on every pass and refilled by the popup callback. If the popup builds no rows,
        // highlight() reports -1.
        highlighted.assign(options.size(), false);
        Node* popup = p.Popup([&] {
          for (std::size_t i = 0; i < options.size(); ++i) {
            Node* row = p.Item(options[i]);
            detail::ops::Height(*row, 20);
            detail::ops::Width(*row, 100);
            highlighted[i] = detail::ops::Highlighted(*row);
          }
        });
        // The request is replayed on every pass while it is non-empty, which lets a test steer the
        // highlight by value.
        if (!lastHighlightRequest.empty()) p.Highlight(lastHighlightRequest);
        open = p.Open();
        // When no popup node comes back, dismissed and panel keep the values from the last pass
        // that had one.
        if (popup) {
          dismissed = popup->dismissed;
          panel = detail::ops::Bounds(*popup);
        }
        Element t = detail::endControl(p.Trigger).Size(100, 20);
        if (t.Changed()) ++changes;
      });
    });
    w.Frame();
  }
  int highlight() const {
    // Returns the index of the first highlighted row, or -1 if no row is highlighted.
    for (std::size_t i = 0; i < highlighted.size(); ++i)
      if (highlighted[i]) return static_cast<int>(i);
    return -1;
  }
};

TEST(ControlBase, SelectKeyboard) {
  SelectFixture f("c", {"a", "b", "c", "d"});
  f.w.Click(10, 10);
  ASSERT_TRUE(f.open);
  // The trace starts at index 2 ("c"). Then Up gives 1, Home 0, End 3, Down stays at the last row
  // 3, and Up gives 2.
  EXPECT_EQ(f.highlight(), 2) << "the current value is highlighted";
  struct Step {
    const char* name;
    Key key;
    int want;
  };
  const Step steps[] = {
      {"Up", KeyUp, 1}, {"Home", KeyHome, 0}, {"End", KeyEnd, 3}, {"Down at the last", KeyDown, 3}, {"Up", KeyUp, 2},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    f.w.Key(s.key);
    EXPECT_EQ(f.highlight(), s.want);
    EXPECT_TRUE(f.open);
  }
  f.w.Key(KeyEnter);
  EXPECT_FALSE(f.open);
  EXPECT_EQ(f.value, "c") << "Enter on the selected value";
  // Enter picks "c", which equals the current value, so the select closes without reporting a
  // change.
  EXPECT_EQ(f.changes, 0);

  // Down opens a closed select; then choosing another value changes it.
  f.w.Key(KeyDown);
  ASSERT_TRUE(f.open);
  // The first Down opened the select with "c" (index 2) highlighted; this Down moves to index 3,
  // so Enter chooses "d".
  f.w.Key(KeyDown);
  EXPECT_EQ(f.highlight(), 3);
  f.w.Key(KeyEnter);
  EXPECT_FALSE(f.open);
  EXPECT_EQ(f.value, "d");
  EXPECT_EQ(f.changes, 1);
}

TEST(ControlBase, SelectWithoutOptionsIgnoresKeys) {
  SelectFixture f("x", {});
  f.w.Click(10, 10);
  ASSERT_TRUE(f.open);
  for (Key k : {KeyDown, KeyUp, KeyHome, KeyEnd, KeyEnter}) f.w.Key(k);
  EXPECT_TRUE(f.open);
  EXPECT_EQ(f.value, "x");
  EXPECT_EQ(f.changes, 0);
}

TEST(ControlBase, SelectNavigatesThePreviousPassValues) {
  SelectFixture f("a", {"a", "b", "c"});
  f.w.Click(10, 10);
  ASSERT_TRUE(f.open);
  // Highlight asks by value: known values move the highlight, others do not.
  f.lastHighlightRequest = "b";
  f.w.Invalidate();
  f.w.Settle();
  EXPECT_EQ(f.highlight(), 1);
  f.lastHighlightRequest = "zzz";
  f.w.Invalidate();
  f.w.Settle();
  EXPECT_EQ(f.highlight(), 1);
  f.lastHighlightRequest.clear();
  // Clicking an option chooses it.
  f.w.Click(10, 20 + 2 * 20 + 5);
  EXPECT_FALSE(f.open);
  EXPECT_EQ(f.value, "c");
  EXPECT_EQ(f.changes, 1);
}

TEST(ControlBase, PopoverClosesByBackdropAndEscape) {
  struct Case {
    const char* name;
    std::function<void(uitest::Window&)> act;
  };
  const Case cases[] = {
      {"backdrop click", [](uitest::Window& w) { w.Click(300, 180); }},
      {"Escape", [](uitest::Window& w) { w.Key(KeyEscape); }},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    SelectFixture f("a", {"a", "b"});
    f.w.Click(10, 10);
    ASSERT_TRUE(f.open);
    k.act(f.w);
    EXPECT_FALSE(f.open);
    EXPECT_EQ(f.value, "a");
  }
}

TEST(ControlBase, PopoverWithoutBackdropClosesOnAPressOutside) {
  uitest::Window w;
  bool open = true, dismissed = false, built = false;
  w.Attach([&](Context& c) {
    Node* t = detail::nodeOf(Box(c).Size(50, 20));
    auto content = [&](Node& panel) {
      detail::ops::Size(panel, 80, 40);
      Text(c, "inside");
    };
    Node* p = detail::popover(c, *t, &open, false, content);
    built = p != nullptr;
    if (p) dismissed = p->dismissed;
  });
  w.Frame();
  ASSERT_TRUE(built);
  // (10, 30) is below the 20-point-high trigger, inside the 80 × 40 panel, so the popover stays
  // open.
  w.Click(10, 30);  // inside the panel
  EXPECT_TRUE(open);
  // The popover closes on the press itself, before the release; dismissed is read on that same
  // pass, and after the release no popover is built.
  w.Press(200, 150);
  EXPECT_FALSE(open);
  EXPECT_TRUE(dismissed) << "the pass that closed it says so";
  w.Release(200, 150);
  EXPECT_FALSE(built);
}

TEST(ControlBase, PopoverAtTheBottomOpensAbove) {
  // The trigger sits at y = 170. The three 20-point rows give a panel height of 60, which would
  // not fit below the trigger, so the panel must end at or above y = 170.
  SelectFixture f("a", {"a", "b", "c"}, 170);
  f.w.Click(10, 180);
  ASSERT_TRUE(f.open);
  f.w.Invalidate();
  f.w.Settle();
  EXPECT_EQ(f.panel.H, 60);
  EXPECT_LE(f.panel.Y + f.panel.H, 170.5f) << "above the trigger";
  EXPECT_GE(f.panel.W, 100) << "at least as wide as the trigger";
}

}  // namespace
}  // namespace velk::ui
