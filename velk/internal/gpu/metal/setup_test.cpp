// Binding, renderer creation, the shader library and the effect source.
#include <algorithm>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/metal/fixture_test.h"

namespace velk::metal {
namespace {

// Matches whole entries only, so a call recorded with a different prefix or suffix does not count
// as found.
bool called(const std::vector<std::string>& calls, std::string_view what) {
  return std::find(calls.begin(), calls.end(), what) != calls.end();
}

// Each row starts from a fresh fake and removes one library or symbol before Load, so exactly one
// piece is missing per case. The expected text must match exactly. For a missing library, the path
// appears twice: once in the binding's own words and once inside the loader's error text.
TEST_F(MetalTest, BindingErrors) {
  struct row {
    std::string name;
    std::function<void(metaltest::FakeMetal&)> breakIt;
    std::string want;
  };
  const std::vector<row> rows = {
      {"no libobjc", [](auto& f) { f.Loader.RemoveLibrary(kObjcPath); },
       "metal: cannot load /usr/lib/libobjc.A.dylib: /usr/lib/libobjc.A.dylib: image not found"},
      {"no Metal", [](auto& f) { f.Loader.RemoveLibrary(kMetalPath); },
       "metal: cannot load /System/Library/Frameworks/Metal.framework/Metal: "
       "/System/Library/Frameworks/Metal.framework/Metal: image not found"},
      {"no QuartzCore", [](auto& f) { f.Loader.RemoveLibrary(kQuartzCorePath); },
       "metal: cannot load /System/Library/Frameworks/QuartzCore.framework/QuartzCore: "
       "/System/Library/Frameworks/QuartzCore.framework/QuartzCore: image not found"},
      {"no objc_msgSend", [](auto& f) { f.Loader.RemoveSymbol("objc_msgSend"); },
       "metal: objc_msgSend: symbol not found"},
      {"no device factory", [](auto& f) { f.Loader.RemoveSymbol("MTLCreateSystemDefaultDevice"); },
       "metal: MTLCreateSystemDefaultDevice: symbol not found"},
      {"no extended colour space name", [](auto& f) { f.Loader.RemoveSymbol("kCGColorSpaceExtendedSRGB"); },
       "metal: kCGColorSpaceExtendedSRGB: symbol not found"},
      {"no libSystem", [](auto& f) { f.Loader.RemoveLibrary(kSystemPath); },
       "metal: cannot load /usr/lib/libSystem.B.dylib: /usr/lib/libSystem.B.dylib: image not found"},
      {"no timers", [](auto& f) { f.Loader.RemoveSymbol("CFRunLoopTimerCreate"); },
       "metal: CFRunLoopTimerCreate: symbol not found"},
      {"no common modes", [](auto& f) { f.Loader.RemoveSymbol("kCFRunLoopCommonModes"); },
       "metal: kCFRunLoopCommonModes: symbol not found"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    NewFake();
    // The fault is injected after NewFake, so it applies only to this row's fake.
    r.breakIt(*fake);
    auto b = fake->Load();
    ASSERT_FALSE(b);
    EXPECT_EQ(b.error().Text(), r.want);
  }
}

// BindingOnce keeps whatever its first Get produced. Adding the symbol back does not trigger a
// second bind, and the second Get returns the same error text.
TEST_F(MetalTest, BindingOnceKeepsTheFirstOutcome) {
  fake->Loader.RemoveSymbol("CFRelease");
  BindingOnce once;
  auto first = once.Get(fake->Loader);
  ASSERT_FALSE(first);
  EXPECT_EQ(first.error().Text(), "metal: CFRelease: symbol not found");
  // The unary plus turns the captureless lambda into a plain function pointer, which can then be
  // cast to void*.
  fake->Loader.AddSymbol(kCoreFoundationPath, "CFRelease", reinterpret_cast<void*>(+[](const void*) {}));
  auto again = once.Get(fake->Loader);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().Text(), first.error().Text());
}

// Each row makes creation fail at a different stage. Besides the message, it checks that nothing
// made before the failure survives: the device and layer retain counts return to zero, and the
// runtime's live count matches the count taken just before New.
TEST_F(MetalTest, NewErrors) {
  struct row {
    std::string name;
    std::function<void(metaltest::FakeMetal&)> setup;
    std::string want;
  };
  const std::vector<row> rows = {
      {"no device", [](auto& f) { f.NoDevice = true; }, "metal: no Metal device"},
      {"device without buffers", [](auto& f) { f.Runtime.Off(f.DeviceClass, "newBufferWithLength:options:"); },
       "metal: Metal device has no newBufferWithLength:options:"},
      {"no layer class", [](auto& f) { f.Runtime.RemoveClass("CAMetalLayer"); }, "metal: no CAMetalLayer"},
      {"layer without drawables", [](auto& f) { f.Runtime.Off(f.LayerClass, "nextDrawable"); },
       "metal: CAMetalLayer has no nextDrawable"},
      {"layer without scale", [](auto& f) { f.Runtime.Off(f.LayerClass, "setContentsScale:"); },
       "metal: CAMetalLayer has no setContentsScale:"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    NewFake();
    r.setup(*fake);
    // Taken after setup, so only objects that New itself leaves behind would change the count.
    const int before = fake->Runtime.Live();
    auto got = fake->New();
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), r.want);
    // Everything made so far went: the device, the layer.
    EXPECT_EQ(fake->Runtime.Retains(fake->Device()), 0);
    EXPECT_EQ(fake->Runtime.Retains(fake->Layer()), 0);
    EXPECT_EQ(fake->Runtime.Live(), before);
  }
  // A zero layer handle is refused before anything else, with its own message.
  auto none = NewWith(fake->Bind(), 0);
  ASSERT_FALSE(none);
  EXPECT_EQ(none.error().Text(), "metal: no layer");
}

// Only the layer's setters and the superlayer attach are kept from the call log. They must appear
// in exactly this order, with the attach last, after the layer is fully configured.
TEST_F(MetalTest, NewSetsTheLayerUp) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  std::vector<std::string> layer_calls;
  for (const std::string& c : fake->Runtime.Calls()) {
    if (c.starts_with("CAMetalLayer set") || c == "superlayer addSublayer:") layer_calls.push_back(c);
  }
  const std::vector<std::string> want = {
      "CAMetalLayer setDevice:",          "CAMetalLayer setPixelFormat:",      "CAMetalLayer setFramebufferOnly:",
      "CAMetalLayer setMaximumDrawableCount:", "CAMetalLayer setPresentsWithTransaction:",
      "CAMetalLayer setColorspace:",      "CAMetalLayer setOpaque:",           "CAMetalLayer setAutoresizingMask:",
      "superlayer addSublayer:"};
  EXPECT_EQ(layer_calls, want);
  EXPECT_EQ(fake->LayerFormat(), 80u);
  EXPECT_EQ(fake->LayerColorspace(), metaltest::FakeMetal::kSRGB);
  EXPECT_TRUE(fake->PresentsWithTransaction());
  // A depth of zero means every autorelease pool pushed during New was popped again.
  EXPECT_EQ(fake->Runtime.PoolDepth(), 0);
}

// setMaximumDrawableCount: is optional. A layer without it is set up without the call, and a frame
// still renders and presents exactly once.
TEST_F(MetalTest, LayerWithoutMaximumDrawableCount) {
  fake->Runtime.Off(fake->LayerClass, "setMaximumDrawableCount:");
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  EXPECT_FALSE(called(fake->Runtime.Calls(), "CAMetalLayer setMaximumDrawableCount:"));
  EXPECT_FALSE(r->Render(Cards()));
  EXPECT_EQ(fake->Presented().size(), 1u);
}

TEST_F(MetalTest, ReleaseRightAfterNew) {
  auto r = NewRenderer();
  ASSERT_TRUE(r);
  const Handle layer = fake->Layer(), device = fake->Device();
  // Release drops the layer and device to zero retains and detaches the layer. After it, Render
  // does nothing and returns no error, and a second Release is accepted.
  r->Release();
  EXPECT_EQ(fake->Runtime.Retains(layer), 0);
  EXPECT_EQ(fake->Runtime.Retains(device), 0);
  EXPECT_TRUE(called(fake->Runtime.Calls(), "CAMetalLayer removeFromSuperlayer"));
  EXPECT_FALSE(r->Render(Cards()));  // released: nothing happens
  r->Release();
}

// These failures appear only at the first Render, not at creation: New succeeds, Render returns
// the error, no pool is left open, and Release still frees the device. Missing vs and missing ps
// give the same message. The texture row fails only 1×1 textures.
TEST_F(MetalTest, FirstFrameErrors) {
  struct row {
    std::string name;
    std::function<void(metaltest::FakeMetal&)> setup;
    std::string want;
  };
  const std::vector<row> rows = {
      {"no command queue", [](auto& f) { f.NoCommandQueue = true; }, "metal: no command queue"},
      {"no empty texture", [](auto& f) { f.FailTexture = [](auto w, auto h, auto) { return w == 1 && h == 1; }; },
       "metal: cannot create a texture"},
      {"shader does not compile", [](auto& f) { f.FailSourceWith = "vsMain"; },
       "metal: cannot compile the shader: compile failed"},
      {"no vertex function", [](auto& f) { f.MissingFunctions = {"vs"}; },
       "metal: the shader has no vs or ps: unknown error"},
      {"no fragment function", [](auto& f) { f.MissingFunctions = {"ps"}; },
       "metal: the shader has no vs or ps: unknown error"},
      {"no down function", [](auto& f) { f.MissingFunctions = {"down"}; },
       "metal: the shader has no passVS or down"},
      {"general pipeline fails", [](auto& f) { f.FailPipeline = [](const auto& p) { return !p.Specialised || p.Constants == 0xFF; }; },
       "metal: cannot create the ps pipeline: pipeline failed"},
      {"command buffer without status", [](auto& f) { f.Runtime.Off(f.CommandBufferClass, "status"); },
       "metal: command buffer has no status"},
      {"encoder without scissors", [](auto& f) { f.Runtime.Off(f.EncoderClass, "setScissorRects:count:"); },
       "metal: render encoder has no setScissorRects:count:"},
      {"no instance buffer", [](auto& f) { f.FailBuffers = true; }, "metal: cannot create the instance buffer"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    NewFake();
    r.setup(*fake);
    auto rr = NewRenderer();
    ASSERT_TRUE(rr);
    auto err = rr->Render(Cards());
    ASSERT_TRUE(err);
    EXPECT_EQ(err.Text(), r.want);
    EXPECT_EQ(fake->Runtime.PoolDepth(), 0);
    rr->Release();
    EXPECT_EQ(fake->Runtime.Retains(fake->Device()), 0);
  }
}

TEST_F(MetalTest, PrecompiledLibrary) {
  static const std::vector<std::uint8_t> lib = {'M', 'T', 'L', 'B', 1, 2, 3};
  struct row {
    std::string name;
    std::string sum;
    bool lackData;
    int fromData, fromSource;
  };
  const std::vector<row> rows = {
      {"matching digest", gpu::SourceSum(gpu::MetalSource()), false, 1, 0},
      {"other digest", std::string(64, '0'), false, 0, 1},
      {"device without newLibraryWithData:error:", gpu::SourceSum(gpu::MetalSource()), true, 0, 1},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    NewFake();
    if (r.lackData) fake->Runtime.Off(fake->DeviceClass, "newLibraryWithData:error:");
    // Each row sets the precompiled bytes with either the digest of the current Metal source or a
    // digest of 64 zeros.
    SetPrecompiled({lib, r.sum});
    auto rr = NewRenderer();
    ASSERT_TRUE(rr);
    EXPECT_FALSE(rr->Render(Cards()));
    // The library comes from data only when the digest matches and the device has
    // newLibraryWithData:error:. Otherwise it is compiled from source exactly once. In both cases
    // no dispatch data is left alive.
    EXPECT_EQ(fake->LibrariesFromData(), r.fromData);
    EXPECT_EQ(fake->LibrariesFromSource(), r.fromSource);
    EXPECT_EQ(fake->DispatchDataLive(), 0);
    rr->Release();
  }
}

// EffectSource puts "#define EFFECT", then the Metal source, then the effect template with the
// user code placed at the template's first "\n// effect\n" marker. The marker inside the code
// itself is kept.
TEST(EffectSource, CutsTheFirstMarkerOnly) {
  const std::string code = "float4 effect(float2 p, Effect e, texture2d<float> b) {\n// effect\nreturn 0; }";
  const std::string src = EffectSource(code);
  EXPECT_TRUE(src.starts_with("#define EFFECT\n"));
  EXPECT_NE(src.find(gpu::MetalSource()), std::string::npos);
  EXPECT_NE(src.find(code), std::string::npos);  // the code keeps its own marker line
  const std::string_view t = effectTemplate();
  const auto at = t.find("\n// effect\n");
  ASSERT_NE(at, std::string_view::npos);
  // Head, code, tail in order; the template's marker itself is gone.
  const std::string head(t.substr(0, at)), tail(t.substr(at + 11));
  EXPECT_EQ(src, "#define EFFECT\n" + std::string(gpu::MetalSource()) + "\n" + head + "\n" + code + "\n" + tail);
  // The first marker found in the result is the one inside the code, showing that the template's
  // own marker was removed.
  EXPECT_EQ(src.find("\n// effect\n"), src.find(code) + code.find("\n// effect\n"));
}

}  // namespace
}  // namespace velk::metal
