// Bitmaps: raster pictures decoded from PNG, JPEG, GIF, BMP or WebP bytes,
// turned upright by a JPEG's EXIF orientation, updatable in place from
// application pixels, and drawn by image elements, Painter::Image and shader
// effects. A bitmap wraps a scene::Image (renderers cache it by id and
// version) and builds half-size copies on demand for draws much smaller than
// its pixels, so reductions stay smooth.
//
//   std::shared_ptr<ui::Bitmap> bm = BASE_TRY(ui::DecodeBitmap(bytes));
//   ui::Image(c, *bm).Size(64, 64);
//
// Members in lower camel case are the engine's own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velk::scene {
struct Image;
struct DecodedImage;
}  // namespace velk::scene

namespace velk::ui {

// A picture to draw: the full-size image, the size it declares, its
// reduction chain and whether it is drawn with hard pixel edges when enlarged.
struct Bitmap {
  std::shared_ptr<scene::Image> img;
  // The declared size: the image's, except for the part bitmap of a canvas,
  // which declares only its drawn top-left part.
  std::int64_t w = 0, h = 0;
  bool pixelated = false;
  // levels[i] is img halved i + 1 times, built on demand; the first `fresh`
  // hold img's current pixels, later ones are refilled when next needed.
  mutable std::vector<std::shared_ptr<scene::Image>> levels;
  mutable std::int64_t fresh = 0;

  Bitmap() = default;
  // A bitmap of the whole image.
  explicit Bitmap(std::shared_ptr<scene::Image> image, bool pixelated = false);

  // Takes new pixels: the same size keeps the image (and its id) and bumps
  // its version; another size gives a new image and drops the levels. Either
  // way every level is stale. A canvas's bitmap ignores it. EXIF orientation
  // is not applied.
  void Update(scene::DecodedImage img);
  // Draw with nearest-neighbour sampling when enlarged.
  Bitmap& Pixelated() {
    pixelated = true;
    return *this;
  }
  std::pair<std::int64_t, std::int64_t> Size() const { return {w, h}; }

  // The image to sample when `ratio` source pixels fall on one device pixel:
  // img below 2, else the level halved floor(log2(ratio)) times, building or
  // refilling the levels above it first. A canvas always gives img.
  const std::shared_ptr<scene::Image>& smaller(float ratio) const;
};

// Decodes PNG, JPEG, GIF (its first frame), BMP or WebP bytes, turning a JPEG
// upright by its EXIF orientation. Unknown data gives imagecodec's
// ErrUnknownFormat, a declared size above 32,768 a side or 2^28 pixels its
// ErrImageTooLarge. Safe on any thread.
base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::span<const std::byte> data);

// The EXIF orientation (1 to 8) of JPEG bytes, or 0 when there is none or the
// data is malformed. Only SHORT entries of the first directory count.
int exifOrientation(std::span<const std::byte> data);
// The same for the TIFF structure inside the EXIF segment.
int tiffOrientation(std::span<const std::byte> tiff);
// A new image: src turned upright for EXIF orientation o (5 to 8 swap the
// sides; anything but 2 to 8 copies it unchanged).
std::shared_ptr<scene::Image> orient(const scene::Image& src, int o);
// A new image of half the size (odd sizes round up), each pixel the
// rounded average of a 2 × 2 block, the last row and column used twice.
std::shared_ptr<scene::Image> halve(const scene::Image& src);
// Fills dst, which has halve's size for src, with halve's pixels.
void halveInto(scene::Image& dst, const scene::Image& src);

}  // namespace velk::ui
