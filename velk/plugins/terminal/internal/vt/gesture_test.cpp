// Selection gestures through the binding: clicks, drags, autoscroll.
#include "velk/plugins/terminal/internal/vt/gesture.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "velk/plugins/terminal/internal/vt/lib.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::vt {
namespace {

// Half a second in nanoseconds. Presses closer than this, and within the 5 pixels given to
// NewGesture, count as one multi-click.
constexpr uint64_t kInterval = 500'000'000;

// Each test gets a 20x3 terminal holding "hello world" on row 0 and "second line" on row 1, plus a
// fresh gesture. The tests are skipped when the library is not loaded.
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
  // Returns the ref for column x, row y. A cell that is not found is flagged as a failure, but the
  // ref is still returned.
  GridRef at(int x, int y) {
    auto [ref, found] = t_->CellAt(x, y);
    EXPECT_TRUE(found);
    return ref;
  }
  // The text of a step's selection once installed.
  std::string selected(const Step& s) {
    // The selection is installed on the terminal before reading, so the text comes from the
    // terminal's own selection.
    EXPECT_TRUE(s.second);
    t_->SetSelection(&s.first);
    return t_->SelectionText().first;
  }
  std::unique_ptr<Terminal> t_;
  Gesture g_;
};

// Presses on column 7 ("w" of "world"). The second comes half an interval after the first and
// selects the word. The third, half an interval after the second and one pixel away, selects the
// line.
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
  // A fresh press, ten intervals later, starts a new gesture that has not yet dragged.
  EXPECT_FALSE(g_.Dragged(*t_));
  Step drag = g_.Drag(*t_, at(5, 1), 55, 15, geo, false);
  EXPECT_TRUE(g_.Dragged(*t_));
  EXPECT_EQ(selected(drag), "second");
  EXPECT_EQ(g_.Autoscroll(*t_), 0);
  // Dragging to y -4, above the grid, asks for scrolling up. The tick at y 70, past the height of
  // 60, turns it down, and its negative column and row are clamped.
  g_.Drag(*t_, at(5, 0), 55, -4, geo, false);
  EXPECT_EQ(g_.Autoscroll(*t_), -1);
  Step tick = g_.Tick(*t_, -3, -3, 55, 70, geo, false);
  EXPECT_TRUE(tick.second);
  EXPECT_EQ(g_.Autoscroll(*t_), 1);
  // With the query made to fail, Autoscroll falls back to 0.
  vttest::Fail("ghostty_selection_gesture_get", -2);
  EXPECT_EQ(g_.Autoscroll(*t_), 0);
  g_.Reset(*t_);
  EXPECT_FALSE(g_.Dragged(*t_));
  // Freeing twice must be harmless, since Free nulls what it released.
  g_.Free(t_.get());
  g_.Free(t_.get());
}

// Calls of the library seen through its function table, which a test
// fills with recording wrappers around the loaded functions.
struct Seen {
  // The table as it was before the wrappers went in. The wrappers forward to it, and the
  // destructor restores it.
  lib::Functions real;
  int event_news = 0;
  // The default of -1 never equals the counter, so no call fails.
  int fail_event_new = -1;  // the call (counted from 0) that fails
  std::vector<void*> made, freed;
  std::vector<void*> gestures_made, gestures_freed;
  std::vector<lib::GestureGeometry> geometries;
  std::vector<lib::PointCoordinate> points;
};
// The table holds plain function pointers, so captureless lambdas cannot carry state and reach the
// record through this global instead.
Seen* seen = nullptr;

// Puts the recording wrappers in the table until dropped.
class Recording {
 public:
  // Copies the real table before replacing entries, so each wrapper can forward to the function it
  // replaced.
  Recording() {
    rec_.real = lib::fns;
    seen = &rec_;
    lib::fns.selection_gesture_new = [](const void* a, lib::Handle* out) {
      int32_t r = seen->real.selection_gesture_new(a, out);
      if (r == 0) seen->gestures_made.push_back(*out);
      return r;
    };
    lib::fns.selection_gesture_free = [](lib::Handle g, lib::Handle t) {
      seen->gestures_freed.push_back(g);
      seen->real.selection_gesture_free(g, t);
    };
    lib::fns.selection_gesture_event_new = [](const void* a, lib::Handle* out, int32_t kind) -> int32_t {
      // Counts every call, including the failing one. The failing call returns -1 without calling
      // the real function, so nothing is made or recorded.
      if (seen->event_news++ == seen->fail_event_new) return -1;
      int32_t r = seen->real.selection_gesture_event_new(a, out, kind);
      if (r == 0) seen->made.push_back(*out);
      return r;
    };
    lib::fns.selection_gesture_event_free = [](lib::Handle ev) {
      seen->freed.push_back(ev);
      seen->real.selection_gesture_event_free(ev);
    };
    lib::fns.selection_gesture_event_set = [](lib::Handle ev, int32_t field, const void* v) {
      // 8 and 9 are the field numbers gesture.cpp uses for geometry and point. The record is
      // copied at once because v points at the caller's local value.
      if (field == 8) seen->geometries.push_back(*static_cast<const lib::GestureGeometry*>(v));
      if (field == 9) seen->points.push_back(*static_cast<const lib::PointCoordinate*>(v));
      return seen->real.selection_gesture_event_set(ev, field, v);
    };
  }
  // Restores the real table, so later tests and the fixture's teardown call the library directly.
  ~Recording() {
    lib::fns = rec_.real;
    seen = nullptr;
  }
  Seen* operator->() { return &rec_; }

 private:
  Seen rec_;
};

// A creation that fails part way frees exactly what it made, once.
TEST_F(Gestures, CreationFailingHalfWay) {
  // Fails each of the four event creations in turn. Exactly `fail` events are made before the
  // failure, and the freed events must equal the made ones. Sorting makes the comparison
  // independent of the order of freeing.
  for (int fail = 0; fail < 4; ++fail) {
    SCOPED_TRACE(fail);
    Recording rec;
    rec->fail_event_new = fail;
    auto g = NewGesture(kInterval, 5);
    ASSERT_FALSE(g.has_value());
    // -1 surfaces through ResultError as this out-of-memory text.
    EXPECT_EQ(g.error().Text(), "libghostty-vt: out of memory");
    EXPECT_EQ(rec->made.size(), static_cast<size_t>(fail));
    std::vector<void*> freed = rec->freed;
    std::sort(freed.begin(), freed.end());
    std::vector<void*> made = rec->made;
    std::sort(made.begin(), made.end());
    EXPECT_EQ(freed, made);
    EXPECT_EQ(rec->gestures_freed, rec->gestures_made);
    // The handle is made before any event, so it exists in every round and must be freed exactly
    // once.
    EXPECT_EQ(rec->gestures_made.size(), 1u);
  }
  // When the handle itself cannot be made, no event is created and nothing is freed.
  Recording rec;
  vttest::Fail("ghostty_selection_gesture_new", -1);
  EXPECT_FALSE(NewGesture(kInterval, 5).has_value());
  EXPECT_TRUE(rec->made.empty());
  EXPECT_TRUE(rec->freed.empty());
  EXPECT_TRUE(rec->gestures_freed.empty());
}

// What the library is given stays in its ranges: a geometry of at least one
// column, pixel and row with no negative padding, and a point of a column in
// 0..65535 and a row not below 0.
TEST_F(Gestures, GeometryAndPointsAreClamped) {
  Recording rec;
  struct Row {
    const char* name;
    Geometry geo;
    lib::GestureGeometry want;
  } rows[] = {
      {"as given", {20, 10, 3, 60}, {20, 10, 3, 60}},
      {"zeros", {0, 0, 0, 0}, {1, 1, 0, 1}},
      {"negatives", {-4, -10, -3, -60}, {1, 1, 0, 1}},
  };
  // Each Drag must set the geometry exactly once. The "zeros" row shows 0 raised to 1 for sizes
  // but kept at 0 for padding.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    rec->geometries.clear();
    g_.Drag(*t_, at(1, 0), 15, 5, r.geo, false);
    ASSERT_EQ(rec->geometries.size(), 1u);
    const lib::GestureGeometry& got = rec->geometries[0];
    EXPECT_EQ(got.columns, r.want.columns);
    EXPECT_EQ(got.cell_width, r.want.cell_width);
    EXPECT_EQ(got.padding_left, r.want.padding_left);
    EXPECT_EQ(got.screen_height, r.want.screen_height);
  }
  struct Point {
    const char* name;
    int column, row;
    uint16_t x;
    uint32_t y;
  } points[] = {
      {"inside", 3, 2, 3, 2},
      {"left of and above the grid", -3, -3, 0, 0},
      {"past the widest column", 70000, 5, 65535, 5},
  };
  const Geometry geo{20, 10, 0, 60};
  // Each Tick must set the point exactly once, with the clamped column and row.
  for (const Point& p : points) {
    SCOPED_TRACE(p.name);
    rec->points.clear();
    g_.Tick(*t_, p.column, p.row, 0, 0, geo, false);
    ASSERT_EQ(rec->points.size(), 1u);
    EXPECT_EQ(rec->points[0].x, p.x);
    EXPECT_EQ(rec->points[0].y, p.y);
  }
}

}  // namespace
}  // namespace velk::vt
