/*
 * Presented pixels are kept in a framebuffer, and WritePNG turns it into a file. PresentPixels
 * replaces the whole framebuffer. PresentDamage copies only the damaged rectangles, clipped to the
 * frame, and resizes and zeroes the framebuffer only when the size changes. Frame requests are
 * counted and passed on to the test's hooks. WritePNG reads the framebuffer as premultiplied blue,
 * green, red, alpha and writes straight red, green, blue, alpha rows.
 */
#include "velk/internal/headless/surface.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include <png.h>

namespace velk::headless {

base::Result<std::unique_ptr<platform::WebView>> MemorySurface::NewWebView(const platform::WindowOptions&,
                                                                          platform::WindowHandler&) {
  return std::unexpected(platform::Unsupported());
}

// Copies h rows of w pixels starting at (x, y), four bytes each. The source is addressed with the
// caller's stride and the destination with the framebuffer's own row length w_·4.
void MemorySurface::copyRows(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t x,
                             std::int64_t y, std::int64_t w, std::int64_t h) {
  for (std::int64_t row = y; row < y + h; ++row) {
    std::memcpy(fb_.data() + (row * w_ + x) * 4, pixels.data() + row * stride + x * 4,
                static_cast<std::size_t>(w * 4));
  }
}

void MemorySurface::PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                                  std::int64_t height) {
  // A frame with no area, or too few bytes for height rows of stride, is dropped with no count and
  // no change.
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(pixels.size()) < stride * height) return;
  ++FullPresents;
  w_ = width, h_ = height;
  fb_.assign(static_cast<std::size_t>(width * height * 4), 0);
  copyRows(pixels, stride, 0, 0, width, height);
}

void MemorySurface::PresentDamage(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                                  std::int64_t height, const std::vector<platform::Rect>& damage) {
  if (width <= 0 || height <= 0 || static_cast<std::int64_t>(pixels.size()) < stride * height) return;
  ++DamagePresents;
  LastDamage = damage;
  // Pixels from earlier presents survive only while the size is unchanged; a new size starts from
  // all zeros.
  if (width != w_ || height != h_) {
    w_ = width, h_ = height;
    fb_.assign(static_cast<std::size_t>(width * height * 4), 0);
  }
  for (const platform::Rect& r : damage) {
    // Each rectangle is clipped to the frame. For example, {X=3, Width=5} on a 4-pixel-wide frame
    // gives x0=3 and x1=4, so one column is copied. Rectangles that clip to nothing are skipped.
    std::int64_t x0 = std::clamp<std::int64_t>(r.X, 0, width), y0 = std::clamp<std::int64_t>(r.Y, 0, height);
    std::int64_t x1 = std::clamp<std::int64_t>(r.X + r.Width, 0, width);
    std::int64_t y1 = std::clamp<std::int64_t>(r.Y + r.Height, 0, height);
    if (x1 > x0 && y1 > y0) copyRows(pixels, stride, x0, y0, x1 - x0, y1 - y0);
  }
}

void MemorySurface::RequestFrame() {
  ++FrameRequests;
  if (OnRequestFrame) OnRequestFrame();
}

void MemorySurface::FrameNow() {
  ++FrameNows;
  if (OnFrameNow) OnFrameNow();
}

base::Error WritePNG(const MemorySurface& s, const std::string& path) {
  if (s.Width() <= 0 || s.Height() <= 0) return base::Error::New("velk: no frame to write");
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return base::Error::New("velk: cannot create " + path);
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(png);
  // Any later libpng failure jumps back here, so the structs are freed and the file is closed
  // before the error returns.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    std::fclose(f);
    return base::Error::New("velk: cannot write " + path);
  }
  png_init_io(png, f);
  png_set_IHDR(png, info, static_cast<png_uint_32>(s.Width()), static_cast<png_uint_32>(s.Height()), 8,
               PNG_COLOR_TYPE_RGBA, PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(s.Width() * 4));
  const auto& px = s.Pixels();
  for (std::int64_t y = 0; y < s.Height(); ++y) {
    for (std::int64_t x = 0; x < s.Width(); ++x) {
      const std::uint8_t* p = &px[static_cast<std::size_t>((y * s.Width() + x) * 4)];
      std::uint8_t a = p[3];
      // Undoes premultiplication with rounding. For example, v=64 and a=128 gives (16320+64)/128 =
      // 128. Results are capped at 255, and a fully transparent pixel becomes 0.
      auto un = [a](std::uint8_t v) { return a ? static_cast<std::uint8_t>(std::min(255, (v * 255 + a / 2) / a)) : std::uint8_t{0}; };
      std::uint8_t* o = &row[static_cast<std::size_t>(x * 4)];
      // The framebuffer is blue, green, red, alpha, so bytes 2 and 0 swap to give the PNG's red,
      // green, blue order.
      o[0] = un(p[2]), o[1] = un(p[1]), o[2] = un(p[0]), o[3] = a;
    }
    png_write_row(png, row.data());
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // A write error held in the stdio buffer shows up only at fclose, so its result decides the
  // outcome.
  return std::fclose(f) == 0 ? base::Error{} : base::Error::New("velk: cannot write " + path);
}

}  // namespace velk::headless
