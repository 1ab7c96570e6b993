/*
 * Shared helpers of the format decoders and the package's entry points. Decode takes the format
 * Sniff names from the leading bytes and hands the bytes to that format's decoder. Each decoder
 * calls CheckSize on the declared size before newRGBA allocates, and reports failures through
 * failure or unsupported with the format's prefix. An unrecognised start returns ErrUnknownFormat
 * without calling any decoder.
 */
#include "velk/internal/imagecodec/imagecodec.h"

#include <algorithm>
#include <cstring>
#include <string>

#include <fmt/format.h>

#include "velk/internal/imagecodec/codec.h"

namespace velk::imagecodec {

namespace detail {

// w and h must already have passed CheckSize; the buffer is w × h × 4 zero bytes, computed in
// size_t, with no padding between rows.
scene::DecodedImage newRGBA(std::int64_t w, std::int64_t h) {
  scene::DecodedImage img;
  img.Bounds = {0, 0, w, h};
  img.Stride = w * 4;
  img.Model = scene::ColorModel::RGBA;
  img.Pix.resize(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  return img;
}

base::Error failure(std::string_view format, std::string_view text) {
  return base::Error::New(fmt::format("{}: {}", format, text));
}

base::Error unsupported(std::string_view format, std::string_view text) {
  return base::Error::Wrap(fmt::format("{}: {}", format, text), ErrUnsupported);
}

void premultiply(std::uint8_t* px, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i, px += 4) {
    const std::uint32_t a = px[3];
    if (a == 255) continue;
    // Widening by × 0x101 maps 255 to 65535, and the product stays below 2^32. For c = 255 and a =
    // 128: 65535 × 32896 / 65535 = 32896, and shifting right by 8 gives 128.
    const std::uint32_t a16 = a * 0x101u;
    for (int c = 0; c < 3; ++c) {
      px[c] = static_cast<std::uint8_t>((px[c] * 0x101u * a16 / 0xffffu) >> 8);
    }
  }
}

}  // namespace detail

std::string_view Sniff(std::span<const std::byte> data) {
  const auto* d = reinterpret_cast<const unsigned char*>(data.data());
  const std::size_t n = data.size();
  auto starts = [&](std::string_view magic, std::size_t at = 0) {
    return n >= at + magic.size() && std::memcmp(d + at, magic.data(), magic.size()) == 0;
  };
  if (starts("\x89PNG\r\n\x1a\n")) return "png";
  if (starts("\xff\xd8")) return "jpeg";
  if (starts("GIF87a") || starts("GIF89a")) return "gif";
  if (starts("BM")) return "bmp";
  if (starts("RIFF") && starts("WEBPVP8", 8)) return "webp";
  return "";
}

base::Error CheckSize(std::int64_t w, std::int64_t h, std::int64_t max_pixels) {
  // The sides are tested first, so w * h is at most 2^30 whenever it is computed; zero sides pass.
  if (w < 0 || h < 0 || w > kMaxSide || h > kMaxSide || w * h > std::min(max_pixels, kMaxPixels)) {
    return base::Error::Wrap(fmt::format("image: {} × {} pixels is too large", w, h), ErrImageTooLarge);
  }
  return {};
}

base::Result<Decoded> Decode(std::span<const std::byte> data, std::int64_t max_pixels) {
  const std::string_view format = Sniff(data);
  const detail::Bytes bytes(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  base::Result<scene::DecodedImage> img = std::unexpected(ErrUnknownFormat);
  if (format == "png") {
    img = detail::decodePNG(bytes, max_pixels);
  } else if (format == "jpeg") {
    img = detail::decodeJPEG(bytes, max_pixels);
  } else if (format == "gif") {
    img = detail::decodeGIF(bytes, max_pixels);
  } else if (format == "bmp") {
    img = detail::decodeBMP(bytes, max_pixels);
  } else if (format == "webp") {
    img = detail::decodeWebP(bytes, max_pixels);
  }
  if (!img) return std::unexpected(std::move(img.error()));
  // Format views a literal returned by Sniff, so it outlives this call.
  return Decoded{std::move(*img), format};
}

}  // namespace velk::imagecodec
