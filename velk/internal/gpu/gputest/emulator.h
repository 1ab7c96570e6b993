// Package gputest runs a GPU frame builder's output as the GPU would, on the
// CPU: the instance shader's vertex stage, a scissored quad rasteriser at
// pixel centres with perspective-correct interpolation, the fragment stage
// specialised per batch class set, the three blends, clip-mask and stops
// textures, and the down and blur passes of blurred images. It writes a
// raster::Image that compares with the CPU renderer's pixels; and it holds
// a corpus of scenes for the equivalence of the two renderers.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/scene/effect.h"
#include "velk/internal/scene/scene.h"

namespace velk::gpu::gputest {

// Texels as the shader stages read them: W × H texels in the given layout,
// rows W texels apart, none when Data is null.
struct Texels {
  enum class Layout : std::uint8_t { None, R8, RGBA8, BGRA8, RGBA32F };
  Layout Format = Layout::None;
  const void* Data = nullptr;
  std::uint32_t W = 0, H = 0;
};

// A target of premultiplied blue, green, red, alpha bytes.
struct Target {
  std::uint8_t* Pix = nullptr;
  std::int64_t W = 0, H = 0, Stride = 0;
};

// One instanced draw of the instance shader as an encoder issues it.
struct InstancedDraw {
  std::span<const Instance> Instances;
  std::int64_t Start = 0, Count = 0;
  // The fragment function's constants, bit i for constant i.
  unsigned Constants = 0xFFu;
  // 0 source over per channel, 1 erase by coverage, 2 replace (no blending).
  int Blend = 0;
  gpu::Scissor Scissor;
  std::array<float, 4> Globals{};
  Texels Mask, Colour, Image, Clip, Stops;
};

// Runs a draw into the target, within its scissor.
void DrawInstances(const InstancedDraw& d, const Target& t);
// Runs the down pass (blur false) or the blur pass of p over the scissor of
// the target, replacing its pixels.
void DrawPass(bool blur, const Pass& p, const Texels& src, const Scissor& sc, const Target& t);
// The function constants that a pipeline for the class set needs.
unsigned ConstantsOf(std::uint32_t classes, bool continuous);

// The emulated device: textures made by the builder's callbacks, and the
// drawing of a built frame.
class Emulator {
 public:
  Emulator();
  ~Emulator();
  Emulator(const Emulator&) = delete;
  Emulator& operator=(const Emulator&) = delete;

  // The callbacks to hand to a builder; valid while the emulator lives.
  const ImageTextureFn& ImageTexture() const { return image_texture_; }
  BlurredImageFn BlurredImage();

  // Draws the builder's last frame of scene s (the scene Build returned)
  // into dst, cleared first with the scene's clear colour. An effect's own
  // code is Metal, so an effect batch is drawn by the effect's CPU fallback
  // (none, nothing drawn) over the backdrop the down and blur passes read
  // from the frame drawn so far, with the effect shader's coverage.
  void Draw(const Builder& b, const scene::Scene& s, raster::Image& dst, bool wide = false);

  // Textures made so far (images are uploaded again only when their version changed).
  std::size_t Uploads() const { return uploads_; }

 private:
  struct texture;
  std::uintptr_t upload(const scene::Image& img);

  std::vector<std::unique_ptr<texture>> textures_;
  // The CPU fallbacks standing in for effects' code, made on first use.
  std::map<const scene::Effect*, std::unique_ptr<scene::EffectPixels>> fallbacks_;
  ImageTextureFn image_texture_;
  std::size_t uploads_ = 0;
};

// Builds the scene with the builder and draws it into a new w × h image.
raster::Image Render(Builder& b, Emulator& e, const scene::Scene& s);

// Scenes of the GPU path's own subjects: nested rounded, continuous and
// transformed clips, perspective, holes, shadows, images, glyphs, a
// backdrop effect and a blurred image. Each names the op kinds it needs
// the CPU renderer to draw.
// A rectangle of frame pixels (Left, Top inclusive; Right, Bottom exclusive)
// where the emulated pixels are known to differ from the CPU renderer's by
// up to Tolerance per channel, and why. Pixels outside every region are
// held to the scene's own tolerance.
struct Region {
  std::int64_t Left = 0, Top = 0, Right = 0, Bottom = 0;
  int Tolerance = 1;
  std::string Why;
};

struct Case {
  std::string Name;
  scene::Scene Scene;
  // The harness compares it with the CPU renderer.
  bool CPUReady = true;
  // A divergence the renderers are known to have on this scene, or empty.
  std::string Divergence;
  // Per-channel tolerance beyond ±1 where Divergence says why.
  int Tolerance = 1;
  std::vector<Region> Regions;
};
std::vector<Case> Corpus();

}  // namespace velk::gpu::gputest
