/*
 * Stores a raster image as a span of 4-byte pixels whose bytes live either in the image's own
 * vector or in memory it only views. Copying duplicates owned bytes but shares viewed ones, and
 * Resize reuses any room behind the current pixels before allocating.
 */
#include <algorithm>
#include <cstring>

#include "base/error.h"
#include "velk/internal/raster/raster.h"

namespace velk::raster {

namespace {

// The end pointer counts as inside, so an empty view at the very end of the memory still belongs
// to it.
bool within(std::span<const std::uint8_t> mem, const std::uint8_t* p) {
  return !mem.empty() && p >= mem.data() && p <= mem.data() + mem.size();
}

}  // namespace

Image::Image(const Image& o) { *this = o; }

Image& Image::operator=(const Image& o) {
  if (this == &o) return *this;
  W = o.W;
  H = o.H;
  Stride = o.Stride;
  if (!o.own_.empty() && within(o.own_, o.Pix.data())) {
    // A copy of an image with memory of its own gets its own copy of it.
    own_ = o.own_;
    // Pix keeps its offset in the copy, so a view 40 bytes into the source's memory starts 40
    // bytes into the copy's.
    const auto offset = static_cast<std::size_t>(o.Pix.data() - o.own_.data());
    mem_ = own_;
    Pix = std::span<std::uint8_t>(own_).subspan(offset, o.Pix.size());
  } else {
    // Memory the source only views is shared, not copied, and this image owns nothing.
    own_.clear();
    mem_ = o.mem_;
    Pix = o.Pix;
  }
  return *this;
}

Image NewImage(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0) base::Misusef("raster: NewImage({}, {}): the size must not be negative", w, h);
  Image img;
  img.W = w;
  img.H = h;
  img.Stride = w * 4;
  img.own_.assign(static_cast<std::size_t>(w * h * 4), 0);
  img.mem_ = img.own_;
  img.Pix = img.own_;
  return img;
}

void Image::Resize(std::int64_t w, std::int64_t h) {
  if (w < 0 || h < 0) base::Misusef("raster: Image.Resize({}, {}): the size must not be negative", w, h);
  const auto n = static_cast<std::size_t>(w * h * 4);
  std::size_t capacity = Pix.size();
  if (within(mem_, Pix.data())) {
    capacity = std::max(capacity, static_cast<std::size_t>(mem_.data() + mem_.size() - Pix.data()));
  }
  W = w;
  H = h;
  Stride = w * 4;
  // Kept bytes are not cleared and are reread with the new stride, so a 10 × 10 image shrunk to 5
  // × 5 and grown back reuses its 400 bytes.
  if (capacity >= n && (n == 0 || Pix.data() != nullptr)) {
    Pix = std::span<std::uint8_t>(Pix.data(), n);
    return;
  }
  own_.assign(n, 0);
  mem_ = own_;
  Pix = own_;
}

// Rows are read by Stride and written packed, W·4 bytes each, with bytes 0 and 2 of every pixel
// swapped.
std::vector<std::uint8_t> Image::RGBA() const {
  std::vector<std::uint8_t> out(static_cast<std::size_t>(W * H * 4));
  for (std::int64_t y = 0; y < H; y++) {
    const std::uint8_t* src = Pix.data() + y * Stride;
    std::uint8_t* dst = out.data() + y * W * 4;
    for (std::int64_t x = 0; x < W; x++) {
      dst[x * 4 + 0] = src[x * 4 + 2];
      dst[x * 4 + 1] = src[x * 4 + 1];
      dst[x * 4 + 2] = src[x * 4 + 0];
      dst[x * 4 + 3] = src[x * 4 + 3];
    }
  }
  return out;
}

}  // namespace velk::raster
