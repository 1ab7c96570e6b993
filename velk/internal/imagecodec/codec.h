// What the format decoders of the package share. Private to the package.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/scene/scene.h"

namespace velk::imagecodec::detail {

using Bytes = std::span<const std::uint8_t>;

base::Result<scene::DecodedImage> decodePNG(Bytes data, std::int64_t max_pixels);
base::Result<scene::DecodedImage> decodeJPEG(Bytes data, std::int64_t max_pixels);
base::Result<scene::DecodedImage> decodeGIF(Bytes data, std::int64_t max_pixels);
base::Result<scene::DecodedImage> decodeWebP(Bytes data, std::int64_t max_pixels);
base::Result<scene::DecodedImage> decodeBMP(Bytes data, std::int64_t max_pixels);

// A packed RGBA image of w × h (which CheckSize has passed), its pixels zeroed.
scene::DecodedImage newRGBA(std::int64_t w, std::int64_t h);

// "<format>: <text>" for a failure the library described.
base::Error failure(std::string_view format, std::string_view text);
// "<format>: <text>" wrapping ErrUnsupported.
base::Error unsupported(std::string_view format, std::string_view text);

// Premultiplies n straight-alpha RGBA pixels in place, as scene::NewImage
// does (widened to 16 bits, scaled, narrowed).
void premultiply(std::uint8_t* px, std::size_t n);

}  // namespace velk::imagecodec::detail
