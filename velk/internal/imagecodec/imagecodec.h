// Decoders of the raster image formats the toolkit shows (PNG, JPEG, GIF,
// BMP and WebP), kept in their own package so that the libraries' headers
// stay out of the toolkit. Decode recognises the format from the first bytes
// and returns premultiplied RGBA rows packed without gaps, ready for
// scene::NewImage to take by move:
//
//   BASE_TRY(auto d, imagecodec::Decode(bytes));
//   auto img = scene::NewImage(std::move(d.Image));  // d.Format is "png", "jpeg", ...
//
// The declared size is checked before any pixel memory is allocated, so a
// small hostile file cannot demand gigabytes. Decode touches no shared state
// and may run on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/scene/scene.h"

namespace velk::imagecodec {

// The data is none of the formats known here.
inline const base::Error ErrUnknownFormat = base::Error::New("image: unknown format");
// The declared size is above kMaxSide on a side or kMaxPixels in all; the
// error's text names the size ("image: 70000 × 70000 pixels is too large").
inline const base::Error ErrImageTooLarge = base::Error::New("image: too large");
// A known format using a feature not decoded here (an animated WebP, a
// compressed BMP); the error's text names the format and the feature.
inline const base::Error ErrUnsupported = base::Error::New("image: unsupported feature");

inline constexpr std::int64_t kMaxSide = 32768;
inline constexpr std::int64_t kMaxPixels = std::int64_t{1} << 28;

struct Decoded {
  // Premultiplied RGBA at (0, 0), Stride = 4 × width.
  scene::DecodedImage Image;
  std::string_view Format;  // "png", "jpeg", "gif", "bmp" or "webp"
};

// The format the data starts like, or "" for none.
std::string_view Sniff(std::span<const std::byte> data);

// Decodes the image (the first frame of an animated GIF). Failures are
// wrapped with the format's name ("png: …") and the library's text. A caller
// with a smaller budget (a thumbnailer, a fuzzer) may lower max_pixels.
base::Result<Decoded> Decode(std::span<const std::byte> data, std::int64_t max_pixels = kMaxPixels);

// ErrImageTooLarge (wrapped with the size) when w × h may not be decoded:
// above kMaxSide on a side or max_pixels in all.
base::Error CheckSize(std::int64_t w, std::int64_t h, std::int64_t max_pixels = kMaxPixels);

// Encodes premultiplied RGBA pixels (rows of 4 × width bytes, no gaps) as an
// 8-bit RGBA PNG of the unpremultiplied colours. Any thread.
base::Result<std::vector<std::uint8_t>> EncodePNG(std::span<const std::uint8_t> rgba, std::int64_t width,
                                                  std::int64_t height);

}  // namespace velk::imagecodec
