// Package raster draws a scene into pixels on the CPU: the fallback of a
// window when the GPU renderer is off or fails, and the renderer of window
// captures, drag previews and canvases. The damaged part of a frame is drawn
// in bands of rows by up to 8 workers of one process-wide pool.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "velk/internal/scene/differ.h"
#include "velk/internal/scene/scene.h"

namespace velk::raster {

// A CPU pixel image: H rows of W pixels, top row first, 4 bytes a pixel in
// the order blue, green, red, alpha, premultiplied. Pixel (x, y) starts at
// byte y·Stride + x·4. Pix is a view: of the image's own memory (NewImage,
// Resize), of a renderer's frame memory, or of a caller's buffer.
struct Image {
  std::int64_t W = 0;
  std::int64_t H = 0;
  std::int64_t Stride = 0;  // always W·4
  std::span<std::uint8_t> Pix;

  Image() = default;
  Image(const Image& o);
  Image& operator=(const Image& o);
  Image(Image&&) noexcept = default;
  Image& operator=(Image&&) noexcept = default;

  // Sets the size; keeps Pix, cut to w·h·4 bytes, when its memory is large
  // enough, else gives the image new zeroed memory of its own.
  void Resize(std::int64_t w, std::int64_t h);
  // A tightly packed copy in the order red, green, blue, alpha, still
  // premultiplied.
  std::vector<std::uint8_t> RGBA() const;

 private:
  friend Image NewImage(std::int64_t w, std::int64_t h);
  friend class Renderer;
  // The memory Pix was cut from (its capacity), and the image's own memory
  // when it has some.
  std::span<std::uint8_t> mem_;
  std::vector<std::uint8_t> own_;
};

// A w × h image of zeroed pixels in memory of its own.
Image NewImage(std::int64_t w, std::int64_t h);

struct pixels;
struct drawer;

// A window's renderer; a default-constructed one is ready. Render, Invalidate
// and Release are called from one thread at a time.
class Renderer {
 public:
  Renderer();
  ~Renderer();
  Renderer(const Renderer&) = delete;
  Renderer& operator=(const Renderer&) = delete;

  // The frame, valid from one Render until the next Render or Release.
  raster::Image Image;

  // Draws the scene's changes into Image (sized to the scene) and returns the
  // rectangles drawn; an unchanged scene returns none and touches no pixel.
  // The list lives until the next call.
  std::span<const scene::IRect> Render(const scene::Scene& s);
  // The next Render draws the whole image.
  void Invalidate();
  // Frees the pixel memory and returns to the state of a new renderer.
  void Release();

 private:
  bool whole(const scene::Scene& s);
  void resize(std::int64_t w, std::int64_t h);

  std::unique_ptr<pixels> mem_;
  std::unique_ptr<drawer> d_;
  scene::Differ diff_;
  std::vector<scene::IRect> damage_;
};

// Draws the whole scene once into the caller's image (W, H, Stride and Pix
// set), canvases first; the image's size decides the area. Keeps nothing.
void Render(Image& dst, const scene::Scene& s);

// Whether the point lies inside the rounded rectangle (radii fitted here;
// the left and top edges are inside, the right and bottom edges outside).
bool Contains(const scene::Rect& r, const scene::Float4& radii, bool continuous, float x, float y);

// Draws the coverage of the intersection of clips (outermost first) over
// `area` into a mask image: bytes (0, 0, 0, coverage) per pixel. Reuses
// `reuse` when given (resized when its size differs) and raises its version.
std::shared_ptr<scene::Image> ClipMask(std::shared_ptr<scene::Image> reuse, std::span<const scene::ClipShape> clips,
                                       const scene::IRect& area);

}  // namespace velk::raster
