// Seeded random differential check of the Metal renderer's partial
// redraws: random scenes and random edits (insert, delete, move, shift,
// recolour, clips pushed, split, joined, moved and taken away), one or two
// a frame, drawn by one renderer over the fake (partly, over its rotating
// drawables) and compared with the same scene built whole and run through
// the emulator. RANDOM_SEED=<n> runs one fresh seed.
#include <cstdint>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/gpu/metal/fixture_test.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/random.h"

namespace velk::metal {
namespace {

namespace rt = raster::rastertest;

constexpr std::uint64_t kSeeds[] = {31, 32, 33, 34};
constexpr int kFrames = 12;  // edits per seed, each drawn three times

// The frame the renderer's builder options give when drawn whole.
raster::Image whole(const scene::Scene& s) {
  gpu::Builder b;
  b.Classes = b.Opaque = b.ClipSkip = true;
  b.SplitCorners();
  gpu::gputest::Emulator e;
  return gpu::gputest::Render(b, e, s);
}

TEST_F(MetalTest, RandomPartialRedrawsEqualWholeOnes) {
  // Small ops in a corner of a large frame, so that the damage of the
  // frames each drawable missed stays under half the frame: partial redraws.
  const rt::RandomOptions o{.Shadows = true, .Clips = true, .MaxSide = 50, .Spread = 0.4f};
  int partial = 0;  // frames redrawn in part
  for (const std::uint64_t seed : rt::Seeds(kSeeds)) {
    SCOPED_TRACE(fmt::format("seed {} (RANDOM_SEED={} runs it alone)", seed, seed));
    rt::Random r(seed);
    scene::Scene s = rt::RandomScene(r, 400, 300, 24, o);
    NewFake();
    fake->SetBounds({0, 0, static_cast<double>(s.Width), static_cast<double>(s.Height)});
    auto rd = NewRenderer();
    ASSERT_TRUE(rd);
    ASSERT_FALSE(rd->Render(s));
    std::vector<std::string> edits;
    for (int f = 0; f < kFrames; f++) {
      const scene::Scene before = s;
      for (std::int64_t k = 1 + r.Int(2); k > 0; k--) edits.push_back(rt::RandomEdit(r, s, o));
      edits.back() += " | drawn";
      // The edited scene, the one before it and the edited one again: each
      // drawable then misses frames that differ both ways.
      bool failed = false;
      for (const scene::Scene* now : {static_cast<const scene::Scene*>(&s), &before, static_cast<const scene::Scene*>(&s)}) {
        ASSERT_FALSE(rd->Render(*now));
        if (rd->state().redrew == redrawn::part) partial++;
        const raster::Image got = fake->Screen();
        const raster::Image want = whole(*now);
        const std::string diff = rt::Differences(got, want, 0);
        if (diff.empty()) continue;
        const std::string path = rt::SaveSideBySide(got, want, fmt::format("random-metal-seed-{}", seed));
        const std::size_t from = edits.size() > 8 ? edits.size() - 8 : 0;
        const std::vector<std::string> last(edits.begin() + static_cast<std::ptrdiff_t>(from), edits.end());
        ADD_FAILURE() << "after frame " << f << " (the last edits: " << fmt::format("{}", fmt::join(last, "; "))
                      << (now == &before ? "; then the frame before them again" : "") << "): " << diff
                      << "; partial, whole and difference side by side in " << path;
        failed = true;
        break;
      }
      if (failed) break;
    }
    rd->Release();
  }
  EXPECT_GT(partial, kFrames) << "few frames were redrawn in part";
}

// An op that moves from one clip into another, its own fields unchanged,
// is redrawn: frame A draws a red square under clip X (60, 0, 100, 100),
// frame B under clip C (0, 0, 100, 100), where the pixels left of X must
// turn red.
TEST_F(MetalTest, OpsMovedBetweenClipsAreRedrawn) {
  using gpu::gputest::Fill;
  using gpu::gputest::PopClip;
  using gpu::gputest::PushClip;
  const auto frame = [](bool b) {
    scene::Scene s;
    s.Reset(400, 300, {255, 255, 255, 255});
    s.Ops.push_back(Fill({0, 0, 400, 300}, {255, 255, 255, 255}));
    s.Ops.push_back(PushClip({0, 0, 100, 100}));
    if (!b) {
      s.Ops.push_back(PopClip());
      s.Ops.push_back(PushClip({60, 0, 100, 100}));
    }
    s.Ops.push_back(Fill({10, 10, 40, 40}, {255, 0, 0, 255}));
    s.Ops.push_back(PopClip());
    return s;
  };
  fake->SetBounds({0, 0, 400, 300});
  auto rd = NewRenderer();
  ASSERT_TRUE(rd);
  // Warm: the specialised pipelines built, every drawable drawn.
  for (int i = 0; i < 12; i++) ASSERT_FALSE(rd->Render(frame(i % 2 == 1)));
  WaitIdle(rd->state());
  for (int i = 0; i < 6; i++) {
    SCOPED_TRACE(i);
    const scene::Scene s = frame(i % 2 == 1);
    ASSERT_FALSE(rd->Render(s));
    EXPECT_EQ(rt::Differences(fake->Screen(), whole(s), 0), "");
  }
}

}  // namespace
}  // namespace velk::metal
