// Textures: gradient stops, backdrops, atlases, images, canvases, blurred
// images and the sweep of idle ones.
#include <algorithm>

#include "velk/internal/gpu/metal/fixture_test.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/png.h"

namespace velk::metal {
namespace {

// Entries as the fake records them in its call log, used to find uploads and command-buffer waits.
constexpr const char* kUpload = "MTLTexture replaceRegion:mipmapLevel:withBytes:bytesPerRow:";
constexpr const char* kWait = "MTLCommandBuffer waitUntilCompleted";

// The waits for command buffers among calls [from, the first upload after from).
int waitsBeforeUpload(const std::vector<std::string>& calls, std::size_t from) {
  int waits = 0;
  for (std::size_t i = from; i < calls.size(); i++) {
    if (calls[i] == kUpload) return waits;
    if (calls[i] == kWait) waits++;
  }
  // No upload found from `from` onward.
  return -1;
}

std::shared_ptr<scene::Image> picture(std::int64_t w, std::int64_t h, std::uint8_t tone) {
  auto img = std::make_shared<scene::Image>();
  img->Resize(w, h);
  for (std::size_t i = 0; i < img->Pix.size(); i += 4) {
    // Red is tone, green varies with the byte offset, blue is 40, alpha is 255. Changed then gives
    // the image a new version.
    img->Pix[i] = tone, img->Pix[i + 1] = static_cast<std::uint8_t>(i % 251), img->Pix[i + 2] = 40, img->Pix[i + 3] = 255;
  }
  img->Changed();
  return img;
}

// Draws the whole image into r with a white colour.
scene::Op imageOp(const std::shared_ptr<scene::Image>& img, scene::Rect r) {
  scene::Op op;
  op.Kind = scene::Kind::Image;
  op.Rect = r;
  op.Image = img;
  op.Src = {0, 0, static_cast<float>(img->W), static_cast<float>(img->H)};
  op.Color = {255, 255, 255, 255};
  return op;
}

TEST_F(MetalTest, StopsTexture) {
  auto r = NewRenderer();
  rendererState& st = r->state();
  drawState d;
  // 1025 stops of four floats each need 2 rows of 1024, so the list is padded to 1024·2·4 = 8192
  // floats.
  d.b.Stops.assign(1025 * 4, 0.5f);
  objc::Pool pool(fake->Bind().rt);
  ASSERT_FALSE(st.syncStops(d));
  const auto t = fake->Texture(st.stopsTex);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->W, 1024);
  EXPECT_EQ(t->H, 2);
  EXPECT_EQ(t->Format, 125u);
  EXPECT_EQ(d.b.Stops.size(), 8192u);
  // Smaller lists keep the texture; none binds none.
  d.b.Stops.assign(8, 1.0f);
  ASSERT_FALSE(st.syncStops(d));
  EXPECT_EQ(fake->Texture(st.stopsTex)->H, 2);
  d.b.Stops.clear();
  ASSERT_FALSE(st.syncStops(d));
  EXPECT_EQ(st.stopsTex, 0u);
  // Only stops-format textures fail from here on. 3000 stops need 3 rows, more than the 2 held, so
  // a new texture is requested and fails.
  fake->FailTexture = [](auto, auto, auto format) { return format == 125; };
  d.b.Stops.assign(4 * 3000, 1.0f);
  auto err = st.syncStops(d);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "metal: cannot create the texture of the stops of gradients");
}

TEST_F(MetalTest, BackdropTextures) {
  auto r = NewRenderer();
  rendererState& st = r->state();
  objc::Pool pool(fake->Bind().rt);
  gpu::Builder b;
  // Quarter headroom: 51×20 becomes 63×25, then 100×40 becomes 125×50. Both textures share the
  // size and the backdrop format.
  b.Backdrops.push_back({{0, 0, 101, 40}, 2, 0, 0});  // 51 × 20 texels
  ASSERT_FALSE(st.fitBackdrop(b));
  EXPECT_EQ(st.formats[0].backdrop[0].w, 63);
  EXPECT_EQ(st.formats[0].backdrop[0].h, 25);
  b.Backdrops.push_back({{0, 0, 100, 40}, 1, 0, 0});  // 100 × 40
  ASSERT_FALSE(st.fitBackdrop(b));
  for (const texture& t : st.formats[0].backdrop) {
    EXPECT_EQ(t.w, 125);
    EXPECT_EQ(t.h, 50);
    const auto ft = fake->Texture(t.tex);
    ASSERT_TRUE(ft);
    EXPECT_EQ(ft->Usage, 5u);
    EXPECT_EQ(ft->Format, 80u);
  }
  fake->FailTexture = [](auto w, auto, auto) { return w > 200; };
  // A 300-wide grid asks for 375 texels wide, which the fake refuses, leaving backdrop[0] empty.
  b.Backdrops.push_back({{0, 0, 300, 40}, 1, 0, 0});
  auto err = st.fitBackdrop(b);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "metal: cannot create a backdrop texture");
  EXPECT_EQ(st.formats[0].backdrop[0].tex, 0u);
}

TEST_F(MetalTest, AtlasUploadsWaitForBothFrames) {
  scene::Atlas atlas(1, 64, 64);
  auto r = NewRenderer();
  auto frame = [&](int i) {
    scene::Scene s = Cards(i);
    s.MaskAtlas = &atlas;
    return r->Render(s);
  };
  ASSERT_FALSE(frame(0));
  const Handle first = r->state().mask.tex;
  ASSERT_FALSE(frame(1));
  // A 4×4 block is put before frame 2, so that frame uploads only this rectangle into the texture
  // made at frame 0.
  const auto at = atlas.Alloc(4, 4);
  ASSERT_TRUE(at);
  const std::vector<std::uint8_t> bits(16, 200);
  atlas.Put(at->X, at->Y, 4, 4, bits, 4);
  const std::size_t from = fake->Runtime.Calls().size();
  ASSERT_FALSE(frame(2));
  // Frame 2 waited for its own slot's frame, then for the other one.
  EXPECT_EQ(waitsBeforeUpload(fake->Runtime.Calls(), from), 2);
  EXPECT_EQ(r->state().mask.tex, first);
  const auto t = fake->Texture(first);
  ASSERT_TRUE(t);
  EXPECT_EQ(t->Uploads, 2);  // whole at first, then the rectangle
  EXPECT_EQ(t->Bytes[static_cast<std::size_t>(at->Y * 64 + at->X)], 200);
  // A grown atlas is a new texture of the new size.
  ASSERT_TRUE(atlas.Grow());
  ASSERT_FALSE(frame(3));
  // The old texture is released once replaced.
  EXPECT_NE(r->state().mask.tex, first);
  EXPECT_EQ(fake->Texture(r->state().mask.tex)->W, atlas.W);
  EXPECT_EQ(fake->Runtime.Retains(first), 0);
  // A log that no longer reaches the uploaded version: the whole atlas
  // into the texture it has.
  const Handle grown = r->state().mask.tex;
  const int uploads = fake->Texture(grown)->Uploads;
  const std::vector<std::uint8_t> dot(1, 9);
  // Many single-pixel puts since the last upload. The texture is kept and receives exactly one
  // more upload, with bytes equal to the atlas pixels.
  for (int i = 0; i < 600; i++) atlas.Put(0, 0, 1, 1, dot, 1);
  ASSERT_FALSE(frame(4));
  EXPECT_EQ(r->state().mask.tex, grown);
  EXPECT_EQ(fake->Texture(grown)->Uploads, uploads + 1);
  EXPECT_EQ(fake->Texture(grown)->Bytes, atlas.Pix);
}

TEST_F(MetalTest, ImageTextures) {
  auto img = picture(8, 6, 90);
  auto r = NewRenderer();
  auto frame = [&](int i) {
    scene::Scene s = Cards(i);
    s.Ops.push_back(imageOp(img, {30, 20, 16, 12}));
    return r->Render(s);
  };
  ASSERT_FALSE(frame(0));
  const Handle tex = r->state().images.at(img->ID()).tex;
  ASSERT_FALSE(frame(1));
  // Frame 1 sees the same version, so no second upload happens.
  EXPECT_EQ(fake->Texture(tex)->Uploads, 1);  // same version: reused
  img->Pix[0] = 7;
  img->Changed();
  const std::size_t from = fake->Runtime.Calls().size();
  ASSERT_FALSE(frame(2));
  EXPECT_EQ(waitsBeforeUpload(fake->Runtime.Calls(), from), 2);
  EXPECT_EQ(fake->Texture(tex)->Uploads, 2);
  EXPECT_EQ(fake->Texture(tex)->Bytes[0], 7);
  // A new width forces a new texture and releases the old one.
  img->Resize(10, 6);
  ASSERT_FALSE(frame(3));
  EXPECT_NE(r->state().images.at(img->ID()).tex, tex);
  EXPECT_EQ(fake->Runtime.Retains(tex), 0);
}

TEST_F(MetalTest, CanvasesRedrawOnlyOnANewVersion) {
  auto canvas = std::make_shared<scene::Image>();
  canvas->Scene = std::make_shared<scene::Scene>(Cards(0, 32, 24));
  canvas->Resize(32, 24);
  auto r = NewRenderer();
  auto frame = [&](int i) {
    scene::Scene s = Cards(i);
    s.Ops.push_back(imageOp(canvas, {20, 10, 32, 24}));
    s.Canvases.push_back(canvas);
    auto err = r->Render(s);
    return std::pair{err, s};
  };
  auto canvasDraws = [&] {
    const Handle t = r->state().canvases.at(canvas->ID()).tex.tex;
    const auto d = fake->Draws();
    return std::count_if(d.begin(), d.end(), [&](const auto& x) { return x.Target == t; });
  };
  // Frame 0 draws into the canvas texture, and the screen must match the software rasteriser
  // within 1 per channel.
  auto [e0, s0] = frame(0);
  ASSERT_FALSE(e0);
  EXPECT_GT(canvasDraws(), 0);
  const raster::Image got = fake->Screen();
  raster::Image want = raster::NewImage(kW, kH);
  raster::Render(want, s0);
  raster::rastertest::Save(got, "metal-canvas");
  int worst = 0;
  for (std::size_t i = 0; i < got.Pix.size(); i++) worst = std::max(worst, std::abs(int{got.Pix[i]} - int{want.Pix[i]}));
  EXPECT_LE(worst, 1);
  const Handle tex = r->state().canvases.at(canvas->ID()).tex.tex;
  fake->ClearDraws();
  ASSERT_FALSE(frame(1).first);
  // Same version: no draws target the canvas at frame 1.
  EXPECT_EQ(canvasDraws(), 0);
  canvas->Changed();
  ASSERT_FALSE(frame(2).first);
  EXPECT_GT(canvasDraws(), 0);
  // Changed forces a redraw into the same texture; only a resize replaces it.
  EXPECT_EQ(r->state().canvases.at(canvas->ID()).tex.tex, tex);
  canvas->Resize(40, 30);
  ASSERT_FALSE(frame(3).first);
  EXPECT_NE(r->state().canvases.at(canvas->ID()).tex.tex, tex);
  EXPECT_EQ(fake->Runtime.Retains(tex), 0);
  // Only 48-wide textures fail, so the resize to 48 surfaces the canvas error.
  fake->FailTexture = [](auto w, auto, auto) { return w == 48; };
  canvas->Resize(48, 30);
  auto err = frame(4).first;
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "metal: cannot create a canvas's texture");
}

TEST_F(MetalTest, BlurredImagePasses) {
  auto img = picture(20, 10, 120);
  auto r = NewRenderer();
  ASSERT_FALSE(r->Render(Cards()));
  rendererState& st = r->state();
  const Binding& b = fake->Bind();
  struct row {
    std::string name;
    std::int64_t radius;
    std::vector<std::string> passes;
  };
  // Radius 0 is one down pass straight into the output; radius 3 adds two blur passes, the last
  // one into the output.
  const std::vector<row> rows = {{"radius 0", 0, {"down"}}, {"radius 3", 3, {"down", "blur", "blur"}}};
  for (const row& rw : rows) {
    SCOPED_TRACE(rw.name);
    objc::Pool pool(b.rt);
    const Handle cb = send(b, st.queue, S::commandBuffer);
    fake->ClearDraws();
    // Reset so each row takes blurred[0].
    st.used = 0;
    // A 20×10 area with Down 2 is a 10×5 grid, hence the scissor and the output width of 10.
    const scene::Backdrop bd{{0, 0, 20, 10}, 2, 1.5f, rw.radius};
    const Handle out = st.blurImage(cb, *img, bd);
    ASSERT_NE(out, 0u);
    const auto draws = fake->Draws();
    std::vector<std::string> passes;
    for (const auto& d : draws) passes.push_back(d.Function);
    EXPECT_EQ(passes, rw.passes);
    EXPECT_EQ(draws.back().Target, out);
    EXPECT_EQ(draws.front().Pass.Mode, 1);
    EXPECT_EQ(draws.front().Scissor, (gpu::Scissor{0, 0, 10, 5}));
    EXPECT_EQ(fake->Texture(out)->W, 10);
  }
}

TEST_F(MetalTest, SweepDropsIdleImages) {
  // The fake skips execution, recording and logging for all 360 frames.
  fake->Execute = false;
  fake->Record = false;
  fake->Runtime.SetLogging(false);
  auto old_img = picture(4, 4, 10), recent = picture(4, 4, 20);
  auto transient = std::make_shared<scene::Image>();
  transient->Scene = std::make_shared<scene::Scene>(Cards(0, 8, 8));
  transient->Resize(8, 8);
  transient->Transient = true;
  auto kept = std::make_shared<scene::Image>();
  kept->Scene = std::make_shared<scene::Scene>(Cards(0, 8, 8));
  kept->Resize(8, 8);
  auto r = NewRenderer();
  rendererState& st = r->state();
  for (int i = 1; i <= 360; i++) {
    if (i == 300) kept.reset();  // its image gone: dropped at the next sweep
    scene::Scene s = Cards(i % 2);
    if (i == 1) s.Ops.push_back(imageOp(old_img, {0, 0, 4, 4}));
    if (i == 100) s.Ops.push_back(imageOp(recent, {0, 0, 4, 4}));
    if (i == 2) {
      s.Ops.push_back(imageOp(kept, {0, 0, 8, 8}));
      s.Canvases.push_back(kept);
    }
    if (i == 200) {
      s.Ops.push_back(imageOp(transient, {0, 0, 8, 8}));
      s.Canvases.push_back(transient);
    }
    ASSERT_FALSE(r->Render(s));
    // The frame counter matches i after each Render, so the frame numbers in the comments below
    // are loop indices.
    ASSERT_EQ(st.frame, static_cast<std::uint64_t>(i));
    if (i == 240) {
      EXPECT_TRUE(st.images.contains(old_img->ID()));  // drawn at 1: 239 frames idle
      EXPECT_TRUE(st.images.contains(recent->ID()));
      EXPECT_FALSE(st.canvases.contains(transient->ID()));  // not shown in the sweep's frame
      EXPECT_EQ(st.canvases.size(), 1u);                     // the other one is kept while its image lives
    }
  }
  // By the end, both pixel images have been idle long enough to be dropped, and no canvas remains.
  EXPECT_FALSE(st.images.contains(old_img->ID()));
  EXPECT_FALSE(st.images.contains(recent->ID()));
  EXPECT_TRUE(st.canvases.empty());
}

}  // namespace
}  // namespace velk::metal
