// PNG encoding through libpng's write interface into memory. libpng reports
// errors by longjmp; the function that calls setjmp holds only plain values
// and pointers, so the jump skips no destructor.
#include <algorithm>
#include <csetjmp>
#include <cstdio>

#include <png.h>

#include "velk/internal/imagecodec/imagecodec.h"

namespace velk::imagecodec {

namespace {

// The libpng error and write callbacks share this: out collects the encoded bytes as libpng emits
// them, and message keeps the last error's text for EncodePNG to report.
struct Sink {
  std::vector<std::uint8_t>* out;
  char message[256];
};

// Copies libpng's message before jumping back to the setjmp in writeRows; a libpng error function
// must end by jumping, never by returning.
extern "C" void encodeError(png_structp png, png_const_charp message) {
  auto* sink = static_cast<Sink*>(png_get_error_ptr(png));
  std::snprintf(sink->message, sizeof sink->message, "%s", message);
  png_longjmp(png, 1);
}

extern "C" void encodeWarning(png_structp, png_const_charp) {}

// Each chunk libpng produces is appended to the caller's vector, so the vector holds the whole
// file once png_write_end returns.
extern "C" void encodeWrite(png_structp png, png_bytep data, std::size_t n) {
  auto* sink = static_cast<Sink*>(png_get_io_ptr(png));
  sink->out->insert(sink->out->end(), data, data + n);
}

extern "C" void encodeFlush(png_structp) {}

// Writes the rows; false with sink.message set on a libpng error.
bool writeRows(Sink& sink, png_bytep* rows, png_uint_32 w, png_uint_32 h) {
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &sink, encodeError, encodeWarning);
  if (png == nullptr) {
    std::snprintf(sink.message, sizeof sink.message, "out of memory");
    return false;
  }
  png_infop info = png_create_info_struct(png);
  // Every libpng call that can fail comes after this point. After a jump, png and info still hold
  // their values because neither is assigned after setjmp, and both are freed here.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return false;
  }
  png_set_write_fn(png, &sink, encodeWrite, encodeFlush);
  png_set_IHDR(png, info, w, h, 8, PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT,
               PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return true;
}

}  // namespace

base::Result<std::vector<std::uint8_t>> EncodePNG(std::span<const std::uint8_t> rgba, std::int64_t width,
                                                  std::int64_t height) {
  // CheckSize accepts zero sides, so empty images are refused here first.
  if (width <= 0 || height <= 0) return std::unexpected(base::Errorf("png: no pixels to encode ({} × {})", width, height));
  BASE_RETURN_IF_ERROR(CheckSize(width, height));
  const auto w = static_cast<std::size_t>(width), h = static_cast<std::size_t>(height);
  if (rgba.size() < w * h * 4) {
    return std::unexpected(base::Errorf("png: {} bytes for {} × {} pixels", rgba.size(), width, height));
  }
  std::vector<std::uint8_t> straight(w * h * 4);
  for (std::size_t i = 0; i < w * h * 4; i += 4) {
    const unsigned a = rgba[i + 3];
    for (std::size_t c = 0; c < 3; ++c) {
      const unsigned v = rgba[i + c];
      // Undoes premultiplication with rounding, clamped when a colour exceeds its alpha: v = 64
      // and a = 128 give (16320 + 64) / 128 = 128; alpha 0 leaves black.
      straight[i + c] = a == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (v * 255 + a / 2) / a));
    }
    straight[i + 3] = static_cast<std::uint8_t>(a);
  }
  std::vector<png_bytep> rows(h);
  for (std::size_t y = 0; y < h; ++y) rows[y] = straight.data() + y * w * 4;
  std::vector<std::uint8_t> out;
  Sink sink{&out, {}};
  if (!writeRows(sink, rows.data(), static_cast<png_uint_32>(w), static_cast<png_uint_32>(h))) {
    return std::unexpected(base::Errorf("png: {}", sink.message));
  }
  return out;
}

}  // namespace velk::imagecodec
