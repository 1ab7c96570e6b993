// WebP through libwebp, decoded straight into premultiplied RGBA (MODE_rgbA).
// Animated files are not decoded.
#include <string_view>

#include <webp/decode.h>

#include "velk/internal/imagecodec/codec.h"
#include "velk/internal/imagecodec/imagecodec.h"

namespace velk::imagecodec::detail {
namespace {

// Maps a libwebp status to the short text put into the error; any value the switch does not list
// falls through to "cannot decode".
std::string_view statusText(VP8StatusCode s) {
  switch (s) {
    case VP8_STATUS_OK: return "ok";
    case VP8_STATUS_OUT_OF_MEMORY: return "out of memory";
    case VP8_STATUS_INVALID_PARAM: return "invalid parameter";
    case VP8_STATUS_BITSTREAM_ERROR: return "invalid bitstream";
    case VP8_STATUS_UNSUPPORTED_FEATURE: return "unsupported feature";
    case VP8_STATUS_SUSPENDED: return "suspended";
    case VP8_STATUS_USER_ABORT: return "aborted";
    case VP8_STATUS_NOT_ENOUGH_DATA: return "unexpected end of data";
  }
  return "cannot decode";
}

}  // namespace

base::Result<scene::DecodedImage> decodeWebP(Bytes data, std::int64_t max_pixels) {
  WebPDecoderConfig config;
  if (!WebPInitDecoderConfig(&config)) return std::unexpected(failure("webp", "library version mismatch"));
  // Only the header is read here, so the animation check and the size limit run before any pixel
  // buffer is allocated.
  const VP8StatusCode got = WebPGetFeatures(data.data(), data.size(), &config.input);
  if (got != VP8_STATUS_OK) return std::unexpected(failure("webp", statusText(got)));
  if (config.input.has_animation) return std::unexpected(unsupported("webp", "animated images are not supported"));
  BASE_RETURN_IF_ERROR(CheckSize(config.input.width, config.input.height, max_pixels));
  scene::DecodedImage img = newRGBA(config.input.width, config.input.height);
  config.output.colorspace = MODE_rgbA;
  // With external memory, libwebp writes straight into img's own pixels at img's stride, and size
  // bounds the bytes it may write, so no copy follows the decode.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = img.Pix.data();
  config.output.u.RGBA.stride = static_cast<int>(img.Stride);
  config.output.u.RGBA.size = img.Pix.size();
  const VP8StatusCode st = WebPDecode(data.data(), data.size(), &config);
  // Called before the status check on every path; with external memory it releases only libwebp's
  // own state and leaves img's pixels to img.
  WebPFreeDecBuffer(&config.output);
  if (st != VP8_STATUS_OK) return std::unexpected(failure("webp", statusText(st)));
  return img;
}

}  // namespace velk::imagecodec::detail
