// The band drawer of the CPU renderer: frame memory, the per-worker band
// state with its clip stack, and the drawer that splits a damage rectangle at
// effects and hands its bands to the workers.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <unordered_map>
#include <vector>

#include "velk/internal/raster/coverage.h"
#include "velk/internal/raster/paint.h"
#include "velk/internal/raster/pool.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/scene/fold.h"

namespace velk::raster {

// Frame memory: one anonymous mapping, or zeroed heap memory when mapping
// fails. Unmapped when the record goes.
struct pixels {
  std::span<std::uint8_t> b;
  bool mapped = false;

  pixels() = default;
  pixels(const pixels&) = delete;
  pixels& operator=(const pixels&) = delete;
  ~pixels() { free(); }
  void free();

 private:
  friend std::unique_ptr<pixels> allocPixels(std::size_t n);
  std::unique_ptr<std::uint8_t[]> heap_;
};

std::unique_ptr<pixels> allocPixels(std::size_t n);

// One entry of a band's clip stack.
struct clip {
  raster::shape shape;
  scene::Affine transform;
  scene::Affine inverse;
  bool valid = true;   // the transform is invertible
  bool round = false;  // some corner radius is not 0
  std::int64_t spans = -1;  // where the clip's cached rows begin in spanBuf, or -1
};

// A spanBuf entry not yet computed.
inline constexpr std::int32_t kSpanUnknown = INT32_MIN;

// The state of one worker while it draws one band.
struct renderer {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  std::vector<clip> clips;
  scene::IRect area;  // the band, limited to the image
  // The band narrowed to the clips' pixel boxes: no op touches a pixel outside.
  std::int64_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
  std::vector<float> profile;
  std::vector<std::int32_t> spanBuf;
  // Scratch painters, reused op after op so that drawing allocates nothing.
  painter inside;
  std::optional<painter> border;
  std::vector<rgba> colours;

  void render(Image& img, const scene::Scene& scene, const scene::IRect& band, std::span<const scene::IRect> bounds,
              std::size_t from, std::size_t to, const scene::EffectPixels* px, const scene::BackdropImage* b);
  void clear(scene::Color c);
  void updateBounds();
  void pushClip(const scene::Op& op);
  void popClip();

  // The coverage of pixel (x, y) by every clip, multiplied.
  float clipCoverage(std::int64_t x, std::int64_t y) const;
  // The pixels of row y, within x0..x1, that every clip covers fully.
  span clipSolid(std::int64_t y);

  void fill(const scene::Op& op);
  void hole(const scene::Op& op);

  // Kinds drawn by the shadow, glyph, image, effect and transformed drawers.
  void shadow(const scene::Op& op);
  void insetShadow(const scene::Op& op);
  void glyphs(const scene::Op& op);
  void transformedGlyphs(const scene::Op& op);
  void image(const scene::Op& op);
  void effect(const scene::Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b);
  void maskedEffect(const scene::Op& op, const scene::EffectPixels* px);
  void transformed(const scene::Op& op, const scene::EffectPixels* px, const scene::BackdropImage* b);

  std::uint8_t* row(std::int64_t y) const { return dst->Pix.data() + y * dst->Stride; }
};

// The premultiplied border colour at (x, y): flat without a border painter,
// else the painter's colour tinted by the border colour.
rgba borderAt(const painter* border, scene::Color border_color, const rgba& flat, float x, float y);

// The work of one pass over the bands.
struct bandJob {
  Image* dst = nullptr;
  const scene::Scene* s = nullptr;
  scene::IRect area;
  std::span<const scene::IRect> bounds;
  std::size_t from = 0, to = 0;
  std::int64_t rows = 0;
  const scene::EffectPixels* px = nullptr;
  const scene::BackdropImage* b = nullptr;
};

struct drawer {
  std::vector<std::unique_ptr<renderer>> rs;
  team bands;
  bandJob job;
  std::unordered_map<const scene::Effect*, std::unique_ptr<scene::EffectPixels>> fx;
  scene::TranslationFolder fold;

  // Draws rectangle r of the scene, split at effects.
  void draw(Image& image, const scene::Scene& s, const scene::IRect& r, std::span<const scene::IRect> bounds);
  scene::EffectPixels* pixelsOf(const scene::Effect* e);
  void drawOps(Image& image, const scene::Scene& s, const scene::IRect& area, std::span<const scene::IRect> bounds,
               std::size_t from, std::size_t to, const scene::EffectPixels* px, const scene::BackdropImage* b);
  void band(int member, int part);
  // The backdrop an effect op reads, prepared from the image; none until the
  // backdrop reader is part of the renderer.
  const scene::BackdropImage* readBackdrop(Image& image, const scene::Scene& s, const scene::Op& op);
};

// Draws each canvas the scene shows whose pixels are out of date.
void drawCanvases(const scene::Scene& s);

}  // namespace velk::raster
