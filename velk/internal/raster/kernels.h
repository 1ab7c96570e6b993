// The span loops of the CPU renderer: solid fills, solid and per-pixel
// source-over blends, masked blends and gradient table look-ups, each in a
// portable scalar version and in the widest vector version the processor
// offers, chosen once at run time. Every version writes the same bytes as
// the scalar one.
//
// Pixels are 4 bytes (blue, green, red, alpha), premultiplied; a pixel value
// as a 32-bit word is b | g << 8 | r << 16 | a << 24. Blends round the
// destination's share as blendSpan does: new = source + old·(255 − A)/255,
// the product rounded, the sum capped at 255.
#pragma once

#include <cstdint>
#include <span>

namespace velk::raster::kernels {

struct Kernels {
  const char* name;
  // Sets n pixels from p on to px.
  void (*fill)(std::uint8_t* p, std::int64_t n, std::uint32_t px);
  // Source-over of one pixel value on n pixels.
  void (*blend)(std::uint8_t* p, std::int64_t n, std::uint32_t src);
  // Source-over of n pixel values, one per pixel.
  void (*blendPixels)(std::uint8_t* p, const std::uint32_t* src, std::int64_t n);
  // Source-over of one pixel value scaled per pixel by a coverage byte
  // (the value's bytes times m/255, rounded).
  void (*blendMask)(std::uint8_t* p, const std::uint8_t* mask, std::int64_t n, std::uint32_t src);
  // out[i] = table[j] with j = trunc(clamp(u0 + i·du, 0, 1)·last + 0.5): a
  // gradient's colours along a row, from a table of last + 1 entries.
  void (*lookup)(std::uint32_t* out, std::int64_t n, float u0, float du, const std::uint32_t* table,
                 std::int32_t last);
};

// The versions this build has that this processor runs, scalar first.
std::span<const Kernels* const> Available();
// The widest of them, chosen on first use.
const Kernels& Active();

}  // namespace velk::raster::kernels
