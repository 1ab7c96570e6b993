// A toolkit window drawing through the Metal renderer, on the fake Metal:
// the host's frames reach presented drawables, and a renderer that cannot be
// made leaves the window drawing in software.
#include <gtest/gtest.h>

#include "velk/internal/gpu/metal/metaltest/fake.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

struct MetalWindow : ::testing::Test {
  void SetUp() override { fake.SetBounds({0, 0, 64, 48}); }
  void TearDown() override { detail::setNewGPURenderer(nullptr); }

  // The window host makes its renderer through the Metal factory over the fake.
  void useMetal() {
    detail::setNewGPURenderer([this](std::uintptr_t layer) { return detail::newMetalRenderer(layer, &fake.Bind()); });
  }

  metal::metaltest::FakeMetal fake;
};

TEST_F(MetalWindow, FramesArePresentedThroughMetal) {
  useMetal();
  uitest::Window w({64, 48, 1});
  w.Surface().SetNative({.Layer = fake.Superlayer});
  w.Attach([](Context& c) { Box(c).Size(20, 10).Background(RGBA(200, 30, 30)); });
  w.Settle();
  w.Frame();
  EXPECT_FALSE(fake.Presented().empty()) << "the frame went to a Metal drawable";
}

TEST_F(MetalWindow, CapabilitiesAndReleaseMapOntoTheRenderer) {
  auto r = detail::newMetalRenderer(fake.Superlayer, &fake.Bind());
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_TRUE((*r)->HasReady());
  EXPECT_TRUE((*r)->HasSetWide());
  EXPECT_TRUE((*r)->Ready([] {})) << "a fresh layer has a drawable";
  (*r)->Release();
  (*r)->Release();  // twice is harmless, and so is the destructor after it
}

TEST_F(MetalWindow, WithoutAMetalDeviceTheWindowDrawsInSoftware) {
  fake.NoDevice = true;
  useMetal();
  EXPECT_FALSE(detail::newMetalRenderer(fake.Superlayer, &fake.Bind()));
  EXPECT_FALSE(detail::newMetalRenderer(0, &fake.Bind())) << "no layer, no renderer";

  uitest::Window w({64, 48, 1});
  w.Surface().SetNative({.Layer = fake.Superlayer});
  w.Attach([](Context& c) { Box(c).Size(20, 10).Background(RGBA(200, 30, 30)); });
  w.Settle();
  w.Frame();
  EXPECT_TRUE(fake.Presented().empty());
  const raster::Image img = w.Capture();
  ASSERT_GE(img.Pix.size(), 4U);
  EXPECT_EQ(img.Pix[2], 200) << "the software renderer drew the box (blue, green, red, alpha)";
}

}  // namespace
}  // namespace velk::ui
