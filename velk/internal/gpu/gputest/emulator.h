// Package gputest runs a GPU frame builder's output as the GPU would, on the
// CPU: the instance shader's vertex stage, a scissored quad rasteriser at
// pixel centres with perspective-correct interpolation, the fragment stage
// specialised per batch class set, the three blends, clip-mask and stops
// textures, and the down and blur passes of blurred images. It writes a
// raster::Image that compares with the CPU renderer's pixels; and it holds
// a corpus of scenes for the equivalence of the two renderers.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/gpu/gpu.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/scene/effect.h"
#include "velk/internal/scene/scene.h"

namespace velk::gpu::gputest {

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
