// Selection gestures through the binding: clicks, drags, autoscroll.
#include "velk/plugins/terminal/internal/vt/gesture.h"

#include <gtest/gtest.h>

#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::vt {
namespace {

constexpr uint64_t kInterval = 500'000'000;

class Gestures : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Loaded()) GTEST_SKIP() << "the stand-in is not loaded";
    auto t = NewTerminal(20, 3, {});
    ASSERT_TRUE(t.has_value());
    t_ = std::move(*t);
    t_->Write("hello world\r\nsecond line");
    auto g = NewGesture(kInterval, 5);
    ASSERT_TRUE(g.has_value()) << g.error().Text();
    g_ = std::move(*g);
  }
  GridRef at(int x, int y) {
    auto [ref, found] = t_->CellAt(x, y);
    EXPECT_TRUE(found);
    return ref;
  }
  // The text of a step's selection once installed.
  std::string selected(const Step& s) {
    EXPECT_TRUE(s.second);
    t_->SetSelection(&s.first);
    return t_->SelectionText().first;
  }
  std::unique_ptr<Terminal> t_;
  Gesture g_;
};

TEST_F(Gestures, ClicksSelectWordsAndLines) {
  const Geometry geo{20, 10, 0, 60};
  Step one = g_.Press(*t_, at(7, 0), 75, 5, 1'000);
  EXPECT_TRUE(one.second);
  Step two = g_.Press(*t_, at(7, 0), 75, 5, 1'000 + kInterval / 2);
  EXPECT_EQ(selected(two), "world");
  Step three = g_.Press(*t_, at(7, 0), 76, 5, 1'000 + kInterval);
  EXPECT_EQ(selected(three), "hello world");
  EXPECT_FALSE(g_.Release(*t_, nullptr).second);  // released outside the grid

  // Presses too far apart in time start afresh; a drag selects cells.
  g_.Press(*t_, at(0, 1), 5, 15, 10 * kInterval);
  EXPECT_FALSE(g_.Dragged(*t_));
  Step drag = g_.Drag(*t_, at(5, 1), 55, 15, geo, false);
  EXPECT_TRUE(g_.Dragged(*t_));
  EXPECT_EQ(selected(drag), "second");
  EXPECT_EQ(g_.Autoscroll(*t_), 0);
  g_.Drag(*t_, at(5, 0), 55, -4, geo, false);
  EXPECT_EQ(g_.Autoscroll(*t_), -1);
  Step tick = g_.Tick(*t_, -3, -3, 55, 70, geo, false);
  EXPECT_TRUE(tick.second);
  EXPECT_EQ(g_.Autoscroll(*t_), 1);
  vttest::Fail("ghostty_selection_gesture_get", -2);
  EXPECT_EQ(g_.Autoscroll(*t_), 0);
  g_.Reset(*t_);
  EXPECT_FALSE(g_.Dragged(*t_));
  g_.Free(t_.get());
  g_.Free(t_.get());
}

TEST_F(Gestures, CreationFailingHalfWay) {
  vttest::Fail("ghostty_selection_gesture_event_new", -1);
  auto g = NewGesture(kInterval, 5);
  ASSERT_FALSE(g.has_value());
  EXPECT_EQ(g.error().Text(), "libghostty-vt: out of memory");
  vttest::Fail("ghostty_selection_gesture_new", -1);
  EXPECT_FALSE(NewGesture(kInterval, 5).has_value());
}

}  // namespace
}  // namespace velk::vt
