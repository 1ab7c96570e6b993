#include "velk/internal/scene/atlas.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

namespace velk::scene {

// Everything an atlas holds, to compare two atlases whole.
struct AtlasTestPeer {
  static auto State(const Atlas& a) {
    std::vector<std::tuple<std::uint64_t, IRect>> log;
    for (const auto& c : a.log_) log.emplace_back(c.version, c.r);
    std::vector<std::tuple<std::int64_t, std::int64_t, std::int64_t>> shelves, transient;
    for (const auto& s : a.shelves_) shelves.emplace_back(s.y, s.h, s.x);
    for (const auto& s : a.transient_) transient.emplace_back(s.y, s.h, s.x);
    return std::make_tuple(a.BPP, a.W, a.H, a.Pix, a.gen_, a.version_, log, shelves, transient,
                           a.bottom_, a.top_);
  }
};

namespace {

std::vector<std::uint8_t> filled(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

TEST(AtlasTest, Allocation) {
  Atlas a(1, 256, 256);
  EXPECT_EQ(a.Generation(), 1u);
  EXPECT_EQ(a.Version(), 0u);
  // 11 rows rounded up to a multiple of 4: a shelf of 12 at the top.
  EXPECT_EQ(a.Alloc(10, 10), (IPoint{0, 0}));
  EXPECT_EQ(a.Alloc(10, 10), (IPoint{11, 0}));
  // 10 × 12 needs a shelf of at least 13 rows: a new one below.
  EXPECT_EQ(a.Alloc(10, 12), (IPoint{0, 12}));
  // A 6-high entry fits shelves of 7 to 10 rows: not the shelf of 12.
  EXPECT_EQ(a.Alloc(4, 6), (IPoint{0, 28}));
  // Too wide, or too high for the free band.
  EXPECT_FALSE(a.Alloc(300, 4).has_value());
  EXPECT_FALSE(a.Alloc(256, 4).has_value());
  EXPECT_FALSE(a.Alloc(4, 256).has_value());
  // The transient stack grows from the bottom.
  EXPECT_EQ(a.AllocTransient(10, 10), (IPoint{0, 244}));
  EXPECT_EQ(a.AllocTransient(10, 10), (IPoint{11, 244}));
  a.ResetTransient();
  EXPECT_EQ(a.AllocTransient(10, 10), (IPoint{0, 244}));
  EXPECT_EQ(a.Version(), 0u) << "allocation changes no pixels";
}

TEST(AtlasTest, FitWindowAndLeastHeight) {
  Atlas a(1, 64, 256);
  EXPECT_EQ(a.Alloc(10, 19), (IPoint{0, 0}));   // shelf of 20
  EXPECT_EQ(a.Alloc(10, 12), (IPoint{0, 20}));  // 13 to 18 rows: a new shelf of 16
  // 15 high fits 16 to 22 rows: both shelves fit, the lower (16) is taken.
  EXPECT_EQ(a.Alloc(10, 15), (IPoint{11, 20}));
  EXPECT_EQ(a.Alloc(10, 12), (IPoint{22, 20}));
  EXPECT_EQ(a.Alloc(40, 12), (IPoint{0, 36})) << "no room left: a second shelf of 16";
  EXPECT_EQ(a.Alloc(10, 12), (IPoint{33, 20})) << "of two shelves of 16, the first";

  // The free band between the stacks: a new shelf is cut to it, and an entry
  // higher than what is left fails.
  Atlas b(1, 32, 30);
  EXPECT_EQ(b.Alloc(30, 20), (IPoint{0, 0}));  // 21 rows rounded to 24
  EXPECT_EQ(b.Alloc(2, 4), (IPoint{0, 24}));   // 8 rows cut to the 6 left
  EXPECT_EQ(b.Alloc(2, 4), (IPoint{3, 24}));
  EXPECT_FALSE(b.Alloc(2, 6).has_value());
  Atlas c(1, 32, 32);
  ASSERT_TRUE(c.Alloc(30, 20).has_value());
  EXPECT_EQ(c.AllocTransient(4, 6), (IPoint{0, 24}));
  EXPECT_FALSE(c.Alloc(4, 4).has_value()) << "the stacks meet";
}

TEST(AtlasTest, PutZeroesPaddingAndLogs) {
  Atlas a(4, 8, 8);
  std::fill(a.Pix.begin(), a.Pix.end(), std::uint8_t{0xAA});
  // Two rows of 2 pixels, taken 12 bytes apart.
  std::vector<std::uint8_t> src(12 + 8, 0x11);
  a.Put(1, 1, 2, 2, src, 12);
  const auto px = [&](int x, int y) { return a.Pix[static_cast<std::size_t>((y * 8 + x) * 4)]; };
  EXPECT_EQ(px(1, 1), 0x11);
  EXPECT_EQ(px(2, 2), 0x11);
  EXPECT_EQ(px(3, 1), 0) << "the column right of the entry";
  EXPECT_EQ(px(3, 2), 0);
  EXPECT_EQ(px(1, 3), 0) << "the row below the entry";
  EXPECT_EQ(px(3, 3), 0);
  EXPECT_EQ(px(4, 3), 0xAA);
  EXPECT_EQ(px(0, 1), 0xAA);
  EXPECT_EQ(px(1, 0), 0xAA);
  EXPECT_EQ(a.Version(), 1u);
  const AtlasChanges c = a.Changes(1, 0);
  ASSERT_EQ(c.Count, 1u);
  EXPECT_EQ(c.Rects()[0], (IRect{1, 1, 4, 4}));

  // At the edges the padding is cut to the atlas.
  a.Put(6, 6, 2, 2, src, 12);
  EXPECT_EQ(a.Changes(1, 1).Rects()[0], (IRect{6, 6, 8, 8}));
}

TEST(AtlasTest, Changes) {
  Atlas a(1, 256, 256);
  const std::vector<std::uint8_t> src = filled(16, 7);
  EXPECT_TRUE(a.Changes(0, 0).All) << "a consumer that has seen nothing";
  EXPECT_FALSE(a.Changes(1, 0).All);
  EXPECT_EQ(a.Changes(1, 0).Count, 0u);
  for (int i = 0; i < 5; ++i) a.Put(i * 5, 0, 4, 4, src, 4);
  AtlasChanges c = a.Changes(1, 0);
  ASSERT_FALSE(c.All);
  ASSERT_EQ(c.Count, 5u);
  for (std::size_t i = 0; i < 5; ++i) {
    EXPECT_EQ(c.Rects()[i], (IRect{static_cast<std::int64_t>(i) * 5, 0, static_cast<std::int64_t>(i) * 5 + 5, 5}));
  }
  EXPECT_EQ(a.Changes(1, 3).Count, 2u);
  EXPECT_EQ(a.Changes(1, 5).Count, 0u) << "up to date";

  for (int i = 0; i < 35; ++i) a.Put(i * 5, 10, 4, 4, src, 4);
  c = a.Changes(1, 0);
  ASSERT_EQ(c.Count, 1u) << "40 rectangles collapse into their union";
  EXPECT_EQ(c.Rects()[0], (IRect{0, 0, 175, 15}));

  // More than 512 records keep the newest 256: an older consumer gets everything.
  for (int i = 0; i < 480; ++i) a.Put(0, 20, 4, 4, src, 4);
  EXPECT_EQ(a.Version(), 520u);
  EXPECT_TRUE(a.Changes(1, 100).All);
  // The log was cut at the 513th record to versions 258 on.
  EXPECT_FALSE(a.Changes(1, 257).All);
  EXPECT_TRUE(a.Changes(1, 256).All);

  ASSERT_TRUE(a.Grow());
  EXPECT_TRUE(a.Changes(1, 520).All) << "a new generation";
  EXPECT_TRUE(a.Changes(2, 520).All) << "the log was emptied";
  EXPECT_EQ(a.Changes(2, 521).Count, 0u);
}

TEST(AtlasTest, Grow) {
  Atlas a(1, 256, 256);
  const std::vector<std::uint8_t> src = filled(100, 9);
  const IPoint p = *a.Alloc(10, 10);
  a.Put(p.X, p.Y, 10, 10, src, 10);
  const IPoint q = *a.Alloc(10, 10);
  a.Put(q.X, q.Y, 10, 10, src, 10);
  ASSERT_TRUE(a.AllocTransient(5, 5).has_value());
  ASSERT_TRUE(a.Grow());
  EXPECT_EQ(a.W, 512);
  EXPECT_EQ(a.H, 512);
  EXPECT_EQ(a.Pix.size(), 512u * 512u);
  EXPECT_EQ(a.Pix[static_cast<std::size_t>(9 * 512 + 20)], 9) << "entries keep their place";
  EXPECT_EQ(a.Pix[static_cast<std::size_t>(9 * 512 + 21)], 0);
  EXPECT_EQ(a.Generation(), 2u);
  EXPECT_EQ(a.AllocTransient(10, 10), (IPoint{0, 500})) << "transient shelves dropped";
  EXPECT_EQ(a.Alloc(10, 10), (IPoint{22, 0})) << "permanent shelves kept";

  Atlas big(1, 4096, 4096);
  EXPECT_FALSE(big.Grow());
  Atlas wide(1, 4096, 1024);
  ASSERT_TRUE(wide.Grow());
  EXPECT_EQ(wide.W, 4096);
  EXPECT_EQ(wide.H, 2048);
}

TEST(AtlasTest, Repack) {
  Atlas a(4, 64, 64);
  // Three entries; the middle one dies.
  std::vector<IRect> live;
  for (std::uint8_t v : {std::uint8_t{1}, std::uint8_t{2}, std::uint8_t{3}}) {
    const std::int64_t h = 4 + v;
    const IPoint p = *a.Alloc(8, h);
    a.Put(p.X, p.Y, 8, h, filled(static_cast<std::size_t>(8 * h * 4), v), 8 * 4);
    if (v != 2) live.push_back({p.X, p.Y, p.X + 8, p.Y + h});
  }
  const std::uint64_t gen = a.Generation(), version = a.Version();
  const auto at = a.Repack(live);
  ASSERT_TRUE(at.has_value());
  ASSERT_EQ(at->size(), 2u);
  // Tallest first: the 7-high entry goes to the top.
  EXPECT_EQ((*at)[1], (IPoint{0, 0}));
  EXPECT_EQ((*at)[0], (IPoint{9, 0}));
  const auto px = [&](std::int64_t x, std::int64_t y) { return a.Pix[static_cast<std::size_t>((y * 64 + x) * 4)]; };
  EXPECT_EQ(px(0, 0), 3);
  EXPECT_EQ(px(7, 6), 3);
  EXPECT_EQ(px(9, 0), 1);
  EXPECT_EQ(px(9, 5), 0) << "below the 5-high entry";
  EXPECT_EQ(px(0, 20), 0) << "the dead entry is gone";
  EXPECT_EQ(a.Generation(), gen + 1);
  EXPECT_EQ(a.Version(), version + 1);
  EXPECT_TRUE(a.Changes(gen + 1, version).All);

  // Rectangles that no longer fit: nothing changes.
  Atlas b(1, 32, 32);
  const IPoint p = *b.Alloc(20, 20);
  b.Put(p.X, p.Y, 20, 20, filled(400, 5), 20);
  ASSERT_TRUE(b.AllocTransient(4, 4).has_value());
  const auto before = AtlasTestPeer::State(b);
  const std::vector<IRect> too_many{{0, 0, 20, 20}, {0, 0, 20, 20}};
  EXPECT_FALSE(b.Repack(too_many).has_value());
  EXPECT_EQ(AtlasTestPeer::State(b), before);
}

TEST(AtlasTest, Reset) {
  Atlas a(1, 32, 32);
  a.Put(0, 0, 2, 2, filled(4, 3), 2);
  ASSERT_TRUE(a.Alloc(10, 10).has_value());
  a.Reset();
  EXPECT_EQ(a.Pix, filled(32 * 32, 0));
  EXPECT_EQ(a.Generation(), 2u);
  EXPECT_EQ(a.Version(), 2u);
  EXPECT_EQ(a.Alloc(10, 10), (IPoint{0, 0}));
}

TEST(AtlasDeathTest, Misuse) {
  Atlas a(4, 16, 16);
  const std::vector<std::uint8_t> src(256);
  EXPECT_DEATH(a.Put(10, 0, 8, 2, src, 32), "outside");
  EXPECT_DEATH(a.Put(0, 0, 4, 2, src, 8), "stride");
  EXPECT_DEATH(a.Put(0, 0, 4, 4, std::span<const std::uint8_t>(src).first(20), 16), "needs");
}

}  // namespace
}  // namespace velk::scene
