// Package metaltest: FakeMetal, Metal, QuartzCore, Core Graphics, Core
// Foundation and libSystem as fake functions and objects registered in an
// objctest::FakeLoader and FakeRuntime, so that the Metal renderer runs
// here. The device can be missing and any class can lack chosen selectors;
// textures keep their bytes; encoders record their bindings, scissors and
// draws and run them with the GPU emulator; libraries and pipelines fail on
// request and pipelines keep their function constants and blend state; the
// layer rotates 3 drawables; command buffers take a settable status and
// error; timers fire when the test says, on the fake's clock.
//
// Wide-colour targets (RGBA16Float) are kept as 8-bit blue, green, red,
// alpha bytes like the standard ones: the fake checks what the renderer
// asks for, not half-float precision.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/gpu/metal/metal.h"
#include "velk/internal/objc/objctest/fake.h"
#include "velk/internal/raster/raster.h"

namespace velk::metal::metaltest {

// A texture's record: its format, size, usage and bytes.
struct FakeTexture {
  std::uint32_t Format = 0;
  std::int64_t W = 0, H = 0;
  std::uint32_t Usage = 0;
  std::uint64_t StorageMode = 0;
  std::int64_t BPP = 4;
  std::vector<std::uint8_t> Bytes;
  int Uploads = 0;  // replaceRegion calls
};

// A pipeline as made: its fragment function, constants and blend state.
struct FakePipeline {
  Handle Pipe = 0;
  std::string Function;      // the fragment function
  bool Specialised = false;  // made with function constants
  unsigned Constants = 0xFFu;
  std::uint32_t Format = 0;
  bool Blending = false;
  std::uint64_t SourceFactor = 0, DestRGB = 0, DestAlpha = 0;
  std::thread::id Thread;
};

// One draw as an encoder issued it.
struct FakeDraw {
  Handle Target = 0;
  Handle Pipeline = 0;
  std::string Function;
  bool Instanced = false;  // with a base instance
  std::int64_t Start = 0, Count = 0;
  gpu::Scissor Scissor;
  std::array<Handle, 10> Textures{};
  gpu::Pass Pass;
};

struct FakePresent {
  Handle Texture = 0;
  bool Sync = false;  // presented by the drawable itself after waitUntilScheduled
};

class FakeMetal {
 public:
  FakeMetal();
  ~FakeMetal();
  FakeMetal(const FakeMetal&) = delete;
  FakeMetal& operator=(const FakeMetal&) = delete;

  objc::objctest::FakeLoader Loader;
  objc::objctest::FakeRuntime Runtime;

  // LoadBinding over Loader with the typed sends made the fake's.
  base::Result<std::unique_ptr<Binding>> Load();
  // The binding loaded once (stops the process on an error).
  const Binding& Bind();
  // A renderer over the binding hosted by Superlayer.
  base::Result<std::unique_ptr<Renderer>> New();

  // The layer given to New, with bounds that tests set.
  Handle Superlayer = 0;
  void SetBounds(cgRect r);

  // Classes, for Runtime.Off (an object lacking a selector).
  objc::Class DeviceClass = 0, LayerClass = 0, CommandBufferClass = 0, EncoderClass = 0, LibraryClass = 0,
              TextureClass = 0;

  // ---- what to fail -------------------------------------------------------
  bool NoDevice = false;
  bool NoExtendedSRGB = false;  // before Load
  bool NoCommandQueue = false;
  bool NoTimers = false;
  bool NoDrawables = false;
  // Compiling source fails with this description when it holds the text.
  std::string FailSourceWith;
  std::string FailSourceError = "compile failed";
  // Function names the libraries lack.
  std::set<std::string> MissingFunctions;
  // Pipelines that fail to build.
  std::function<bool(const FakePipeline&)> FailPipeline;
  // Textures that cannot be made (width, height, format).
  std::function<bool(std::int64_t, std::int64_t, std::uint32_t)> FailTexture;
  bool FailBuffers = false;
  // nextDrawable blocks (as when every drawable is in use) until released.
  void HoldDrawables();
  void ReleaseDrawables();
  // The next committed command buffer reports an error with this text.
  void FailNextCommandBuffer(std::string why);

  // ---- the clock and the timers --------------------------------------------
  void SetNow(double t);
  double Now() const;
  // Fires every timer due by Now (outside the fake's lock); how many fired.
  int FireTimers();
  int Timers() const;
  // The next fire date of the first timer, or 0.
  double NextFire() const;

  // ---- what happened -----------------------------------------------------------
  // Encoders run their draws with the emulator; off for benchmarks.
  std::atomic<bool> Execute{true};
  // Draws are recorded; off for benchmarks.
  std::atomic<bool> Record{true};
  std::vector<FakeDraw> Draws() const;
  void ClearDraws();
  std::vector<FakePipeline> Pipelines() const;
  std::vector<FakePresent> Presented() const;
  std::vector<std::int64_t> BufferLengths() const;
  int LibrariesFromSource() const;
  int LibrariesFromData() const;
  int DispatchDataLive() const;
  std::vector<std::thread::id> NextDrawableThreads() const;
  std::vector<unsigned> QosSet() const;
  // The record of a texture (a copy), or none.
  std::optional<FakeTexture> Texture(Handle t) const;
  // The pixels of the last presented drawable.
  raster::Image Screen() const;
  // The device MTLCreateSystemDefaultDevice hands out (one, retained anew
  // by each call, as the system's), and the layer.
  Handle Device() const;
  Handle Layer() const;
  cgSize DrawableSize() const;
  std::uint64_t LayerFormat() const;
  Handle LayerColorspace() const;
  bool PresentsWithTransaction() const;
  // The colour spaces the fake hands out.
  static constexpr Handle kSRGB = 0x5000, kExtendedSRGB = 0x5010;
  // The texture of a drawable.
  Handle DrawableTexture(Handle drawable) const;

  struct impl;

 private:
  std::unique_ptr<impl> m_;
  std::unique_ptr<Binding> binding_;
};

}  // namespace velk::metal::metaltest
