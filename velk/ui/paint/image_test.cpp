#include "velk/ui/paint/image.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "base/error.h"
#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/scene/scene.h"
#include "velk/ui/core/handle.h"
#include "velk/ui/paint/bitmap.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// The example at the head of bitmap.h, kept compiling.
[[maybe_unused]] base::Result<Element> decodedImage(Context& c, std::span<const std::byte> bytes) {
  std::shared_ptr<ui::Bitmap> bm = BASE_TRY(ui::DecodeBitmap(bytes));
  return ui::Image(c, *bm).Size(64, 64);
}

// A w × h bitmap, its left half red and its right half blue, opaque.
Bitmap halves(std::int64_t w, std::int64_t h) {
  scene::DecodedImage d;
  d.Bounds = {0, 0, w, h};
  d.Stride = w * 4;
  d.Pix.resize(static_cast<std::size_t>(w * h * 4));
  for (std::int64_t y = 0; y < h; ++y)
    for (std::int64_t x = 0; x < w; ++x) {
      std::uint8_t* p = &d.Pix[static_cast<std::size_t>((y * w + x) * 4)];
      p[0] = x < w / 2 ? 255 : 0, p[2] = x < w / 2 ? 0 : 255, p[3] = 255;
    }
  return Bitmap(scene::NewImage(std::move(d)), true);
}

struct Rgb {
  int r, g, b;
};

// The captured pixel at (x, y); captures keep blue first in memory.
Rgb at(const raster::Image& img, int x, int y) {
  const std::uint8_t* p = &img.Pix[static_cast<std::size_t>(y * img.Stride + x * 4)];
  return {p[2], p[1], p[0]};
}

// An image element sized by the program takes each fit: the picture's red
// and blue halves land where the fit puts them, the box's rest stays white.
TEST(ImageElement, EachFit) {
  const Bitmap wide = halves(80, 20), small = halves(20, 10);
  constexpr Rgb red{255, 0, 0}, blue{0, 0, 255}, white{255, 255, 255};
  struct Probe {
    int x, y;
    Rgb want;
  };
  struct Case {
    const char* name;
    const Bitmap* bm;
    Fit fit;
    std::vector<Probe> probes;
  };
  const Case cases[] = {
      // 40 × 10, centred vertically.
      {"contain", &wide, FitContain, {{5, 20, red}, {35, 20, blue}, {20, 5, white}, {20, 35, white}}},
      // 160 × 40, centred: the middle of the picture, half red, half blue.
      {"cover", &wide, FitCover, {{5, 5, red}, {35, 35, blue}, {18, 20, red}, {22, 20, blue}}},
      // Stretched to the whole box.
      {"fill", &wide, FitFill, {{5, 5, red}, {35, 35, blue}, {5, 35, red}, {35, 5, blue}}},
      // Larger than the box: reduced as contain.
      {"scale-down", &wide, FitScaleDown, {{5, 20, red}, {35, 20, blue}, {20, 5, white}}},
      // Smaller than the box: its own size, centred.
      {"scale-down-small", &small, FitScaleDown, {{12, 20, red}, {28, 20, blue}, {5, 20, white}, {20, 12, white}}},
      // Its own size, centred: 80 × 20 cut to the box.
      {"none", &wide, FitNone, {{5, 20, red}, {35, 20, blue}, {20, 5, white}, {20, 35, white}}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uitest::Window w({40, 40, 1});
    w.Attach([&](Context& c) {
      Theme t = *c.Theme();
      t.Background = {255, 255, 255, 255};
      c.SetTheme(t);
      Box(c).Size(40, 40).Children([&] { Image(c, *k.bm).Size(40, 40).Fit(k.fit); });
    });
    w.Frame();
    const raster::Image img = w.Capture();
    raster::rastertest::Save(img, std::string("ui-image-") + k.name);
    for (const Probe& p : k.probes) {
      SCOPED_TRACE(testing::Message() << "at " << p.x << "," << p.y);
      const Rgb got = at(img, p.x, p.y);
      EXPECT_NEAR(got.r, p.want.r, 2);
      EXPECT_NEAR(got.g, p.want.g, 2);
      EXPECT_NEAR(got.b, p.want.b, 2);
    }
  }
}

// Without a size an image takes its picture's natural size; with one side
// set, the other follows the picture's aspect ratio; an empty source is
// empty.
TEST(ImageElement, IntrinsicSize) {
  const Bitmap wide = halves(80, 20);
  struct Case {
    const char* name;
    float width;  // 0: none set
    const Bitmap* bm;
    float wantW, wantH;
  };
  const Case cases[] = {
      {"natural", 0, &wide, 80, 20},
      {"width set", 40, &wide, 40, 10},
      {"empty", 0, nullptr, 0, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    uitest::Window w({200, 200, 1});
    Handle h;
    Rect got;
    w.Attach([&](Context& c) {
      Column(c).AlignItems(AlignStart).Children([&] {
        Element e = k.bm ? Image(c, *k.bm) : Image(c, ImageSource());
        if (k.width > 0) e.Width(k.width);
        e.Bind(h);
      });
      got = h.Bounds(c);
    });
    w.Frame();
    w.Frame();
    EXPECT_FLOAT_EQ(got.W, k.wantW);
    EXPECT_FLOAT_EQ(got.H, k.wantH);
  }
}

}  // namespace
}  // namespace velk::ui
