/*
 * Checks listHeights against Dense, a model that stores one optional height per row and answers by
 * walking every row, over random sets, resizes and shifts. Fixed cases then cover the default
 * before any measurement, tops and rowAt at block edges, and shrinking. Two more check that an
 * unchanged set keeps the prefixes and that memory follows the measured rows, not the row count.
 */
#include "velk/ui/list/list_heights.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <random>
#include <vector>

namespace velk::ui::detail {
namespace {

// The dense model: every row's measurement or none, and the same answers
// computed by walking every row.
struct Dense {
  std::vector<std::optional<float>> h;
  double def = 32;

  double estimate() const {
    double sum = 0;
    int count = 0;
    for (const auto& v : h)
      if (v) sum += static_cast<double>(*v), ++count;
    // The mean of the measured rows, or def when there are none, the same rule the table's
    // estimate uses.
    return count == 0 ? def : sum / count;
  }
  double height(std::int64_t i, double est) const {
    if (i >= 0 && i < static_cast<std::int64_t>(h.size()) && h[static_cast<std::size_t>(i)]) return static_cast<double>(*h[static_cast<std::size_t>(i)]);
    return est;
  }
  double height(std::int64_t i) const { return height(i, estimate()); }
  double top(std::int64_t i, double gap) const {
    i = std::clamp<std::int64_t>(i, 0, static_cast<std::int64_t>(h.size()));
    double y = 0;
    const double est = estimate();
    // Each row's gap is added after it, which matches the table's i * gap term.
    for (std::int64_t r = 0; r < i; ++r) y += height(r, est) + gap;
    return y;
  }
  std::int64_t rowAt(double y, double gap) const {
    const auto n = static_cast<std::int64_t>(h.size());
    if (n == 0 || y < 0) return 0;
    double at = 0;
    const double est = estimate();
    for (std::int64_t r = 0; r < n; ++r) {
      at += height(r, est) + gap;
      // Returns the first row whose bottom, gap included, lies past y.
      if (at > y) return r;
    }
    return n - 1;
  }
  void set(std::int64_t i, float v) {
    if (i >= 0 && i < static_cast<std::int64_t>(h.size())) h[static_cast<std::size_t>(i)] = v;
  }
  void resize(std::int64_t n) {
    // Blocks past the new end go whole; the last block forgets rows past n.
    h.resize(static_cast<std::size_t>(n));
  }
  void shift(std::int64_t d) {
    std::vector<std::optional<float>> out(h.size());
    for (std::size_t r = 0; r < h.size(); ++r) {
      const std::int64_t to = static_cast<std::int64_t>(r) + d;
      if (h[r] && to >= 0 && to < static_cast<std::int64_t>(h.size())) out[static_cast<std::size_t>(to)] = h[r];
    }
    h = std::move(out);
  }
};

TEST(ListHeights, AgreesWithDenseModel) {
  for (unsigned seed : {1u, 2u, 3u, 4u}) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    listHeights t;
    Dense d;
    t.resize(300), d.resize(300);
    // Odd seeds run without a gap and even seeds with a 3-point gap.
    const double gap = seed % 2 ? 0 : 3;
    for (int step = 0; step < 400; ++step) {
      const int op = static_cast<int>(rng() % 10);
      if (op < 7) {
        // Indices run from -4 to 3 past the end, so some sets fall outside the rows and both sides
        // must ignore them.
        const auto i = static_cast<std::int64_t>(rng() % (d.h.size() + 8)) - 4;
        const float v = static_cast<float>(10 + rng() % 60);
        t.set(i, v), d.set(i, v);
      } else if (op < 9) {
        // New counts from 0 to 399, both below and above the current count.
        const auto n = static_cast<std::int64_t>(rng() % 400);
        t.resize(n), d.resize(n);
      } else {
        // Shifts from -70 to 69, more than a 64-row block either way.
        const auto s = static_cast<std::int64_t>(rng() % 140) - 70;
        t.shift(s), d.shift(s);
      }
      ASSERT_NEAR(t.estimate(), d.estimate(), 1e-9);
      const auto n = static_cast<std::int64_t>(d.h.size());
      // Rows on both sides of the first two block boundaries, the middle row and the last row,
      // plus n and n + 5, where top clamps and height falls back to the estimate.
      for (std::int64_t i : {std::int64_t{0}, std::int64_t{1}, std::int64_t{63}, std::int64_t{64}, std::int64_t{127},
                             std::int64_t{128}, n / 2, n - 1, n, n + 5}) {
        ASSERT_NEAR(t.top(i, gap), d.top(i, gap), 1e-6) << "top " << i << " step " << step;
        ASSERT_NEAR(t.height(i), d.height(i), 1e-9) << "height " << i;
      }
      // Near block edges (a quarter point off: the two sum in different
      // orders), and exactly at the table's own tops.
      for (double y : {-5.0, 0.0, 17.5, d.top(63, gap) + 0.25, d.top(64, gap) - 0.25, d.top(127, gap) + 0.25,
                       d.top(n / 2, gap) + 0.25, d.top(n, gap) + 10}) {
        ASSERT_EQ(t.rowAt(y, gap), d.rowAt(y, gap)) << "rowAt " << y << " step " << step;
      }
      for (std::int64_t i : {std::int64_t{63}, std::int64_t{64}, std::int64_t{127}, std::int64_t{128}}) {
        if (i < n) {
          // rowAt at the table's own top must land exactly on that row, since its walk sums in the
          // same order as top.
          ASSERT_EQ(t.rowAt(t.top(i, gap), gap), i) << "at the top of " << i;
        }
      }
    }
  }
}

TEST(ListHeights, DefaultAndFirstMeasurement) {
  listHeights t;
  // A million rows with no measurement all count at the default 32.
  t.resize(1000000);
  EXPECT_EQ(t.estimate(), 32);
  EXPECT_EQ(t.top(10, 0), 320);
  // A single measurement of 20 becomes the estimate for every other row, so the million rows span
  // 20,000,000 and only one block exists.
  t.set(500000, 20);
  EXPECT_EQ(t.estimate(), 20);
  EXPECT_EQ(t.height(7), 20);
  EXPECT_EQ(t.top(1000000, 0), 20000000);
  EXPECT_EQ(t.blocks(), 1u);
}

TEST(ListHeights, EdgesOfBlocks) {
  listHeights t;
  t.resize(200);
  // The default plays no part here, since measurements exist.
  t.setDefault(10);
  t.set(63, 30), t.set(64, 40), t.set(127, 50);
  // Unknown rows count at the mean of 30, 40 and 50.
  EXPECT_EQ(t.estimate(), 40);
  EXPECT_EQ(t.top(63, 0), 63 * 40);
  EXPECT_EQ(t.top(64, 0), 63 * 40 + 30);
  EXPECT_EQ(t.top(65, 0), 63 * 40 + 30 + 40);
  EXPECT_EQ(t.rowAt(t.top(64, 0), 0), 64);  // y exactly at a top
  EXPECT_EQ(t.rowAt(t.top(64, 0) - 0.01, 0), 63);
  EXPECT_EQ(t.rowAt(-1, 0), 0);
  // A y past the content gives the last row, 199.
  EXPECT_EQ(t.rowAt(1e9, 0), 199);
  EXPECT_EQ(t.top(-3, 0), 0);
  // top clamps i into 0..n, so -3 gives 0 and 1000 gives the same as 200.
  EXPECT_EQ(t.top(1000, 0), t.top(200, 0));
}

TEST(ListHeights, ShrinkingDropsBlocksAndTails) {
  listHeights t;
  t.resize(130);
  // Heights 1 to 130 fill blocks 0, 1 and 2.
  for (int i = 0; i < 130; ++i) t.set(i, static_cast<float>(i + 1));
  EXPECT_EQ(t.blocks(), 3u);
  t.resize(100);
  EXPECT_EQ(t.blocks(), 2u);  // block 2 (rows 128, 129) is gone
  t.resize(130);
  // Rows 100..127 of block 1 were forgotten and come back estimated.
  const double est = t.estimate();
  // Only rows 0..99 stay measured, with heights 1 to 100, whose mean is 50.5.
  EXPECT_NEAR(est, (100.0 * 101 / 2) / 100, 1e-9);
  EXPECT_EQ(t.height(99), 100);
  EXPECT_EQ(t.height(100), est);
  EXPECT_EQ(t.height(129), est);
}

TEST(ListHeights, UnchangedSetKeepsPrefixes) {
  listHeights t;
  t.resize(100);
  t.set(5, 20);
  t.index();
  ASSERT_FALSE(t.dirty());
  t.set(5, 20);
  // Setting the same height leaves the prefixes clean.
  EXPECT_FALSE(t.dirty());
  t.set(5, 21);
  EXPECT_TRUE(t.dirty());
  t.set(-1, 5), t.set(100, 5);  // outside the rows: ignored
  t.index();
  EXPECT_EQ(t.estimate(), 21);
}

TEST(ListHeights, MemoryFollowsMeasuredRowsNotCount) {
  std::vector<std::size_t> sizes;
  for (std::int64_t n : {std::int64_t{10000}, std::int64_t{100000000}}) {
    listHeights t;
    t.resize(n);
    // from is rounded down to a multiple of 64, so the 2000 rows span the same 32 blocks for both
    // counts and bytes can be equal only if the size does not depend on n.
    const std::int64_t from = n / 2 / 64 * 64;
    for (std::int64_t i = 0; i < 2000; ++i) t.set(from + i, static_cast<float>(20 + i % 7));
    t.index();
    sizes.push_back(t.bytes());
  }
  EXPECT_EQ(sizes[0], sizes[1]);
}

}  // namespace
}  // namespace velk::ui::detail
