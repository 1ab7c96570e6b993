/*
 * Tests for tooltips on a window with two buttons, A and B, whose view also runs an optional extra
 * function. Each scenario moves the virtual clock to absolute milliseconds after the start and
 * drives the pointer and keys. It finds the single bubble by the role 17 that tooltipBase gives
 * it. Rows get fresh fixtures, so hover times, focus and the last shown time never leak from one
 * row to the next.
 */
#include "velk/ui/widgets/tooltip.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {
namespace {

using detail::Node;
using std::chrono::milliseconds;

// Two buttons with tooltips, A at (20, 100) and B at (200, 100), each
// 80 × 30, and a plain box at the top left for the pointer to rest on.
struct Tips {
  uitest::Window w{{320, 200, 1}};
  base::Time start;
  // Extra view content, used by the description test to build its own elements.
  std::function<void(Context&)> extra = [](Context&) {};
  bool disableA = false;
  // Lets the placement test put A near the top edge.
  float topA = 100;
  Tips() {
    start = w.Clock().Now();
    w.Attach([this](Context& c) {
      Box(c).Absolute().Left(0).Top(0).Size(10, 10);
      Element a = Button(c, "A").Absolute().Left(20).Top(topA).Size(80, 30).Tooltip("tip A");
      if (disableA) a.Disabled(true);
      Button(c, "B").Absolute().Left(200).Top(100).Size(80, 30).Tooltip("tip B");
      extra(c);
    });
    w.Frame();
  }
  detail::Engine& e() { return w.Peek(); }
  void at(std::int64_t ms) {
    // Absolute time: the clock advances by the gap from now to start plus ms.
    w.Clock().Advance(start.Add(milliseconds(ms)).Sub(w.Clock().Now()));
    w.Invalidate(), w.Frame(), w.Settle();
  }
  // The centres of A and B, and a point over the small top-left box that has no tooltip.
  void onA() { w.Move(60, 115); }
  void onB() { w.Move(240, 115); }
  void away() { w.Move(5, 5); }
  const Node* bubble() {
    for (std::int64_t i = 0; i < e().used(); ++i) {
      const Node& n = e().slot(i);
      if (detail::extraIn(n).role == 17) return &n;
    }
    return nullptr;
  }
  // The text of the bubble shown, "" for none.
  std::string shown() {
    const Node* b = bubble();
    // The bubble's first child is the label that ops::Tooltip creates.
    return b && b->first ? std::string(b->first->text) : std::string();
  }
};

TEST(Tooltip, Scenarios) {
  struct Row {
    const char* name;
    std::function<void(Tips&)> run;
  };
  const Row rows[] = {
      {"shown 600 ms after the hover began, with a wake-up then",
       [](Tips& f) {
         f.at(1000);
         f.onA();
         EXPECT_EQ(f.shown(), "");
         // Hover began at 1000, so a wake-up is scheduled for 1000 + 600 = 1600 without further
         // input.
         EXPECT_EQ(f.w.Clock().NextDue(), f.start.Add(milliseconds(1600)));
         f.at(1599);
         EXPECT_EQ(f.shown(), "");
         f.at(1600);
         EXPECT_EQ(f.shown(), "tip A");
         f.away();
         EXPECT_EQ(f.shown(), "");
       }},
      {"the next within 400 ms shows at once",
       [](Tips& f) {
         f.onA();
         f.at(600);
         ASSERT_EQ(f.shown(), "tip A");
         f.onB();
         // B is hovered right after A's bubble showed, a gap of 0 ms, which is within 400.
         EXPECT_EQ(f.shown(), "tip B");
         f.away();
         f.at(900);
         f.onB();
         // The last decision with a bubble showing was at 600, and B is hovered at 900. The 300 ms
         // gap is within 400, so it shows at once.
         EXPECT_EQ(f.shown(), "tip B") << "300 ms after the last bubble";
         f.away();
         f.at(1400);
         f.onA();
         // The last bubble was at 900 and the hover is at 1400, a gap of 500 ms, so the 600 ms
         // wait applies.
         EXPECT_EQ(f.shown(), "") << "500 ms after the last bubble";
       }},
      {"keyboard focus shows at once, a click's focus does not",
       [](Tips& f) {
         f.w.Key(KeyTab);
         EXPECT_EQ(f.e().committed.focused != 0, true);
         EXPECT_FALSE(f.shown().empty());
         EXPECT_TRUE(f.e().tips.get().byFocus);
         // Clicking B moves focus there, and the pointer then leaves. By 5000 nothing shows, so a
         // click's focus does not bring the bubble back.
         f.w.Click(240, 115);
         f.away();
         f.at(5000);
         EXPECT_EQ(f.shown(), "");
       }},
      {"the later of hover and focus wins",
       [](Tips& f) {
         f.w.Key(KeyTab);
         const std::string focusTip = f.shown();
         ASSERT_FALSE(focusTip.empty());
         f.at(1000);
         (focusTip == "tip A" ? (void)f.onB() : f.onA());
         f.at(1600);
         EXPECT_NE(f.shown(), focusTip);
         EXPECT_FALSE(f.e().tips.get().byFocus);
       }},
      {"a tie goes to the focus",
       [](Tips& f) {
         // Hover and focus begin before the same decision.
         platform::SurfaceEvent move;
         // Both events are delivered raw before any frame, so the next decision sees hover and
         // focus begin at the same time.
         move.Kind = platform::kEventPointerMove, move.X = 240, move.Y = 115;
         f.w.Conn().Event(move);
         platform::SurfaceEvent tab;
         tab.Kind = platform::kEventKeyDown, tab.Key = KeyTab, tab.PhysicalKey = KeyTab;
         f.w.Conn().Event(tab);
         f.at(700);
         EXPECT_TRUE(f.e().tips.get().byFocus);
         EXPECT_EQ(f.e().tips.get().shown, f.e().committed.focused);
       }},
      {"a press hides it until the pointer leaves and returns",
       [](Tips& f) {
         f.onA();
         f.at(600);
         ASSERT_EQ(f.shown(), "tip A");
         // Pressing dismisses the bubble. The dismissal holds after the release for as long as A
         // stays hovered.
         f.w.Press(60, 115);
         EXPECT_EQ(f.shown(), "");
         f.w.Release(60, 115);
         f.at(5000);
         EXPECT_EQ(f.shown(), "");
         f.away();
         // Leaving and coming back clears the dismissal. The hover restarts at 5000 and the bubble
         // shows at 5600.
         f.onA();
         f.at(5600);
         EXPECT_EQ(f.shown(), "tip A");
       }},
      {"Escape dismisses it",
       [](Tips& f) {
         f.onA();
         f.at(600);
         ASSERT_EQ(f.shown(), "tip A");
         f.w.Key(KeyEscape);
         EXPECT_EQ(f.shown(), "");
       }},
      {"a disabled element never shows one",
       [](Tips& f) {
         f.disableA = true;
         // Rebuilds with A disabled before the pointer arrives.
         f.at(10);
         f.onA();
         f.at(5000);
         EXPECT_EQ(f.shown(), "");
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Tips f;
    r.run(f);
  }
}

TEST(Tooltip, SitsCentredAboveWithAGapOrBelowNearTheTop) {
  struct Row {
    const char* name;
    float top;
    bool below;
  };
  for (const Row& r : {Row{"room above", 100, false}, Row{"at the top edge", 2, true}}) {
    SCOPED_TRACE(r.name);
    Tips f;
    f.topA = r.top;
    f.at(10);
    f.w.Move(60, r.top + 15);
    f.at(700);
    const Node* b = f.bubble();
    ASSERT_NE(b, nullptr);
    EXPECT_NEAR(b->x + b->w / 2, 60, 0.5);
    if (r.below) {
      // Below: A's top 2 plus its height 30 plus a 6 gap, giving y = 38.
      EXPECT_NEAR(b->y, r.top + 30 + 6, 0.5);
    } else {
      // Above: the bubble's bottom sits 6 above A's top, at 94.
      EXPECT_NEAR(b->y + b->h, r.top - 6, 0.5);
    }
  }
}

TEST(Tooltip, TextBecomesTheDescriptionUnlessEmpty) {
  Tips f;
  std::string with, without;
  bool tipped = true;
  f.extra = [&](Context& c) {
    Element a = Box(c).Tooltip("help");
    with = detail::extraIn(*detail::nodeOf(a)).description;
    Element b = Box(c).Tooltip("");
    without = detail::extraIn(*detail::nodeOf(b)).description;
    // The empty tooltip returns before marking the element, so its tipFrame stays 0.
    tipped = detail::nodeOf(b)->st->tipFrame != 0;
  };
  f.at(10);
  EXPECT_EQ(with, "help");
  EXPECT_EQ(without, "");
  EXPECT_FALSE(tipped);
}

}  // namespace
}  // namespace velk::ui
