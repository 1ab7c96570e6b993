/*
 * Tests of the GPU Builder. Each test builds scenes made with the helpers below into a Builder
 * paired with an emulator, whose ImageTexture callback receives mask and image uploads. The tests
 * then read the builder's public results: instances, batches, culled ops, opaque cores, clip modes
 * and mask slots. A Built value is reused across several builds when a test checks what carries
 * over between frames, such as mask uploads and slots. The damage test drives Ages, Partial and
 * Pipelines directly.
 */
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>

#include "base/crypto.h"
#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/gputest/emulator.h"
#include "velk/internal/gpu/gputest/ops.h"

namespace velk::gpu {
namespace {

using scene::Kind;
using scene::Op;

// Resets the scene to w by h with the colour {255, 255, 255, 255}, then replaces its ops
// wholesale.
scene::Scene sceneOf(std::int64_t w, std::int64_t h, std::vector<Op> ops) {
  scene::Scene s;
  s.Reset(w, h, {255, 255, 255, 255});
  s.Ops = std::move(ops);
  return s;
}
// With the default alpha 255 and no radius, this is the opaque square fill that the Cull table
// uses as an occluder.
Op fill(scene::Rect r, std::uint8_t alpha = 255, float radius = 0, bool continuous = false) {
  return gputest::Fill(r, {10, 20, 30, alpha}, radius, continuous);
}
Op push(scene::Rect r, float radius = 0, scene::Affine t = {}) { return gputest::PushClip(r, radius, false, t); }
using gputest::PopClip;

struct Built {
  Builder b;
  gputest::Emulator e;
  // The result of Build is dropped; tests inspect the builder's fields instead. Passing the
  // emulator's texture callback is what lets mask tests count uploads.
  void build(const scene::Scene& s) { (void)b.Build(s, e.ImageTexture()); }
};

// Continuous corners are encoded as negative radii. A glyph keeps the continuous flag only while
// its clip mode in Transform1[3] is 0. A nonzero Transform0[3] makes any instance General.
TEST(Classes, RuleAndSummary) {
  Instance plain;
  plain.Params = {0, 0, 0, 1};
  Instance half = plain;
  half.Params[3] = 0.5f;
  Instance cont = plain;
  cont.Radii = {-4, -4, -4, -4};
  Instance glyph_in_cont_clip;
  glyph_in_cont_clip.Params = {2, 0, 0, 1};
  glyph_in_cont_clip.ClipRadii = {-3, -3, -3, -3};
  Instance glyph_masked = glyph_in_cont_clip;
  glyph_masked.Transform1[3] = 1;
  Instance rotated = plain;
  rotated.Transform0[3] = 1;
  const struct {
    const char* name;
    Instance in;
    Class c;
    bool continuous;
  } rows[] = {{"plain", plain, Class::Plain, false},         {"opacity 0.5", half, Class::Fill, false},
              {"continuous", cont, Class::Plain, true},       {"glyph in continuous clip", glyph_in_cont_clip, Class::Glyph, true},
              {"glyph in masked clip", glyph_masked, Class::Glyph, false}, {"transformed", rotated, Class::General, false}};
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(ClassOf(r.in), std::make_pair(r.c, r.continuous));
  }
  Batch b;
  b.Class = Class::Glyph;
  EXPECT_EQ(b.Classes(), 16u);
  Builder empty;
  EXPECT_EQ(empty.Summary(),
            "0 instances in 0 batches (0 opaque; by class general 0, plain 0, fill 0, shadow 0, glyph 0, subpixel 0, "
            "image 0), 0 ops culled, 0 opaque cores");
}

// A plain fill, a one-glyph run and an image, all small and of different classes, are expected to
// merge into a single batch.
TEST(Build, JoinsSmallBatchesOfDifferentClasses) {
  Built t;
  t.b.Classes = true;
  auto img = std::make_shared<scene::Image>();
  img->Resize(4, 4);
  Op image;
  image.Kind = Kind::Image;
  image.Image = img;
  image.Rect = {50, 0, 20, 20};
  image.Src = {0, 0, 4, 4};
  Op g;
  g.Kind = Kind::GlyphRun;
  g.Start = 0;
  g.End = 1;
  scene::Atlas atlas(1, 64, 64);
  scene::Scene s = sceneOf(200, 200, {fill({0, 0, 20, 20}), g, image});
  s.MaskAtlas = &atlas;
  s.Glyphs.push_back({{}, 30, 0, 10, 10, 0, 0, 10, 10, {0, 0, 0, 255}});
  t.build(s);
  ASSERT_EQ(t.b.Batches.size(), 1u);
  EXPECT_EQ(t.b.Batches[0].Joined, 82u);
  // A large batch between them stops the joining.
  Op large = fill({0, 30, 190, 160});
  // At opacity 0.5 the large fill becomes class Fill, as in the opacity row of the Classes table.
  // Inserted between the small ops, it leaves three batches and nothing joined.
  large.Opacity = 0.5f;
  s.Ops.insert(s.Ops.begin() + 1, large);
  t.build(s);
  EXPECT_EQ(t.b.Batches.size(), 3u);
  EXPECT_EQ(t.b.Batches[0].Joined, 0u);
}

TEST(Build, StopsOpStartAndEmptyScene) {
  Built t;
  // An empty scene still yields one OpStart entry, 0, with no instances.
  t.build(sceneOf(10, 10, {}));
  EXPECT_TRUE(t.b.Instances.empty());
  EXPECT_EQ(t.b.OpStart, std::vector<std::int32_t>{0});
  scene::Scene s = sceneOf(100, 100, {fill({0, 0, 10, 10})});
  s.Ops[0].Paint = scene::Paint::LinearStops;
  // 40 linear stops are written, but the builder is expected to keep 32 stop entries of 8 values
  // each, and the instance's Color2 points at them as {0, 32, 0, 0}.
  for (int k = 0; k < 40; k++) s.Stops.push_back({{1, 2, 3, 255}, static_cast<float>(k) / 39});
  s.Ops[0].Stops = {0, 40};
  t.build(s);
  EXPECT_EQ(t.b.Stops.size(), 32u * 8);
  EXPECT_EQ(t.b.Instances[0].Color2, (Lane{0, 32, 0, 0}));
}

TEST(Cull, Table) {
  const scene::Rect full{0, 0, 100, 100}, panel{10, 10, 50, 50};
  Op half = fill(full);
  half.Opacity = 0.5f;
  Op gradient = fill(full);
  gradient.Paint = scene::Paint::Linear;
  Op moved = fill(full);
  moved.Transform = scene::Affine::Translate(0.5f, 0);
  const struct {
    const char* name;
    std::vector<Op> ops;
    std::int64_t culled;
  } rows[] = {
      {"background then panel", {fill(full), fill(panel)}, 0},
      {"panel then full-frame fill", {fill(panel), fill(full)}, 1},
      {"opacity 0.5", {fill(panel), half}, 0},
      {"gradient", {fill(panel), gradient}, 0},
      {"alpha 254", {fill(panel), fill(full, 254)}, 0},
      {"transform", {fill(panel), moved}, 0},
      // A rounded occluder covers its box shrunk by 12 (19 for continuous
      // corners); what an op can touch is its box grown by a pixel.
      {"rounded 10 core", {fill({23, 23, 54, 54}), fill({10, 10, 80, 80}, 255, 10)}, 1},
      {"rounded 10 margin", {fill({22, 22, 56, 56}), fill({10, 10, 80, 80}, 255, 10)}, 0},
      {"continuous 10 core", {fill({30, 30, 40, 40}), fill({10, 10, 80, 80}, 255, 10, true)}, 1},
      {"continuous 10 margin", {fill({29, 29, 42, 42}), fill({10, 10, 80, 80}, 255, 10, true)}, 0},
      {"inside a clip, covered after the pop", {push(panel), fill({20, 20, 10, 10}), PopClip(), fill(full)}, 1},
  };
  // Worked rounded case: the occluder {10,10,80,80} with radius 10 shrinks by 12 to x and y
  // 22..78. The op {23,23,54,54} grown by one pixel spans 22..78, so it is culled; {22,22,56,56}
  // grows to start at 21 and is kept. Continuous corners shrink by 19 to 29..71, which gives the
  // same one-pixel split between 30 and 29.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Built t;
    t.build(sceneOf(100, 100, r.ops));
    EXPECT_EQ(t.b.Culled, r.culled);
  }
}

TEST(Splits, OpaqueCoresRingsAndCorners) {
  {
    Built t;
    t.b.Opaque = true;
    // A large opaque rounded fill yields one opaque core and 5 instances in total. A 100 by 100
    // fill with the same radius stays a single instance.
    t.build(sceneOf(500, 400, {fill({20, 20, 400, 300}, 255, 12)}));
    EXPECT_EQ(t.b.OpaqueCores, 1);
    EXPECT_TRUE(t.b.Batches[0].Opaque);
    EXPECT_EQ(t.b.Instances.size(), 5u);
    t.build(sceneOf(500, 400, {fill({20, 20, 100, 100}, 255, 12)}));
    EXPECT_EQ(t.b.Instances.size(), 1u);
  }
  for (const auto& [size, pieces] : {std::pair{400.0f, 4u}, std::pair{60.0f, 1u}}) {
    Built t;
    // Alpha 0 leaves only the 2-pixel border ring. A 400-wide ring is expected in 4 pieces; a
    // 60-wide one stays whole.
    Op ring = fill({10, 10, size, size * 0.75f}, 0, 8);
    ring.Border = {2, 2, 2, 2};
    ring.BorderColor = {0, 0, 0, 255};
    t.build(sceneOf(500, 400, {ring}));
    EXPECT_EQ(t.b.Instances.size(), pieces) << size;
  }
  for (const auto& [w, pieces] : {std::pair{600.0f, 3u}, std::pair{1200.0f, 7u}, std::pair{40.0f, 1u}}) {
    Built t;
    t.b.SplitCorners();
    t.build(sceneOf(1300, 500, {fill({10, 10, w, w == 40 ? 40.0f : 400.0f}, 128, 20, true)}));
    EXPECT_EQ(t.b.Instances.size(), pieces) << w;
  }
  Built t;
  t.b.SplitCorners();
  t.build(sceneOf(700, 500, {fill({10, 10, 600, 400}, 128, 20)}));
  EXPECT_EQ(t.b.Instances.size(), 1u);
}

// The clip mode each row checks is Transform1[3] of the last instance: 0 analytic, 1 full-stack
// mask, 3 clip skipped. Mode 2 is the parent-mask form that prepare writes.
TEST(Clips, Modes) {
  auto rotate = scene::Rotation(10);
  const struct {
    const char* name;
    std::vector<Op> ops;
    float mode;
  } rows[] = {
      {"rounded analytic", {push({10, 10, 100, 100}, 12), fill({20, 20, 20, 20})}, 0},
      {"transformed rounded masked", {push({10, 10, 100, 100}, 12, rotate), fill({20, 20, 20, 20})}, 1},
      {"square in rounded, straight part", {push({10, 10, 180, 180}, 12), push({40, 40, 50, 50}), fill({0, 0, 200, 200})}, 0},
      // A list scrolling in a rounded card: the square clip reaches the card's
      // corners, so the card's curve must clip it too.
      {"square reaching a rounded corner", {push({10, 10, 180, 180}, 24), push({10, 0, 180, 60}), fill({0, 0, 200, 200})}, 1},
      {"square holding with room", {push({0, 0, 200, 200}), fill({10, 10, 50, 50})}, 3},
      {"square holding tightly", {push({8, 8, 54, 54}), fill({10, 10, 50, 50})}, 0},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    Built t;
    // markFill sets mode 3 only when ClipSkip is on and NoClipSkip is off.
    t.b.ClipSkip = true;
    t.build(sceneOf(200, 200, r.ops));
    ASSERT_FALSE(t.b.Instances.empty());
    EXPECT_EQ(t.b.Instances.back().Transform1[3], r.mode);
  }
  Built t;
  // Disjoint nested clips intersect to empty bounds, so the scissor is empty and prepare rejects
  // the fill, leaving no instances.
  t.build(sceneOf(200, 200, {push({10, 10, 50, 50}), push({100, 100, 20, 20}), fill({0, 0, 200, 200}), PopClip(), PopClip()}));
  EXPECT_TRUE(t.b.Instances.empty());
}

TEST(Clips, MasksReusedRedrawnAndTrimmed) {
  Built t;
  auto rotate = scene::Rotation(10);
  scene::Scene s = sceneOf(200, 200, {push({10, 10, 100, 100}, 12, rotate), fill({20, 20, 20, 20})});
  t.build(s);
  const std::size_t uploads = t.e.Uploads();
  // Rebuilding an identical scene finds the slot by area and shapes, so nothing is uploaded again.
  t.build(s);
  EXPECT_EQ(t.e.Uploads(), uploads);
  ASSERT_EQ(t.b.MaskSlots().size(), 1u);
  const scene::Image* image = t.b.MaskSlots()[0].image.get();
  s.Ops[0].Radii = {20, 20, 20, 20};
  // Changed radii miss that lookup, but the slot used by the same clip in the previous frame is
  // redrawn in place. The image pointer stays the same and one upload is added.
  t.build(s);
  ASSERT_EQ(t.b.MaskSlots().size(), 1u);
  EXPECT_EQ(t.b.MaskSlots()[0].image.get(), image);
  EXPECT_EQ(t.e.Uploads(), uploads + 1);
  // 40 MiB of idle masks shrink to the most recent within 32 MiB.
  Built big;
  std::vector<Op> many;
  for (int i = 0; i < 10; i++) {
    const float x = static_cast<float>(i);
    many.push_back(push({x, -200, 1100 - x, 1400}, 12, rotate));
    many.push_back(fill({0, 0, 100, 100}));
    many.push_back(PopClip());
  }
  big.build(sceneOf(1024, 1024, many));
  EXPECT_EQ(big.b.MaskSlots().size(), 10u);
  // An empty frame leaves every slot idle. The slots are sorted newest first, and the list is cut
  // at the first slot whose size takes the budget below zero.
  big.build(sceneOf(1024, 1024, {}));
  EXPECT_EQ(big.b.MaskSlots().size(), 8u);
  std::int64_t total = 0;
  for (const auto& m : big.b.MaskSlots()) total += static_cast<std::int64_t>(m.image->Pix.size());
  EXPECT_LE(total, 32 << 20);
  EXPECT_GT(total, 24 << 20);
}

TEST(Damage, AgesPartialAndPipelines) {
  Ages a;
  std::vector<std::uintptr_t> forgotten;
  a.Forget = [&](std::uintptr_t id) { forgotten.push_back(id); };
  // Unknown drawables report no usable damage.
  for (std::uintptr_t id : {1u, 2u, 3u}) EXPECT_FALSE(a.Take(id).second);
  a.Add({0, 0, 10, 10}, false);
  EXPECT_EQ(a.Take(1), std::make_pair(scene::IRect{0, 0, 10, 10}, true));
  a.Add({20, 20, 30, 30}, false);
  EXPECT_EQ(a.Take(2), std::make_pair(scene::IRect{0, 0, 30, 30}, true));
  EXPECT_EQ(a.Take(3), std::make_pair(scene::IRect{0, 0, 30, 30}, true));
  EXPECT_EQ(a.Take(1), std::make_pair(scene::IRect{20, 20, 30, 30}, true));
  // Adding with true makes every later take report false.
  a.Add({0, 0, 1, 1}, true);
  EXPECT_FALSE(a.Take(2).second);
  EXPECT_FALSE(a.Take(3).second);
  EXPECT_FALSE(a.Take(4).second);
  // A fifth drawable evicts the least recently taken one, 1.
  EXPECT_FALSE(a.Take(5).second);
  EXPECT_EQ(forgotten, std::vector<std::uintptr_t>{1});
  EXPECT_FALSE(a.Has(1));
  EXPECT_TRUE(a.Has(5));
  a.Reset();
  // Reset forgets the four remaining drawables, bringing the total to five.
  EXPECT_EQ(forgotten.size(), 5u);

  EXPECT_EQ(Partial({0, 0, 100, 100}, 200, 200, nullptr), std::make_pair(scene::IRect{0, 0, 100, 100}, true));
  // Damage of {0,0,150,150} in a 200 by 200 frame is expected to be refused, while {0,0,100,100}
  // is accepted.
  EXPECT_FALSE(Partial({0, 0, 150, 150}, 200, 200, nullptr).second);
  // Damage wholly outside the frame comes back as an empty rectangle that is still accepted.
  EXPECT_EQ(Partial({300, 300, 400, 400}, 200, 200, nullptr), std::make_pair(scene::IRect{}, true));
  std::vector<scene::IRect> grown;
  const ExpandFn grow = [&](std::span<const scene::IRect> in) -> std::span<const scene::IRect> {
    grown.assign(1, in[0].Inset(-10));
    return grown;
  };
  // The expand callback grows the damage by 10, so it covers the frame as {-10,-10,210,210} and
  // partial drawing is refused.
  EXPECT_FALSE(Partial({50, 50, 60, 60}, 200, 200, grow).second);
  EXPECT_EQ(grown[0], (scene::IRect{-10, -10, 210, 210}));

  // A batch drawn with another pipeline in the next frame damages its ops only.
  Built t;
  t.b.Classes = t.b.NoJoin = true;
  Op second = fill({50, 50, 10, 10});
  second.Opacity = 0.5f;
  scene::Scene s = sceneOf(100, 100, {fill({0, 0, 10, 10}), second});
  t.build(s);
  scene::Differ d;
  d.Reach = 1;
  (void)d.Diff(s);
  Pipelines p;
  std::vector<scene::IRect> damage;
  // The pipeline callback gives batch k's pipeline. Here every batch uses 1, and Remember stores
  // that as the previous frame.
  p.Damage(t.b, [](std::size_t) { return 1; }, d, damage, true);
  p.Remember();
  d.Remember(s);
  (void)d.Diff(s);
  damage.clear();
  p.Damage(t.b, [](std::size_t k) { return k == 0 ? 2 : 1; }, d, damage, true);
  ASSERT_EQ(damage.size(), 1u);
  EXPECT_EQ(damage[0], d.Bounds()[0]);
}

TEST(Shader, SourceSumAndClangCheck) {
  // SourceSum folds CRLF into LF but keeps a lone CR, and for the Metal source it equals the plain
  // SHA-256 hex.
  EXPECT_EQ(SourceSum("a\r\nb"), SourceSum("a\nb"));
  EXPECT_NE(SourceSum("a\rb"), SourceSum("ab"));
  EXPECT_EQ(SourceSum(MetalSource()), base::Sha256Hex(MetalSource()));
  const std::string_view src = MetalSource();
  EXPECT_NE(src.find("#ifndef EFFECT"), std::string_view::npos);
  // The vertex shader must come before the EFFECT guard, and the effect entry points after it.
  EXPECT_LT(src.find("vertex VSOut vs("), src.find("#ifndef EFFECT"));
  for (const char* entry : {"fragment PSOut ps(", "vertex PassOut passVS(", "fragment float4 down(",
                            "fragment float4 blur("}) {
    EXPECT_GT(src.find(entry), src.find("#ifndef EFFECT")) << entry;
  }
  // The syntax check runs only if clang-19 is on the path. It compiles the Metal source as C++17
  // against the shim headers.
  if (std::system("command -v clang-19 >/dev/null 2>&1") != 0) GTEST_SKIP() << "clang-19 is not installed";
  const std::string path = ::testing::TempDir() + "instance.metal";
  std::ofstream(path) << src;
  const std::string cmd = "clang-19 -fsyntax-only -x c++ -std=c++17 -Wno-unknown-attributes -Itestdata/metalshim " +
                          path + " 2>&1";
  EXPECT_EQ(std::system(cmd.c_str()), 0) << cmd;
}

}  // namespace
}  // namespace velk::gpu
