/*
 * Checks that every kernel version this processor runs writes the same bytes as the scalar one,
 * over many lengths, byte offsets and random rows. It also checks the scalar loops against
 * hand-worked pixels, the active blend against blendSpan, and lookup's clamping and rounding on a
 * small table. A seeded rig supplies premultiplied pixels and arbitrary destination bytes, and
 * same runs one call on two copies of a row and compares the rows whole.
 */
#include "velk/internal/raster/kernels.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "velk/internal/raster/blend.h"

namespace velk::raster::kernels {
namespace {

// Zero, lengths just below, at and above powers of two up to 64, and one long row, so each loop's
// main body and its leftover pixels both run.
constexpr std::int64_t kLengths[] = {0, 1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 64, 100, 4095};

struct rig {
  // A fixed seed makes every run draw the same inputs, so a failure repeats.
  std::mt19937 rng{7};

  std::uint8_t byte() { return static_cast<std::uint8_t>(rng() & 255); }
  // A premultiplied pixel value; alphas 0 and 255 come up often.
  std::uint32_t pixel() {
    // Pick 0 gives alpha 0 and pick 1 gives 255, each about a quarter of the time; picks 2 and 3
    // give a random alpha.
    const std::uint32_t pick = rng() % 4;
    const std::uint8_t a = pick == 0 ? 0 : pick == 1 ? 255 : byte();
    // Each colour byte is drawn from 0 to a, so no channel exceeds alpha and the value stays
    // premultiplied; with alpha 0 every channel is 0.
    auto c = [&] { return a == 0 ? 0u : static_cast<std::uint32_t>(rng() % (a + 1u)); };
    return c() | c() << 8 | c() << 16 | std::uint32_t{a} << 24;
  }
  // Destination rows hold any bytes: the loops must agree on them too.
  std::vector<std::uint8_t> bytes(std::size_t n) {
    std::vector<std::uint8_t> v(n);
    for (auto& b : v) b = byte();
    return v;
  }
};

// Runs `call` for the scalar version and for `k` on the same bytes at the
// same misalignment and compares the rows, guard bytes included.
template <typename Call>
void same(const Kernels& k, rig& r, std::int64_t n, int offset, const Call& call) {
  // With offsets up to 28, the 64 spare bytes leave at least 36 guard bytes past the row, so any
  // write beyond n pixels shows up in the comparison.
  const std::size_t size = static_cast<std::size_t>(n) * 4 + 64;
  const std::vector<std::uint8_t> start = r.bytes(size);
  std::vector<std::uint8_t> want = start, got = start;
  call(*Available()[0], want.data() + offset);
  call(k, got.data() + offset);
  ASSERT_EQ(got, want);
}

TEST(Kernels, EveryVersionWritesTheScalarBytes) {
  ASSERT_GE(Available().size(), 1u);
  EXPECT_STREQ(Available()[0]->name, "scalar");
  for (const Kernels* k : Available()) {
    SCOPED_TRACE(k->name);
    rig r;
    for (const std::int64_t n : kLengths) {
      // Offsets are whole pixels, so only the row's start moves within the buffer.
      for (int offset : {0, 4, 12, 28}) {
        SCOPED_TRACE(testing::Message() << "length " << n << ", offset " << offset);
        const std::uint32_t px = r.pixel();
        same(*k, r, n, offset, [&](const Kernels& v, std::uint8_t* p) { v.fill(p, n, px); });
        same(*k, r, n, offset, [&](const Kernels& v, std::uint8_t* p) { v.blend(p, n, px); });
        std::vector<std::uint32_t> src(static_cast<std::size_t>(n));
        for (auto& s : src) s = r.pixel();
        same(*k, r, n, offset, [&](const Kernels& v, std::uint8_t* p) { v.blendPixels(p, src.data(), n); });
        const std::vector<std::uint8_t> mask = r.bytes(static_cast<std::size_t>(n));
        same(*k, r, n, offset, [&](const Kernels& v, std::uint8_t* p) { v.blendMask(p, mask.data(), n, px); });

        std::vector<std::uint32_t> table(257);
        for (auto& t : table) t = r.pixel();
        const float nan = std::numeric_limits<float>::quiet_NaN();
        // One ramp crosses both clamps within the row, one falls from above 1, one is constant,
        // one starts at NaN and one hits 1 within a few pixels.
        const std::pair<float, float> ramps[] = {
            {-0.25f, 1.5f / static_cast<float>(n + 1)}, {1.2f, -0.003f}, {0.5f, 0}, {nan, 0.01f}, {0.3f, 0.1f}};
        for (const auto& [u0, du] : ramps) {
          // One extra entry holding 7 sits past n, so writing more than n outputs changes it.
          std::vector<std::uint32_t> want(static_cast<std::size_t>(n) + 1, 7), got = want;
          Available()[0]->lookup(want.data(), n, u0, du, table.data(), 256);
          k->lookup(got.data(), n, u0, du, table.data(), 256);
          ASSERT_EQ(got, want) << "ramp from " << u0 << " by " << du;
        }
      }
    }
  }
}

// The scalar loops against the rules they stand for.
TEST(Kernels, ScalarLoopsFollowTheRules) {
  const Kernels& s = *Available()[0];
  struct Row {
    std::string label;
    std::uint32_t old, src;
    std::uint8_t mask;
    std::uint32_t want;
  };
  // Opaque source: replaced; transparent source: unchanged; half-alpha grey
  // over white: 128 + 255·127/255 = 255 capped; masked by 0: unchanged.
  const Row rows[] = {
      {"opaque source replaces", 0x80402010, 0xff0000ff, 255, 0xff0000ff},
      {"transparent source keeps", 0x80402010, 0x00000000, 255, 0x80402010},
      {"half grey over white caps", 0xffffffff, 0x80808080, 255, 0xffffffff},
      {"half grey over black", 0xff000000, 0x80404040, 255, 0xff404040},
      {"mask 0 keeps", 0x80402010, 0xff0000ff, 0, 0x80402010},
      {"mask 255 is the plain blend", 0xff000000, 0x80404040, 255, 0xff404040},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    std::uint32_t px = row.old;
    s.blendMask(reinterpret_cast<std::uint8_t*>(&px), &row.mask, 1, row.src);
    EXPECT_EQ(px, row.want);
    // A mask of 255 scales the source by 255/255, so blend and blendPixels must give the same
    // pixel.
    if (row.mask == 255) {
      px = row.old;
      s.blend(reinterpret_cast<std::uint8_t*>(&px), 1, row.src);
      EXPECT_EQ(px, row.want);
      px = row.old;
      s.blendPixels(reinterpret_cast<std::uint8_t*>(&px), &row.src, 1);
      EXPECT_EQ(px, row.want);
    }
  }
}

// The active blend is blendSpan's integer arithmetic on a translucent run.
TEST(Kernels, BlendMatchesBlendSpan) {
  rig r;
  for (int i = 0; i < 200; i++) {
    const rgba c{static_cast<float>(r.byte()) / 255, static_cast<float>(r.byte()) / 255,
                 static_cast<float>(r.byte()) / 255, 0};
    // Alpha is raised to at least the largest channel, and to 0.01, so the colour is a valid
    // premultiplied one.
    rgba pc{c.r, c.g, c.b, std::max({c.r, c.g, c.b, 0.01f})};
    const float k = static_cast<float>(r.rng() % 1000) / 1000;
    std::vector<std::uint8_t> a = r.bytes(4 * 37), b = a;
    blendSpan(a.data(), 0, 37, pc, k);
    const spanSource q = quantise(pc, k);
    // blendSpan has already run on a, but a run with scaled alpha 0 (k = 0) has no source to
    // compare against.
    if (!(pc.a * k > 0)) continue;
    const std::uint32_t src = packPixel(q);
    // A quantised alpha of 255 makes source-over a plain copy, so fill stands in for blend.
    if (q.a == 255) {
      Active().fill(b.data(), 37, src);
    } else {
      Active().blend(b.data(), 37, src);
    }
    ASSERT_EQ(a, b) << "colour " << pc.r << " " << pc.g << " " << pc.b << " " << pc.a << " at " << k;
  }
}

TEST(Kernels, LookupClampsAndRounds) {
  const std::uint32_t table[5] = {10, 11, 12, 13, 14};
  std::uint32_t out[8];
  // From −0.5 by 0.25: clamped to 0 twice, then 0, 0.25, …, clamped to 1.
  Available()[0]->lookup(out, 8, -0.5f, 0.25f, table, 4);
  // With last = 4, u = 0.25 gives trunc(1.5) = 1, 0.5 gives 2, 0.75 gives 3, and 1 gives 4.
  const std::uint32_t want[8] = {10, 10, 10, 11, 12, 13, 14, 14};
  EXPECT_EQ(std::memcmp(out, want, sizeof out), 0);
}

}  // namespace
}  // namespace velk::raster::kernels
