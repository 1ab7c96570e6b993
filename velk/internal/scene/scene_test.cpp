/*
 * Checks the scene package's value helpers and image handling against worked numbers: radius
 * fitting, border insets, glyph coverage correction, colour and rectangle arithmetic, byte
 * rounding and Oklab, the canvas walk of EachCanvas, what Reset keeps and drops, how NewImage
 * shares or converts pixels, versions on Resize, unique ids across threads, and the process exit
 * on bad buffers. Most tests are tables whose rows run under SCOPED_TRACE, so a failing row is
 * named. Rect literals read x, y, width, height; IRect literals read as min and max corners, as
 * the PixelBox and moved-image rows show.
 */
#include "velk/internal/scene/scene.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace velk::scene {
namespace {

TEST(RadiiTest, FitRadii) {
  struct Row {
    std::string name;
    Rect r;
    Float4 radii, want;
  };
  // A 10-wide box holds top corners of 10 and 10 (sum 20), so the factor is 10/20 = 0.5 and gives
  // 5, 5. In a 40×10 box the left and right sides (10 + 10 against 10) are tightest, which halves
  // all four corners to 5 although the top would allow 40. A zero-size box scales every radius to
  // 0.
  const std::vector<Row> rows = {
      {"too round for the width", {0, 0, 10, 100}, {10, 10, 0, 0}, {5, 5, 0, 0}},
      {"fits", {0, 0, 100, 100}, {10, 20, 30, 40}, {10, 20, 30, 40}},
      {"negative comes back as 0", {0, 0, 100, 100}, {-5, 10, 10, 10}, {0, 10, 10, 10}},
      {"the tightest side sets the factor", {0, 0, 40, 10}, {10, 10, 10, 10}, {5, 5, 5, 5}},
      {"zero size", {0, 0, 0, 0}, {4, 4, 4, 4}, {0, 0, 0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(FitRadii(r.r, r.radii), r.want);
  }
}

TEST(RadiiTest, InnerRadii) {
  struct Row {
    std::string name;
    Float4 radii, border;
    Rect want_rect;
    Float4 want;
  };
  // The outer box is 0, 0, 100, 50; borders 2, 4, 2, 4 give an inner box at (4, 2) of 100−4−4 = 92
  // by 50−2−2 = 46. Each inner corner loses the wider of its two borders: with borders 1, 2, 3, 4
  // the corners lose 4, 2, 3 and 4, giving 6, 8, 7, 6. A radius of 3 under a border of 4 stops at
  // 0, and a negative radius keeps its sign (−10 becomes −6).
  const std::vector<Row> rows = {
      {"uniform", {10, 10, 10, 10}, {2, 4, 2, 4}, {4, 2, 92, 46}, {6, 6, 6, 6}},
      {"continuous keeps the mark", {-10, -10, -10, -10}, {2, 4, 2, 4}, {4, 2, 92, 46}, {-6, -6, -6, -6}},
      {"border wider than the radius", {3, 10, 10, 10}, {2, 4, 2, 4}, {4, 2, 92, 46}, {0, 6, 6, 6}},
      {"per corner", {10, 10, 10, 10}, {1, 2, 3, 4}, {4, 1, 94, 46}, {6, 8, 7, 6}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto [rect, radii] = InnerRadii({0, 0, 100, 50}, r.radii, r.border);
    EXPECT_EQ(rect, r.want_rect);
    EXPECT_EQ(radii, r.want);
  }
}

TEST(CoverageTest, FixedPoints) {
  const std::array<float, 3> black{0, 0, 0}, white{1, 1, 1};
  const Float4 none{}, ratios{0.1f, -0.2f, 0.3f, 0.05f};
  // With zero contrast, zero boost and all-zero ratios the coverage comes back exactly as given,
  // for plain and subpixel glyphs alike.
  for (float a : {0.0f, 0.25f, 0.5f, 0.9f, 1.0f}) {
    SCOPED_TRACE(a);
    EXPECT_EQ(TextCoverage(a, 0, 0, black, none), a) << "no correction";
    EXPECT_EQ(SubpixelCoverage({a, a, a}, 0, 0, white, none), (std::array<float, 3>{a, a, a}));
  }
  // Coverage 0 and 1 stay fixed for every contrast, boost and ratio tried here.
  for (float contrast : {0.0f, 0.5f, 2.0f}) {
    for (float boost : {0.0f, 0.5f}) {
      EXPECT_EQ(TextCoverage(0, contrast, boost, black, ratios), 0);
      EXPECT_EQ(TextCoverage(1, contrast, boost, black, ratios), 1);
    }
  }
  // Dark text gains contrast, light text does not.
  EXPECT_GT(TextCoverage(0.5f, 1, 0, black, none), 0.5f);
  EXPECT_EQ(TextCoverage(0.5f, 1, 0, white, none), 0.5f);
  // For black text at coverage 0.5 with contrast 1, the expected value is 0.5·2/1.5 ≈ 0.667.
  EXPECT_FLOAT_EQ(TextCoverage(0.5f, 1, 0, black, none), 0.5f * 2 / 1.5f);
  // The subpixel form takes each channel's own colour component.
  const auto sub = SubpixelCoverage({0.5f, 0.5f, 0.5f}, 0, 0, {0, 1, 0}, {1, 0, 0, 0});
  // With ratios (1, 0, 0, 0) and colour (0, 1, 0), the red channel of colour 0 stays at 0.5, while
  // the green channel of colour 1 rises to 0.5 + 0.25·0.5 = 0.625.
  EXPECT_FLOAT_EQ(sub[0], 0.5f);
  EXPECT_FLOAT_EQ(sub[1], 0.5f + 0.25f * 0.5f);
}

TEST(ValuesTest, ColorsAndRects) {
  // Premul scales the channels to 0 to 1 and multiplies them by alpha: alpha 51 is 51/255 = 0.2,
  // so white at that alpha gives 0.2 in red and in alpha.
  EXPECT_EQ((Color{255, 128, 0, 255}).Premul(), (Float4{1, 128.0f / 255, 0, 1}));
  const Float4 half = Color{255, 255, 255, 51}.Premul();
  EXPECT_FLOAT_EQ(half[0], 0.2f);
  EXPECT_FLOAT_EQ(half[3], 0.2f);

  struct Row {
    std::string name;
    Rect a, b, want;
  };
  // A rectangle that misses the other or only touches it intersects to a zero-size box at the
  // other's origin, which Empty then reports.
  const std::vector<Row> rows = {
      {"overlap", {0, 0, 10, 10}, {5, 5, 10, 10}, {5, 5, 5, 5}},
      {"touching edge", {0, 0, 10, 10}, {10, 0, 10, 10}, {10, 0, 0, 0}},
      {"apart", {0, 0, 10, 10}, {20, 30, 5, 5}, {20, 30, 0, 0}},
      {"inside", {0, 0, 10, 10}, {2, 3, 4, 5}, {2, 3, 4, 5}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.a.Intersect(r.b), r.want);
  }
  EXPECT_TRUE((Rect{0, 0, 10, 10}).Intersect({10, 0, 10, 10}).Empty());
  EXPECT_TRUE((Rect{0, 0, -1, 10}).Empty());
  // Contains is half-open: the left and top edges are inside, but the right edge x = 1 is not.
  EXPECT_TRUE((Rect{0, 0, 1, 1}).Contains(0, 0.999f));
  EXPECT_FALSE((Rect{0, 0, 1, 1}).Contains(1, 0));

  EXPECT_TRUE(HasStops(Paint::LinearStops));
  EXPECT_TRUE(HasStops(Paint::ConicOklab));
  EXPECT_FALSE(HasStops(Paint::Stripes));

  // PixelBox widens to whole pixels: x from 0.5 to 1.5 becomes 0 to 2, and y from −0.5 to 0.5
  // becomes −1 to 1.
  EXPECT_EQ(PixelBox({0.5f, -0.5f, 1, 1}), (IRect{0, -1, 2, 1}));
  // Union with an empty box leaves the other box as it is. Boxes that share only the edge x = 4
  // neither intersect nor overlap.
  EXPECT_EQ((IRect{0, 0, 4, 4}).Union({}), (IRect{0, 0, 4, 4}));
  EXPECT_EQ((IRect{0, 0, 4, 4}).Intersect({4, 0, 8, 4}), (IRect{}));
  EXPECT_FALSE((IRect{0, 0, 4, 4}).Overlaps({4, 0, 8, 4}));
}

TEST(ValuesTest, ToByteAndOklab) {
  struct Row {
    float v;
    std::uint8_t want;
  };
  // The rows trace floor(255·v + 0.5): 0.001 gives 0.755, so 0; 0.002 gives 1.01, so 1; 0.5 gives
  // 128; 0.998 gives 254.99, so 254; 0.999 gives 255.2, so 255. Values outside 0 to 1 clamp.
  for (const Row& r : std::vector<Row>{{-1, 0}, {0, 0}, {0.001f, 0}, {0.002f, 1}, {0.5f, 128}, {0.998f, 254},
                                       {0.999f, 255}, {1, 255}, {7, 255}}) {
    SCOPED_TRACE(r.v);
    EXPECT_EQ(ToByte(r.v), r.want);
  }
  // White maps to lightness 1 with no chroma and black to all zeros; red is checked against fixed
  // expected values to within 1e-4.
  const auto white = Oklab({255, 255, 255, 255});
  EXPECT_NEAR(white[0], 1, 1e-4);
  EXPECT_NEAR(white[1], 0, 1e-4);
  EXPECT_NEAR(white[2], 0, 1e-4);
  EXPECT_EQ(Oklab({0, 0, 0, 255}), (std::array<float, 3>{0, 0, 0}));
  const auto red = Oklab({255, 0, 0, 255});
  EXPECT_NEAR(red[0], 0.62796, 1e-4);
  EXPECT_NEAR(red[1], 0.22486, 1e-4);
  EXPECT_NEAR(red[2], 0.12585, 1e-4);
}

// A canvas: a fresh image with a scene of its own and no pixels.
std::shared_ptr<Image> canvas() {
  auto im = std::make_shared<Image>();
  im->Scene = std::make_shared<Scene>();
  return im;
}

// An Image op with every other field at its zero value; the image may be null.
Op imageOp(std::shared_ptr<Image> im) {
  Op op;
  op.Kind = Kind::Image;
  op.Image = std::move(im);
  return op;
}

TEST(SceneTest, EachCanvas) {
  auto a = canvas(), b = canvas(), c = canvas(), listed = canvas();
  auto plain = std::make_shared<Image>();
  // a shows b; b shows c; c shows a (a cycle).
  a->Scene->Ops.push_back(imageOp(b));
  b->Scene->Ops.push_back(imageOp(c));
  c->Scene->Ops.push_back(imageOp(a));
  // The expected walk: listed comes first from Canvases, and plain has no scene, so it is skipped.
  // a needs b and b needs c, and c's reference back to a is not followed again, so c, b and a come
  // out in that order. listed, b and the null entries in the ops and the effect add nothing more.
  Scene s;
  s.Canvases = {listed};
  s.Ops = {imageOp(plain), imageOp(a), imageOp(listed), imageOp(nullptr)};
  EffectOp e;
  e.Images = {nullptr, b, nullptr, listed};
  s.Effects = {e};
  std::vector<const Image*> order;
  s.EachCanvas([&](const std::shared_ptr<Image>& im) { order.push_back(im.get()); });
  EXPECT_EQ(order, (std::vector<const Image*>{listed.get(), c.get(), b.get(), a.get()}));
  // Break the cycle so the test frees what it made.
  c->Scene->Ops.clear();
}

TEST(SceneTest, ResetKeepsStorageAndDropsReferences) {
  Scene s;
  s.Scale = 2;
  Atlas atlas(1, 16, 16);
  s.MaskAtlas = &atlas;
  s.Text.Contrast = 0.5f;
  auto im = std::make_shared<Image>();
  s.Ops.resize(100);
  s.Ops[3].Image = im;
  s.Glyphs.resize(50);
  s.Effects.resize(3);
  s.Effects[1].Images[0] = im;
  s.Canvases = {im};
  s.Words.resize(10);
  s.Drawn = {4, 5};
  // Four owners: the local im, Ops[3], the effect's first image slot and Canvases. After Reset
  // only the local one is left.
  ASSERT_EQ(im.use_count(), 4);
  // The old data pointer shows whether Reset kept the allocation, because the next emplace must
  // land in the same buffer.
  const auto* ops = s.Ops.data();
  s.Reset(640, 480, {1, 2, 3, 4});
  EXPECT_EQ(im.use_count(), 1) << "nothing stays referenced";
  EXPECT_TRUE(s.Ops.empty());
  EXPECT_TRUE(s.Glyphs.empty());
  EXPECT_TRUE(s.Words.empty());
  EXPECT_GE(s.Ops.capacity(), 100u);
  s.Ops.emplace_back();
  EXPECT_EQ(s.Ops.data(), ops) << "storage is reused";
  EXPECT_EQ(s.Width, 640);
  EXPECT_EQ(s.Clear, (Color{1, 2, 3, 4}));
  EXPECT_EQ(s.Drawn, (IPoint{}));
  EXPECT_EQ(s.Scale, 2);
  EXPECT_EQ(s.MaskAtlas, &atlas);
  EXPECT_EQ(s.Text.Contrast, 0.5f);
}

TEST(ImageTest, NewImageSharesOrCopies) {
  std::vector<std::uint8_t> pix(2 * 2 * 4, 7);
  const auto* data = pix.data();
  // Stride 8 is exactly 4·2 bytes and the bounds start at the origin, so the vector is moved in
  // whole.
  auto shared = NewImage({{0, 0, 2, 2}, 8, ColorModel::RGBA, std::move(pix)});
  EXPECT_EQ(shared->Pix.data(), data) << "a tight premultiplied buffer is taken as it is";
  EXPECT_EQ(shared->W, 2);
  EXPECT_EQ(shared->Version(), 1u);
  EXPECT_EQ(shared->PixVersion, 0u);
  EXPECT_FALSE(shared->Scene);

  // Padded rows: copied.
  std::vector<std::uint8_t> padded{1, 2, 3, 4, 9, 9, 5, 6, 7, 8, 9, 9};
  // Stride 6 for a one-pixel-wide row carries two padding bytes (the 9s), which the copy drops.
  auto copy = NewImage({{0, 0, 1, 2}, 6, ColorModel::RGBA, padded});
  EXPECT_EQ(copy->Pix, (std::vector<std::uint8_t>{1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_NE(copy->ID(), shared->ID());
  EXPECT_GT(copy->ID(), 0u);

  // A source not at the origin: copied, its first pixel at (0, 0).
  auto moved = NewImage({{3, 4, 4, 5}, 4, ColorModel::RGBA, std::vector<std::uint8_t>{1, 2, 3, 4}});
  // Bounds from (3, 4) to (4, 5) make one pixel, so W is 1.
  EXPECT_EQ(moved->W, 1);
  EXPECT_EQ(moved->Pix, (std::vector<std::uint8_t>{1, 2, 3, 4}));

  struct Row {
    std::string name;
    ColorModel model;
    std::vector<std::uint8_t> in, want;
  };
  // Each source is one pixel. Straight alpha is premultiplied per channel: 255·128/255 = 128 and
  // 128·128/255 ≈ 64, while alpha 0 zeroes the colour. RGB and Gray gain alpha 255, and an Alpha
  // byte becomes premultiplied white, with all four bytes equal to it.
  const std::vector<Row> rows = {
      {"straight alpha premultiplied", ColorModel::NRGBA, {255, 128, 0, 128}, {128, 64, 0, 128}},
      {"opaque straight", ColorModel::NRGBA, {10, 20, 30, 255}, {10, 20, 30, 255}},
      {"transparent straight", ColorModel::NRGBA, {10, 20, 30, 0}, {0, 0, 0, 0}},
      {"rgb", ColorModel::RGB, {10, 20, 30}, {10, 20, 30, 255}},
      {"gray", ColorModel::Gray, {77}, {77, 77, 77, 255}},
      {"alpha", ColorModel::Alpha, {77}, {77, 77, 77, 77}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto im = NewImage({{0, 0, 1, 1}, static_cast<std::int64_t>(r.in.size()), r.model, r.in});
    EXPECT_EQ(im->Pix, r.want);
  }
}

TEST(ImageTest, Resize) {
  auto im = NewImage({{0, 0, 4, 4}, 16, ColorModel::RGBA, std::vector<std::uint8_t>(64, 3)});
  const auto* data = im->Pix.data();
  // Each Resize bumps the version: it goes from 1 to 2 here, then to 3 after the 8×8 resize and to
  // 4 after Changed.
  im->Resize(2, 2);
  EXPECT_EQ(im->Pix.size(), 16u);
  EXPECT_EQ(im->Pix.data(), data) << "a smaller size keeps the buffer";
  EXPECT_EQ(im->Pix[0], 3);
  EXPECT_EQ(im->Version(), 2u);
  im->Resize(8, 8);
  EXPECT_EQ(im->Pix.size(), 256u);
  EXPECT_EQ(im->Pix[0], 0) << "a larger buffer starts zeroed";
  im->Changed();
  EXPECT_EQ(im->Version(), 4u);

  auto c = canvas();
  // A canvas gets the new size and version but no pixel buffer.
  c->Resize(100, 50);
  EXPECT_TRUE(c->Pix.empty()) << "a canvas without pixels stays without";
  EXPECT_EQ(c->W, 100);
  EXPECT_EQ(c->Version(), 2u);
}

// Images may be made on any thread: ids stay unique.
TEST(ImageTest, IdsFromManyThreads) {
  // 4 threads × 200 images must give 800 distinct ids, none of them 0.
  constexpr int kThreads = 4, kEach = 200;
  std::vector<std::vector<std::uint64_t>> ids(kThreads);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&ids, t] {
      for (int i = 0; i < kEach; ++i) {
        ids[static_cast<std::size_t>(t)].push_back(
            NewImage({{0, 0, 1, 1}, 4, ColorModel::RGBA, std::vector<std::uint8_t>(4)})->ID());
      }
    });
  }
  for (auto& th : threads) th.join();
  std::set<std::uint64_t> all;
  for (const auto& l : ids) all.insert(l.begin(), l.end());
  EXPECT_EQ(all.size(), static_cast<std::size_t>(kThreads * kEach));
  EXPECT_EQ(all.count(0), 0u);
}

TEST(ImageDeathTest, Misuse) {
  // At 4 bytes each, 4 pixels make 16 bytes, more than the stride of 8, so the first call dies on
  // the stride. A 4×2 image at stride 16 needs 32 bytes, and 20 is too few, so the second dies on
  // what it needs.
  EXPECT_DEATH(NewImage({{0, 0, 4, 1}, 8, ColorModel::RGBA, std::vector<std::uint8_t>(16)}), "stride");
  EXPECT_DEATH(NewImage({{0, 0, 4, 2}, 16, ColorModel::RGBA, std::vector<std::uint8_t>(20)}), "needs");
}

}  // namespace
}  // namespace velk::scene
